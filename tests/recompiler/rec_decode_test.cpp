// The decoder and the admitted-context rows: every opcode of the instruction
// set in every mode against a table written from the processor's data sheet,
// the refusal of every other opcode, immediate sizes, the LoROM layout and
// instructions that run past a page or a bank end.
#include "recompiler/rec_decode.h"
#include "recompiler/rec_row.h"
#include "recompiler/rec_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Modes in the table's column order.
constexpr uint32_t kModes[5] = {7, 0, 1, 2, 3};  // E, M16X16, M16X8, M8X16, M8X8
// Labels run parallel to kModes, so both arrays must keep the same column order. They are used for
// the failure trace, where a bare mode number would be hard to read.
constexpr const char* kModeNames[5] = {"E", "M16X16", "M16X8", "M8X16", "M8X8"};

// One value for each column of kModes. A column index picks the mode and its expected length or
// cycle count together.
struct Five {
    uint8_t v[5];
};

constexpr Five all(uint8_t n) { return Five{{n, n, n, n, n}}; }
// Arguments follow kModes. per(2, 3, 3, 2, 2) is larger in both M16 columns, so it describes
// something sized by the accumulator, while per(2, 3, 2, 3, 2) is larger in both X16 columns and
// follows the index registers. Swapping b and c would silently exchange the two rules.
constexpr Five per(uint8_t e, uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Five{{e, a, b, c, d}}; }

// One opcode: mnemonic, form, length and base cycles per mode, and the
// timing flags with a 16-bit index (modes M16X16, M8X16) and an 8-bit one.
struct Expected {
    uint8_t opcode;
    const char* name;
    RecForm form;
    Five length;
    Five cycles;
    // Timing flags need two values rather than five because they depend on index width alone.
    // Emulation mode has 8-bit index registers and so takes flags_x8.
    uint32_t flags_x16;
    uint32_t flags_x8;
    // Bytes of pointer fetched before the data access. It is 3 for the two indirect long forms,
    // whose pointer is a full 24-bit address, and 0 for the other rows.
    uint8_t pointer_reads;
};

constexpr uint32_t DP = PLAN_DIRECT_PAGE;
constexpr uint32_t CROSS = PLAN_INDEX_PAGE_CROSS;
constexpr uint32_t INDEX = PLAN_INDEX_IO;
constexpr uint32_t RMW = PLAN_RMW_IO;
constexpr uint32_t FETCH = PLAN_IO_AFTER_FETCH;
constexpr uint32_t PUSH = PLAN_IO_BEFORE_WRITE;
constexpr uint32_t PULL = PLAN_IO2_BEFORE_READ;
// Conditional branches carry both flags: the cost of being taken, and the page-cross cost that
// exists in emulation mode. BRA and BRL have flags of their own, since they have no untaken
// outcome and their base cycles already count the jump.
constexpr uint32_t BRANCH = PLAN_BRANCH | PLAN_BRANCH_EMULATION_PAGE;

// Columns: E, M16X16, M16X8, M8X16, M8X8.
#define ACC_OP(name, imm, dp, ind, indy, abs, absx, absy, lng, lngx)                                        \
    {imm, name, REC_FORM_IMMEDIATE, per(2, 3, 3, 2, 2), per(2, 3, 3, 2, 2), 0, 0, 0},                       \
    {dp, name, REC_FORM_DIRECT, all(2), per(3, 4, 4, 3, 3), DP, DP, 0},                                     \
    {ind, name, REC_FORM_DIRECT_INDIRECT_LONG, all(2), per(6, 7, 7, 6, 6), DP, DP, 3},                       \
    {indy, name, REC_FORM_DIRECT_INDIRECT_LONG_Y, all(2), per(6, 7, 7, 6, 6), DP, DP, 3},                    \
    {abs, name, REC_FORM_ABSOLUTE, all(3), per(4, 5, 5, 4, 4), 0, 0, 0},                                    \
    {absx, name, REC_FORM_ABSOLUTE_X, all(3), per(4, 6, 5, 5, 4), INDEX, CROSS, 0},                         \
    {absy, name, REC_FORM_ABSOLUTE_Y, all(3), per(4, 6, 5, 5, 4), INDEX, CROSS, 0},                         \
    {lng, name, REC_FORM_LONG, all(4), per(5, 6, 6, 5, 5), 0, 0, 0},                                        \
    {lngx, name, REC_FORM_LONG_X, all(4), per(5, 6, 6, 5, 5), 0, 0, 0}

