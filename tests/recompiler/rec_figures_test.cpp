// The expected figures: their text read strictly, every figure kind
// measured on the synthetic game and the shapes (the true figures agree,
// and each one changed is named in the report), and the data's sums held
// against each other without an image.
#include "recompiler/rec_figure_sums.h"
#include "recompiler/rec_figures.h"
#include "recompiler/rec_measure.h"
#include "recompiler/rec_program.h"

#include "tests/image_file.h"

#include "game_image.h"
#include "recompiler_shape_callers_image.h"
#include "recompiler_shape_nmi_stores_image.h"
#include "recompiler_shape_php_plp_image.h"
#include "recompiler_shape_plp_main_line_image.h"
#include "recompiler_shape_proven_image.h"
#include "recompiler_shape_return_modes_image.h"
#include "recompiler_shape_widths_image.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------ reading

TEST(FiguresTextTest, RefusesWhatTheFormatDoesNotSay)
{
    const char* const bad[][2] = {
        {"page :0:80 3\n", "figures line 1: expected \"page BB:PP COUNT\""},
        {"page 0::80 3\n", "figures line 1: expected \"page BB:PP COUNT\""},
        {"page 000:80 3\n", "figures line 1: expected \"page BB:PP COUNT\""},
        {"page-modes 00:80 E 0 E 2\n",
         "figures line 1: expected \"page-modes BB:PP MODE COUNT ...\" with each mode once"},
        {"modes 00:8000 E E\n", "figures line 1: expected \"modes BB:AAAA MODE...\""},
        {"entry 00:8000 M8X8 M16X16 M8X8\n", "figures line 1: expected \"entry BB:AAAA MODE...\""},
        {"modes 0:8000 E\n", "figures line 1: expected \"modes BB:AAAA MODE...\""},
        {"first 00:800\n", "figures line 1: expected \"first BB:AAAA\""},
        {"continuation 00:8000/M8 1\n", "figures line 1: expected \"continuation BB:AAAA/MODE N\""},
        {"multi-mode 1 4\n", "figures line 1: expected \"multi-mode K N\""},
        {"returns RTS 1 RTS 2\n", "figures line 1: expected \"returns RTS N RTL N RTI N\""},
        {"returns RTS\n", "figures line 1: expected \"returns RTS N RTL N RTI N\""},
        {"copies 5 1\n", "figures line 1: expected \"copies LEN N [LEN N ...]\""},
        {"copies 1 2 1 3\n", "figures line 1: expected \"copies LEN N [LEN N ...]\""},
        {"cycles 2 3 2 4\n", "figures line 1: expected \"cycles C N [C N ...]\""},
        {"base-cycles 5 2\n", "figures line 1: expected \"base-cycles MIN MAX\""},
        {"straddle 00:80FE 5\n", "figures line 1: expected \"straddle BB:AAAA LEN\""},
        {"no-straddle 0\n", "figures line 1: expected \"no-straddle\""},
        {"flag PLAN_NOTHING 1\n", "figures line 1: expected \"flag PLAN_NAME N\""},
        {"service scpu_read 1\n", "figures line 1: expected \"service NAME N\""},
        {"class LDA,LDA * 1\n", "figures line 1: expected \"class MNEMONICS FORMS N\""},
        {"class LDA,LDQ * 1\n", "figures line 1: expected \"class MNEMONICS FORMS N\": no mnemonic or form \"LDQ\""},
        {"class LDA indirect 1\n",
         "figures line 1: expected \"class MNEMONICS FORMS N\": no mnemonic or form \"indirect\""},
        {"width LDA * 12 1\n", "figures line 1: expected \"width MNEMONICS FORMS 8|16 N\""},
        {"class-mode LDA * M9 1\n", "figures line 1: expected \"class-mode MNEMONICS FORMS MODE|M8|M16|X8|X16 N|*\""},
        {"class-mode LDA * 8 1\n", "figures line 1: expected \"class-mode MNEMONICS FORMS MODE|M8|M16|X8|X16 N|*\""},
        {"out JSX * 1\n", "figures line 1: expected \"out KIND BB:AAAA|* SITES\""},
        {"out JSL 0C:983E\n", "figures line 1: expected \"out KIND BB:AAAA|* SITES\""},
        {"nmi-store 00:8004 maybe\n", "figures line 1: expected \"nmi-store BB:AAAA on|off|none\""},
        {"register 2000 1\n", "figures line 1: expected \"register HHHH N\""},
        {"register 42000 1\n", "figures line 1: expected \"register HHHH N\""},
        {"register 4200 * 1\n", "figures line 1: expected \"register HHHH N\""},
        {"modes 00:8000 *\n", "figures line 1: expected \"modes BB:AAAA MODE...\""},
        {"entry 00:8000 * E\n", "figures line 1: expected \"entry BB:AAAA MODE...\""},
        {"registers 4200,4200 1\n", "figures line 1: expected \"registers HHHH,HHHH,... N\""},
        {"registers 4200,2000 1\n", "figures line 1: expected \"registers HHHH,HHHH,... N\""},
        {"registers 4200, 1\n", "figures line 1: expected \"registers HHHH,HHHH,... N\""},
        {"registers 4200 *\n", "figures line 1: expected \"registers HHHH,HHHH,... N\""},
        {"entry 00:8000 *\nentry 00:8000 E\n",
         "figures line 2: entry 00:8000 is given again with E (* at figures line 1)"},
        {"registers 4216,4214 2\nregisters 4214,4216 3\n",
         "figures line 2: registers 4214,4216 is given again with 3 (2 at figures line 1)"},
        {"rep-sep REP XM 1\n", "figures line 1: expected \"rep-sep REP|SEP MX|M|X N\""},
        {"rep-sep LDA MX 1\n", "figures line 1: expected \"rep-sep REP|SEP MX|M|X N\""},
        {"rep-sep SEP 1\n", "figures line 1: expected \"rep-sep REP|SEP MX|M|X N\""},
        {"page-leaving JSX 1\n", "figures line 1: expected \"page-leaving KIND N\""},
        {"straddle 00:80FE * 3\n", "figures line 1: expected \"straddle BB:AAAA LEN\""},
        {"register-named 4200 1\n", "figures line 1: expected \"register-named HHHH\""},
        {"register-named 2000\n", "figures line 1: expected \"register-named HHHH\""},
        {"transfer-entry 00:8000\n", "figures line 1: expected \"transfer-entry BB:AAAA MODE...\""},
        {"transfer-entries *\n", "figures line 1: expected \"transfer-entries N\""},
        {"nmi-join-only\n", "figures line 1: expected \"nmi-join-only N\""},
        {"nmi-join-only 00:8000 1\n", "figures line 1: expected \"nmi-join-only N\""},
        {"nmi-per-call-set *\n", "figures line 1: expected \"nmi-per-call-set N\""},
        {"arrivals 00:8000 RUN 1\n", "figures line 1: expected \"arrivals BB:AAAA KIND N [KIND N ...]\""},
        {"arrivals 00:8000 JSL 1 JSL 2\n", "figures line 1: expected \"arrivals BB:AAAA KIND N [KIND N ...]\""},
        {"arrivals 00:8000 JSL\n", "figures line 1: expected \"arrivals BB:AAAA KIND N [KIND N ...]\""},
        {"arrivals 00:8000\n", "figures line 1: expected \"arrivals BB:AAAA KIND N [KIND N ...]\""},
        // A run: its modes a comma list, each once; its count 1 exactly when
        // it is one address; its last address in its bank, not before its
        // first, and at most one instruction per byte.
        {"mode-run 00:8000 00:8004 M8X8 M16X16 2\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:8000 00:8004 M8X8,M8X8 2\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:8000 00:8004 M8X8, 2\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:8000 00:8004 * 2\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:8000 00:8004 M8X8 0\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:8000 00:8004 M8X8 1\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:8000 00:8000 M8X8 2\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:8004 00:8000 M8X8 2\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:8000 00:8002 M8X8 4\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:FFFE 01:8000 M8X8 2\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"mode-run 00:8000 00:8004 M8X8\n", "figures line 1: expected \"mode-run BB:AAAA BB:AAAA MODE,MODE... N\""},
        {"range\n", "figures line 1: expected \"range BB:AAAA-BB:AAAA ...\" or \"range BB:PP\""},
        {"range 00:A100-00:A0FF\n",
         "figures line 1: expected \"range BB:AAAA-BB:AAAA ...\" or \"range BB:PP\", not \"00:A100-00:A0FF\""},
        {"range 00:A0 00:A000-00:A1FF\n", "figures line 1: the pieces of the range overlap"},
        {"stated contexts 3\n", "figures line 1: expected \"stated FIGURE ... -- REASON\""},
        {"stated contexts 3 --\n", "figures line 1: expected \"stated FIGURE ... -- REASON\""},
        {"stated -- why\n", "figures line 1: expected \"stated FIGURE ... -- REASON\""},
        {"contexts 3 -- why\n", "figures line 1: expected a name and its count"},
        {"xce 00:8011/E carry-clear\n", "figures line 1: no figure \"xce\""},
        {"range 00:A0\nmode M8X8 18\nrange 00:A000-00:A0FF\nmode M8X8 17\n",
         "figures line 4: mode M8X8 in page 00:A0 is given again with 17 (18 at figures line 2)"},
        {"stated branches 3 -- a reason\nbranches 3\n",
         "figures line 2: branches is given again with 3 (stated 3 at figures line 1)"},
    };
    // The figures and the error are made anew for each row. Figures kept from one row to the next
    // could clash with a later text and give the wrong refusal, and an error text left behind
    // could hide a row that sets none. The text stands in the failure output because the loop has
    // no other sign of which row failed.
    for (const auto& one : bad) {
        RecFigures figures;
        RecError error{};
        EXPECT_FALSE(rec_figures_parse(one[0], &figures, &error)) << one[0];
        EXPECT_STREQ(error.text, one[1]) << one[0];
    }
}

