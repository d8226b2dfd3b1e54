// The case-file reader: every kind read into its record, and a table of
// malformed lines, each refused naming the file and line while the rest of
// the file is still read.
#include "recompiler/rec_cases.h"

#include "core/scpu.h"
#include "recompiler/rec_source.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Packs an address and a mode as the reader is expected to. The mode sits in the low three bits,
// which the tests that mask with 7 rely on, and the address above them. A key in any mode is
// written out as a shift instead, with REC_CASE_MODE_ANY in the mode's place.
uint32_t key(uint32_t address, uint32_t mode)
{
    return scpu_make_context(address, mode);
}

// A file that must be read without a refusal (the first one is shown).
RecCaseFile read_clean(const std::string& text)
{
    RecCaseFile file;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has one to give. The caller therefore still gets the file after a failure.
    EXPECT_EQ(rec_cases_parse(text, "t.cases", &file), 0u) << (file.refusals.empty() ? "" : file.refusals[0]);
    return file;
}

TEST(RecCases, ReadsEveryKind)
{
    const std::string text =
        "# the three kinds\n"
        "claim \"a case\" case 00:8000/E   # comment\n"
        "claim \"range\" no-case 00:A138-00:a13a\n"
        "claim \"branch\" successor 00:8130/M16X16 00:8140/M16X16 00:8132/M16X16\n"
        "claim \"set\" continues 00:8160/M8X8 = 00:9003/M8X8 00:9103/M8X8\n"
        "claim \"owner # not a comment\" owner 00:A7FE 00:A7\n"
        "claim \"proof\" proven 00:A499/M16X16 not-taken\n"
        "step \"dbr\" 00:A0C9/M8X16\n"
        "  set A=00FF DBR=7E p=20\n"
        "  set mem 7E:0010 12 34\n"
        "  set nmi pending\n"
        "  expect stop DBR_ZERO_PROOF_VIOLATION at 00:A0C9 context 00:A0C9/M8X16\n"
        "  expect PC=00:A0C9 A=00FF\n"
        "  expect cycles 0\n"
        "  note the description expects the same\n"
        "end\n"
        "run \"frames\" frames 300\n"
        "  pad 31 0100 1 0000\n"
        "  pad 91 8600\n"
        "  expect stop UNKNOWN_SCPU_CONTEXT frame 12\n"
        "  expect wram 7E:0040 29 01\n"
        "  expect port 3 A5\n"
        "  expect counter frames 300\n"
        "end\n";
    RecCaseFile file;
    ASSERT_EQ(rec_cases_parse(text, "x.cases", &file), 1u) << file.refusals[0];
    // P=20 is refused (lower-case register name), the rest is read.
    EXPECT_EQ(file.refusals[0], "x.cases line 9: \"dbr\": unknown register p");
    ASSERT_EQ(file.cases.size(), 7u);
    EXPECT_EQ(file.cases[0].claim.kind, REC_CLAIM_CASE);
    EXPECT_EQ(file.cases[0].claim.key, key(0x8000, SCPU_MODE_E));
    EXPECT_EQ(file.cases[0].line, 2u);
    EXPECT_EQ(file.cases[1].claim.kind, REC_CLAIM_NO_CASE_RANGE);
    EXPECT_EQ(file.cases[1].claim.first, 0x00A138u);
    EXPECT_EQ(file.cases[1].claim.last, 0x00A13Au);
    // The first key after successor is the one the claim is about and goes to claim.key. The two
    // after it form the list, so keys[1] is 00:8132.
    ASSERT_EQ(file.cases[2].claim.keys.size(), 2u);
    EXPECT_EQ(file.cases[2].claim.keys[1], key(0x8132, SCPU_MODE_M16_X16));
    EXPECT_EQ(file.cases[3].claim.kind, REC_CLAIM_CONTINUES_EXACTLY);
    EXPECT_EQ(file.cases[4].name, "owner # not a comment");
    // A page is the bank and the high byte of the address, so 00:A7 gives $00A7.
    EXPECT_EQ(file.cases[4].claim.page, 0x00A7u);
    EXPECT_EQ(file.cases[5].claim.taken, 0);
    // Index 6 holds the run because the refused step left no gap in the list.
    const RecRun& run = file.cases[6].run;
    EXPECT_EQ(run.frames, 300u);
    ASSERT_EQ(run.pads.size(), 3u);
    // Pads are put in frame order whatever order they are written in: the text gives frame 31
    // before frame 1, yet frame 1 comes first and the word of frame 91 last.
    EXPECT_EQ(run.pads[0].frame, 1u);
    EXPECT_EQ(run.pads[2].word, 0x8600);
    // A run's stop may be pinned by its frame alone. The has_ members tell a part that was not
    // given from one given as 0.
    EXPECT_TRUE(run.stop.given && run.stop.has_frame && !run.stop.has_address);
    EXPECT_EQ(run.stop.frame, 12u);
    EXPECT_EQ(run.expect_wram[0].bytes, (std::vector<uint8_t>{0x29, 0x01}));
    EXPECT_EQ(run.expect_ports[0].value, 0xA5);
    EXPECT_EQ(run.expect_counters[0].value, 300u);
}

// A width takes every mode with that width bit, emulation mode counting as
// 8 bits of both.
TEST(RecCases, AKindsWidthTakesTheModesOfThatWidth)
{
    struct Row {
        uint32_t kind_mode;
        uint32_t takes;  // bit m: mode m is taken
    };
    // Emulation mode stands in the sets of M8 and X8 and in neither 16-bit set. The last row is a
    // full mode, which takes itself alone, so the table covers both a kind narrowed by one width
    // and a kind narrowed to one mode.
    const uint32_t all = 1u << SCPU_MODE_M16_X16 | 1u << SCPU_MODE_M16_X8 | 1u << SCPU_MODE_M8_X16 |
                         1u << SCPU_MODE_M8_X8 | 1u << SCPU_MODE_E;
    const Row rows[] = {
        {REC_CASE_MODE_ANY, all},
        {REC_CASE_WIDTH_M8, 1u << SCPU_MODE_M8_X16 | 1u << SCPU_MODE_M8_X8 | 1u << SCPU_MODE_E},
        {REC_CASE_WIDTH_M16, 1u << SCPU_MODE_M16_X16 | 1u << SCPU_MODE_M16_X8},
        {REC_CASE_WIDTH_X8, 1u << SCPU_MODE_M16_X8 | 1u << SCPU_MODE_M8_X8 | 1u << SCPU_MODE_E},
        {REC_CASE_WIDTH_X16, 1u << SCPU_MODE_M16_X16 | 1u << SCPU_MODE_M8_X16},
        {SCPU_MODE_M8_X16, 1u << SCPU_MODE_M8_X16},
    };
    // Shifting takes right by the mode and masking with 1 turns the row's bit into the 0 or 1 that
    // the function returns. A mode left out of a row must give 0, so a kind that takes too much
    // fails as well as one that takes too little.
    for (const Row& row : rows)
        for (uint32_t mode : {0u, 1u, 2u, 3u, 7u})
            EXPECT_EQ(rec_cases_kind_mode_matches(row.kind_mode, mode), int((row.takes >> mode) & 1))
                << row.kind_mode << " " << mode;
}

