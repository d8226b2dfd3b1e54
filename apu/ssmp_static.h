// The static sound program's two stages as the APU's cycle loop calls them:
// the begin step at the start of an instruction's first S-SMP cycle and the
// finish step in its last; the source-byte guard; the protected-byte test of
// the S-SMP bus; and the two begin helpers that the generated begin cases
// call (apu/ssmp_program.h).
//
// Instructions begin only at $0300-$0DFD. Both stages select the generated
// case of the address; an address with no case, a guard mismatch or any
// refusal inside a case stops the APU fail-closed through ssmp_stop.
#pragma once

#include <cstdint>

struct Apu;

// First and last address at which an instruction of the program may begin.
inline constexpr uint16_t SSMP_PROGRAM_FIRST = 0x0300;
inline constexpr uint16_t SSMP_PROGRAM_LAST = 0x0DFD;

// 1 when the instruction at ssmp_pc has begun and is in flight, 0 when the
// APU has stopped.
int ssmp_static_begin(Apu* apu);

// 1 when the instruction in flight has finished (its whole effect applied,
// ssmp_active 0, ssmp_instructions counted), 0 when the APU has stopped.
int ssmp_static_finish(Apu* apu);

// 1 when the length bytes of ARAM from pc (modulo 65,536) are all known and
// equal copy; otherwise the APU stops (also for no copy or length 0) and the
// result is 0. 0 without a change for a null Apu. Reads ARAM and its known
// bits directly, never through the S-SMP bus.
int ssmp_guard_source_bytes(Apu* apu, uint16_t pc, const uint8_t* copy, uint32_t length);

// 1 when address is a protected byte of the static program (its bit is set in
// ssmp_program_byte_map), else 0. ssmp_bus_write refuses to overwrite these
// bytes while the program runs.
int ssmp_is_program_byte(uint16_t address);

// The begin of an instruction that is no conditional branch: guard, then
// ssmp_active_pc = pc, ssmp_pc = pc + length, no branch taken, cycles left =
// cycles, in flight. 1, or 0 when the guard stopped the APU.
int ssmp_static_begin_case(Apu* apu, uint16_t pc, const uint8_t* copy, uint32_t length,
                           uint32_t cycles);

// The begin of a 2-byte conditional branch whose condition, taken from the
// PSW by the generated case, is `taken`: as above, with ssmp_branch_taken =
// taken and 4 cycles when taken, 2 when not.
int ssmp_static_begin_branch(Apu* apu, uint16_t pc, const uint8_t* copy, int taken);