// A 16-bit accumulator adds two cycles to the memory forms, one for the extra byte read and one
// for the extra byte written: direct goes from 5 to 7. The indexed form has INDEX at both index
// widths, because a read-modify-write spends that cycle whether or not a page is crossed. INC and
// DEC share this pattern.
#define SHIFT_OP(name, acc, dp, abs, absx)                                                                  \
    {acc, name, REC_FORM_ACCUMULATOR, all(1), all(2), FETCH, FETCH, 0},                                     \
    {dp, name, REC_FORM_DIRECT, all(2), per(5, 7, 7, 5, 5), DP | RMW, DP | RMW, 0},                         \
    {abs, name, REC_FORM_ABSOLUTE, all(3), per(6, 8, 8, 6, 6), RMW, RMW, 0},                                \
    {absx, name, REC_FORM_ABSOLUTE_X, all(3), per(7, 9, 9, 7, 7), RMW | INDEX, RMW | INDEX, 0}

#define IMPLIED(opcode, name) {opcode, name, REC_FORM_IMPLIED, all(1), all(2), FETCH, FETCH, 0}
// Two cycles is the cost of a branch not taken. What a taken branch adds is left to the flags, as
// it is not known when the row is built.
#define BRANCH_OP(opcode, name) {opcode, name, REC_FORM_RELATIVE, all(2), all(2), BRANCH, BRANCH, 0}

