// The decoder: opcode table, lengths and disassembly.
#include "recompiler/rec_decode.h"

#include <array>
#include <cstdio>

namespace {

// Turns the bytes at an address of an S-CPU program into one described instruction, and answers
// questions about its length, data width, successor and text. The sparse opcode list is expanded
// at compile time into a table with a slot for each byte value, where a zeroed slot marks an
// opcode outside the set. Decoding checks the mode first, fetches and looks up the opcode, works
// out the length from the form and the mode, then gathers the operand bytes. The width,
// next-address and disassembly functions work on the finished record and read no code bytes. The
// tables are constant and no call leaves state behind, so the functions can be called in any
// order.
struct OpcodeEntry {
    uint8_t opcode;
    RecMnemonic mnemonic;
    RecForm form;
};

// The 165 opcodes of the instruction set.
constexpr OpcodeEntry kOpcodes[] = {
    // The eight-form operations of the accumulator.
    {0x69, REC_ADC, REC_FORM_IMMEDIATE}, {0x65, REC_ADC, REC_FORM_DIRECT},
    {0x67, REC_ADC, REC_FORM_DIRECT_INDIRECT_LONG}, {0x77, REC_ADC, REC_FORM_DIRECT_INDIRECT_LONG_Y},
    {0x6D, REC_ADC, REC_FORM_ABSOLUTE}, {0x7D, REC_ADC, REC_FORM_ABSOLUTE_X},
    {0x79, REC_ADC, REC_FORM_ABSOLUTE_Y}, {0x6F, REC_ADC, REC_FORM_LONG}, {0x7F, REC_ADC, REC_FORM_LONG_X},
    {0x29, REC_AND, REC_FORM_IMMEDIATE}, {0x25, REC_AND, REC_FORM_DIRECT},
    {0x27, REC_AND, REC_FORM_DIRECT_INDIRECT_LONG}, {0x37, REC_AND, REC_FORM_DIRECT_INDIRECT_LONG_Y},
    {0x2D, REC_AND, REC_FORM_ABSOLUTE}, {0x3D, REC_AND, REC_FORM_ABSOLUTE_X},
    {0x39, REC_AND, REC_FORM_ABSOLUTE_Y}, {0x2F, REC_AND, REC_FORM_LONG}, {0x3F, REC_AND, REC_FORM_LONG_X},
    {0xC9, REC_CMP, REC_FORM_IMMEDIATE}, {0xC5, REC_CMP, REC_FORM_DIRECT},
    {0xC7, REC_CMP, REC_FORM_DIRECT_INDIRECT_LONG}, {0xD7, REC_CMP, REC_FORM_DIRECT_INDIRECT_LONG_Y},
    {0xCD, REC_CMP, REC_FORM_ABSOLUTE}, {0xDD, REC_CMP, REC_FORM_ABSOLUTE_X},
    {0xD9, REC_CMP, REC_FORM_ABSOLUTE_Y}, {0xCF, REC_CMP, REC_FORM_LONG}, {0xDF, REC_CMP, REC_FORM_LONG_X},
    {0x49, REC_EOR, REC_FORM_IMMEDIATE}, {0x45, REC_EOR, REC_FORM_DIRECT},
    {0x47, REC_EOR, REC_FORM_DIRECT_INDIRECT_LONG}, {0x57, REC_EOR, REC_FORM_DIRECT_INDIRECT_LONG_Y},
    {0x4D, REC_EOR, REC_FORM_ABSOLUTE}, {0x5D, REC_EOR, REC_FORM_ABSOLUTE_X},
    {0x59, REC_EOR, REC_FORM_ABSOLUTE_Y}, {0x4F, REC_EOR, REC_FORM_LONG}, {0x5F, REC_EOR, REC_FORM_LONG_X},
    {0xA9, REC_LDA, REC_FORM_IMMEDIATE}, {0xA5, REC_LDA, REC_FORM_DIRECT},
    {0xA7, REC_LDA, REC_FORM_DIRECT_INDIRECT_LONG}, {0xB7, REC_LDA, REC_FORM_DIRECT_INDIRECT_LONG_Y},
    {0xAD, REC_LDA, REC_FORM_ABSOLUTE}, {0xBD, REC_LDA, REC_FORM_ABSOLUTE_X},
    {0xB9, REC_LDA, REC_FORM_ABSOLUTE_Y}, {0xAF, REC_LDA, REC_FORM_LONG}, {0xBF, REC_LDA, REC_FORM_LONG_X},
    {0x09, REC_ORA, REC_FORM_IMMEDIATE}, {0x05, REC_ORA, REC_FORM_DIRECT},
    {0x07, REC_ORA, REC_FORM_DIRECT_INDIRECT_LONG}, {0x17, REC_ORA, REC_FORM_DIRECT_INDIRECT_LONG_Y},
    {0x0D, REC_ORA, REC_FORM_ABSOLUTE}, {0x1D, REC_ORA, REC_FORM_ABSOLUTE_X},
    {0x19, REC_ORA, REC_FORM_ABSOLUTE_Y}, {0x0F, REC_ORA, REC_FORM_LONG}, {0x1F, REC_ORA, REC_FORM_LONG_X},
    {0xE9, REC_SBC, REC_FORM_IMMEDIATE}, {0xE5, REC_SBC, REC_FORM_DIRECT},
    {0xE7, REC_SBC, REC_FORM_DIRECT_INDIRECT_LONG}, {0xF7, REC_SBC, REC_FORM_DIRECT_INDIRECT_LONG_Y},
    {0xED, REC_SBC, REC_FORM_ABSOLUTE}, {0xFD, REC_SBC, REC_FORM_ABSOLUTE_X},
    {0xF9, REC_SBC, REC_FORM_ABSOLUTE_Y}, {0xEF, REC_SBC, REC_FORM_LONG}, {0xFF, REC_SBC, REC_FORM_LONG_X},
    {0x85, REC_STA, REC_FORM_DIRECT},
    {0x87, REC_STA, REC_FORM_DIRECT_INDIRECT_LONG}, {0x97, REC_STA, REC_FORM_DIRECT_INDIRECT_LONG_Y},
    {0x8D, REC_STA, REC_FORM_ABSOLUTE}, {0x9D, REC_STA, REC_FORM_ABSOLUTE_X},
    {0x99, REC_STA, REC_FORM_ABSOLUTE_Y}, {0x8F, REC_STA, REC_FORM_LONG}, {0x9F, REC_STA, REC_FORM_LONG_X},
    // Shifts, rotations, increments and decrements.
    {0x0A, REC_ASL, REC_FORM_ACCUMULATOR}, {0x06, REC_ASL, REC_FORM_DIRECT},
    {0x0E, REC_ASL, REC_FORM_ABSOLUTE}, {0x1E, REC_ASL, REC_FORM_ABSOLUTE_X},
    {0x4A, REC_LSR, REC_FORM_ACCUMULATOR}, {0x46, REC_LSR, REC_FORM_DIRECT},
    {0x4E, REC_LSR, REC_FORM_ABSOLUTE}, {0x5E, REC_LSR, REC_FORM_ABSOLUTE_X},
    {0x2A, REC_ROL, REC_FORM_ACCUMULATOR}, {0x26, REC_ROL, REC_FORM_DIRECT},
    {0x2E, REC_ROL, REC_FORM_ABSOLUTE}, {0x3E, REC_ROL, REC_FORM_ABSOLUTE_X},
    {0x6A, REC_ROR, REC_FORM_ACCUMULATOR}, {0x66, REC_ROR, REC_FORM_DIRECT},
    {0x6E, REC_ROR, REC_FORM_ABSOLUTE}, {0x7E, REC_ROR, REC_FORM_ABSOLUTE_X},
    {0x1A, REC_INC, REC_FORM_ACCUMULATOR}, {0xE6, REC_INC, REC_FORM_DIRECT},
    {0xEE, REC_INC, REC_FORM_ABSOLUTE}, {0xFE, REC_INC, REC_FORM_ABSOLUTE_X},
    {0x3A, REC_DEC, REC_FORM_ACCUMULATOR}, {0xC6, REC_DEC, REC_FORM_DIRECT},
    {0xCE, REC_DEC, REC_FORM_ABSOLUTE}, {0xDE, REC_DEC, REC_FORM_ABSOLUTE_X},
    // The index registers and STZ.
    {0xE0, REC_CPX, REC_FORM_IMMEDIATE}, {0xE4, REC_CPX, REC_FORM_DIRECT}, {0xEC, REC_CPX, REC_FORM_ABSOLUTE},
    {0xC0, REC_CPY, REC_FORM_IMMEDIATE}, {0xC4, REC_CPY, REC_FORM_DIRECT}, {0xCC, REC_CPY, REC_FORM_ABSOLUTE},
    {0xA2, REC_LDX, REC_FORM_IMMEDIATE}, {0xA6, REC_LDX, REC_FORM_DIRECT},
    {0xAE, REC_LDX, REC_FORM_ABSOLUTE}, {0xBE, REC_LDX, REC_FORM_ABSOLUTE_Y},
    {0xA0, REC_LDY, REC_FORM_IMMEDIATE}, {0xA4, REC_LDY, REC_FORM_DIRECT},
    {0xAC, REC_LDY, REC_FORM_ABSOLUTE}, {0xBC, REC_LDY, REC_FORM_ABSOLUTE_X},
    {0x86, REC_STX, REC_FORM_DIRECT}, {0x8E, REC_STX, REC_FORM_ABSOLUTE},
    {0x84, REC_STY, REC_FORM_DIRECT}, {0x8C, REC_STY, REC_FORM_ABSOLUTE},
    {0x64, REC_STZ, REC_FORM_DIRECT}, {0x9C, REC_STZ, REC_FORM_ABSOLUTE}, {0x9E, REC_STZ, REC_FORM_ABSOLUTE_X},
    // Branches, jumps and calls.
    {0x90, REC_BCC, REC_FORM_RELATIVE}, {0xB0, REC_BCS, REC_FORM_RELATIVE}, {0xF0, REC_BEQ, REC_FORM_RELATIVE},
    {0x30, REC_BMI, REC_FORM_RELATIVE}, {0xD0, REC_BNE, REC_FORM_RELATIVE}, {0x10, REC_BPL, REC_FORM_RELATIVE},
    {0x70, REC_BVS, REC_FORM_RELATIVE}, {0x80, REC_BRA, REC_FORM_RELATIVE},
    {0x82, REC_BRL, REC_FORM_RELATIVE_LONG},
    {0x4C, REC_JMP, REC_FORM_ABSOLUTE}, {0x5C, REC_JMP, REC_FORM_LONG},
    {0x20, REC_JSR, REC_FORM_ABSOLUTE}, {0x22, REC_JSL, REC_FORM_LONG},
    // The stack.
    {0x48, REC_PHA, REC_FORM_STACK}, {0x8B, REC_PHB, REC_FORM_STACK}, {0x0B, REC_PHD, REC_FORM_STACK},
    {0x4B, REC_PHK, REC_FORM_STACK}, {0x08, REC_PHP, REC_FORM_STACK}, {0xDA, REC_PHX, REC_FORM_STACK},
    {0x5A, REC_PHY, REC_FORM_STACK}, {0x68, REC_PLA, REC_FORM_STACK}, {0xAB, REC_PLB, REC_FORM_STACK},
    {0x2B, REC_PLD, REC_FORM_STACK}, {0x28, REC_PLP, REC_FORM_STACK}, {0xFA, REC_PLX, REC_FORM_STACK},
    {0x7A, REC_PLY, REC_FORM_STACK}, {0x40, REC_RTI, REC_FORM_STACK}, {0x6B, REC_RTL, REC_FORM_STACK},
    {0x60, REC_RTS, REC_FORM_STACK},
    // Status, registers and the rest.
    {0xC2, REC_REP, REC_FORM_IMMEDIATE}, {0xE2, REC_SEP, REC_FORM_IMMEDIATE},
    {0x18, REC_CLC, REC_FORM_IMPLIED}, {0x38, REC_SEC, REC_FORM_IMPLIED}, {0x78, REC_SEI, REC_FORM_IMPLIED},
    {0xEA, REC_NOP, REC_FORM_IMPLIED}, {0xE8, REC_INX, REC_FORM_IMPLIED}, {0xC8, REC_INY, REC_FORM_IMPLIED},
    {0xCA, REC_DEX, REC_FORM_IMPLIED}, {0x88, REC_DEY, REC_FORM_IMPLIED}, {0xAA, REC_TAX, REC_FORM_IMPLIED},
    {0xA8, REC_TAY, REC_FORM_IMPLIED}, {0x5B, REC_TCD, REC_FORM_IMPLIED}, {0x8A, REC_TXA, REC_FORM_IMPLIED},
    {0x9A, REC_TXS, REC_FORM_IMPLIED}, {0x9B, REC_TXY, REC_FORM_IMPLIED}, {0x98, REC_TYA, REC_FORM_IMPLIED},
    {0xBB, REC_TYX, REC_FORM_IMPLIED}, {0xEB, REC_XBA, REC_FORM_IMPLIED}, {0xFB, REC_XCE, REC_FORM_IMPLIED},
};

// Catches a dropped or added entry at compile time. It tests the count alone: an opcode listed
// twice in place of another would still make 165, and the later entry would win in make_table.
static_assert(sizeof kOpcodes / sizeof kOpcodes[0] == 165);

// Spreads the list over all 256 byte values, so that a lookup is one index and not a search.
constexpr std::array<RecOpcode, 256> make_table()
{
    // The empty braces matter: they zero each slot, and zero is REC_NONE. An opcode that the list
    // lacks, such as $00, therefore reads as outside the set. Its form reads as REC_FORM_IMPLIED,
    // also zero, so test the mnemonic before using the form.
    std::array<RecOpcode, 256> table{};
    for (const OpcodeEntry& entry : kOpcodes)
        table[entry.opcode] = RecOpcode{entry.mnemonic, entry.form};
    return table;
}

// Built by the compiler, so it is ready before any code runs and does not depend on the order in
// which static objects are initialized.
constexpr std::array<RecOpcode, 256> kTable = make_table();

// Indexed by RecMnemonic, so the order must follow the enum exactly. The bound rejects a surplus
// name, but a missing one would leave a null at the end and shift the names after the gap.
constexpr const char* kNames[REC_MNEMONIC_COUNT] = {
    "???", "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BMI", "BNE", "BPL", "BRA", "BRL", "BVS", "CLC",
    "CMP", "CPX", "CPY", "DEC", "DEX", "DEY", "EOR", "INC", "INX", "INY", "JMP", "JSL", "JSR", "LDA",
    "LDX", "LDY", "LSR", "NOP", "ORA", "PHA", "PHB", "PHD", "PHK", "PHP", "PHX", "PHY", "PLA", "PLB",
    "PLD", "PLP", "PLX", "PLY", "REP", "ROL", "ROR", "RTI", "RTL", "RTS", "SBC", "SEC", "SEI", "SEP",
    "STA", "STX", "STY", "STZ", "TAX", "TAY", "TCD", "TXA", "TXS", "TXY", "TYA", "TYX", "XBA", "XCE",
};

// The instruction's length in its mode.
uint8_t instruction_length(RecMnemonic mnemonic, RecForm form, uint32_t mode)
{
    // The form settles the length except for immediates, where the mode decides. The count
    // includes the opcode byte.
    switch (form) {
    case REC_FORM_IMPLIED:
    case REC_FORM_STACK:
    case REC_FORM_ACCUMULATOR:
        return 1;
    case REC_FORM_IMMEDIATE:
        // Must come before the width tests: the operand of REP and SEP is a mask for the 8-bit P,
        // so it stays one byte even when M and X are 0.
        if (mnemonic == REC_REP || mnemonic == REC_SEP)
            return 2;
        // Of the index mnemonics only LDX, LDY, CPX and CPY have an immediate form in the table.
        // In mode 1 (M = 0, X = 1) LDX # takes 2 bytes while LDA # takes 3, so decoding with the
        // wrong mode would misplace each instruction that follows.
        if (rec_decode_index_operand(mnemonic))
            return rec_mode_x8(mode) ? 2 : 3;
        return rec_mode_m8(mode) ? 2 : 3;
    case REC_FORM_DIRECT:
    case REC_FORM_DIRECT_INDIRECT_LONG:
    case REC_FORM_DIRECT_INDIRECT_LONG_Y:
    case REC_FORM_RELATIVE:
        return 2;
    case REC_FORM_ABSOLUTE:
    case REC_FORM_ABSOLUTE_X:
    case REC_FORM_ABSOLUTE_Y:
    case REC_FORM_RELATIVE_LONG:
        return 3;
    case REC_FORM_LONG:
    case REC_FORM_LONG_X:
        return 4;
    // Not reached for a form from kOpcodes. A new form needs its own case above, or its length
    // would be 0 and no operand byte would be fetched.
    default:
        return 0;
    }
}

} // namespace

