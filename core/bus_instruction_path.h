// The hot path of the S-CPU's own bus owners behind ScpuOps, inline: the code
// guard finds the instruction's admitted-context row, keeps a copy of the
// S-CPU registers, fetches the instruction's bytes as timed reads and
// compares them with the compiled copy; the read8 and write8 owners place the
// instruction's internal cycles around its data accesses; the timing owner
// adds the cycles at the end and refuses the instruction unless the row's
// plan equals the bus cycles counted.
//
// The owners are called by the S-CPU services at every instruction and every
// data access; link-time optimisation does not inline them across files, so
// their bodies live here and both the services (core/scpu_services.cpp, for
// the machine's own table) and the exported owners (core/bus_instruction.cpp,
// for every other caller) compile the same code. Nothing outside those two
// files includes this header.
#pragma once

#include <bit>
#include <cstdint>

#include "core/bus.h"
#include "core/bus_map.h"
#include "core/sched.h"
#include "core/scpu_step.h"

inline int bus_path_settle(Bus* bus);
inline int bus_path_page_cross(const Bus* bus, const AdmittedContext* row);

// What bus_peek_timed answers, inline.
inline bool bus_path_peek_timed(const Bus* bus, uint32_t address, uint8_t* out, uint32_t* speed)
{
    *speed = bus_map_speed(bus, address);
    return bus_map_peek(bus, address, out);
}

inline constexpr uint32_t BUS_PATH_ADDRESS_MASK = 0xFFFFFF;

// The flags of the internal cycles placed around data accesses; a row with
// none of them has no cycle to decide there.
inline constexpr uint32_t BUS_PATH_ACCESS_CYCLE_FLAGS = PLAN_DIRECT_PAGE | PLAN_IO2_BEFORE_READ |
                                                        PLAN_IO_BEFORE_WRITE | PLAN_INDEX_IO |
                                                        PLAN_INDEX_PAGE_CROSS | PLAN_RMW_IO;
// The flags of the internal cycles right after the fetch.
inline constexpr uint32_t BUS_PATH_AFTER_FETCH_FLAGS = PLAN_IO_AFTER_FETCH | PLAN_IO2_AFTER_FETCH |
                                                       PLAN_STATUS_IO | PLAN_LONG_BRANCH;

// Record a refusal of the guard or the timing owner in the bus.
inline int bus_path_refuse(Bus* bus, BusStatus status, uint32_t address, uint8_t value)
{
    bus->bus_stop = status;
    bus->bus_failure_address = address & BUS_PATH_ADDRESS_MASK;
    bus->bus_failure_value = value;
    return 0;
}

// Whether `clocks` more of the open instruction's time pass unobserved after
// what it holds already: inside the scheduler's kept bound (its table's
// answer, sched_advance_unobserved's test); then the bus holds them too.
inline bool bus_path_hold_unobserved(Bus* bus, uint32_t clocks)
{
    const Scheduler* scheduler = bus->scheduler;
    BusTimingState& t = bus->timing;
    if (scheduler == nullptr || clocks == 0 || (clocks & 1) != 0 ||
        scheduler->master_clock + t.unobserved_clocks + clocks > scheduler->unobserved_until)
        return false;
    t.unobserved_clocks += clocks;
    return true;
}

inline constexpr uint32_t BUS_PATH_INTERNAL_CYCLE_CLOCKS = 6;

// The timed cycles of the open instruction: the unobserved time it holds
// goes to the scheduler first, so the cycle starts at its own master clock.
// An internal cycle that passes unobserved is held instead, as
// sched_cpu_internal would pass it: it only remembers its speed, which
// nothing reads before the held time is handed over, and the unit steps once.
inline int bus_path_internal_cycle(Bus* bus)
{
    Scheduler* scheduler = bus->scheduler;
    if (scheduler != nullptr && bus_path_hold_unobserved(bus, BUS_PATH_INTERNAL_CYCLE_CLOCKS)) {
        scheduler->last_access_speed = BUS_PATH_INTERNAL_CYCLE_CLOCKS;
        if ((bus->math.multiply_steps | bus->math.divide_steps) != 0)
            bus_math_step(&bus->math);
        bus->timing.counted_cycles++;
        return 1;
    }
    return bus_path_settle(bus) && bus_internal_cycle(bus);
}

inline int bus_path_timed_read(Bus* bus, uint32_t address, uint8_t* out)
{
    return bus_path_settle(bus) && bus_timed_read(bus, address, out);
}

