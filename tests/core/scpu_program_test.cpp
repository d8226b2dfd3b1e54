// Tests of the S-CPU running a small hand-written program of its own (this
// file defines the program's page functions, its table from page to page
// function and its admitted-context table, so it links without the empty
// program). The cases follow the anatomy every generated case follows: code
// guard first, proof checks, effects through the services, the successor
// check, the timing charge last.
//
// Covered: a reset routine run instruction after instruction with guarded
// bytes and planned timing; the timing plan's conditional cycles; a case that
// makes one access too many or too few; the code guard (changed byte, wrong
// length, an instruction straddling the end of its bank); proof and
// continuation stops; WAI and STP; NMI and IRQ entry into admitted targets;
// the lookup; and the bus cycles of every vector-tested opcode class in every
// mode against the third-party 65816 vectors.
#include "core/machine.h"
#include "core/scpu_step.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// One instruction of the test program: where it is, the mode it is admitted
// in, its bytes (the source-byte copy) and its timing row.
struct TestInstruction {
    // A 24-bit address with the bank in bits 16-23. The cases take PBR from address >> 16 and PC
    // from the low 16 bits.
    uint32_t address;
    // Bit 1 stands for an 8-bit accumulator and bit 0 for 8-bit index registers, as mode_m8,
    // mode_x8 and enter() read them. kE is compared as a whole value, because it also means that E
    // is set.
    uint32_t mode;
    // Counts the opcode as well, so it runs from 1 to 4. Entries of bytes past the length stay
    // zero and are neither put into the ROM image nor added to a row's operand.
    uint8_t length;
    uint8_t bytes[4];
    uint32_t flags;
    // Cycles before the conditional ones. kLdaDp has base 3: with D = $0100 it takes 3, and with D
    // = $0101 the plan adds one and it takes 4.
    uint8_t base;
    // Pointer bytes read from the direct page before the data. kLdaDpIndirectY is the one row with
    // a count here: 2 fetched bytes + 3 pointer bytes + 1 data byte make its base of 6.
    uint8_t pointer_reads;
};

// Being constexpr, the key can serve as a case label in the page functions, where two instructions
// with equal keys would fail to compile. The mode is part of the key, so one address may be
// admitted several times, as $00:8300 is for two register widths.
constexpr uint32_t key(const TestInstruction& i)
{
    return scpu_make_context(i.address, i.mode);
}

constexpr uint32_t kM16X16 = SCPU_MODE_M16_X16;
constexpr uint32_t kM8X16 = SCPU_MODE_M8_X16;
constexpr uint32_t kM8X8 = SCPU_MODE_M8_X8;
constexpr uint32_t kE = SCPU_MODE_E;

// ---- the reset routine, page $00:88 (reset vector $8800)
constexpr TestInstruction kSei{0x008800, kE, 1, {0x78}, PLAN_IO_AFTER_FETCH, 2, 0};
constexpr TestInstruction kClc{0x008801, kE, 1, {0x18}, PLAN_IO_AFTER_FETCH, 2, 0};
constexpr TestInstruction kXce{0x008802, kE, 1, {0xFB}, PLAN_IO_AFTER_FETCH, 2, 0};
// Admitted at 8-bit widths because XCE clears E but leaves P.M and P.X set. The operand $30 then
// clears both bits, which is why the next row, kLdaImm, is a 16-bit one.
constexpr TestInstruction kRep{0x008803, kM8X8, 2, {0xC2, 0x30}, PLAN_STATUS_IO, 3, 0};
constexpr TestInstruction kLdaImm{0x008805, kM16X16, 3, {0xA9, 0x34, 0x12}, 0, 3, 0};
constexpr TestInstruction kStaAbs{0x008808, kM16X16, 3, {0x8D, 0x10, 0x00}, 0, 5, 0};
constexpr TestInstruction kLdxImm{0x00880B, kM16X16, 3, {0xA2, 0x03, 0x00}, 0, 3, 0};
// The index cycle is unconditional with 16-bit index registers, so it is already in the base of 6:
// 3 fetched bytes, 1 internal cycle, 2 data bytes. The 8-bit rows on page $84 use
// PLAN_INDEX_PAGE_CROSS instead and start from 4.
constexpr TestInstruction kLdaAbsX{0x00880E, kM16X16, 3, {0xBD, 0x0E, 0x00}, PLAN_INDEX_IO, 6, 0};
constexpr TestInstruction kPha{0x008811, kM16X16, 1, {0x48}, PLAN_IO_BEFORE_WRITE, 4, 0};
constexpr TestInstruction kJsr{0x008812, kM16X16, 3, {0x20, 0x30, 0x88}, PLAN_IO_BEFORE_WRITE, 6, 0};
constexpr TestInstruction kPlx{0x008815, kM16X16, 1, {0xFA}, PLAN_IO2_BEFORE_READ, 5, 0};
constexpr TestInstruction kSep{0x008816, kM16X16, 2, {0xE2, 0x20}, PLAN_STATUS_IO, 3, 0};
// Taken, it goes to $881A + 2 = $881C, which is kBra. It is taken in the reset routine because PLX
// loaded $0012 and so cleared Z, and SEP #$20 leaves Z alone.
constexpr TestInstruction kBne{0x008818, kM8X16, 2, {0xD0, 0x02}, PLAN_BRANCH | PLAN_BRANCH_EMULATION_PAGE, 2, 0};
// The offset $FE is -2, so $881E - 2 = $881C: the routine ends in a branch to itself and can be
// stepped for as long as a test likes.
constexpr TestInstruction kBra{0x00881C, kM8X16, 2, {0x80, 0xFE}, PLAN_BRANCH_ALWAYS, 3, 0};
constexpr TestInstruction kAdc{0x008830, kM16X16, 3, {0x69, 0x01, 0x00}, 0, 3, 0};
constexpr TestInstruction kRts{0x008833, kM16X16, 1, {0x60}, PLAN_IO2_BEFORE_READ | PLAN_IO_AT_END, 6, 0};

// ---- interrupt handlers, page $00:83 (each a NOP)
constexpr TestInstruction kNmiNative8{0x008300, kM8X8, 1, {0xEA}, PLAN_IO_AFTER_FETCH, 2, 0};
// Same address and byte as kNmiNative8. Interrupt entry keeps P.M and P.X, so one handler address
// is reached with the widths of the interrupted code and needs a row for each of them.
constexpr TestInstruction kNmiNative16{0x008300, kM16X16, 1, {0xEA}, PLAN_IO_AFTER_FETCH, 2, 0};
constexpr TestInstruction kIrqNative{0x008310, kM8X8, 1, {0xEA}, PLAN_IO_AFTER_FETCH, 2, 0};
constexpr TestInstruction kNmiEmulation{0x008320, kE, 1, {0xEA}, PLAN_IO_AFTER_FETCH, 2, 0};
constexpr TestInstruction kIrqEmulation{0x008330, kE, 1, {0xEA}, PLAN_IO_AFTER_FETCH, 2, 0};

// ---- timing fixtures, page $00:84
constexpr TestInstruction kLdaDp{0x008400, kM8X8, 2, {0xA5, 0x10}, PLAN_DIRECT_PAGE, 3, 0};
// The base address $12F0 puts the page boundary 16 bytes away: index $0F reads $12FF and costs 4
// cycles, index $10 reads $1300 and costs 5.
constexpr TestInstruction kLdaAbsY{0x008402, kM8X8, 3, {0xB9, 0xF0, 0x12}, PLAN_INDEX_PAGE_CROSS, 4, 0};
constexpr TestInstruction kCmpAbsY{0x008405, kM8X8, 3, {0xD9, 0xF0, 0x12}, PLAN_INDEX_PAGE_CROSS, 4, 0};
constexpr TestInstruction kLdaAbsX8{0x008408, kM8X8, 3, {0xBD, 0xF0, 0x12}, PLAN_INDEX_PAGE_CROSS, 4, 0};
// The target $00:9000 is also the address of the first class row in the M16/X16 mode. The case
// pushes $840E, the address of this instruction's fourth byte.
constexpr TestInstruction kJsl{0x00840B, kM16X16, 4, {0x22, 0x00, 0x90, 0x00}, PLAN_LONG_CALL, 8, 0};
constexpr TestInstruction kAslA{0x00840F, kM16X16, 1, {0x0A}, PLAN_IO_AFTER_FETCH, 2, 0};
constexpr TestInstruction kXba{0x008410, kM16X16, 1, {0xEB}, PLAN_IO_AFTER_FETCH | PLAN_IO2_AFTER_FETCH, 3, 0};
constexpr TestInstruction kLdaAbsTwice{0x008411, kM8X8, 3, {0xAD, 0x34, 0x12}, 0, 4, 0};
constexpr TestInstruction kWai{0x008414, kM8X8, 1, {0xCB}, PLAN_IO_AFTER_FETCH | PLAN_IO2_AFTER_FETCH, 3, 0};
constexpr TestInstruction kStp{0x008415, kM8X8, 1, {0xDB}, PLAN_IO_AFTER_FETCH | PLAN_IO2_AFTER_FETCH, 3, 0};
constexpr TestInstruction kJslShort{0x008416, kM16X16, 4, {0x22, 0x00, 0x90, 0x00}, PLAN_LONG_CALL, 8, 0};
constexpr TestInstruction kLdaAbs{0x00841A, kM8X8, 3, {0xAD, 0x34, 0x12}, 0, 4, 0};
// The base of 7 is 2 fetched bytes, 2 bytes read, 1 internal cycle and 2 bytes written. A nonzero
// low byte of D adds one more.
constexpr TestInstruction kIncDp{0x00841D, kM16X16, 2, {0xE6, 0x10}, PLAN_DIRECT_PAGE | PLAN_RMW_IO, 7, 0};
constexpr TestInstruction kLdaDpIndirectY{0x00841F, kM8X8, 2, {0xB7, 0x20}, PLAN_DIRECT_PAGE, 6, 3};

