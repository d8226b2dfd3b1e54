#include "apu/apu.h"

#include <cstring>

#include "apu/ssmp_boot.h"
#include "apu/ssmp_ops.h"
#include "apu/ssmp_static.h"
#include "core/sched.h"

namespace {

// Records the APU's fail-closed stop.
void stop(Apu* apu) {
    apu->apu_phase = APU_PHASE_STOPPED;
    apu->apu_stop = BUS_APUIO_UNAVAILABLE;
}

// Steps one timer by one S-SMP cycle. T0 and T1 have a 128-cycle prescaler,
// T2 a 16-cycle one; the stage counter wraps at 8 bits, so a target of 0
// takes 256 prescaler wraps.
void timer_cycle(ApuTimer* timer, uint16_t prescaler_period) {
    if (!timer->enabled) {
        return;
    }
    // The division only where the count reaches the period: once in 16 or 128 cycles.
    const uint32_t next = timer->prescaler + 1u;
    timer->prescaler = static_cast<uint16_t>(next >= prescaler_period ? next % prescaler_period : next);
    if (timer->prescaler != 0) {
        return;
    }
    timer->stage = static_cast<uint8_t>(timer->stage + 1);
    if (timer->stage == timer->target) {
        timer->output = static_cast<uint8_t>((timer->output + 1) & 15);
        timer->stage = 0;
    }
}

// The master clock of the callback that runs the cycle in progress: now,
// unless the APU is catching up. Then it is the tick at which the domain's
// total reached the cycle's due total (apu_ticks + 2), found back from the
// domain's state: its accumulator grows by 2 x numerator a tick, so the
// tick m ticks ago is the last one at or after which the total had reached
// it when (total - due) x denominator + accumulator >= 2 x numerator x m.
uint64_t callback_clock(const Apu* apu) {
    const Scheduler* s = apu->scheduler;
    if (s == nullptr) return 0;
    if (!apu->catch_up) return s->master_clock;
    const ClockDomain& d = s->domains[SCHED_DOMAIN_APU];
    const uint64_t due = apu->apu_ticks + 2;
    const uint64_t behind = d.tick_total > due ? d.tick_total - due : 0;
    const uint64_t ticks = (behind * d.denominator + d.accumulator) / (2 * d.numerator);
    return s->master_clock - 2 * ticks;
}

// The S-SMP's accesses of the cycle: the bus cycle and, when the count runs
// out, the finish of the step or instruction in flight. 1, or 0 once stopped.
int bus_cycle_and_finish(Apu* apu) {
    switch (apu->apu_phase) {
    case APU_PHASE_IPL:
        if (!apu_ipl_bus_cycle(apu)) {
            return 0;
        }
        apu->ssmp_cycles_left -= 1;
        if (apu->ssmp_cycles_left == 0 && !apu_ipl_finish_step(apu)) {
            return 0;
        }
        return 1;
    case APU_PHASE_STATIC:
        apu->ssmp_cycles_left -= 1;
        if (apu->apu_static_entry_pending && apu->ssmp_active_pc == 0x0300) {
            apu->apu_static_entry_master_clock = callback_clock(apu);
            apu->apu_static_entry_smp_cycle = apu->ssmp_cycles + 1;
            apu->apu_static_entry_pending = 0;
        }
        if (apu->ssmp_cycles_left == 0 && !ssmp_static_finish(apu)) {
            return 0;
        }
        return 1;
    default:
        return 1;
    }
}

// The waiting S-CPU port writes land at the end of a cycle.
void land_port_writes(Apu* apu) {
    for (int i = 0; i < 4; ++i) {
        if (apu->cpu_to_smp_pending_mask & (1u << i)) {
            apu->cpu_to_smp[i] = apu->cpu_to_smp_pending[i];
        }
    }
    apu->cpu_to_smp_pending_mask = 0;
}

bool any_timer_enabled(const Apu* apu) {
    return (apu->timers[0].enabled | apu->timers[1].enabled | apu->timers[2].enabled) != 0;
}

// One S-SMP cycle of the three timers: 0 and 1 count at 8 kHz, 2 at 64 kHz.
void timers_cycle(Apu* apu) {
    timer_cycle(&apu->timers[0], 128);
    timer_cycle(&apu->timers[1], 128);
    timer_cycle(&apu->timers[2], 16);
}

// The end of n S-SMP cycles: the S-CPU port writes that waited land, then
// the counters move.
void end_cycles(Apu* apu, uint32_t n) {
    if (apu->cpu_to_smp_pending_mask != 0) {
        land_port_writes(apu);
    }
    apu->ssmp_cycles += n;
    apu->apu_ticks += APU_TICKS_PER_SSMP_CYCLE * n;
}

// One S-SMP cycle: begin, timers, one S-DSP step, the S-SMP's accesses, then
// the waiting S-CPU port writes land and the counters move. The S-DSP step of
// a cycle therefore runs before the S-SMP's accesses of that cycle, and an
// S-CPU write that waited becomes visible only after them. 1, or 0 once the
// APU has stopped (the stop is already recorded).
int run_cycle(Apu* apu) {
    if (apu->apu_reset_stall == 0 && !apu->ssmp_active) {
        if (apu->apu_phase == APU_PHASE_IPL && !apu_ipl_begin_step(apu)) {
            return 0;
        }
        if (apu->apu_phase == APU_PHASE_STATIC && !ssmp_static_begin(apu)) {
            return 0;
        }
    }

    timers_cycle(apu);

    if (sdsp_step(&apu->sdsp) != 0) {
        stop(apu);
        return 0;
    }

    if (apu->apu_reset_stall > 0) {
        apu->apu_reset_stall -= 1;
    } else if (!bus_cycle_and_finish(apu)) {
        return 0;
    }

    end_cycles(apu, 1);
    return 1;
}

// Makes the S-DSP steps that wait (sdsp_steps_due). Their count never
// passes the steps that can run without a stop (run_static_cycles keeps it
// so), so they cannot fail; were one to fail, the APU stops like a cycle
// whose step failed. 1, or 0 once stopped.
int make_due_sdsp_steps(Apu* apu) {
    const uint32_t n = apu->sdsp_steps_due;
    if (n == 0) {
        return 1;
    }
    apu->sdsp_steps_due = 0;
    if (sdsp_run_steps(&apu->sdsp, n) != 0) {
        stop(apu);
        return 0;
    }
    return 1;
}

// 1 when a waiting S-DSP step may write ARAM: echo writes are on, or FLG
// will turn them on at its next latch. Otherwise the steps only read ARAM
// and the S-SMP may read it before they are made.
bool sdsp_may_write_aram(const Apu* apu) {
    return apu->sdsp.echo_write_enabled || !(apu->sdsp.regs[SDSP_REG_FLG] & 0x20);
}

// Makes the waiting S-DSP steps before a read of ARAM (the S-SMP's or the
// guard's) when one of them may write it. 1, or 0 once stopped.
int make_due_sdsp_steps_before_aram_read(Apu* apu) {
    if (apu->sdsp_steps_due == 0 || !sdsp_may_write_aram(apu)) {
        return 1;
    }
    return make_due_sdsp_steps(apu);
}

// The cycles of the static program once its entry is recorded, run_cycle
// without the tests that cannot hold there: no reset stall, no boot-ROM
// step, no entry to record, and timers that change only in a finish. Each
// cycle does what run_cycle does, in its order, except that its S-DSP step
// waits (sdsp_steps_due) until the S-SMP's bus or the guard meets something
// the step could change or read, or until a stop, and the waiting steps
// never reach the first one that could fail: that one runs in its cycle.
// The cycles of an instruction are run as one span where they can, since
// only its last one, the finish, reaches the bus. Runs while cycles are due
// and the program runs; every waiting step is made before it returns. 1, or
// 0 once the APU has stopped.
int run_static_cycles(Apu* apu, uint64_t new_total) {
    bool timers_on = any_timer_enabled(apu);
    uint64_t safe_steps = sdsp_steps_before_stop(&apu->sdsp);
    while (apu->apu_ticks + 1 < new_total && apu->apu_phase == APU_PHASE_STATIC) {
        if (!apu->ssmp_active) {
            // The guard reads ARAM directly, not through the S-SMP's bus.
            if (!make_due_sdsp_steps_before_aram_read(apu)) {
                return 0;
            }
            if (!ssmp_static_begin(apu)) {
                make_due_sdsp_steps(apu);
                return 0;
            }
        }
        if (apu->sdsp_steps_due == 0) {
            safe_steps = sdsp_steps_before_stop(&apu->sdsp);
        }
        // The due cycles of the instruction in flight at once, when all their
        // S-DSP steps can wait: nothing but the finish in the last of them
        // reaches the S-SMP's bus.
        const uint64_t due = (new_total - apu->apu_ticks) / 2;
        const uint32_t span = due < apu->ssmp_cycles_left ? static_cast<uint32_t>(due) : apu->ssmp_cycles_left;
        if (span > 0 && apu->sdsp_steps_due + span <= safe_steps) {
            for (uint32_t c = 0; timers_on && c < span; ++c) {
                timers_cycle(apu);
            }
            apu->sdsp_steps_due += span;
            apu->ssmp_cycles_left -= span;
            const uint32_t before_finish = apu->ssmp_cycles_left == 0 ? span - 1 : span;
            if (before_finish > 0) {
                end_cycles(apu, before_finish);
            }
            if (before_finish == span) {
                continue;
            }
            if (!ssmp_static_finish(apu)) {
                make_due_sdsp_steps(apu);
                return 0;
            }
            timers_on = any_timer_enabled(apu);
            end_cycles(apu, 1);
            continue;
        }
        // Otherwise cycle by cycle, the step that could fail in its cycle.
        if (timers_on) {
            timers_cycle(apu);
        }
        if (apu->sdsp_steps_due < safe_steps) {
            apu->sdsp_steps_due += 1;
        } else if (!make_due_sdsp_steps(apu) || sdsp_step(&apu->sdsp) != 0) {
            stop(apu);
            return 0;
        }
        apu->ssmp_cycles_left -= 1;
        if (apu->ssmp_cycles_left == 0) {
            if (!ssmp_static_finish(apu)) {
                make_due_sdsp_steps(apu);
                return 0;
            }
            timers_on = any_timer_enabled(apu);
        }
        end_cycles(apu, 1);
    }
    return make_due_sdsp_steps(apu);
}

// CONTROL ($F1). Bits 4 and 5 clear what the S-SMP sees of ports 0/1 and
// 2/3 (and drop the S-CPU writes still waiting for them); bit 7 is the
// boot-ROM overlay; bits 0-2 enable the timers, and a timer restarts from
// zero only when its bit goes from clear to set.
void write_control(Apu* apu, uint8_t value) {
    const uint8_t old = apu->apu_control;
    apu->apu_control = value;
    for (int pair = 0; pair < 2; ++pair) {
        if (value & (0x10u << pair)) {
            for (int i = pair * 2; i < pair * 2 + 2; ++i) {
                apu->cpu_to_smp[i] = 0;
                apu->cpu_to_smp_pending[i] = 0;
                apu->cpu_to_smp_pending_mask &= static_cast<uint8_t>(~(1u << i));
            }
        }
    }
    apu->apu_ipl_overlay = (value >> 7) & 1;
    for (int i = 0; i < 3; ++i) {
        const uint8_t bit = static_cast<uint8_t>(1u << i);
        ApuTimer* timer = &apu->timers[i];
        if ((value & bit) && !(old & bit)) {
            timer->prescaler = 0;
            timer->stage = 0;
            timer->output = 0;
        }
        timer->enabled = (value & bit) ? 1 : 0;
    }
}

// The cycles due at a domain total: whole S-SMP cycles of 2 ticks until the
// APU is at most one tick behind it. 0 once the APU has stopped.
uint32_t run_due_cycles(Apu* apu, uint64_t new_total) {
    if (new_total + 1 < apu->apu_ticks) {
        stop(apu);
        return APU_TICK_FAILED;
    }
    // The reference mode runs every cycle through run_cycle, its S-DSP step
    // in it, so that a comparison with it checks run_static_cycles.
    const bool reference = apu->scheduler != nullptr && apu->scheduler->reference_mode != 0;
    while (apu->apu_ticks + 1 < new_total) {
        const bool steady = !reference && apu->apu_phase == APU_PHASE_STATIC && apu->apu_reset_stall == 0 &&
                            !apu->apu_static_entry_pending;
        if (steady ? !run_static_cycles(apu, new_total) : !run_cycle(apu)) {
            return APU_TICK_FAILED;
        }
    }
    if (apu->apu_phase == APU_PHASE_STOPPED) {
        return APU_TICK_FAILED;
    }
    return 0;
}

}  // namespace

