// The whole console model in one record, its construction at power-on and the
// accessors through which the static core API reaches the S-DSP output ring,
// the published frame and the controller ports.
//
// Nothing of the model lives outside the Machine. Every unit is held by value
// and keeps only pointers into the same Machine (and the Bus a pointer to the
// caller's ROM image). The S-CPU state comes first, so a Machine pointer is
// also a pointer to its ScpuState and to its ScpuRegisters. The record is
// large: allocate it on the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "apu/apu.h"
#include "apu/sdsp.h"
#include "core/bus.h"
#include "core/dma.h"
#include "core/joy.h"
#include "core/ppu.h"
#include "core/sched.h"
#include "core/scpu.h"
#include "core/scpu_spin.h"

inline constexpr uint32_t SCPU_TRACE_CAPACITY = 64;

// One dispatch step as the step loop saw it when the step began.
struct ScpuTraceEntry {
    uint64_t master_clock;   // the scheduler's master clock
    uint32_t scpu_address;   // PBR:PC
    uint32_t scpu_context;   // the live key
    uint16_t A;
    uint16_t X;
    uint16_t Y;
    uint16_t S;
    uint16_t D;
    uint8_t DBR;
    uint8_t PBR;
    uint8_t P;
    uint8_t E;
};

// The ring of the last 64 dispatch steps. write_index (0-63) is where the
// next entry goes; count (0-64) is how many entries are valid. Read oldest
// first: from (write_index - count) & 63 onwards.
struct ScpuTrace {
    ScpuTraceEntry entries[SCPU_TRACE_CAPACITY];
    uint32_t write_index;
    uint32_t count;
};

// Every unit starts a cache line of its own, so that a unit growing or
// shrinking never moves the next one across line boundaries: the S-DSP, its
// code unchanged, ran a quarter slower when the APU merely moved 24 bytes.
// The record is allocated with this alignment (core_create).
inline constexpr size_t MACHINE_UNIT_ALIGNMENT = 64;

struct alignas(MACHINE_UNIT_ALIGNMENT) Machine {
    alignas(MACHINE_UNIT_ALIGNMENT) ScpuState scpu;
    alignas(MACHINE_UNIT_ALIGNMENT) Bus bus;
    alignas(MACHINE_UNIT_ALIGNMENT) Scheduler scheduler;
    alignas(MACHINE_UNIT_ALIGNMENT) DmaController dma;
    alignas(MACHINE_UNIT_ALIGNMENT) Ppu ppu;
    alignas(MACHINE_UNIT_ALIGNMENT) Apu apu;
    alignas(MACHINE_UNIT_ALIGNMENT) JoyPorts joy;
    alignas(MACHINE_UNIT_ALIGNMENT) ScpuTrace trace;
    alignas(MACHINE_UNIT_ALIGNMENT) ScpuSpin spin;
};

static_assert(std::is_standard_layout_v<Machine> && std::is_trivially_copyable_v<Machine>);
static_assert(offsetof(Machine, scpu) == 0 && offsetof(ScpuState, regs) == 0);

// The machine's APU clock domain: slot 0 of the scheduler.
inline constexpr uint64_t MACHINE_APU_DOMAIN_NUMERATOR = 2050560;
inline constexpr uint64_t MACHINE_APU_DOMAIN_DENOMINATOR = 21281370;
// Master clocks that pass between power-on and the first dispatch step.
inline constexpr uint32_t MACHINE_POWER_ON_CLOCKS = 186;

// Zero the machine, wire its units and power it on: the S-CPU from the reset
// vector, then 186 master clocks. owner_table and hooks are filled here and
// copied by the units; the caller may discard them afterwards. Returns 0, 1
// (ARGUMENT) for a null machine, owner table or hook table (a machine given
// with a null table is still zeroed), otherwise the
// first failing BusStatus (9, TIMING_UNAVAILABLE, when the scheduler refused
// the APU clock domain or the power-on advance).
BusStatus machine_construct(Machine* machine, const uint8_t* rom, uint64_t rom_size,
                            BusOwnerTable* owner_table, SchedHooks* hooks,
                            PowerOnProfile profile);

// Stereo frames waiting in the S-DSP output ring; 0 for a null machine.
uint64_t machine_audio_available(const Machine* machine);
// Move up to max frames out of the ring (known flags into known unless it is
// null); returns how many moved.
uint64_t machine_audio_read(Machine* machine, SdspFrame* frames, uint8_t* known, uint64_t max);
// Copy the PPU's published frame; nonzero on success, 0 for a null machine.
int machine_copy_frame(const Machine* machine, uint16_t* pixels, uint8_t* known,
                       uint32_t capacity, int16_t* width, uint16_t* height, uint64_t* frame);
// The PPU's published frame where it lies, for a caller that only reads it
// before the machine runs on: its pixels (line y at 256 y), its known-pixel
// bitmap (32 bytes a line) in *known, its size and publication counter. Null
// (nothing written) for a null machine or before the first publication.
const uint16_t* machine_published_frame(const Machine* machine, const uint8_t** known, int16_t* width,
                                        uint16_t* height, uint64_t* frame);
// Set the live pad word of port 0 or 1 (low four bits stored as 0); any other
// port, or a null machine, changes nothing.
void machine_set_pad(Machine* machine, uint32_t port, uint32_t pad);