// Cycles here are the base count, without costs that depend on run-time values. For LDA absolute,X
// the columns read 4, 6, 5, 5, 4: four cycles, one more for a 16-bit accumulator and one more for
// a 16-bit index. With an 8-bit index that last cycle depends on a page cross, so it is left out
// of the base and marked by CROSS instead.
const Expected kExpected[] = {
    ACC_OP("ADC", 0x69, 0x65, 0x67, 0x77, 0x6D, 0x7D, 0x79, 0x6F, 0x7F),
    ACC_OP("AND", 0x29, 0x25, 0x27, 0x37, 0x2D, 0x3D, 0x39, 0x2F, 0x3F),
    ACC_OP("CMP", 0xC9, 0xC5, 0xC7, 0xD7, 0xCD, 0xDD, 0xD9, 0xCF, 0xDF),
    ACC_OP("EOR", 0x49, 0x45, 0x47, 0x57, 0x4D, 0x5D, 0x59, 0x4F, 0x5F),
    ACC_OP("LDA", 0xA9, 0xA5, 0xA7, 0xB7, 0xAD, 0xBD, 0xB9, 0xAF, 0xBF),
    ACC_OP("ORA", 0x09, 0x05, 0x07, 0x17, 0x0D, 0x1D, 0x19, 0x0F, 0x1F),
    ACC_OP("SBC", 0xE9, 0xE5, 0xE7, 0xF7, 0xED, 0xFD, 0xF9, 0xEF, 0xFF),
    {0x85, "STA", REC_FORM_DIRECT, all(2), per(3, 4, 4, 3, 3), DP, DP, 0},
    {0x87, "STA", REC_FORM_DIRECT_INDIRECT_LONG, all(2), per(6, 7, 7, 6, 6), DP, DP, 3},
    {0x97, "STA", REC_FORM_DIRECT_INDIRECT_LONG_Y, all(2), per(6, 7, 7, 6, 6), DP, DP, 3},
    {0x8D, "STA", REC_FORM_ABSOLUTE, all(3), per(4, 5, 5, 4, 4), 0, 0, 0},
    {0x9D, "STA", REC_FORM_ABSOLUTE_X, all(3), per(5, 6, 6, 5, 5), INDEX, INDEX, 0},
    {0x99, "STA", REC_FORM_ABSOLUTE_Y, all(3), per(5, 6, 6, 5, 5), INDEX, INDEX, 0},
    {0x8F, "STA", REC_FORM_LONG, all(4), per(5, 6, 6, 5, 5), 0, 0, 0},
    {0x9F, "STA", REC_FORM_LONG_X, all(4), per(5, 6, 6, 5, 5), 0, 0, 0},
    SHIFT_OP("ASL", 0x0A, 0x06, 0x0E, 0x1E),
    SHIFT_OP("LSR", 0x4A, 0x46, 0x4E, 0x5E),
    SHIFT_OP("ROL", 0x2A, 0x26, 0x2E, 0x3E),
    SHIFT_OP("ROR", 0x6A, 0x66, 0x6E, 0x7E),
    SHIFT_OP("INC", 0x1A, 0xE6, 0xEE, 0xFE),
    SHIFT_OP("DEC", 0x3A, 0xC6, 0xCE, 0xDE),
    {0xE0, "CPX", REC_FORM_IMMEDIATE, per(2, 3, 2, 3, 2), per(2, 3, 2, 3, 2), 0, 0, 0},
    {0xE4, "CPX", REC_FORM_DIRECT, all(2), per(3, 4, 3, 4, 3), DP, DP, 0},
    {0xEC, "CPX", REC_FORM_ABSOLUTE, all(3), per(4, 5, 4, 5, 4), 0, 0, 0},
    {0xC0, "CPY", REC_FORM_IMMEDIATE, per(2, 3, 2, 3, 2), per(2, 3, 2, 3, 2), 0, 0, 0},
    {0xC4, "CPY", REC_FORM_DIRECT, all(2), per(3, 4, 3, 4, 3), DP, DP, 0},
    {0xCC, "CPY", REC_FORM_ABSOLUTE, all(3), per(4, 5, 4, 5, 4), 0, 0, 0},
    {0xA2, "LDX", REC_FORM_IMMEDIATE, per(2, 3, 2, 3, 2), per(2, 3, 2, 3, 2), 0, 0, 0},
    {0xA6, "LDX", REC_FORM_DIRECT, all(2), per(3, 4, 3, 4, 3), DP, DP, 0},
    {0xAE, "LDX", REC_FORM_ABSOLUTE, all(3), per(4, 5, 4, 5, 4), 0, 0, 0},
    {0xBE, "LDX", REC_FORM_ABSOLUTE_Y, all(3), per(4, 6, 4, 6, 4), INDEX, CROSS, 0},
    {0xA0, "LDY", REC_FORM_IMMEDIATE, per(2, 3, 2, 3, 2), per(2, 3, 2, 3, 2), 0, 0, 0},
    {0xA4, "LDY", REC_FORM_DIRECT, all(2), per(3, 4, 3, 4, 3), DP, DP, 0},
    {0xAC, "LDY", REC_FORM_ABSOLUTE, all(3), per(4, 5, 4, 5, 4), 0, 0, 0},
    {0xBC, "LDY", REC_FORM_ABSOLUTE_X, all(3), per(4, 6, 4, 6, 4), INDEX, CROSS, 0},
    {0x86, "STX", REC_FORM_DIRECT, all(2), per(3, 4, 3, 4, 3), DP, DP, 0},
    {0x8E, "STX", REC_FORM_ABSOLUTE, all(3), per(4, 5, 4, 5, 4), 0, 0, 0},
    {0x84, "STY", REC_FORM_DIRECT, all(2), per(3, 4, 3, 4, 3), DP, DP, 0},
    {0x8C, "STY", REC_FORM_ABSOLUTE, all(3), per(4, 5, 4, 5, 4), 0, 0, 0},
    {0x64, "STZ", REC_FORM_DIRECT, all(2), per(3, 4, 4, 3, 3), DP, DP, 0},
    {0x9C, "STZ", REC_FORM_ABSOLUTE, all(3), per(4, 5, 5, 4, 4), 0, 0, 0},
    {0x9E, "STZ", REC_FORM_ABSOLUTE_X, all(3), per(5, 6, 6, 5, 5), INDEX, INDEX, 0},
    BRANCH_OP(0x90, "BCC"), BRANCH_OP(0xB0, "BCS"), BRANCH_OP(0xF0, "BEQ"), BRANCH_OP(0x30, "BMI"),
    BRANCH_OP(0xD0, "BNE"), BRANCH_OP(0x10, "BPL"), BRANCH_OP(0x70, "BVS"),
    {0x80, "BRA", REC_FORM_RELATIVE, all(2), all(3), PLAN_BRANCH_ALWAYS, PLAN_BRANCH_ALWAYS, 0},
    {0x82, "BRL", REC_FORM_RELATIVE_LONG, all(3), all(4), PLAN_LONG_BRANCH, PLAN_LONG_BRANCH, 0},
    {0x4C, "JMP", REC_FORM_ABSOLUTE, all(3), all(3), 0, 0, 0},
    {0x5C, "JMP", REC_FORM_LONG, all(4), all(4), 0, 0, 0},
    {0x20, "JSR", REC_FORM_ABSOLUTE, all(3), all(6), PUSH, PUSH, 0},
    {0x22, "JSL", REC_FORM_LONG, all(4), all(8), PLAN_LONG_CALL, PLAN_LONG_CALL, 0},
    {0x48, "PHA", REC_FORM_STACK, all(1), per(3, 4, 4, 3, 3), PUSH, PUSH, 0},
    {0x8B, "PHB", REC_FORM_STACK, all(1), all(3), PUSH, PUSH, 0},
    {0x0B, "PHD", REC_FORM_STACK, all(1), all(4), PUSH, PUSH, 0},
    {0x4B, "PHK", REC_FORM_STACK, all(1), all(3), PUSH, PUSH, 0},
    {0x08, "PHP", REC_FORM_STACK, all(1), all(3), PUSH, PUSH, 0},
    {0xDA, "PHX", REC_FORM_STACK, all(1), per(3, 4, 3, 4, 3), PUSH, PUSH, 0},
    {0x5A, "PHY", REC_FORM_STACK, all(1), per(3, 4, 3, 4, 3), PUSH, PUSH, 0},
    {0x68, "PLA", REC_FORM_STACK, all(1), per(4, 5, 5, 4, 4), PULL, PULL, 0},
    {0xAB, "PLB", REC_FORM_STACK, all(1), all(4), PULL, PULL, 0},
    {0x2B, "PLD", REC_FORM_STACK, all(1), all(5), PULL, PULL, 0},
    {0x28, "PLP", REC_FORM_STACK, all(1), all(4), PULL, PULL, 0},
    {0xFA, "PLX", REC_FORM_STACK, all(1), per(4, 5, 4, 5, 4), PULL, PULL, 0},
    {0x7A, "PLY", REC_FORM_STACK, all(1), per(4, 5, 4, 5, 4), PULL, PULL, 0},
    {0x40, "RTI", REC_FORM_STACK, all(1), per(6, 7, 7, 7, 7), PULL, PULL, 0},
    {0x6B, "RTL", REC_FORM_STACK, all(1), all(6), PULL, PULL, 0},
    {0x60, "RTS", REC_FORM_STACK, all(1), all(6), PULL | PLAN_IO_AT_END, PULL | PLAN_IO_AT_END, 0},
    {0xC2, "REP", REC_FORM_IMMEDIATE, all(2), all(3), PLAN_STATUS_IO, PLAN_STATUS_IO, 0},
    {0xE2, "SEP", REC_FORM_IMMEDIATE, all(2), all(3), PLAN_STATUS_IO, PLAN_STATUS_IO, 0},
    IMPLIED(0x18, "CLC"), IMPLIED(0x38, "SEC"), IMPLIED(0x78, "SEI"), IMPLIED(0xEA, "NOP"),
    IMPLIED(0xE8, "INX"), IMPLIED(0xC8, "INY"), IMPLIED(0xCA, "DEX"), IMPLIED(0x88, "DEY"),
    IMPLIED(0xAA, "TAX"), IMPLIED(0xA8, "TAY"), IMPLIED(0x5B, "TCD"), IMPLIED(0x8A, "TXA"),
    IMPLIED(0x9A, "TXS"), IMPLIED(0x9B, "TXY"), IMPLIED(0x98, "TYA"), IMPLIED(0xBB, "TYX"),
    IMPLIED(0xFB, "XCE"),
    {0xEB, "XBA", REC_FORM_IMPLIED, all(1), all(3), FETCH | PLAN_IO2_AFTER_FETCH, FETCH | PLAN_IO2_AFTER_FETCH, 0},
};

