// The admitted-context row of a decoded instruction: key, address, operand,
// timing-plan flags, opcode, length, pointer-read count and base cycles, as
// the machine core's code guard and timing owner read them.
#pragma once

#include <cstdint>

#include "core/admitted_context.h"
#include "recompiler/rec_decode.h"

// The instruction's row in its mode.
AdmittedContext rec_row_build(const RecInstruction* instruction);

// The parts of the row on their own. Base cycles are the data sheet's count
// for the instruction in its M, X and E, including the additions for a 16-bit
// operand, a 16-bit read-modify-write, native-mode RTI and the unconditional
// index cycle, and excluding the four conditional additions of the plan
// (direct-page low byte, page crossing, branch taken, emulation page).
uint32_t rec_row_timing_flags(const RecInstruction* instruction);
uint8_t rec_row_base_cycles(const RecInstruction* instruction);

// Instruction classes the rows and the emitter share.
int rec_row_is_conditional_branch(RecMnemonic mnemonic);
// A read-modify-write of memory: ASL, LSR, ROL, ROR, INC, DEC on dp, abs or abs,X.
int rec_row_is_memory_rmw(const RecInstruction* instruction);
// A store: STA, STX, STY, STZ.
int rec_row_is_store(RecMnemonic mnemonic);
// An absolute, absolute,X or absolute,Y operand that addresses data (every
// one but JMP's and JSR's): the case proves DBR = 0 before it.
int rec_row_is_absolute_data(const RecInstruction* instruction);
