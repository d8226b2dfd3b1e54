// The whole-program analysis on small programs, one shape each (assembled
// from tests/recompiler/shapes/ into images), and its refusals on listings.
// The expected contexts, sets and proof sites are worked out by hand from
// the programs' bytes; every result must also be a program the emitter
// accepts.
#include "recompiler/rec_analysis.h"
#include "recompiler/rec_figures.h"
#include "recompiler/rec_program.h"

#include "tests/image_file.h"
#include "tests/recompiler/rec_adversarial_images.h"

#include "recompiler_shape_callers_image.h"
#include "recompiler_shape_join_only_image.h"
#include "recompiler_shape_joins_image.h"
#include "recompiler_shape_nmi_stores_image.h"
#include "recompiler_shape_php_plp_image.h"
#include "recompiler_shape_proven_image.h"
#include "recompiler_shape_shared_routine_image.h"
#include "recompiler_shape_enabling_store_image.h"
#include "recompiler_shape_exit_mode_image.h"
#include "recompiler_shape_two_modes_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Keys as text, one per line ("00:8007/M8X8").
std::string keys_text(const std::vector<uint32_t>& keys)
{
    std::string out;
    for (uint32_t key : keys) {
        char text[32];
        rec_facts_key_text(key, text, sizeof text);
        out += std::string(text) + "\n";
    }
    return out;
}

// The context list without the NMI handler's RTI sets (the NMI return set
// is compared on its own).
std::string contexts_without_rti_sets(const RecAnalysis& analysis, uint32_t rti_address)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "00:%04X/", unsigned(rti_address));
    const std::string text = rec_analysis_contexts_text(&analysis);
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0)
            line = line.substr(0, line.find(" continues"));
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

struct Shape {
    const char* name;
    const char* image_path;
    const char* facts;
    uint32_t nmi_entry;
    uint32_t rti_address;
    const char* contexts;
    const char* nmi_set;
    const char* mended;
    const char* dbr_sites;
    std::vector<uint32_t> pages;
    // The members when each return point takes its own call's facts; null:
    // the rule's set less the mend (no routine is called with different facts).
    const char* nmi_per_call = nullptr;
};

