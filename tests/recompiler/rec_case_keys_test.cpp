// Step keys held to the figures: a table of keys, each decided only by a
// compared figure that gives its address's modes or names it, or by its
// page's modes, and the refusal by file and line of a step whose key, or
// whose stop's context, none decides.
#include "recompiler/rec_case_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kFigures[] =
    "branch 04:C5F4/M16X16 taken\n"
    "page 04:C5 17\n"
    "page-modes 04:C5 M16X16 10 M16X8 5 M8X8 2\n"
    "page 04:C6 4\n"
    "page-modes 04:C6 M16X16 4\n"
    "range 04:C500-04:C6FF\n"
    "modes 04:C5C7 M16X8\n"
    "entry 04:C5A0 M16X16 M8X8\n"
    "transfer-entry 04:C5B0 M16X16\n"
    "entry 04:C5B8 *\n"
    "mode-run 04:C5D0 04:C5E0 M16X16,M8X8 5\n"
    "continuation 04:C5F0/M16X8 2\n"
    "continuation 04:C5F2/M16X8 0\n"
    "stated modes 04:C5C9 M8X8 -- not compared\n"
    "range 04:C580-04:C58F\n"
    "contexts 2\n"
    "mode M16X8 2\n"
    "range 04:C610-04:C61F\n"
    "contexts 0\n"
    "range 04:C630-04:C63F\n"
    "first 04:C634\n"
    "last 04:C63A\n";

// One question put to the figures: do they settle that the key is a case, or that it is none? The
// two directions are asked apart because an open key is settled in neither, as the two rows for
// 04:C5FE/M16X16 show.
struct KeyCase {
    const char* key;
    int expect_case;  // 1: the step expects a case there, 0: no case
    bool decided;
    const char* why;
};

// A why that opens with dots goes on from the row above it. A narrower figure outranks the page:
// page 04:C6 admits M16X16, so 04:C600/M16X16 is a case, but 04:C615/M16X16 lies in a scope of 0
// contexts and is none. For 04:C585 the scope counts 2 contexts and gives both to M16X8, so 2 - 2
// = 0 are left for M16X16.
const KeyCase kKeys[] = {
    {"04:C5C7/M16X8", 1, true, "a modes line gives the mode"},
    {"04:C5C7/M8X8", 1, false, "... and leaves every other mode out, though the page admits M8X8"},
    {"04:C5C7/M8X8", 0, true, "... so the key is no case"},
    {"04:C5C7/M16X8", 0, false, "... and its own mode is a case"},
    {"04:C5A0/M8X8", 1, true, "an entry gives its modes"},
    {"04:C5A0/M16X8", 0, true, "... and leaves the rest out"},
    {"04:C5B0/M16X16", 1, true, "a transfer entry gives its modes"},
    {"04:C5B8/M16X16", 1, false, "an entry whose modes are not compared gives none"},
    {"04:C5D8/M8X8", 1, true, "a mode run covers the address"},
    {"04:C5D8/M16X8", 1, false, "... in its modes only"},
    {"04:C5E1/M8X8", 1, false, "an address past the run's end"},
    {"04:C5F0/M16X8", 1, true, "a continuation figure names the key"},
    {"04:C5F2/M16X8", 1, false, "... but not with a count of 0, which a key not admitted has"},
    {"04:C5F4/M16X16", 1, true, "a proven branch fact names the key"},
    {"04:C5C9/M8X8", 1, false, "a stated figure is not compared"},
    {"04:C5FE/M16X16", 1, false, "the page admits three modes"},
    {"04:C5FE/M16X16", 0, false, "... and nothing leaves M16X16 out"},
    {"04:C5FE/E", 0, true, "the page admits no emulation-mode context"},
    {"04:C600/M16X16", 1, true, "the page admits that mode alone"},
    {"04:C600/M8X8", 1, false, "... and not this one"},
    {"04:C600/M8X8", 0, true, "... which is no case there"},
    {"04:C700/M16X16", 1, false, "a page with no page-modes line"},
    {"04:C585/M16X8", 1, true, "the scope's modes add up to its contexts in that mode alone"},
    {"04:C585/M16X16", 1, false, "... and not in this one"},
    {"04:C585/M16X16", 0, true, "... which is no case there"},
    {"04:C615/M16X16", 0, true, "a scope of no context, in a page that admits the mode"},
    {"04:C615/M16X16", 1, false, "... holds no case"},
    {"04:C615/*", 1, false, "... in any mode"},
    {"04:C633/M16X16", 0, true, "an address before its scope's first"},
    {"04:C63B/M16X16", 0, true, "... or after its last"},
    {"04:C634/M16X16", 0, false, "... but not the first itself"},
    {"04:C63A/M16X16", 1, true, "... which the page's one mode decides"},
    {"04:C63B/M16X16", 1, false, "no instruction of the scope starts after its last"},
    {"04:C5FE/*", 1, true, "no figure gives the address several modes"},
    {"04:C5A0/*", 1, false, "an entry admitted in two modes"},
    {"04:C5C7/*", 1, true, "a modes line of one mode"},
    {"00:1235/M16X16", 0, true, "no ROM lies in $0000-$7FFF"},
    {"7E:9000/M8X8", 1, false, "... nor in work RAM's banks"},
};

// Returns void because a fatal gtest assertion leaves its function with a plain return. That ends
// this helper and not the test, so callers wrap it in ASSERT_NO_FATAL_FAILURE, or they would go on
// with figures half read.
void read_figures(RecFigures* figures, RecProgramFacts* facts)
{
    RecError error{};
    ASSERT_TRUE(rec_figures_add("f.txt", kFigures, figures, facts, &error)) << error.line;
}