// A refusal is kept in full however long its file names make it.
TEST(FiguresTextTest, ARefusalIsKeptInFull)
{
    // The name is 309 characters long, 300 letters and the 9 of "/part.txt". The refusal below
    // holds it twice, once for the line refused and once for the line that gave the first value,
    // so the message runs to more than 618 characters.
    const std::string name = std::string(300, 'd') + "/part.txt";
    RecFigures figures;
    RecError error{};
    ASSERT_TRUE(rec_figures_add(name.c_str(), "contexts 5\n", &figures, nullptr, &error));
    EXPECT_FALSE(rec_figures_add(name.c_str(), "contexts 6\n", &figures, nullptr, &error));
    EXPECT_EQ(error.line, name + " line 1: contexts is given again with 6 (5 at " + name + " line 1)");
    // The fixed text is a cut copy of the whole line: at most REC_ERROR_CAPACITY - 1 characters,
    // with the last place left for the terminator. A caller that needs the end of a long message
    // has to read `line`. Comparing against `substr` also holds if the capacity is raised above
    // the message's length, since `substr` then gives the whole line.
    EXPECT_EQ(std::string(error.text), error.line.substr(0, REC_ERROR_CAPACITY - 1));
}

// Scopes: a one-page range is the page's scope however it is written, a
// scope opened again merges, a block ends with its file, and adjacent
// pieces join.
TEST(FiguresTextTest, ScopesAreNamedByTheirPiecesAndMerge)
{
    // The same record takes both files, one after the other, so scopes opened in a.txt are found
    // again from b.txt. The figures keep the order in which they were first given, and the indexes
    // used further down depend on that order.
    RecFigures figures;
    RecError error{};
    // Traced by figure: contexts 9 is index 0 in the program, branches 2 is index 1 in page 00:A0,
    // and the second branches 2 adds nothing because it has the same scope and the same value.
    // Then straddles 1 is index 2 in the joined range, and no-straddle is index 3 in the range of
    // two pieces. The joined range is given with its later piece first, so the pieces must be
    // sorted before they can be seen to touch.
    ASSERT_TRUE(rec_figures_add("a.txt",
                                "contexts 9\nrange 00:A0\nbranches 2\nrange 00:A000-00:A0FF\nbranches 2\n"
                                "range 00:A100-00:A1FF 00:A000-00:A0FF\nstraddles 1\n"
                                "range 00:8000-00:80FF 00:8200-00:82FF\nno-straddle\n",
                                &figures, nullptr, &error))
        << error.text;
    // The first line comes before any `range` of this file and so belongs to the program, although
    // a.txt ended inside a range. The page is written with a small `a`, which must lead to the
    // same scope as `00:A0` did.
    ASSERT_TRUE(rec_figures_add("b.txt", "addresses 8\nrange 00:a0\nstraddles 0\n", &figures, nullptr, &error))
        << error.text;
    std::vector<std::string> names;
    for (const RecFigureScope& s : figures.scopes)
        names.push_back(s.name);
    // Scopes stand in the order they were first opened, with the program at index 0. The last one
    // keeps two pieces, because $00:8100-$00:81FF lies between them and nothing joins them.
    EXPECT_EQ(names, (std::vector<std::string>{"program", "page 00:A0", "range 00:A000-00:A1FF",
                                               "range 00:8000-00:80FF 00:8200-00:82FF"}));
    // Seven figures lines were given but six figures are kept: the repeated branches line of page
    // 00:A0 agrees with the first and is dropped. A value that differed would have been refused
    // instead. The assertion is a fatal one because the lines after it index into the vector.
    ASSERT_EQ(figures.figures.size(), 6u);
    EXPECT_EQ(figures.figures[4].scope, 0u) << "a block ends with its file";
    EXPECT_EQ(figures.figures[5].scope, 1u);
    // `no-straddle` has no kind of its own. It is kept as the count `straddles` with the value 0,
    // so a report about it speaks of straddles and the comparison needs no special case.
    EXPECT_EQ(rec_figures_name_text(figures.figures[3].kind, &figures.figures[3].subject), "straddles");
    EXPECT_EQ(figures.figures[3].value, std::vector<uint32_t>{0});
}

// A reason begins after the first ` -- ` of the line and ends before the `#` of a note, with the
// blanks at its end cut off. What lies between is kept as written: the two blanks after "counts"
// and the second ` -- ` are part of the reason. The words before the first ` -- ` are read as an
// ordinary figure, here a flag with the count 21.
TEST(FiguresTextTest, KeepsAStatedFigureWithItsReason)
{
    RecFigures figures;
    RecError error{};
    ASSERT_TRUE(rec_figures_parse("range 00:A0\n"
                                  "stated flag PLAN_IO2_AFTER_FETCH 21 -- counts  shifts -- as 3-cycle rows # note\n",
                                  &figures, &error))
        << error.text;
    ASSERT_EQ(figures.figures.size(), 1u);
    EXPECT_TRUE(figures.figures[0].stated);
    EXPECT_EQ(figures.figures[0].reason, "counts  shifts -- as 3-cycle rows");
    EXPECT_EQ(figures.figures[0].value, std::vector<uint32_t>{21});
}

// Reading is linear: a line of a megabyte is read (and refused) at once,
// and many scopes and pages given out of order cost no more than a sort.
TEST(FiguresTextTest, ReadsLongLinesAndManyLines)
{
    // The line grows by five characters a turn until it reaches 1,048,576. It is refused because a
    // mode may stand only once in a list, and the second M8X8 already breaks that. The message
    // quotes the form of the line and none of its content, so its length does not grow with the
    // input.
    std::string line = "modes 00:8000";
    while (line.size() < (1u << 20))
        line += " M8X8";
    RecFigures figures;
    RecError error{};
    EXPECT_FALSE(rec_figures_parse((line + "\n").c_str(), &figures, &error));
    EXPECT_STREQ(error.text, "figures line 1: expected \"modes BB:AAAA MODE...\"");
    std::string text;
    // The pages run downwards, so each line arrives before those that sort ahead of it, which is
    // the worst order for a reader that inserts in place. Each turn gives one page line, one scope
    // and one figure in it: 0xC001 becomes "page C0:01 1", "range C0:01" and "contexts 1".
    for (int page = 0xFFFF; page >= 0xC000; --page) {
        char one[64];
        // The three lines take 36 characters and a terminator, well within the 64 of the buffer,
        // since bank and page have two digits each for values up to 0xFFFF.
        std::snprintf(one, sizeof one, "page %02X:%02X 1\nrange %02X:%02X\ncontexts 1\n", page >> 8, page & 0xFF,
                      page >> 8, page & 0xFF);
        text += one;
    }
    // The record used for the refused line is used again here. The exact counts below therefore
    // also show that the refused line left no page and no further scope behind.
    ASSERT_TRUE(rec_figures_parse(text.c_str(), &figures, &error)) << error.text;
    EXPECT_EQ(figures.pages.size(), 0x4000u);
    // One scope for each of the 0x4000 pages from 0xC000 to 0xFFFF, and one for the program, which
    // is there although no figure in this text belongs to it.
    EXPECT_EQ(figures.scopes.size(), 0x4001u);
}

// ------------------------------------------------------------ measuring

// A program of the tests with its facts and its true figures.
struct Program {
    // The name becomes the last part of the test's name, so it must be unique in the table and
    // made of letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // The image is read from disk for each test anew; nothing is shared between two tests of the
    // same program.
    const char* image_path;
    const char* facts;    // text, or a path when it starts with '/'
    const char* figures;  // likewise
};

// Text and path are told apart by the newline: a string that holds one, or that is empty, is
// returned as it stands, and anything else is opened as a file. Text written in the table must
// therefore contain a newline even if it is a single line, or its words would be taken for a file
// name. "branch 00:8009/M8X8 taken" needs its closing newline for this reason.
std::string text_of(const char* text_or_path)
{
    const std::string s(text_or_path);
    if (s.find('\n') != std::string::npos || s.empty())
        return s;
    return test_read_text(s);
}

