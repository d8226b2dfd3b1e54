// What the spin tests share: stepping outside core_run_frame as a frame's run
// does, and two machines compared unit by unit.
#pragma once

#include "core/machine.h"
#include "core/static_core.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace spin_check {

// Stepping outside core_run_frame: the APU catches up where it can be seen,
// as in a frame's run (after apu_begin_catch_up), and at a poll every
// CORE_AUDIO_POLL_STEPS steps, its output ring drained. False when the APU
// stopped.
inline bool poll(Machine* m, uint64_t step)
{
    if (step % CORE_AUDIO_POLL_STEPS != 0)
        return true;
    SdspFrame frames[CORE_AUDIO_DRAIN_BATCH];
    while (machine_audio_read(m, frames, nullptr, CORE_AUDIO_DRAIN_BATCH) != 0) {
    }
    return apu_catch_up(&m->apu) != 0;
}

// The machine with what only the watch keeps (the spin record and the bus's
// read log) cleared: a passed spin leaves those as its steps would not.
inline std::unique_ptr<Machine> comparable(const Machine* machine)
{
    auto copy = std::make_unique<Machine>();
    std::memcpy(copy.get(), machine, sizeof *machine);
    std::memset(&copy->spin, 0, sizeof copy->spin);
    std::memset(&copy->bus.read_log, 0, sizeof copy->bus.read_log);
    return copy;
}

// The first unit in which two machines differ, leaving out what only the
// watch keeps (the spin record and the bus's read log), or null: a machine
// after a pass against the same machine after the steps it passed, without
// a copy of either.
inline const char* difference_but_watch(const Machine* a, const Machine* b)
{
    const size_t log = offsetof(Machine, bus) + offsetof(Bus, read_log);
    const size_t spin = offsetof(Machine, spin);
    struct Range {
        const char* name;
        size_t begin;
        size_t end;
    };
    const Range ranges[] = {
        {"S-CPU", offsetof(Machine, scpu), offsetof(Machine, scpu) + sizeof a->scpu},
        {"bus", offsetof(Machine, bus), log},
        {"bus", log + sizeof a->bus.read_log, offsetof(Machine, bus) + sizeof a->bus},
        {"scheduler", offsetof(Machine, scheduler), offsetof(Machine, scheduler) + sizeof a->scheduler},
        {"DMA", offsetof(Machine, dma), offsetof(Machine, dma) + sizeof a->dma},
        {"PPU", offsetof(Machine, ppu), offsetof(Machine, ppu) + sizeof a->ppu},
        {"APU", offsetof(Machine, apu), offsetof(Machine, apu) + sizeof a->apu},
        {"joypads", offsetof(Machine, joy), offsetof(Machine, joy) + sizeof a->joy},
        {"trace", offsetof(Machine, trace), offsetof(Machine, trace) + sizeof a->trace},
        {"padding", 0, log},
        {"padding", log + sizeof a->bus.read_log, spin},
        {"padding", spin + sizeof a->spin, sizeof *a},
    };
    const auto* pa = reinterpret_cast<const uint8_t*>(a);
    const auto* pb = reinterpret_cast<const uint8_t*>(b);
    for (const Range& range : ranges)
        if (std::memcmp(pa + range.begin, pb + range.begin, range.end - range.begin) != 0)
            return range.name;
    return nullptr;
}

// The first unit in which two machines differ, for a failure message; null
// when they are the same byte for byte.
inline const char* first_difference(const Machine* a, const Machine* b)
{
    struct Unit {
        const char* name;
        size_t offset;
        size_t size;
    };
    const Unit units[] = {
        {"S-CPU", offsetof(Machine, scpu), sizeof a->scpu},   {"bus", offsetof(Machine, bus), sizeof a->bus},
        {"scheduler", offsetof(Machine, scheduler), sizeof a->scheduler},
        {"DMA", offsetof(Machine, dma), sizeof a->dma},        {"PPU", offsetof(Machine, ppu), sizeof a->ppu},
        {"APU", offsetof(Machine, apu), sizeof a->apu},        {"joypads", offsetof(Machine, joy), sizeof a->joy},
        {"trace", offsetof(Machine, trace), sizeof a->trace},
    };
    const auto* pa = reinterpret_cast<const uint8_t*>(a);
    const auto* pb = reinterpret_cast<const uint8_t*>(b);
    for (const Unit& unit : units)
        if (std::memcmp(pa + unit.offset, pb + unit.offset, unit.size) != 0)
            return unit.name;
    return std::memcmp(a, b, sizeof *a) != 0 ? "padding" : nullptr;
}

} // namespace spin_check