void apu_init(Apu* apu, Scheduler* scheduler) {
    if (apu == nullptr) {
        return;
    }
    std::memset(apu, 0, sizeof(*apu));
    apu->scheduler = scheduler;
    sdsp_init(&apu->sdsp, apu->ARAM, apu->ARAM_known);
    apu->apu_phase = APU_PHASE_IPL;
    apu->ssmp_pc = 0xFFC0;
    apu->apu_static_entry_pc = 0xFFC0;
    apu->apu_upload_address = 0;
    apu->apu_ipl_overlay = 1;
    apu->apu_reset_stall = 2;
}

// Runs whole S-SMP cycles of 2 ticks until the APU is at most one tick behind
// the domain's total. An APU more than one tick ahead of its domain is a
// broken clock: it stops the APU, like every other failure, so the
// diagnostics show a stopped APU when the scheduler stops.
uint32_t apu_clock_tick(void* user, uint64_t new_total, uint64_t old_total) {
    (void)old_total;
    Apu* apu = static_cast<Apu*>(user);
    if (apu == nullptr) {
        return APU_TICK_FAILED;
    }
    const uint32_t r = run_due_cycles(apu, new_total);
    if (r != 0) {
        return r;
    }
    // The next cycle falls due at apu_ticks + 2; a call before it would run
    // nothing.
    if (apu->scheduler != nullptr) {
        apu->scheduler->domains[SCHED_DOMAIN_APU].callback_total = apu->apu_ticks + 2;
        sched_forget_unobserved(apu->scheduler);
    }
    return 0;
}