TEST(RecCases, ReadsAStepWithItsDefaults)
{
    const RecCaseFile file = read_clean("step \"s\" 00:8000/M8X16\n set S=01F0 P=A1\n set steps 3\n"
                                        " set nmi pending after 2\n expect result 0\n expect key 00:8002/M8X16\n"
                                        " expect nmi clear\n note a b  \nend\n");
    ASSERT_EQ(file.cases.size(), 1u);
    const RecStep& step = file.cases[0].step;
    EXPECT_EQ(step.set.S, 0x01F0);
    // $A1 agrees with M8X16: bit $20 is set for an 8-bit M and bit $10 is clear for a 16-bit X.
    // $81 or $B1 would disagree with the key's mode, which the table of malformed lines shows
    // refused.
    EXPECT_EQ(step.set.P, 0xA1);
    EXPECT_EQ(step.steps, 3u);
    EXPECT_EQ(step.expect_result, 0);
    EXPECT_EQ(step.expect_key, key(0x8002, SCPU_MODE_M8_X16));
    EXPECT_EQ(step.expect_nmi_pending, 0);
    EXPECT_EQ(step.nmi_pending_after, 2);
    // -1 stands for no expectation, which 0 could not do, as 0 cycles is a count a step may be
    // held to.
    EXPECT_EQ(step.expect_cycles, -1);
    // The blanks at the end of the note line are cut, so the two after the b do not reach the
    // note.
    EXPECT_EQ(file.cases[0].notes[0], "a b");
    // Without P the mode's width bits, without S $01FF.
    const RecCaseFile defaults = read_clean("step \"e\" 00:8000/E\nend\n");
    // $30 is M and X both set, the 8-bit widths of emulation mode.
    EXPECT_EQ(defaults.cases[0].step.set.P, 0x30);
    EXPECT_EQ(defaults.cases[0].step.set.S, 0x01FF);
    EXPECT_EQ(defaults.cases[0].step.nmi_pending_after, -1);
    // Flags over the default P of a key of any mode.
    const RecCaseFile flags = read_clean("step \"f\" 00:8000/*\n set flags N=1 Z=0 C=1\nend\n");
    EXPECT_EQ(flags.cases[0].step.flags_given, SCPU_P_N | SCPU_P_Z | SCPU_P_C);
    EXPECT_EQ(flags.cases[0].step.flags_value, SCPU_P_N | SCPU_P_C);
}

// A key chosen by kind keeps the kind and stands at the range's first
// address in its mode, so P defaults as for a plain key.
TEST(RecCases, ReadsAStepWhoseKeyIsChosenByKind)
{
    const RecCaseFile file = read_clean("step \"k\" any LDA absolute M8X8 in 04:C700-04:DFFF\n expect next\n"
                                        " expect A=0080\n expect flags N=1 Z=0\nend\n"
                                        "step \"a\" any STA absolute-x * in 00:8000-00:83ff\nend\n");
    ASSERT_EQ(file.cases.size(), 2u);
    const RecStep& lda = file.cases[0].step;
    EXPECT_EQ(lda.by_kind.given, 1);
    EXPECT_EQ(lda.by_kind.mnemonic, REC_LDA);
    EXPECT_EQ(lda.by_kind.form, REC_FORM_ABSOLUTE);
    EXPECT_EQ(lda.by_kind.mode, uint32_t(SCPU_MODE_M8_X8));
    EXPECT_EQ(lda.by_kind.first, 0x04C700u);
    EXPECT_EQ(lda.by_kind.last, 0x04DFFFu);
    // The reader gets the text and no ROM, so it cannot tell where such an instruction lies. The
    // key borrows the range's first address, 04:C700, which is enough for P to take its default
    // from M8X8.
    EXPECT_EQ(lda.key, key(0x04C700, SCPU_MODE_M8_X8));
    EXPECT_EQ(lda.set.P, 0x30);
    EXPECT_EQ(lda.expect_next, 1);
    // expect next sets a member of its own and no PC bit here, because the address that follows
    // depends on where the instruction is found.
    EXPECT_EQ(lda.expect.given, REC_REG_A);
    EXPECT_EQ(lda.expect_flags_given, SCPU_P_N | SCPU_P_Z);
    EXPECT_EQ(lda.expect_flags_value, SCPU_P_N);
    // The kind is written back in the form a case file gives it, with hex digits in upper case:
    // 83ff in the second step comes out as 83FF.
    EXPECT_EQ(rec_cases_kind_text(lda.by_kind), "LDA absolute M8X8 in 04:C700-04:DFFF");
    const RecStep& sta = file.cases[1].step;
    EXPECT_EQ(sta.by_kind.form, REC_FORM_ABSOLUTE_X);
    EXPECT_EQ(sta.by_kind.mode, REC_CASE_MODE_ANY);
    EXPECT_EQ(sta.key & 7, REC_CASE_MODE_ANY);
    EXPECT_EQ(rec_cases_kind_text(sta.by_kind), "STA absolute-x * in 00:8000-00:83FF");
    const RecCaseFile widths = read_clean("step \"w\" any LDX absolute X16 in 04:C700-04:DFFF\nend\n");
    EXPECT_EQ(widths.cases[0].step.by_kind.mode, REC_CASE_WIDTH_X16);
    // A width covers more than one mode, so the key falls back to any mode and by_kind.mode alone
    // keeps X16. Code that took the mode from such a key would lose the width.
    EXPECT_EQ(widths.cases[0].step.key & 7, REC_CASE_MODE_ANY);
    EXPECT_EQ(rec_cases_kind_text(widths.cases[0].step.by_kind), "LDX absolute X16 in 04:C700-04:DFFF");
    const RecCaseFile plain = read_clean("step \"p\" 00:8000/E\nend\n");
    EXPECT_EQ(plain.cases[0].step.by_kind.given, 0);
    EXPECT_EQ(plain.cases[0].step.expect_next, 0);
}