RecOpcode rec_decode_opcode(uint8_t opcode)
{
    // No range check is needed: a uint8_t cannot exceed the 256 slots.
    return kTable[opcode];
}

const char* rec_decode_mnemonic_name(RecMnemonic mnemonic)
{
    return mnemonic < REC_MNEMONIC_COUNT ? kNames[mnemonic] : kNames[0];
}

const char* rec_decode_form_name(RecForm form)
{
    // In the order of RecForm.
    static const char* const names[REC_FORM_COUNT] = {
        "implied",  "stack",      "accumulator", "immediate", "direct", "dp-indirect-long", "dp-indirect-long-y",
        "absolute", "absolute-x", "absolute-y",  "long",      "long-x", "relative",         "relative-long"};
    // Unlike the mnemonic names, an unknown form gives null, which a caller must test before
    // printing.
    return form < REC_FORM_COUNT ? names[form] : nullptr;
}

int rec_decode_mode_valid(uint32_t mode)
{
    // Modes 4 to 6 have E set with M or X clear: 5, for example, is E = 1, M = 0, X = 1. Values
    // from 8 up have bits beyond the three flags.
    return mode <= 3 || mode == 7;
}

const char* rec_decode_mode_name(uint32_t mode)
{
    // The cases must match rec_decode_mode_valid, so that a mode that passes there has a name
    // here. rec_emit_case prints the result without a null test and so relies on a valid mode.
    switch (mode) {
    case 0: return "M16X16";
    case 1: return "M16X8";
    case 2: return "M8X16";
    case 3: return "M8X8";
    case 7: return "E";
    default: return nullptr;
    }
}

