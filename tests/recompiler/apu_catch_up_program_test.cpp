// The APU caught up only where it can be seen, against the same game run
// with the APU's callback at every tick (a core without the copy of the
// machine that catching up needs): the frames, the sound handed out through
// the audio callback, the clocks and every stop record must be the same,
// also when the APU stops in the middle of a frame and the catching-up run
// has to go back to the start of the frame and run it again.
#include "core/static_core.h"

#include "core/machine.h"
#include "core/scpu_step.h"
#include "game_image.h"
#include "tests/image_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A core running the synthetic game, every S-DSP frame the audio callback
// took out of it kept in order.
struct GameRun {
    std::vector<uint8_t> image = test_read_image(game_image_path);
    StaticCore* core = nullptr;
    std::vector<SdspFrame> sound;

    explicit GameRun(bool catching_up)
    {
        char error[256] = {};
        if (!core_create(&core, image.data(), image.size(), error, sizeof error)) {
            ADD_FAILURE() << error;
            return;
        }
        if (!catching_up) {
            delete core->snapshot;
            core->snapshot = nullptr;
        }
    }
    ~GameRun() { core_destroy(core); }

    static void take_sound(StaticCore* core, void* user)
    {
        GameRun* run = static_cast<GameRun*>(user);
        SdspFrame frames[CORE_AUDIO_FIFO_FRAMES];
        const uint64_t n = core_read_audio(core, frames, CORE_AUDIO_FIFO_FRAMES);
        run->sound.insert(run->sound.end(), frames, frames + n);
    }

    bool frame(uint16_t pad)
    {
        const int ok = core_run_frame(core, pad, 1, take_sound, this, nullptr);
        take_sound(core, this);
        return ok != 0;
    }
};

// What either run leaves for anyone to see, field by field.
void expect_same(const GameRun& catching_up, const GameRun& every_tick, const std::string& where)
{
    const Machine& a = *catching_up.core->machine;
    const Machine& b = *every_tick.core->machine;
    EXPECT_EQ(a.scheduler.master_clock, b.scheduler.master_clock) << where;
    EXPECT_EQ(a.scheduler.scheduler_event_digest, b.scheduler.scheduler_event_digest) << where;
    EXPECT_EQ(a.scheduler.scheduler_stop, b.scheduler.scheduler_stop) << where;
    EXPECT_EQ(a.scheduler.scheduler_failure_clock, b.scheduler.scheduler_failure_clock) << where;
    EXPECT_EQ(a.scheduler.scheduler_failure_raster.h, b.scheduler.scheduler_failure_raster.h) << where;
    EXPECT_EQ(a.scheduler.domains[SCHED_DOMAIN_APU].callback_total,
              b.scheduler.domains[SCHED_DOMAIN_APU].callback_total) << where;
    EXPECT_EQ(a.scpu.scpu_completed_cycles, b.scpu.scpu_completed_cycles) << where;
    EXPECT_EQ(a.scpu.stop_flag, b.scpu.stop_flag) << where;
    EXPECT_STREQ(a.scpu.reason, b.scpu.reason) << where;
    EXPECT_EQ(a.bus.bus_stop, b.bus.bus_stop) << where;
    EXPECT_EQ(a.bus.bus_failure_address, b.bus.bus_failure_address) << where;
    EXPECT_EQ(a.apu.ssmp_cycles, b.apu.ssmp_cycles) << where;
    EXPECT_EQ(a.apu.apu_stop, b.apu.apu_stop) << where;
    EXPECT_EQ(a.apu.apu_static_entry_master_clock, b.apu.apu_static_entry_master_clock) << where;
    EXPECT_EQ(a.apu.sdsp.pcm_fnv1a64, b.apu.sdsp.pcm_fnv1a64) << where;
    EXPECT_EQ(a.apu.sdsp.frames_produced, b.apu.sdsp.frames_produced) << where;
    EXPECT_EQ(a.ppu.published_counter, b.ppu.published_counter) << where;
    EXPECT_EQ(std::memcmp(a.ppu.published_frame, b.ppu.published_frame, sizeof a.ppu.published_frame), 0) << where;
    EXPECT_EQ(catching_up.core->stopped, every_tick.core->stopped) << where;
    EXPECT_STREQ(catching_up.core->text, every_tick.core->text) << where;
    ASSERT_EQ(catching_up.sound.size(), every_tick.sound.size()) << where;
    EXPECT_EQ(std::memcmp(catching_up.sound.data(), every_tick.sound.data(),
                          catching_up.sound.size() * sizeof(SdspFrame)), 0) << where;
}

