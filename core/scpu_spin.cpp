// Spins: proven at the landing that closes one, passed in whole repetitions.
#include "core/scpu_spin.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/bus_instruction_path.h"
#include "core/bus_map.h"
#include "core/machine.h"
#include "core/scpu_step.h"

namespace {

// No key has all 32 bits set (a key has 27): a watch that waits for the
// next landing to begin again.
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

bool same_registers(const ScpuRegisters& a, const ScpuRegisters& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The key of the instruction the registers are at.
uint32_t registers_key(const ScpuRegisters& r)
{
    return scpu_make_context((uint32_t(r.PBR) << 16) | r.PC, (uint32_t(r.E & 1) << 2) | (uint32_t(r.P >> 4) & 3));
}

// The registers a trace entry holds.
ScpuRegisters entry_registers(const ScpuTraceEntry& entry)
{
    ScpuRegisters r{};
    r.A = entry.A;
    r.X = entry.X;
    r.Y = entry.Y;
    r.S = entry.S;
    r.D = entry.D;
    r.PC = static_cast<uint16_t>(entry.scpu_address);
    r.DBR = entry.DBR;
    r.PBR = entry.PBR;
    r.P = entry.P;
    r.E = entry.E;
    return r;
}

void watch_from_here(Machine* machine, uint32_t key)
{
    ScpuSpin& spin = machine->spin;
    spin.watch_key = key;
    spin.watch_regs = machine->scpu.regs;
    spin.watch_clock = machine->scheduler.master_clock;
    spin.watch_cycles = machine->scpu.scpu_completed_cycles;
    spin.watch_steps = spin.steps;
    spin.watch_resets = machine->scheduler.unobserved_resets;
    machine->bus.read_log.count = 0;
}

// The watch closes a spin when it began at this key with these registers,
// is at most SCPU_SPIN_STEPS long, the scheduler kept its bound throughout
// and the read log holds every byte read. A WAI or STP at its end would
// idle in the next step, which a repetition would leave out.
bool watch_closes_spin(const Machine* machine, uint32_t key, uint64_t length)
{
    const ScpuSpin& spin = machine->spin;
    return spin.watch_key == key && length >= 1 && length <= SCPU_SPIN_STEPS &&
           machine->scheduler.master_clock > spin.watch_clock &&
           machine->scheduler.unobserved_resets == spin.watch_resets &&
           machine->bus.read_log.count <= BUS_READ_LOG_CAPACITY && machine->trace.count >= length &&
           !machine->scpu.wai_waiting && !machine->scpu.stp_stopped && !machine->scpu.stop_flag &&
           same_registers(machine->scpu.regs, spin.watch_regs);
}

// Keep the watched run as the proven spin: its steps from the trace (the
// last `length` entries: this step's is not written yet) and its reads.
void prove(Machine* machine, uint32_t key, uint32_t length)
{
    ScpuSpin& spin = machine->spin;
    const ScpuTrace& trace = machine->trace;
    spin.proven = 1;
    spin.key = key;
    spin.regs = spin.watch_regs;
    spin.memsel = machine->bus.memsel;
    spin.period_steps = length;
    spin.period_clocks = static_cast<uint32_t>(machine->scheduler.master_clock - spin.watch_clock);
    spin.period_cycles = static_cast<uint32_t>(machine->scpu.scpu_completed_cycles - spin.watch_cycles);
    for (uint32_t j = 0; j < length; ++j) {
        const ScpuTraceEntry& entry = trace.entries[(trace.write_index - length + j) & (SCPU_TRACE_CAPACITY - 1)];
        spin.step_regs[j] = entry_registers(entry);
        spin.step_clocks[j] = static_cast<uint32_t>(entry.master_clock - spin.watch_clock);
    }
    const BusReadLog& log = machine->bus.read_log;
    spin.reads.count = log.count;
    std::memcpy(spin.reads.address, log.address, log.count * sizeof log.address[0]);
    std::memcpy(spin.reads.value, log.value, log.count);
    // No write is made (a write drops the scheduler's kept bound) and every
    // read is logged, one a cycle: the cycles beyond the reads are internal
    // cycles, which set the speed; with none, a repetition leaves the speed
    // as the step before it left it.
    spin.sets_access_speed = spin.period_cycles > log.count;
    spin.end_access_speed = machine->scheduler.last_access_speed;
    spin.end_open_bus = machine->bus.open_bus;
    spin.end_open_bus_valid = machine->bus.open_bus_valid;
    spin.end_timing = machine->bus.timing;
}

// What the passed steps' guards leave in the bus's instruction record: their
// row lookups, which keep rows in the memo, the first repetition's from the
// entering step's row and every later one's as the second's; then the last
// step's own record.
void leave_last_instruction(Bus* bus, const ScpuSpin& spin, uint64_t repeats)
{
    BusTimingState& t = bus->timing;
    for (uint64_t r = 0; r < std::min<uint64_t>(repeats, 2); ++r) {
        for (uint32_t j = 0; j < spin.period_steps; ++j) {
            uint32_t index = 0;
            t.current_row = bus_path_find_row(t, registers_key(spin.step_regs[j]), &index);
            t.current_index = index;
        }
    }
    // Everything but the memo, which is the record's last member.
    static_assert(offsetof(BusTimingState, row_memo) + sizeof t.row_memo == sizeof t);
    std::memcpy(&t, &spin.end_timing, offsetof(BusTimingState, row_memo));
}

// Whether every byte the spin read reads the same now.
bool reads_unchanged(const Bus* bus, const BusReadLog& reads)
{
    for (uint32_t i = 0; i < reads.count; ++i) {
        uint8_t value = 0;
        if (!bus_map_peek(bus, reads.address[i], &value) || value != reads.value[i])
            return false;
    }
    return true;
}

// What the spin's steps would meet that is the machine's state rather than
// time (when time stops, DMA and interrupts due included, is the
// scheduler's bound alone): no WAI or STP, no unobserved time held by the
// bus, the multiply/divide unit idle (its steps would count down), the
// access speeds as they were.
bool nothing_due(const Machine* machine)
{
    const Scheduler& s = machine->scheduler;
    const Bus& bus = machine->bus;
    const ScpuState& state = machine->scpu;
    return !s.wai && !s.stp && !state.wai_waiting && !state.stp_stopped && !state.stop_flag &&
           bus.timing.unobserved_clocks == 0 && (bus.math.multiply_steps | bus.math.divide_steps) == 0 &&
           bus.memsel == machine->spin.memsel;
}

} // namespace

void scpu_spin_step_begins(Machine* machine)
{
    if (machine == nullptr)
        return;
    ScpuSpin& spin = machine->spin;
    const uint32_t key = scpu_context_key(machine);
    const uint32_t previous = spin.previous_key;
    spin.previous_key = key;
    spin.steps++;
    if ((key >> 3) > (previous >> 3))
        return;
    const uint64_t length = spin.steps - spin.watch_steps;
    if (watch_closes_spin(machine, key, length))
        prove(machine, key, static_cast<uint32_t>(length));
    watch_from_here(machine, key);
}

uint64_t scpu_spin_pass(Machine* machine, uint64_t max_steps)
{
    if (machine == nullptr || !machine->spin.proven)
        return 0;
    ScpuSpin& spin = machine->spin;
    if (scpu_context_key(machine) != spin.key || !same_registers(machine->scpu.regs, spin.regs) ||
        !nothing_due(machine))
        return 0;
    Scheduler* scheduler = &machine->scheduler;
    const uint64_t start = scheduler->master_clock;
    // The caller's next stop (the next audio poll, the step limit) in clocks:
    // where the whole repetitions that fit in max_steps end (any number past
    // 2^32 is past every line's end).
    const uint64_t fit = std::min<uint64_t>(max_steps / spin.period_steps, UINT32_MAX);
    const uint64_t poll = start + fit * spin.period_clocks;
    const uint64_t bound = sched_unobserved_bound(scheduler, poll);
    const uint64_t repeats = (bound - start) / spin.period_clocks;
    if (repeats == 0)
        return 0;
    if (!reads_unchanged(&machine->bus, spin.reads)) {
        spin.proven = 0;  // what it read has changed: it is a spin no more
        return 0;
    }
    if (!sched_advance_unobserved(scheduler, static_cast<uint32_t>(repeats * spin.period_clocks)))
        return 0;

    // The trace keeps the last SCPU_TRACE_CAPACITY steps: only those are written.
    const uint64_t steps = repeats * spin.period_steps;
    const uint64_t written = std::min<uint64_t>(steps, SCPU_TRACE_CAPACITY);
    scpu_trace_skip(&machine->trace, steps - written);
    // Step j of repetition `repeat`, counted on from the first one written.
    uint64_t repeat = (steps - written) / spin.period_steps;
    uint32_t j = static_cast<uint32_t>((steps - written) % spin.period_steps);
    for (uint64_t t = steps - written; t < steps; ++t) {
        scpu_trace_record(&machine->trace, spin.step_regs[j],
                          start + repeat * spin.period_clocks + spin.step_clocks[j]);
        if (++j == spin.period_steps) {
            j = 0;
            ++repeat;
        }
    }
    machine->scpu.scpu_completed_cycles += repeats * spin.period_cycles;
    // The spin may have been entered from another step (a store falling
    // through into it, a JSR): its own last step is the one to leave these
    // and the bus's record of the last instruction, and the speed its last
    // internal cycle leaves, if it has one.
    if (spin.sets_access_speed)
        scheduler->last_access_speed = spin.end_access_speed;
    machine->bus.open_bus = spin.end_open_bus;
    machine->bus.open_bus_valid = spin.end_open_bus_valid;
    leave_last_instruction(&machine->bus, spin, repeats);
    spin.steps += steps;
    // The watch begins again at the next landing, which is the next step.
    spin.watch_key = kNoKey;
    return steps;
}