int rec_decode_index_operand(RecMnemonic mnemonic)
{
    // Both the immediate length and the data width depend on this list. INX, TAX and their kin are
    // absent because they carry no operand; rec_decode_operation_width sizes them itself.
    switch (mnemonic) {
    case REC_LDX: case REC_LDY: case REC_STX: case REC_STY: case REC_CPX: case REC_CPY:
    case REC_PHX: case REC_PHY: case REC_PLX: case REC_PLY:
        return 1;
    default:
        return 0;
    }
}

uint32_t rec_decode_data_width(const RecInstruction* instruction)
{
    // Null counts as 8 bits here, whereas rec_decode_operation_width answers 0 for it.
    if (instruction == nullptr)
        return 8;
    // Whatever is not an index operand gets M's width, even a branch or CLC, for which the answer
    // has no meaning. Use rec_decode_operation_width where such instructions can occur.
    const uint32_t eight = rec_decode_index_operand(instruction->mnemonic) ? rec_mode_x8(instruction->mode)
                                                                           : rec_mode_m8(instruction->mode);
    return eight ? 8 : 16;
}

uint32_t rec_decode_operation_width(const RecInstruction* instruction)
{
    if (instruction == nullptr)
        return 0;
    const uint32_t mode = instruction->mode;
    // Lists the exceptions to rec_decode_data_width. A new mnemonic that is not added here falls
    // through to M's width.
    switch (instruction->mnemonic) {
    // The destination register sets the width. In mode 1 (M = 0, X = 1) TAX is 8 bits wide, while
    // TXA, which falls to the default, is 16.
    case REC_TAX: case REC_TAY: case REC_TXY: case REC_TYX:
    case REC_INX: case REC_INY: case REC_DEX: case REC_DEY:
        return rec_mode_x8(mode) ? 8 : 16;
    case REC_TCD: case REC_PHD: case REC_PLD:
        return 16;
    // In emulation mode the high byte of S is fixed at $01, so only the low byte is moved;
    // emit_implied builds S in the same way.
    case REC_TXS:
        return rec_mode_e(mode) ? 8 : 16;
    case REC_XBA: case REC_PHB: case REC_PLB: case REC_PHK: case REC_PHP: case REC_PLP:
        return 8;
    case REC_BCC: case REC_BCS: case REC_BEQ: case REC_BMI: case REC_BNE: case REC_BPL:
    case REC_BRA: case REC_BRL: case REC_BVS: case REC_JMP: case REC_JSL: case REC_JSR:
    case REC_RTI: case REC_RTL: case REC_RTS: case REC_REP: case REC_SEP: case REC_CLC:
    case REC_SEC: case REC_SEI: case REC_NOP: case REC_XCE:
        return 0;
    default:
        // PHX, PHY, PLX and PLY get X's width through this call, PHA and PLA get M's.
        return rec_decode_data_width(instruction);
    }
}

