// The S-CPU bus: memory map, WRAM with known bits, open bus, the CPU I/O
// registers with the multiply/divide unit, owner dispatch and the record of
// the last failing access. Everything here is untimed; see bus_timed.cpp for
// the timed S-CPU bus cycles.
#include "core/bus.h"
#include "core/bus_map.h"

#include <cstring>

namespace {

// Record a failing access. ARGUMENT is never recorded; every other failure
// overwrites the previous one.
BusStatus record_failure(Bus* bus, BusStatus status, uint32_t address, uint8_t value)
{
    if (status != BUS_OK && status != BUS_ARGUMENT) {
        bus->bus_stop = status;
        bus->bus_failure_address = address & 0xFFFFFF;
        bus->bus_failure_value = value;
    }
    return status;
}

void wram_store(Bus* bus, uint32_t offset, uint8_t value)
{
    bus->wram[offset] = value;
    bus->wram_known[offset >> 3] |= static_cast<uint8_t>(1u << (offset & 7));
}

BusStatus read_open_bus(const Bus* bus, uint8_t* out)
{
    if (!bus->open_bus_valid)
        return BUS_UNKNOWN_OPEN_BUS;
    *out = bus->open_bus;
    return BUS_OK;
}

BusStatus read_rom(const Bus* bus, uint32_t offset, uint8_t* out)
{
    if (bus->rom == nullptr || offset >= bus->rom_size)
        return BUS_MAPPING;
    *out = bus->rom[offset];
    return BUS_OK;
}

BusStatus owner_read(const BusOwner& owner, BusStatus missing, uint16_t address, uint8_t* out)
{
    if (owner.read == nullptr)
        return missing;
    return owner.read(owner.user, address, out);
}

BusStatus owner_write(const BusOwner& owner, BusStatus missing, uint16_t address, uint8_t value)
{
    if (owner.write == nullptr)
        return missing;
    return owner.write(owner.user, address, value);
}

// $4210-$4212: the scheduler's flag bits merged with the open-bus bits.
// A read whose result would carry open-bus bits while none is known stops
// like a plain open-bus read, before the scheduler sees it (so no flag is
// cleared by a read that fails).
BusStatus read_scheduler_flags(Bus* bus, uint16_t a, uint8_t* out)
{
    if (!bus->open_bus_valid)
        return BUS_UNKNOWN_OPEN_BUS;
    uint8_t flags = 0;
    BusStatus status = owner_read(bus->owners.cpu_io, BUS_TIMING_UNAVAILABLE, a, &flags);
    if (status != BUS_OK)
        return status;
    const uint8_t ob = bus->open_bus;
    switch (a) {
    case 0x4210: *out = static_cast<uint8_t>((ob & 0x70) | (flags & 0x82) | 0x02); break;
    case 0x4211: *out = static_cast<uint8_t>((ob & 0x7F) | (flags & 0x80)); break;
    default:     *out = static_cast<uint8_t>((ob & 0x3E) | (flags & 0xC1)); break;
    }
    return BUS_OK;
}

// Reads of the S-CPU's own registers $4200-$421F.
BusStatus read_cpu_io(Bus* bus, uint16_t a, uint8_t* out)
{
    if (a <= 0x420F)
        return read_open_bus(bus, out);
    switch (a) {
    case 0x4210:
    case 0x4211:
    case 0x4212: return read_scheduler_flags(bus, a, out);
    case 0x4213: *out = bus->wrio; return BUS_OK;
    case 0x4214: *out = static_cast<uint8_t>(bus->math.rddiv); return BUS_OK;
    case 0x4215: *out = static_cast<uint8_t>(bus->math.rddiv >> 8); return BUS_OK;
    case 0x4216: *out = static_cast<uint8_t>(bus->math.rdmpy); return BUS_OK;
    case 0x4217: *out = static_cast<uint8_t>(bus->math.rdmpy >> 8); return BUS_OK;
    default:     return owner_read(bus->owners.input, BUS_INPUT_UNAVAILABLE, a, out);
    }
}

// Does a successful access of this kind drive the open-bus byte?
bool drives_open_bus(BusOwnerKind kind)
{
    switch (kind) {
    case BUS_KIND_OPEN_BUS:
    case BUS_KIND_WRAM:
    case BUS_KIND_ROM:
    case BUS_KIND_PPU:
    case BUS_KIND_APUIO:
    case BUS_KIND_WRAM_PORT: return true;
    default:                 return false;
    }
}

} // namespace