const Shape kShapes[] = {
    {"joins", recompiler_shape_joins_image_path, "", 0x8012, 0x8012,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8004/M8X8\n00:8007/M8X8\n00:8009/M8X8\n00:800B/M8X8\n"
     "00:800D/M16X16\n00:800E/M16X16\n00:800E/M8X8\n00:8010/M16X16\n00:8010/M8X8\n"
     "00:8012/M16X16\n00:8012/M16X8\n00:8012/M8X16\n00:8012/M8X8\n",
     "00:8007/M8X8\n00:8009/M8X8\n00:800B/M8X8\n00:800D/M16X16\n00:800E/M16X16\n00:800E/M8X8\n"
     "00:8010/M16X16\n00:8010/M8X8\n",
     "", "00:8004/M8X8\n", {0x0080}},
    {"two_modes", recompiler_shape_two_modes_image_path, "", 0x8011, 0x8011,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8004/M8X8\n00:8007/M8X8\n00:800A/M8X8\n00:800C/M16X16\n"
     "00:800F/M16X16\n00:8011/M16X16\n00:8011/M16X8\n00:8011/M8X16\n00:8011/M8X8\n"
     "00:8020/M16X16\n00:8020/M8X8\n"
     "00:8021/M16X16 continues 00:800F/M16X16\n00:8021/M8X8 continues 00:800A/M8X8\n",
     "00:8007/M8X8\n00:800A/M8X8\n00:800C/M16X16\n00:800F/M16X16\n00:8020/M16X16\n00:8020/M8X8\n"
     "00:8021/M16X16\n00:8021/M8X8\n",
     "", "00:8004/M8X8\n", {0x0080}},
    {"callers", recompiler_shape_callers_image_path, "", 0x8017, 0x8017,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8004/M8X8\n00:8007/M8X8\n00:800B/M8X8\n00:800F/M8X8\n"
     "00:8012/M8X8\n00:8015/M8X8\n00:8017/M16X16\n00:8017/M16X8\n00:8017/M8X16\n00:8017/M8X8\n"
     "00:8020/M8X8\n00:8023/M8X8 continues 00:8012/M8X8\n00:8030/M8X8\n"
     "00:8031/M8X8 continues 00:8015/M8X8 00:8023/M8X8\n"
     "01:8000/M8X8\n01:8003/M8X8 continues 00:800B/M8X8 00:800F/M8X8\n01:8030/M8X8\n"
     "01:8031/M8X8 continues 01:8003/M8X8\n",
     "00:8007/M8X8\n00:800B/M8X8\n00:800F/M8X8\n00:8012/M8X8\n00:8015/M8X8\n00:8020/M8X8\n"
     "00:8023/M8X8\n00:8030/M8X8\n00:8031/M8X8\n01:8000/M8X8\n01:8003/M8X8\n01:8030/M8X8\n"
     "01:8031/M8X8\n",
     "", "00:8004/M8X8\n", {0x0080, 0x0180}},
    {"php_plp", recompiler_shape_php_plp_image_path, "", 0x8014, 0x8014,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8004/M8X8\n00:8007/M8X8\n00:800A/M8X8\n00:800C/M16X16\n"
     "00:800F/M16X16\n00:8012/M16X16\n00:8014/M16X16\n00:8014/M16X8\n00:8014/M8X16\n00:8014/M8X8\n"
     "00:8020/M16X16\n00:8020/M8X8\n00:8021/M16X16\n00:8021/M8X8\n"
     "00:8023/M8X8 continues 00:8024/M16X16 00:8024/M8X8\n"
     "00:8024/M16X16 continues 00:800F/M16X16\n00:8024/M8X8 continues 00:800A/M8X8\n"
     "00:8030/M16X16\n00:8031/M16X16\n00:8033/M8X16 next 00:8034/M16X16\n"
     "00:8034/M16X16 continues 00:8012/M16X16\n",
     "00:8007/M8X8\n00:800A/M8X8\n00:800C/M16X16\n00:800F/M16X16\n00:8012/M16X16\n"
     "00:8020/M16X16\n00:8020/M8X8\n00:8021/M16X16\n00:8021/M8X8\n00:8023/M8X8\n"
     "00:8024/M16X16\n00:8024/M8X8\n00:8030/M16X16\n00:8031/M16X16\n00:8033/M8X16\n00:8034/M16X16\n",
     "", "00:8004/M8X8\n", {0x0080}},
    {"proven", recompiler_shape_proven_image_path, "# the flag is never zero\nbranch 00:8009/M8X8 taken\n", 0x8103,
     0x8103,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8004/M8X8\n00:8007/M8X8\n00:8009/M8X8 proven taken\n"
     "00:8020/M8X8\n00:80FE/M8X8\n00:8101/M8X8\n"
     "00:8103/M16X16\n00:8103/M16X8\n00:8103/M8X16\n00:8103/M8X8\n",
     "00:8007/M8X8\n00:8009/M8X8\n00:8020/M8X8\n00:80FE/M8X8\n00:8101/M8X8\n",
     "", "00:8004/M8X8\n00:80FE/M8X8\n", {0x0080, 0x0081}},
    {"nmi_stores", recompiler_shape_nmi_stores_image_path, "", 0x8015, 0x8015,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8005/M8X8\n00:8007/M8X8\n00:800A/M8X8\n00:800D/M8X8\n"
     "00:8010/M8X8\n00:8013/M8X8\n00:8015/M16X16\n00:8015/M16X8\n00:8015/M8X16\n00:8015/M8X8\n"
     "00:8020/M8X8\n00:8023/M8X8\n00:8024/M8X8\n00:8026/M8X8\n00:8029/M8X8 continues 00:800D/M8X8\n"
     "00:8030/M8X8\n00:8032/M8X8\n00:8035/M8X8 continues 00:8013/M8X8\n00:8040/M8X8\n"
     "00:8041/M8X8 continues 00:8005/M8X8 00:8010/M8X8\n",
     // The rule: on after the store at $8007 and the one at $8026 (whose
     // RTS brings NMI on to $800D); the routine at $8040 returns with both
     // facts, so $8005 and $8010 join NMI on. The mend adds the instruction
     // after each disabling store reached with NMI on: $8023 and $8035.
     "00:8005/M8X8\n00:8007/M8X8\n00:800A/M8X8\n00:800D/M8X8\n00:8010/M8X8\n00:8020/M8X8\n"
     "00:8023/M8X8\n00:8029/M8X8\n00:8030/M8X8\n00:8032/M8X8\n00:8035/M8X8\n00:8040/M8X8\n"
     "00:8041/M8X8\n",
     "00:8023/M8X8\n00:8035/M8X8\n", "00:8007/M8X8\n00:8020/M8X8\n00:8026/M8X8\n00:8032/M8X8\n", {0x0080},
     // Each call's own facts: the call at $8002 enters $8040 with NMI off
     // alone, so $8005 and the store at $8007 hold off; the call at $800D
     // enters it with on, and $8010 takes on from that call's exit.
     "00:800A/M8X8\n00:800D/M8X8\n00:8010/M8X8\n00:8020/M8X8\n00:8029/M8X8\n00:8030/M8X8\n00:8032/M8X8\n"
     "00:8040/M8X8\n00:8041/M8X8\n"},
    {"join_only", recompiler_shape_join_only_image_path, "", 0x801A, 0x801A,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8004/M8X8\n00:8007/M8X8\n00:800B/M8X8\n00:800E/M8X8\n"
     "00:8012/M8X8\n00:8013/M8X8\n00:8015/M8X8\n00:8018/M8X8\n"
     "00:801A/M16X16\n00:801A/M16X8\n00:801A/M8X16\n00:801A/M8X8\n"
     "01:8000/M8X8\n01:8003/M8X8 continues 00:800B/M8X8 00:8012/M8X8\n01:8010/M8X8\n"
     "01:8011/M8X8 continues 01:8003/M8X8\n",
     // The rule: the routine's exits hold on (the call at $8007) and off
     // (the call at $800E), and both return points take both: $800B, $8012
     // to $8015. $800E has off alone; the mend adds it (the store at $800B
     // is reached with on).
     "00:8007/M8X8\n00:800B/M8X8\n00:800E/M8X8\n00:8012/M8X8\n00:8013/M8X8\n00:8015/M8X8\n00:8018/M8X8\n"
     "01:8000/M8X8\n01:8003/M8X8\n01:8010/M8X8\n01:8011/M8X8\n",
     "00:800E/M8X8\n", "00:8004/M8X8\n00:800B/M8X8\n00:8015/M8X8\n", {0x0080, 0x0180},
     // Each call's own: $800B takes on from the first call's flow, $8012
     // off from the second's, so $8012 to the store at $8015 fall out; the
     // routine and its nested one stay members through the first call.
     "00:8007/M8X8\n00:800B/M8X8\n00:8018/M8X8\n01:8000/M8X8\n01:8003/M8X8\n01:8010/M8X8\n01:8011/M8X8\n"},
    {"shared_routine", recompiler_shape_shared_routine_image_path, "", 0x800C, 0x8010,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8004/M8X8\n00:8007/M8X8\n00:800A/M8X8\n"
     "00:800C/M16X16\n00:800C/M16X8\n00:800C/M8X16\n00:800C/M8X8\n"
     "00:800F/M16X16\n00:800F/M16X8\n00:800F/M8X16\n00:800F/M8X8\n"
     "00:8010/M16X16\n00:8010/M16X8\n00:8010/M8X16\n00:8010/M8X8\n"
     "00:8020/M16X16\n00:8020/M16X8\n00:8020/M8X16\n00:8020/M8X8\n"
     "00:8021/M16X16 continues 00:800F/M16X16\n00:8021/M16X8 continues 00:800F/M16X8\n"
     "00:8021/M8X16 continues 00:800F/M8X16\n00:8021/M8X8 continues 00:800A/M8X8 00:800F/M8X8\n",
     // On after the store at $8004; the RTS holds it and hands it to the
     // return point of the one call with facts, $8007's. The handler's call
     // has none, so $800F and the RTI stay outside.
     "00:8007/M8X8\n00:800A/M8X8\n00:8020/M8X8\n00:8021/M8X8\n", "", "00:8004/M8X8\n", {0x0080}},
    {"enabling_store", recompiler_shape_enabling_store_image_path, "", 0x8007, 0x800A,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8005/M8X8\n"
     "00:8007/M16X16\n00:8007/M16X8\n00:8007/M8X16\n00:8007/M8X8\n"
     "00:800A/M16X16\n00:800A/M16X8\n00:800A/M8X16\n00:800A/M8X8\n"
     "00:8030/M8X8\n00:8032/M8X8\n00:8035/M16X16\n00:8035/M16X8\n00:8035/M8X16\n00:8035/M8X8\n"
     "00:8036/M16X16 continues 00:800A/M16X16\n00:8036/M16X8 continues 00:800A/M16X8\n"
     "00:8036/M8X16 continues 00:800A/M8X16\n00:8036/M8X8 continues 00:8005/M8X8 00:800A/M8X8\n",
     // Off up to the store at $8032 (which keeps what reaches it), on after
     // it; the main line's call has facts (off), so its return point takes
     // the exit's on. The handler's return point is the RTI, outside.
     "00:8005/M8X8\n00:8035/M8X8\n00:8036/M8X8\n", "", "00:8032/M8X8\n", {0x0080}},
    {"exit_mode", recompiler_shape_exit_mode_image_path, "", 0x800F, 0x800F,
     "00:8000/E\n00:8001/E\n00:8002/M8X8\n00:8004/M8X8\n00:8007/M8X8\n00:800A/M16X16\n00:800D/M16X16\n"
     "00:800F/M16X16\n00:800F/M16X8\n00:800F/M8X16\n00:800F/M8X8\n00:8020/M16X16\n00:8020/M8X8\n"
     "00:8022/M16X16 continues 00:800A/M16X16 00:800D/M16X16\n",
     // The call made in M8X8 comes back in M16X16, the mode of the RTS.
     "00:8007/M8X8\n00:800A/M16X16\n00:800D/M16X16\n00:8020/M16X16\n00:8020/M8X8\n00:8022/M16X16\n",
     "", "00:8004/M8X8\n", {0x0080}},
};

