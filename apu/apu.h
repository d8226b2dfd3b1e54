// The APU: 64 KiB of ARAM with one known bit per byte, the four ports between
// the S-CPU and the S-SMP, the three APU timers, the S-SMP's registers and
// counters, the boot state and the S-DSP.
//
// There is no instruction interpreter. The S-SMP's instruction stream comes
// from the boot-ROM steps (apu/ssmp_boot.h) while apu_phase is APU_PHASE_IPL
// and from the static sound program while it is APU_PHASE_STATIC. Both are
// driven by apu_clock_tick, one begin step, one bus cycle per S-SMP cycle and
// one finish step per instruction, and reach memory only through
// ssmp_bus_read and ssmp_bus_write.
//
// The APU is clock domain 0 of the scheduler: 2,050,560 ticks per 21,281,370
// master clocks, two ticks per S-SMP cycle, one S-DSP step per S-SMP cycle.
// It reads only three values of the scheduler: master_clock, the tick total
// of its own domain and whether the reference mode is on.
#pragma once

#include <cstdint>
#include <type_traits>

#include "apu/sdsp.h"
#include "core/bus.h"

struct Scheduler;

// The boot state (the apu_phase byte). No other value is stored.
enum ApuPhase : uint8_t {
    APU_PHASE_IPL = 0,      // the S-SMP runs the boot-ROM steps
    APU_PHASE_STATIC = 2,   // the static sound program runs
    APU_PHASE_STOPPED = 3,  // fail-closed stop; left only by the next apu_init
};

// The S-SMP's cycle length in APU ticks.
inline constexpr uint64_t APU_TICKS_PER_SSMP_CYCLE = 2;

// Clock-domain callback result when the APU has stopped (DOMAIN_CALLBACK).
inline constexpr uint32_t APU_TICK_FAILED = 4;

// S-SMP status bits.
enum : uint8_t {
    SSMP_PSW_N = 0x80,
    SSMP_PSW_V = 0x40,
    SSMP_PSW_P = 0x20,
    SSMP_PSW_B = 0x10,
    SSMP_PSW_H = 0x08,
    SSMP_PSW_I = 0x04,
    SSMP_PSW_Z = 0x02,
    SSMP_PSW_C = 0x01,
};

// One APU timer. The prescaler counts S-SMP cycles (0-127 for T0 and T1,
// 0-15 for T2); each wrap advances stage, and when stage reaches target the
// 4-bit output counts one and stage starts again. A target of 0 acts as 256.
struct ApuTimer {
    uint16_t prescaler;
    uint8_t target;   // the divider written at $FA-$FC
    uint8_t stage;    // prescaler wraps since the last output step
    uint8_t output;   // 4-bit counter read (and cleared) at $FD-$FF
    uint8_t enabled;  // CONTROL bit 0, 1 or 2
};

// The APU record, zeroed and set up by apu_init. Invariants: apu_ticks is
// always 2 x ssmp_cycles and only grows; apu_stop is nonzero (always
// BUS_APUIO_UNAVAILABLE) exactly when apu_phase is APU_PHASE_STOPPED; an ARAM
// known bit changes only on an S-SMP write of that byte (set) or an S-DSP
// echo write (set or cleared by the echo sample's known flag).
struct Apu {
    Scheduler* scheduler;  // may be null: S-CPU port writes then always wait a cycle

    uint8_t ARAM[65536];
    uint8_t ARAM_known[8192];  // bit (a & 7) of byte (a >> 3): ARAM byte a is known

    uint8_t cpu_to_smp[4];          // what the S-SMP reads at $F4-$F7
    uint8_t cpu_to_smp_pending[4];  // the last value the S-CPU wrote to each port
    uint8_t cpu_to_smp_pending_mask;  // bit i: cpu_to_smp_pending[i] still waits
    uint8_t smp_to_cpu[4];          // what the S-CPU reads at $2140-$2143

    uint64_t ssmp_cycles;  // S-SMP cycles run since apu_init
    uint64_t apu_ticks;    // APU ticks run; always 2 x ssmp_cycles
    uint64_t apu_static_entry_master_clock;  // master_clock in the first cycle at $0300 (0 until then)
    uint64_t apu_static_entry_smp_cycle;     // ssmp_cycles + 1 in that cycle

    uint16_t apu_upload_address;   // boot-ROM upload address
    uint16_t apu_static_entry_pc;  // target of the boot ROM's final jump; $FFC0 until then
    uint32_t apu_uploaded_bytes;   // bytes stored by the boot-ROM upload loop
    uint32_t apu_epoch;            // boot-ROM transfer blocks begun