// A run's NMI at a chosen key: the first pass there unless another is named.
TEST(RecCases, ReadsARunsNmiAtAKey)
{
    const RecCaseFile file = read_clean("run \"first\" frames 5\n nmi at 00:83D1/M16X16\n"
                                        " expect stop UNPROVED_NMI_RTI_CONTINUATION at 00:83D1\nend\n"
                                        "run \"third\" frames 5\n nmi at 00:811b/* pass 3\nend\n"
                                        "run \"none\" frames 5\nend\n");
    ASSERT_EQ(file.cases.size(), 3u);
    const RecRun& first = file.cases[0].run;
    EXPECT_EQ(first.has_nmi_at, 1);
    EXPECT_EQ(first.nmi_at_key, key(0x0083D1, SCPU_MODE_M16_X16));
    // No pass is named, so the first is taken. Passes count from 1, and pass 0 is refused in the
    // table of malformed lines below.
    EXPECT_EQ(first.nmi_at_pass, 1u);
    const RecRun& third = file.cases[1].run;
    // The packed key written out: $00811B shifted left by 3 is $0408D8, with the any-mode value in
    // the three bits freed.
    EXPECT_EQ(third.nmi_at_key, (0x00811Bu << 3) | REC_CASE_MODE_ANY);
    EXPECT_EQ(third.nmi_at_pass, 3u);
    EXPECT_EQ(file.cases[2].run.has_nmi_at, 0);
}

// The lines that take their address or mode from the step's instruction,
// and the ROM, failure and write-order lines.
TEST(RecCases, ReadsTheInstructionRelativeLines)
{
    const RecCaseFile file = read_clean("claim \"any\" successor 00:8000/* 00:8003/*\n"
                                        "step \"s\" 00:8000/*\n set P=30 X=0002\n set mem @operand+1 12\n"
                                        " set rom 00:8000 ea EA\n set rom 00:8002 ~\n set fail-write @target+2\n"
                                        " set fail-read 7E:0010\n"
                                        " expect mem @target 34\n expect writes @operand=12 7E:0011=00\nend\n"
                                        "step \"none\" 00:8000/E\n expect writes\nend\n");
    ASSERT_EQ(file.cases.size(), 3u);
    // The star is allowed in a claim's key and in its successors alike. The packed key keeps it in
    // the mode bits, and rec_cases_key_text writes it back as a star.
    EXPECT_EQ(file.cases[0].claim.key, (0x8000u << 3) | REC_CASE_MODE_ANY);
    EXPECT_EQ(file.cases[0].claim.keys[0], (0x8003u << 3) | REC_CASE_MODE_ANY);
    EXPECT_EQ(rec_cases_key_text(file.cases[0].claim.key), "00:8000/*");
    const RecStep& step = file.cases[1].step;
    EXPECT_EQ(step.key & 7, REC_CASE_MODE_ANY);
    EXPECT_EQ(step.set.P, 0x30);  // settled against the mode when the case runs
    // The ~ line gives no byte to store, so its address goes to a list of its own, and set_rom
    // below holds one entry and not two.
    EXPECT_EQ(step.complement_rom, std::vector<uint32_t>{0x008002});
    ASSERT_EQ(step.set_memory.size(), 1u);
    EXPECT_EQ(step.set_memory[0].base, REC_ADDRESS_OPERAND);
    // With the operand or target as base, address holds the offset after the plus sign and not a
    // bus address: @operand+1 becomes REC_ADDRESS_OPERAND and 1. Code that uses address has to
    // look at base first.
    EXPECT_EQ(step.set_memory[0].address, 1u);
    ASSERT_EQ(step.set_rom.size(), 1u);
    EXPECT_EQ(step.set_rom[0].address, 0x8000u);
    EXPECT_EQ(step.set_rom[0].bytes, (std::vector<uint8_t>{0xEA, 0xEA}));
    ASSERT_EQ(step.fail_writes.size(), 1u);
    EXPECT_EQ(step.fail_writes[0].base, REC_ADDRESS_TARGET);
    EXPECT_EQ(step.fail_writes[0].address, 2u);
    ASSERT_EQ(step.fail_reads.size(), 1u);
    EXPECT_EQ(step.fail_reads[0].base, REC_ADDRESS_PLAIN);
    // The plain base keeps the whole 24-bit address, bank $7E included.
    EXPECT_EQ(step.fail_reads[0].address, 0x7E0010u);
    EXPECT_EQ(step.expect_memory[0].base, REC_ADDRESS_TARGET);
    EXPECT_EQ(step.has_expect_writes, 1);
    // The writes keep the order they have on the line, the operand's byte first and then 7E:0011,
    // since the line states an order as well as values.
    ASSERT_EQ(step.expect_writes.size(), 2u);
    EXPECT_EQ(step.expect_writes[0].where.base, REC_ADDRESS_OPERAND);
    EXPECT_EQ(step.expect_writes[0].value, 0x12);
    EXPECT_EQ(step.expect_writes[1].where.address, 0x7E0011u);
    // expect writes with nothing after it still counts as given: the flag is 1 and the list is
    // empty, which asks for no write at all. Without the flag it would look like a step that says
    // nothing about writes.
    EXPECT_EQ(file.cases[2].step.has_expect_writes, 1);
    EXPECT_TRUE(file.cases[2].step.expect_writes.empty());
}

