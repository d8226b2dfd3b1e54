// The APU's boot ROM as hand-written steps, one per instruction address of
// the 64-byte boot program at $FFC0-$FFFF, each with the exact S-SMP cycle
// count of its instruction and the cycle on which each of its memory accesses
// happens. The program clears the direct page, shows $AA/$BB in ports 0 and 1,
// copies the blocks the S-CPU sends through the ports into ARAM and finally
// jumps through $0000/$0001; only a jump to $0300 with that byte known hands
// the APU to the static sound program.
//
// The steps are called only by apu_clock_tick while apu_phase is
// APU_PHASE_IPL; each returns 1 when done and 0 when the APU has stopped.
#pragma once

#include <array>
#include <cstdint>

struct Apu;

// The boot program's bytes in the published SPC700 encoding, laid out from
// the step table; the last two bytes are the reset vector $FFC0. They only
// answer S-SMP reads of $FFC0-$FFFF while the overlay is on; no step reads
// them.
extern const std::array<uint8_t, 64> apu_ipl_rom;

// Begins the step at ssmp_pc (no step in flight, the reset stall over).
int apu_ipl_begin_step(Apu* apu);

// Called in every cycle of the step in flight, before its cycle count is
// decremented: makes the accesses the step makes in that cycle.
int apu_ipl_bus_cycle(Apu* apu);

// Called in the cycle where ssmp_cycles_left reaches 0: the step's remaining
// effect, then the step is counted.
int apu_ipl_finish_step(Apu* apu);