// A flat code source over a few bytes.
struct Bytes {
    // Pairs of full 24-bit address and byte value, in no required order, since the reader scans
    // them all.
    std::vector<std::pair<uint32_t, uint8_t>> at;
};

// Read callback for RecCodeSource: returns 1 and stores the byte when the address is present,
// otherwise returns 0 and leaves *out untouched.
int bytes_read(const void* user, uint32_t address, uint8_t* out)
{
    // The user pointer comes back untyped, so the source must have been made with a Bytes object
    // as its first member.
    for (const auto& [a, v] : static_cast<const Bytes*>(user)->at) {
        if (a == address) {
            *out = v;
            return 1;
        }
    }
    // An unlisted address is a failed read and not a zero byte, so a decoder that fetches past the
    // four bytes supplied gets an error instead of a plausible operand.
    return 0;
}

// An instruction at $12:3456 with operand bytes $21 $43 $65.
bool decode_at(uint8_t opcode, uint32_t mode, RecInstruction* out, RecError* error)
{
    // Four bytes cover the longest instruction. The three operand bytes differ from each other, so
    // a wrong byte order or a wrong operand length shows up in the value.
    Bytes bytes{{{0x123456, opcode}, {0x123457, 0x21}, {0x123458, 0x43}, {0x123459, 0x65}}};
    // The source holds a pointer to the local bytes, so it must not be used after this function
    // returns.
    const RecCodeSource source{&bytes, bytes_read};
    return rec_decode_instruction(&source, 0x123456, mode, out, error) != 0;
}