inline int bus_path_timed_write(Bus* bus, uint32_t address, uint8_t value)
{
    return bus_path_settle(bus) && bus_timed_write(bus, address, value);
}

// A data read of ROM or known WRAM whose cycle passes unobserved: what
// bus_timed_read does for it, with its time held. False, with nothing done,
// for any other read.
inline bool bus_path_unobserved_read(Bus* bus, uint32_t address, uint8_t* out)
{
    const Scheduler* scheduler = bus->scheduler;
    uint8_t value = 0;
    uint32_t speed = 0;
    if (scheduler == nullptr || !bus_path_peek_timed(bus, address, &value, &speed) ||
        !bus_path_hold_unobserved(bus, speed))
        return false;
    if ((bus->math.multiply_steps | bus->math.divide_steps) != 0)
        bus_math_step(&bus->math);
    bus->open_bus = value;
    bus->open_bus_valid = 1;
    bus->timing.counted_cycles++;
    bus_log_read(bus, address, value);
    *out = value;
    return true;
}

// The address of instruction byte i: PC wraps inside its bank.
inline uint32_t bus_path_fetch_address(uint32_t address, uint32_t i)
{
    return ((address + i) & 0xFFFF) | (address & 0xFF0000);
}

// The operands whose index is Y: absolute,Y of ORA, AND, EOR, ADC, STA, LDA,
// CMP and SBC, and LDX absolute,Y. Every other indexed absolute operand uses X.
inline bool bus_path_indexed_by_y(uint8_t opcode)
{
    return (opcode & 0x1F) == 0x19 || opcode == 0xBE;
}

// Whether the conditional branch of this opcode is taken with status p; any
// other opcode counts as not taken.
inline bool bus_path_branch_taken(uint8_t opcode, uint8_t p)
{
    switch (opcode) {
    case 0x10: return (p & SCPU_P_N) == 0;  // BPL
    case 0x30: return (p & SCPU_P_N) != 0;  // BMI
    case 0x50: return (p & SCPU_P_V) == 0;  // BVC
    case 0x70: return (p & SCPU_P_V) != 0;  // BVS
    case 0x90: return (p & SCPU_P_C) == 0;  // BCC
    case 0xB0: return (p & SCPU_P_C) != 0;  // BCS
    case 0xD0: return (p & SCPU_P_Z) == 0;  // BNE
    case 0xF0: return (p & SCPU_P_Z) != 0;  // BEQ
    default: return false;
    }
}

inline bool bus_path_direct_page_cycle(const BusTimingState& t)
{
    return (t.current_row->timing_flags & PLAN_DIRECT_PAGE) != 0 && (t.start_regs.D & 0xFF) != 0;
}

inline bool bus_path_index_page_cycle(const Bus* bus)
{
    return (bus->timing.current_row->timing_flags & PLAN_INDEX_PAGE_CROSS) != 0 &&
           bus_path_page_cross(bus, bus->timing.current_row) != 0;
}

// The fetch of a whole instruction in one move, when nothing can tell it from
// its timed reads one by one: every byte is ROM or known WRAM and equals the
// compiled one, and the fetch's whole time passes unobserved. Whatever the reads would have passed one at a time, the
// span of all of them passes too (each condition only gets stronger with a
// longer span) and ends in the same state; otherwise nothing is done and the
// caller fetches byte by byte. A JSL's bank byte is only peeked (its timed
// fetch comes later) and takes no time here.
inline bool bus_path_fetch_at_once(Bus* bus, const AdmittedContext* row, uint32_t address, const uint8_t* bytes)
{
    Scheduler* scheduler = bus->scheduler;
    if (scheduler == nullptr)
        return false;
    const uint32_t timed = (row->timing_flags & PLAN_LONG_CALL) != 0 && row->length == 4 ? 3 : row->length;
    uint32_t clocks = 0;
    uint8_t last = 0;
    uint32_t rom_speed = 0;
    const uint8_t* rom = bus_map_rom_run(bus, address, row->length, &rom_speed);
    if (rom != nullptr) {
        // The common case, code in ROM: the same bytes and speeds in one look.
        for (uint32_t i = 0; i < row->length; ++i)
            if (rom[i] != bytes[i])
                return false;
        clocks = rom_speed * timed;
        last = rom[timed - 1];
    }
    for (uint32_t i = rom != nullptr ? row->length : 0; i < row->length; ++i) {
        const uint32_t at = bus_path_fetch_address(address, i);
        uint8_t fetched = 0;
        uint32_t speed = 0;
        if (!bus_path_peek_timed(bus, at, &fetched, &speed) || fetched != bytes[i])
            return false;
        if (i < timed) {
            clocks += speed;
            last = fetched;
        }
    }
    if (!bus_path_hold_unobserved(bus, clocks) &&
        (!bus_path_settle(bus) || !sched_advance_unobserved(scheduler, clocks)))
        return false;
    // One step of the multiply/divide unit a cycle, the open bus driven by the
    // last timed byte, as the reads would leave them.
    for (uint32_t i = 0; i < timed && (bus->math.multiply_steps | bus->math.divide_steps) != 0; ++i)
        bus_math_step(&bus->math);
    bus->open_bus = last;
    bus->open_bus_valid = 1;
    bus->timing.counted_cycles += static_cast<int32_t>(timed);
    for (uint32_t i = 0; i < row->length; ++i)
        bus_log_read(bus, bus_path_fetch_address(address, i), bytes[i]);
    return true;
}