// The proven shape, counted by hand: 13 contexts, the LDA a:$1234 at
// $00:80FE across the page end, the BNE at $00:8009 proven taken, the four
// RTIs with the set of the 5 native contexts from $8007 on.
const char kProvenFigures[] =
    "contexts 13\nmode E 2\nmode M8X8 8\nmode M16X16 1\nmode M16X8 1\nmode M8X16 1\naddresses 10\n"
    "multi-mode 4 1\nmodes 00:8103 M16X16 M16X8 M8X16 M8X8\nfirst 00:8000\nlast 00:8103\npages 2\n"
    "dbr-sites 2\nbranches 1\nproven 1\nreturns RTI 4\nstraddles 1\nstraddle 00:80FE 3\npointer-reads 0\n"
    "continuation-sets 4\ncontinuation-members 20\ncontinuation 00:8103/M8X16 5\nsuccessor-keys 9\n"
    "copies 1 6 2 4 3 3\nflag PLAN_BRANCH 1\nflag PLAN_BRANCH_ALWAYS 1\nflag PLAN_IO_AFTER_FETCH 2\n"
    "flag PLAN_IO2_BEFORE_READ 4\nflag PLAN_DIRECT_PAGE 1\nflags-none 4\nbase-cycles 2 7\n"
    "cycles 2 4 3 3 4 2 7 4\nservice scpu_guard_source 13\nservice scpu_check_successor 9\n"
    "service-sites scpu_check_successor 9\nservice scpu_context_key 4\nservice scpu_read8 2\n"
    "service scpu_write8 1\nclass BNE relative 1\nclass * stack 4\nwidth LDA * 8 3\nclass JML,BIT,MVN * 0\n"
    "entry 00:8000 E\nentry 00:8103 M16X16 M16X8 M8X16 M8X8\nnmi-store 00:8004 on\nregister 4200 1\n"
    "nmi-set 5\nnmi-mended 0\nnmi-rule-set 5\nnmi-mode M8X8 5\nnmi-outside 8\n"
    "page 00:80 8\npage 00:81 5\npage-modes 00:80 E 2 M8X8 6\n"
    // Runs of modes: the data at $800B starts no instruction and so does not
    // end a run.
    "mode-run 00:8000 00:8001 E 2\nmode-run 00:8002 00:8101 M8X8 7\n"
    "mode-run 00:8103 00:8103 M16X16,M16X8,M8X16,M8X8 1\nregister-named 4200\n"
    // The reset code's routine: the proven branch and the JMP, not the NMI's RTI.
    "routine 00:8000 9\n"
    "range 00:80\nstraddle 00:80FE 3\nentry 00:8000 E\nout RUN 00:8101 1\nout JMP * 0\nlast 00:80FE\n"
    "range 00:81\nno-straddle\nentry 00:8101 M8X8\nentry 00:8103 M16X16 M16X8 M8X16 M8X8\nout BRA * 0\n"
    // Pieces that begin and end inside a page.
    "range 00:8004-00:8020\ncontexts 4\naddresses 4\nfirst 00:8004\nlast 00:8020\nnmi-rule-set 3\nnmi-outside 1\n"
    "range 00:8000-00:8003 00:8101-00:81FF\ncontexts 8\nmode E 2\nnmi-outside 7\n"
    // Entries and registers given without their modes or counts.
    "range 00:8101-00:8103\nentry 00:8101 M8X8\nentry 00:8103 *\n"
    "range 00:8000-00:80FF\nregister 4200 *\nregisters 2100,4200,4216 1\n"
    // A run ends with its piece of the scope ($8002 and $8101).
    "range 00:8000-00:8003 00:8101-00:81FF\nmode-run 00:8000 00:8001 E 2\nmode-run 00:8002 00:8002 M8X8 1\n"
    "mode-run 00:8101 00:8101 M8X8 1\nmode-run 00:8103 00:8103 M16X16,M16X8,M8X16,M8X8 1\n"
    // The JMP from outside makes $80FE a transfer entry; running on from it
    // does not make one of $8101, nor does the branch to itself.
    "range 00:80FE-00:8101\nstraddle 00:80FE *\ntransfer-entry 00:80FE M8X8\ntransfer-entries 1\narrivals 00:80FE JMP 1\n"
    "arrivals 00:8101 BRA 0\n"
    "range 00:81\ntransfer-entries 0\nroutine 00:8000 1\n"
    // The branch from outside is a transfer; the NMI entry is none.
    "range 00:8020-00:81FF\ntransfer-entry 00:8020 *\ntransfer-entries 1\narrivals 00:8020 BRANCH 1\n";

// The NMI shape: the stores that turn NMI on and off, the mend's two keys.
const char kNmiStoresFigures[] =
    "contexts 23\nnmi-set 13\nnmi-mended 2\nnmi-rule-set 11\nnmi-outside 12\nnmi-mode M8X8 11\n"
    "nmi-store 00:8007 on\nnmi-store 00:8020 off\nnmi-store 00:8026 on\nnmi-store 00:8032 off\n"
    "register 4200 4\ncontinuation 00:8041/M8X8 2\ncontinuation 00:8029/M8X8 1\nreturns RTS 3 RTI 4\n"
    "class JSR absolute 4\nout JSR * 0\nnmi-only 4\n"
    // A routine steps over the routines it calls.
    "routine 00:8000 9\nroutine 00:8020 5\nroutine 00:8040 2\n"
    "range 00:80\nentry 00:8000 E\nentry 00:8015 M16X16 M16X8 M8X16 M8X8\nout RUN * 0\n"
    "nmi-store 00:8020 off\nnmi-store 00:8026 on\nnmi-store 00:8032 off\nnmi-store 00:8007 on\n"
    // Calls from the page itself make its transfer entries; the reset and
    // NMI entries are none.
    "transfer-entry 00:8020 M8X8\ntransfer-entry 00:8030 M8X8\ntransfer-entry 00:8040 M8X8\ntransfer-entries 3\n"
    "arrivals 00:8040 JSR 2\narrivals 00:8020 JSR 1\n"
    // The routine at $8040 is called with NMI off, then on: paired with its
    // own call, the first return point and the store after it hold off.
    "nmi-per-call-set 9\nnmi-join-only 2\n"
    "range 00:8000-00:8007\nnmi-rule-set 2\nnmi-join-only 2\nnmi-per-call-set 0\n"
    "range 00:8020-00:8041\nnmi-join-only 0\nnmi-per-call-set 6\n";

// The PHP/PLP shape: the PLP at $8023 restores two modes and leaves
// through a set; the one at $8033 has one proven successor. The SEP #$30
// at $8021 is reached in two modes: two contexts naming M and X.
const char kPhpPlpFigures[] =
    "contexts 24\ncontinuation-sets 8\ncontinuation 00:8023/M8X8 2\ncontinuation 00:8033/M8X16 0\n"
    "class PHP,PLP stack 5\nmodes 00:8024 M16X16 M8X8\nmulti-mode 2 3\nmulti-mode 4 1\n"
    "successor-keys 16\nrep-sep SEP MX 2\nrep-sep REP MX 1\nrep-sep SEP M 1\nrep-sep REP M 0\n";

// The callers shape: a JSR whose routine calls another, so that its return
// point is known only once the inner routine's return is. Only the NMI
// entry reaches the RTI, in the four native modes.
const char kCallersFigures[] =
    "nmi-only 4\nnmi-only-mode M8X8 1\nnmi-only-mode M16X16 1\nnmi-only-mode E 0\n"
    "routine 00:8000 9\nroutine 00:8020 2\nroutine 01:8000 2\n"
    // $00:8020-$00:8031 and $01:8000-$01:8031 are all M8X8, but a run ends
    // with its bank: two runs of 4, not one of 8.
    "mode-run 00:8000 00:8001 E 2\nmode-run 00:8002 00:8015 M8X8 7\n"
    "mode-run 00:8017 00:8017 M16X16,M16X8,M8X16,M8X8 1\nmode-run 00:8020 00:8031 M8X8 4\n"
    "mode-run 01:8000 01:8031 M8X8 4\n"
    "range 01:8000-01:FFFF\nnmi-only 0\nroutine 00:8000 0\n";

// The PLP shape: the main line's PLP leads to every mode admitted after it,
// so $8006 is on the main line in the handler's modes too; the handler's
// JMP, in its four modes, is all that lies off it (13 contexts).
const char kPlpMainLineFigures[] =
    "contexts 13\nnmi-only 4\nnmi-only-mode M16X16 1\nnmi-only-mode M16X8 1\nnmi-only-mode M8X16 1\n"
    "nmi-only-mode M8X8 1\nnmi-only-mode E 0\nmodes 00:8006 M16X16 M16X8 M8X16 M8X8\n"
    "range 00:8006-00:8006\nnmi-only 0\n";

// The return-modes shape: $8043 is admitted in M8X8 (the RTS at $8030
// comes back there) and in M16X16 (the JMP at $8050). Each routine takes
// only the mode its own flow brings: 3 contexts each; the reset code is its
// 8 instructions, each call stepped over in the mode its RTS comes back in.
const char kReturnModesFigures[] =
    "routine 00:8040 3\nroutine 00:8050 3\nroutine 00:8030 1\nroutine 00:8000 8\n"
    "modes 00:8043 M16X16 M8X8\nmodes 00:8044 M16X16 M8X8\n";

// The widths shape: each transfer and index step once, counted at the
// width of the register it writes, not at the accumulator's.
const char kWidthsFigures[] =
    "width TAX * 16 1\nwidth TAX * 8 0\nwidth INY * 16 1\nwidth TXA * 8 1\nwidth TXA * 16 0\n"
    "width TAY * 8 1\nwidth TAY * 16 0\nwidth DEX * 8 1\nwidth TYA * 16 1\nwidth TYA * 8 0\n"
    // A class in one mode or width, counted by hand from the listing: CLC and
    // XCE run with E = 1, which counts as 8 bits of M and of X; REP $8007 and
    // $800E both run in M8X8 (the second before its own change of M).
    "class-mode CLC,XCE implied M8 2\nclass-mode CLC implied X16 0\nclass-mode CLC implied M8X8 0\n"
    "class-mode LDA immediate M8X8 1\nclass-mode LDA immediate M16 0\nclass-mode REP immediate M8X8 2\n"
    "class-mode SEP immediate M8X16 1\nclass-mode TAX,INY,TXA implied M8X16 3\nclass-mode TAX implied M16X8 0\n"
    "class-mode TAY,DEX,TYA implied M16X8 3\nclass-mode TYA implied X8 1\nclass-mode INY implied X16 1\n"
    "class-mode INY implied M16 0\n";