// Each table row is decoded in all five modes and then turned into a context row, so decoder and
// row builder are checked against the same expectations. The opcodes seen on the way decide which
// bytes the second loop expects to be refused.
TEST(RecDecode, EveryOpcodeOfTheSetInEveryMode)
{
    // Catches a row dropped from or added to the table. Together with the duplicate check below,
    // it means exactly 165 different opcodes are accepted and the other 91 must be refused.
    ASSERT_EQ(sizeof kExpected / sizeof kExpected[0], 165u);
    bool seen[256] = {};
    for (const Expected& e : kExpected) {
        ASSERT_FALSE(seen[e.opcode]) << "opcode listed twice: " << int(e.opcode);
        seen[e.opcode] = true;
        for (int column = 0; column < 5; ++column) {
            const uint32_t mode = kModes[column];
            SCOPED_TRACE(std::string(e.name) + " $" + std::to_string(e.opcode) + " " + kModeNames[column]);
            RecInstruction in{};
            RecError error{};
            ASSERT_TRUE(decode_at(e.opcode, mode, &in, &error)) << error.text;
            // The name does not tell addressing forms apart, as JMP has both an absolute and a
            // long one, so the form is compared separately.
            EXPECT_STREQ(rec_decode_mnemonic_name(in.mnemonic), e.name);
            EXPECT_EQ(in.form, e.form);
            EXPECT_EQ(in.length, e.length.v[column]);
            // Operands are little-endian: the bytes $21 $43 $65 give 0x21, 0x4321 or 0x654321 as
            // the length grows from two to four. A one-byte instruction must report 0.
            const uint32_t operand = in.length == 1 ? 0 : in.length == 2 ? 0x21 : in.length == 3 ? 0x4321 : 0x654321;
            EXPECT_EQ(in.operand, operand);

            const AdmittedContext row = rec_row_build(&in);
            // The mode fits in the three bits below the address. In mode 3 the key is 0x91A2B0 | 3
            // = 0x91A2B3.
            EXPECT_EQ(row.key, (0x123456u << 3) | mode);
            EXPECT_EQ(row.address, 0x123456u);
            EXPECT_EQ(row.operand, operand);
            EXPECT_EQ(row.opcode, e.opcode);
            EXPECT_EQ(row.length, e.length.v[column]);
            EXPECT_EQ(row.base_cycles, e.cycles.v[column]);
            EXPECT_EQ(row.pointer_reads, e.pointer_reads);
            // Bit 0 of the mode means 8-bit index registers. It is set in 1, 3 and 7, so emulation
            // is covered without a case of its own.
            const bool x8 = (mode & 1) != 0;
            EXPECT_EQ(row.timing_flags, x8 ? e.flags_x8 : e.flags_x16);
        }
    }
    // Everything else is refused, naming the address and the byte.
    for (int opcode = 0; opcode < 256; ++opcode) {
        if (seen[opcode])
            continue;
        RecInstruction in{};
        // A fresh error for every opcode, so that a message left by an earlier refusal cannot
        // satisfy the checks below.
        RecError error{};
        EXPECT_FALSE(decode_at(uint8_t(opcode), 3, &in, &error)) << opcode;
        char hex[8];
        std::snprintf(hex, sizeof hex, "$%02X", opcode);
        EXPECT_NE(std::strstr(error.text, "$12:3456"), nullptr) << error.text;
        EXPECT_NE(std::strstr(error.text, hex), nullptr) << error.text;
    }
}

