// The S-CPU bus: the 24-bit address space with WRAM and its known bits, the
// LoROM map of the 1 MiB image, the CPU I/O registers of the S-CPU itself
// (WRAM port, WRIO/RDIO, multiply/divide unit, MEMSEL), the open-bus byte, the
// table of register-block owners and the record of the last failing access.
//
// bus_read and bus_write are untimed. The timed S-CPU bus cycles
// (bus_timed_read, bus_timed_write, bus_internal_cycle) charge the access
// speed through the scheduler, step the multiply/divide unit once and then
// call them. DMA calls bus_read and bus_write directly with its own timing.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/admitted_context.h"
#include "core/scpu.h"

struct Scheduler;

// Result space of the bus, its owners, machine construction and the PPU and
// APU stop codes. bus_status_name gives the text; values above 11 are "INVALID".
enum BusStatus : uint32_t {
    BUS_OK = 0,
    BUS_ARGUMENT = 1,             // missing pointer or bad profile; never recorded in bus_stop
    BUS_WRONG_ROM = 2,            // ROM size other than 1,048,576 bytes
    BUS_MAPPING = 3,              // address at or above $1000000, ROM offset outside the image, unreadable reset vector
    BUS_UNKNOWN_WRAM = 4,         // read of a WRAM byte whose known bit is clear
    BUS_UNKNOWN_OPEN_BUS = 5,     // a read that would return the open-bus byte while none is known
    BUS_PPU_UNAVAILABLE = 6,      // no PPU owner, or the PPU refuses
    BUS_APUIO_UNAVAILABLE = 7,    // no APU port owner, or the APU refuses
    BUS_INPUT_UNAVAILABLE = 8,    // no controller-port owner, or it refuses
    BUS_TIMING_UNAVAILABLE = 9,   // no CPU_IO owner or unserved address; scheduler failure in a timed cycle; guard/timing refusals
    BUS_DMA_UNAVAILABLE = 10,     // no DMA owner, or it refuses
    BUS_CODE_GUARD = 11,          // an instruction byte differs from the compiled copy
};

// What bus_decode selects for an address.
enum BusOwnerKind : uint32_t {
    BUS_KIND_OPEN_BUS = 0,
    BUS_KIND_WRAM = 1,
    BUS_KIND_ROM = 2,
    BUS_KIND_PPU = 3,
    BUS_KIND_APUIO = 4,
    BUS_KIND_WRAM_PORT = 5,
    BUS_KIND_INPUT = 6,
    BUS_KIND_CPU_IO = 7,
    BUS_KIND_DMA = 8,
};

// Result of bus_decode. offset is into WRAM for BUS_KIND_WRAM, into the ROM
// image for BUS_KIND_ROM, else 0. valid is 0 only for addresses at or above
// $1000000.
struct BusTarget {
    BusOwnerKind kind;
    uint32_t offset;
    uint8_t valid;
};

// A power-on profile: 0 leaves all WRAM unknown, 1 fills it with zeros and
// marks every byte known. bus_init refuses anything else.
using PowerOnProfile = uint32_t;
inline constexpr PowerOnProfile POWER_ON_UNKNOWN_WRAM = 0;
inline constexpr PowerOnProfile POWER_ON_ZERO_WRAM = 1;

inline constexpr uint64_t BUS_ROM_SIZE = 1048576;
inline constexpr uint32_t BUS_WRAM_SIZE = 131072;

// A register-block owner. user is the owning unit's record; the address is
// the 16-bit address within the bank. Both functions return a BusStatus; a
// read leaves its byte in *out on success.
using BusOwnerRead = BusStatus (*)(void* user, uint16_t address, uint8_t* out);
using BusOwnerWrite = BusStatus (*)(void* user, uint16_t address, uint8_t value);

struct BusOwner {
    void* user;
    BusOwnerRead read;
    BusOwnerWrite write;
};

// The five owners, in this order. A missing entry (null function) makes the
// bus answer that block's UNAVAILABLE status.
struct BusOwnerTable {
    BusOwner ppu;     // $2100-$213F
    BusOwner apuio;   // $2140-$217F, folded onto $2140-$2143
    BusOwner input;   // $4016-$4017 and the auto-joypad results $4218-$421F
    BusOwner cpu_io;  // $4200, $4207-$420C writes and $4210-$4212 reads (the scheduler)
    BusOwner dma;     // $4300-$437F, and $420B/$420C after the scheduler
};