uint16_t pad_of(int frame)
{
    return static_cast<uint16_t>((frame / 20) % 2 ? 0x0100 : 0x0800 | 0x8000);
}

TEST(ApuCatchUp, RunsAsWithACallbackAtEveryTick)
{
    GameRun catching_up(true);
    GameRun every_tick(false);
    ASSERT_NE(catching_up.core, nullptr);
    ASSERT_NE(every_tick.core, nullptr);
    for (int frame = 1; frame <= 40; ++frame) {
        ASSERT_TRUE(catching_up.frame(pad_of(frame))) << core_last_error(catching_up.core);
        ASSERT_TRUE(every_tick.frame(pad_of(frame))) << core_last_error(every_tick.core);
        expect_same(catching_up, every_tick, "frame " + std::to_string(frame));
    }
    EXPECT_GT(catching_up.sound.size(), 0u);
}

// The APU made to stop in the middle of a frame: after `frames` good frames
// and `steps` dispatch steps into the next, ARAM `first` ... `end` - 1 becomes
// unknown: the S-SMP meets an unknown byte soon after and the APU stops, or
// the S-DSP plays the unknown sample and the core stops at the next drain.
struct ApuStopCase {
    const char* name;
    int frames;
    int steps;
    uint32_t first;
    uint32_t end;
    uint16_t pad;    // A sends the sound program a command
    bool apu_stops;  // else the unknown samples stop the core at a drain
};

const ApuStopCase kApuStops[] = {
    {"all ARAM, early in a frame", 12, 40, 0x0000, 0x10000, 0, true},
    {"all ARAM, late in a frame", 30, 9000, 0x0000, 0x10000, 0, true},
    {"the sample, played as unknown PCM", 20, 3000, 0x0404, 0x10000, 0, false},
    // The sound program's answer to a command ($037F-$038A), run only once
    // the game sends one.
    {"the command answer, at a command", 20, 9000, 0x037F, 0x038B, 0x0080, true},
};

void spoil_aram(Machine* machine, uint32_t first, uint32_t end)
{
    for (uint32_t a = first; a < end; ++a)
        machine->apu.ARAM_known[a >> 3] = static_cast<uint8_t>(machine->apu.ARAM_known[a >> 3] & ~(1u << (a & 7)));
}

TEST(ApuCatchUp, StopsAtTheSameTickAsWithACallbackAtEveryTick)
{
    for (const ApuStopCase& c : kApuStops) {
        SCOPED_TRACE(c.name);
        GameRun catching_up(true);
        GameRun every_tick(false);
        ASSERT_NE(catching_up.core, nullptr);
        ASSERT_NE(every_tick.core, nullptr);
        for (int frame = 1; frame <= c.frames; ++frame) {
            ASSERT_TRUE(catching_up.frame(pad_of(frame)));
            ASSERT_TRUE(every_tick.frame(pad_of(frame)));
        }
        // A few steps into the next frame, with the callback at every tick in
        // both (machine_step runs no catch-up), then the ARAM spoiled.
        for (int i = 0; i < c.steps; ++i) {
            ASSERT_EQ(machine_step(catching_up.core->machine), 0);
            ASSERT_EQ(machine_step(every_tick.core->machine), 0);
        }
        spoil_aram(catching_up.core->machine, c.first, c.end);
        spoil_aram(every_tick.core->machine, c.first, c.end);
        bool a = true;
        bool b = true;
        for (int frame = 0; frame < 8 && (a || b); ++frame) {
            a = catching_up.frame(c.pad);
            b = every_tick.frame(c.pad);
            EXPECT_EQ(a, b);
        }
        EXPECT_FALSE(b) << "the run did not stop";
        EXPECT_EQ(every_tick.core->machine->apu.apu_stop != 0, c.apu_stops);
        expect_same(catching_up, every_tick, "after the stop");
    }
}

} // namespace