// The memo entry of a key: a multiplicative hash into BUS_ROW_MEMO_SIZE (a
// power of two) entries.
inline uint32_t bus_path_memo_slot(uint32_t key)
{
    static_assert((BUS_ROW_MEMO_SIZE & (BUS_ROW_MEMO_SIZE - 1)) == 0);
    return (key * 0x9E3779B1u) >> (32 - std::countr_zero(BUS_ROW_MEMO_SIZE));
}

// The row of a key and its place in the program's table, by the table's
// own search alone: the reference mode's way, with no memo.
inline const AdmittedContext* bus_path_search_row(uint32_t key, uint32_t* index)
{
    const AdmittedContext* row = scpu_find_admitted_context(key);
    if (row != nullptr)
        *index = static_cast<uint32_t>(row - scpu_admitted_context_table);
    return row;
}

// The row of the live key and its place in the program's table: the row
// after the last one (an instruction that runs on in order), the memo's (a
// jump that lands where one landed before), else the table's own search,
// whose row the memo then keeps. Each is taken only when it lies inside the
// table and its key is the one sought, so the row is the search's in every case.
inline const AdmittedContext* bus_path_find_row(BusTimingState& t, uint32_t key, uint32_t* index)
{
    const AdmittedContext* rows = scpu_admitted_context_table;
    const uint32_t count = scpu_admitted_context_count;
    if (rows == nullptr)
        return nullptr;
    const uint32_t next = t.current_index + 1;
    if (t.current_row != nullptr && next < count && rows[next].key == key) {
        *index = next;
        return rows + next;
    }
    uint32_t& memo = t.row_memo[bus_path_memo_slot(key)];
    if (memo != 0 && memo - 1 < count && rows[memo - 1].key == key) {
        *index = memo - 1;
        return rows + (memo - 1);
    }
    const AdmittedContext* row = scpu_find_admitted_context(key);
    if (row != nullptr) {
        *index = static_cast<uint32_t>(row - rows);
        memo = *index + 1;
    }
    return row;
}



inline int bus_path_settle(Bus* bus)
{
    if (bus == nullptr || bus->timing.unobserved_clocks == 0)
        return 1;
    const uint32_t held = bus->timing.unobserved_clocks;
    bus->timing.unobserved_clocks = 0;
    if (bus->scheduler == nullptr || !sched_advance_unobserved(bus->scheduler, held))
        return bus_path_refuse(bus, BUS_TIMING_UNAVAILABLE, 0, 0);
    return 1;
}

inline int bus_path_page_cross(const Bus* bus, const AdmittedContext* row)
{
    if (bus == nullptr || row == nullptr)
        return 0;
    const ScpuRegisters& r = bus->timing.start_regs;
    const uint32_t index = bus_path_indexed_by_y(row->opcode) ? r.Y : r.X;
    const uint32_t base = row->operand & 0xFFFF;
    return (((base + index) & 0xFFFF) >> 8) != (base >> 8) ? 1 : 0;
}