// The bit-serial multiply/divide unit. During a multiplication rddiv is the
// working multiplicand and rdmpy the growing product; during a division rdmpy
// is the remainder and rddiv the growing quotient. Reads during the steps see
// the partial values.
struct BusMath {
    uint8_t wrmpya;       // $4202
    uint8_t wrmpyb;       // copy of the $4203 byte that started the multiplication
    uint8_t wrdivb;       // copy of the $4206 byte that started the division
    uint16_t wrdiv;       // $4204/$4205 dividend
    uint16_t rddiv;       // $4214/$4215
    uint16_t rdmpy;       // $4216/$4217
    uint32_t shift;       // shift register
    uint8_t multiply_steps;  // steps of the multiplication still to run (0-8)
    uint8_t divide_steps;    // steps of the division still to run (0-16)
};

inline constexpr uint32_t BUS_ROW_MEMO_SIZE = 64;

// The per-instruction timing state, used only by the S-CPU's bus owners (code
// guard, read8, write8, timing). An instruction is open from a successful
// guard to its timing confirmation; the next guard resets everything.
// Interrupt entry counts its cycles into counted_cycles without comparing them.
struct BusTimingState {
    const AdmittedContext* current_row;  // the row of the instruction in progress
    ScpuRegisters start_regs; // the S-CPU registers when the guard accepted the instruction
    int32_t counted_cycles;   // timed reads, writes and internal cycles made for it
    uint8_t reads_done;       // data reads made through the read8 owner
    uint8_t writes_done;      // data writes made through the write8 owner
    uint8_t dp_io_done;       // the direct-page cycle has been decided
    uint8_t stack_io_done;    // the stack cycles before the first read or write have been made
    uint8_t index_io_done;    // the index cycle has been decided
    uint8_t rmw_io_done;      // the read-modify-write cycle has been made
    uint8_t long_bank_fetched;  // the JSL bank byte has been fetched
    uint8_t instruction_open;   // set by the guard, cleared by the timing owner
    uint32_t current_index;     // current_row's place in the program's table
    // Master clocks of the open instruction's ROM and known-WRAM cycles and
    // its internal cycles that passed unobserved and that the scheduler has
    // not been given yet: each lay inside the scheduler's kept bound for
    // unobserved time, so all of them pass in one move exactly as one by one.
    // Handed over (bus_settle_instruction_time) before anything else reaches
    // the scheduler and when the instruction ends or stops; 0 between
    // instructions.
    uint32_t unobserved_clocks;
    // Places in the program's table of rows the guard found before, by a hash
    // of their key (0 none, else place + 1): where a jump or a taken branch
    // lands again, its row is found without a search. An entry counts only
    // when it lies inside the table and its row has the key sought.
    // On a cache line of its own, and last: the spin pass puts back the rest
    // of the record as its last step left it, and the memo as it is.
    alignas(64) uint32_t row_memo[BUS_ROW_MEMO_SIZE];
};

inline constexpr uint32_t BUS_READ_LOG_CAPACITY = 48;

// The bytes the S-CPU's timed reads and instruction fetches took from ROM
// and known WRAM while the scheduler passed their time unobserved, in order,
// since the log was last cleared (count = 0). Past the capacity reads are
// only counted. What a run of instructions read this way is all it depended
// on in memory: the same bytes read again give the same run.
struct BusReadLog {
    uint32_t count;
    uint32_t address[BUS_READ_LOG_CAPACITY];
    uint8_t value[BUS_READ_LOG_CAPACITY];
};

// The bus. Invariants once bus_init succeeded: rom points at the caller's
// image of rom_size = 1,048,576 bytes (borrowed); WRAM byte a is known when
// bit (a & 7) of wram_known[a >> 3] is set; wram_port_address < $20000;
// open_bus is meaningful only while open_bus_valid is 1. bus_stop,
// bus_failure_address and bus_failure_value describe the last failing access
// (the last one wins) and are cleared only by the next power-on.
struct Bus {
    const uint8_t* rom;
    uint64_t rom_size;
    uint8_t wram[BUS_WRAM_SIZE];
    uint8_t wram_known[BUS_WRAM_SIZE / 8];
    BusOwnerTable owners;
    BusMath math;
    BusStatus bus_stop;
    uint32_t bus_failure_address;  // 24-bit
    uint8_t bus_failure_value;     // the value of a failing write, 0 for a read
    uint32_t wram_port_address;    // 17 bits: WRAM address of the next $2180 access
    uint8_t open_bus;
    uint8_t open_bus_valid;
    uint8_t nmitimen;              // last $4200 value (reported only; the scheduler keeps its own)
    uint8_t wrio;                  // last $4201 value, read back at $4213
    uint8_t memsel;                // bit 0: fast ROM in banks $80-$FF
    Scheduler* scheduler;          // borrowed; used only by the timed cycles
    BusTimingState timing;  // on cache lines of its own (its row memo's alignment)
    PowerOnProfile profile;
    BusReadLog read_log;
};