// D, X and Y given as the sum the instruction's address reaches: the bits
// say which, the values hold the sums; the others are plain.
TEST(RecCases, ReadsRegistersWorkedOutFromTheInstruction)
{
    const RecCaseFile file = read_clean("step \"s\" 00:8000/*\n set D=@FFFF X=@0000 A=1234\n set Y=@01f0\nend\n"
                                        "step \"plain\" 00:8000/E\n set D=FFFF\nend\n"
                                        "step \"page\" 00:8000/E\n set Y=@next-page\nend\n");
    ASSERT_EQ(file.cases.size(), 3u);
    const RecStep& step = file.cases[0].step;
    // Bits from two set lines are gathered in one mask. A is set on the same line as D and X but
    // without @, so it appears in given and not in set_reaching.
    EXPECT_EQ(step.set_reaching, REC_REG_D | REC_REG_X | REC_REG_Y);
    EXPECT_EQ(step.set.given & (REC_REG_A | REC_REG_D | REC_REG_X | REC_REG_Y),
              REC_REG_A | REC_REG_D | REC_REG_X | REC_REG_Y);
    EXPECT_EQ(step.set.D, 0xFFFF);
    EXPECT_EQ(step.set.X, 0x0000);
    EXPECT_EQ(step.set.Y, 0x01F0);
    EXPECT_EQ(step.set.A, 0x1234);
    // D=FFFF and D=@FFFF leave the same $FFFF in set.D. The bit in set_reaching is what parts a
    // plain value from a sum still to be worked out.
    EXPECT_EQ(file.cases[1].step.set_reaching, 0u);
    EXPECT_EQ(file.cases[1].step.set.D, 0xFFFF);
    EXPECT_EQ(file.cases[2].step.set_reaching, REC_REG_Y);
    // @next-page raises both bits: Y is still worked out from the instruction, but the file names
    // no sum for it, and set_next_page says so. The table of malformed lines refuses it for D,
    // which is no index.
    EXPECT_EQ(file.cases[2].step.set_next_page, REC_REG_Y);
    EXPECT_EQ(step.set_next_page, 0u);
}

// A register worked out from an instruction's bytes (decoded at $00:8000)
// so that its address sum reaches the value given, or refused naming why.
struct Reach {
    std::vector<uint8_t> bytes;
    uint32_t reg;
    uint16_t sum;
    // 1 when the index registers are 8 bits wide, which limits X and Y to $FF but does not limit
    // D.
    int index8;
    int32_t value;       // -1: refused
    const char* refusal;  // ... with this text
};

// The value is the sum less the operand, modulo $10000. LDA $50 wants D = $FFFF - $50 = $FFAF. STA
// $0200,X wants X = $01F0 - $0200, which wraps to $FFF0, while a sum of $0210 gives $0010 with no
// wrap. For long,X with $05FFF0 the bank is left out: $0000 - $FFF0 wraps to $0010. With an 8-bit
// index $13EF - $12F0 = $FF still fits, and $13F0 needs $0100 and is refused.
const Reach kReaches[] = {
    {{0xA5, 0x50}, REC_REG_D, 0xFFFF, 0, 0xFFAF, ""},              // LDA $50: D + $50 = $FFFF
    {{0xA7, 0x10}, REC_REG_D, 0xFFFF, 0, 0xFFEF, ""},              // LDA [$10]
    {{0xB7, 0x10}, REC_REG_D, 0x0000, 1, 0xFFF0, ""},              // [dp],Y; D is no index
    {{0x9D, 0x00, 0x02}, REC_REG_X, 0x01F0, 0, 0xFFF0, ""},        // below the operand: carries
    {{0x9D, 0x00, 0x02}, REC_REG_X, 0x0210, 0, 0x0010, ""},        // at or above it: stays
    {{0x9D, 0x00, 0x02}, REC_REG_X, 0x0200, 0, 0x0000, ""},
    {{0xBF, 0xF0, 0xFF, 0x05}, REC_REG_X, 0x0000, 0, 0x0010, ""},  // long,X: the low 16 bits
    {{0x79, 0xD9, 0x83}, REC_REG_Y, 0x0100, 0, 0x7D27, ""},
    {{0xBD, 0xF0, 0x12}, REC_REG_X, 0x1300, 1, 0x0010, ""},        // an 8-bit X across a page
    {{0xBD, 0xF0, 0x12}, REC_REG_X, 0x13EF, 1, 0x00FF, ""},
    {{0xBD, 0xF0, 0x12}, REC_REG_X, 0x13F0, 1, -1,
     "X=@13F0 needs X = 0100 for LDA $12F0,X, more than an 8-bit index holds"},
    {{0xB9, 0xF0, 0x12}, REC_REG_Y, 0x12EF, 1, -1,
     "Y=@12EF needs Y = FFFF for LDA $12F0,Y, more than an 8-bit index holds"},
    {{0xAD, 0x00, 0x02}, REC_REG_X, 0x0000, 0, -1,
     "X=@0000 names nothing for LDA $0200: X is worked out for abs,X and long,X only"},
    {{0xB7, 0x10}, REC_REG_Y, 0x0000, 0, -1, "Y=@0000 names nothing for LDA [$10],Y: Y is worked out for abs,Y only"},
    {{0x79, 0xD9, 0x83}, REC_REG_X, 0x0000, 0, -1,
     "X=@0000 names nothing for ADC $83D9,Y: X is worked out for abs,X and long,X only"},
    {{0x9D, 0x00, 0x02}, REC_REG_D, 0x0000, 0, -1,
     "D=@0000 names nothing for STA $0200,X: D is worked out for dp, [dp] and [dp],Y only"},
    {{0xA5, 0x50}, REC_REG_A, 0x0000, 0, -1, "?=@0000 names nothing for LDA $50: it is worked out for no form only"},
};

TEST(RecCases, WorksARegisterOutFromTheInstruction)
{
    for (const Reach& r : kReaches) {
        // A 32 KB bank of NOPs ($EA) with the row's bytes at its start, the place LoROM maps to
        // $00:8000. lorom points into this vector, so it has to stay alive and keep its size until
        // the decoding is done.
        std::vector<uint8_t> image(0x8000, 0xEA);
        std::copy(r.bytes.begin(), r.bytes.end(), image.begin());
        const RecLoromImage lorom{image.data(), image.size()};
        const RecCodeSource source = rec_source_lorom(&lorom);
        RecInstruction in{};
        RecError error{};
        // Decoded in M16X16 for all rows, though some ask for an 8-bit index: that width goes to
        // rec_cases_reach_register as its own argument. No row is an immediate, whose length would
        // depend on the mode.
        ASSERT_EQ(rec_decode_instruction(&source, 0x008000, SCPU_MODE_M16_X16, &in, &error), 1) << error.text;
        // A mark that no row has as its result, so that a refused call can be seen to leave the
        // output untouched.
        uint16_t value = 0xBEEF;
        std::string why;
        const int made = rec_cases_reach_register(&in, r.reg, r.sum, r.index8, &value, &why);
        // A negative value marks a refusal. The row's member is 32 bits wide for this, since a
        // register may hold any 16-bit value, $FFFF included.
        if (r.value < 0) {
            EXPECT_EQ(made, 0) << r.refusal;
            EXPECT_EQ(why, r.refusal);
            EXPECT_EQ(value, 0xBEEF) << r.refusal;
        } else {
            EXPECT_EQ(made, 1) << why;
            EXPECT_EQ(value, r.value) << std::hex << r.sum;
        }
    }
    uint16_t value = 0;
    std::string why;
    // A null instruction is refused with 0.
    EXPECT_EQ(rec_cases_reach_register(nullptr, REC_REG_D, 0, 0, &value, &why), 0);
}