// ---- branches in emulation mode near page ends, page $00:80
constexpr TestInstruction kBneToNextPage{0x0080FE, kE, 2, {0xD0, 0x10}, PLAN_BRANCH | PLAN_BRANCH_EMULATION_PAGE, 2, 0};
// The offset $E0 is -32, so the target is $8012 - $20 = $7FF2. That leaves page $80, which costs a
// fourth cycle in emulation mode; kBneBackNative makes the same jump in native mode for 3.
constexpr TestInstruction kBneBack{0x008010, kE, 2, {0xD0, 0xE0}, PLAN_BRANCH | PLAN_BRANCH_EMULATION_PAGE, 2, 0};
constexpr TestInstruction kBneBackNative{0x008010, kM8X8, 2, {0xD0, 0xE0}, PLAN_BRANCH | PLAN_BRANCH_EMULATION_PAGE, 2, 0};

// ---- an instruction at the end of bank $01 whose third byte is $01:0000
constexpr TestInstruction kStraddle{0x01FFFE, kM8X8, 3, {0xAD, 0x34, 0x12}, 0, 4, 0};

// The order here does not matter, since build_rows sorts by key. An instruction has to be listed
// to get a table row and its bytes in the ROM image; a case in a page function alone gives it
// neither.
constexpr TestInstruction kHandWritten[] = {
    kSei, kClc, kXce, kRep, kLdaImm, kStaAbs, kLdxImm, kLdaAbsX, kPha, kJsr, kPlx, kSep, kBne, kBra, kAdc,
    kRts, kNmiNative8, kNmiNative16, kIrqNative, kNmiEmulation, kIrqEmulation, kLdaDp, kLdaAbsY, kCmpAbsY,
    kLdaAbsX8, kJsl, kAslA, kXba, kLdaAbsTwice, kWai, kStp, kJslShort, kLdaAbs, kIncDp, kLdaDpIndirectY,
    kBneToNextPage, kBneBack, kBneBackNative, kStraddle,
};

// ---- the opcode classes of the third-party vectors, each at its own
// address from $00:9000 in each of the five modes. The flags and base
// cycles are those the timing plan gives the class.
enum ClassKind : uint8_t {
    IMPLIED,       // one byte, one internal cycle after the fetch
    EXCHANGE,      // XBA: two internal cycles after the fetch
    IMMEDIATE_M,   // operand width by M
    IMMEDIATE_X,   // operand width by X
    PUSH_BYTE,     // PHP, PHK, PHB
    PUSH_M,        // PHA
    PUSH_X,        // PHX, PHY
};

struct VectorClass {
    uint8_t opcode;
    ClassKind kind;
};

// The position of a class fixes its address through class_instruction, so inserting an entry moves
// the addresses of those after it. The first entry in the first mode has to keep an address of
// $00:9000 if JSL's successor is to stay a listed row.
constexpr VectorClass kVectorClasses[] = {
    {0x08, PUSH_BYTE},   {0x09, IMMEDIATE_M}, {0x0A, IMPLIED},     {0x18, IMPLIED},     {0x1A, IMPLIED},
    {0x29, IMMEDIATE_M}, {0x2A, IMPLIED},     {0x38, IMPLIED},     {0x3A, IMPLIED},     {0x48, PUSH_M},
    {0x49, IMMEDIATE_M}, {0x4A, IMPLIED},     {0x4B, PUSH_BYTE},   {0x5A, PUSH_X},      {0x5B, IMPLIED},
    {0x69, IMMEDIATE_M}, {0x6A, IMPLIED},     {0x78, IMPLIED},     {0x88, IMPLIED},     {0x8A, IMPLIED},
    {0x8B, PUSH_BYTE},   {0x98, IMPLIED},     {0x9A, IMPLIED},     {0x9B, IMPLIED},     {0xA0, IMMEDIATE_X},
    {0xA2, IMMEDIATE_X}, {0xA8, IMPLIED},     {0xA9, IMMEDIATE_M}, {0xAA, IMPLIED},     {0xBB, IMPLIED},
    {0xC0, IMMEDIATE_X}, {0xC8, IMPLIED},     {0xC9, IMMEDIATE_M}, {0xCA, IMPLIED},     {0xDA, PUSH_X},
    {0xE0, IMMEDIATE_X}, {0xE8, IMPLIED},     {0xE9, IMMEDIATE_M}, {0xEA, IMPLIED},     {0xEB, EXCHANGE},
    {0xFB, IMPLIED},
};
constexpr size_t kClassCount = std::size(kVectorClasses);
// The position is the m of class_instruction. Each value vector_mode can return must be in this
// list, because the vector test searches it without a bound.
constexpr uint32_t kClassModes[] = {SCPU_MODE_M16_X16, SCPU_MODE_M16_X8, SCPU_MODE_M8_X16, SCPU_MODE_M8_X8, SCPU_MODE_E};
constexpr size_t kModeCount = std::size(kClassModes);

// These read the width bits of a mode value. They are applied to kE too, where the widths are 8
// bits, so that the immediate and push classes get their short forms in emulation mode.
constexpr bool mode_m8(uint32_t mode) { return (mode & 2) != 0; }
constexpr bool mode_x8(uint32_t mode) { return (mode & 1) != 0; }

// Builds the row of class c in mode m, with zero operand bytes. For c = 1 (opcode $09) and m = 2
// (M8/X16) the address is $9000 + (1 * 5 + 2) * 4 = $901C, and the 8-bit accumulator gives length
// 2 and base 2. The vector test calls this again rather than searching the table, so both always
// agree.
constexpr TestInstruction class_instruction(size_t c, size_t m)
{
    const VectorClass vc = kVectorClasses[c];
    const uint32_t mode = kClassModes[m];
    // Each class and mode pair gets a slot of 4 bytes, which holds the longest form made here, 3
    // bytes, without overlapping the next slot.
    TestInstruction i{0x009000 + static_cast<uint32_t>((c * kModeCount + m) * 4), mode, 1, {vc.opcode}, 0, 2, 0};
    switch (vc.kind) {
    case IMPLIED: i.flags = PLAN_IO_AFTER_FETCH; i.base = 2; break;
    case EXCHANGE: i.flags = PLAN_IO_AFTER_FETCH | PLAN_IO2_AFTER_FETCH; i.base = 3; break;
    // The operand is as wide as the accumulator, and each byte takes one fetch cycle, so length
    // and base are equal: 2 for 8 bits, 3 for 16 bits.
    case IMMEDIATE_M: i.length = mode_m8(mode) ? 2 : 3; i.base = mode_m8(mode) ? 2 : 3; break;
    case IMMEDIATE_X: i.length = mode_x8(mode) ? 2 : 3; i.base = mode_x8(mode) ? 2 : 3; break;
    case PUSH_BYTE: i.flags = PLAN_IO_BEFORE_WRITE; i.base = 3; break;
    // One fetch, one internal cycle and one write per byte pushed: 3 cycles for 8 bits, 4 for 16
    // bits.
    case PUSH_M: i.flags = PLAN_IO_BEFORE_WRITE; i.base = mode_m8(mode) ? 3 : 4; break;
    case PUSH_X: i.flags = PLAN_IO_BEFORE_WRITE; i.base = mode_x8(mode) ? 3 : 4; break;
    }
    return i;
}

// 39 hand-written instructions plus 41 classes in 5 modes make 244. The arrays below are sized by
// this, so it must match exactly what all_instructions appends.
constexpr size_t kInstructionCount = std::size(kHandWritten) + kClassCount * kModeCount;

// Evaluated at compile time, so writing past the end of the array would be a compile error and not
// a corrupted table.
constexpr std::array<TestInstruction, kInstructionCount> all_instructions()
{
    std::array<TestInstruction, kInstructionCount> all{};
    size_t n = 0;
    for (const TestInstruction& i : kHandWritten)
        all[n++] = i;
    for (size_t c = 0; c < kClassCount; ++c)
        for (size_t m = 0; m < kModeCount; ++m)
            all[n++] = class_instruction(c, m);
    return all;
}

constexpr std::array<TestInstruction, kInstructionCount> kInstructions = all_instructions();

// The admitted-context table: one row per instruction, sorted by key.
constexpr std::array<AdmittedContext, kInstructionCount> build_rows()
{
    // Turns each instruction into the row the core looks up. The rows hold copies of the numbers,
    // while the cases keep using the source TestInstruction; the guard later compares the two.
    std::array<AdmittedContext, kInstructionCount> rows{};
    for (size_t n = 0; n < kInstructionCount; ++n) {
        const TestInstruction& i = kInstructions[n];
        // Gathers the bytes after the opcode, lowest first: kLdaImm's $34, $12 become $1234 and
        // kJsl's $00, $90, $00 become $009000. A one-byte instruction skips the loop and keeps
        // operand 0.
        uint32_t operand = 0;
        for (uint32_t b = 1; b < i.length; ++b)
            operand |= uint32_t{i.bytes[b]} << (8 * (b - 1));
        rows[n] = AdmittedContext{key(i), i.address, operand, i.flags, i.bytes[0], i.length, i.pointer_reads, i.base};
    }
    // The lookup needs ascending keys. Instructions were appended in reading order, where for
    // instance page $88 comes before page $83, so they have to be sorted here.
    std::sort(rows.begin(), rows.end(),
              [](const AdmittedContext& a, const AdmittedContext& b) { return a.key < b.key; });
    return rows;
}

constexpr std::array<AdmittedContext, kInstructionCount> kRows = build_rows();