// While catching up, the domain's callback total is out of reach, so that
// the scheduler never calls; the total it had is kept for the end.
void apu_begin_catch_up(Apu* apu) {
    if (apu == nullptr || apu->scheduler == nullptr || apu->catch_up) {
        return;
    }
    ClockDomain& d = apu->scheduler->domains[SCHED_DOMAIN_APU];
    apu->catch_up_callback_total = d.callback_total;
    apu->catch_up_failed = 0;
    apu->catch_up = 1;
    d.callback_total = UINT64_MAX;
    sched_forget_unobserved(apu->scheduler);
}

// What the callbacks since apu_begin_catch_up would have run: one call with
// the total as it stands runs the same cycles in the same order, since a
// cycle does not depend on the total it was called with.
int apu_catch_up(Apu* apu) {
    if (apu == nullptr || !apu->catch_up) {
        return 1;
    }
    if (apu->catch_up_failed) {
        return 0;
    }
    const ClockDomain& d = apu->scheduler->domains[SCHED_DOMAIN_APU];
    if (d.tick_total >= apu->catch_up_callback_total && run_due_cycles(apu, d.tick_total) != 0) {
        apu->catch_up_failed = 1;
        return 0;
    }
    return 1;
}

// A callback would have left the total at apu_ticks + 2 once one had come,
// which it did when the total reached the one kept at the start.
int apu_end_catch_up(Apu* apu) {
    if (apu == nullptr || !apu->catch_up) {
        return 1;
    }
    const int ok = apu_catch_up(apu);
    ClockDomain& d = apu->scheduler->domains[SCHED_DOMAIN_APU];
    d.callback_total = d.tick_total >= apu->catch_up_callback_total ? apu->apu_ticks + 2 : apu->catch_up_callback_total;
    apu->catch_up = 0;
    sched_forget_unobserved(apu->scheduler);  // it counted on no callback
    return ok;
}