// The lines that put the machine in a state before the run, refuse its
// timing charge, or place an access in a cycle.
TEST(RecCases, ReadsTheStateTimingAndCycleLines)
{
    const RecCaseFile file = read_clean("step \"s\" 00:8000/E\n set nmi flag\n set joypad busy\n set fail-timing\n"
                                        " expect read 00:4214 cycle 23 after write 00:4206\n"
                                        " expect write @operand+1 cycle 5\nend\n"
                                        "step \"plain\" 00:8000/E\nend\n");
    ASSERT_EQ(file.cases.size(), 2u);
    const RecStep& step = file.cases[0].step;
    EXPECT_EQ(step.nmi_flag, 1);
    EXPECT_EQ(step.joypad_busy, 1);
    EXPECT_EQ(step.fail_timing, 1);
    ASSERT_EQ(step.expect_access_cycles.size(), 2u);
    // On the SNES a write to $4206 starts a division and $4214 gives the low byte of the quotient,
    // so this line ties its read to an earlier write. after holds that write's address, and
    // after_write tells that it was a write and not a read.
    const RecCaseAccessCycle& quotient = step.expect_access_cycles[0];
    EXPECT_EQ(quotient.write, 0);
    EXPECT_EQ(quotient.where.address, 0x004214u);
    EXPECT_EQ(quotient.cycle, 23u);
    EXPECT_EQ(quotient.has_after, 1);
    EXPECT_EQ(quotient.after_write, 1);
    EXPECT_EQ(quotient.after.address, 0x004206u);
    const RecCaseAccessCycle& store = step.expect_access_cycles[1];
    EXPECT_EQ(store.write, 1);
    EXPECT_EQ(store.where.base, REC_ADDRESS_OPERAND);
    EXPECT_EQ(store.where.address, 1u);
    // The line has no after part, so has_after is 0 and the cycle stands without an earlier access
    // to go with it.
    EXPECT_EQ(store.has_after, 0);
    const RecStep& plain = file.cases[1].step;
    // The three flags are added up, so one check stands for all of them being 0.
    EXPECT_EQ(plain.nmi_flag + plain.joypad_busy + plain.fail_timing, 0);
    EXPECT_TRUE(plain.expect_access_cycles.empty());
}