BusStatus bus_init(Bus* bus, const uint8_t* rom, uint64_t rom_size,
                   const BusOwnerTable* owner_table, PowerOnProfile profile)
{
    if (bus == nullptr || rom == nullptr || owner_table == nullptr)
        return BUS_ARGUMENT;
    if (rom_size != BUS_ROM_SIZE)
        return BUS_WRONG_ROM;
    if (profile > POWER_ON_ZERO_WRAM)
        return BUS_ARGUMENT;

    Scheduler* scheduler = bus->scheduler;
    std::memset(bus, 0, sizeof *bus);
    bus->scheduler = scheduler;
    bus->rom = rom;
    bus->rom_size = rom_size;
    bus->profile = profile;
    bus->owners = *owner_table;
    if (profile == POWER_ON_ZERO_WRAM)
        std::memset(bus->wram_known, 0xFF, sizeof bus->wram_known);
    bus->wrio = 0xFF;
    bus->math.wrmpya = 0xFF;
    bus->math.wrdiv = 0xFFFF;
    return BUS_OK;
}

void bus_set_scheduler(Bus* bus, Scheduler* scheduler)
{
    if (bus != nullptr)
        bus->scheduler = scheduler;
}

BusTarget bus_decode(uint32_t address)
{
    return bus_map_decode(address);
}

bool bus_peek(const Bus* bus, uint32_t address, uint8_t* out)
{
    return bus_map_peek(bus, address, out);
}

uint32_t bus_access_speed(const Bus* bus, uint32_t address)
{
    return bus_map_speed(bus, address);
}

bool bus_peek_timed(const Bus* bus, uint32_t address, uint8_t* out, uint32_t* speed)
{
    *speed = bus_map_speed(bus, address);
    return bus_map_peek(bus, address, out);
}

const uint8_t* bus_rom_run(const Bus* bus, uint32_t address, uint32_t length, uint32_t* speed)
{
    return bus_map_rom_run(bus, address, length, speed);
}

// One untimed read. A failure is recorded with the address and value 0 and
// returned; the byte goes to *out only on success.
BusStatus bus_read(Bus* bus, uint32_t address, uint8_t* out)
{
    const BusTarget target = bus_map_decode(address);
    if (bus == nullptr || out == nullptr)
        return BUS_ARGUMENT;
    if (!target.valid)
        return record_failure(bus, BUS_MAPPING, address, 0);

    const uint16_t a = static_cast<uint16_t>(address & 0xFFFF);
    uint8_t value = 0;
    BusStatus status = BUS_OK;
    switch (target.kind) {
    case BUS_KIND_OPEN_BUS:
        status = read_open_bus(bus, &value);
        break;
    case BUS_KIND_WRAM:
        if (bus_map_wram_known(bus, target.offset))
            value = bus->wram[target.offset];
        else
            status = BUS_UNKNOWN_WRAM;
        break;
    case BUS_KIND_ROM:
        status = read_rom(bus, target.offset, &value);
        break;
    case BUS_KIND_PPU:
        status = owner_read(bus->owners.ppu, BUS_PPU_UNAVAILABLE, a, &value);
        break;
    case BUS_KIND_APUIO:
        status = owner_read(bus->owners.apuio, BUS_APUIO_UNAVAILABLE,
                            static_cast<uint16_t>(0x2140 + (a & 3)), &value);
        break;
    case BUS_KIND_WRAM_PORT:
        if (a == 0x2180) {
            const uint32_t port = bus->wram_port_address & 0x1FFFF;
            if (bus_map_wram_known(bus, port)) {
                value = bus->wram[port];
                bus->wram_port_address = (port + 1) & 0x1FFFF;
            } else {
                status = BUS_UNKNOWN_WRAM;
            }
        } else {
            status = read_open_bus(bus, &value);
        }
        break;
    case BUS_KIND_INPUT:
        status = owner_read(bus->owners.input, BUS_INPUT_UNAVAILABLE, a, &value);
        break;
    case BUS_KIND_CPU_IO:
        status = read_cpu_io(bus, a, &value);
        break;
    case BUS_KIND_DMA:
        status = owner_read(bus->owners.dma, BUS_DMA_UNAVAILABLE, a, &value);
        break;
    }
    if (status != BUS_OK)
        return record_failure(bus, status, address, 0);

    *out = value;
    if (drives_open_bus(target.kind)) {
        bus->open_bus = value;
        bus->open_bus_valid = 1;
    }
    return BUS_OK;
}