// The order matters: the tests of coverage further down take the proven shape as `kPrograms[1]`,
// and their expected addresses and counts are those of that shape. New programs belong at the end.
// The facts column steers the analysis, the figures column is what the result is held against, so
// a change of the facts usually asks for new figures as well.
const Program kPrograms[] = {
    {"game", game_image_path, REC_GAME_FACTS, REC_GAME_FIGURES},
    {"proven", recompiler_shape_proven_image_path, "branch 00:8009/M8X8 taken\n", kProvenFigures},
    {"nmi_stores", recompiler_shape_nmi_stores_image_path, "", kNmiStoresFigures},
    {"php_plp", recompiler_shape_php_plp_image_path, "", kPhpPlpFigures},
    {"callers", recompiler_shape_callers_image_path, "", kCallersFigures},
    {"plp_main_line", recompiler_shape_plp_main_line_image_path, "", kPlpMainLineFigures},
    {"return_modes", recompiler_shape_return_modes_image_path, "", kReturnModesFigures},
    {"widths", recompiler_shape_widths_image_path, "", kWidthsFigures},
};

// The program analysed, decoded and measured, with its figures read.
struct Measured {
    // Owns the image's bytes. They must stay in place for as long as `image` is used, so nothing
    // may resize or replace this vector after `measure` has run.
    std::vector<uint8_t> bytes;
    // Only a pointer into `bytes` and a size. A copy of the whole struct would have an image that
    // still points into the first one's bytes, which is why `measure` fills a struct the caller
    // owns instead of returning one.
    RecLoromImage image;
    // Found by following the code from the image and the facts. Its list of contexts and members
    // is the input of the decoding step, and the measure is built from it too.
    RecAnalysis analysis;
    RecProgram program;
    RecMeasure measure;
    // Holds what both texts of the program say in one record. Each figure remembers where it was
    // given, as "facts" or "figures" with its line, and the reports below repeat that.
    RecFigures figures;
};

// The steps depend on each other: the facts must be read before the analysis that takes them, the
// program is built from the analysis's list, and the measure from both. The function returns
// nothing because GoogleTest's fatal assertions can only stand in a void function. They leave only
// this function, so a caller has to wrap the call in ASSERT_NO_FATAL_FAILURE or it would go on
// with a half-filled struct.
void measure(const Program& p, Measured* m)
{
    m->bytes = test_read_image(p.image_path);
    // An image that could not be read would otherwise show up much later as wrong figures.
    // Stopping here names the real cause.
    ASSERT_FALSE(m->bytes.empty());
    m->image = RecLoromImage{m->bytes.data(), m->bytes.size()};
    // The source is built on the image inside the caller's struct, not on a local copy, so what it
    // refers to outlives this function.
    const RecCodeSource source = rec_source_lorom(&m->image);
    RecProgramFacts facts;
    RecError error{};
    // Facts and figures go through the same reader with the same two records, so either text may
    // hold lines of both sorts, and a figure given in both must agree. The analysis must not start
    // before the second text is read, because that text can add facts as well.
    ASSERT_TRUE(rec_figures_add("facts", text_of(p.facts).c_str(), &m->figures, &facts, &error)) << error.text;
    ASSERT_TRUE(rec_figures_add("figures", text_of(p.figures).c_str(), &m->figures, &facts, &error)) << error.text;
    ASSERT_TRUE(rec_analysis_run(&source, &facts, &m->analysis, &error)) << error.text;
    const RecContextList& list = m->analysis.list;
    // The contexts and the members are two flat arrays of the same list and are handed over
    // together with their sizes. Decoding reads the instruction of each context from the same
    // source the analysis used, so the two cannot disagree about the bytes.
    ASSERT_TRUE(rec_program_build(&source, list.contexts.data(), list.contexts.size(), list.members.data(),
                                  list.members.size(), &m->program, &error))
        << error.text;
    ASSERT_TRUE(rec_measure_build(&m->analysis, &m->program, &m->measure, &error)) << error.text;
}

// The differences less the stated figures.
std::vector<RecFigureDifference> compared(const RecFigures* figures, const RecMeasure* measure, uint32_t* count)
{
    // The comparison reports stated figures too, marked as such, but leaves them out of the count
    // it returns. Filtering them here makes the count and the size of the result agree, and the
    // tests rely on that when they first ask for a count of 1 and then read element 0.
    std::vector<RecFigureDifference> all;
    std::vector<RecFigureDifference> out;
    *count = rec_figures_compare(figures, measure, &all);
    for (const RecFigureDifference& d : all)
        if (!d.stated)
            out.push_back(d);
    return out;
}

// One line for each difference, in the order the comparison gave them, and an empty string when
// there are none. The test of the `*` lines compares this whole string, so there the order and the
// number of the differences are checked as well as their wording.
std::string report_of(const std::vector<RecFigureDifference>& differences)
{
    std::string out;
    for (const RecFigureDifference& d : differences)
        out += rec_figures_report_line(&d) + "\n";
    return out;
}

// Another value of the same kind.
std::vector<uint32_t> changed(uint8_t kind, std::vector<uint32_t> v)
{
    // The new value must still be one the kind can hold, because the report turns it into text
    // again. It must also differ from the old one for each input, or the test would wait for a
    // difference that cannot come.
    switch (kind) {
    case REC_FIGURE_MODES:
    case REC_FIGURE_ENTRY:
    case REC_FIGURE_TRANSFER_ENTRY:
        // Mode lists are ascending numbers, with 3 for M8X8. The general rule takes 3 out where it
        // is present and puts it in where it is not: {0, 3} becomes {0}, and {7} becomes {3, 7}.
        // For {3} alone that would leave an empty list, which no line can give, so it becomes {2},
        // M8X16.
        if (v == std::vector<uint32_t>{3})
            return {2};
        if (std::find(v.begin(), v.end(), 3u) != v.end())
            v.erase(std::find(v.begin(), v.end(), 3u));
        else
            v.insert(std::lower_bound(v.begin(), v.end(), 3u), 3u);
        return v;
    case REC_FIGURE_FIRST:
    case REC_FIGURE_LAST:
        return {v[0] + 1};
    case REC_FIGURE_NMI_STORE:
        // There are three values, for on, off and none. Stepping modulo 3 turns each into another
        // valid one, and the last wraps to the first.
        return {(v[0] + 1) % 3};
    case REC_FIGURE_STRADDLE:
        // A length runs from 1 to 4 bytes, and the step stays in that range: 3 becomes 4, and 4
        // becomes 1. Adding 1 without the wrap would make 5, which the reader refuses as a length.
        return {v[0] % 4 + 1};
    case REC_FIGURE_MODE_RUN:
        // A run's value is made of parts with different meanings, so one fixed part is changed and
        // the others are left as they are. The default below, which changes the last element, is
        // not used for it.
        v[1] += 1;
        return v;
    case REC_FIGURE_ARRIVALS:
        // The value has one count for each kind of arrival, with the kind as the index. Raising
        // the JSL count works for each address, also for one that no JSL reaches, where it goes
        // from 0 to 1.
        v[REC_OUT_JSL] += 1;
        return v;
    default:
        // For a plain count this is the number itself, so {13} becomes {14}. For the returns, kept
        // in the order RTS, RTL, RTI, it is the RTI count that grows. The vector must not be
        // empty; figures given as `*`, which have no value, are skipped before the call.
        v.back() += 1;
        return v;
    }
}

// The tests of this suite run once for each row of `kPrograms`, and each run analyses its image
// from the start.
class MeasureTest : public ::testing::TestWithParam<Program> {};

TEST_P(MeasureTest, TheTrueFiguresAgree)
{
    Measured m;
    ASSERT_NO_FATAL_FAILURE(measure(GetParam(), &m));
    std::vector<RecFigureDifference> differences;
    // The returned count leaves out stated figures, so it can be 0 while the list is not empty.
    // The loop after it checks the other half: whatever is still listed must be a stated figure
    // whose value is known to differ.
    EXPECT_EQ(rec_figures_compare(&m.figures, &m.measure, &differences), 0u) << report_of(differences);
    for (const RecFigureDifference& d : differences)
        EXPECT_TRUE(d.stated) << rec_figures_report_line(&d);
}

// Each figure with another value is one difference that names it, its
// scope, the value given and the value found, and its line.
TEST_P(MeasureTest, EachChangedFigureIsNamedInTheReport)
{
    Measured m;
    ASSERT_NO_FATAL_FAILURE(measure(GetParam(), &m));
    for (size_t i = 0; i < m.figures.figures.size(); ++i) {
        // This refers to the untouched record in `m`, while the change is made in a copy. The
        // name, the line and the true value can therefore still be read from `f` after the copy's
        // value has been replaced.
        const RecFigure& f = m.figures.figures[i];
        // A `*` has no value to change: StarsAreComparedForPresence.
        if (f.stated || f.any)
            continue;
        // A fresh copy for each figure, so that exactly one value is wrong at a time. With changes
        // piling up, a figure whose change goes unnoticed could hide behind the difference of
        // another.
        RecFigures one = m.figures;
        one.figures[i].value = changed(f.kind, f.value);
        uint32_t count = 0;
        const std::vector<RecFigureDifference> differences = compared(&one, &m.measure, &count);
        const std::string name = rec_figures_name_text(f.kind, &f.subject);
        // The measure is fixed, so a changed figure can disagree only with its own measurement.
        // With the proven shape's contexts raised from 13 to 14, the one difference has the scope
        // "program", the figure "contexts", 14 as expected and 13 as found. A count of 0 would
        // mean that the kind is read but not compared.
        ASSERT_EQ(count, 1u) << f.where << " " << name << "\n" << report_of(differences);
        ASSERT_EQ(differences.size(), 1u);
        const RecFigureDifference& d = differences[0];
        EXPECT_EQ(d.scope, m.figures.scopes[f.scope].name);
        EXPECT_EQ(d.figure, name);
        EXPECT_EQ(d.expected, rec_figures_value_text(f.kind, one.figures[i].value));
        // The value found is held against the original figure and not against a second
        // measurement. That is right because the test before this one shows that the original
        // figures agree with the measure.
        EXPECT_EQ(d.found, rec_figures_value_text(f.kind, f.value));
        EXPECT_EQ(d.where, f.where);
    }
}

