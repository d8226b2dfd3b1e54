// The S-CPU step loop: one dispatch step at a time (trace entry, STP, WAI,
// NMI and IRQ entry, then one instruction through the page dispatcher), the
// interrupt entry in native and emulation mode and the check that the
// registers lie in the domain the generated program was built for.
#include "core/scpu_step.h"

#include <algorithm>

#include "core/machine.h"
#include "core/scpu_spin.h"

namespace {

// Vector addresses in bank $00.
constexpr uint32_t kNativeNmiVector = 0xFFEA;
constexpr uint32_t kNativeIrqVector = 0xFFEE;
constexpr uint32_t kEmulationNmiVector = 0xFFFA;
constexpr uint32_t kEmulationIrqVector = 0xFFFE;

} // namespace

void scpu_trace_record(ScpuTrace* trace, const ScpuRegisters& r, uint64_t master_clock)
{
    ScpuTraceEntry& entry = trace->entries[trace->write_index & (SCPU_TRACE_CAPACITY - 1)];
    entry.master_clock = master_clock;
    entry.scpu_address = (uint32_t(r.PBR) << 16) | r.PC;
    entry.scpu_context = (entry.scpu_address << 3) | (uint32_t(r.E & 1) << 2) | (uint32_t(r.P >> 4) & 3);
    entry.A = r.A;
    entry.X = r.X;
    entry.Y = r.Y;
    entry.S = r.S;
    entry.D = r.D;
    entry.DBR = r.DBR;
    entry.PBR = r.PBR;
    entry.P = r.P;
    entry.E = r.E;
    trace->write_index = (trace->write_index + 1) & (SCPU_TRACE_CAPACITY - 1);
    if (trace->count < SCPU_TRACE_CAPACITY)
        trace->count++;
}

void scpu_trace_skip(ScpuTrace* trace, uint64_t steps)
{
    trace->write_index = static_cast<uint32_t>((trace->write_index + steps) & (SCPU_TRACE_CAPACITY - 1));
    trace->count = static_cast<uint32_t>(std::min<uint64_t>(trace->count + steps, SCPU_TRACE_CAPACITY));
}

int scpu_state_domain_ok(const Machine* machine)
{
    if (machine == nullptr)
        return 0;
    const ScpuRegisters& r = scpu_state(machine)->regs;
    if (r.E > 1)
        return 0;
    if (r.E == 1 && ((r.P & (SCPU_P_M | SCPU_P_X)) != (SCPU_P_M | SCPU_P_X) || (r.S >> 8) != 0x01))
        return 0;
    if ((r.P & SCPU_P_X) != 0 && ((r.X >> 8) != 0 || (r.Y >> 8) != 0))
        return 0;
    return 1;
}

int scpu_push_interrupt_byte(Machine* machine, uint8_t value)
{
    if (machine == nullptr)
        return 0;
    ScpuRegisters& r = machine->scpu.regs;
    if (bus_write_status(&machine->bus, r.S, value) != BUS_OK)
        return 0;
    if (r.E == 1)
        r.S = static_cast<uint16_t>(0x0100 | ((r.S - 1) & 0xFF));
    else
        r.S = static_cast<uint16_t>(r.S - 1);
    return 1;
}

// Interrupt entry, with the bus's timed cycles directly (no instruction is
// open): a discarded read at PBR:PC, an internal cycle, the pushes, the
// vector read. A failed cycle ends the entry with only the bus's record; the
// target must be an admitted context, or the S-CPU stops.
int scpu_enter_interrupt(Machine* machine, int is_nmi)
{
    if (machine == nullptr)
        return 0;
    Bus* bus = &machine->bus;
    ScpuRegisters& r = machine->scpu.regs;
    uint8_t discarded = 0;
    if (bus_read_status(bus, scpu_context_address(machine), &discarded) != BUS_OK ||
        bus_idle_status(bus) != BUS_OK)
        return 0;

    const bool native = r.E == 0;
    uint32_t vector = 0;
    if (native) {
        if (!scpu_push_interrupt_byte(machine, r.PBR) ||
            !scpu_push_interrupt_byte(machine, static_cast<uint8_t>(r.PC >> 8)) ||
            !scpu_push_interrupt_byte(machine, static_cast<uint8_t>(r.PC)) ||
            !scpu_push_interrupt_byte(machine, r.P))
            return 0;
        vector = is_nmi ? kNativeNmiVector : kNativeIrqVector;
    } else {
        const uint8_t pushed_p = static_cast<uint8_t>((r.P | 0x20) & ~0x10);
        if (!scpu_push_interrupt_byte(machine, static_cast<uint8_t>(r.PC >> 8)) ||
            !scpu_push_interrupt_byte(machine, static_cast<uint8_t>(r.PC)) ||
            !scpu_push_interrupt_byte(machine, pushed_p))
            return 0;
        vector = is_nmi ? kEmulationNmiVector : kEmulationIrqVector;
    }
    r.P = static_cast<uint8_t>((r.P & ~SCPU_P_D) | SCPU_P_I);
    r.PBR = 0;

    uint8_t low = 0;
    uint8_t high = 0;
    if (bus_read_status(bus, vector, &low) != BUS_OK || bus_read_status(bus, vector + 1, &high) != BUS_OK)
        return 0;
    r.PC = static_cast<uint16_t>((high << 8) | low);

    if (scpu_find_admitted_context(scpu_context_key(machine)) == nullptr) {
        scpu_stop(machine, scpu_context_address(machine), "UNADMITTED_INTERRUPT_TARGET");
        return 0;
    }
    machine->scpu.scpu_completed_cycles += native ? 8 : 7;
    return 1;
}

// One dispatch step. STP ends the run; WAI lets master clocks pass until the
// scheduler no longer waits and then goes on in the same step; a pending NMI
// (or an IRQ with P.I clear) is entered in place of an instruction.
int machine_step(Machine* machine)
{
    if (machine == nullptr)
        return SCPU_RESULT_STOPPED;
    ScpuState& state = machine->scpu;
    Scheduler* scheduler = &machine->scheduler;
    // No unobserved time is held after an instruction that ended through its
    // timing charge or a stop; a page function that did neither leaves its
    // time here.
    if (!bus_settle_instruction_time(&machine->bus))
        return scpu_stop(machine, scpu_context_address(machine), "TIMING_PLAN_MISMATCH_OR_UNAVAILABLE");
    scpu_spin_step_begins(machine);
    scpu_trace_record(&machine->trace, state.regs, scheduler->master_clock);

    if (state.stp_stopped) {
        (void)sched_idle(scheduler);
        return scpu_stop(machine, scpu_context_address(machine), "STP_REQUIRES_RESET");
    }
    if (state.wai_waiting) {
        if (sched_idle(scheduler) != SCHED_OK)
            return scpu_stop(machine, scpu_context_address(machine), "WAI_SCHEDULER_FAILURE");
        if (scheduler->wai)
            return SCPU_RESULT_CONTINUE;
        state.wai_waiting = 0;
    }

    if (sched_take_nmi(scheduler))
        return scpu_enter_interrupt(machine, 1) ? SCPU_RESULT_CONTINUE : SCPU_RESULT_STOPPED;
    if (sched_irq_line(scheduler) && (state.regs.P & SCPU_P_I) == 0)
        return scpu_enter_interrupt(machine, 0) ? SCPU_RESULT_CONTINUE : SCPU_RESULT_STOPPED;

    ScpuOps ops{};
    bus_make_scpu_ops(&ops, &machine->bus);
    return scpu_dispatch_page(machine, &ops);
}