inline int bus_path_charge_internal_cycles(Bus* bus, int write)
{
    if (bus == nullptr || bus->timing.current_row == nullptr)
        return 0;
    BusTimingState& t = bus->timing;
    const uint32_t flags = t.current_row->timing_flags;
    if ((flags & BUS_PATH_ACCESS_CYCLE_FLAGS) == 0)
        return 1;
    if (!t.dp_io_done) {
        if (bus_path_direct_page_cycle(t) && !bus_path_internal_cycle(bus))
            return 0;
        t.dp_io_done = 1;
    }
    if (!t.stack_io_done) {
        if (!write && (flags & PLAN_IO2_BEFORE_READ) != 0) {
            if (!bus_path_internal_cycle(bus) || !bus_path_internal_cycle(bus))
                return 0;
            t.stack_io_done = 1;
        } else if (write && (flags & PLAN_IO_BEFORE_WRITE) != 0) {
            if (!bus_path_internal_cycle(bus))
                return 0;
            t.stack_io_done = 1;
        }
    }
    if (!t.index_io_done && t.reads_done >= t.current_row->pointer_reads) {
        if ((flags & PLAN_INDEX_IO) != 0 && !bus_path_internal_cycle(bus))
            return 0;
        if (bus_path_index_page_cycle(bus) && !bus_path_internal_cycle(bus))
            return 0;
        t.index_io_done = 1;
    }
    if (write && !t.rmw_io_done && (flags & PLAN_RMW_IO) != 0) {
        if (!bus_path_internal_cycle(bus))
            return 0;
        t.rmw_io_done = 1;
    }
    return 1;
}

// The code guard. The row of the live key must describe exactly the
// instruction the case compiled (address, length, opcode); then every byte is
// fetched from the bus, wrapping inside the bank, and must equal the compiled
// one. A JSL's fourth byte is only peeked here: its timed fetch comes after
// the first push (bus_path_write8). A refused guard leaves no
// instruction open.
inline int bus_path_guard(void* user, Machine* machine, uint32_t address,
                          const uint8_t* bytes, uint64_t length)
{
    Bus* bus = static_cast<Bus*>(user);
    if (bus == nullptr || machine == nullptr)
        return 0;
    BusTimingState& t = bus->timing;
    t.instruction_open = 0;
    if (!bus_path_settle(bus))
        return 0;
    address &= BUS_PATH_ADDRESS_MASK;
    const uint8_t first = (bytes != nullptr && length != 0) ? bytes[0] : 0;
    uint32_t index = 0;
    const AdmittedContext* row = bus->scheduler != nullptr && bus->scheduler->reference_mode
                                     ? bus_path_search_row(scpu_context_key(machine), &index)
                                     : bus_path_find_row(t, scpu_context_key(machine), &index);
    if (bytes == nullptr || row == nullptr || row->address != address || row->length != length ||
        row->opcode != first)
        return bus_path_refuse(bus, BUS_TIMING_UNAVAILABLE, address, first);

    t.current_row = row;
    t.current_index = index;
    t.start_regs = scpu_state(machine)->regs;
    t.counted_cycles = 0;
    t.reads_done = 0;
    t.writes_done = 0;
    t.dp_io_done = 0;
    t.stack_io_done = 0;
    t.index_io_done = 0;
    t.rmw_io_done = 0;
    t.long_bank_fetched = 0;
    t.instruction_open = 1;

    for (uint32_t i = bus_path_fetch_at_once(bus, row, address, bytes) ? row->length : 0; i < row->length; ++i) {
        const uint32_t at = bus_path_fetch_address(address, i);
        uint8_t fetched = 0;
        if (i == 3 && (row->timing_flags & PLAN_LONG_CALL) != 0) {
            if (!bus_map_peek(bus, at, &fetched)) {
                t.instruction_open = 0;
                return 0;
            }
            bus_log_read(bus, at, fetched);
        } else if (!bus_path_timed_read(bus, at, &fetched)) {
            t.instruction_open = 0;
            return 0;
        }
        if (fetched != bytes[i]) {
            t.instruction_open = 0;
            return bus_path_refuse(bus, BUS_CODE_GUARD, at, fetched);
        }
    }

    if ((row->timing_flags & BUS_PATH_AFTER_FETCH_FLAGS) == 0)
        return 1;
    const uint32_t after_fetch[] = {PLAN_IO_AFTER_FETCH, PLAN_IO2_AFTER_FETCH, PLAN_STATUS_IO,
                                    PLAN_LONG_BRANCH};
    for (uint32_t flag : after_fetch) {
        if ((row->timing_flags & flag) != 0 && !bus_path_internal_cycle(bus)) {
            t.instruction_open = 0;
            return 0;
        }
    }
    return 1;
}