// An item of an exact list left out is named as found but not listed; a
// page's count or modes changed is named at the page.
TEST_P(MeasureTest, WhatAListLeavesOutAndEachChangedPageAreNamed)
{
    Measured m;
    ASSERT_NO_FATAL_FAILURE(measure(GetParam(), &m));
    for (size_t i = 0; i < m.figures.figures.size(); ++i) {
        const RecFigure& f = m.figures.figures[i];
        // For these kinds the lines of one scope form an exact list: once a scope has one such
        // line, whatever else the measure finds of that kind there must have a line too. The other
        // kinds are looked up one by one, and leaving out a line of theirs asks for nothing.
        const bool listing = f.kind == REC_FIGURE_STRADDLE || f.kind == REC_FIGURE_ENTRY ||
                             f.kind == REC_FIGURE_NMI_STORE || f.kind == REC_FIGURE_REGISTER ||
                             f.kind == REC_FIGURE_MODE_RUN || f.kind == REC_FIGURE_TRANSFER_ENTRY;
        if (!listing)
            continue;
        RecFigures one = m.figures;
        // `erase` wants an iterator, and the cast gives the offset a signed type as iterator
        // arithmetic expects. The loop goes on over `m.figures`, which is not touched, so the
        // index stays valid.
        one.figures.erase(one.figures.begin() + long(i));
        uint32_t count = 0;
        const std::vector<RecFigureDifference> differences = compared(&one, &m.measure, &count);
        // Tells whether the line taken out was the last of its kind in its scope. Page 00:81 of
        // the proven shape lists the entries $00:8101 and $00:8103: without one of them the other
        // still makes a list, and the missing entry is a difference. Its scope `program` has a
        // single straddle line, and without that there is no list left to be incomplete.
        bool last = true;
        for (const RecFigure& g : one.figures)
            last = last && !(g.scope == f.scope && g.kind == f.kind);
        if (last) {
            EXPECT_EQ(count, 0u) << "with no line of its kind left, a list asks for nothing";
            continue;
        }
        ASSERT_EQ(count, 1u) << f.where << "\n" << report_of(differences);
        EXPECT_EQ(differences[0].figure, rec_figures_name_text(f.kind, &f.subject));
        EXPECT_EQ(differences[0].expected, "none (not listed)");
        // A `*` gives no value: the one found is shown.
        std::vector<uint32_t> found = f.value;
        // The report shows the value the measure holds, which a `*` line does not know. It is
        // asked for with the same scope and subject, because the same address or register can have
        // another value in another scope.
        if (f.any)
            rec_measure_value(&m.measure, &m.figures.scopes[f.scope], f.kind, &f.subject, &found);
        EXPECT_EQ(differences[0].found, rec_figures_value_text(f.kind, found));
    }
    for (size_t i = 0; i < m.figures.pages.size(); ++i) {
        RecFigures one = m.figures;
        // Page counts are kept apart from the figures with scopes, so the loop above does not
        // reach them and they need a pass of their own.
        ++one.pages[i].contexts;
        uint32_t count = 0;
        const std::vector<RecFigureDifference> differences = compared(&one, &m.measure, &count);
        ASSERT_EQ(count, 1u);
        // The refusal is the one-line form of a difference. Its scope reads "page 00:80", and
        // `substr(5)` drops the word "page " which the sentence already has. With a true count of
        // 8 the line says 8 contexts, expected 9.
        EXPECT_EQ(rec_figures_refusal(&differences[0]),
                  "the figures differ at page " + differences[0].scope.substr(5) + ": " +
                      std::to_string(m.figures.pages[i].contexts) + " contexts, expected " +
                      std::to_string(one.pages[i].contexts));
    }
    for (size_t i = 0; i < m.figures.page_modes.size(); ++i) {
        RecFigures one = m.figures;
        // Index 0 is M16X16. Page 00:80 of the proven shape gives only E and M8X8, so there the
        // change makes a count of 1 for a mode the line does not name. One difference must follow,
        // which shows that modes left out of the line are compared as 0.
        ++one.page_modes[i].by_mode[0];
        uint32_t count = 0;
        const std::vector<RecFigureDifference> differences = compared(&one, &m.measure, &count);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(differences[0].figure, "mode M16X16");
    }
}