// Add one unobserved read of ROM or known WRAM to the read log.
inline void bus_log_read(Bus* bus, uint32_t address, uint8_t value)
{
    BusReadLog& log = bus->read_log;
    if (log.count < BUS_READ_LOG_CAPACITY) {
        log.address[log.count] = address;
        log.value[log.count] = value;
    }
    if (log.count <= BUS_READ_LOG_CAPACITY)
        log.count++;
}

static_assert(std::is_standard_layout_v<Bus> && std::is_trivially_copyable_v<Bus>);

// Initialise the bus at power-on: refuses a null bus or ROM (ARGUMENT), a size
// other than 1 MiB (WRONG_ROM) and a profile above 1 (ARGUMENT), in that
// order; a null owner table counts as a null argument. The scheduler link is
// left as it is (bus_set_scheduler follows).
BusStatus bus_init(Bus* bus, const uint8_t* rom, uint64_t rom_size,
                   const BusOwnerTable* owner_table, PowerOnProfile profile);
void bus_set_scheduler(Bus* bus, Scheduler* scheduler);

BusTarget bus_decode(uint32_t address);
// A byte read without timing and without side effects, where its value does
// not depend on time: ROM inside a full-size image, or WRAM whose byte is
// known. False (nothing written) for every other address.
bool bus_peek(const Bus* bus, uint32_t address, uint8_t* out);
uint32_t bus_access_speed(const Bus* bus, uint32_t address);
// Both of the above in one call, for the timed reads: the access speed in
// *speed always, and what bus_peek answers (the byte in *out when true).
bool bus_peek_timed(const Bus* bus, uint32_t address, uint8_t* out, uint32_t* speed);
// The image bytes of `length` (1 to 4) addresses from `address` on, when all
// of them are ROM of a full-size image, in one bank without wrapping, and
// follow each other in the image: the first of them, with their one access
// speed in *speed. Null (nothing written) otherwise. What bus_peek_timed
// answers for each address, in one call.
const uint8_t* bus_rom_run(const Bus* bus, uint32_t address, uint32_t length, uint32_t* speed);

BusStatus bus_read(Bus* bus, uint32_t address, uint8_t* out);
BusStatus bus_write(Bus* bus, uint32_t address, uint8_t value);
BusStatus bus_cpu_io_write(Bus* bus, uint32_t address, uint8_t value);
void bus_math_step(BusMath* unit);

const char* bus_status_name(uint32_t code);

// Power the S-CPU on from the reset vector at $00:FFFC (read without timing;
// only ROM or known WRAM is accepted, else MAPPING at $00FFFC).
BusStatus bus_power_on_cpu(Bus* bus, ScpuState* state);

// Fill ops with {bus, bus_guard_instruction, bus_instruction_read8,
// bus_instruction_write8, bus_confirm_timing}; returns ops.
ScpuOps* bus_make_scpu_ops(ScpuOps* ops, Bus* bus);

// Timed S-CPU bus cycles: 1 for success, 0 for failure (recorded in bus_stop).
int bus_timed_read(Bus* bus, uint32_t address, uint8_t* out);
int bus_timed_write(Bus* bus, uint32_t address, uint8_t value);
int bus_internal_cycle(Bus* bus);

// The timed cycles as statuses (for interrupt entry): 0, else the bus_stop the
// cycle left; ARGUMENT for a null bus or out.
BusStatus bus_idle_status(Bus* bus);
BusStatus bus_read_status(Bus* bus, uint32_t address, uint8_t* out);
BusStatus bus_write_status(Bus* bus, uint32_t address, uint8_t value);

// Give the scheduler the unobserved time the open instruction holds
// (unobserved_clocks). 1 on success (also when it holds none), 0 when the
// scheduler refused, recorded as TIMING_UNAVAILABLE. A null bus holds none.
int bus_settle_instruction_time(Bus* bus);

// The S-CPU's bus owners (ScpuOps entries); user is the Bus.
int bus_guard_instruction(void* user, Machine* machine, uint32_t address,
                          const uint8_t* bytes, uint64_t length);
int bus_instruction_read8(void* user, Machine* machine, uint32_t address, uint8_t* out);
int bus_instruction_write8(void* user, Machine* machine, uint32_t address, uint8_t value);
int bus_confirm_timing(void* user, Machine* machine, uint32_t* cycles);
