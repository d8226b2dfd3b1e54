// Tests of the static core API with the empty program: creation and its
// refusals, the error-text convention, the first run stopping at the reset
// vector with its stop text, reset, the operations on a null core, the fixed
// snapshot answers and the audio FIFO rules on frames fed into the S-DSP
// output ring.
#include "core/static_core.h"

#include "core/machine.h"
#include "tests/core/core_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace core_test;

constexpr char kSizeMessage[] = "Select the exact supported 1 MiB Kestrova Europe ROM.";
constexpr char kDigestMessage[] = "The ROM SHA-256 does not match the supported Kestrova Europe image.";
constexpr char kNoCoreMessage[] = "No Kestrova static core is loaded.";
constexpr char kNotExposedMessage[] = "This operation is not exposed by the Kestrova static core.";
constexpr char kStepFailedMessage[] = "Kestrova static core stopped before the next frame.";
constexpr char kUnknownSampleMessage[] = "Kestrova produced an unknown PCM sample.";

// The stop text of the power_on image's first run with the empty program:
// the machine has run its 186 power-on master clocks in line 0 and the
// first dispatch finds no page function at the reset vector.
std::string first_stop_text(const Machine& machine, const char* message)
{
    char ssmp_pc[16];
    std::snprintf(ssmp_pc, sizeof ssmp_pc, "$%04X", static_cast<unsigned>(machine.apu.ssmp_pc));
    return std::string(message) +
           "\r\nS-CPU: $008123 context $0004091F"
           "\r\nS-SMP PC: " + ssmp_pc +
           "\r\nFrame: 0"
           "\r\nMaster clock: 186"
           "\r\nRaster: 0:186"
           "\r\nS-CPU stop: UNKNOWN_SCPU_CONTEXT"
           "\r\nBus/PPU/APU/scheduler/DSP stops: 0/0/0/0/0"
           "\r\nBus failure address: $000000"
           "\r\nPower-on profile: 1";
}