// Bit 1 of the mode is an 8-bit accumulator and bit 0 an 8-bit index. Mode 1 therefore gives LDA
// three bytes but LDX two, which separates the two rules.
TEST(RecDecode, ImmediateSizesFollowTheirRegister)
{
    struct Case {
        uint8_t opcode;
        uint32_t mode;
        uint8_t length;
    } cases[] = {
        {0xA9, 0, 3}, {0xA9, 1, 3}, {0xA9, 2, 2}, {0xA9, 7, 2},  // LDA by M
        {0xA2, 0, 3}, {0xA2, 1, 2}, {0xA2, 2, 3}, {0xA2, 7, 2},  // LDX by X
        {0xC0, 2, 3}, {0xE0, 1, 2},                              // CPY, CPX by X
        {0xC2, 0, 2}, {0xE2, 0, 2}, {0xC2, 3, 2}, {0xE2, 7, 2},  // REP, SEP always one byte
    };
    for (const Case& c : cases) {
        RecInstruction in{};
        ASSERT_TRUE(decode_at(c.opcode, c.mode, &in, nullptr));
        EXPECT_EQ(in.length, c.length) << int(c.opcode) << " mode " << c.mode;
    }
}

// Modes 4 to 6 combine the emulation bit with a 16-bit register, though emulation forces both
// widths to 8 bits. Mode 8 does not fit the three mode bits of a key. The opcode is a valid NOP,
// so the mode is the reason for refusal.
TEST(RecDecode, RefusesModesTheProcessorCannotBeIn)
{
    RecInstruction in{};
    RecError error{};
    for (uint32_t mode : {4u, 5u, 6u, 8u}) {
        EXPECT_FALSE(decode_at(0xEA, mode, &in, &error)) << mode;
        EXPECT_NE(std::strstr(error.text, "mode"), nullptr) << error.text;
    }
}