// ------------------------------------------------------------------ the cases

int guard(Machine* m, const ScpuOps* ops, const TestInstruction& i)
{
    // Hands the guard the case's own copy of the bytes, not bytes read from ROM, so that a change
    // in memory shows up as a mismatch. A successful guard also opens the instruction for timing,
    // which is why it comes before any read or write: with nothing open the data services refuse.
    return scpu_guard_source(m, ops, i.address, i.bytes, i.length);
}

void set_nz8(ScpuRegisters& r, uint32_t value)
{
    // Both flags are cleared first, so a flag left by an earlier result cannot survive. The other
    // bits of P, C and V among them, are kept for the caller to handle.
    r.P = static_cast<uint8_t>(r.P & ~(SCPU_P_N | SCPU_P_Z));
    if ((value & 0xFF) == 0)
        r.P |= SCPU_P_Z;
    if (value & 0x80)
        r.P |= SCPU_P_N;
}

void set_nz16(ScpuRegisters& r, uint32_t value)
{
    // Same as the 8-bit form but tested over 16 bits: $0080 gives N = 0 here, while set_nz8 would
    // give N = 1.
    r.P = static_cast<uint8_t>(r.P & ~(SCPU_P_N | SCPU_P_Z));
    if ((value & 0xFFFF) == 0)
        r.P |= SCPU_P_Z;
    if (value & 0x8000)
        r.P |= SCPU_P_N;
}

// SEI, CLC, NOP: one register change, then the next instruction.
int case_flag(Machine* m, const ScpuOps* ops, const TestInstruction& i, uint8_t set, uint8_t clear,
              uint32_t successor)
{
    if (guard(m, ops, i) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // Set bits are applied before clear bits. NOP passes 0 for both and leaves P as it was.
    r.P = static_cast<uint8_t>((r.P | set) & ~clear);
    r.PC = static_cast<uint16_t>(i.address + i.length);
    r.PBR = static_cast<uint8_t>(i.address >> 16);
    // Compares the state the case has just produced with the planned key, so PC, PBR and the mode
    // bits of P must be final by now. It runs before the charge, so a wrong successor never counts
    // as a completed instruction.
    if (scpu_check_successor(m, successor) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 2);
}

// $00:8802 XCE, proven to run with C = 0, so it always enters native mode.
int case_xce(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kXce) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // The proof is checked before any register changes. A stop therefore reports XCE's own
    // address, $8802, and leaves E at 1.
    if ((r.P & SCPU_P_C) != 0)
        return scpu_stop(m, scpu_context_address(m), SCPU_REASON_PROVED_XCE_CARRY_VIOLATION);
    r.P |= SCPU_P_C;  // C takes the old E (1)
    r.E = 0;
    // With P.X still set the index registers stay 8 bits wide in native mode, and their high bytes
    // must then read as zero.
    r.X &= 0x00FF;
    r.Y &= 0x00FF;
    r.PC = 0x8803;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kRep)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 2);
}

// REP/SEP #imm.
int case_status(Machine* m, const ScpuOps* ops, const TestInstruction& i, bool set, uint32_t successor)
{
    if (guard(m, ops, i) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // REP clears the operand's bits and SEP sets them. The mode is part of the context key, so the
    // successor passed in must name the new widths: kRep at 8-bit widths leads to kLdaImm at
    // 16-bit ones.
    r.P = set ? static_cast<uint8_t>(r.P | i.bytes[1]) : static_cast<uint8_t>(r.P & ~i.bytes[1]);
    // Tested on the new P. After REP #$30 the index registers are 16 bits wide and keep their
    // values; whenever P.X is set their high bytes are forced to zero. kSep sets only P.M, so X
    // keeps its 16 bits.
    if (r.P & SCPU_P_X) {
        r.X &= 0x00FF;
        r.Y &= 0x00FF;
    }
    r.PC = static_cast<uint16_t>(i.address + 2);
    r.PBR = 0x00;
    if (scpu_check_successor(m, successor) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 3);
}

// $00:8805 LDA #$1234 (16-bit)
int case_lda_imm(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kLdaImm) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // The operand can be a literal because the guard has just shown that the bytes in memory are
    // the ones this case was written for. The same holds for the fixed addresses in the other
    // cases.
    r.A = 0x1234;
    set_nz16(r, r.A);
    r.PC = 0x8808;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kStaAbs)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 3);
}

// $00:8808 STA $0010 (16-bit)
int case_sta_abs(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kStaAbs) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // The address below is written with bank 0 built in, which is right only while DBR is 0. The
    // check stands before the write so that a wrong bank stops the case with memory untouched.
    if (r.DBR != 0)
        return scpu_stop(m, scpu_context_address(m), SCPU_REASON_DBR_ZERO_PROOF_VIOLATION);
    // A nonzero result means the access was refused; the case returns 2 at once, without moving PC
    // or charging time.
    if (scpu_write16(m, ops, 0x000010, r.A) != 0)
        return 2;
    r.PC = 0x880B;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kLdxImm)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 5);
}

// $00:880B LDX #$0003 (16-bit)
int case_ldx_imm(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kLdxImm) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    r.X = 0x0003;
    set_nz16(r, r.X);
    r.PC = 0x880E;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kLdaAbsX)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 3);
}

// $00:880E LDA $000E,X (16-bit accumulator and index)
int case_lda_abs_x(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kLdaAbsX) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    if (r.DBR != 0)
        return scpu_stop(m, scpu_context_address(m), SCPU_REASON_DBR_ZERO_PROOF_VIOLATION);
    uint16_t value = 0;
    // With X = 3 this reads $000E + 3 = $0011 and $0012. The sum is made in 32 bits, so an index
    // that passes $FFFF carries into the next bank instead of wrapping.
    if (scpu_read16(m, ops, 0x00000E + uint32_t{r.X}, &value) != 0)
        return 2;
    r.A = value;
    set_nz16(r, r.A);
    r.PC = 0x8811;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kPha)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 6);
}

// $00:8811 PHA (16-bit): high byte first.
int case_pha(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kPha) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // Each push is a bus cycle of its own and can fail on its own. With S = $01FF the high byte
    // goes to $01FF and the low byte to $01FE, which leaves the word in memory low byte first.
    if (scpu_push8(m, ops, static_cast<uint8_t>(r.A >> 8)) != 0)
        return 2;
    if (scpu_push8(m, ops, static_cast<uint8_t>(r.A)) != 0)
        return 2;
    r.PC = 0x8812;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kJsr)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 4);
}

// $00:8812 JSR $8830: pushes the address of its own last byte, $8814.
int case_jsr(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kJsr) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // $8812 + 3 - 1 = $8814, high byte first. RTS adds the missing 1 after pulling, so the return
    // lands on $8815, where kPlx is.
    if (scpu_push8(m, ops, 0x88) != 0)
        return 2;
    if (scpu_push8(m, ops, 0x14) != 0)
        return 2;
    r.PC = 0x8830;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kAdc)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 6);
}

// $00:8830 ADC #$0001 (16-bit)
int case_adc(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kAdc) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // The carry in P takes part in the sum: $0012 + $0001 + 1 = $0014 in the reset routine, where
    // XCE set C. The sum then clears C, since nothing carries out of 16 bits.
    if (scpu_adc(m, 0x0001, 16) != 0)
        return 2;
    r.PC = 0x8833;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kRts)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 3);
}

// $00:8833 RTS; its continuation set is the one JSR site's return point.
int case_rts(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kRts) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    uint8_t low = 0;
    uint8_t high = 0;
    if (scpu_pull8(m, ops, &low) != 0)
        return 2;
    if (scpu_pull8(m, ops, &high) != 0)
        return 2;
    // RTS adds 1 to the pulled word: $8814 gives $8815. The cast wraps $FFFF to $0000. PBR is left
    // alone, as RTS stays in its bank.
    r.PC = static_cast<uint16_t>(((high << 8) | low) + 1);
    // The return address comes from the stack, so it can be checked only after the pulls. PC
    // already holds it, and a stop therefore names the place returned to and not $8833. The
    // comparison covers the mode too: the right address at other widths is also refused.
    if (scpu_context_key(m) != key(kPlx))
        return scpu_stop(m, scpu_context_address(m), SCPU_REASON_UNPROVED_RTS_CONTINUATION);
    return scpu_charge_timing(m, ops, 6);
}

// $00:8815 PLX (16-bit): low byte first.
int case_plx(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kPlx) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    uint8_t low = 0;
    uint8_t high = 0;
    if (scpu_pull8(m, ops, &low) != 0)
        return 2;
    if (scpu_pull8(m, ops, &high) != 0)
        return 2;
    r.X = static_cast<uint16_t>((high << 8) | low);
    // These flags decide the branch two instructions later: $0012 is not zero, so Z is clear and
    // kBne is taken.
    set_nz16(r, r.X);
    r.PC = 0x8816;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kSep)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 5);
}

// BNE with both outcomes admitted: the successor follows the outcome.
int case_bne(Machine* m, const ScpuOps* ops, const TestInstruction& i)
{
    if (guard(m, ops, i) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    const bool taken = (r.P & SCPU_P_Z) == 0;
    const uint16_t next = static_cast<uint16_t>(i.address + 2);
    // The offset is signed and counts from the next instruction. For kBneBack: $8012 + (-32) =
    // $7FF2. The cast keeps the result in 16 bits, so a branch wraps inside its bank.
    r.PC = taken ? static_cast<uint16_t>(next + static_cast<int8_t>(i.bytes[1])) : next;
    r.PBR = static_cast<uint8_t>(i.address >> 16);
    // Built from the PC just chosen and the unchanged mode, so either outcome passes. The target
    // need not have a row of its own: $00:7FF2 has none and the step is still expected to succeed.
    const uint32_t successor = scpu_make_context((uint32_t{r.PBR} << 16) | r.PC, i.mode);
    if (scpu_check_successor(m, successor) != 0)
        return 2;
    // The extra cycle for a taken branch is given by the case, because it depends on the outcome.
    // The page-crossing cycle is not included: kBneBack passes 3 here and the plan makes it 4.
    return scpu_charge_timing(m, ops, taken ? 3 : 2);
}

// $00:881C BRA $881C
int case_bra(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kBra) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    r.PC = 0x881C;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kBra)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 3);
}