int rec_decode_instruction(const RecCodeSource* source, uint32_t address, uint32_t mode,
                           RecInstruction* out, RecError* error)
{
    // The user pointer is not tested, only handed to the read callback.
    if (source == nullptr || source->read == nullptr || out == nullptr)
        return rec_error_set(error, "no code source to decode from");
    // Bits above the 24-bit bus are dropped before anything else, so $1008000 decodes as $00:8000
    // and the stored address is always in range.
    address &= 0xFFFFFF;
    const unsigned bank = address >> 16;
    const unsigned pc = address & 0xFFFF;
    // Refused before any byte is read, because the length of an immediate cannot be known without
    // a valid mode.
    if (!rec_decode_mode_valid(mode))
        return rec_error_set(error, "$%02X:%04X: mode %u is not a mode of the S-CPU", bank, pc, unsigned(mode));

    // Built in a local and copied at the end, so a refusal leaves the caller's record untouched.
    // The zeroing is needed: the loop ORs into operand, and bytes past the length stay 0.
    RecInstruction instruction{};
    instruction.address = address;
    instruction.mode = mode;
    if (!source->read(source->user, address, &instruction.opcode))
        return rec_error_set(error, "$%02X:%04X: no code byte at this address", bank, pc);
    const RecOpcode entry = kTable[instruction.opcode];
    // This test must precede the length step, since the form in an empty slot is only the zero
    // default and would pass for a one-byte instruction.
    if (entry.mnemonic == REC_NONE)
        return rec_error_set(error, "$%02X:%04X: opcode $%02X is outside the instruction set", bank, pc,
                             unsigned(instruction.opcode));
    instruction.mnemonic = entry.mnemonic;
    instruction.form = entry.form;
    instruction.length = instruction_length(entry.mnemonic, entry.form, mode);
    instruction.bytes[0] = instruction.opcode;
    // Starts at 1 because byte 0, the opcode, is already fetched.
    for (uint32_t i = 1; i < instruction.length; ++i) {
        // The bank is held apart so that a carry out of PC cannot reach it: the second byte of an
        // instruction at $01:FFFF comes from $01:0000, not $02:0000.
        const uint32_t at = (address & 0xFF0000) | ((address + i) & 0xFFFF);
        if (!source->read(source->user, at, &instruction.bytes[i]))
            return rec_error_set(error, "$%02X:%04X: byte %u of %s lies at $%02X:%04X, which holds no code byte",
                                 bank, pc, unsigned(i), kNames[entry.mnemonic], unsigned(at >> 16),
                                 unsigned(at & 0xFFFF));
        // Byte 1 lands in bits 0 to 7, byte 2 in 8 to 15, byte 3 in 16 to 23. The bytes AD 34 12
        // give $34 | $12 << 8 = $1234.
        instruction.operand |= uint32_t(instruction.bytes[i]) << (8 * (i - 1));
    }
    *out = instruction;
    return 1;
}

