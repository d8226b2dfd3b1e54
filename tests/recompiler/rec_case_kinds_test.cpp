// Steps chosen by instruction kind held to the figures: a table of kinds,
// each accepted only when a compared figure of a scope inside its range
// states an instruction of that mnemonic and form in the modes it takes,
// and the refusal of the rest by file and line.
#include "recompiler/rec_case_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The scopes that both tests read. The first range, 04:8E00 to 04:94FF, carries the bulk of the
// class and width lines. A range of one page, such as 04:90, stands for 04:9000 to 04:90FF and can
// give modes of its own, so that a class there can be placed in a mode. In page 04:93 the modes
// M16X16 and M16X8 count 1 + 1 = 2, all of its contexts, so M = 0 throughout.
const char kFigures[] =
    "range 04:8E00-04:94FF\n"
    "class AND immediate 3\n"
    "width LDA immediate 16 2\n"
    "width LDA immediate 8 0\n"
    "class STA absolute 0\n"
    "stated class PHA stack 4 -- counts the pulls too\n"
    "class LDA,LDX absolute 5\n"
    "class CMP * 4\n"
    "width LDX absolute 16 1\n"
    "width XBA implied 8 2\n"
    "width TXS implied 8 1\n"
    "class JML long 1\n"
    "class PHX * 2\n"
    "class-mode LDA absolute-y M16X16 2\n"
    "class-mode LDA long-x X16 1\n"
    "class-mode TAX implied M8X8 0\n"
    "class-mode DEX implied X8 *\n"
    "range 04:90\n"
    "class TAX implied 2\n"
    "page-modes 04:90 M16X8 10\n"
    "range 04:91\n"
    "class TAY implied 1\n"
    "contexts 5\n"
    "mode M8X8 5\n"
    "range 04:92\n"
    "class INY implied 1\n"
    "mode M8X8 0\n"
    "range 04:93\n"
    "class PLA stack 2\n"
    "mode M16X16 1\n"
    "mode M16X8 1\n"
    "contexts 2\n"
    "range 00:80\n"
    "class JSR absolute 1\n";

// One step by kind and the answer the figures give to it. A false stated does not say that the
// program lacks the instruction, just that no compared figure shows it.
struct KindCase {
    const char* kind;  // the words after `any`
    bool stated;
    const char* why;
};

// A kind is shown when the modes a figure gives all fall within the modes the kind takes. A class
// in M16X16 shows the kind M16, but a class somewhere in X16 may sit in M8X16 and so does not show
// M16X16. The scope must also lie wholly inside the kind's range: 04:8E00-04:93FF stops short of
// 04:94FF, so the AND class does not count there.
const KindCase kKinds[] = {
    {"AND immediate * in 04:8000-04:FFFF", true, "a class of the mnemonic and form"},
    {"AND immediate M8 in 04:8000-04:FFFF", false, "a class says nothing of the width"},
    {"LDA immediate M16 in 04:8000-04:FFFF", true, "a width of 16 is M = 0 for LDA"},
    {"LDA immediate M8 in 04:8000-04:FFFF", false, "the width line counts none"},
    {"LDA immediate X16 in 04:8000-04:FFFF", false, "LDA's width is M's, not X's"},
    {"LDA immediate M16X16 in 04:8000-04:FFFF", false, "M = 0 does not give X = 0"},
    {"STA absolute * in 04:8000-04:FFFF", false, "the class counts none"},
    {"PHA stack * in 04:8000-04:FFFF", false, "a stated figure is not compared"},
    {"LDA absolute * in 04:8000-04:FFFF", false, "a class of two mnemonics"},
    {"CMP absolute * in 04:8000-04:FFFF", false, "a class of every form"},
    {"PHX stack * in 04:8000-04:FFFF", true, "PHX has the stack form alone"},
    {"LDA absolute-y M16X16 in 04:8000-04:FFFF", true, "a class in one mode"},
    {"LDA absolute-y M16 in 04:8000-04:FFFF", true, "... is in that mode's widths"},
    {"LDA absolute-y M8X16 in 04:8000-04:FFFF", false, "... and in no other mode"},
    {"LDA long-x X16 in 04:8000-04:FFFF", true, "a class in the modes of an index width"},
    {"LDA long-x M16X16 in 04:8000-04:FFFF", false, "... is not in one of them"},
    {"DEX implied X8 in 04:8000-04:FFFF", true, "a class present in the modes of a width"},
    {"DEX implied M8X8 in 04:8000-04:FFFF", false, "... not in one of them"},
    {"LDX absolute X16 in 04:8000-04:FFFF", true, "LDX's width is X's"},
    {"LDX absolute M16 in 04:8000-04:FFFF", false, "X = 0 does not give M = 0"},
    {"XBA implied * in 04:8000-04:FFFF", true, "XBA is 8 bits wide in every mode"},
    {"XBA implied M8 in 04:8000-04:FFFF", false, "... so its width tells no mode"},
    {"TXS implied E in 04:8000-04:FFFF", true, "TXS is 8 bits wide in emulation mode only"},
    {"TAX implied M16X8 in 04:8000-04:FFFF", true, "the page's modes are M16X8 alone"},
    {"TAX implied M8X8 in 04:8000-04:FFFF", false, "... and not M8X8"},
    {"TAY implied M8X8 in 04:8000-04:FFFF", true, "the scope's modes add up to its contexts"},
    {"INY implied X8 in 04:8000-04:FFFF", false, "no M8X8 leaves M16X8 and E open for X = 1"},
    {"PLA stack M16 in 04:8000-04:FFFF", true, "the modes given add up: M16X16 and M16X8 only"},
    {"PLA stack M16X8 in 04:8000-04:FFFF", false, "... of which M16X16 is not M16X8"},
    {"JMP long * in 04:8000-04:FFFF", true, "JML names JMP's long form"},
    {"JMP absolute * in 04:8000-04:FFFF", false, "... and no other"},
    {"JSR absolute * in 04:8000-04:FFFF", false, "the figure's scope lies outside the range"},
    {"JSR absolute * in 00:8000-00:80FF", true, "a scope of exactly the range"},
    {"AND immediate * in 04:8E00-04:93FF", false, "the scope reaches past the range's end"},
    {"TAX implied * in 04:9000-04:90FF", true, "a page's scope inside the range"},
};