TEST(CoreCreate, RefusesAnythingButOneMebibyteImage)
{
    std::vector<uint8_t> rom = load_power_on_image();
    ASSERT_EQ(rom.size(), 1048576u);
    std::vector<uint8_t> longer(rom);
    longer.push_back(0);
    struct Case {
        const char* name;
        bool out;
        const uint8_t* rom;
        uint64_t size;
    };
    const Case cases[] = {
        {"one byte short", true, rom.data(), 1048575},
        {"one byte long", true, longer.data(), 1048577},
        {"empty", true, rom.data(), 0},
        {"null image", true, nullptr, 1048576},
        {"null out pointer", false, rom.data(), 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StaticCore* core = reinterpret_cast<StaticCore*>(&rom);  // must be overwritten with null
        char error[256] = "untouched";
        EXPECT_EQ(core_create(c.out ? &core : nullptr, c.rom, c.size, error, sizeof error), 0);
        EXPECT_STREQ(error, kSizeMessage);
        if (c.out) {
            EXPECT_EQ(core, nullptr);
        }
    }
}

TEST(CoreCreate, RefusesAnImageWithOneChangedByte)
{
    std::vector<uint8_t> rom = load_power_on_image();
    for (size_t offset : {size_t{0}, size_t{0x7FFC}, rom.size() - 1}) {
        SCOPED_TRACE(offset);
        std::vector<uint8_t> changed(rom);
        changed[offset] ^= 0x01;
        StaticCore* core = reinterpret_cast<StaticCore*>(&rom);
        char error[256] = "untouched";
        EXPECT_EQ(core_create(&core, changed.data(), changed.size(), error, sizeof error), 0);
        EXPECT_EQ(core, nullptr);
        EXPECT_STREQ(error, kDigestMessage);
    }
}

TEST(CoreCreate, AcceptsTheExpectedImageInAFreshPowerOnState)
{
    EXPECT_EQ(core_program_present(), 1);
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    EXPECT_NE(core->machine, nullptr);
    ASSERT_NE(core->rom, nullptr);
    const std::vector<uint8_t> rom = load_power_on_image();
    EXPECT_EQ(std::memcmp(core->rom, rom.data(), rom.size()), 0);
    EXPECT_EQ(core->machine->bus.rom, core->rom);  // the machine runs on the private copy
    EXPECT_STREQ(core_last_error(core.get()), "");
    EXPECT_EQ(core_frame_pixels(core.get()), nullptr);
    EXPECT_EQ(core_frame_number(core.get()), 0u);
    EXPECT_EQ(core_audio_queued(core.get()), 0u);
    EXPECT_EQ(core_audio_overflowed(core.get()), 0u);
    EXPECT_EQ(core_dropped_audio_frames(core.get()), 0u);
    EXPECT_EQ(core->stopped, 0u);
    EXPECT_EQ(core_frame_width(), 256u);
    // Powered on with the zero-WRAM profile, S-CPU at the reset vector.
    EXPECT_EQ(core->machine->bus.profile, 1u);
    EXPECT_EQ(core->machine->scpu.regs.PC, 0x8123);
    EXPECT_EQ(core->machine->scheduler.master_clock, 186u);
}

// The machine and the frame-start copy are allocated on cache lines, and
// each unit (and the S-DSP inside the APU, the bus's row memo and each of
// the scheduler's clock domains) starts one of its own, wherever the allocator and the sizes of the fields before it
// would put it.
TEST(CoreCreate, StartsEveryUnitOfBothMachinesOnACacheLine)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    ASSERT_NE(core->snapshot, nullptr);
    for (const Machine* machine : {core->machine, core->snapshot}) {
        const std::pair<const char*, const void*> units[] = {
            {"machine", machine},
            {"scpu", &machine->scpu},
            {"bus", &machine->bus},
            {"row memo", machine->bus.timing.row_memo},
            {"scheduler", &machine->scheduler},
            {"clock domain 0", &machine->scheduler.domains[0]},
            {"clock domain 1", &machine->scheduler.domains[1]},
            {"dma", &machine->dma},
            {"ppu", &machine->ppu},
            {"apu", &machine->apu},
            {"sdsp", &machine->apu.sdsp},
            {"joy", &machine->joy},
            {"trace", &machine->trace},
            {"spin", &machine->spin},
            {"spin's row memo", machine->spin.end_timing.row_memo},
        };
        for (const auto& [name, at] : units)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % MACHINE_UNIT_ALIGNMENT, 0u)
                << name << (machine == core->machine ? " of the machine" : " of the copy");
    }
}