class ShapeTest : public ::testing::TestWithParam<Shape> {};

TEST_P(ShapeTest, FindsTheContextsAndSetsWorkedOutByHand)
{
    const Shape& shape = GetParam();
    const std::vector<uint8_t> bytes = test_read_image(shape.image_path);
    ASSERT_EQ(bytes.size(), 0x100000u) << shape.image_path;
    const RecLoromImage image{bytes.data(), bytes.size()};
    const RecCodeSource source = rec_source_lorom(&image);
    RecProgramFacts facts;
    RecError error{};
    ASSERT_TRUE(rec_analysis_parse_facts(shape.facts, &facts, &error)) << error.text;
    RecAnalysis analysis;
    ASSERT_TRUE(rec_analysis_run(&source, &facts, &analysis, &error)) << error.text;

    EXPECT_EQ(analysis.reset_entry, 0x8000u);
    EXPECT_EQ(analysis.nmi_entry, shape.nmi_entry);
    EXPECT_EQ(contexts_without_rti_sets(analysis, shape.rti_address), shape.contexts);
    EXPECT_EQ(keys_text(analysis.nmi_set), shape.nmi_set);
    EXPECT_EQ(keys_text(analysis.nmi_mended), shape.mended);
    EXPECT_EQ(keys_text(analysis.dbr_sites), shape.dbr_sites);
    EXPECT_EQ(analysis.pages, shape.pages);
    std::vector<uint32_t> rule;
    for (uint32_t key : analysis.nmi_set)
        if (!std::binary_search(analysis.nmi_mended.begin(), analysis.nmi_mended.end(), key))
            rule.push_back(key);
    ASSERT_TRUE(analysis.nmi_per_call_known);
    EXPECT_EQ(keys_text(analysis.nmi_per_call), shape.nmi_per_call != nullptr ? shape.nmi_per_call : keys_text(rule));
    EXPECT_TRUE(std::includes(rule.begin(), rule.end(), analysis.nmi_per_call.begin(), analysis.nmi_per_call.end()));

    // Every RTI context of the handler returns through the whole set.
    for (const RecContext& c : analysis.list.contexts) {
        if ((c.key >> 3) != shape.rti_address)
            continue;
        const std::vector<uint32_t> members(analysis.list.members.begin() + c.facts.continuation_first,
                                            analysis.list.members.begin() + c.facts.continuation_first +
                                                c.facts.continuation_count);
        EXPECT_EQ(members, analysis.nmi_set);
    }

    // The emitter takes the result as it stands, and the text form parses
    // back to the same list.
    RecProgram program;
    EXPECT_TRUE(rec_program_build(&source, analysis.list.contexts.data(), analysis.list.contexts.size(),
                                  analysis.list.members.data(), analysis.list.members.size(), &program, &error))
        << error.text;
    RecContextList parsed;
    ASSERT_TRUE(rec_contexts_parse(rec_analysis_contexts_text(&analysis).c_str(), &parsed, &error)) << error.text;
    ASSERT_EQ(parsed.contexts.size(), analysis.list.contexts.size());
    EXPECT_EQ(parsed.members, analysis.list.members);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST(AnalysisTest, DataAfterABranchIsRefusedUnlessTheBranchIsProven)
{
    const std::vector<uint8_t> bytes = test_read_image(recompiler_shape_proven_image_path);
    ASSERT_EQ(bytes.size(), 0x100000u);
    const RecLoromImage image{bytes.data(), bytes.size()};
    const RecCodeSource source = rec_source_lorom(&image);
    RecProgramFacts facts;
    RecAnalysis analysis;
    RecError error{};
    EXPECT_FALSE(rec_analysis_run(&source, &facts, &analysis, &error));
    EXPECT_NE(std::string(error.text).find("$00:800B: opcode $00 is outside the instruction set"), std::string::npos)
        << error.text;
}

// Listings: the NMI vector points at an RTI at $00:8020, the reset vector
// at $00:8000, where each case puts its code.
struct Refusal {
    const char* name;
    const char* code;
    const char* facts;
    const char* reason;
};

const Refusal kRefusals[] = {
    {"indirect_jump", "008000 18 FB 6C 00 90\n", "", "$00:8002: opcode $6C is outside the instruction set"},
    {"plp_without_php", "008000 18 FB 28\n", "", "00:8002/M8X8 PLP: a PLP without a pairing PHP"},
    {"return_no_call_reaches", "008000 18 FB 60\n", "", "00:8002/M8X8 RTS: a return that no call reaches"},
    {"rts_from_jsl", "008000 18 FB 22 10 80 00 80 FE\n008010 60\n", "", "00:8010/M8X8 RTS: an RTS returns from a JSL"},
    {"rti_on_the_main_line", "008000 18 FB 40\n", "", "00:8002/M8X8 RTI: an RTI outside the NMI handler"},
    {"php_unpaired_at_return", "008000 18 FB 20 10 80 80 FE\n008010 08 60\n", "",
     "00:8011/M8X8 RTS: returns with a PHP that no PLP paired"},
    {"xce_carry_unknown", "008000 38 FB 80 FE\n", "", "00:8001/E XCE: the carry is not proven clear"},
    {"nmitimen_value_unknown", "008000 18 FB A5 10 8D 00 42 80 FE\n", "",
     "00:8004/M8X8 STA: the value stored to NMITIMEN is not loaded as an immediate"},
    // A branch over $8004 to the store: nothing admitted ends where it begins.
    {"nmitimen_nothing_just_before", "008000 18 FB 80 02 EA EA 8D 00 42 80 FE\n", "",
     "00:8006/M8X8 STA: the value stored to NMITIMEN is not loaded as an immediate"},
    {"nmi_never_enabled", "008000 18 FB 80 FE\n", "", "00:8020/M16X16 RTI: the NMI handler can return nowhere"},
    // Two admitted loads end where the store begins and disagree: LDA #$00A9
    // at $8005 in M16X8 (reached by the REP at $8018 and the JMP at $801A),
    // NMI on, and LDA #$00 at $8006 in M8X8 (the JMP at $8014), NMI off.
    {"nmitimen_loads_just_before_disagree",
     "008000 18 FB 80 0C\n008005 A9 A9 00 8D 00 42 80 FE\n"
     "008010 A5 10 D0 04 4C 06 80\n008018 C2 20 4C 05 80\n",
     "", "STA: the value stored to NMITIMEN is not loaded as an immediate by the instruction just before it"},
};

// The analysis of a listing (the NMI vector at an RTI at $00:8020, the reset
// vector at $00:8000) with its facts: 1 when it takes the program.
int analyse_listing(const char* code, const char* facts_text, RecAnalysis* analysis, RecError* error)
{
    RecMemoryListing listing;
    const std::string text = std::string(code) + "008020 40\n00FFEA 20 80\n00FFFC 00 80\n";
    EXPECT_TRUE(rec_source_parse_listing(text.c_str(), &listing, error)) << error->text;
    const RecCodeSource source = rec_source_listing(&listing);
    RecProgramFacts facts;
    EXPECT_TRUE(rec_analysis_parse_facts(facts_text, &facts, error)) << error->text;
    return rec_analysis_run(&source, &facts, analysis, error);
}

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, NamesWhatTheProgramAssumesNeverHappens)
{
    const Refusal& r = GetParam();
    RecAnalysis analysis;
    RecError error{};
    EXPECT_FALSE(analyse_listing(r.code, r.facts, &analysis, &error));
    EXPECT_NE(std::string(error.text).find(r.reason), std::string::npos) << error.text;
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Listings the analysis takes though not every way into an instruction is
// the one the rule looks at: the NMI set it finds.
struct Accepted {
    const char* name;
    const char* code;
    const char* facts;
    const char* nmi_set;
};

const Accepted kAccepted[] = {
    // The carry at XCE comes from a fact of the program (after a SEC; the
    // case still checks it when it runs).
    {"xce_carry_by_fact", "008000 38 FB A9 80 8D 00 42 80 FE\n", "xce 00:8001/E carry-clear\n", "00:8007/M8X8\n"},
    // The store's value is the LDA #$80 just before it in memory; the branch
    // at $8004 also leads to the store with another A, which the rule does
    // not look at.
    {"nmitimen_value_from_memory", "008000 18 FB A5 10 F0 02 A9 80 8D 00 42 80 FE\n", "", "00:800B/M8X8\n"},
    // A 16-bit store to $41FF writes NMITIMEN with its high byte: bit 15 of
    // the immediate.
    {"nmitimen_as_a_high_byte", "008000 18 FB C2 20 A9 00 80 8D FF 41 80 FE\n", "", "00:800A/M16X8\n"},
    // An STX takes its value from the LDX #$80 just before it.
    {"nmitimen_value_from_ldx", "008000 18 FB A2 80 8E 00 42 80 FE\n", "", "00:8007/M8X8\n"},
    // A CLC just before the XCE proves the carry whatever else leads there.
    {"xce_after_clc_and_a_branch", "008000 18 FB A9 80 8D 00 42 90 F8 80 FE\n", "",
     "00:8001/M8X8\n00:8002/M8X8\n00:8004/M8X8\n00:8007/M8X8\n00:8009/M8X8\n"},
};

class AcceptedTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedTest, FollowsTheRuleOfTheInstructionJustBefore)
{
    const Accepted& c = GetParam();
    RecAnalysis analysis;
    RecError error{};
    ASSERT_TRUE(analyse_listing(c.code, c.facts, &analysis, &error)) << error.text;
    EXPECT_EQ(keys_text(analysis.nmi_set), c.nmi_set);
}