// Picks the case by the full key, address and mode together. An address of this page in a mode
// that has no label falls to the default, which changes nothing; the step then stops as an unknown
// context.
int scpu_page_0088(Machine* m, const ScpuOps* ops)
{
    switch (scpu_context_key(m)) {
    case key(kSei): return case_flag(m, ops, kSei, SCPU_P_I, 0, key(kClc));
    case key(kClc): return case_flag(m, ops, kClc, 0, SCPU_P_C, key(kXce));
    case key(kXce): return case_xce(m, ops);
    case key(kRep): return case_status(m, ops, kRep, false, key(kLdaImm));
    case key(kLdaImm): return case_lda_imm(m, ops);
    case key(kStaAbs): return case_sta_abs(m, ops);
    case key(kLdxImm): return case_ldx_imm(m, ops);
    case key(kLdaAbsX): return case_lda_abs_x(m, ops);
    case key(kPha): return case_pha(m, ops);
    case key(kJsr): return case_jsr(m, ops);
    case key(kPlx): return case_plx(m, ops);
    case key(kSep): return case_status(m, ops, kSep, true, key(kBne));
    case key(kBne): return case_bne(m, ops, kBne);
    case key(kBra): return case_bra(m, ops);
    case key(kAdc): return case_adc(m, ops);
    case key(kRts): return case_rts(m, ops);
    default: return SCPU_RESULT_NOT_MINE;
    }
}

// The handlers are plain NOPs, so one loop over their rows replaces a switch. Each successor is
// the next address in the same mode.
int scpu_page_0083(Machine* m, const ScpuOps* ops)
{
    const uint32_t k = scpu_context_key(m);
    for (const TestInstruction* i : {&kNmiNative8, &kNmiNative16, &kIrqNative, &kNmiEmulation, &kIrqEmulation})
        if (k == key(*i))
            return case_flag(m, ops, *i, 0, 0, scpu_make_context(i->address + 1, i->mode));
    return SCPU_RESULT_NOT_MINE;
}

// LDA dp (8-bit)
int case_lda_dp(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kLdaDp) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    uint8_t value = 0;
    // The direct page lies in bank 0 and wraps there: D = $FFF8 gives $10008, masked to $0008.
    if (scpu_read8(m, ops, (r.D + 0x10) & 0xFFFF, &value) != 0)
        return 2;
    // An 8-bit load replaces the low byte of A and keeps the high byte, which XBA can later bring
    // back.
    r.A = static_cast<uint16_t>((r.A & 0xFF00) | value);
    set_nz8(r, value);
    r.PC = 0x8402;
    r.PBR = 0x00;
    if (scpu_check_successor(m, scpu_make_context(0x008402, kM8X8)) != 0)
        return 2;
    // Passes the base of 3 even when D's low byte is not zero; the plan adds that cycle itself.
    return scpu_charge_timing(m, ops, 3);
}