// The third argument takes the test's name from the table, so a failure shows the program and not
// its index.
INSTANTIATE_TEST_SUITE_P(Programs, MeasureTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

// Together the programs' true figures hold every kind, so every kind is
// measured and compared above.
TEST(MeasureCoverageTest, TheTrueFiguresHoldEveryKind)
{
    // The set is filled from the figures of all programs together; no single program has to hold
    // each kind.
    std::set<uint8_t> kinds;
    for (const Program& p : kPrograms) {
        RecFigures figures;
        RecError error{};
        ASSERT_TRUE(rec_figures_parse(text_of(p.figures).c_str(), &figures, &error)) << error.text;
        for (const RecFigure& f : figures.figures)
            kinds.insert(f.kind);
    }
    // A kind added to the reader fails here until at least one program's figures have a line of
    // it. That line is then also covered by the comparing tests above, which walk through the same
    // table.
    for (uint8_t kind = 0; kind < REC_FIGURE_KIND_COUNT; ++kind) {
        // The subject is empty because only the kind's own name is wanted for the message.
        const RecFigureSubject none{};
        EXPECT_TRUE(kinds.count(kind)) << rec_figures_name_text(kind, &none);
    }
}

// Without the decoded program only the analysis's figures can be told;
// the others are differences, never passed.
TEST(MeasureCoverageTest, TheAnalysisAloneMeasuresOnlyItsOwnFigures)
{
    Measured m;
    ASSERT_NO_FATAL_FAILURE(measure(kPrograms[1], &m));
    RecFigures figures;
    RecError error{};
    // The first two figures are the true ones and can be told from the analysis alone, so they
    // pass without a difference. The third is true as well, since page 00:81 of this shape has no
    // straddling instruction, but finding that out needs instruction lengths. The refusal must
    // therefore come from what could not be measured and not from a wrong value.
    ASSERT_TRUE(rec_figures_parse("contexts 13\nnmi-rule-set 5\nrange 00:81\nno-straddle\n", &figures, &error));
    // The check is given the analysis and not the finished measure, although `m` holds both. This
    // is the way a caller without a decoded program comes in.
    EXPECT_FALSE(rec_figures_check(&figures, &m.analysis, &error));
    EXPECT_STREQ(error.text,
                 "the figures differ at page 00:81 straddles: not measured (needs the decoded program), expected 0");
}

// A `*` asks only that the address be an entry, or the register named,
// and lists it as any other line does.
TEST(MeasureCoverageTest, StarsAreComparedForPresence)
{
    Measured m;
    ASSERT_NO_FATAL_FAILURE(measure(kPrograms[1], &m));
    const char* const cases[][2] = {
        {"range 00:81\nentry 00:8101 *\nentry 00:8103 *\n", ""},
        {"range 00:81\nentry 00:8101 *\n",
         "page 00:81 entry 00:8103: expected none (not listed), found M16X16 M16X8 M8X16 M8X8  (figures line 2, which "
         "lists the others)\n"},
        {"range 00:81\nentry 00:8101 *\nentry 00:8103 *\nentry 00:8102 *\n",
         "page 00:81 entry 00:8102: expected *, found none  (figures line 4)\n"},
        {"register 4200 *\nregister 2100 *\n", "program register 2100: expected *, found 0  (figures line 2)\n"},
        {"register 2100 *\n",
         "program register 2100: expected *, found 0  (figures line 1)\n"
         "program register 4200: expected none (not listed), found 1  (figures line 1, which lists the others)\n"},
        {"registers 2100,2101 0\nregisters 4200,2100 1\n", ""},
        {"range 00:81\nentry 00:8101 *\nentry 00:8103 *\nstated entry 00:8102 * -- not known\n", ""},
        {"range 00:81\nno-straddle\nrange 00:80\nstraddle 00:80FE *\nstraddle 00:8020 *\n",
         "page 00:80 straddle 00:8020: expected *, found none  (figures line 5)\n"},
        {"range 00:81\ntransfer-entry 00:8101 *\n",
         "page 00:81 transfer-entry 00:8101: expected *, found none  (figures line 2)\n"},
        // A named register lists nothing: the others need no line.
        {"register-named 4200\n", ""},
        {"register-named 2100\n", "program register-named 2100: expected *, found 0  (figures line 1)\n"},
        // A class in a mode, at least once.
        {"class-mode * * M16X16 *\nclass-mode STP * M16X16 *\n",
         "program class-mode STP * M16X16: expected *, found 0  (figures line 2)\n"},
    };
    for (const auto& one : cases) {
        RecFigures figures;
        RecError error{};
        ASSERT_TRUE(rec_figures_parse(one[0], &figures, &error)) << error.text;
        uint32_t count = 0;
        EXPECT_EQ(report_of(compared(&figures, &m.measure, &count)), one[1]) << one[0];
    }
    // The stated row is compared once more without the filter. `compared` drops stated
    // differences, so the loop above cannot see how one is worded.
    RecFigures figures;
    RecError error{};
    ASSERT_TRUE(rec_figures_parse("range 00:81\nentry 00:8101 *\nentry 00:8103 *\nstated entry 00:8102 * -- not known\n",
                                  &figures, &error));
    std::vector<RecFigureDifference> all;
    // The returned count is not used because it leaves out the stated difference this part is
    // about. The list must hold it all the same, with its reason and its line.
    rec_figures_compare(&figures, &m.measure, &all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(rec_figures_report_line(&all[0]),
              "page 00:81 entry 00:8102: stated *, found none, not compared: not known  (figures line 4)");
}

// A measure made by hand, for what the images do not hold: immediates with
// other bits beside M and X, a branch proven not taken whose target lies in
// another page, and an instruction that straddles into the next page.
TEST(MeasureCoverageTest, WidthBitsAndPagesLeftAreTheInstructionsOwn)
{
    RecMeasure m{};
    // Without this flag the instruction figures below would count as not measured, and the
    // contexts added by hand would not be looked at.
    m.decoded = true;
    // Builds one context in M8X8. A key is the address shifted left by three with the mode in the
    // low bits, so $00:8000 gives 0x40003. The successor is given by the caller, since for a
    // branch it is the target. The way not taken is the address plus 2, the length of a relative
    // instruction; for the other forms no figure asked for here depends on it.
    auto add = [&](uint32_t address, RecMnemonic mnemonic, RecForm form, uint32_t operand, uint32_t successor,
                   uint8_t proof) {
        RecMeasureContext c{};
        c.key = address << 3 | 3;  // M8X8
        c.instruction.address = address;
        c.instruction.mnemonic = mnemonic;
        c.instruction.form = form;
        c.instruction.operand = operand;
        c.facts.successor = successor << 3 | 3;
        c.facts.not_taken = (address + 2) << 3 | 3;
        c.facts.branch_proof = proof;
        m.contexts.push_back(c);
    };
    add(0x008000, REC_REP, REC_FORM_IMMEDIATE, 0x31, 0x008002, REC_BRANCH_BOTH);  // M and X, and C
    add(0x008002, REC_REP, REC_FORM_IMMEDIATE, 0xE0, 0x008004, REC_BRANCH_BOTH);  // M alone of the width bits
    add(0x008004, REC_REP, REC_FORM_IMMEDIATE, 0x01, 0x008006, REC_BRANCH_BOTH);  // neither
    add(0x008006, REC_SEP, REC_FORM_IMMEDIATE, 0x10, 0x008008, REC_BRANCH_BOTH);
    // The target is the address plus 2 plus the operand: $80F0 + 2 + $30 is $8122, in the next
    // page. The BEQ after it would reach $8124 in the same way, but it is proven not taken and
    // goes on to $80F4 in its own page, so only the BNE counts as leaving.
    add(0x0080F0, REC_BNE, REC_FORM_RELATIVE, 0x30, 0x008122, REC_BRANCH_BOTH);
    add(0x0080F2, REC_BEQ, REC_FORM_RELATIVE, 0x30, 0x008124, REC_BRANCH_ONLY_NOT_TAKEN);
    add(0x0080FF, REC_BRA, REC_FORM_RELATIVE, 0x04, 0x008105, REC_BRANCH_BOTH);  // straddles: its page is $00:80
    // This branch goes from $8105 to $8117 and stays in page $00:81. Together with the one at
    // $80FF, which goes from page $00:80 to $8105, it shows that the count is 1 for the branch
    // that leaves and not 2 for the branches there are.
    add(0x008105, REC_BRA, REC_FORM_RELATIVE, 0x10, 0x008117, REC_BRANCH_BOTH);
    add(0x0081FE, REC_LDA, REC_FORM_ABSOLUTE, 0x1234, 0x008201, REC_BRANCH_BOTH);  // runs on into $00:82
    // A scope without pieces is the whole program, so no context is left out by its address.
    const RecFigureScope program{{}, "program"};
    // One struct serves two kinds of figure. For a REP or SEP count `value` is the mnemonic and
    // `bits` the width bits asked for, 0x20 for M and 0x10 for X. For a page left, `value` is the
    // way of leaving and `bits` is not needed.
    struct Case {
        uint8_t kind;
        uint32_t value;
        uint32_t bits;
        uint32_t expected;
    };
    // Only the two width bits of the operand count, and they must match exactly. 0x31 is M and X,
    // 0xE0 is M alone, and 0x01 is neither and falls into no row. That is why REP has 1 for both,
    // 1 for M and 0 for X: an instruction that names both is not counted again under either.
    const Case cases[] = {
        {REC_FIGURE_REP_SEP, REC_REP, 0x30, 1}, {REC_FIGURE_REP_SEP, REC_REP, 0x20, 1},
        {REC_FIGURE_REP_SEP, REC_REP, 0x10, 0}, {REC_FIGURE_REP_SEP, REC_SEP, 0x10, 1},
        {REC_FIGURE_REP_SEP, REC_SEP, 0x30, 0}, {REC_FIGURE_PAGE_LEAVING, REC_OUT_BRANCH, 0, 1},
        {REC_FIGURE_PAGE_LEAVING, REC_OUT_BRA, 0, 1}, {REC_FIGURE_PAGE_LEAVING, REC_OUT_RUN, 0, 1},
    };
    for (const Case& one : cases) {
        RecFigureSubject s{};
        s.value = one.value;
        s.bits = one.bits;
        std::vector<uint32_t> value;
        ASSERT_TRUE(rec_measure_value(&m, &program, one.kind, &s, &value));
        EXPECT_EQ(value, std::vector<uint32_t>{one.expected}) << rec_figures_name_text(one.kind, &s);
    }
}

// The width a `width` line counts is that of the register written (or the
// memory operand): X's for a transfer into X or Y and the index steps, M's
// for a transfer into A, and none for an instruction that moves no data.
TEST(MeasureCoverageTest, WidthIsTheRegisterWritten)
{
    struct Case {
        // The instruction placed alone in a measure of its own.
        RecMnemonic mnemonic;
        uint32_t mode;   // key mode bits: 0 M16X16, 1 M16X8, 2 M8X16, 3 M8X8, 7 E
        uint32_t width;  // the width it counts at, 0 for neither
    };
    // Where M and X matter, the modes are chosen so that the two widths differ, and counting at
    // the wrong register's width would show. TAX in M16X8 writes X and counts as 8, TYA in the
    // same mode writes A and counts as 16. Others have a width of their own: XBA and PHB are 8
    // with M at 16, TCD and PLD are 16 with M at 8. TXS is 16 in native mode and 8 in E. BNE and
    // REP count at neither.
    const Case cases[] = {
        {REC_TAX, 1, 8},  {REC_TAY, 2, 16}, {REC_TXY, 1, 8},  {REC_TYX, 2, 16}, {REC_INX, 1, 8},
        {REC_INY, 2, 16}, {REC_DEX, 1, 8},  {REC_DEY, 2, 16}, {REC_TXA, 2, 8},  {REC_TYA, 1, 16},
        {REC_LDA, 1, 16}, {REC_LDX, 2, 16}, {REC_XBA, 0, 8},  {REC_TCD, 3, 16}, {REC_TXS, 3, 16},
        {REC_TXS, 7, 8},  {REC_PHB, 0, 8},  {REC_PLD, 3, 16}, {REC_BNE, 3, 0},  {REC_REP, 0, 0},
    };
    const RecFigureScope program{{}, "program"};
    for (const Case& one : cases) {
        // A new measure with a single context for each row, so that the count can only be 0 or 1
        // and belongs to this instruction.
        RecMeasure m{};
        m.decoded = true;
        RecMeasureContext c{};
        c.key = 0x008000u << 3 | one.mode;
        c.instruction.address = 0x008000;
        c.instruction.mode = one.mode;
        c.instruction.mnemonic = one.mnemonic;
        // The form has to fit the mnemonic because the width depends on both: LDA and LDX are
        // given a memory operand, the pushes and pulls use the stack. What is not named here is
        // implied.
        c.instruction.form = one.mnemonic == REC_LDA || one.mnemonic == REC_LDX ? REC_FORM_ABSOLUTE
                             : one.mnemonic == REC_BNE                          ? REC_FORM_RELATIVE
                             : one.mnemonic == REC_REP                          ? REC_FORM_IMMEDIATE
                             : one.mnemonic == REC_PHB || one.mnemonic == REC_PLD ? REC_FORM_STACK
                                                                                  : REC_FORM_IMPLIED;
        m.contexts.push_back(c);
        // Both widths are asked for, so an instruction counted at the wrong width fails twice, and
        // one counted at both widths or at none is noticed too. For BNE and REP the answer must be
        // 0 each time.
        for (uint32_t width : {8u, 16u}) {
            RecFigureSubject s{};
            // The mnemonics of a class are a set of bits spread over 64-bit words: the quotient
            // picks the word and the remainder the bit, so number 70 would be bit 6 of word 1. The
            // one has to be 64 bits wide before the shift, or a remainder of 32 and more would go
            // beyond an int.
            s.mnemonics[one.mnemonic / 64] = uint64_t(1) << (one.mnemonic % 64);
            // Each form is allowed, as `*` does in a figures line, so that only the mnemonic and
            // the width decide.
            s.forms = ~0u;
            s.width = width;
            std::vector<uint32_t> value;
            ASSERT_TRUE(rec_measure_value(&m, &program, REC_FIGURE_WIDTH, &s, &value));
            EXPECT_EQ(value, std::vector<uint32_t>{width == one.width ? 1u : 0u})
                << rec_figures_name_text(REC_FIGURE_WIDTH, &s) << " in mode " << one.mode;
        }
    }
}

// ------------------------------------------------------------ sums

struct SumsCase {
    // Says which rule the row is about. It is also the test's name, with the same limits as for
    // the programs above.
    const char* name;
    // Must be well formed, since a text the reader refuses never gets to the sums. The numbers may
    // contradict each other, and the lines count from 1 as they do in the message.
    const char* text;
    const char* fault;  // empty: none
};

// Parts that cover a whole must reach its sum, and parts that cover some of it must not exceed it.
// Pages with 3 and 4 contexts refute a range of 8, and a single page with 3 branches refutes a
// range of 2 although the other page gives no count. Runs are worked out the same way: 2 addresses
// in one mode and 1 in two modes are 3 addresses and 2 + 2 = 4 contexts, so a line that says 3
// contexts is wrong.
const SumsCase kSums[] = {
    {"pages_add_up", "range 00:80\ncontexts 3\npage 00:81 4\nrange 00:8000-00:81FF\ncontexts 7\npages 2\n", ""},
    {"a_range_and_its_pages",
     "range 00:80\ncontexts 3\nrange 00:81\ncontexts 4\nrange 00:8000-00:81FF\ncontexts 8\n",
     "figures line 6: range 00:8000-00:81FF contexts is 8, but the pages inside it that give it add up to 7"},
    {"some_pages_give_more_than_the_range",
     "range 00:80\nbranches 3\npage 00:81 4\nrange 00:8000-00:81FF\nbranches 2\n",
     "figures line 5: range 00:8000-00:81FF branches is 2, but the pages inside it that give it add up to 3"},
    {"the_program_and_its_pages_by_mode",
     "mode M8X8 5\npage 00:80 3\npage-modes 00:80 M8X8 3\npage 00:81 1\npage-modes 00:81 M8X8 1\n",
     "figures line 1: program mode M8X8 is 5, but the pages inside it that give it add up to 4"},
    {"vectors_add_up_by_their_parts",
     "range 00:80\nreturns RTS 1\ncopies 1 2\nrange 00:81\nreturns RTL 1\ncopies 2 2\n"
     "range 00:8000-00:81FF\nreturns RTS 1 RTL 2\n",
     "figures line 8: range 00:8000-00:81FF returns is RTS 1 RTL 2 RTI 0, but the pages inside it that give it add "
     "up to RTS 1 RTL 1 RTI 0"},
    {"modes_and_contexts",
     "contexts 5\nmode E 1\nmode M16X16 1\nmode M16X8 1\nmode M8X16 1\nmode M8X8 2\n",
     "figures line 3: program the modes add up to 6, but its contexts are 5 (figures line 1)"},
    {"some_modes_above_the_contexts", "contexts 5\nmode M8X8 6\n",
     "figures line 2: program the modes add up to 6, but its contexts are 5 (figures line 1)"},
    {"a_pages_modes_and_its_count", "page 00:80 5\npage-modes 00:80 E 4\n",
     "figures line 2: page 00:80 the modes add up to 4, but its contexts are 5 (figures line 1)"},
    {"a_page_line_and_its_scope", "page 00:80 5\nrange 00:80\ncontexts 6\n",
     "figures line 1: the page's contexts 5 differs from 6 at figures line 3"},
    {"copies_and_contexts", "contexts 5\ncopies 1 2 2 2\n",
     "figures line 2: program the copies add up to 4, but its contexts are 5 (figures line 1)"},
    {"cycles_and_contexts", "contexts 5\ncycles 2 4\n",
     "figures line 2: program the cycles add up to 4, but its contexts are 5 (figures line 1)"},
    {"base_cycles_and_cycles", "cycles 2 4 3 1\nbase-cycles 2 4\n",
     "figures line 2: program base-cycles is not the range of its cycles (figures line 1)"},
    {"the_rule_and_the_outside", "contexts 5\nnmi-rule-set 3\nnmi-outside 3\n",
     "figures line 3: program the NMI rule's members and the contexts outside add up to 6, but its contexts are 5 "
     "(figures line 1)"},
    {"the_set_the_rule_and_the_mend", "nmi-set 5\nnmi-rule-set 3\nnmi-mended 1\n",
     "figures line 1: program nmi-set is not nmi-rule-set plus nmi-mended"},
    {"the_rule_by_mode", "nmi-rule-set 3\nnmi-mode M8X8 4\n",
     "figures line 2: program the NMI rule's members by mode add up to 4, but nmi-rule-set is 3"},
    {"per_call_above_the_rule", "nmi-rule-set 3\nnmi-per-call-set 4\n",
     "figures line 2: program nmi-per-call-set is above nmi-rule-set (figures line 1)"},
    {"join_only_above_the_rule", "nmi-rule-set 3\nnmi-join-only 4\n",
     "figures line 2: program nmi-join-only is above nmi-rule-set (figures line 1)"},
    {"per_call_and_join_only_make_the_rule", "nmi-rule-set 5\nnmi-per-call-set 3\nnmi-join-only 1\n",
     "figures line 3: program nmi-per-call-set and nmi-join-only add up to 4, but nmi-rule-set is 5 (figures line 1)"},
    {"join_only_adds_up_over_pages",
     "range 00:80\nnmi-join-only 2\nrange 00:81\nnmi-join-only 1\nrange 00:8000-00:81FF\nnmi-join-only 4\n",
     "figures line 6: range 00:8000-00:81FF nmi-join-only is 4, but the pages inside it that give it add up to 3"},
    {"addresses_in_several_modes", "contexts 5\naddresses 4\nmulti-mode 2 2\n",
     "figures line 2: program the addresses and their further modes add up to 6, but its contexts are 5 (figures "
     "line 1)"},
    {"modes_lines_and_multi_mode", "multi-mode 2 1\nmodes 00:8000 E M8X8\nmodes 00:8002 M8X8 M16X16\n",
     "figures line 1: program lists 2 addresses in 2 modes, more than its multi-mode 2"},
    {"more_proven_than_branches", "branches 1\nproven 2\n",
     "figures line 2: program has more proven branches than branches (figures line 1)"},
    {"pages_with_contexts", "page 00:80 1\npage 00:81 2\npages 1\n",
     "figures line 3: program pages 1, but 2 pages inside it have contexts"},
    {"straddle_lines", "straddles 1\nstraddle 00:80FE 3\nstraddle 00:81FE 3\n",
     "figures line 1: program lists 2 straddling instructions, more than its straddles"},
    {"service_sites", "service scpu_read8 3\nservice-sites scpu_read8 2\n",
     "figures line 2: program service-sites scpu_read8 is below the contexts that call it (figures line 1)"},
    {"page_leaving_adds_up",
     "range 00:80\npage-leaving BRL 2\nrange 00:81\npage-leaving BRL 1\nrange 00:8000-00:81FF\npage-leaving BRL 2\n",
     "figures line 6: range 00:8000-00:81FF page-leaving BRL is 2, but the pages inside it that give it add up to 3"},
    {"rep_sep_and_its_class", "class REP immediate 3\nrep-sep REP MX 2\nrep-sep REP M 2\nrep-sep SEP M 5\n",
     "figures line 3: program rep-sep REP adds up to 4, more than its class REP immediate (figures line 1)"},
    {"rep_sep_and_its_class_of_any_form", "class SEP * 1\nrep-sep SEP X 2\n",
     "figures line 2: program rep-sep SEP adds up to 2, more than its class SEP * (figures line 1)"},
    {"addresses_by_nmi_membership", "addresses 5\nnmi-rule-addresses 2\nnmi-outside-addresses 2\n",
     "figures line 1: program has addresses neither in the NMI rule's set nor outside it"},
    {"outside_addresses_above_addresses", "addresses 2\nnmi-outside-addresses 3\n",
     "figures line 2: program nmi-outside-addresses is above its addresses (figures line 1)"},
    {"rule_addresses_above_members", "nmi-rule-set 2\nnmi-rule-addresses 3\n",
     "figures line 2: program nmi-rule-addresses is above nmi-rule-set (figures line 1)"},
    {"an_address_outside_its_scope", "range 00:80\nstraddle 00:81FF 2\n",
     "figures line 2: page 00:80 straddle 00:81FF names an address outside the scope"},
    {"stated_figures_are_left_out", "contexts 5\nstated mode M8X8 6 -- counted otherwise\n", ""},
    {"a_group_below_one_of_its_registers", "register 4216 3\nregister 2100 9\nregisters 4214,4216 2\n",
     "figures line 3: program registers 4214,4216 is below register 4216 (figures line 1)"},
    {"a_group_above_the_contexts", "contexts 2\nregisters 4214,4216 3\n",
     "figures line 2: program registers 4214,4216 add up to 3, but its contexts are 2 (figures line 1)"},
    {"groups_add_up",
     "range 00:80\nregisters 4214,4216 2\nrange 00:81\nregisters 4214,4216 2\nrange 00:8000-00:81FF\n"
     "registers 4214,4216 3\n",
     "figures line 6: range 00:8000-00:81FF registers 4214,4216 is 3, but the pages inside it that give it add up to "
     "4"},
    {"a_star_adds_nothing",
     "range 00:80\nregister 4200 *\nentry 00:8000 *\nrange 00:81\nregister 4200 2\nrange 00:8000-00:81FF\n"
     "register 4200 *\nrange 00:8000-00:82FF\nregister 4200 2\n",
     ""},
    {"a_star_entry_outside_its_scope", "range 00:80\nentry 00:8100 *\n",
     "figures line 2: page 00:80 entry 00:8100 names an address outside the scope"},
    {"runs_that_overlap", "mode-run 00:8000 00:8004 M8X8 2\nmode-run 00:8004 00:8006 M16X16 2\n",
     "figures line 2: program mode-run 00:8004 overlaps mode-run 00:8000 (figures line 1)"},
    {"runs_in_the_same_modes", "mode-run 00:8000 00:8004 M8X8 2\nmode-run 00:8006 00:8008 M8X8 2\n",
     "figures line 2: program mode-run 00:8006 has the modes of mode-run 00:8000 before it (figures line 1): they "
     "are one run"},
    {"runs_in_the_same_modes_in_two_banks",
     "mode-run 00:FFF0 00:FFFF M8X8 2\nmode-run 01:0000 01:0004 M8X8 2\n", ""},
    {"runs_in_the_same_modes_in_two_pieces",
     "range 00:8000-00:8004 00:8010-00:801F\nmode-run 00:8000 00:8004 M8X8 2\nmode-run 00:8010 00:8012 M8X8 2\n", ""},
    {"a_run_across_two_pieces", "range 00:8000-00:8004 00:8010-00:801F\nmode-run 00:8000 00:8012 M8X8 3\n",
     "figures line 2: range 00:8000-00:8004 00:8010-00:801F mode-run 00:8000 does not lie in one piece of the scope"},
    {"runs_give_the_scopes_counts",
     "contexts 4\naddresses 3\nmode M8X8 3\nmode M8X16 1\nmulti-mode 2 1\nfirst 00:8000\nlast 00:8006\n"
     "mode-run 00:8000 00:8004 M8X8 2\nmode-run 00:8006 00:8006 M8X16,M8X8 1\n", ""},
    {"runs_and_the_addresses", "addresses 4\nmode-run 00:8000 00:8004 M8X8 2\nmode-run 00:8006 00:8006 M8X16,M8X8 1\n",
     "figures line 1: program addresses is 4, but its runs give 3 (figures line 2)"},
    {"runs_and_the_contexts", "contexts 3\nmode-run 00:8000 00:8004 M8X8 2\nmode-run 00:8006 00:8006 M8X16,M8X8 1\n",
     "figures line 1: program contexts is 3, but its runs give 4 (figures line 2)"},
    {"runs_and_a_mode", "mode M8X16 2\nmode-run 00:8000 00:8004 M8X8 2\nmode-run 00:8006 00:8006 M8X16,M8X8 1\n",
     "figures line 1: program mode M8X16 is 2, but its runs give 1 (figures line 2)"},
    {"runs_and_multi_mode", "multi-mode 2 2\nmode-run 00:8000 00:8004 M8X8 2\nmode-run 00:8006 00:8006 M8X16,M8X8 1\n",
     "figures line 1: program multi-mode 2 is 2, but its runs give 1 (figures line 2)"},
    {"runs_and_the_first", "first 00:8002\nmode-run 00:8000 00:8004 M8X8 2\n",
     "figures line 1: program first is not the first address of its first run (figures line 2)"},
    {"runs_and_the_last", "last 00:8002\nmode-run 00:8000 00:8004 M8X8 2\n",
     "figures line 1: program last is not the last address of its last run (figures line 2)"},
    {"a_run_and_the_modes_of_an_address_in_it", "modes 00:8003 M16X16 M8X8\nrange 00:80\nmode-run 00:8000 00:8004 M8X8 2\n",
     "figures line 3: mode-run 00:8000 gives other modes than modes 00:8003 (figures line 1)"},
    {"modes_given_twice_for_an_address", "modes 00:8003 M16X16 M8X8\nrange 00:80\ntransfer-entry 00:8003 M8X8\n",
     "figures line 3: transfer-entry 00:8003 gives other modes than modes 00:8003 (figures line 1)"},
    {"modes_a_scope_leaves_out", "range 00:8000-00:80FF\nmode M8X8 0\nmodes 00:8003 M8X8\n",
     "figures line 3: modes 00:8003 gives a mode the scope page 00:80 leaves out"},
    {"modes_a_gap_leaves_out", "range 00:8004-00:8004\ncontexts 0\nrange 00:80\nentry 00:8004 M16X16\n",
     "figures line 4: entry 00:8004 gives a mode the scope range 00:8004-00:8004 leaves out"},
    {"modes_the_page_leaves_out", "page 00:80 2\npage-modes 00:80 M16X16 2\nmodes 00:8003 M8X8\n",
     "figures line 3: modes 00:8003 gives M8X8, which the page's modes leave out (figures line 2)"},
    {"transfer_entries_and_their_lines", "transfer-entries 1\ntransfer-entry 00:8000 E\ntransfer-entry 00:8010 *\n",
     "figures line 1: program lists 2 transfer entries, but transfer-entries is 1"},
    {"arrivals_at_an_address_left_out", "transfer-entry 00:8000 E\narrivals 00:8010 JSL 1\n",
     "figures line 2: program arrivals 00:8010, but the scope's transfer entries leave it out (figures line 1)"},
    {"arrivals_where_a_page_has_none", "range 00:80\ntransfer-entries 0\narrivals 00:8010 BRL 1\n",
     "figures line 3: page 00:80 arrivals 00:8010, but the scope's transfer entries leave it out (figures line 2)"},
    {"no_arrivals_at_a_transfer_entry", "transfer-entry 00:8000 E\narrivals 00:8000 BRA 0\n",
     "figures line 2: program arrivals 00:8000 has none, but transfer-entry 00:8000 is one (figures line 1)"},
    {"routines_add_up",
     "range 00:80\nroutine 00:8000 3\nrange 00:81\nroutine 00:8000 2\nrange 00:8000-00:81FF\nroutine 00:8000 4\n",
     "figures line 6: range 00:8000-00:81FF routine 00:8000 is 4, but the pages inside it that give it add up to 5"},
    {"a_routine_above_the_contexts", "contexts 2\nroutine 00:8000 3\n",
     "figures line 2: program routine 00:8000 add up to 3, but its contexts are 2 (figures line 1)"},
    {"off_the_main_line_above_the_outside", "nmi-outside 3\nnmi-only 4\n",
     "figures line 2: program nmi-only is above nmi-outside (figures line 1)"},
    {"off_the_main_line_by_mode", "nmi-only 4\nnmi-only-mode M8X8 5\n",
     "figures line 2: program the contexts off the main line by mode add up to 5, but nmi-only is 4"},
    {"off_the_main_line_in_a_mode", "mode M8X8 2\nnmi-only-mode M8X8 3\n",
     "figures line 2: program nmi-only-mode M8X8 is above its mode M8X8 (figures line 1)"},
    {"a_transfer_entry_outside_its_scope", "range 00:80\ntransfer-entry 00:8100 M8X8\n",
     "figures line 2: page 00:80 transfer-entry 00:8100 names an address outside the scope"},
    {"a_named_register_left_out", "register 4200 2\nregister-named 2100\n",
     "figures line 2: program register-named 2100, but its register lines leave it out (figures line 1)"},
    {"a_named_register_with_none", "register 2100 0\nregister-named 2100\n",
     "figures line 2: program register-named 2100, but register 2100 says no context names it (figures line 1)"},
    {"a_named_register_without_a_list", "register-named 2100\nregisters 2100,2101 1\n", ""},
};

// Each row of `kSums` is a test of its own. No image is read here: the check works on the figures'
// text alone.
class SumsTest : public ::testing::TestWithParam<SumsCase> {};

// An example with several kinds: 4 addresses, 2 of them in 2 modes, are 4 contexts and 2 further
// ones, which is 6 and not the 5 the text gives. The message names the line of the figure that
// brings the sum too high and, in brackets, the line it was held against.
TEST_P(SumsTest, NamesTheFigureThatDoesNotAddUp)
{
    RecFigures figures;
    RecError error{};
    // Reading checks one line at a time and whether a figure is given twice. Whether different
    // figures fit together is left to the sums, so contradictory texts must pass this step.
    ASSERT_TRUE(rec_figures_parse(GetParam().text, &figures, &error)) << error.text;
    std::vector<std::string> faults;
    rec_figure_sums_check(&figures, &faults);
    std::string all;
    // All faults are joined before anything is asserted, so that a row with an unexpected second
    // fault shows what it was.
    for (const std::string& f : faults)
        all += f + "\n";
    if (GetParam().fault[0] == '\0') {
        EXPECT_TRUE(faults.empty()) << all;
        return;
    }
    // A row must break exactly one rule. When a new rule also applies to an old row's text, this
    // is where it fails, and the text then has to be made to satisfy the new rule. The assertion
    // is fatal because the next line reads the first element.
    ASSERT_EQ(faults.size(), 1u) << all;
    EXPECT_EQ(faults[0], GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(Sums, SumsTest, ::testing::ValuesIn(kSums),
                         [](const ::testing::TestParamInfo<SumsCase>& info) { return std::string(info.param.name); });

// Runs apart from the rows above, which GoogleTest lists under the prefix "Sums/". It holds the
// game's own figures file to the same rules, so a number edited there without those that depend on
// it is found without the image.
TEST(SumsTest, TheGamesFiguresAddUp)
{
    RecFigures figures;
    RecError error{};
    ASSERT_TRUE(rec_figures_parse(test_read_text(REC_GAME_FIGURES).c_str(), &figures, &error)) << error.text;
    std::vector<std::string> faults;
    // The check returns the number of faults and also fills the list. The message is put together
    // only after a failure, when the list is already filled, and it shows the first fault; the
    // test for an empty list keeps it from reading an element that is not there.
    EXPECT_EQ(rec_figure_sums_check(&figures, &faults), 0u) << (faults.empty() ? "" : faults[0]);
}

} // namespace
