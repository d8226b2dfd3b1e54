// One proven spin re-entered from steps other than its own last one
// (shapes/spin_entries.s): falling through from the store that clears its
// flag, by a JSR, and by a branch. The entering step leaves the S-CPU's last
// access speed and the open bus otherwise than the spin's BEQ does, and with
// HDMA on every line the speed sets where the next line's transfer ends: a
// pass must leave both as its repetitions would. Each pass is checked
// against the machine put back and stepped, right after the pass and again
// once the next HDMA line has run.
#include "core/machine.h"
#include "core/scpu_spin.h"
#include "core/scpu_step.h"
#include "core/static_core.h"

#include "recompiler_shape_spin_entries_image.h"

#include "tests/image_file.h"
#include "spin_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using spin_check::comparable;
using spin_check::first_difference;
using spin_check::poll;

// The step before an arrival at the wait ($00:8054), by the way it enters.
struct Entry {
    const char* name;
    uint16_t previous_pc;
};
const Entry kEntries[] = {
    {"falling through from the store", 0x8052},
    {"by the JSR", 0x803C},
    {"by the branch after the store", 0x8064},
};
constexpr uint16_t kWait = 0x8054;

// Steps until the line changes (its HDMA transfer has run), at most a line's
// worth of steps; false when a step stops.
bool run_past_the_line(Machine* m)
{
    const uint32_t line = m->scheduler.v;
    for (int i = 0; i < 200 && m->scheduler.v == line; ++i)
        if (machine_step(m) != 0)
            return false;
    return true;
}

// The first of what the run's digest holds, the cycle totals and then the
// units that differs, or null.
const char* run_difference(const Machine* a, const Machine* b)
{
    if (a->scheduler.master_clock != b->scheduler.master_clock)
        return "master clock";
    if (a->scheduler.scheduler_event_digest != b->scheduler.scheduler_event_digest)
        return "event digest";
    if (a->scpu.scpu_completed_cycles != b->scpu.scpu_completed_cycles)
        return "S-CPU cycles";
    if (std::memcmp(&a->trace, &b->trace, sizeof a->trace) != 0)
        return "trace";
    if (a->scheduler.last_access_speed != b->scheduler.last_access_speed)
        return "last access speed";
    if (a->bus.open_bus != b->bus.open_bus || a->bus.open_bus_valid != b->bus.open_bus_valid)
        return "open bus";
    return first_difference(a, b);
}

// Runs the shape from power-on for `frames` frames, trying a pass of at most
// `budget` steps before every step; counts the passes made at an arrival, by
// the way the wait was entered, and checks every pass.
void check_entries(uint64_t budget, int frames, uint64_t arrivals[3])
{
    const std::vector<uint8_t> image = test_read_image(recompiler_shape_spin_entries_image_path);
    ASSERT_EQ(image.size(), BUS_ROM_SIZE) << recompiler_shape_spin_entries_image_path;
    auto m = std::make_unique<Machine>();
    BusOwnerTable owners{};
    SchedHooks hooks{};
    ASSERT_EQ(machine_construct(m.get(), image.data(), image.size(), &owners, &hooks, POWER_ON_ZERO_WRAM), BUS_OK);
    auto before = std::make_unique<Machine>();
    const uint64_t end = m->ppu.published_counter + static_cast<uint64_t>(frames);
    uint16_t previous_pc = 0;
    apu_begin_catch_up(&m->apu);
    for (uint64_t step = 1; m->ppu.published_counter < end; ++step) {
        ASSERT_TRUE(poll(m.get(), step)) << "the APU stopped";
        std::memcpy(before.get(), m.get(), sizeof *m);
        const uint16_t pc = m->scpu.regs.PC;
        const uint64_t steps = scpu_spin_pass(m.get(), budget);
        if (steps != 0) {
            if (pc == kWait)
                for (int e = 0; e < 3; ++e)
                    arrivals[e] += previous_pc == kEntries[e].previous_pc;
            // The units point at each other inside the machine: only the
            // machine itself steps, put back between the two runs.
            const std::unique_ptr<Machine> passed = comparable(m.get());
            ASSERT_TRUE(run_past_the_line(m.get())) << m->scpu.reason;
            const std::unique_ptr<Machine> passed_later = comparable(m.get());
            std::memcpy(m.get(), before.get(), sizeof *m);
            for (uint64_t i = 0; i < steps; ++i)
                ASSERT_EQ(machine_step(m.get()), 0) << m->scpu.reason;
            const char* now = run_difference(passed.get(), comparable(m.get()).get());
            ASSERT_EQ(now, nullptr) << "after a pass of " << steps << " steps from $" << std::hex << previous_pc
                                    << ", the " << now << " differs from the steps'";
            ASSERT_TRUE(run_past_the_line(m.get())) << m->scpu.reason;
            const char* later = run_difference(passed_later.get(), comparable(m.get()).get());
            ASSERT_EQ(later, nullptr) << "once the next HDMA line has run after a pass from $" << std::hex
                                      << previous_pc << ", the " << later << " differs from the steps'";
        }
        previous_pc = m->scpu.regs.PC;
        ASSERT_EQ(machine_step(m.get()), 0) << m->scpu.reason;
    }
}

TEST(SpinEntries, PassFromEveryWayInLeavesTheMachineAsItsSteps)
{
    // Unlimited, then budgets that end the pass at each step of a window
    // before the line's HDMA request.
    for (uint64_t budget : {UINT64_MAX, uint64_t{2}, uint64_t{4}, uint64_t{6}, uint64_t{10}, uint64_t{30}}) {
        uint64_t arrivals[3] = {};
        check_entries(budget, 7, arrivals);
        if (HasFatalFailure())
            return;
        for (int e = 0; e < 3; ++e)
            EXPECT_GT(arrivals[e], 0u) << "budget " << budget << ": no pass at an arrival " << kEntries[e].name;
    }
}

} // namespace
