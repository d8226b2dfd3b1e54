// The context list and the facts of a context: parsing, the successors
// worked out from the instruction, and the refusal of facts that the
// instruction cannot have.
#include "recompiler/rec_contexts.h"
#include "recompiler/rec_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Code for the facts tests, in bank $01 (a listing, so any address works).
const char kListing[] =
    "018000 C2 30\n"        // REP #$30
    "018002 E2 10\n"        // SEP #$10
    "018004 E2 20\n"        // SEP #$20
    "018006 FB\n"           // XCE
    "018007 D0 F7\n"        // BNE $8000
    "018009 80 02\n"        // BRA $800D
    "01800B 82 F2 FF\n"     // BRL $8000
    "01800E 4C 34 12\n"     // JMP $1234
    "018011 5C 56 34 12\n"  // JMP $12:3456
    "018015 20 00 90\n"     // JSR $9000
    "018018 22 00 80 7E\n"  // JSL $7E:8000
    "01801C 60\n"           // RTS
    "01801D 6B\n"           // RTL
    "01801E 40\n"           // RTI
    "01801F 28\n"           // PLP
    "018020 EA\n"           // NOP
    "01FFFF EA\n";          // NOP at the bank end

struct Built {
    bool ok;
    std::string error;
    RecProgram program;
};

Built build(const char* contexts)
{
    Built built{};
    RecError error{};
    RecMemoryListing listing;
    EXPECT_TRUE(rec_source_parse_listing(kListing, &listing, &error)) << error.text;
    const RecCodeSource source = rec_source_listing(&listing);
    RecContextList list;
    if (!rec_contexts_parse(contexts, &list, &error)) {
        built.error = error.text;
        return built;
    }
    built.ok = rec_program_build(&source, list.contexts.data(), list.contexts.size(), list.members.data(),
                                 list.members.size(), &built.program, &error) != 0;
    built.error = error.text;
    return built;
}

uint32_t key(uint32_t address, uint32_t mode)
{
    return (address << 3) | mode;
}

TEST(RecContexts, ParsesKeysAndFacts)
{
    RecContextList list;
    RecError error{};
    ASSERT_TRUE(rec_contexts_parse("# a comment\n"
                                   "\n"
                                   "00:8123/M8X8 next 00:8125/M16X16   # trailing comment\r\n"
                                   "00:8000/E\n"
                                   "7E:0010/M16X8 taken 7E:0020/M16X8 not-taken 7E:0012/M16X8 proven not-taken\n"
                                   "00:9000/M8X16 continues 00:8003/M8X16 01:2000/M8X16\n",
                                   &list, &error))
        << error.text;
    ASSERT_EQ(list.contexts.size(), 4u);
    // Sorted by key.
    EXPECT_EQ(list.contexts[0].key, key(0x008000, 7));
    EXPECT_EQ(list.contexts[0].facts.given, 0);
    EXPECT_EQ(list.contexts[1].key, key(0x008123, 3));
    EXPECT_EQ(list.contexts[1].facts.successor, key(0x008125, 0));
    EXPECT_EQ(list.contexts[1].facts.given, REC_GIVEN_NEXT);
    EXPECT_EQ(list.contexts[2].key, key(0x009000, 2));
    EXPECT_EQ(list.contexts[2].facts.continuation_count, 2u);
    EXPECT_EQ(list.members[list.contexts[2].facts.continuation_first], key(0x008003, 2));
    EXPECT_EQ(list.members[list.contexts[2].facts.continuation_first + 1], key(0x012000, 2));
    const RecFacts& branch = list.contexts[3].facts;
    EXPECT_EQ(list.contexts[3].key, key(0x7E0010, 1));
    EXPECT_EQ(branch.successor, key(0x7E0020, 1));
    EXPECT_EQ(branch.not_taken, key(0x7E0012, 1));
    EXPECT_EQ(branch.branch_proof, REC_BRANCH_ONLY_NOT_TAKEN);
    EXPECT_EQ(branch.given, REC_GIVEN_TAKEN | REC_GIVEN_NOT_TAKEN);
}

