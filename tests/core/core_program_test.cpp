// Tests of the static core API running whole frames. The test brings its own
// S-CPU program: the power_on image's reset loop at $00:8123 (BRA to itself,
// emulation mode) as one hand-written page function with its admitted
// context. The display stays in forced blank, so every published frame is
// known black, and the S-DSP, muted since its reset, feeds known silence.
// Faults of the published frame and of the samples are put in from the audio
// callback, which the run calls after each move into the FIFO.
#include "core/static_core.h"

#include "core/diag.h"
#include "core/machine.h"
#include "core/scpu.h"
#include "tests/core/core_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace core_test;

constexpr uint8_t kLoopBytes[2] = {0x80, 0xFE};  // $00:8123 BRA $8123

const AdmittedContext kRows[] = {
    {kResetKey, kResetAddress, 0xFE, PLAN_BRANCH_ALWAYS, 0x80, 2, 0, 3},
};

int scpu_page_0081(Machine* machine, const ScpuOps* ops)
{
    if (scpu_context_key(machine) != kResetKey)
        return SCPU_RESULT_NOT_MINE;
    if (scpu_guard_source(machine, ops, kResetAddress, kLoopBytes, 2) != 0)
        return SCPU_RESULT_STOPPED;
    scpu_registers(machine)->PC = 0x8123;
    if (scpu_check_successor(machine, kResetKey) != 0)
        return SCPU_RESULT_STOPPED;
    return scpu_charge_timing(machine, ops, 3);
}

ScpuPageFunction page_table[0x82] = {};
const bool page_table_filled = (page_table[0x81] = scpu_page_0081, true);

} // namespace

extern const AdmittedContext* const scpu_admitted_context_table = kRows;
extern const uint32_t scpu_admitted_context_count = 1;
extern const ScpuPageFunction* const scpu_page_functions = page_table;
extern const uint32_t scpu_page_function_count = 0x82;