    uint8_t apu_control;      // the last value written to CONTROL ($F1)
    uint8_t apu_dsp_address;  // DSPADDR ($F2)
    uint8_t apu_aux[2];       // the plain registers $F8 and $F9
    uint8_t apu_ipl_overlay;  // CONTROL bit 7: reads of $FFC0-$FFFF give the boot-ROM image
    uint8_t apu_reset_stall;  // S-SMP cycles still to idle before the first boot-ROM step
    uint8_t apu_static_entry_pending;  // the final jump happened; the first cycle at $0300 is not yet recorded
    uint8_t apu_phase;        // ApuPhase

    uint16_t ssmp_pc;         // next instruction or boot-ROM step to begin
    uint16_t ssmp_active_pc;  // instruction or step begun last
    uint16_t ssmp_return_stack[256];  // shadow return stack of the static program

    uint8_t ssmp_A;
    uint8_t ssmp_X;
    uint8_t ssmp_Y;
    uint8_t ssmp_SP;
    uint8_t ssmp_PSW;
    uint8_t ssmp_branch_taken;  // the branch in flight had its condition true when it began
    uint8_t ssmp_active;        // an instruction or boot-ROM step is in flight
    uint8_t apu_ipl_cycle;      // cycle number (from 1) of the boot-ROM step in flight
    uint8_t apu_ipl_operand[2]; // operand bytes (low, high) gathered by that step
    uint16_t ssmp_return_depth; // live entries of ssmp_return_stack, 0-256
    uint32_t ssmp_cycles_left;  // cycles left, the current one included, of the instruction in flight
    uint64_t ssmp_instructions; // instructions and boot-ROM steps finished

    ApuTimer timers[3];  // T0, T1, T2
    // Its ARAM pointers point at ARAM and ARAM_known above. On a cache line of
    // its own, so that the fields before it cannot move its hot ones.
    alignas(64) Sdsp sdsp;

    // S-DSP steps of cycles already run that are still to be made: while the
    // static program runs, the steps wait until the S-SMP could see their
    // effect or be affected by them (an S-DSP register access, an ARAM write,
    // an ARAM read while echo writes may happen, a stop) and are then made in
    // one go, in their order. 0 whenever apu_clock_tick or apu_catch_up returns.
    uint32_t sdsp_steps_due;

    uint32_t apu_stop;   // 0 while running, else BUS_APUIO_UNAVAILABLE

    // Catching up where the APU can be seen (apu_begin_catch_up): while
    // catch_up is 1 the scheduler makes no callback, and the S-SMP cycles
    // due run only at apu_catch_up. catch_up_failed is set when one of them
    // stopped the APU inside a port access; catch_up_callback_total keeps the
    // domain's callback total from the start.
    uint8_t catch_up;
    uint8_t catch_up_failed;
    uint64_t catch_up_callback_total;
};

static_assert(std::is_standard_layout_v<Apu> && std::is_trivially_copyable_v<Apu>);

// Power-on: zero everything but the scheduler link, reset the S-DSP and enter
// the boot ROM at $FFC0 with the overlay on and a reset stall of 2 cycles.
void apu_init(Apu* apu, Scheduler* scheduler);

// Clock domain 0's callback (user = the Apu): runs whole S-SMP cycles until
// the APU is at most one tick behind new_total. Returns 0, or 4
// (DOMAIN_CALLBACK) once the APU has stopped. old_total is not used.
uint32_t apu_clock_tick(void* user, uint64_t new_total, uint64_t old_total);

// Catching up: from apu_begin_catch_up to apu_end_catch_up the APU's clock
// domain only counts its ticks, and the S-SMP cycles due run when
// apu_catch_up is called (the port owners below call it first). Each cycle
// runs as the callback would have run it, and an entry into the static
// program records the master clock of the tick the callback would have come
// at. Whether a cycle stops the APU is known only when it runs, later than
// the callback would have: a caller that gets 0 must put the machine back as
// it was at apu_begin_catch_up and run again with every callback at its
// tick. apu_end_catch_up catches up (with the same answer) and leaves the
// domain's callback total as the callbacks would have left it.
void apu_begin_catch_up(Apu* apu);
int apu_catch_up(Apu* apu);
int apu_end_catch_up(Apu* apu);

// The APUIO bus owner (user = the Apu) for $2140-$2143.
BusStatus apu_port_read(void* user, uint16_t address, uint8_t* out);
BusStatus apu_port_write(void* user, uint16_t address, uint8_t value);

// The S-SMP's bus: the I/O page $F0-$FF, the boot-ROM overlay at
// $FFC0-$FFFF, ARAM with its known bits and the protected bytes of the
// static program. BUS_OK or BUS_APUIO_UNAVAILABLE.
BusStatus ssmp_bus_read(Apu* apu, uint16_t address, uint8_t* out);
BusStatus ssmp_bus_write(Apu* apu, uint16_t address, uint8_t value);

// 1 when ARAM byte address is known, else 0 (also for a null Apu).
int apu_aram_is_known(const Apu* apu, uint16_t address);
