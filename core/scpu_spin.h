// Spins: a short run of instructions that comes back to where it began with
// the same registers, having read only ROM and known WRAM and passed all its
// time unobserved, as a game's loop does while it waits for the NMI. Such a
// run is a function of the registers it began with and the bytes it read:
// run again from the same registers over the same bytes, with the time it
// takes unobserved again, it does exactly what it did, step for step.
//
// The step loop watches for a spin (scpu_spin_step_begins at every step) and
// keeps the last one proven. The frame loop then passes whole repetitions of
// it at once (scpu_spin_pass): the scheduler's time in one unobserved move,
// the S-CPU's cycle total, and the trace entries the steps would have left.
// Every check the repetitions would have made is made once for all of them:
// the registers, every byte the spin read (code bytes included) read again
// and compared, the access speeds' MEMSEL, the multiply/divide unit idle,
// and the whole time inside the scheduler's bound for unobserved time, which
// stops for DMA, an NMI or an IRQ due as for every other event.
// What a repetition's last step leaves (the open bus, the record of the last
// instruction and the rows its guard's lookups kept) is left as it did,
// whatever step entered the spin; so is the last access speed when the spin
// has an internal cycle of its own, while one of reads alone leaves the
// speed the entering step left, as its reads do.
// Anything else falls back to running the steps.
#pragma once

#include <cstdint>

#include "core/bus.h"
#include "core/scpu.h"

struct Machine;

// The longest spin, in dispatch steps.
inline constexpr uint32_t SCPU_SPIN_STEPS = 16;

// The watch and the last proven spin. A landing is a step that begins at or
// below the address of the step before (a taken branch or jump backwards);
// the watch runs from the last landing, the bus's read log with it, and a
// spin is proven when the next landing at the same key finds the same
// registers, no dropped scheduler bound and a read log inside its capacity.
struct ScpuSpin {
    uint64_t steps;         // dispatch steps begun (scpu_spin_step_begins calls and steps passed)
    uint32_t previous_key;  // the live key when the last step began

    // The watch, from the last landing.
    uint32_t watch_key;
    ScpuRegisters watch_regs;
    uint64_t watch_clock;
    uint64_t watch_cycles;
    uint64_t watch_steps;
    uint64_t watch_resets;  // the scheduler's unobserved_resets then

    // The spin proven last (valid while proven is 1): its first key and
    // registers, its length in steps, master clocks and S-CPU cycles, MEMSEL
    // while it ran, each step's registers and clock from the first step's,
    // the bytes it read, and what its last step leaves that the next step
    // may meet: the S-CPU's last access speed (where a DMA that begins
    // then ends) when a cycle of its own sets it (sets_access_speed), the
    // open bus and the bus's record of the last instruction.
    uint8_t proven;
    uint8_t memsel;
    uint32_t key;
    ScpuRegisters regs;
    uint32_t period_steps;
    uint32_t period_clocks;
    uint32_t period_cycles;
    ScpuRegisters step_regs[SCPU_SPIN_STEPS];
    uint32_t step_clocks[SCPU_SPIN_STEPS];
    BusReadLog reads;
    uint8_t sets_access_speed;  // 1: it makes an internal cycle; 0: only reads, which leave the speed
    uint32_t end_access_speed;
    uint8_t end_open_bus;
    uint8_t end_open_bus_valid;
    BusTimingState end_timing;  // the last step's instruction state (its row memo aside)
};

// At the start of every dispatch step, before its trace entry: counts the
// step, proves a spin at a landing that closes one and watches from every
// landing. Ignores null.
void scpu_spin_step_begins(Machine* machine);

// Pass whole repetitions of the proven spin when the next step is its first
// and every repetition would run as it did, at most max_steps steps of them;
// the steps passed (a multiple of the spin's length), 0 when none.
uint64_t scpu_spin_pass(Machine* machine, uint64_t max_steps);
