// Spins passed at once against the steps they pass, on the synthetic game
// (tests/images/game.s, recompiled), whose main loop waits for the NMI in
// `LDA NMI_COUNT / CMP LAST_NMI / BEQ`: every pass must leave the machine
// exactly as running its steps one by one does, and a spin whose bytes
// changed must not be passed.
#include "core/machine.h"
#include "core/scpu_spin.h"
#include "core/scpu_step.h"
#include "core/static_core.h"
#include "game_image.h"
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

// WRAM $0050-$0053: NMI_COUNT and LAST_NMI, which the wait compares.
constexpr uint32_t kLastNmi = 0x52;

struct GameCore {
    std::vector<uint8_t> image = test_read_image(game_image_path);
    StaticCore* core = nullptr;

    GameCore()
    {
        char error[256] = {};
        if (!core_create(&core, image.data(), image.size(), error, sizeof error))
            ADD_FAILURE() << "the game's core: " << error;
    }
    ~GameCore() { core_destroy(core); }
    Machine* machine() { return core->machine; }
};

void begin_stepping(Machine* m)
{
    apu_begin_catch_up(&m->apu);
}

// Runs the game step by step for `frames` frames after two frames of
// warm-up, trying a pass of at most `budget` steps before every step. Each
// pass is checked against the same machine put back as it was and stepped
// the same number of steps. Returns the passes made.
uint64_t check_passes(uint64_t budget, int frames)
{
    GameCore game;
    if (game.core == nullptr)
        return 0;
    EXPECT_NE(core_run_frame(game.core, 0, 2, nullptr, nullptr, nullptr), 0) << core_last_error(game.core);
    Machine* m = game.machine();
    const uint64_t end = m->ppu.published_counter + static_cast<uint64_t>(frames);
    auto before = std::make_unique<Machine>();
    uint64_t passes = 0;
    begin_stepping(m);
    for (uint64_t step = 1; m->ppu.published_counter < end; ++step) {
        if (!poll(m, step)) {
            ADD_FAILURE() << "the APU stopped";
            return passes;
        }
        std::memcpy(before.get(), m, sizeof *m);
        const uint64_t steps = scpu_spin_pass(m, budget);
        if (steps != 0) {
            ++passes;
            EXPECT_LE(steps, budget);
            const std::unique_ptr<Machine> passed = comparable(m);
            std::memcpy(m, before.get(), sizeof *m);
            for (uint64_t i = 0; i < steps; ++i)
                EXPECT_EQ(machine_step(m), 0) << "step " << i << " of a pass of " << steps;
            const std::unique_ptr<Machine> stepped = comparable(m);
            const char* differs = first_difference(passed.get(), stepped.get());
            EXPECT_EQ(differs, nullptr) << "after a pass of " << steps << " steps, at line " << m->scheduler.v
                                        << ", the " << differs << " differs from the steps'";
            if (differs != nullptr)
                return passes;
        }
        if (machine_step(m) != 0) {
            ADD_FAILURE() << "the game stopped: " << m->scpu.reason;
            return passes;
        }
    }
    return passes;
}

TEST(Spin, PassLeavesTheMachineAsItsSteps)
{
    // Unlimited, a budget that cuts the repetitions short, and one below the
    // spin's three steps, which can pass nothing.
    EXPECT_GT(check_passes(UINT64_MAX, 3), 100u);
    EXPECT_GT(check_passes(7, 1), 100u);
    EXPECT_EQ(check_passes(2, 1), 0u);
}

// A proven spin of the wait loop, then one of the bytes it read changed
// behind it: its repetitions are no longer those it proved.
struct Spoil {
    const char* name;
    void (*spoil)(Machine* m);
};

const Spoil kSpoils[] = {
    {"a byte it compares made unknown",
     [](Machine* m) { m->bus.wram_known[kLastNmi >> 3] &= static_cast<uint8_t>(~(1u << (kLastNmi & 7))); }},
    {"a byte it compares changed", [](Machine* m) { m->bus.wram[kLastNmi] ^= 0x01; }},
    {"a byte of its code changed",
     [](Machine* m) {
         // The operand of the loop's first instruction, in the core's ROM copy (bank $00, LoROM).
         const uint32_t pc = m->spin.key >> 3;
         const_cast<uint8_t*>(m->bus.rom)[(pc + 1) & 0x7FFF] ^= 0x40;
     }},
};

TEST(Spin, ChangedBytesAreNotPassed)
{
    for (const Spoil& c : kSpoils) {
        GameCore game;
        ASSERT_NE(game.core, nullptr);
        ASSERT_NE(core_run_frame(game.core, 0, 3, nullptr, nullptr, nullptr), 0) << core_last_error(game.core);
        Machine* m = game.machine();
        // Into the wait, to a point where a pass would be made.
        auto before = std::make_unique<Machine>();
        bool found = false;
        begin_stepping(m);
        for (int i = 0; i < 100000 && !found; ++i) {
            std::memcpy(before.get(), m, sizeof *m);
            if (scpu_spin_pass(m, UINT64_MAX) != 0) {
                std::memcpy(m, before.get(), sizeof *m);
                found = true;
            } else {
                ASSERT_EQ(machine_step(m), 0) << c.name;
            }
        }
        ASSERT_TRUE(found) << c.name << ": no spin to pass";
        c.spoil(m);
        EXPECT_EQ(scpu_spin_pass(m, UINT64_MAX), 0u) << c.name;
        EXPECT_EQ(m->spin.proven, 0) << c.name << ": the spin is still held proven";
    }
}

} // namespace