INSTANTIATE_TEST_SUITE_P(Accepted, AcceptedTest, ::testing::ValuesIn(kAccepted),
                         [](const ::testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

// A fact that names nothing the analysis reaches is a slip of the program's
// data: the analysis stands without it and names it, once per fact.
TEST(AcceptedTest, AFactAboutNothingIsNamedNotRefused)
{
    RecAnalysis analysis;
    RecError error{};
    ASSERT_TRUE(analyse_listing("008000 18 FB A9 80 8D 00 42 80 FE\n",
                                "branch 00:8004/M8X8 taken\nxce 00:8002/M8X8 carry-clear\n", &analysis, &error))
        << error.text;
    ASSERT_EQ(analysis.unreached_facts.size(), 2u);
    EXPECT_EQ(analysis.unreached_facts[0],
              "the proven branch 00:8004/M8X8 is not a conditional branch the analysis reaches");
    EXPECT_EQ(analysis.unreached_facts[1], "the xce fact 00:8002/M8X8 names no XCE the analysis reaches");
    EXPECT_EQ(keys_text(analysis.nmi_set), "00:8007/M8X8\n");
    EXPECT_NE(rec_analysis_report(&analysis).find("unused fact: the xce fact 00:8002/M8X8"), std::string::npos);
}

// Images made to make the analysis work without end or past its bound: each
// ends with its reason (or its result) after a bounded amount of work.
struct Bounded {
    const char* name;
    std::vector<uint8_t> (*image)();
    const char* reason;  // empty: analysed
};

const Bounded kBounded[] = {
    {"php_loop", adversarial_php_loop, "00:8000/E PHP: pushes P again before a PLP pulls it (a PHP on a loop)"},
    {"php_loop_in_the_handler", adversarial_php_loop_in_handler,
     "00:8010/M16X16 PHP: pushes P again before a PLP pulls it (a PHP on a loop)"},
    // 3,200 calls into 16,000 instructions (about 25 KB of code), followed
    // once rather than once per entry.
    {"many_calls_into_one_body", [] { return adversarial_shared_body(3200, 16000); }, ""},
    {"every_block_reaches_every_exit", [] { return adversarial_many_exits(8000); },
     "the program is past the analysis's bound: more than 2000000 steps"},
    {"php_stacks_double_with_each_level", [] { return adversarial_php_choices(24); },
     "the program is past the analysis's bound: more than 2000000 steps"},
    {"every_mode_everywhere", [] { return adversarial_every_mode(12); },
     "the program is past the analysis's bound: it reaches more than 200000 contexts"},
};

class BoundedTest : public ::testing::TestWithParam<Bounded> {};

TEST_P(BoundedTest, EndsWithinTheBound)
{
    const std::vector<uint8_t> bytes = GetParam().image();
    const RecLoromImage image{bytes.data(), bytes.size()};
    const RecCodeSource source = rec_source_lorom(&image);
    const RecProgramFacts facts;
    RecAnalysis analysis;
    RecError error{};
    const int analysed = rec_analysis_run(&source, &facts, &analysis, &error);
    if (GetParam().reason[0] != '\0') {
        EXPECT_FALSE(analysed);
        EXPECT_NE(std::string(error.text).find(GetParam().reason), std::string::npos) << error.text;
        return;
    }
    ASSERT_TRUE(analysed) << error.text;
    // The body's instructions and RTS, the calls, the reset and NMI code.
    EXPECT_EQ(analysis.list.contexts.size(), 16001u + 3200u + 2u + 3u + 4u);
    EXPECT_LT(analysis.steps, 100000u);
    // Each of the 3,200 routines is followed on its own to the shared RTS
    // with NMI disabled: entries times code, past the bound of that work,
    // so those members are not known (the rule's set is).
    EXPECT_FALSE(analysis.nmi_per_call_known);
    EXPECT_TRUE(analysis.nmi_per_call.empty());
    EXPECT_FALSE(analysis.nmi_set.empty());
    // Its figures are differences, never passed; the rule's are measured
    // (the wait after the enabling store).
    RecFigures figures;
    ASSERT_TRUE(rec_figures_parse("nmi-rule-set 1\nnmi-join-only 0\n", &figures, &error)) << error.text;
    EXPECT_FALSE(rec_figures_check(&figures, &analysis, &error));
    EXPECT_STREQ(error.text,
                 "the figures differ at nmi-join-only: not measured (past the bound of its work), expected 0");
}

INSTANTIATE_TEST_SUITE_P(Bounded, BoundedTest, ::testing::ValuesIn(kBounded),
                         [](const ::testing::TestParamInfo<Bounded>& info) { return std::string(info.param.name); });

TEST(AnalysisTest, FactsRefuseMalformedLinesAndRepeatedKeys)
{
    const char* bad[] = {"branch 00:8000/M8X8\n", "branch 00:8000/M8X8 maybe\n", "jump 00:8000/M8X8 taken\n",
                         "branch 00:8000/M9X8 taken\n", "branch 00:8000/M8X8 taken extra\n",
                         "branch 00:8000/M8X8 taken\nbranch 00:8000/M8X8 not-taken\n", "xce 00:8000/E\n",
                         "xce 00:8000/E carry-set\n", "xce 00:8000/E taken\n", "branch 00:8000/E carry-clear\n",
                         "xce 0:8000/E carry-clear\n", "xce 00:8000/E carry-clear\nxce 00:8000/E carry-clear\n"};
    for (const char* text : bad) {
        RecProgramFacts facts;
        RecError error{};
        EXPECT_FALSE(rec_analysis_parse_facts(text, &facts, &error)) << text;
        EXPECT_NE(std::string(error.text).find("facts line"), std::string::npos) << error.text;
    }
    RecProgramFacts facts;
    RecError error{};
    EXPECT_FALSE(rec_analysis_parse_facts("xce 00:8001/E carry-clear\nbranch 00:8001/E taken\n# c\n"
                                          "xce 00:8001/E carry-clear\n",
                                          &facts, &error));
    EXPECT_STREQ(error.text, "facts line 4: 00:8001/E is given twice");
    ASSERT_TRUE(rec_analysis_parse_facts("branch 00:9000/M16X16 not-taken # at the end\n\nbranch 00:8000/M8X8 taken\n"
                                         "xce 00:8011/E carry-clear\nxce 00:8001/E carry-clear\n",
                                         &facts, &error))
        << error.text;
    EXPECT_EQ(facts.xce_carry_clear, (std::vector<uint32_t>{(0x8011u << 3) | 7, (0x8001u << 3) | 7}));
    // In the order given.
    ASSERT_EQ(facts.branches.size(), 2u);
    EXPECT_EQ(facts.branches[0].key, 0x9000u << 3);
    EXPECT_EQ(facts.branches[0].proof, REC_BRANCH_ONLY_NOT_TAKEN);
    EXPECT_EQ(facts.branches[1].key, (0x8000u << 3) | 3);
    EXPECT_EQ(facts.branches[1].proof, REC_BRANCH_ONLY_TAKEN);
}

} // namespace

namespace {

// The callers shape's figures, counted by hand from its contexts above:
// 17 contexts on page 00:80, 4 on page 01:80; 2 in E, 1 in each 16-bit
// native mode, 16 in M8X8; the four RTIs and four returns leave through sets.
const char kCallersFigures[] =
    "# the callers shape\n"
    "contexts 21\nmode E 2\nmode M16X16 1\nmode M16X8 1\nmode M8X16 1\nmode M8X8 16\n"
    "pages 2\npage 00:80 17\npage 01:80 4\n"
    "continuation-sets 8\nnmi-set 13\nnmi-mended 0\ndbr-sites 1\n";

struct FiguresCase {
    const char* name;
    const char* figures;
    const char* reason;  // empty: the figures agree
};

const FiguresCase kFiguresCases[] = {
    {"all_agree", kCallersFigures, ""},
    {"only_some_given", "nmi-set 13\npage 01:80 4\npage 00:80 17\n", ""},
    {"one_page_differs", "contexts 20\npage 00:80 17\npage 01:80 3\n",
     "the figures differ at page 01:80: 4 contexts, expected 3"},
    {"a_page_left_out", "page 01:80 4\n", "the figures differ at page 00:80: 17 contexts, expected 0"},
    {"a_page_not_found", "page 00:80 17\npage 01:80 4\npage 02:80 1\n",
     "the figures differ at page 02:80: 0 contexts, expected 1"},
    {"a_mode_differs", "contexts 21\nmode M8X8 15\n", "the figures differ at mode M8X8: 16 contexts, expected 15"},
    {"the_first_other_figure", "nmi-set 12\ndbr-sites 0\n", "the figures differ at nmi-set: 13, expected 12"},
    {"page_modes_agree", "page-modes 00:80 E 2 M16X16 1 M16X8 1 M8X16 1 M8X8 12\npage-modes 01:80 M8X8 4\n", ""},
    {"a_page_mode_differs", "page-modes 01:80 M8X8 3 M8X16 1\n",
     "the figures differ at page 01:80 in mode M8X16: 0 contexts, expected 1"},
    {"the_modes_of_a_page_not_found", "page-modes 02:80 M8X8 1\n",
     "the figures differ at page 02:80 in mode M8X8: 0 contexts, expected 1"},
};

class FiguresTest : public ::testing::TestWithParam<FiguresCase> {};

TEST_P(FiguresTest, ComparesTheAnalysisWithTheExpectedFigures)
{
    const std::vector<uint8_t> bytes = test_read_image(recompiler_shape_callers_image_path);
    ASSERT_EQ(bytes.size(), 0x100000u);
    const RecLoromImage image{bytes.data(), bytes.size()};
    const RecCodeSource source = rec_source_lorom(&image);
    RecProgramFacts facts;
    RecAnalysis analysis;
    RecError error{};
    ASSERT_TRUE(rec_analysis_run(&source, &facts, &analysis, &error)) << error.text;
    RecFigures figures;
    ASSERT_TRUE(rec_figures_parse(GetParam().figures, &figures, &error)) << error.text;
    const int agree = rec_figures_check(&figures, &analysis, &error);
    if (GetParam().reason[0] == '\0') {
        EXPECT_TRUE(agree) << error.text;
    } else {
        EXPECT_FALSE(agree);
        EXPECT_STREQ(error.text, GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Figures, FiguresTest, ::testing::ValuesIn(kFiguresCases),
                         [](const ::testing::TestParamInfo<FiguresCase>& info) { return std::string(info.param.name); });

TEST(FiguresTest, RefusesMalformedLinesAndRepeatedFigures)
{
    const char* const bad[][2] = {
        {"page 00:80\n", "figures line 1: expected a name and its count"},
        {"# c\ncolours 3\n", "figures line 2: no figure \"colours\""},
        {"mode M8 3\n", "figures line 1: malformed mode"},
        {"pages -1\n", "figures line 1: malformed pages"},
        {"page 0080 3\n", "figures line 1: expected \"page BB:PP COUNT\""},
        {"page 00:80 3\npage 00:80 4\n", "figures line 2: page 00:80 is given twice (also at figures line 1)"},
        {"mode E 2\nmode E 3\n", "figures line 2: mode E is given again with 3 (2 at figures line 1)"},
        {"page-modes 00:80 E\n", "figures line 1: expected \"page-modes BB:PP MODE COUNT ...\" with each mode once"},
        {"page-modes 00:80 E 1 E 1\n",
         "figures line 1: expected \"page-modes BB:PP MODE COUNT ...\" with each mode once"},
        {"page-modes 00:80 E 1\npage-modes 00:80 M8X8 1\n",
         "figures line 2: the modes of page 00:80 are given twice (also at figures line 1)"},
        {"branch 00:8000/E taken\n", "figures line 1: no figure \"branch\""},
        {"nmi-set 3 4\n", "figures line 1: expected a name and its count"},
    };
    for (const auto& one : bad) {
        RecFigures figures;
        RecError error{};
        EXPECT_FALSE(rec_figures_parse(one[0], &figures, &error)) << one[0];
        EXPECT_STREQ(error.text, one[1]) << one[0];
    }
    RecFigures figures;
    EXPECT_TRUE(rec_figures_parse("mode E 2\nmode M8X8 2\nmode E 2\n", &figures, nullptr));
    EXPECT_EQ(figures.figures.size(), 2u);
}

} // namespace