TEST(RecContexts, RefusesMalformedLinesWithTheirNumber)
{
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"00:8000/E\n00:8000\n", "line 2"},
        {"00:8000/M8\n", "line 1"},
        {"0:8000/E\n", "line 1"},
        {"00:8000/E next\n", "needs a key"},
        {"00:8000/E next 00:8001/E next 00:8001/E\n", "twice"},
        {"00:8000/E jumps 00:9000/E\n", "unknown word"},
        {"00:8000/E proven\n", "proven"},
        {"00:8000/E continues\n", "at least one"},
        {"00:8000/E continues 00:8001/E 00:8001/E\n", "twice"},
        {"00::8000/E\n", "line 1"},
        {":00:8000/E\n", "line 1"},
        {"00:8000/E next 00:08001/E\n", "needs a key"},
        {"00:8000/E\n\n00:8000/E\n", "listed twice"},
    };
    for (const Case& c : cases) {
        RecContextList list;
        RecError error{};
        EXPECT_FALSE(rec_contexts_parse(c.text, &list, &error)) << c.text;
        EXPECT_NE(std::strstr(error.text, c.says), nullptr) << c.text << " -> " << error.text;
    }
}

// Successors that follow from the instruction are filled in: the next
// instruction in the mode it leaves, or the constant target.
// A set of a megabyte is read in time linear in its size (and its sort);
// a member given twice in it is named.
TEST(RecContexts, ReadsAVeryLongSet)
{
    std::string line = "00:9000/M8X16 continues";
    uint32_t members = 0;
    for (; line.size() < (1u << 20); ++members) {
        char member[24];
        std::snprintf(member, sizeof member, " %02X:%04X/M8X16", unsigned(members >> 16), unsigned(members & 0xFFFF));
        line += member;
    }
    RecContextList list;
    RecError error{};
    ASSERT_TRUE(rec_contexts_parse((line + "\n").c_str(), &list, &error)) << error.text;
    EXPECT_EQ(list.contexts[0].facts.continuation_count, members);
    EXPECT_FALSE(rec_contexts_parse((line + " 00:0007/M8X16\n").c_str(), &list, &error));
    EXPECT_STREQ(error.text, "context line 1: continuation member 00:0007/M8X16 given twice");
}

TEST(RecFacts, WorksOutTheSuccessors)
{
    const Built built = build("01:8000/M8X8\n"     // REP #$30 -> M16X16
                              "01:8000/E\n"        // REP in emulation mode changes no width
                              "01:8002/M16X16\n"   // SEP #$10 -> M16X8
                              "01:8004/M16X8\n"    // SEP #$20 -> M8X8
                              "01:8006/E\n"        // XCE with C = 0 -> native M8X8
                              "01:8006/M16X8\n"    // XCE native -> stays M16X8
                              "01:8007/M8X16\n"    // BNE: both outcomes
                              "01:8009/M16X16\n"   // BRA
                              "01:800B/M16X16\n"   // BRL backwards
                              "01:800E/M8X8\n"     // JMP abs stays in the bank
                              "01:8011/M8X8\n"     // JMP long
                              "01:8015/M16X8\n"    // JSR
                              "01:8018/M16X16\n"   // JSL
                              "01:801F/E\n"        // PLP in emulation mode keeps E
                              "01:FFFF/M8X8\n");   // NOP at the bank end wraps
    ASSERT_TRUE(built.ok) << built.error;
    struct Want {
        uint32_t key;
        uint32_t successor;
        uint32_t not_taken;
    } wants[] = {
        {key(0x018000, 7), key(0x018002, 7), 0},         {key(0x018000, 3), key(0x018002, 0), 0},
        {key(0x018002, 0), key(0x018004, 1), 0},         {key(0x018004, 1), key(0x018006, 3), 0},
        {key(0x018006, 7), key(0x018007, 3), 0},         {key(0x018006, 1), key(0x018007, 1), 0},
        {key(0x018007, 2), key(0x018000, 2), key(0x018009, 2)},
        {key(0x018009, 0), key(0x01800D, 0), 0},         {key(0x01800B, 0), key(0x018000, 0), 0},
        {key(0x01800E, 3), key(0x011234, 3), 0},         {key(0x018011, 3), key(0x123456, 3), 0},
        {key(0x018015, 1), key(0x019000, 1), 0},         {key(0x018018, 0), key(0x7E8000, 0), 0},
        {key(0x01801F, 7), key(0x018020, 7), 0},         {key(0x01FFFF, 3), key(0x010000, 3), 0},
    };
    ASSERT_EQ(built.program.cases.size(), sizeof wants / sizeof wants[0]);
    for (const Want& w : wants) {
        const RecCase* found = nullptr;
        for (const RecCase& c : built.program.cases)
            if (c.row.key == w.key)
                found = &c;
        ASSERT_NE(found, nullptr) << std::hex << w.key;
        EXPECT_EQ(found->facts.successor, w.successor) << std::hex << w.key;
        EXPECT_EQ(found->facts.not_taken, w.not_taken) << std::hex << w.key;
    }
}