// One untimed write. Writes to ROM and to unmapped addresses are accepted and
// only drive the open-bus byte. A failure is recorded with the address and
// the value written.
BusStatus bus_write(Bus* bus, uint32_t address, uint8_t value)
{
    const BusTarget target = bus_map_decode(address);
    if (bus == nullptr)
        return BUS_ARGUMENT;
    if (!target.valid)
        return record_failure(bus, BUS_MAPPING, address, value);

    const uint16_t a = static_cast<uint16_t>(address & 0xFFFF);
    BusStatus status = BUS_OK;
    bool drives = drives_open_bus(target.kind);
    switch (target.kind) {
    case BUS_KIND_OPEN_BUS:
    case BUS_KIND_ROM:
        break;
    case BUS_KIND_WRAM:
        wram_store(bus, target.offset, value);
        break;
    case BUS_KIND_PPU:
        status = owner_write(bus->owners.ppu, BUS_PPU_UNAVAILABLE, a, value);
        break;
    case BUS_KIND_APUIO:
        status = owner_write(bus->owners.apuio, BUS_APUIO_UNAVAILABLE,
                             static_cast<uint16_t>(0x2140 + (a & 3)), value);
        break;
    case BUS_KIND_WRAM_PORT:
        switch (a) {
        case 0x2180: {
            const uint32_t port = bus->wram_port_address & 0x1FFFF;
            wram_store(bus, port, value);
            bus->wram_port_address = (port + 1) & 0x1FFFF;
            break;
        }
        case 0x2181: bus->wram_port_address = (bus->wram_port_address & 0x1FF00) | value; break;
        case 0x2182: bus->wram_port_address = (bus->wram_port_address & 0x100FF) | (uint32_t{value} << 8); break;
        default:     bus->wram_port_address = (bus->wram_port_address & 0x0FFFF) | (uint32_t{value & 1u} << 16); break;
        }
        break;
    case BUS_KIND_INPUT:
        if (a == 0x4016)
            status = owner_write(bus->owners.input, BUS_INPUT_UNAVAILABLE, a, value);
        break;
    case BUS_KIND_CPU_IO:
        status = bus_cpu_io_write(bus, a, value);
        break;
    case BUS_KIND_DMA:
        status = owner_write(bus->owners.dma, BUS_DMA_UNAVAILABLE, a, value);
        break;
    }
    if (status != BUS_OK)
        return record_failure(bus, status, address, value);

    if (drives) {
        bus->open_bus = value;
        bus->open_bus_valid = 1;
    }
    return BUS_OK;
}

// Writes of the S-CPU's own registers $4200-$421F. The interrupt and timer
// registers go to the scheduler; $420B and $420C go to the scheduler first
// (which times the DMA) and then to the DMA controller. Called by bus_write,
// which records a failure; this function records nothing itself.
BusStatus bus_cpu_io_write(Bus* bus, uint32_t address, uint8_t value)
{
    if (bus == nullptr)
        return BUS_ARGUMENT;
    const uint16_t a = static_cast<uint16_t>(address & 0xFFFF);
    BusMath& math = bus->math;
    switch (a) {
    case 0x4200:
        bus->nmitimen = value;
        return owner_write(bus->owners.cpu_io, BUS_TIMING_UNAVAILABLE, a, value);
    case 0x4201:
        bus->wrio = value;
        return BUS_OK;
    case 0x4202:
        math.wrmpya = value;
        return BUS_OK;
    case 0x4203:
        math.rdmpy = 0;
        if (math.multiply_steps == 0 && math.divide_steps == 0) {
            math.wrmpyb = value;
            math.rddiv = static_cast<uint16_t>((value << 8) | math.wrmpya);
            math.shift = value;
            math.multiply_steps = 8;
        }
        return BUS_OK;
    case 0x4204:
        math.wrdiv = static_cast<uint16_t>((math.wrdiv & 0xFF00) | value);
        return BUS_OK;
    case 0x4205:
        math.wrdiv = static_cast<uint16_t>((math.wrdiv & 0x00FF) | (value << 8));
        return BUS_OK;
    case 0x4206:
        math.rdmpy = math.wrdiv;
        if (math.multiply_steps == 0 && math.divide_steps == 0) {
            math.wrdivb = value;
            math.shift = uint32_t{value} << 16;
            math.divide_steps = 16;
        }
        return BUS_OK;
    case 0x4207:
    case 0x4208:
    case 0x4209:
    case 0x420A:
        return owner_write(bus->owners.cpu_io, BUS_TIMING_UNAVAILABLE, a, value);
    case 0x420B:
    case 0x420C: {
        BusStatus status = owner_write(bus->owners.cpu_io, BUS_TIMING_UNAVAILABLE, a, value);
        if (status != BUS_OK)
            return status;
        return owner_write(bus->owners.dma, BUS_DMA_UNAVAILABLE, a, value);
    }
    case 0x420D:
        bus->memsel = value & 1;
        return BUS_OK;
    default:
        return BUS_OK;
    }
}