namespace {

// The callback as a std::function, with a count of its calls.
struct Hook {
    int calls = 0;
    std::function<void(StaticCore*)> action;
    static void call(StaticCore* core, void* user)
    {
        Hook* hook = static_cast<Hook*>(user);
        hook->calls++;
        if (hook->action)
            hook->action(core);
    }
};

class CoreProgramTest : public ::testing::Test {
protected:
    CorePtr core = create_power_on_core();
    Machine* machine() { return core->machine; }
    int run(uint32_t frames, Hook* hook = nullptr, FrameStatus* status = nullptr, uint16_t pad = 0)
    {
        return core_run_frame(core.get(), pad, frames, hook != nullptr ? Hook::call : nullptr, hook, status);
    }
};

TEST_F(CoreProgramTest, RunsFramesAndPresentsThem)
{
    ASSERT_TRUE(page_table_filled);
    ASSERT_NE(core, nullptr);
    Hook hook;
    FrameStatus status{};
    ASSERT_EQ(run(1, &hook, &status, 0xFFFF), 1) << core_last_error(core.get());
    EXPECT_EQ(status.valid, 1);
    EXPECT_EQ(status.presented, 1);
    EXPECT_EQ(status.pad_input, 0xFFFF);
    EXPECT_EQ(status.previous_frame_number, 0u);
    EXPECT_EQ(status.frame_number, 1u);
    EXPECT_EQ(status.text[0], '\0');
    EXPECT_EQ(machine()->joy.input_live_pad[0], 0xFFF0);
    EXPECT_EQ(machine()->joy.input_live_pad[1], 0);
    EXPECT_EQ(core_frame_number(core.get()), 1u);
    EXPECT_STREQ(core_last_error(core.get()), "");

    // Forced blank: every visible pixel is known black.
    const uint32_t* pixels = core_frame_pixels(core.get());
    ASSERT_NE(pixels, nullptr);
    for (uint32_t i = 0; i < 256 * 224; ++i)
        ASSERT_EQ(pixels[i], 0xFF000000u) << i;

    // The frame ended right after the step in which the PPU published it
    // (first dot of line 225); its steps are counted.
    EXPECT_EQ(machine()->ppu.published_counter, 1u);
    EXPECT_EQ(machine()->scheduler.v, 225);
    EXPECT_GT(core->dispatch_total, 0u);
    EXPECT_EQ(core->dispatch_total, machine()->scpu.scpu_completed_cycles / 3);

    // Audio was fed during the frame (the ring reaches 128 frames long before
    // vertical blank) and once after it; everything produced is queued.
    EXPECT_GE(hook.calls, 2);
    EXPECT_EQ(machine_audio_available(machine()), 0u);
    EXPECT_EQ(core_audio_queued(core.get()), machine()->apu.sdsp.frames_produced);
    EXPECT_GT(core_audio_queued(core.get()), 400u);  // 225 of 312 lines at 32,040 frames a second

    // Two frames in one call: the status spans both.
    const uint64_t total = core->dispatch_total;
    ASSERT_EQ(run(2, nullptr, &status, 0x0080), 1);
    EXPECT_EQ(status.previous_frame_number, 1u);
    EXPECT_EQ(status.frame_number, 3u);
    EXPECT_EQ(status.pad_input, 0x0080);
    EXPECT_GT(core->dispatch_total, total);
    EXPECT_EQ(core->dispatch_total, machine()->scpu.scpu_completed_cycles / 3);
}

TEST_F(CoreProgramTest, PresentationWidensEachChannel)
{
    ASSERT_NE(core, nullptr);
    struct Case {
        uint32_t index;  // pixel index in the published frame
        uint16_t source;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0x7FFF, 0xFFFFFFFF},       // white
        {1, 0x0001, 0xFF080000},       // red 1: (1 << 3) | (1 >> 2)
        {2, 0x0020, 0xFF000800},       // green 1
        {3, 0x0400, 0xFF000008},       // blue 1
        {4, 0x001F, 0xFFFF0000},       // red 31
        {5, 0x0010, 0xFF840000},       // red 16: 128 | 4
        {6, 0x8000, 0xFF000000},       // bit 15 ignored
        {7, 0xFC00, 0xFF0000FF},       // blue 31, bit 15 set
        {256 * 100 + 17, 0x2D6B, 0xFF5A5A5A},  // r = g = b = 11: 88 | 2
        {256 * 224 - 1, 0x03E0, 0xFF00FF00},   // last visible pixel, green 31
    };
    Hook hook;
    hook.action = [&](StaticCore* c) {
        // Before the copy: the frame the PPU published gets these colours
        // (the callback after the frame's last drain runs after publication).
        for (const Case& k : cases)
            c->machine->ppu.published_frame[k.index] = k.source;
        c->machine->ppu.published_frame[256 * 224] = 0x7FFF;  // first line below the picture
    };
    ASSERT_EQ(run(1, &hook), 1) << core_last_error(core.get());
    const uint32_t* pixels = core_frame_pixels(core.get());
    ASSERT_NE(pixels, nullptr);
    for (const Case& k : cases)
        EXPECT_EQ(pixels[k.index], k.expected) << std::hex << k.source;
    EXPECT_EQ(pixels[8], 0xFF000000u);
}

