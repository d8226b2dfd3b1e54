// The generated sound program: link-time data that the static stages
// (apu/ssmp_static.h) select by address. Whoever links the core supplies
// exactly one program: the one generated from the user's image by the sound
// program generator (recompiler/ssmp_*), a test program generated the same
// way, or the empty sound program (generated/empty_sound_program.cpp), with
// which the APU stops at the first begin after the hand-over at $0300.
//
// A program defines every name below with external linkage.
#pragma once

#include <array>
#include <cstdint>

struct Apu;

// The begin case of the instruction at pc ($0300-$0DFD, already tested by
// the caller): guard, successor, branch decision and cycle count through
// ssmp_static_begin_case or ssmp_static_begin_branch. An address at which no
// instruction begins has no case and stops the APU. 1 begun, 0 stopped.
int ssmp_program_begin(Apu* apu, uint16_t pc);

// The finish case of the instruction that began at pc: the operation rule of
// its opcode with the instruction's operand bytes (apu/ssmp_rule.h). An
// address with no case stops the APU. 1 done, 0 stopped.
int ssmp_program_finish(Apu* apu, uint16_t pc);

// One bit per ARAM address, bit (a & 7) of byte (a >> 3): set for every code
// byte and every proved-jump-table byte of the program.
extern const std::array<uint8_t, 8192> ssmp_program_byte_map;

// The compiled-in copies of the instructions, one slice per instruction in
// address order (opcode, then operands), ssmp_source_byte_count bytes in all
// (null and 0 for the empty program).
extern const uint8_t* const ssmp_source_bytes;
extern const uint32_t ssmp_source_byte_count;

// The number of instructions (begin cases) of the program.
extern const uint32_t ssmp_program_instruction_count;