TEST(CoreErrorText, FollowsTheBufferConvention)
{
    const std::vector<uint8_t> rom = load_power_on_image();
    StaticCore* core = nullptr;

    // Truncated: the first capacity - 1 characters and NUL.
    char small[11];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(core_create(&core, rom.data(), 5, small, 10), 0);
    EXPECT_STREQ(small, "Select th");
    EXPECT_EQ(small[10], 'x');

    // Capacity 0 and a null buffer get nothing.
    char untouched[8] = "keep";
    EXPECT_EQ(core_create(&core, rom.data(), 5, untouched, 0), 0);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(core_create(&core, rom.data(), 5, nullptr, 100), 0);
    EXPECT_EQ(core_save_state(nullptr, nullptr, untouched, 0), 0);
    EXPECT_STREQ(untouched, "keep");

    // Capacity 1 holds only the NUL.
    char one[2] = {'x', 'y'};
    EXPECT_EQ(core_create(&core, rom.data(), 5, one, 1), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(one[1], 'y');

    // Success writes the empty text.
    char error[64] = "untouched";
    ASSERT_EQ(core_create(&core, rom.data(), rom.size(), error, sizeof error), 1);
    EXPECT_STREQ(error, "");
    std::strcpy(error, "untouched");
    EXPECT_EQ(core_reset(core, error, sizeof error), 1);
    EXPECT_STREQ(error, "");
    core_destroy(core);
}

TEST(CoreRun, EmptyProgramStopsAtTheResetVector)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    FrameStatus status{};
    status.valid = 0xEE;
    int calls = 0;
    auto callback = [](StaticCore*, void* user) { ++*static_cast<int*>(user); };
    EXPECT_EQ(core_run_frame(core.get(), 0x8000, 1, callback, &calls, &status), 0);
    EXPECT_EQ(status.valid, 0xEE);  // a refused run fills no status
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(core->stopped, 1u);
    EXPECT_EQ(core->dispatch_total, 0u);  // the failing step is not counted
    EXPECT_EQ(core_frame_pixels(core.get()), nullptr);
    EXPECT_EQ(core->machine->joy.input_live_pad[0], 0x8000);  // the pad was set before the step

    const std::string expected = first_stop_text(*core->machine, kStepFailedMessage);
    EXPECT_EQ(std::string(core_last_error(core.get())), expected);

    // A stopped core refuses at once and keeps its text.
    const uint64_t clock = core->machine->scheduler.master_clock;
    EXPECT_EQ(core_run_frame(core.get(), 0, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(core_last_error(core.get())), expected);
    EXPECT_EQ(core->machine->scheduler.master_clock, clock);
    EXPECT_EQ(core->machine->trace.count, 1u);

    // Reset is the way back: the next run starts again from the reset vector
    // and stops the same way.
    char error[256] = "untouched";
    EXPECT_EQ(core_reset(core.get(), error, sizeof error), 1);
    EXPECT_STREQ(error, "");
    EXPECT_STREQ(core_last_error(core.get()), "");
    EXPECT_EQ(core->stopped, 0u);
    EXPECT_EQ(core->machine->trace.count, 0u);
    EXPECT_EQ(core_run_frame(core.get(), 0, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(core_last_error(core.get())), expected);
}

TEST(CoreRun, ZeroFramesAnswersWithTheStatusAndRunsNothing)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    FrameStatus status;
    std::memset(&status, 0x5A, sizeof status);
    EXPECT_EQ(core_run_frame(core.get(), 0x1230, 0, nullptr, nullptr, &status), 1);
    EXPECT_EQ(status.valid, 1);
    EXPECT_EQ(status.presented, 0);
    EXPECT_EQ(status.pad_input, 0x1230);
    EXPECT_EQ(status.previous_frame_number, 0u);
    EXPECT_EQ(status.frame_number, 0u);
    EXPECT_EQ(status.text[0], '\0');
    EXPECT_EQ(core->machine->scheduler.master_clock, 186u);
}

TEST(CoreNullCore, AnswersWithoutACore)
{
    char error[128] = "untouched";
    EXPECT_EQ(core_reset(nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, kNoCoreMessage);
    EXPECT_STREQ(core_last_error(nullptr), kNoCoreMessage);
    EXPECT_EQ(core_run_frame(nullptr, 0, 1, nullptr, nullptr, nullptr), 0);
    SdspFrame frames[4];
    EXPECT_EQ(core_read_audio(nullptr, frames, 4), 0u);
    EXPECT_EQ(core_audio_queued(nullptr), 0u);
    EXPECT_EQ(core_clear_audio_queue(nullptr), 0u);
    EXPECT_EQ(core_audio_overflowed(nullptr), 0u);
    core_clear_audio_overflow(nullptr);
    EXPECT_EQ(core_dropped_audio_frames(nullptr), 0u);
    EXPECT_EQ(core_frame_number(nullptr), 0u);
    EXPECT_EQ(core_frame_pixels(nullptr), nullptr);
    EXPECT_EQ(core_drain_audio(nullptr), 0);
    core_set_stop_text(nullptr, "ignored");
    core_destroy(nullptr);
}

TEST(CoreSnapshots, AreNeverExposed)
{
    CorePtr core = create_power_on_core();
    ASSERT_NE(core, nullptr);
    for (StaticCore* c : {core.get(), static_cast<StaticCore*>(nullptr)}) {
        for (const char* path : {"Saves/snapshot-slot-1.scsnap", static_cast<const char*>(nullptr)}) {
            char error[128] = "untouched";
            EXPECT_EQ(core_save_state(c, path, error, sizeof error), 0);
            EXPECT_STREQ(error, kNotExposedMessage);
            std::strcpy(error, "untouched");
            EXPECT_EQ(core_load_state(c, path, error, sizeof error), 0);
            EXPECT_STREQ(error, kNotExposedMessage);
        }
    }
    EXPECT_STREQ(core_last_error(core.get()), "");  // the core's own text is not touched
}

// ---------------------------------------------------------------- audio FIFO

class CoreAudioTest : public ::testing::Test {
protected:
    CorePtr core = create_power_on_core();
    Machine* machine() { return core->machine; }
    void feed(uint32_t n, int16_t first, int64_t unknown_at = -1)
    {
        feed_sdsp_frames(machine(), n, first, unknown_at);
    }
    // Read n frames and check they are first, first + 1, ...
    void expect_read(uint64_t max, uint64_t n, int16_t first)
    {
        std::vector<SdspFrame> frames(max + 1, SdspFrame{0x5555, 0x5555});
        ASSERT_EQ(core_read_audio(core.get(), frames.data(), max), n);
        for (uint64_t i = 0; i < n; ++i) {
            const int16_t value = static_cast<int16_t>(first + static_cast<int16_t>(i));
            ASSERT_EQ(frames[i].left, value) << i;
            ASSERT_EQ(frames[i].right, -value) << i;
        }
        EXPECT_EQ(frames[n].left, 0x5555);  // nothing beyond n is written
    }
};

TEST_F(CoreAudioTest, DrainMovesTheRingIntoTheFifoInOrder)
{
    ASSERT_NE(core, nullptr);
    feed(1000, 1);  // two batches: 512 and 488
    EXPECT_EQ(core_drain_audio(core.get()), 1);
    EXPECT_EQ(machine_audio_available(machine()), 0u);
    EXPECT_EQ(core_audio_queued(core.get()), 1000u);
    EXPECT_EQ(core->write_index, 1000u);
    expect_read(300, 300, 1);
    EXPECT_EQ(core->read_index, 300u);
    EXPECT_EQ(core_audio_queued(core.get()), 700u);
    // A maximum above queued returns what is queued and leaves 0.
    expect_read(5000, 700, 301);
    EXPECT_EQ(core_audio_queued(core.get()), 0u);
    EXPECT_EQ(core->read_index, 1000u);
    EXPECT_EQ(core->write_index, 1000u);
    // Empty FIFO, null destination, maximum 0.
    SdspFrame frame;
    EXPECT_EQ(core_read_audio(core.get(), &frame, 10), 0u);
    feed(5, 0);
    ASSERT_EQ(core_drain_audio(core.get()), 1);
    EXPECT_EQ(core_read_audio(core.get(), nullptr, 10), 0u);
    EXPECT_EQ(core_read_audio(core.get(), &frame, 0), 0u);
    EXPECT_EQ(core_audio_queued(core.get()), 5u);
    EXPECT_EQ(core_audio_overflowed(core.get()), 0u);
}

TEST_F(CoreAudioTest, IndexesWrapAtTheEndOfTheFifo)
{
    ASSERT_NE(core, nullptr);
    // Move both indexes to 8,000, then queue 400 frames across the end.
    for (int i = 0; i < 16; ++i) {
        feed(500, 0);
        ASSERT_EQ(core_drain_audio(core.get()), 1);
        SdspFrame discard[500];
        ASSERT_EQ(core_read_audio(core.get(), discard, 500), 500u);
    }
    ASSERT_EQ(core->read_index, 8000u);
    ASSERT_EQ(core->write_index, 8000u);
    feed(400, 100);
    ASSERT_EQ(core_drain_audio(core.get()), 1);
    EXPECT_EQ(core->write_index, (8000u + 400u) % 8192u);  // 208
    EXPECT_EQ(core_audio_queued(core.get()), 400u);
    expect_read(400, 400, 100);
    EXPECT_EQ(core->read_index, 208u);
    EXPECT_EQ(core_audio_overflowed(core.get()), 0u);
}

TEST_F(CoreAudioTest, AFullFifoDropsTheOldestFrames)
{
    ASSERT_NE(core, nullptr);
    // 8,000 queued (frames 0-7999 in slots 0-7999), then a batch of 512.
    for (int i = 0; i < 16; ++i) {
        feed(500, static_cast<int16_t>(500 * i));
        ASSERT_EQ(core_drain_audio(core.get()), 1);
    }
    ASSERT_EQ(core_audio_queued(core.get()), 8000u);
    feed(512, 8000);
    ASSERT_EQ(core_drain_audio(core.get()), 1);
    EXPECT_EQ(core_audio_queued(core.get()), 8192u);
    EXPECT_EQ(core_audio_overflowed(core.get()), 1u);
    EXPECT_EQ(core_dropped_audio_frames(core.get()), 320u);
    EXPECT_EQ(core->read_index, 320u);
    EXPECT_EQ(core->write_index, (8000u + 512u) % 8192u);  // 320
    // The oldest frame left is frame 320; the newest is frame 8511.
    expect_read(8192, 8192, 320);

    // Full again, the next batch replaces exactly its own size.
    for (int i = 0; i < 16; ++i) {
        feed(512, 0);
        ASSERT_EQ(core_drain_audio(core.get()), 1);
    }
    EXPECT_EQ(core_audio_queued(core.get()), 8192u);
    EXPECT_EQ(core_dropped_audio_frames(core.get()), 320u);
    feed(100, 0);
    ASSERT_EQ(core_drain_audio(core.get()), 1);
    EXPECT_EQ(core_dropped_audio_frames(core.get()), 420u);

    // The flag stays until cleared; clearing the queue reports what it discarded.
    core_clear_audio_overflow(core.get());
    EXPECT_EQ(core_audio_overflowed(core.get()), 0u);
    EXPECT_EQ(core_dropped_audio_frames(core.get()), 420u);
    EXPECT_EQ(core_clear_audio_queue(core.get()), 8192u);
    EXPECT_EQ(core_audio_queued(core.get()), 0u);
    EXPECT_EQ(core->read_index, 0u);
    EXPECT_EQ(core->write_index, 0u);
    EXPECT_EQ(core_clear_audio_queue(core.get()), 0u);

    // Power-on clears the counters as well.
    char error[64];
    ASSERT_EQ(core_reset(core.get(), error, sizeof error), 1);
    EXPECT_EQ(core_dropped_audio_frames(core.get()), 0u);
}

TEST_F(CoreAudioTest, AnUnknownSampleStopsAndQueuesNothingOfItsBatch)
{
    ASSERT_NE(core, nullptr);
    // 1,000 frames: the first batch (512) is whole, frame 700 is unknown.
    feed(1000, 0, 700);
    EXPECT_EQ(core_drain_audio(core.get()), 0);
    EXPECT_EQ(core->stopped, 1u);
    EXPECT_EQ(core_audio_queued(core.get()), 512u);
    EXPECT_EQ(core->write_index, 512u);
    const std::string text = core_last_error(core.get());
    EXPECT_EQ(text.rfind(std::string(kUnknownSampleMessage) + "\r\nS-CPU: $008123 context $0004091F\r\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\r\nS-CPU stop: none\r\n"), std::string::npos);
    // The stopped core runs no frame, its FIFO stays readable.
    EXPECT_EQ(core_run_frame(core.get(), 0, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(core_last_error(core.get()), text);
    expect_read(1000, 512, 0);
}

} // namespace