TEST_F(CoreProgramTest, UnknownVisiblePixelKeepsTheLastGoodFrameWhole)
{
    ASSERT_NE(core, nullptr);
    ASSERT_EQ(run(1), 1) << core_last_error(core.get());
    std::vector<uint32_t> good(core_frame_pixels(core.get()), core_frame_pixels(core.get()) + 256 * 224);

    // The next published frame is white, but its very last visible pixel
    // (line 223, x 255) is not known.
    Hook hook;
    hook.action = [](StaticCore* c) {
        Ppu& ppu = c->machine->ppu;
        for (uint32_t i = 0; i < PPU_FRAME_PIXELS; ++i)
            ppu.published_frame[i] = 0x7FFF;
        ppu.published_known[223 * 32 + 31] &= 0x7F;
    };
    EXPECT_EQ(run(1, &hook), 0);
    EXPECT_EQ(core->stopped, 1u);
    const std::string text = core_last_error(core.get());
    EXPECT_EQ(text.rfind("Kestrova published an unknown visible pixel.\r\nS-CPU: $008123 context $0004091F\r\n", 0),
              0u)
        << text;
    // The scheduler has completed one frame; the second is in vertical blank.
    EXPECT_NE(text.find("\r\nFrame: 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nRaster: 225:"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nS-CPU stop: none\r\n"), std::string::npos) << text;

    // Frame valid keeps its meaning: the previous frame, whole.
    EXPECT_EQ(core->frame_valid, 1u);
    EXPECT_EQ(core_frame_number(core.get()), 1u);
    const uint32_t* pixels = core_frame_pixels(core.get());
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::memcmp(pixels, good.data(), good.size() * sizeof good[0]), 0);

    // Lines below the picture are not looked at.
    char error[64];
    ASSERT_EQ(core_reset(core.get(), error, sizeof error), 1);
    EXPECT_EQ(core_frame_pixels(core.get()), nullptr);  // nothing converted since power-on
    ASSERT_EQ(ppu_reg_write(&machine()->ppu, 0x2133, 0x04), BUS_OK);  // SETINI: overscan, 239 lines
    uint16_t height = 0;
    hook.action = [&height](StaticCore* c) {
        Ppu& ppu = c->machine->ppu;
        height = ppu.published_height;
        ppu.published_known[230 * 32] = 0;
    };
    ASSERT_EQ(run(1, &hook), 1) << core_last_error(core.get());
    EXPECT_EQ(height, 239);
    EXPECT_NE(core_frame_pixels(core.get()), nullptr);
}

TEST_F(CoreProgramTest, IncompleteFramesStop)
{
    struct Case {
        const char* name;
        std::function<void(Ppu&)> spoil;
    };
    const Case cases[] = {
        {"nothing published", [](Ppu& ppu) { ppu.published_valid = 0; }},
        {"fewer than 224 lines", [](Ppu& ppu) { ppu.published_height = 223; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char error[64];
        ASSERT_EQ(core_reset(core.get(), error, sizeof error), 1);
        Hook hook;
        hook.action = [&](StaticCore* s) { c.spoil(s->machine->ppu); };
        EXPECT_EQ(run(1, &hook), 0);
        EXPECT_EQ(core->stopped, 1u);
        EXPECT_EQ(std::string(core_last_error(core.get())).rfind(
                      "Kestrova did not publish a complete 256x224 frame.\r\n", 0),
                  0u);
        EXPECT_EQ(core_frame_pixels(core.get()), nullptr);
        EXPECT_EQ(core_frame_number(core.get()), 0u);
    }
}

TEST_F(CoreProgramTest, UnknownSampleDuringTheFrameStopsIt)
{
    ASSERT_NE(core, nullptr);
    Hook hook;
    hook.action = [](StaticCore* c) {
        // One unknown frame waits for the next drain inside the frame.
        feed_sdsp_frames(c->machine, 1, 0, 0);
    };
    EXPECT_EQ(run(1, &hook), 0);
    EXPECT_EQ(hook.calls, 1);  // the drain after the first call refused
    EXPECT_EQ(core->stopped, 1u);
    EXPECT_EQ(std::string(core_last_error(core.get())).rfind("Kestrova produced an unknown PCM sample.\r\n", 0), 0u);
    // The frame was not finished; the steps run are counted all the same.
    EXPECT_EQ(machine()->ppu.published_counter, 0u);
    EXPECT_EQ(core_frame_number(core.get()), 0u);
    EXPECT_EQ(core_frame_pixels(core.get()), nullptr);
    EXPECT_GT(core->dispatch_total, 0u);
    EXPECT_EQ(core->dispatch_total, machine()->scpu.scpu_completed_cycles / 3);
    EXPECT_EQ(core->dispatch_total % 256, 0u);
}

TEST_F(CoreProgramTest, FrameNumberSaturatesAt32Bits)
{
    struct Case {
        uint64_t counter_before;
        uint32_t expected;
    };
    const Case cases[] = {
        {0xFFFFFFFEull, 0xFFFFFFFFu},  // 0xFFFFFFFF still fits
        {0xFFFFFFFFull, 0xFFFFFFFFu},
        {0x1234567890ull, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        char error[64];
        ASSERT_EQ(core_reset(core.get(), error, sizeof error), 1);
        machine()->ppu.published_counter = c.counter_before;
        FrameStatus status{};
        ASSERT_EQ(run(1, nullptr, &status), 1);
        EXPECT_EQ(core_frame_number(core.get()), c.expected);
        EXPECT_EQ(status.frame_number, c.expected);
        EXPECT_EQ(status.previous_frame_number, 0u);
    }
}

TEST_F(CoreProgramTest, TheFifoOverflowsWhenNobodyReads)
{
    ASSERT_NE(core, nullptr);
    // About 641 frames of sound per PAL frame (the first ends at line 225):
    // 14 frames overfill the FIFO.
    ASSERT_EQ(run(14), 1) << core_last_error(core.get());
    const uint64_t produced = machine()->apu.sdsp.frames_produced;
    ASSERT_GT(produced, 8192u);
    EXPECT_EQ(core_audio_queued(core.get()), 8192u);
    EXPECT_EQ(core_audio_overflowed(core.get()), 1u);
    EXPECT_EQ(core_dropped_audio_frames(core.get()), produced - 8192u);
    EXPECT_EQ(core->read_index, core->write_index);
    EXPECT_EQ(core->write_index, produced % 8192u);
    std::vector<SdspFrame> frames(8192);
    EXPECT_EQ(core_read_audio(core.get(), frames.data(), frames.size()), 8192u);
    for (const SdspFrame& f : frames)
        ASSERT_TRUE(f.left == 0 && f.right == 0);  // muted: known silence
}

} // namespace

namespace {

// The log of a core without its timestamp line.
std::vector<std::string> log_without_time(StaticCore* core, const core_test::ScratchFolder& folder,
                                          const char* name)
{
    char error[192] = "untouched";
    const std::string path = folder.utf8(name);
    EXPECT_EQ(core_write_diagnostics(core, path.c_str(), error, sizeof error), 1) << error;
    EXPECT_STREQ(error, "");
    std::vector<std::string> lines = core_test::split_crlf(core_test::read_file(folder.path() / name));
    EXPECT_GT(lines.size(), 2u);
    if (lines.size() > 1) {
        EXPECT_EQ(lines[1].rfind("timestamp_unix=", 0), 0u);
        lines.erase(lines.begin() + 1);
    }
    return lines;
}

TEST_F(CoreProgramTest, ResetReproducesTheSameRun)
{
    ASSERT_NE(core, nullptr);
    core_test::ScratchFolder folder("logs");
    ASSERT_EQ(run(3, nullptr, nullptr, 0x8000), 1);
    const std::vector<std::string> first = log_without_time(core.get(), folder, "first.txt");

    char error[64];
    ASSERT_EQ(core_reset(core.get(), error, sizeof error), 1);
    EXPECT_EQ(core_frame_number(core.get()), 0u);
    EXPECT_EQ(core->dispatch_total, 0u);
    ASSERT_EQ(run(3, nullptr, nullptr, 0x8000), 1);
    EXPECT_EQ(log_without_time(core.get(), folder, "second.txt"), first);

    // A second core from the same image runs the same way.
    CorePtr other = create_power_on_core();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(core_run_frame(other.get(), 0x8000, 3, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(log_without_time(other.get(), folder, "other.txt"), first);
    EXPECT_EQ(other->dispatch_total, core->dispatch_total);

    // The trace is full after so many rounds.
    bool found = false;
    for (const std::string& line : first) {
        if (line == "recent_scpu_trace_count=64")
            found = true;
    }
    EXPECT_TRUE(found);
}

} // namespace

namespace {

TEST_F(CoreProgramTest, AFrameThatNeverEndsStopsAtTheDispatchLimit)
{
    ASSERT_NE(core, nullptr);
    // Every callback during the frame marks the frame as published already
    // (the PPU publishes once a frame, at vertical blank, and clears the mark
    // at line 0), so the PPU never publishes again.
    Hook hook;
    hook.action = [](StaticCore* c) { c->machine->ppu.published_this_frame = 1; };
    EXPECT_EQ(run(1, &hook), 0);
    EXPECT_EQ(core->dispatch_total, 10000000u);
    EXPECT_EQ(core->stopped, 1u);
    EXPECT_EQ(std::string(core_last_error(core.get())).rfind(
                  "Kestrova exceeded the per-frame static dispatch limit.\r\nS-CPU: $008123 context $0004091F\r\n", 0),
              0u);
    EXPECT_EQ(core_frame_pixels(core.get()), nullptr);
    EXPECT_GT(machine()->scheduler.frame, 500u);
}

} // namespace