TEST(RecFacts, ProvenBranchesKeepOneOutcome)
{
    const Built taken = build("01:8007/M8X8 proven taken\n");
    ASSERT_TRUE(taken.ok) << taken.error;
    EXPECT_EQ(taken.program.cases[0].facts.successor, key(0x018000, 3));
    EXPECT_EQ(taken.program.cases[0].facts.not_taken, 0u);
    const Built not_taken = build("01:8007/M8X8 proven not-taken\n");
    ASSERT_TRUE(not_taken.ok) << not_taken.error;
    EXPECT_EQ(not_taken.program.cases[0].facts.successor, 0u);
    EXPECT_EQ(not_taken.program.cases[0].facts.not_taken, key(0x018009, 3));
}

TEST(RecFacts, RefusesWhatTheInstructionCannotDo)
{
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        // A named successor must be the one the instruction leaves.
        {"01:8000/M8X8 next 01:8002/M8X8\n", "leaves 01:8002/M16X16"},
        {"01:8015/M16X8 next 01:9000/M16X16\n", "leaves 01:9000/M16X8"},
        {"01:8007/M8X16 taken 01:8002/M8X16\n", "taken successor"},
        {"01:8007/M8X16 next 01:8009/M8X16\n", "per outcome"},
        {"01:8007/M8X16 proven taken not-taken 01:8009/M8X16\n", "proven taken"},
        {"01:8020/M8X8 taken 01:8021/M8X8\n", "only a conditional branch"},
        // Returns need their set, and every member must be reachable.
        {"01:801C/M16X16\n", "continuation set"},
        {"01:801C/M16X16 next 01:8000/M16X16\n", "continuation set"},
        {"01:801C/M16X16 continues 02:8003/M16X16\n", "never be reached"},
        {"01:801C/M16X16 continues 01:8003/M8X8\n", "never be reached"},
        {"01:801D/M16X8 continues 02:8003/M16X16\n", "never be reached"},
        {"01:801E/M16X16 continues 00:8000/E\n", "never be reached"},
        // A native PLP needs its proven mode; only returns and PLP have sets.
        {"01:801F/M16X16\n", "proven mode"},
        {"01:801F/M16X16 next 01:8021/M8X8\n", "next instruction"},
        {"01:801F/M16X16 continues 01:8020/M8X8 01:8020/E\n", "never be reached"},
        {"01:8020/M8X8 continues 01:8021/M8X8\n", "only RTS, RTL, RTI and PLP"},
        // Decoding failures name the address.
        {"01:8021/M8X8\n", "$01:8021"},
    };
    for (const Case& c : cases) {
        const Built built = build(c.text);
        EXPECT_FALSE(built.ok) << c.text;
        EXPECT_NE(built.error.find(c.says), std::string::npos) << c.text << " -> " << built.error;
    }
}

TEST(RecFacts, AcceptsReturnsAndPlpWithTheirSets)
{
    const Built built = build("01:801C/M16X16 continues 01:8003/M16X16 01:9003/M16X16\n"
                              "01:801D/M8X8 continues 00:8004/M8X8\n"
                              "01:801E/M16X16 continues 00:8000/M8X8 7E:1234/M16X16\n"
                              "01:801E/E continues 00:8000/E\n"
                              "01:801F/M16X16 continues 01:8020/M8X8 01:8020/M16X16\n"
                              "01:801F/M8X8 next 01:8020/M16X8\n");
    ASSERT_TRUE(built.ok) << built.error;
    EXPECT_EQ(built.program.cases.size(), 6u);
}

} // namespace