TEST(RecCaseKeys, DecidesAKeyOnlyByAComparedFigureOfItsAddressOrItsPage)
{
    RecFigures figures;
    RecProgramFacts facts;
    ASSERT_NO_FATAL_FAILURE(read_figures(&figures, &facts));
    for (const KeyCase& row : kKeys) {
        SCOPED_TRACE(std::string(row.key) + (row.expect_case ? " as a case" : " as no case"));
        RecCaseFile file;
        // The key goes through the case-file reader as a one-step file, so the test uses a key
        // packed as the reader packs it. A row whose key does not parse stops the test here
        // instead of passing as undecided.
        ASSERT_EQ(rec_cases_parse(std::string("step \"s\" ") + row.key + "\nend\n", "t.cases", &file), 0u);
        ASSERT_EQ(file.cases.size(), 1u);
        std::string where, why;
        EXPECT_EQ(rec_case_keys_decided(&figures, &facts, file.cases[0].step.key, row.expect_case, &where, &why),
                  int(row.decided))
            << row.why << ": " << why;
        // One of where and why is filled, never both: a decided key names its figure and leaves
        // why empty, an undecided one gives the reason and leaves where empty.
        EXPECT_EQ(where.empty(), !row.decided) << where;
        EXPECT_EQ(why.empty(), row.decided) << why;
    }
    // Null figures decide nothing, and where and why may be null in the same call.
    EXPECT_EQ(rec_case_keys_decided(nullptr, &facts, 0, 1, nullptr, nullptr), 0);
}

// The keys a step names: its own (no case when it expects to stop unknown at
// it) and its stop's context, but not the key a continuation or successor
// stop restores, nor a step chosen by kind. A step with an undecided key is
// refused by its line and left out; the rest of the file is kept.
TEST(RecCaseKeys, RefusesAStepByTheFirstKeyNoFigureDecides)
{
    RecFigures figures;
    RecProgramFacts facts;
    ASSERT_NO_FATAL_FAILURE(read_figures(&figures, &facts));
    const std::string text =
        "step \"decided\" 04:C5C7/M16X8\n"
        "  expect stop DBR_ZERO_PROOF_VIOLATION at 04:C5C7 context 04:C5C7/M16X8\n"
        "end\n"
        "step \"the mode the routine does not run in\" 04:C5C7/M8X8\n"
        "end\n"
        "step \"unknown at its own key\" 04:C600/M8X8\n"
        "  expect stop UNKNOWN_SCPU_CONTEXT at 04:C600 context 04:C600/M8X8\n"
        "end\n"
        "step \"unknown at a key the page admits\" 04:C5FE/M16X16\n"
        "  expect stop UNKNOWN_SCPU_CONTEXT at 04:C5FE context 04:C5FE/M16X16\n"
        "end\n"
        "step \"runs on to an undecided key\" 04:C5C7/M16X8\n"
        "  set steps 2\n"
        "  expect stop SOURCE_BYTE_GUARD_MISMATCH at 04:C5FE context 04:C5FE/M16X16\n"
        "end\n"
        "step \"a return the step itself points\" 04:C5F0/M16X8\n"
        "  expect stop UNPROVED_RTL_CONTINUATION at 04:C5FE context 04:C5FE/M16X16\n"
        "end\n"
        "step \"a PLP's mode the step pulls\" 04:C5F0/M16X8\n"
        "  expect stop UNPROVED_SUCCESSOR_CONTEXT at 04:C5FE context 04:C5FE/M8X8\n"
        "end\n"
        "step \"by kind\" any LDA absolute * in 04:C500-04:C5FF\n"
        "end\n";
    RecCaseFile file;
    ASSERT_EQ(rec_cases_parse(text, "k.cases", &file), 0u);
    EXPECT_EQ(rec_case_keys_hold(&file, &figures, &facts), 3u);
    ASSERT_EQ(file.refusals.size(), 3u);
    EXPECT_EQ(file.refusals[0], "k.cases line 4: \"the mode the routine does not run in\": the key 04:C5C7/M8X8 is no "
                                "case by f.txt line 7 (the modes M16X8)");
    EXPECT_EQ(file.refusals[1].rfind("k.cases line 9: \"unknown at a key the page admits\": nothing shows the key "
                                     "04:C5FE/M16X16 is no case",
                                     0),
              0u)
        << file.refusals[1];
    // The step's own key 04:C5C7/M16X8 is settled by the modes line, so this refusal comes from
    // the stop's context alone, and its text says so.
    EXPECT_EQ(file.refusals[2].rfind("k.cases line 12: \"runs on to an undecided key\": the stop's context: no figure "
                                     "decides the key 04:C5FE/M16X16",
                                     0),
              0u)
        << file.refusals[2];
    ASSERT_EQ(file.cases.size(), 5u);
    EXPECT_EQ(file.cases[0].name, "decided");
    // Kept because the expected UNKNOWN_SCPU_CONTEXT at its own key turns the question round:
    // 04:C600/M8X8 must be no case, and the page's one mode, M16X16, settles that.
    EXPECT_EQ(file.cases[1].name, "unknown at its own key");
    EXPECT_EQ(file.cases[2].name, "a return the step itself points");
    EXPECT_EQ(file.cases[3].name, "a PLP's mode the step pulls");
    EXPECT_EQ(file.cases[4].name, "by kind");
    EXPECT_EQ(rec_case_keys_hold(nullptr, &figures, &facts), 0u);
    EXPECT_EQ(rec_case_keys_hold(&file, nullptr, &facts), 0u);
}

} // namespace