BusStatus apu_port_read(void* user, uint16_t address, uint8_t* out) {
    Apu* apu = static_cast<Apu*>(user);
    if (apu == nullptr || out == nullptr || address < 0x2140 || address > 0x2143) {
        return BUS_APUIO_UNAVAILABLE;
    }
    if (!apu_catch_up(apu)) {
        return BUS_APUIO_UNAVAILABLE;
    }
    *out = apu->smp_to_cpu[address & 3];
    return BUS_OK;
}

// An S-CPU write reaches the S-SMP at once when the APU has run every tick
// due; otherwise it waits for the end of the S-SMP cycle in progress. A write
// made while caught up also cancels an older waiting value of that port.
BusStatus apu_port_write(void* user, uint16_t address, uint8_t value) {
    Apu* apu = static_cast<Apu*>(user);
    if (apu == nullptr || address < 0x2140 || address > 0x2143 || !apu_catch_up(apu) ||
        apu->apu_phase == APU_PHASE_STOPPED) {
        return BUS_APUIO_UNAVAILABLE;
    }
    const int i = address & 3;
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    apu->cpu_to_smp_pending[i] = value;
    if (apu->scheduler != nullptr &&
        apu->apu_ticks >= apu->scheduler->domains[SCHED_DOMAIN_APU].tick_total) {
        apu->cpu_to_smp[i] = value;
        apu->cpu_to_smp_pending_mask &= static_cast<uint8_t>(~bit);
    } else {
        apu->cpu_to_smp_pending_mask |= bit;
    }
    return BUS_OK;
}

