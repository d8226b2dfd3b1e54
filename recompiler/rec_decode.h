// The decoder: the instruction set of the generated S-CPU program and the
// decoding of one instruction from a code source at an address in a mode.
//
// The set is 69 mnemonics in 14 addressing forms, 165 opcodes. Every other
// opcode is refused: the generated program never executes one, so the
// recompiler has no case for it.
#pragma once

#include <cstdint>

#include "recompiler/rec_error.h"
#include "recompiler/rec_source.h"

enum RecMnemonic : uint8_t {
    REC_NONE = 0,  // an opcode outside the set
    REC_ADC, REC_AND, REC_ASL, REC_BCC, REC_BCS, REC_BEQ, REC_BMI, REC_BNE, REC_BPL, REC_BRA,
    REC_BRL, REC_BVS, REC_CLC, REC_CMP, REC_CPX, REC_CPY, REC_DEC, REC_DEX, REC_DEY, REC_EOR,
    REC_INC, REC_INX, REC_INY, REC_JMP, REC_JSL, REC_JSR, REC_LDA, REC_LDX, REC_LDY, REC_LSR,
    REC_NOP, REC_ORA, REC_PHA, REC_PHB, REC_PHD, REC_PHK, REC_PHP, REC_PHX, REC_PHY, REC_PLA,
    REC_PLB, REC_PLD, REC_PLP, REC_PLX, REC_PLY, REC_REP, REC_ROL, REC_ROR, REC_RTI, REC_RTL,
    REC_RTS, REC_SBC, REC_SEC, REC_SEI, REC_SEP, REC_STA, REC_STX, REC_STY, REC_STZ, REC_TAX,
    REC_TAY, REC_TCD, REC_TXA, REC_TXS, REC_TXY, REC_TYA, REC_TYX, REC_XBA, REC_XCE,
    REC_MNEMONIC_COUNT
};

enum RecForm : uint8_t {
    REC_FORM_IMPLIED = 0,              // no operand, not the stack
    REC_FORM_STACK,                    // pushes, pulls and returns
    REC_FORM_ACCUMULATOR,              // ASL A and the like
    REC_FORM_IMMEDIATE,                // #imm, 8 or 16 bits by M or X (REP/SEP 8)
    REC_FORM_DIRECT,                   // dp
    REC_FORM_DIRECT_INDIRECT_LONG,     // [dp]
    REC_FORM_DIRECT_INDIRECT_LONG_Y,   // [dp],Y
    REC_FORM_ABSOLUTE,                 // abs
    REC_FORM_ABSOLUTE_X,               // abs,X
    REC_FORM_ABSOLUTE_Y,               // abs,Y
    REC_FORM_LONG,                     // long
    REC_FORM_LONG_X,                   // long,X
    REC_FORM_RELATIVE,                 // 8-bit displacement
    REC_FORM_RELATIVE_LONG,            // 16-bit displacement
    REC_FORM_COUNT
};

// One entry of the opcode table.
struct RecOpcode {
    RecMnemonic mnemonic;  // REC_NONE outside the set
    RecForm form;
};

// One decoded instruction. mode is the context's E << 2 | M << 1 | X (the
// SCPU_MODE_ values: 0 to 3 native, 7 emulation). bytes hold the length
// bytes as fetched, with PC wrapping inside the bank.
struct RecInstruction {
    uint32_t address;   // 24-bit address of the opcode
    uint32_t mode;
    uint8_t opcode;
    RecMnemonic mnemonic;
    RecForm form;
    uint8_t length;     // 1 to 4
    uint8_t bytes[4];
    uint32_t operand;   // the bytes after the opcode, little endian
};

// The table entry of an opcode.
RecOpcode rec_decode_opcode(uint8_t opcode);
// The upper-case name of a mnemonic ("ADC"), "???" for REC_NONE.
const char* rec_decode_mnemonic_name(RecMnemonic mnemonic);
// The name of a form as the program's texts write it ("absolute-x"); null
// past the last form.
const char* rec_decode_form_name(RecForm form);
// A mode's name as used in the recompiler's texts: "E", "M16X16", "M16X8",
// "M8X16", "M8X8"; null for a value that is no mode (E = 1 needs M = X = 1).
const char* rec_decode_mode_name(uint32_t mode);
// 1 when the mode is one of the five the S-CPU can be in.
int rec_decode_mode_valid(uint32_t mode);

// The accumulator-width (M) and index-width (X) flags of a mode, 1 meaning
// 8 bits; in emulation mode both are 1.
inline uint32_t rec_mode_m8(uint32_t mode) { return (mode >> 1) & 1; }
inline uint32_t rec_mode_x8(uint32_t mode) { return mode & 1; }
inline uint32_t rec_mode_e(uint32_t mode) { return (mode >> 2) & 1; }

// Whether the instruction's operand is an X or Y register value (LDX, LDY,
// STX, STY, CPX, CPY and the pushes and pulls of X and Y): its width is X's.
int rec_decode_index_operand(RecMnemonic mnemonic);
// The instruction's data width in bits (8 or 16): X's for index operands,
// M's for everything else that has one.
uint32_t rec_decode_data_width(const RecInstruction* instruction);
// The width in bits of the data the instruction moves or computes, as the
// figures' `width` lines count it: the register it writes or compares, or its
// memory operand. X's for the index loads, stores, compares, pushes and pulls,
// the transfers into X or Y (TAX, TAY, TXY, TYX) and the index steps (INX,
// INY, DEX, DEY); M's for the accumulator's forms, the memory-only forms and
// TXA, TYA; 16 for D (TCD, PHD, PLD) and for S in native mode (TXS); 8 for
// the byte registers (PHB, PLB, PHK, PHP, PLP), for XBA, whose flags take the
// new low byte, and for TXS in emulation mode. 0 for an instruction that
// moves no data: branches, jumps, calls, returns, REP, SEP, CLC, SEC, SEI,
// NOP and XCE.
uint32_t rec_decode_operation_width(const RecInstruction* instruction);

// Decode the instruction at a 24-bit address in a mode from the source: the
// opcode, its form, its length (an immediate's size follows M, or X for LDX,
// LDY, CPX and CPY; REP and SEP always take one byte) and its bytes, fetched
// with PC wrapping inside the bank. Refuses an invalid mode, an opcode outside
// the set (naming the address and the byte) and a byte the source does not
// hold (naming its address).
int rec_decode_instruction(const RecCodeSource* source, uint32_t address, uint32_t mode,
                           RecInstruction* out, RecError* error);

// The 24-bit address of the instruction that follows in the bank: the
// address after its last byte, with PC wrapping inside the bank.
uint32_t rec_decode_next_address(const RecInstruction* instruction);

// A short disassembly ("LDA [$12],Y", "BNE $8130", "JSL $01:8000") into a
// caller buffer of at least 32 bytes.
void rec_decode_disassemble(const RecInstruction* instruction, char* text, uint32_t capacity);