TEST(RecSource, LoromOffsets)
{
    // One megabyte is 32 banks of 32 KiB, so banks $00 to $1F fill the image exactly and $20:8000
    // is the first address past its end.
    std::vector<uint8_t> bytes(1048576, 0);
    const RecLoromImage image{bytes.data(), bytes.size()};
    // The offset is the bank without its top bit times 0x8000, plus the low 15 bits of the
    // address: $0E:8123 gives 14 * 0x8000 + 0x123 = 0x70123. Bank $8E mirrors $0E and yields the
    // same offset. Addresses below $8000 in a bank are outside the image.
    struct Case {
        uint32_t address;
        int inside;
        uint64_t offset;
    } cases[] = {
        {0x008000, 1, 0x0000},   {0x00FFFF, 1, 0x7FFF},   {0x018000, 1, 0x8000},  {0x0E8123, 1, 0x70123},
        {0x1FFFFF, 1, 0xFFFFF},  {0x808000, 1, 0x0000},   {0x8E8123, 1, 0x70123}, {0x007FFF, 0, 0},
        {0x010000, 0, 0},        {0x208000, 0, 0},        {0x7E8000, 0, 0},       {0x1000000, 0, 0},
    };
    for (const Case& c : cases) {
        // 99 matches no expected offset, so a call that reports success without storing an offset
        // fails the comparison.
        uint64_t offset = 99;
        EXPECT_EQ(rec_source_lorom_offset(&image, c.address, &offset), c.inside) << std::hex << c.address;
        if (c.inside) {
            EXPECT_EQ(offset, c.offset) << std::hex << c.address;
        }
    }
}

// An instruction that runs past its page takes its last bytes from the next
// page; one that runs past the bank end wraps to $xx:0000, which no LoROM
// image holds, while a listing can.
TEST(RecDecode, InstructionsPastAPageOrBankEnd)
{
    std::vector<uint8_t> bytes(1048576, 0xEA);
    bytes[0x00FF] = 0xAD;  // $00:80FF LDA $1234
    bytes[0x0100] = 0x34;
    bytes[0x0101] = 0x12;
    // The offset is 2 * 0x8000 + 0x7FFF = 0x17FFF, the last byte of bank $02. All three operand
    // bytes of this JSL lie beyond the bank end.
    bytes[0x17FFF] = 0x22;  // $02:FFFF JSL
    const RecLoromImage image{bytes.data(), bytes.size()};
    const RecCodeSource lorom = rec_source_lorom(&image);
    RecInstruction in{};
    RecError error{};
    ASSERT_TRUE(rec_decode_instruction(&lorom, 0x0080FF, 3, &in, &error)) << error.text;
    EXPECT_EQ(in.length, 3);
    EXPECT_EQ(in.operand, 0x1234u);
    const uint8_t copy[] = {0xAD, 0x34, 0x12};
    // in.bytes keeps the instruction as fetched, opcode first and operand bytes in memory order.
    EXPECT_EQ(std::memcmp(in.bytes, copy, 3), 0);
    EXPECT_EQ(rec_decode_next_address(&in), 0x008102u);

    EXPECT_FALSE(rec_decode_instruction(&lorom, 0x02FFFF, 0, &in, &error));
    // The message names the byte that could not be read, $02:0000, and not the start of the
    // instruction at $02:FFFF.
    EXPECT_NE(std::strstr(error.text, "$02:0000"), nullptr) << error.text;

    RecMemoryListing listing;
    // The two lines place the opcode and its operand on either side of the wrap, which makes the
    // case refused above decodable.
    ASSERT_TRUE(rec_source_parse_listing("02FFFF 22\n020000 56 34 12\n", &listing, &error)) << error.text;
    const RecCodeSource flat = rec_source_listing(&listing);
    ASSERT_TRUE(rec_decode_instruction(&flat, 0x02FFFF, 0, &in, &error)) << error.text;
    EXPECT_EQ(in.length, 4);
    EXPECT_EQ(in.operand, 0x123456u);
    // Only the low 16 bits advance: 0xFFFF + 4 is 0x10003, the carry is dropped and the bank stays
    // $02.
    EXPECT_EQ(rec_decode_next_address(&in), 0x020003u);
}