// One step of the bit-serial multiply/divide unit, made once per S-CPU bus
// cycle before the cycle's access. A multiplication adds the shifted
// multiplier for each set bit of the multiplicand, lowest bit first; a
// division is a restoring division that subtracts the shifted divisor and
// shifts a quotient bit in.
void bus_math_step(BusMath* unit)
{
    if (unit == nullptr)
        return;
    if (unit->multiply_steps != 0) {
        unit->multiply_steps--;
        if (unit->rddiv & 1)
            unit->rdmpy = static_cast<uint16_t>(unit->rdmpy + (unit->shift & 0xFFFF));
        unit->shift <<= 1;
        unit->rddiv >>= 1;
    }
    if (unit->divide_steps != 0) {
        unit->divide_steps--;
        unit->shift >>= 1;
        unit->rddiv = static_cast<uint16_t>(unit->rddiv << 1);
        if (uint32_t{unit->rdmpy} >= unit->shift) {
            unit->rdmpy = static_cast<uint16_t>(unit->rdmpy - unit->shift);
            unit->rddiv |= 1;
        }
    }
}

const char* bus_status_name(uint32_t code)
{
    static const char* const names[] = {
        "OK", "ARGUMENT", "WRONG_ROM", "MAPPING", "UNKNOWN_WRAM", "UNKNOWN_OPEN_BUS",
        "PPU_UNAVAILABLE", "APUIO_UNAVAILABLE", "INPUT_UNAVAILABLE", "TIMING_UNAVAILABLE",
        "DMA_UNAVAILABLE", "CODE_GUARD",
    };
    if (code >= sizeof names / sizeof names[0])
        return "INVALID";
    return names[code];
}

namespace {

// A byte read without timing and without side effects, for the reset vector:
// only ROM inside a full-size image, or WRAM whose byte is known.
bool peek_vector_byte(const Bus* bus, uint32_t address, uint8_t* out)
{
    const BusTarget target = bus_decode(address);
    if (!target.valid)
        return false;
    if (target.kind == BUS_KIND_ROM) {
        if (bus->rom == nullptr || bus->rom_size != BUS_ROM_SIZE || target.offset >= bus->rom_size)
            return false;
        *out = bus->rom[target.offset];
        return true;
    }
    if (target.kind == BUS_KIND_WRAM && bus_map_wram_known(bus, target.offset)) {
        *out = bus->wram[target.offset];
        return true;
    }
    return false;
}

} // namespace

// Put the S-CPU into its power-on state with PC from the reset vector. No
// master clock passes. A vector that cannot be read is MAPPING at $00FFFC
// (also for the high byte) and changes nothing else.
BusStatus bus_power_on_cpu(Bus* bus, ScpuState* state)
{
    if (bus == nullptr || state == nullptr)
        return BUS_ARGUMENT;
    uint8_t low = 0;
    uint8_t high = 0;
    if (!peek_vector_byte(bus, 0x00FFFC, &low) || !peek_vector_byte(bus, 0x00FFFD, &high))
        return record_failure(bus, BUS_MAPPING, 0x00FFFC, 0);

    bus->nmitimen = 0;
    bus->bus_stop = BUS_OK;

    ScpuRegisters& r = state->regs;
    r.X &= 0x00FF;
    r.Y &= 0x00FF;
    r.DBR = 0;
    r.PBR = 0;
    r.S = static_cast<uint16_t>(0x0100 | (r.S & 0x00FF));
    r.D = 0;
    r.P = static_cast<uint8_t>((r.P & ~SCPU_P_D) | 0x34);
    r.PC = static_cast<uint16_t>((high << 8) | low);
    r.E = 1;

    state->wai_waiting = 0;
    state->stp_stopped = 0;
    state->scpu_completed_cycles = 0;
    state->stop_flag = 0;
    state->scpu_failure_context = 0;
    state->scpu_failure_address = 0;
    std::memset(state->reason, 0, sizeof state->reason);
    return BUS_OK;
}

ScpuOps* bus_make_scpu_ops(ScpuOps* ops, Bus* bus)
{
    if (ops == nullptr)
        return nullptr;
    ops->user = bus;
    ops->guard = bus_guard_instruction;
    ops->read8 = bus_instruction_read8;
    ops->write8 = bus_instruction_write8;
    ops->timing = bus_confirm_timing;
    return ops;
}