// The S-SMP's reads: the boot-ROM overlay first, then the I/O page, which is
// never ARAM, then ARAM, which answers only for known bytes.
BusStatus ssmp_bus_read(Apu* apu, uint16_t address, uint8_t* out) {
    if (apu == nullptr || out == nullptr) {
        return BUS_APUIO_UNAVAILABLE;
    }
    if (address >= 0xFFC0 && apu->apu_ipl_overlay) {
        *out = apu_ipl_rom[address - 0xFFC0];
        return BUS_OK;
    }
    if (address >= 0x00F0 && address <= 0x00FF) {
        switch (address) {
        case 0xF2:
            *out = apu->apu_dsp_address;
            return BUS_OK;
        case 0xF3:
            if (!make_due_sdsp_steps(apu)) {
                return BUS_APUIO_UNAVAILABLE;
            }
            return sdsp_reg_read(&apu->sdsp, apu->apu_dsp_address, out) == 0
                       ? BUS_OK
                       : BUS_APUIO_UNAVAILABLE;
        case 0xF4:
        case 0xF5:
        case 0xF6:
        case 0xF7:
            *out = apu->cpu_to_smp[address & 3];
            return BUS_OK;
        case 0xF8:
        case 0xF9:
            *out = apu->apu_aux[address & 1];
            return BUS_OK;
        case 0xFD:
        case 0xFE:
        case 0xFF: {
            ApuTimer* timer = &apu->timers[address - 0xFD];
            *out = timer->output;
            timer->output = 0;
            return BUS_OK;
        }
        default:  // $F0, $F1, $FA-$FC read as 0
            *out = 0;
            return BUS_OK;
        }
    }
    if (!make_due_sdsp_steps_before_aram_read(apu)) {
        return BUS_APUIO_UNAVAILABLE;
    }
    if (!apu_aram_is_known(apu, address)) {
        return BUS_APUIO_UNAVAILABLE;
    }
    *out = apu->ARAM[address];
    return BUS_OK;
}

// The S-SMP's writes: the I/O page, never ARAM; then ARAM, $FFC0-$FFFF
// included whatever the overlay says. While the static program runs, a
// write into one of its protected bytes is refused and stops the APU.
BusStatus ssmp_bus_write(Apu* apu, uint16_t address, uint8_t value) {
    if (apu == nullptr) {
        return BUS_APUIO_UNAVAILABLE;
    }
    if (address >= 0x00F0 && address <= 0x00FF) {
        switch (address) {
        case 0xF0:
            return BUS_APUIO_UNAVAILABLE;
        case 0xF1:
            write_control(apu, value);
            return BUS_OK;
        case 0xF2:
            apu->apu_dsp_address = value;
            return BUS_OK;
        case 0xF3:
            if (!make_due_sdsp_steps(apu)) {
                return BUS_APUIO_UNAVAILABLE;
            }
            return sdsp_reg_write(&apu->sdsp, apu->apu_dsp_address, value) == 0
                       ? BUS_OK
                       : BUS_APUIO_UNAVAILABLE;
        case 0xF4:
        case 0xF5:
        case 0xF6:
        case 0xF7:
            apu->smp_to_cpu[address & 3] = value;
            return BUS_OK;
        case 0xF8:
        case 0xF9:
            apu->apu_aux[address & 1] = value;
            return BUS_OK;
        case 0xFA:
        case 0xFB:
        case 0xFC:
            apu->timers[address - 0xFA].target = value;
            return BUS_OK;
        default:  // $FD-$FF: the timer outputs are read-only
            return BUS_OK;
        }
    }
    if (apu->apu_phase == APU_PHASE_STATIC && ssmp_is_program_byte(address)) {
        stop(apu);
        return BUS_APUIO_UNAVAILABLE;
    }
    // The waiting S-DSP steps read ARAM as it was before this write.
    if (!make_due_sdsp_steps(apu)) {
        return BUS_APUIO_UNAVAILABLE;
    }
    apu->ARAM[address] = value;
    apu->ARAM_known[address >> 3] |= static_cast<uint8_t>(1u << (address & 7));
    return BUS_OK;
}

int apu_aram_is_known(const Apu* apu, uint16_t address) {
    if (apu == nullptr) {
        return 0;
    }
    return (apu->ARAM_known[address >> 3] >> (address & 7)) & 1;
}