// LDA/CMP $12F0,Y and LDA $12F0,X (8-bit accumulator and index).
int case_indexed_read(Machine* m, const ScpuOps* ops, const TestInstruction& i, uint16_t index, bool compare)
{
    if (guard(m, ops, i) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    if (r.DBR != 0)
        return scpu_stop(m, scpu_context_address(m), SCPU_REASON_DBR_ZERO_PROOF_VIOLATION);
    uint8_t value = 0;
    if (scpu_read8(m, ops, 0x0012F0 + uint32_t{index}, &value) != 0)
        return 2;
    // The compare uses the low byte of A and leaves A unchanged. With A = $10 and value = $20 the
    // difference is $F0, so N is set, and C is clear because $10 is below $20; equal values set
    // both Z and C.
    if (compare) {
        const uint8_t a = static_cast<uint8_t>(r.A);
        set_nz8(r, static_cast<uint8_t>(a - value));
        r.P = static_cast<uint8_t>(a >= value ? (r.P | SCPU_P_C) : (r.P & ~SCPU_P_C));
    } else {
        r.A = static_cast<uint16_t>((r.A & 0xFF00) | value);
        set_nz8(r, value);
    }
    r.PC = static_cast<uint16_t>(i.address + 3);
    r.PBR = 0x00;
    if (scpu_check_successor(m, scpu_make_context(i.address + 3, kM8X8)) != 0)
        return 2;
    // The base without the crossing cycle. The plan finds the crossing from the index register
    // that belongs to the opcode; the plan cases set the other register to $10 to show that it
    // does not count.
    return scpu_charge_timing(m, ops, 4);
}

// JSL $00:9000 pushes PBR and the address of its own last byte. The short
// variant is a faulty case that forgets the low byte.
int case_jsl(Machine* m, const ScpuOps* ops, const TestInstruction& i, bool complete)
{
    if (guard(m, ops, i) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // For kJsl this is $840B + 3 = $840E. It is the address of the last byte and not of the next
    // instruction, as with JSR.
    const uint16_t last = static_cast<uint16_t>(i.address + 3);
    // The old PBR must be pushed before the target's bank is put into it below.
    if (scpu_push8(m, ops, r.PBR) != 0)
        return 2;
    if (scpu_push8(m, ops, static_cast<uint8_t>(last >> 8)) != 0)
        return 2;
    // With complete false the && ends before the push, so one write is left out. PC and PBR are
    // still set correctly, the successor check passes, and the shortfall shows at the timing
    // charge.
    if (complete && scpu_push8(m, ops, static_cast<uint8_t>(last)) != 0)
        return 2;
    r.PC = 0x9000;
    r.PBR = 0x00;
    if (scpu_check_successor(m, scpu_make_context(0x009000, kM16X16)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 8);
}

// ASL A (16-bit)
int case_asl_a(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kAslA) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    // C takes bit 15, so it must be read before the shift drops that bit.
    r.P = static_cast<uint8_t>((r.A & 0x8000) ? (r.P | SCPU_P_C) : (r.P & ~SCPU_P_C));
    r.A = static_cast<uint16_t>(r.A << 1);
    set_nz16(r, r.A);
    r.PC = 0x8410;
    r.PBR = 0x00;
    if (scpu_check_successor(m, key(kXba)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 2);
}

// XBA
int case_xba(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kXba) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    r.A = static_cast<uint16_t>((r.A << 8) | (r.A >> 8));
    // N and Z follow the new low byte at every accumulator width, so the 8-bit helper is right
    // here although the row is a 16-bit one.
    set_nz8(r, r.A & 0xFF);
    r.PC = 0x8411;
    r.PBR = 0x00;
    if (scpu_check_successor(m, scpu_make_context(0x008411, kM16X16)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 3);
}

// LDA $1234 (8-bit). The twice variant is a faulty case that reads the
// operand twice.
int case_lda_abs(Machine* m, const ScpuOps* ops, const TestInstruction& i, bool twice)
{
    if (guard(m, ops, i) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    if (r.DBR != 0)
        return scpu_stop(m, scpu_context_address(m), SCPU_REASON_DBR_ZERO_PROOF_VIOLATION);
    uint8_t value = 0;
    if (scpu_read8(m, ops, 0x001234, &value) != 0)
        return 2;
    // The second read gives the same value, so registers and successor come out right; the one
    // trace of it is an extra bus cycle for the charge to find.
    if (twice && scpu_read8(m, ops, 0x001234, &value) != 0)
        return 2;
    r.A = static_cast<uint16_t>((r.A & 0xFF00) | value);
    set_nz8(r, value);
    const uint16_t next = static_cast<uint16_t>(i.address + 3);
    r.PC = next;
    r.PBR = static_cast<uint8_t>(i.address >> 16);
    // The bank is taken from the instruction and not from the sum, because PC wraps inside its
    // bank. For kStraddle, $01FFFE + 3 would be $020001, but the successor is $01:0001.
    if (scpu_check_successor(m, scpu_make_context((i.address & 0xFF0000) | next, kM8X8)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 4);
}

// WAI and STP: the case only marks the state; the timing owner tells the
// scheduler.
int case_wait(Machine* m, const ScpuOps* ops, const TestInstruction& i, bool stop)
{
    if (guard(m, ops, i) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    ScpuState* state = scpu_state(m);  // the fixture's stand-in for the WAI/STP effect
    if (stop)
        state->stp_stopped = 1;
    else
        state->wai_waiting = 1;
    // PC already points past the opcode while the processor waits, so an interrupt that ends a WAI
    // at $8414 returns to $8415.
    r.PC = static_cast<uint16_t>(i.address + 1);
    r.PBR = 0x00;
    if (scpu_check_successor(m, scpu_make_context(i.address + 1, kM8X8)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 3);
}

// INC $10 (16-bit): read, then the high byte written first.
int case_inc_dp(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kIncDp) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    const uint32_t address = (r.D + 0x10) & 0xFFFF;
    uint16_t value = 0;
    if (scpu_read16(m, ops, address, &value) != 0)
        return 2;
    // The addition runs over the whole word, so a carry from the low byte reaches the high byte:
    // $12FF becomes $1300. The cast wraps $FFFF to $0000, which sets Z.
    value = static_cast<uint16_t>(value + 1);
    if (scpu_write8(m, ops, (address + 1) & 0xFFFFFF, static_cast<uint8_t>(value >> 8)) != 0)
        return 2;
    if (scpu_write8(m, ops, address, static_cast<uint8_t>(value)) != 0)
        return 2;
    set_nz16(r, value);
    r.PC = 0x841F;
    r.PBR = 0x00;
    if (scpu_check_successor(m, scpu_make_context(0x00841F, kM16X16)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 7);
}

// LDA [$20],Y (8-bit): three pointer bytes from the direct page, then the data.
int case_lda_dp_indirect_y(Machine* m, const ScpuOps* ops)
{
    if (guard(m, ops, kLdaDpIndirectY) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    uint8_t pointer[3] = {};
    // Each pointer byte's address is wrapped on its own, so a pointer that begins just below $FFFF
    // continues at $0000 in bank 0.
    for (uint32_t b = 0; b < 3; ++b)
        if (scpu_read8(m, ops, (r.D + 0x20 + b) & 0xFFFF, &pointer[b]) != 0)
            return 2;
    // The bank is the pointer's third byte and DBR plays no part, so no DBR check is needed. Bytes
    // $00, $10, $7E with Y = 5 give $7E1005. Y may carry into the bank, and the mask at the read
    // keeps 24 bits.
    const uint32_t address = ((uint32_t{pointer[2]} << 16) | (pointer[1] << 8) | pointer[0]) + r.Y;
    uint8_t value = 0;
    if (scpu_read8(m, ops, address & 0xFFFFFF, &value) != 0)
        return 2;
    r.A = static_cast<uint16_t>((r.A & 0xFF00) | value);
    set_nz8(r, value);
    r.PC = 0x8421;
    r.PBR = 0x00;
    if (scpu_check_successor(m, scpu_make_context(0x008421, kM8X8)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, 6);
}

// The indexed cases share one body; the index register that the opcode uses is chosen here and
// passed by value.
int scpu_page_0084(Machine* m, const ScpuOps* ops)
{
    const ScpuRegisters& r = *scpu_registers(m);
    switch (scpu_context_key(m)) {
    case key(kLdaDp): return case_lda_dp(m, ops);
    case key(kLdaAbsY): return case_indexed_read(m, ops, kLdaAbsY, r.Y, false);
    case key(kCmpAbsY): return case_indexed_read(m, ops, kCmpAbsY, r.Y, true);
    case key(kLdaAbsX8): return case_indexed_read(m, ops, kLdaAbsX8, r.X, false);
    case key(kJsl): return case_jsl(m, ops, kJsl, true);
    case key(kAslA): return case_asl_a(m, ops);
    case key(kXba): return case_xba(m, ops);
    case key(kLdaAbsTwice): return case_lda_abs(m, ops, kLdaAbsTwice, true);
    case key(kWai): return case_wait(m, ops, kWai, false);
    case key(kStp): return case_wait(m, ops, kStp, true);
    case key(kJslShort): return case_jsl(m, ops, kJslShort, false);
    case key(kLdaAbs): return case_lda_abs(m, ops, kLdaAbs, false);
    case key(kIncDp): return case_inc_dp(m, ops);
    case key(kLdaDpIndirectY): return case_lda_dp_indirect_y(m, ops);
    default: return SCPU_RESULT_NOT_MINE;
    }
}

int scpu_page_0080(Machine* m, const ScpuOps* ops)
{
    switch (scpu_context_key(m)) {
    case key(kBneToNextPage): return case_bne(m, ops, kBneToNextPage);
    case key(kBneBack): return case_bne(m, ops, kBneBack);
    case key(kBneBackNative): return case_bne(m, ops, kBneBackNative);
    default: return SCPU_RESULT_NOT_MINE;
    }
}

// Bank $01, page $FF. The number in the name is address >> 8, which is also the place in the page
// table: $01FFFE >> 8 = $01FF.
int scpu_page_01FF(Machine* m, const ScpuOps* ops)
{
    switch (scpu_context_key(m)) {
    case key(kStraddle): return case_lda_abs(m, ops, kStraddle, false);
    default: return SCPU_RESULT_NOT_MINE;
    }
}

// Two banks of 256 pages, indexed by address >> 8. Entries not set here are null, and a context on
// such a page stops as unknown, as $01:0001 does. Pages $90 to $93, where the class rows lie, are
// null too: run_class_case runs those without a step.
constexpr std::array<ScpuPageFunction, 0x200> build_pages()
{
    std::array<ScpuPageFunction, 0x200> pages{};
    pages[0x0080] = scpu_page_0080;
    pages[0x0083] = scpu_page_0083;
    pages[0x0084] = scpu_page_0084;
    pages[0x0088] = scpu_page_0088;
    pages[0x01FF] = scpu_page_01FF;
    return pages;
}

constexpr std::array<ScpuPageFunction, 0x200> kPages = build_pages();

} // namespace

// The test program's link-time tables.
extern const AdmittedContext* const scpu_admitted_context_table = kRows.data();
// A const at namespace scope is private to its source file unless it is declared extern, and the
// core links against these names. The arrays behind the pointers are constexpr, so they are ready
// before any dynamic initialization.
extern const uint32_t scpu_admitted_context_count = static_cast<uint32_t>(kRows.size());
extern const ScpuPageFunction* const scpu_page_functions = kPages.data();
extern const uint32_t scpu_page_function_count = static_cast<uint32_t>(kPages.size());

namespace {

// ------------------------------------------------------------------ fixture

uint32_t lorom_offset(uint32_t address)
{
    // Each bank shows 32 KiB of ROM in its upper half: $00FFEA maps to $7FEA and $01FFFE to $8000
    // + $7FFE = $FFFE. An address below $8000 would fold onto the same offsets, so callers must
    // filter those out.
    return ((address >> 16) & 0x3F) * 0x8000 + (address & 0x7FFF);
}

// A 1 MiB image holding every instruction's bytes where they lie in ROM, the
// reset vector $8800 and the interrupt vectors of the handlers.
std::vector<uint8_t> make_rom()
{
    std::vector<uint8_t> rom(BUS_ROM_SIZE, 0x00);
    for (const TestInstruction& i : kInstructions) {
        for (uint32_t b = 0; b < i.length; ++b) {
            // Adds within the bank, as the processor fetches. The third byte of kStraddle is
            // $01:0000 and not $02:0000; it lies below $8000, so it is not put into the ROM and a
            // test has to place it in WRAM.
            const uint32_t at = ((i.address + b) & 0xFFFF) | (i.address & 0xFF0000);
            if ((at & 0xFFFF) >= 0x8000)
                rom[lorom_offset(at)] = i.bytes[b];
        }
    }
    // Writes a 16-bit vector, low byte first. The targets lie in bank 0, so no bank byte is
    // needed.
    auto vector = [&](uint32_t at, uint32_t target) {
        rom[lorom_offset(at)] = static_cast<uint8_t>(target);
        rom[lorom_offset(at + 1)] = static_cast<uint8_t>(target >> 8);
    };
    vector(0x00FFEA, 0x8300);  // native NMI
    vector(0x00FFEE, 0x8310);  // native IRQ
    vector(0x00FFFA, 0x8320);  // emulation NMI
    vector(0x00FFFC, 0x8800);  // reset
    vector(0x00FFFE, 0x8330);  // emulation IRQ
    return rom;
}

class ScpuProgramTest : public ::testing::Test {
protected:
    // The machine reads through this buffer: a test can change a byte after construction and the
    // guard sees it. The vector must therefore not be resized, and it is declared before the
    // machine so that it outlives it. SetUp does not rebuild it, so changed bytes stay for the
    // rest of the test.
    std::vector<uint8_t> rom = make_rom();
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    // Refers into the machine object, so machine must be declared first and must not be replaced.
    // SetUp constructs again in place, which keeps this reference valid.
    ScpuRegisters& r = machine->scpu.regs;
    BusOwnerTable owners{};
    SchedHooks hooks{};

    // Tests also call this themselves to start over within one test: it resets registers, WRAM,
    // counters and any recorded stop.
    void SetUp() override
    {
        ASSERT_EQ(machine_construct(machine.get(), rom.data(), rom.size(), &owners, &hooks, POWER_ON_ZERO_WRAM),
                  BUS_OK);
    }
    // Place the S-CPU at an instruction in its admitted mode.
    void enter(const TestInstruction& i)
    {
        r.PBR = static_cast<uint8_t>(i.address >> 16);
        r.PC = static_cast<uint16_t>(i.address);
        r.E = (i.mode == kE) ? 1 : 0;
        r.P = static_cast<uint8_t>((r.P & ~(SCPU_P_M | SCPU_P_X)) | ((i.mode & 2) ? SCPU_P_M : 0) |
                                   ((i.mode & 1) ? SCPU_P_X : 0));
        // Brings the registers into a state the mode allows: 8-bit index registers have a zero
        // high byte, and in emulation mode the stack stays in page 1. Values for S, X and Y set
        // after this call are not adjusted.
        if (r.P & SCPU_P_X) {
            r.X &= 0xFF;
            r.Y &= 0xFF;
        }
        if (r.E)
            r.S = static_cast<uint16_t>(0x0100 | (r.S & 0xFF));
    }
    // Takes an offset from the start of WRAM, not a bus address: $7E:1005 is offset $1005, and
    // $00:0010 and $01:0000 are offsets $0010 and $0000 through the low mirror.
    uint8_t& wram(uint32_t offset) { return machine->bus.wram[offset]; }
    // One step that must go on; returns the cycles it charged.
    uint64_t step_ok()
    {
        // The cycle counter runs on over the whole test, so the step's cost is a difference. The
        // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        const uint64_t before = machine->scpu.scpu_completed_cycles;
        EXPECT_EQ(machine_step(machine.get()), 0) << machine->scpu.reason;
        return machine->scpu.scpu_completed_cycles - before;
    }
    void expect_stop(const char* reason, uint32_t address)
    {
        EXPECT_EQ(machine->scpu.stop_flag, 1);
        EXPECT_STREQ(machine->scpu.reason, reason);
        EXPECT_EQ(machine->scpu.scpu_failure_address, address);
    }
};

TEST_F(ScpuProgramTest, TableIsSortedAndFound)
{
    // Strictly rising keys also rule out duplicates, which sorting alone would let through.
    for (size_t n = 1; n < kRows.size(); ++n)
        ASSERT_LT(kRows[n - 1].key, kRows[n].key);
    // Compares the address of the row and not its contents, so the lookup must return the table's
    // own entry.
    for (const AdmittedContext& row : kRows)
        EXPECT_EQ(scpu_find_admitted_context(row.key), &row);
    // Keys between rows, before the first and after the last have no row.
    EXPECT_EQ(scpu_find_admitted_context(kRows.front().key - 1), nullptr);
    EXPECT_EQ(scpu_find_admitted_context(kRows.back().key + 1), nullptr);
    EXPECT_EQ(scpu_find_admitted_context(key(kSei) + 1), nullptr);
    EXPECT_EQ(scpu_find_admitted_context(0), nullptr);
    EXPECT_EQ(scpu_find_admitted_context(0xFFFFFFFF), nullptr);
}

// The reset routine runs from power-on instruction after instruction; every
// step charges its row's plan.
TEST_F(ScpuProgramTest, ResetRoutineRunsInstructionAfterInstruction)
{
    ASSERT_EQ(r.PC, 0x8800);
    // Listed in order of execution: JSR leads to kAdc and kRts at higher addresses before control
    // comes back to kPlx. kBra stands twice to show that the loop reaches itself again. The cycles
    // add up to 62.
    const struct {
        const TestInstruction* at;
        uint64_t cycles;
    } expected[] = {
        {&kSei, 2}, {&kClc, 2}, {&kXce, 2}, {&kRep, 3}, {&kLdaImm, 3}, {&kStaAbs, 5}, {&kLdxImm, 3},
        {&kLdaAbsX, 6}, {&kPha, 4}, {&kJsr, 6}, {&kAdc, 3}, {&kRts, 6}, {&kPlx, 5}, {&kSep, 3},
        {&kBne, 3}, {&kBra, 3}, {&kBra, 3},
    };
    uint64_t total = 0;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.at->address);
        // Fatal on purpose: once the routine has left its path, the later comparisons would say
        // nothing.
        ASSERT_EQ(scpu_context_key(machine.get()), key(*e.at));
        EXPECT_EQ(step_ok(), e.cycles);
        // This counter starts again with each instruction, while scpu_completed_cycles keeps
        // adding up. Both must agree with the plan.
        EXPECT_EQ(machine->bus.timing.counted_cycles, static_cast<int32_t>(e.cycles));
        total += e.cycles;
    }
    EXPECT_EQ(machine->scpu.scpu_completed_cycles, total);
    EXPECT_EQ(machine->scpu.stop_flag, 0);

    // STA $0010 stored $1234; LDA $000E,X read $0011-$0012.
    EXPECT_EQ(wram(0x0010), 0x34);
    EXPECT_EQ(wram(0x0011), 0x12);
    // PHA pushed $0012 high byte first, JSR pushed $8814; RTS and PLX pulled them.
    EXPECT_EQ(wram(0x01FF), 0x00);
    // Pulling does not erase the stack, so the pushed bytes can still be read after RTS and PLX
    // have moved S back to $01FF.
    EXPECT_EQ(wram(0x01FE), 0x12);
    EXPECT_EQ(wram(0x01FD), 0x88);
    EXPECT_EQ(wram(0x01FC), 0x14);
    EXPECT_EQ(r.S, 0x01FF);
    EXPECT_EQ(r.X, 0x0012);
    EXPECT_EQ(r.A, 0x0014);  // $0012 + $0001 + the carry XCE left
    EXPECT_EQ(r.E, 0);
    // SEP set M again, REP left X clear, SEI set I, and the addition cleared the C that XCE had
    // set.
    EXPECT_EQ(r.P & (SCPU_P_M | SCPU_P_X | SCPU_P_I | SCPU_P_C), SCPU_P_M | SCPU_P_I);
    EXPECT_EQ(r.PC, 0x881C);
    EXPECT_EQ(machine->trace.count, 17u);
}

TEST_F(ScpuProgramTest, KeyWithoutACaseIsUnknown)
{
    enter(kSei);
    r.E = 0;
    r.P = 0x00;  // the address is admitted only in emulation mode
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("UNKNOWN_SCPU_CONTEXT", 0x008800);
    EXPECT_EQ(machine->scpu.scpu_failure_context, scpu_make_context(0x008800, kM16X16));
}

TEST_F(ScpuProgramTest, ProofChecksStopAtTheInstructionsOwnAddress)
{
    r.P |= SCPU_P_C;  // CLC skipped: XCE sees C = 1
    enter(kXce);
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("PROVED_XCE_CARRY_VIOLATION", 0x008802);
    // E still being 1 shows that the case stopped before it changed anything.
    EXPECT_EQ(r.E, 1);

    SetUp();
    enter(kLdaAbs);
    r.DBR = 0x7E;
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("DBR_ZERO_PROOF_VIOLATION", 0x00841A);
    EXPECT_EQ(machine->scpu.scpu_completed_cycles, 0u);
}

TEST_F(ScpuProgramTest, ContinuationOutsideTheSetStopsAtTheRestoredAddress)
{
    enter(kRts);
    r.S = 0x01F0;
    // A pull raises S before it reads, so with S = $01F0 the low byte comes from $01F1 and the
    // high byte from $01F2.
    wram(0x01F1) = 0x20;
    wram(0x01F2) = 0x88;  // returns to $8821, which no JSR site reaches
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("UNPROVED_RTS_CONTINUATION", 0x008821);
    EXPECT_EQ(machine->scpu.scpu_failure_context, scpu_make_context(0x008821, kM16X16));
    // Both bytes were pulled before the refusal, so the stack pointer has already moved by 2.
    EXPECT_EQ(r.S, 0x01F2);
}

// ---------------------------------------------------------------- timing plan

struct PlanCase {
    const char* name;
    const TestInstruction* at;
    uint16_t d;
    uint16_t x;
    uint16_t y;
    // Applied to each case but of effect on the cycles for the branches alone: 0 makes BNE taken,
    // 1 makes it fall through.
    uint8_t zero;  // P.Z before (branches)
    uint64_t cycles;
};

// The cases come in pairs on either side of a condition: D = $0100 against $0101 shows that only
// the low byte of D costs a cycle, and index $0F against $10 shows where $12F0 leaves its page.
const PlanCase kPlanCases[] = {
    {"LDA dp with D = $0100", &kLdaDp, 0x0100, 0, 0, 0, 3},
    {"LDA dp with D = $0101", &kLdaDp, 0x0101, 0, 0, 0, 4},
    {"LDA $12F0,Y with Y = $10 crosses", &kLdaAbsY, 0, 0, 0x10, 0, 5},
    {"LDA $12F0,Y with Y = $0F", &kLdaAbsY, 0, 0x10, 0x0F, 0, 4},
    {"CMP $12F0,Y with Y = $10 crosses", &kCmpAbsY, 0, 0, 0x10, 0, 5},
    {"CMP $12F0,Y with X = $10 only", &kCmpAbsY, 0, 0x10, 0, 0, 4},
    {"LDA $12F0,X with X = $10 crosses", &kLdaAbsX8, 0, 0x10, 0, 0, 5},
    {"LDA $12F0,X with Y = $10 only", &kLdaAbsX8, 0, 0, 0x10, 0, 4},
    {"JSL", &kJsl, 0, 0, 0, 0, 8},
    {"ASL A with a 16-bit accumulator", &kAslA, 0, 0, 0, 0, 2},
    {"XBA", &kXba, 0, 0, 0, 0, 3},
    {"INC dp 16-bit", &kIncDp, 0x0000, 0, 0, 0, 7},
    {"INC dp 16-bit with D = $0180", &kIncDp, 0x0180, 0, 0, 0, 8},
    {"LDA [dp],Y", &kLdaDpIndirectY, 0x0000, 0, 0, 0, 6},
    {"LDA [dp],Y with D = $00FF", &kLdaDpIndirectY, 0x00FF, 0, 0, 0, 7},
    {"BNE taken in emulation mode, target in the next instruction's page", &kBneToNextPage, 0, 0, 0, 0, 3},
    {"BNE not taken in emulation mode", &kBneToNextPage, 0, 0, 0, 1, 2},
    {"BNE taken in emulation mode into page $7F", &kBneBack, 0, 0, 0, 0, 4},
    {"BNE taken in native mode into page $7F", &kBneBackNative, 0, 0, 0, 0, 3},
    {"BNE not taken in native mode", &kBneBackNative, 0, 0, 0, 1, 2},
};

TEST_F(ScpuProgramTest, PlanAddsTheConditionalCycles)
{
    for (const PlanCase& c : kPlanCases) {
        SCOPED_TRACE(c.name);
        // Starts each case from power-on, so counters, memory and a stop left by one case cannot
        // colour the next.
        SetUp();
        enter(*c.at);
        r.D = c.d;
        r.X = c.x;
        r.Y = c.y;
        r.P = static_cast<uint8_t>(c.zero ? (r.P | SCPU_P_Z) : (r.P & ~SCPU_P_Z));
        // The expected number includes cycles that the case itself did not pass to the charge, so
        // this checks the plan's own conditions. A wrong condition would disagree with the counted
        // bus cycles and stop the step.
        EXPECT_EQ(step_ok(), c.cycles);
        EXPECT_EQ(machine->bus.timing.counted_cycles, static_cast<int32_t>(c.cycles));
        EXPECT_EQ(machine->scpu.stop_flag, 0);
    }
}

TEST_F(ScpuProgramTest, PlannedAccessesHaveTheirEffects)
{
    // JSL pushed PBR and $840E, then fetched its bank byte.
    enter(kJsl);
    r.S = 0x1FFF;
    step_ok();
    EXPECT_EQ(wram(0x1FFF), 0x00);
    EXPECT_EQ(wram(0x1FFE), 0x84);
    EXPECT_EQ(wram(0x1FFD), 0x0E);
    EXPECT_EQ(machine->bus.timing.long_bank_fetched, 1);

    // INC $10 (16-bit) at D = $0180 updates $0190-$0191 as one word.
    SetUp();
    enter(kIncDp);
    r.D = 0x0180;
    // $12FF + 1 = $1300: the carry into the high byte shows that the two bytes are handled as one
    // word.
    wram(0x0190) = 0xFF;
    wram(0x0191) = 0x12;
    step_ok();
    EXPECT_EQ(wram(0x0190), 0x00);
    EXPECT_EQ(wram(0x0191), 0x13);

    // LDA [$20],Y: pointer $7E:1000 + Y.
    SetUp();
    enter(kLdaDpIndirectY);
    wram(0x0020) = 0x00;
    wram(0x0021) = 0x10;
    wram(0x0022) = 0x7E;
    wram(0x1005) = 0x99;
    r.Y = 5;
    step_ok();
    EXPECT_EQ(r.A & 0xFF, 0x99);
}

TEST_F(ScpuProgramTest, OneAccessTooManyStopsAtTheTimingCharge)
{
    enter(kLdaAbsTwice);
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("TIMING_PLAN_MISMATCH_OR_UNAVAILABLE", 0x008414);  // the live PC: already the next instruction
    EXPECT_EQ(machine->bus.bus_stop, BUS_TIMING_UNAVAILABLE);
    EXPECT_EQ(machine->bus.bus_failure_address, 0x008411u);
    // Three fetched bytes and two reads make 5, against a plan of 4. The bus names the
    // instruction's own address, $8411, while the processor's failure address follows the moved
    // PC.
    EXPECT_EQ(machine->bus.bus_failure_value, 5);  // counted cycles
    EXPECT_EQ(machine->scpu.scpu_completed_cycles, 0u);
    // A failed charge still closes the instruction, so nothing later can be counted as part of it.
    EXPECT_EQ(machine->bus.timing.instruction_open, 0);
}

TEST_F(ScpuProgramTest, OneAccessTooFewStopsAtTheTimingCharge)
{
    enter(kJslShort);
    r.S = 0x1FFF;
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("TIMING_PLAN_MISMATCH_OR_UNAVAILABLE", 0x009000);
    EXPECT_EQ(machine->bus.bus_failure_address, 0x008416u);
    // Four instruction bytes, one internal cycle and two pushes make 7, against a plan of 8.
    EXPECT_EQ(machine->bus.bus_failure_value, 7);
}

TEST_F(ScpuProgramTest, WaiWaitsUntilAnNmiAndStpStops)
{
    enter(kWai);
    EXPECT_EQ(step_ok(), 3u);
    EXPECT_EQ(machine->scpu.wai_waiting, 1);
    EXPECT_EQ(machine->scheduler.wai, 1);
    // A waiting step charges the processor nothing but still moves the scheduler's clock, by 2
    // each time, so five steps add 10. Without that, time would stand still and no event could end
    // the wait.
    const uint64_t clock = machine->scheduler.master_clock;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(step_ok(), 0u);
    EXPECT_EQ(machine->scheduler.master_clock, clock + 10);
    EXPECT_EQ(r.PC, 0x8415);

    // The NMI ends the wait and is entered in the same step.
    machine->scheduler.nmi_pending = 1;
    // The 8 cycles are the native interrupt entry alone. The handler's NOP costs its 2 cycles in
    // the following step.
    EXPECT_EQ(step_ok(), 8u);
    EXPECT_EQ(machine->scpu.wai_waiting, 0);
    EXPECT_EQ(r.PC, 0x8300);
    EXPECT_EQ(step_ok(), 2u);  // the handler's first instruction runs

    SetUp();
    enter(kStp);
    EXPECT_EQ(step_ok(), 3u);
    EXPECT_EQ(machine->scheduler.stp, 1);
    // The STP instruction itself completes normally; it is the next step that refuses to run, with
    // PC already at $8416.
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("STP_REQUIRES_RESET", 0x008416);
    EXPECT_EQ(machine->scheduler.scheduler_stop, static_cast<uint32_t>(SCHED_STP_REQUIRES_RESET));
}

// ---------------------------------------------------------------- interrupts

struct EntryCase {
    const char* name;
    bool nmi;
    uint8_t e;
    uint8_t p;
    uint32_t handler;
    uint64_t cycles;
    // Native entry pushes PBR, the two bytes of PC and P, 4 bytes. Emulation entry leaves out PBR,
    // which gives 3 pushes and one cycle less.
    uint32_t pushes;
};

const EntryCase kEntries[] = {
    {"native NMI, 8-bit widths", true, 0, 0x3B, 0x8300, 8, 4},
    {"native NMI, 16-bit widths", true, 0, 0x09, 0x8300, 8, 4},
    {"native IRQ", false, 0, 0x31, 0x8310, 8, 4},
    {"emulation NMI", true, 1, 0x3F, 0x8320, 7, 3},
    {"emulation IRQ", false, 1, 0x38, 0x8330, 7, 3},
};

TEST_F(ScpuProgramTest, InterruptEntryIntoAnAdmittedTarget)
{
    for (const EntryCase& c : kEntries) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Gives the interrupted address $881C. E and P are then overwritten, so kBra's own mode no
        // longer holds; that does not matter, since the interrupt is entered before an instruction
        // runs.
        enter(kBra);
        r.E = c.e;
        r.P = c.p;
        r.S = c.e ? 0x01FF : 0x1FFF;
        r.PBR = 0x00;
        if (c.nmi)
            machine->scheduler.nmi_pending = 1;
        else
            machine->scheduler.scheduler_irq_line = 1;
        const int32_t counted = machine->bus.timing.counted_cycles;
        EXPECT_EQ(step_ok(), c.cycles);
        EXPECT_EQ(machine->bus.timing.counted_cycles - counted, static_cast<int32_t>(c.cycles));
        EXPECT_EQ(r.PC, c.handler);
        EXPECT_EQ(r.PBR, 0);
        EXPECT_EQ(r.P, static_cast<uint8_t>((c.p & ~SCPU_P_D) | SCPU_P_I));
        EXPECT_EQ(r.S, (c.e ? 0x01FF : 0x1FFF) - c.pushes);
        const uint32_t top = c.e ? 0x01FF : 0x1FFF;
        // In emulation mode bit 5 is pushed as 1 and bit 4, the break flag, as 0 for a hardware
        // interrupt: $3F is pushed as $2F. In native mode those two bits are the widths and P is
        // pushed unchanged.
        const uint8_t pushed_p = c.e ? static_cast<uint8_t>((c.p | 0x20) & ~0x10) : c.p;
        // P is pushed last and so lies lowest. For native entry from $1FFF it is at $1FFC,
        // followed by $1C at $1FFD and $88 at $1FFE.
        EXPECT_EQ(wram(top - c.pushes + 1), pushed_p);
        EXPECT_EQ(wram(top - c.pushes + 2), 0x1C);
        EXPECT_EQ(wram(top - c.pushes + 3), 0x88);
        EXPECT_EQ(machine->scpu.stop_flag, 0);
        // The handler runs next.
        EXPECT_EQ(step_ok(), 2u);
    }
}

// ---------------------------------------------------------------- code guard

TEST_F(ScpuProgramTest, StraddlingInstructionTakesItsThirdByteFromTheBankStart)
{
    enter(kStraddle);
    // The instruction's third byte is fetched from here. It must be $12 to match the copy; the
    // second half of the test puts $13 there.
    wram(0x0000) = 0x12;  // $01:0000 mirrors WRAM $0000
    wram(0x1234) = 0x77;
    EXPECT_EQ(step_ok(), 4u);
    EXPECT_EQ(r.A & 0xFF, 0x77);
    EXPECT_EQ(r.PBR, 0x01);
    EXPECT_EQ(r.PC, 0x0001);
    // No page function for $01:00.
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("UNKNOWN_SCPU_CONTEXT", 0x010001);

    SetUp();
    enter(kStraddle);
    wram(0x0000) = 0x13;
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("SOURCE_BYTE_GUARD_MISMATCH", 0x01FFFE);
    EXPECT_EQ(machine->bus.bus_stop, BUS_CODE_GUARD);
    // Names the byte that differed, while the processor's failure address names the start of the
    // instruction.
    EXPECT_EQ(machine->bus.bus_failure_address, 0x010000u);
    EXPECT_EQ(machine->bus.bus_failure_value, 0x13);
}

TEST_F(ScpuProgramTest, ChangedOperandByteStopsWithCodeGuard)
{
    // $841C is $841A + 2, the third byte of kLdaAbs. The copy and the row still agree with each
    // other; only the memory differs.
    rom[lorom_offset(0x00841C)] = 0x99;  // LDA $1234 at $841A: high operand byte
    enter(kLdaAbs);
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("SOURCE_BYTE_GUARD_MISMATCH", 0x00841A);
    EXPECT_EQ(machine->scpu.scpu_failure_context, key(kLdaAbs));
    EXPECT_EQ(machine->bus.bus_stop, BUS_CODE_GUARD);
    EXPECT_EQ(machine->bus.bus_failure_address, 0x00841Cu);
    EXPECT_EQ(machine->bus.bus_failure_value, 0x99);
    EXPECT_EQ(machine->bus.timing.instruction_open, 0);
}

TEST_F(ScpuProgramTest, GuardRefusesACopyThatDoesNotMatchTheRow)
{
    ScpuOps ops{};
    // Binds the services to this bus so that the guard can be called directly, without a step.
    bus_make_scpu_ops(&ops, &machine->bus);
    enter(kLdaAbs);
    struct Case {
        const char* name;
        uint32_t address;
        uint8_t bytes[3];
        uint64_t length;
    };
    const Case cases[] = {
        {"length differs", 0x00841A, {0xAD, 0x34, 0x12}, 2},
        {"opcode differs", 0x00841A, {0xAE, 0x34, 0x12}, 3},
        {"address differs", 0x00841B, {0xAD, 0x34, 0x12}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each call, so that the stop checked below is the one this call recorded.
        machine->bus.bus_stop = BUS_OK;
        EXPECT_EQ(scpu_guard_source(machine.get(), &ops, c.address, c.bytes, c.length), 2);
        EXPECT_STREQ(machine->scpu.reason, "SOURCE_BYTE_GUARD_MISMATCH");
        // Here the copy disagrees with the admitted row, and the bus reports
        // BUS_TIMING_UNAVAILABLE. BUS_CODE_GUARD stands for the other failure, where the copy fits
        // its row but the memory does not.
        EXPECT_EQ(machine->bus.bus_stop, BUS_TIMING_UNAVAILABLE);
        EXPECT_EQ(machine->bus.bus_failure_address, c.address);
        EXPECT_EQ(machine->bus.bus_failure_value, c.bytes[0]);
        EXPECT_EQ(machine->bus.timing.instruction_open, 0);
    }
    // With nothing open, the data owners refuse.
    uint8_t value = 0;
    EXPECT_EQ(scpu_read8(machine.get(), &ops, 0x001234, &value), 2);
    EXPECT_STREQ(machine->scpu.reason, "UNOWNED_OR_FAILED_READ8");
}

// A JSL's fourth byte is checked without a bus cycle: ROM or known WRAM only.
TEST_F(ScpuProgramTest, LongCallBankByteIsPeekedAtTheGuard)
{
    rom[lorom_offset(0x00840E)] = 0x7E;  // the bank byte in ROM differs from the copy
    enter(kJsl);
    r.S = 0x1FFF;
    EXPECT_EQ(machine_step(machine.get()), 2);
    EXPECT_EQ(machine->bus.bus_stop, BUS_CODE_GUARD);
    EXPECT_EQ(machine->bus.bus_failure_address, 0x00840Eu);
    EXPECT_EQ(machine->bus.bus_failure_value, 0x7E);
    // The peek took no bus cycle: only the three fetched bytes were counted.
    EXPECT_EQ(machine->bus.timing.counted_cycles, 3);
}

// ------------------------------------------------- the vectors' bus cycles

// The class case: guard, the pushes the instruction makes, the timing charge.
// Other register effects do not change the bus cycles and are left out.
int run_class_case(Machine* m, const ScpuOps* ops, const TestInstruction& i, ClassKind kind)
{
    if (guard(m, ops, i) != 0)
        return 2;
    ScpuRegisters& r = *scpu_registers(m);
    const bool m8 = mode_m8(i.mode);
    const bool x8 = mode_x8(i.mode);
    // Pushes one or two bytes, high byte first, as the class's width demands. If the high byte is
    // refused, the low byte is not tried.
    auto push16 = [&](uint16_t v, bool eight) {
        if (!eight && scpu_push8(m, ops, static_cast<uint8_t>(v >> 8)) != 0)
            return 2;
        return scpu_push8(m, ops, static_cast<uint8_t>(v));
    };
    int result = 0;
    switch (kind) {
    case PUSH_BYTE:
        // Opcode $08 pushes P and $4B pushes PBR. The one other PUSH_BYTE class is $8B, which
        // pushes DBR.
        result = scpu_push8(m, ops, i.bytes[0] == 0x08 ? r.P : i.bytes[0] == 0x4B ? r.PBR : r.DBR);
        break;
    case PUSH_M: result = push16(r.A, m8); break;
    case PUSH_X: result = push16(i.bytes[0] == 0xDA ? r.X : r.Y, x8); break;
    default: break;
    }
    if (result != 0)
        return 2;
    r.PC = static_cast<uint16_t>(i.address + i.length);
    // The mode is unchanged for every class, XCE included, because register effects are not
    // carried out here. The address behind a class instruction lies inside its slot or at the next
    // one.
    if (scpu_check_successor(m, scpu_make_context(i.address + i.length, i.mode)) != 0)
        return 2;
    return scpu_charge_timing(m, ops, i.base);
}

uint32_t vector_mode(const nlohmann::json& state)
{
    // Tested first because emulation mode has a value of its own and is not told by P's bits.
    if (state["e"].get<int>() == 1)
        return SCPU_MODE_E;
    const uint32_t p = state["p"].get<uint32_t>();
    // P.M (bit 5) becomes bit 1 and P.X (bit 4) becomes bit 0, the layout that mode_m8 and mode_x8
    // read. P = $20 gives 2, an 8-bit accumulator with 16-bit index registers.
    return ((p & 0x20) ? 2u : 0u) | ((p & 0x10) ? 1u : 0u);
}

// Every vector of every file: the class's row in the vector's mode must plan
// exactly the vector's number of bus cycles, and the case must make them.
// For pushes the stack addresses, the bytes and the final S must agree too.
TEST_F(ScpuProgramTest, VectorClassesTakeTheVectorsCycles)
{
    const std::filesystem::path dir = std::filesystem::path(PORTAVEL_ORACLE_DIR) / "65816";
    // The vectors are optional data, so a checkout without them skips the test instead of failing
    // it.
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "no test vectors at " << dir;
    ScpuOps ops{};
    bus_make_scpu_ops(&ops, &machine->bus);
    size_t files = 0;
    size_t checked = 0;
    for (size_t c = 0; c < kClassCount; ++c) {
        const VectorClass vc = kVectorClasses[c];
        for (const char* suffix : {".e.json", ".n.json"}) {
            char name[16];
            std::snprintf(name, sizeof name, "%02x%s", vc.opcode, suffix);
            std::ifstream in(dir / name);
            // A class may lack one of its two files, so one that cannot be opened is passed over
            // here; the exact count at the end notices when a file disappears.
            if (!in)
                continue;
            ++files;
            const nlohmann::json tests = nlohmann::json::parse(in);
            // Every file read gives vectors; how many depends on the sample.
            EXPECT_GT(tests.size(), 0u) << name;
            for (const auto& t : tests) {
                const auto& initial = t["initial"];
                const uint32_t mode = vector_mode(initial);
                size_t m = 0;
                // Ends because vector_mode returns only modes listed in kClassModes.
                while (kClassModes[m] != mode)
                    ++m;
                const TestInstruction i = class_instruction(c, m);
                SCOPED_TRACE(t["name"].get<std::string>());
                // The vector's registers go in first and enter() adjusts them afterwards. It
                // replaces the vector's PC and PBR with the class's own slot, which does not alter
                // the number of cycles.
                r.A = initial["a"].get<uint16_t>();
                r.X = initial["x"].get<uint16_t>();
                r.Y = initial["y"].get<uint16_t>();
                r.D = initial["d"].get<uint16_t>();
                r.DBR = initial["dbr"].get<uint8_t>();
                r.S = initial["s"].get<uint16_t>();
                r.P = initial["p"].get<uint8_t>();
                r.E = initial["e"].get<uint8_t>();
                enter(i);  // PC, PBR and the domain: S in page 1, high index bytes 0
                const uint64_t before = machine->scpu.scpu_completed_cycles;
                // Calls the case directly, because the class pages have no page function. It is
                // fatal because a stop would spoil the vectors after it.
                ASSERT_EQ(run_class_case(machine.get(), &ops, i, vc.kind), 0) << machine->scpu.reason;
                const size_t vector_cycles = t["cycles"].size();
                EXPECT_EQ(machine->scpu.scpu_completed_cycles - before, vector_cycles);
                // The first check covers the cycles charged by the plan, this one the cycles the
                // bus counted, so a wrong row and a wrong case are both caught.
                EXPECT_EQ(static_cast<size_t>(machine->bus.timing.counted_cycles), vector_cycles);
                if (vc.kind == PUSH_BYTE || vc.kind == PUSH_M || vc.kind == PUSH_X) {
                    EXPECT_EQ(r.S, t["final"]["s"].get<uint16_t>());
                    for (const auto& cycle : t["cycles"]) {
                        const std::string pins = cycle[2].get<std::string>();
                        // The fourth character of the pin string marks a write; fetches and
                        // internal cycles are passed over.
                        if (pins[3] != 'w')
                            continue;
                        const uint32_t at = cycle[0].get<uint32_t>();
                        ASSERT_LT(at, 0x10000u);
                        // PHK pushes PBR, which enter() has set to 0 for this program's slot, so
                        // its byte cannot be compared with the vector's. Its stack pointer and
                        // cycles are still checked.
                        if (vc.opcode != 0x4B) {  // PHK: this bank is not the vector's
                            EXPECT_EQ(wram(at), cycle[1].get<uint8_t>()) << "at " << at;
                        }
                    }
                }
                ++checked;
            }
        }
    }
    // 41 classes with two suffixes give 82 possible names, of which 65 files are expected. The
    // number must be changed together with the class list or the set of vector files.
    EXPECT_EQ(files, 65u);
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(machine->scpu.stop_flag, 0);
}

} // namespace
