// What a run of the machine leaves for anyone to see, folded into digests:
// the published picture with its known bits, the S-DSP's output, the event
// digest, the clock and cycle totals and every stop record (MachineFacts,
// which the results fingerprint chains), and beside them the memories with
// their known bits and the dispatch trace (MachineExtras). Shared by the
// fingerprint test and the comparison of the fast paths with the reference
// mode, so that both look at the same figures.
#pragma once

#include "core/machine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace machine_facts {

struct Fingerprint {
    uint64_t value = 0xcbf29ce484222325ull;  // FNV-1a-64 basis

    void bytes(const void* data, size_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= p[i];
            value *= 0x100000001b3ull;
        }
    }
    void word(uint64_t v) { bytes(&v, sizeof v); }
};

// What a frame (or a stop) leaves for anyone to see. Figures that every
// frame has are listed one a line so that a failing run shows which moved.
struct MachineFacts {
    uint64_t picture;        // published pixels, known bitmap, height and counter
    uint64_t pcm;            // the S-DSP's digest over every frame it produced
    uint64_t pcm_frames;
    uint64_t events;         // the scheduler's event digest
    uint64_t event_count;
    uint64_t master_clock;
    uint64_t scpu_cycles;
    uint64_t ssmp_cycles;
    uint64_t stops;          // every stop record of every unit
};

inline uint64_t picture_digest(const Machine* machine)
{
    const Ppu& ppu = machine->ppu;
    Fingerprint f;
    f.word(ppu.published_valid);
    f.word(ppu.published_counter);
    f.word(ppu.published_height);
    f.bytes(ppu.published_frame, sizeof ppu.published_frame);
    f.bytes(ppu.published_known, sizeof ppu.published_known);
    return f.value;
}

// Every unit's stop: the S-CPU's flag, context, address and reason, the
// bus's status, address and value, the scheduler's status, clock, raster
// position and value, the PPU's, the APU's and the S-DSP's.
inline uint64_t stop_digest(const Machine* machine)
{
    Fingerprint f;
    const ScpuState& s = machine->scpu;
    f.word(s.stop_flag);
    if (s.stop_flag) {
        f.word(s.scpu_failure_context);
        f.word(s.scpu_failure_address);
        f.bytes(s.reason, std::strlen(s.reason));
    }
    f.word(machine->bus.bus_stop);
    f.word(machine->bus.bus_failure_address);
    f.word(machine->bus.bus_failure_value);
    const Scheduler& sc = machine->scheduler;
    f.word(sc.scheduler_stop);
    f.word(sc.scheduler_failure_clock);
    f.word(sc.scheduler_failure_raster.v);
    f.word(sc.scheduler_failure_raster.h);
    f.word(static_cast<uint32_t>(sc.scheduler_failure_value));
    f.word(machine->ppu.ppu_stop);
    f.word(machine->apu.apu_stop);
    f.word(machine->apu.sdsp.sdsp_stop);
    return f.value;
}

inline MachineFacts facts_of(const Machine* machine)
{
    MachineFacts m{};
    m.picture = picture_digest(machine);
    m.pcm = machine->apu.sdsp.pcm_fnv1a64;
    m.pcm_frames = machine->apu.sdsp.frames_produced;
    m.events = machine->scheduler.scheduler_event_digest;
    m.event_count = machine->scheduler.scheduler_event_count;
    m.master_clock = machine->scheduler.master_clock;
    m.scpu_cycles = machine->scpu.scpu_completed_cycles;
    m.ssmp_cycles = machine->apu.ssmp_cycles;
    m.stops = stop_digest(machine);
    return m;
}

// The memories with their known bits, one digest each.
struct MachineMemories {
    uint64_t wram;
    uint64_t vram;
    uint64_t cgram;
    uint64_t oam;
    uint64_t aram;
};

inline uint64_t memory_digest(const void* bytes, size_t size, const void* known, size_t known_size)
{
    Fingerprint f;
    f.bytes(bytes, size);
    f.bytes(known, known_size);
    return f.value;
}

inline MachineMemories memories_of(const Machine* machine)
{
    const Bus& bus = machine->bus;
    const Ppu& ppu = machine->ppu;
    const Apu& apu = machine->apu;
    return {memory_digest(bus.wram, sizeof bus.wram, bus.wram_known, sizeof bus.wram_known),
            memory_digest(ppu.vram, sizeof ppu.vram, ppu.vram_known, sizeof ppu.vram_known),
            memory_digest(ppu.cgram, sizeof ppu.cgram, ppu.cgram_known, sizeof ppu.cgram_known),
            memory_digest(ppu.oam, sizeof ppu.oam, ppu.oam_known, sizeof ppu.oam_known),
            memory_digest(apu.ARAM, sizeof apu.ARAM, apu.ARAM_known, sizeof apu.ARAM_known)};
}

// The ring of the last dispatch steps, field by field (an entry's padding
// is no part of it).
inline uint64_t trace_digest(const Machine* machine)
{
    Fingerprint f;
    const ScpuTrace& t = machine->trace;
    f.word(t.write_index);
    f.word(t.count);
    for (const ScpuTraceEntry& e : t.entries) {
        f.word(e.master_clock);
        f.word(e.scpu_address);
        f.word(e.scpu_context);
        const uint16_t words[] = {e.A, e.X, e.Y, e.S, e.D};
        f.bytes(words, sizeof words);
        const uint8_t rest[] = {e.DBR, e.PBR, e.P, e.E};
        f.bytes(rest, sizeof rest);
    }
    return f.value;
}

// The pad the runs press on port 0 at call n (from 1): nothing, right,
// down-left running, up, A now and then, up-left running.
inline uint16_t scripted_pad(int call)
{
    if (call <= 30)
        return 0;
    if (call <= 90)
        return 0x0100;  // right
    if (call <= 130)
        return 0x0400 | 0x0200 | 0x8000;  // down-left, running
    if (call <= 170)
        return 0x0800;  // up
    if (call <= 230)
        return ((call / 5) & 1) ? 0x0080 : 0;  // A now and then
    return 0x0200 | 0x0800 | 0x8000;  // up-left, running
}

} // namespace machine_facts