TEST(RecSource, ListingRefusals)
{
    RecMemoryListing listing;
    RecError error{};
    EXPECT_FALSE(rec_source_parse_listing("008000 EA\n008000 EA\n", &listing, &error));
    EXPECT_NE(std::strstr(error.text, "twice"), nullptr) << error.text;
    EXPECT_FALSE(rec_source_parse_listing("# bytes\n008000\n", &listing, &error));
    EXPECT_NE(std::strstr(error.text, "line 2"), nullptr) << error.text;
    EXPECT_FALSE(rec_source_parse_listing("008000 1EA\n", &listing, &error));
    EXPECT_FALSE(rec_source_parse_listing("1008000 EA\n", &listing, &error));
    // Exactly six digits of address and two of each byte.
    EXPECT_FALSE(rec_source_parse_listing("8000 EA\n", &listing, &error));
    EXPECT_STREQ(error.text, "listing line 1: expected a 24-bit address of six hexadecimal digits");
    EXPECT_FALSE(rec_source_parse_listing("008000 A EA\n", &listing, &error));
    EXPECT_STREQ(error.text, "listing line 1: expected a byte of two hexadecimal digits");
    // Bytes must be separated by blanks. Digits run together, a colon after the address and a
    // trailing comma are all refused.
    EXPECT_FALSE(rec_source_parse_listing("008000 EAEA\n", &listing, &error));
    EXPECT_FALSE(rec_source_parse_listing("008000:EA\n", &listing, &error));
    EXPECT_FALSE(rec_source_parse_listing("008000 EA,\n", &listing, &error));
    // Leading blanks and a trailing comment are accepted. The listing is reused after the refusals
    // above, so the count of four also shows that nothing from them remains in it.
    ASSERT_TRUE(rec_source_parse_listing("  7E0000 01 02 # two bytes\nFFFFFF 03 04\n", &listing, &error))
        << error.text;
    // The second line's second byte wraps to $00:0000.
    ASSERT_EQ(listing.addresses.size(), 4u);
    // Entries come out sorted by address, with values in step with addresses, so the wrapped byte
    // moves to the front although it was written last. The listing wraps at the end of the 24-bit
    // space, unlike an instruction, which wraps inside its bank.
    EXPECT_EQ(listing.addresses[0], 0x000000u);
    EXPECT_EQ(listing.values[0], 0x04);
    EXPECT_EQ(listing.addresses[1], 0x7E0000u);
}

// Branches are printed with their target and not their displacement, counted from the next
// instruction: BNE gives 0x3456 + 2 + 0x21 = 0x3479 and BRL gives 0x3456 + 3 + 0x4321 = 0x777A.
// The mode matters for LDA immediate, whose operand prints with four digits or two.
TEST(RecDecode, Disassembly)
{
    struct Case {
        uint8_t opcode;
        uint32_t mode;
        const char* text;
    } cases[] = {
        {0xA9, 0, "LDA #$4321"}, {0xA9, 3, "LDA #$21"},      {0xB7, 0, "LDA [$21],Y"},
        {0xA7, 0, "LDA [$21]"},  {0xBD, 0, "LDA $4321,X"},   {0xBF, 0, "LDA $65:4321,X"},
        {0x0A, 0, "ASL A"},      {0x60, 0, "RTS"},           {0xD0, 0, "BNE $3479"},
        {0x82, 0, "BRL $777A"},  {0x22, 0, "JSL $65:4321"},  {0xC2, 0, "REP #$21"},
    };
    for (const Case& c : cases) {
        RecInstruction in{};
        ASSERT_TRUE(decode_at(c.opcode, c.mode, &in, nullptr));
        char text[48];
        rec_decode_disassemble(&in, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

} // namespace