uint32_t rec_decode_next_address(const RecInstruction* instruction)
{
    // 0 does not prove a null argument: a one-byte instruction at $00:FFFF also yields 0.
    if (instruction == nullptr)
        return 0;
    // Three bytes at $00:FFFE give $FFFE + 3 = $10001, cut to $0001 in the same bank. The emitter
    // stores this as the new PC, and relative targets are counted from it.
    return (instruction->address & 0xFF0000) | ((instruction->address + instruction->length) & 0xFFFF);
}

void rec_decode_disassemble(const RecInstruction* in, char* text, uint32_t capacity)
{
    if (text == nullptr || capacity == 0)
        return;
    // A null instruction gives an empty string, so a usable buffer always ends up terminated.
    if (in == nullptr) {
        text[0] = '\0';
        return;
    }
    const char* name = rec_decode_mnemonic_name(in->mnemonic);
    const uint32_t v = in->operand;
    // Needed only by the two relative forms, whose displacement counts from the following
    // instruction.
    const uint32_t next = rec_decode_next_address(in);
    switch (in->form) {
    case REC_FORM_IMPLIED:
    case REC_FORM_STACK:
        std::snprintf(text, capacity, "%s", name);
        break;
    case REC_FORM_ACCUMULATOR:
        std::snprintf(text, capacity, "%s A", name);
        break;
    case REC_FORM_IMMEDIATE:
        // The digits follow the length, which already reflects M or X at decode time: three bytes
        // print as #$1234, two as #$05.
        std::snprintf(text, capacity, in->length == 3 ? "%s #$%04X" : "%s #$%02X", name, unsigned(v));
        break;
    case REC_FORM_DIRECT:
        std::snprintf(text, capacity, "%s $%02X", name, unsigned(v));
        break;
    case REC_FORM_DIRECT_INDIRECT_LONG:
        std::snprintf(text, capacity, "%s [$%02X]", name, unsigned(v));
        break;
    case REC_FORM_DIRECT_INDIRECT_LONG_Y:
        std::snprintf(text, capacity, "%s [$%02X],Y", name, unsigned(v));
        break;
    case REC_FORM_ABSOLUTE:
        std::snprintf(text, capacity, "%s $%04X", name, unsigned(v));
        break;
    case REC_FORM_ABSOLUTE_X:
        std::snprintf(text, capacity, "%s $%04X,X", name, unsigned(v));
        break;
    case REC_FORM_ABSOLUTE_Y:
        std::snprintf(text, capacity, "%s $%04X,Y", name, unsigned(v));
        break;
    case REC_FORM_LONG:
        // Splits the 24-bit operand into bank and offset: $018000 prints as $01:8000.
        std::snprintf(text, capacity, "%s $%02X:%04X", name, unsigned(v >> 16), unsigned(v & 0xFFFF));
        break;
    case REC_FORM_LONG_X:
        std::snprintf(text, capacity, "%s $%02X:%04X,X", name, unsigned(v >> 16), unsigned(v & 0xFFFF));
        break;
    case REC_FORM_RELATIVE:
        // The int8_t cast makes the displacement signed. For a BNE at $8100 with operand $FE, next
        // is $8102 and the step is -2, giving $8100. The mask wraps the target inside the bank and
        // drops the bank bits that next carries.
        std::snprintf(text, capacity, "%s $%04X", name, unsigned((next + int8_t(v & 0xFF)) & 0xFFFF));
        break;
    case REC_FORM_RELATIVE_LONG:
        // The same sum with a 16-bit step: a BRL at $8000 with operand $FFFD has next $8003 and
        // step -3, so it prints $8000.
        std::snprintf(text, capacity, "%s $%04X", name, unsigned((next + int16_t(v & 0xFFFF)) & 0xFFFF));
        break;
    default:
        // Reached only by a record whose form is outside the enum's real values; the question mark
        // stands in for the operand.
        std::snprintf(text, capacity, "%s ?", name);
        break;
    }
}