inline int bus_path_read8(void* user, Machine*, uint32_t address, uint8_t* out)
{
    Bus* bus = static_cast<Bus*>(user);
    if (bus == nullptr || out == nullptr || !bus->timing.instruction_open)
        return 0;
    if (!bus_path_charge_internal_cycles(bus, 0))
        return 0;
    uint8_t value = 0;
    const uint32_t at = address & BUS_PATH_ADDRESS_MASK;
    if (!bus_path_unobserved_read(bus, at, &value) && !bus_path_timed_read(bus, at, &value))
        return 0;
    bus->timing.reads_done++;
    *out = value;
    return 1;
}

// One data write. After a JSL's first write (the push of PBR) come one
// internal cycle and the timed fetch of its bank byte, which must be the
// row's.
inline int bus_path_write8(void* user, Machine*, uint32_t address, uint8_t value)
{
    Bus* bus = static_cast<Bus*>(user);
    if (bus == nullptr || !bus->timing.instruction_open)
        return 0;
    BusTimingState& t = bus->timing;
    if (!bus_path_charge_internal_cycles(bus, 1))
        return 0;
    if (!bus_path_timed_write(bus, address & BUS_PATH_ADDRESS_MASK, value))
        return 0;
    t.writes_done++;
    const AdmittedContext* row = t.current_row;
    if ((row->timing_flags & PLAN_LONG_CALL) != 0 && t.writes_done == 1 && !t.long_bank_fetched) {
        uint8_t bank = 0;
        if (!bus_path_internal_cycle(bus) || !bus_path_timed_read(bus, bus_path_fetch_address(row->address, 3), &bank))
            return 0;
        if (bank != ((row->operand >> 16) & 0xFF))
            return 0;
        t.long_bank_fetched = 1;
    }
    return 1;
}

// The timing owner: the cycles at the end of the instruction, then the plan
// (base cycles and the conditional additions, all judged from the state at
// the guard), which must equal the cycles counted since the guard. The
// instruction is closed whatever the outcome.
inline int bus_path_confirm(void* user, Machine* machine, uint32_t* cycles)
{
    Bus* bus = static_cast<Bus*>(user);
    if (bus == nullptr || machine == nullptr || cycles == nullptr || !bus->timing.instruction_open ||
        bus->timing.current_row == nullptr)
        return 0;
    BusTimingState& t = bus->timing;
    const AdmittedContext* row = t.current_row;
    const ScpuRegisters& start = t.start_regs;
    const uint32_t flags = row->timing_flags;
    t.instruction_open = 0;

    // The end cycles join the time already held when they pass unobserved
    // (one move is the same as two), and hand it over first when not.
    if ((flags & PLAN_IO_AT_END) != 0 && !bus_path_internal_cycle(bus))
        return 0;
    if ((flags & PLAN_BRANCH_ALWAYS) != 0 && !bus_path_internal_cycle(bus))
        return 0;

    uint32_t plan = row->base_cycles;
    if (bus_path_direct_page_cycle(t))
        plan += 1;
    if (bus_path_index_page_cycle(bus))
        plan += 1;
    if ((flags & PLAN_BRANCH) != 0 && bus_path_branch_taken(row->opcode, start.P)) {
        if (!bus_path_internal_cycle(bus))
            return 0;
        plan += 1;
        const uint16_t next = static_cast<uint16_t>(start.PC + row->length);
        const uint16_t target = static_cast<uint16_t>(next + static_cast<int8_t>(row->operand & 0xFF));
        if ((flags & PLAN_BRANCH_EMULATION_PAGE) != 0 && start.E == 1 && (next >> 8) != (target >> 8)) {
            if (!bus_path_internal_cycle(bus))
                return 0;
            plan += 1;
        }
    }

    // No unobserved time stays held between instructions: the run looks at
    // the machine (the APU's catch-up, the audio polls) before the next step
    // begins.
    if (!bus_path_settle(bus))
        return 0;
    *cycles = plan;
    if (plan != static_cast<uint32_t>(t.counted_cycles))
        return bus_path_refuse(bus, BUS_TIMING_UNAVAILABLE, row->address, static_cast<uint8_t>(t.counted_cycles));
    const ScpuState* state = scpu_state(machine);
    if (state->wai_waiting)
        sched_set_wai(bus->scheduler);
    if (state->stp_stopped)
        sched_set_stp(bus->scheduler);
    return 1;
}