TEST(RecCaseKinds, StatesAKindOnlyByAComparedFigureOfItsKindInsideItsRange)
{
    RecFigures figures;
    RecError error{};
    ASSERT_TRUE(rec_figures_parse(kFigures, &figures, &error)) << error.line;
    for (const KindCase& row : kKinds) {
        SCOPED_TRACE(row.kind);
        RecCaseFile file;
        const std::string text = std::string("step \"s\" any ") + row.kind + "\nend\n";
        // gtest evaluates the streamed text just when the assertion fails, so refusals[0] is read
        // after a count other than 0 has come back.
        ASSERT_EQ(rec_cases_parse(text, "t.cases", &file), 0u) << file.refusals[0];
        ASSERT_EQ(file.cases.size(), 1u);
        std::string where;
        // The question is put on by_kind, the mnemonic, form, mode and range as read, and not on
        // the step's key, which stands at the range's first address and need not hold such an
        // instruction.
        EXPECT_EQ(rec_case_kinds_stated(&figures, &file.cases[0].step.by_kind, &where), int(row.stated)) << row.why;
        if (row.stated) {
            EXPECT_FALSE(where.empty());
        }
    }
}

// A step whose kind is not stated is refused by its line and left out; the
// other cases of the file, keyed steps and claims among them, are kept.
TEST(RecCaseKinds, RefusesAnUnstatedKindByItsLineAndKeepsTheRest)
{
    RecFigures figures;
    RecError error{};
    ASSERT_TRUE(rec_figures_parse(kFigures, &figures, &error)) << error.line;
    const std::string text = "claim \"c\" case 04:8E00/M16X8\n"
                             "step \"stated\" any AND immediate * in 04:8000-04:FFFF\n"
                             "end\n"
                             "step \"keyed\" 04:8E00/M16X8\n"
                             "end\n"
                             "step \"not stated\" any AND immediate M8 in 04:8E00-04:AEFF\n"
                             "end\n";
    RecCaseFile file;
    ASSERT_EQ(rec_cases_parse(text, "k.cases", &file), 0u);
    EXPECT_EQ(rec_case_kinds_hold(&file, &figures), 1u);
    ASSERT_EQ(file.refusals.size(), 1u);
    // rfind with position 0 can match at the start alone, so this checks how the refusal begins
    // and leaves the words after it free.
    EXPECT_EQ(file.refusals[0].rfind("k.cases line 6: \"not stated\": no figure states AND immediate M8 in "
                                     "04:8E00-04:AEFF present",
                                     0),
              0u)
        << file.refusals[0];
    // The claim and the keyed step pass through untouched. No figure here names 04:8E00/M16X8,
    // which shows that this check does not judge plain keys.
    ASSERT_EQ(file.cases.size(), 3u);
    EXPECT_EQ(file.cases[0].name, "c");
    EXPECT_EQ(file.cases[1].name, "stated");
    EXPECT_EQ(file.cases[2].name, "keyed");
    // A null file or null figures gives a count of 0.
    EXPECT_EQ(rec_case_kinds_hold(nullptr, &figures), 0u);
    EXPECT_EQ(rec_case_kinds_hold(&file, nullptr), 0u);
}

} // namespace