TEST(RecCases, ReadsRunsToAnAddressAndTheApuPortLines)
{
    const RecCaseFile file = read_clean("step \"through\" 0E:82A3/M16X16\n set steps through 0E:8311\n"
                                        " set port-answers 0 AA CC\n set port-answers 3 00\n"
                                        " expect port-writes 2=00 3=00 1=00 0=*\n expect port-reads\nend\n"
                                        "step \"until\" 04:FE4A/M16X8\n set steps until 04:FE6E max 40\nend\n"
                                        "step \"count\" 04:FE4A/M16X8\n set steps 7\nend\n");
    ASSERT_EQ(file.cases.size(), 3u);
    const RecStep& through = file.cases[0].step;
    EXPECT_EQ(through.steps_end, REC_STEPS_THROUGH);
    EXPECT_EQ(through.steps_address, 0x0E8311u);
    // A step sent to an address might not reach it, so steps becomes the upper limit: the default
    // here, where no max is given, and 40 in the second step, which gives one.
    EXPECT_EQ(through.steps, REC_CASE_STEPS_MAX_DEFAULT);
    // Answers are indexed by port, 0 to 3, and kept in the order given. Port 3's list holds one
    // byte, $00, which is an answer and not the same as the empty lists of ports 1 and 2.
    EXPECT_EQ(through.port_answers[0], (std::vector<uint8_t>{0xAA, 0xCC}));
    EXPECT_TRUE(through.port_answers[1].empty() && through.port_answers[2].empty());
    EXPECT_EQ(through.port_answers[3], (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(through.has_expect_port_writes, 1);
    ASSERT_EQ(through.expect_port_writes.size(), 4u);
    // Port writes stay in the order of the line, 2, 3, 1, 0, and are not sorted by port. The last,
    // 0=*, sets any, so its byte is left open.
    EXPECT_EQ(through.expect_port_writes[1].port, 3);
    EXPECT_EQ(through.expect_port_writes[1].any, 0);
    EXPECT_EQ(through.expect_port_writes[3].port, 0);
    EXPECT_EQ(through.expect_port_writes[3].any, 1);
    // Nothing after the word: no read at all is expected.
    EXPECT_EQ(through.has_expect_port_reads, 1);
    EXPECT_TRUE(through.expect_port_reads.empty());
    const RecStep& until = file.cases[1].step;
    EXPECT_EQ(until.steps_end, REC_STEPS_UNTIL);
    EXPECT_EQ(until.steps_address, 0x04FE6Eu);
    EXPECT_EQ(until.steps, 40u);
    EXPECT_EQ(until.has_expect_port_writes + until.has_expect_port_reads, 0);
    // A bare number is the count itself and not a limit.
    EXPECT_EQ(file.cases[2].step.steps_end, REC_STEPS_COUNT);
    EXPECT_EQ(file.cases[2].step.steps, 7u);
}

// Each text is refused with exactly this line; a well-formed claim after it
// is still read.
struct Malformed {
    const char* text;
    const char* refusal;
};

const Malformed kMalformed[] = {
    {"claim case 00:8000/E\n", "m.cases line 1: a case needs a \"quoted\" name after its kind"},
    {"claim \"\" case 00:8000/E\n", "m.cases line 1: a case needs a \"quoted\" name after its kind"},
    {"claim \"k\" case 00:8000/X\n", "m.cases line 1: \"k\": not a claim"},
    {"claim \"k\" case 0:8000/E\n", "m.cases line 1: \"k\": not a claim"},
    {"claim \"k\" no-case 00:A13A-00:A138\n", "m.cases line 1: \"k\": the range 00:A13A-00:A138 ends before it begins"},
    {"claim \"k\" successor 00:8000/E\n", "m.cases line 1: \"k\": not a claim"},
    {"claim \"k\" continues 00:8000/E = 00:8003/E 00:8003/E\n", "m.cases line 1: \"k\": a member is named twice"},
    {"claim \"k\" proven 00:8000/E maybe\n", "m.cases line 1: \"k\": not a claim"},
    {"claim \"k\" case 00:8000/E\nclaim \"k\" case 00:8001/E\n",
     "m.cases line 2: the case \"k\" is given twice (also at line 1)"},
    {"claim\"k\" case 00:8000/E\n", "m.cases line 1: \"claim\"k\"\" opens no case (claim, step, run)"},
    {"end\n", "m.cases line 1: end without a step or run"},
    {"step \"s\" 00:8000\nend\n", "m.cases line 1: \"s\": step needs one key BB:AAAA/MODE"},
    {"step \"s\" 00:8000/M8X8\n set P=00\nend\n",
     "m.cases line 2: \"s\": P's M and X bits disagree with the mode of 00:8000/M8X8"},
    {"step \"s\" 00:8000/M8X8\n set A=12\nend\n", "m.cases line 2: \"s\": A=12: A takes four hex digits"},
    {"step \"s\" 00:8000/M8X8\n set A=0012 A=0013\nend\n", "m.cases line 2: \"s\": the register A is given twice"},
    {"step \"s\" 00:8000/M8X8\n set PC=00:8000\nend\n",
     "m.cases line 2: \"s\": the register PC cannot be given here"},
    {"step \"s\" 00:8000/M8X8\n set A=@1234\nend\n",
     "m.cases line 2: \"s\": A=@1234: only D, X and Y of a set line are worked out from the instruction (@HHHH)"},
    {"step \"s\" 00:8000/M8X8\n set S=@01FF\nend\n",
     "m.cases line 2: \"s\": S=@01FF: only D, X and Y of a set line are worked out from the instruction (@HHHH)"},
    {"step \"s\" 00:8000/M8X8\n expect X=@1234\nend\n",
     "m.cases line 2: \"s\": X=@1234: only D, X and Y of a set line are worked out from the instruction (@HHHH)"},
    {"step \"s\" 00:8000/M8X8\n set X=@12\nend\n",
     "m.cases line 2: \"s\": X=@12: @ takes the sum the address reaches, four hex digits"},
    {"step \"s\" 00:8000/M8X8\n set D=@10000\nend\n",
     "m.cases line 2: \"s\": D=@10000: @ takes the sum the address reaches, four hex digits"},
    {"step \"s\" 00:8000/M8X8\n set D=@\nend\n",
     "m.cases line 2: \"s\": D=@: @ takes the sum the address reaches, four hex digits"},
    {"step \"s\" 00:8000/M8X8\n set D=@next-page\nend\n",
     "m.cases line 2: \"s\": D=@next-page: @next-page is an index, X or Y"},
    {"step \"s\" 00:8000/M8X8\n set X=0010 X=@0000\nend\n", "m.cases line 2: \"s\": the register X is given twice"},
    {"step \"s\" 00:8000/M8X8\n set Y=@0000\n set Y=0010\nend\n",
     "m.cases line 3: \"s\": the register Y is given twice"},
    {"step \"s\" 00:8000/M8X8\n set mem 7E:0010 123\nend\n",
     "m.cases line 2: \"s\": \"123\" is not a byte (two hex digits)"},
    {"step \"s\" 00:8000/M8X8\n expect result 1\nend\n", "m.cases line 2: \"s\": expect result takes 0 or 2"},
    {"step \"s\" 00:8000/M8X8\n expect stop X\n expect stop Y\nend\n",
     "m.cases line 3: \"s\": the stop is expected twice"},
    {"step \"s\" 00:8000/M8X8\n expect stop X frame 3\nend\n",
     "m.cases line 2: \"s\": after the reason come at BB:AAAA, context KEY, each once; \"frame\" is not one"},
    {"step \"s\" 00:8000/M8X8\n set nmi pending after\nend\n",
     "m.cases line 2: \"s\": set nmi pending takes nothing, or after N"},
    {"step \"s\" 00:8000/M8X8\n pad 1 0000\nend\n",
     "m.cases line 2: \"s\": a step holds set, expect, note and end lines; \"pad\" is none"},
    {"step \"s\" 00:8000/M8X8\n", "m.cases line 1: the block of \"s\" has no end"},
    {"step \"s\" 00:8000/M8X8\nclaim \"k\" case 00:8000/E\n",
     "m.cases line 1: the block of \"s\" has no end before line 2"},
    {"run \"r\" frames 0\nend\n", "m.cases line 1: \"r\": run needs frames N (1 or more)"},
    {"run \"r\" frames 2\n pad 1 0000 2\nend\n", "m.cases line 2: \"r\": pad takes pairs of a frame and a word"},
    {"run \"r\" frames 2\n pad 1 0000 1 0100\nend\n", "m.cases line 2: \"r\": the pad of frame 1 is given twice"},
    {"run \"r\" frames 2\n expect port 4 00\nend\n",
     "m.cases line 2: \"r\": expect port takes a port 0-3 and a byte (two hex digits)"},
    {"run \"r\" frames 2\n expect counter nmi 3\nend\n",
     "m.cases line 2: \"r\": unknown counter nmi (the counters: frames, dispatches, cycles)"},
    {"run \"r\" frames 2\n expect stop X\n expect no-stop\nend\n",
     "m.cases line 3: \"r\": no-stop and a stop are both expected"},
    {"run \"r\" frames 2\nend now\n", "m.cases line 2: \"r\": end takes nothing after it"},
    {"claim \"k\" case 00:8000/?\n", "m.cases line 1: \"k\": not a claim"},
    {"step \"s\" 00:8000/**\nend\n", "m.cases line 1: \"s\": step needs one key BB:AAAA/MODE"},
    {"step \"s\" 00:8000/E\n expect key 00:8000/*\nend\n",
     "m.cases line 2: \"s\": expect key needs a key BB:AAAA/MODE"},
    {"step \"s\" 00:8000/E\n set mem @target 12\nend\n",
     "m.cases line 2: \"s\": @target is read after the set lines, so @target cannot be set"},
    {"step \"s\" 00:8000/E\n set mem @operand+x 12\nend\n",
     "m.cases line 2: \"s\": \"@operand+x\" is not an address BB:AAAA or @operand[+N]"},
    {"step \"s\" 00:8000/E\n expect mem @pointer 12\nend\n",
     "m.cases line 2: \"s\": \"@pointer\" is not an address BB:AAAA, @operand[+N] or @target[+N]"},
    {"step \"s\" 00:8000/E\n set rom @operand EA\nend\n",
     "m.cases line 2: \"s\": \"@operand\" is not an address BB:AAAA"},
    {"step \"s\" 00:8000/E\n set rom 00:8000\nend\n", "m.cases line 2: \"s\": no byte after 00:8000"},
    {"step \"s\" 00:8000/E\n set fail-write\nend\n", "m.cases line 2: \"s\": set fail-write takes one address"},
    {"step \"s\" 00:8000/E\n set fail-read 7E:0010 7E:0011\nend\n",
     "m.cases line 2: \"s\": set fail-read takes one address"},
    {"step \"s\" 00:8000/E\n expect writes 7E:0010=1\nend\n",
     "m.cases line 2: \"s\": \"7E:0010=1\" is not ADDRESS=XX (a byte of two hex digits)"},
    {"step \"s\" 00:8000/E\n expect writes 7E:0010\nend\n",
     "m.cases line 2: \"s\": \"7E:0010\" is not ADDRESS=XX (a byte of two hex digits)"},
    {"step \"s\" 00:8000/E\n expect writes\n expect writes 7E:0010=00\nend\n",
     "m.cases line 3: \"s\": the writes are expected twice"},
    {"step \"s\" 00:8000/*\n set flags M=1\nend\n",
     "m.cases line 2: \"s\": flags are N, V, D, I, Z or C; \"M\" is none (M and X are the mode's)"},
    {"step \"s\" 00:8000/*\n set flags N=2\nend\n", "m.cases line 2: \"s\": \"N=2\" is not FLAG=0 or FLAG=1"},
    {"step \"s\" 00:8000/*\n set flags N=1 N=0\nend\n", "m.cases line 2: \"s\": the flag N is given twice"},
    {"step \"s\" 00:8000/M8X8\n set flags Z=1\n set P=30\nend\n", "m.cases line 3: \"s\": set flags and P= both give P"},
    {"step \"s\" 00:8000/E\n set nmi flag\n set nmi flag\nend\n",
     "m.cases line 3: \"s\": set nmi flag is given twice"},
    {"step \"s\" 00:8000/E\n set nmi flag on\nend\n",
     "m.cases line 2: \"s\": set nmi flag takes nothing after it"},
    {"step \"s\" 00:8000/E\n set joypad idle\nend\n", "m.cases line 2: \"s\": set joypad takes busy"},
    {"step \"s\" 00:8000/E\n set joypad\nend\n", "m.cases line 2: \"s\": set joypad takes busy"},
    {"step \"s\" 00:8000/E\n set fail-timing 00:8000\nend\n",
     "m.cases line 2: \"s\": set fail-timing takes nothing after it"},
    {"step \"s\" 00:8000/E\n set fail-timing\n set fail-timing\nend\n",
     "m.cases line 3: \"s\": set fail-timing is given twice"},
    {"step \"s\" 00:8000/E\n expect read 00:4214 cycle 0\nend\n",
     "m.cases line 2: \"s\": expect read takes ADDRESS cycle N (1 or more)"},
    {"step \"s\" 00:8000/E\n expect read 00:4214 23\nend\n",
     "m.cases line 2: \"s\": expect read takes ADDRESS cycle N (1 or more)"},
    {"step \"s\" 00:8000/E\n expect write 00:4214 cycle 3 after 00:4206\nend\n",
     "m.cases line 2: \"s\": expect write takes ADDRESS cycle N (1 or more)"},
    {"step \"s\" 00:8000/E\n expect read 00:4214 cycle 3 after push 00:4206\nend\n",
     "m.cases line 2: \"s\": expect read takes ADDRESS cycle N (1 or more)"},
    {"step \"s\" 00:8000/E\n expect read 4214 cycle 3\nend\n",
     "m.cases line 2: \"s\": \"4214\" is not an address BB:AAAA, @operand[+N] or @target[+N]"},
    {"step \"s\" 00:8000/E\n expect read 00:4214 cycle 3 after write @pointer\nend\n",
     "m.cases line 2: \"s\": \"@pointer\" is not an address BB:AAAA, @operand[+N] or @target[+N]"},
    {"run \"r\" frames 2\n nmi at 00:8000\nend\n",
     "m.cases line 2: \"r\": nmi takes at KEY, or at KEY pass N (1 or more)"},
    {"run \"r\" frames 2\n nmi 00:8000/E\nend\n",
     "m.cases line 2: \"r\": nmi takes at KEY, or at KEY pass N (1 or more)"},
    {"run \"r\" frames 2\n nmi at 00:8000/E pass 0\nend\n",
     "m.cases line 2: \"r\": nmi takes at KEY, or at KEY pass N (1 or more)"},
    {"run \"r\" frames 2\n nmi at 00:8000/E pass\nend\n",
     "m.cases line 2: \"r\": nmi takes at KEY, or at KEY pass N (1 or more)"},
    {"run \"r\" frames 2\n nmi at 00:8000/E after 2\nend\n",
     "m.cases line 2: \"r\": nmi takes at KEY, or at KEY pass N (1 or more)"},
    {"run \"r\" frames 2\n nmi at 00:8000/E pass 2 3\nend\n",
     "m.cases line 2: \"r\": nmi takes at KEY, or at KEY pass N (1 or more)"},
    {"run \"r\" frames 2\n nmi at 00:8000/E\n nmi at 00:8001/E\nend\n",
     "m.cases line 3: \"r\": nmi at is given twice"},
    {"step \"s\" 00:8000/E\n nmi at 00:8000/E\nend\n",
     "m.cases line 2: \"s\": a step holds set, expect, note and end lines; \"nmi\" is none"},
    {"step \"s\" any LDA absolute M8X8 04:C700-04:DFFF\nend\n",
     "m.cases line 1: \"s\": a step by kind needs any MNEMONIC FORM MODE|* in BB:AAAA-BB:AAAA"},
    {"step \"s\" any LDA absolute\nend\n", "m.cases line 1: \"s\": a step by kind needs any"},
    {"step \"s\" any lda absolute M8X8 in 04:C700-04:DFFF\nend\n",
     "m.cases line 1: \"s\": \"lda\" is no mnemonic of the instruction set"},
    {"step \"s\" any JML long * in 04:C700-04:DFFF\nend\n",
     "m.cases line 1: \"s\": \"JML\" is no mnemonic of the instruction set"},
    {"step \"s\" any LDA indirect * in 04:C700-04:DFFF\nend\n", "m.cases line 1: \"s\": \"indirect\" is no form"},
    {"step \"s\" any LDA absolute X32 in 04:C700-04:DFFF\nend\n", "m.cases line 1: \"s\": \"X32\" is no mode"},
    {"step \"s\" any LDA absolute * in 04:C700\nend\n", "m.cases line 1: \"s\": \"04:C700\" is no range"},
    {"step \"s\" any LDA absolute * in 04:DFFF-04:C700\nend\n",
     "m.cases line 1: \"s\": the range 04:DFFF-04:C700 ends before it begins"},
    {"step \"s\" any LDA absolute M8X8 in 04:C700-04:DFFF\n set P=00\nend\n",
     "m.cases line 2: \"s\": P's M and X bits disagree"},
    {"step \"s\" 00:8000/E\n expect PC=00:8001\n expect next\nend\n", "m.cases line 3: \"s\": PC is expected twice"},
    {"step \"s\" 00:8000/E\n expect next\n expect PC=00:8001\nend\n", "m.cases line 3: \"s\": PC is expected twice"},
    {"step \"s\" 00:8000/E\n expect next now\nend\n", "m.cases line 2: \"s\": "},
    {"step \"s\" 00:8000/E\n expect flags Z=1\n expect flags N=0\nend\n",
     "m.cases line 3: \"s\": expect flags is given twice"},
    {"step \"s\" 00:8000/E\n expect flags M=1\nend\n", "m.cases line 2: \"s\": flags are N, V, D, I, Z or C"},
    {"step \"s\" 00:8000/E\n set steps 0\nend\n", "m.cases line 2: \"s\": set steps needs a count of 1 or more"},
    {"step \"s\" 00:8000/E\n set steps 2\n set steps through 00:8003\nend\n",
     "m.cases line 3: \"s\": set steps is given twice"},
    {"step \"s\" 00:8000/E\n set steps through 8003\nend\n",
     "m.cases line 2: \"s\": set steps takes a count (1 or more), or through|until BB:AAAA"},
    {"step \"s\" 00:8000/E\n set steps\nend\n", "m.cases line 2: \"s\": set steps takes a count"},
    {"step \"s\" 00:8000/E\n set steps past 00:8003\nend\n", "m.cases line 2: \"s\": set steps takes a count"},
    {"step \"s\" 00:8000/E\n set steps until 00:8003 max 0\nend\n", "m.cases line 2: \"s\": set steps takes a count"},
    {"step \"s\" 00:8000/E\n set steps until 00:8003 max\nend\n", "m.cases line 2: \"s\": set steps takes a count"},
    {"step \"s\" 00:8000/E\n set steps until 00:8003 cap 9\nend\n", "m.cases line 2: \"s\": set steps takes a count"},
    {"step \"s\" 00:8000/E\n set port-answers 4 AA\nend\n",
     "m.cases line 2: \"s\": set port-answers takes a port 0-3 and one byte or more"},
    {"step \"s\" 00:8000/E\n set port-answers 1\nend\n",
     "m.cases line 2: \"s\": set port-answers takes a port 0-3 and one byte or more"},
    {"step \"s\" 00:8000/E\n set port-answers 1 BB *\nend\n", "m.cases line 2: \"s\": \"*\" is not a byte"},
    {"step \"s\" 00:8000/E\n set port-answers 1 BB\n set port-answers 1 CC\nend\n",
     "m.cases line 3: \"s\": the answers of port 1 are given twice"},
    {"step \"s\" 00:8000/E\n expect port-writes 4=00\nend\n",
     "m.cases line 2: \"s\": \"4=00\" is not PORT=XX (a port 0-3, a byte of two hex digits or *)"},
    {"step \"s\" 00:8000/E\n expect port-reads 0=A\nend\n", "m.cases line 2: \"s\": \"0=A\" is not PORT=XX"},
    {"step \"s\" 00:8000/E\n expect port-reads 00:2140=AA\nend\n",
     "m.cases line 2: \"s\": \"00:2140=AA\" is not PORT=XX"},
    {"step \"s\" 00:8000/E\n expect port-writes\n expect port-writes 0=00\nend\n",
     "m.cases line 3: \"s\": the port writes are expected twice"},
    {"run \"r\" frames 2\n expect port-writes 0=00\nend\n",
     "m.cases line 2: \"r\": a run holds pad, nmi, expect, note and end lines"},
    {"run \"r\" frames 2\n expect wram @operand 00\nend\n",
     "m.cases line 2: \"r\": a run has no instruction of its own, so @operand names nothing"},
};

TEST(RecCases, RefusesEachMalformedLineByFileAndLine)
{
    for (const Malformed& m : kMalformed) {
        RecCaseFile file;
        const std::string text = std::string(m.text) + "claim \"after\" case 00:9000/M8X8\n";
        // Exactly one refusal is wanted. A count of 2 would mean that the rest of a refused block
        // was read as lines on their own.
        EXPECT_EQ(rec_cases_parse(text, "m.cases", &file), 1u) << m.text;
        ASSERT_EQ(file.refusals.size(), 1u) << m.text;
        EXPECT_EQ(file.refusals[0].rfind(m.refusal, 0), 0u) << file.refusals[0];
        ASSERT_FALSE(file.cases.empty()) << m.text;
        EXPECT_EQ(file.cases.back().name, "after") << m.text;
        // The refused steps and runs are named s and r, so neither may show up. The name k is let
        // through because in two rows a well-formed claim of that name is kept: the first of the
        // pair given twice, and the one that follows a step with no end.
        for (const RecCase& c : file.cases)
            EXPECT_TRUE(c.name == "after" || c.name == "k") << "a refused case was kept: " << m.text;
    }
}

// A refusal is never cut, however long the word it quotes.
TEST(RecCases, ARefusalKeepsALongWordWhole)
{
    // A thousand letters would not fit a message built in a short buffer of fixed size, so a limit
    // of that sort would show here.
    const std::string word(1000, 'Q');
    RecCaseFile file;
    ASSERT_EQ(rec_cases_parse("run \"r\" frames 1\n expect counter " + word + " 1\nend\n", "l.cases", &file), 1u);
    // The search joins the end of the word to the text behind it, so it fails if the word is cut
    // short or if the message stops right after it.
    EXPECT_NE(file.refusals[0].find(word + " (the counters"), std::string::npos);
}

} // namespace
