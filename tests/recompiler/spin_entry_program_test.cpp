// Waits of every kind entered from steps of every access speed
// (shapes/spin_entries.s): a proven spin passed right where it is entered
// again, from another step than the one before it was proved, and passed on
// through the wait. A pass must leave the machine as the steps it passes
// whatever step entered it: the last access speed above all, which the
// steps of a wait with no internal cycle of its own leave as they find it
// and where the next HDMA line's transfer ends. Each pass is checked
// against the machine put back and stepped: the whole machine right after
// the pass, then the figures (clock, cycles, event digest, trace, speed,
// open bus and the steps taken) once the next HDMA line has run and again
// once the next general DMA has run.
#include "core/machine.h"
#include "core/scpu_spin.h"
#include "core/scpu_step.h"
#include "core/static_core.h"

#include "recompiler_shape_spin_entries_image.h"

#include "tests/image_file.h"
#include "tests/recompiler/machine_facts.h"
#include "spin_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using spin_check::difference_but_watch;
using spin_check::poll;

// The kinds of wait, each at its address up to its RTS, and whether it is
// a spin at all: a write or an I/O read is seen, so those are only stepped.
struct Kind {
    const char* name;
    uint16_t wait;
    uint16_t done;
    bool passed;
};
const Kind kKinds[] = {
    {"reads only, no internal cycle", 0x8408, 0x840F, true},
    {"reads only, closed by a taken branch", 0x8448, 0x844C, true},
    {"reads only, an internal cycle first", 0x8488, 0x8490, true},
    {"a write", 0x84C8, 0x84CE, false},
    {"an I/O read", 0x8508, 0x850F, false},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

// The ways in, in the order of their numbers, with the last access speed
// each leaves. After MPYB the multiply unit still counts where the wait
// arrives, as its steps would count it down: the passes come once it is done.
struct Way {
    const char* name;
    uint32_t speed;
    bool unit_counts;
};
const Way kWays[] = {
    {"falling through from a store to WRAM", 8, false},
    {"by a JSR", 8, false},
    {"by a JMP after a store to MPYB", 6, true},
    {"by a JMP after a store to the serial port", 12, false},
    {"by a taken branch", 6, false},
};
constexpr int kWayCount = sizeof kWays / sizeof kWays[0];

constexpr uint32_t kCombo = 0x11;     // WRAM: kind x 5 + way, written by every way in
constexpr uint16_t kHandler = 0x8680; // the NMI handler and nothing after it is a way in
// The steps after the HDMA line within which the next general DMA is looked for.
constexpr int kDmaWindow = 400;

// What the windows after a pass compare: the figures anyone sees.
struct Figures {
    uint64_t master_clock;
    uint64_t events;
    uint64_t event_count;
    uint64_t scpu_cycles;
    uint64_t trace;
    uint64_t steps;  // the dispatch steps taken to the window's end
    uint32_t last_access_speed;
    uint32_t open_bus;
    bool dma_ran;
};

Figures figures_of(const Machine* m, uint64_t steps, bool dma_ran)
{
    return {m->scheduler.master_clock,
            m->scheduler.scheduler_event_digest,
            m->scheduler.scheduler_event_count,
            m->scpu.scpu_completed_cycles,
            machine_facts::trace_digest(m),
            steps,
            m->scheduler.last_access_speed,
            uint32_t(m->bus.open_bus) | uint32_t(m->bus.open_bus_valid) << 8,
            dma_ran};
}

// The first figure that differs, or null.
const char* figure_difference(const Figures& a, const Figures& b)
{
    if (a.master_clock != b.master_clock)
        return "master clock";
    if (a.events != b.events || a.event_count != b.event_count)
        return "event digest";
    if (a.scpu_cycles != b.scpu_cycles)
        return "S-CPU cycles";
    if (a.trace != b.trace)
        return "trace";
    if (a.steps != b.steps)
        return "dispatch steps";
    if (a.last_access_speed != b.last_access_speed)
        return "last access speed";
    if (a.open_bus != b.open_bus)
        return "open bus";
    if (a.dma_ran != b.dma_ran)
        return "general DMA";
    return nullptr;
}

// Steps until the line changes (its HDMA transfer has run), then until a
// general DMA has run, at most kDmaWindow steps more: the figures at the end
// of each window. False when a step stops.
bool run_windows(Machine* m, Figures* line, Figures* dma)
{
    const uint32_t v = m->scheduler.v;
    uint64_t steps = 0;
    for (; steps < 200 && m->scheduler.v == v; ++steps)
        if (machine_step(m) != 0)
            return false;
    *line = figures_of(m, steps, false);
    bool requested = false, ran = false;
    for (int i = 0; i < kDmaWindow && !ran; ++i, ++steps) {
        if (machine_step(m) != 0)
            return false;
        requested = requested || m->scheduler.scheduler_dma_pending_mask != 0;
        ran = requested && m->scheduler.scheduler_dma_pending_mask == 0;
    }
    *dma = figures_of(m, steps, ran);
    return true;
}

// Passes made and checked in one run, by kind and way in: all of them, those
// at an arrival, and those whose general DMA came inside the window.
struct Counts {
    uint64_t passes[kKindCount][kWayCount];
    uint64_t arrivals[kKindCount][kWayCount];
    uint64_t dma[kKindCount][kWayCount];
};

// Runs the shape from power-on for `frames` frames, trying before every
// step a pass of at most the next of `budgets` steps, and checks every
// pass against the steps it passed.
void check_passes(const std::vector<uint64_t>& budgets, int frames, Counts* counts)
{
    const std::vector<uint8_t> image = test_read_image(recompiler_shape_spin_entries_image_path);
    ASSERT_EQ(image.size(), BUS_ROM_SIZE) << recompiler_shape_spin_entries_image_path;
    auto m = std::make_unique<Machine>();
    BusOwnerTable owners{};
    SchedHooks hooks{};
    ASSERT_EQ(machine_construct(m.get(), image.data(), image.size(), &owners, &hooks, POWER_ON_ZERO_WRAM), BUS_OK);
    // The units point at each other inside the machine: only the machine
    // itself steps, put back between the two runs.
    auto before = std::make_unique<Machine>();
    auto passed = std::make_unique<Machine>();
    const uint64_t end = m->ppu.published_counter + static_cast<uint64_t>(frames);
    uint16_t previous_pc = 0;
    uint64_t tries = 0;
    apu_begin_catch_up(&m->apu);
    for (uint64_t step = 1; m->ppu.published_counter < end; ++step) {
        ASSERT_TRUE(poll(m.get(), step)) << "the APU stopped";
        std::memcpy(before.get(), m.get(), sizeof *m);
        const uint16_t pc = m->scpu.regs.PC;
        const uint32_t entered_speed = m->scheduler.last_access_speed;
        const uint64_t steps = scpu_spin_pass(m.get(), budgets[tries++ % budgets.size()]);
        if (steps != 0) {
            const uint8_t combo = m->bus.wram[kCombo];
            ASSERT_LT(combo, kKindCount * kWayCount) << "a pass outside the waits, at $" << std::hex << pc;
            const int k = combo / kWayCount, w = combo % kWayCount;
            ASSERT_EQ(pc, kKinds[k].wait) << "a pass of " << kKinds[k].name << " elsewhere than its wait";
            const bool arrival = (previous_pc < kKinds[k].wait || previous_pc > kKinds[k].done) &&
                                 previous_pc < kHandler;
            if (arrival) {
                ASSERT_EQ(entered_speed, kWays[w].speed) << kWays[w].name << ": the way in leaves another speed";
            }
            std::memcpy(passed.get(), m.get(), sizeof *m);
            Figures line_passed{}, dma_passed{};
            ASSERT_TRUE(run_windows(m.get(), &line_passed, &dma_passed)) << m->scpu.reason;
            std::memcpy(m.get(), before.get(), sizeof *m);
            for (uint64_t i = 0; i < steps; ++i)
                ASSERT_EQ(machine_step(m.get()), 0) << m->scpu.reason;
            const char* where = arrival ? "at its arrival " : "";
            const char* now = difference_but_watch(passed.get(), m.get());
            ASSERT_EQ(now, nullptr) << "a pass of " << steps << " steps of a wait with " << kKinds[k].name
                                    << " entered " << kWays[w].name << " " << where << "leaves the " << now
                                    << " otherwise than its steps";
            Figures line_stepped{}, dma_stepped{};
            ASSERT_TRUE(run_windows(m.get(), &line_stepped, &dma_stepped)) << m->scpu.reason;
            const char* line = figure_difference(line_passed, line_stepped);
            ASSERT_EQ(line, nullptr) << "once the next HDMA line has run after a pass " << where << "of a wait with "
                                     << kKinds[k].name << " entered " << kWays[w].name << ", the " << line
                                     << " differs from the steps'";
            const char* dma = figure_difference(dma_passed, dma_stepped);
            ASSERT_EQ(dma, nullptr) << "once the next general DMA has run after a pass " << where << "of a wait with "
                                    << kKinds[k].name << " entered " << kWays[w].name << ", the " << dma
                                    << " differs from the steps'";
            counts->passes[k][w]++;
            counts->arrivals[k][w] += arrival;
            counts->dma[k][w] += dma_stepped.dma_ran;
            previous_pc = kHandler;  // the windows ran on: the next step is no arrival
            continue;
        }
        previous_pc = m->scpu.regs.PC;
        ASSERT_EQ(machine_step(m.get()), 0) << m->scpu.reason;
    }
}

TEST(SpinEntries, PassFromEveryWayInLeavesTheMachineAsItsSteps)
{
    // Unlimited, then budgets, taken in turn, that end passes at each step
    // of a window before the line's HDMA request.
    Counts counts{};
    check_passes({UINT64_MAX, 2, 3, 4, 5, 7, 11}, 33, &counts);
    if (HasFatalFailure())
        return;
    for (int k = 0; k < kKindCount; ++k) {
        for (int w = 0; w < kWayCount; ++w) {
            const char* name = kWays[w].name;
            if (!kKinds[k].passed) {
                EXPECT_EQ(counts.passes[k][w], 0u) << "a wait with " << kKinds[k].name << " entered " << name
                                                   << " was passed";
                continue;
            }
            if (kWays[w].unit_counts)
                EXPECT_GT(counts.passes[k][w], 0u) << "no pass of a wait with " << kKinds[k].name << " entered "
                                                   << name;
            else
                EXPECT_GT(counts.arrivals[k][w], 0u) << "no pass of a wait with " << kKinds[k].name
                                                     << " at its arrival " << name;
            EXPECT_GT(counts.dma[k][w], 0u) << "no general DMA soon after a pass of a wait with " << kKinds[k].name
                                            << " entered " << name;
        }
    }
}

} // namespace
