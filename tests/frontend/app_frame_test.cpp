// The shell's frame tick: the audio-paced mode deciding from the live audio
// queue, and the window timer that keeps pacing alive when the frame timer
// cannot be set. The test core runs the empty program, so a stepped frame
// stops it fail-closed: a tick stepped a frame exactly when the game is
// paused after it.
#include "app_fixture.h"

#include <algorithm>

#include "audio_fake_ring.h"
#include "frontend/frame.h"

using namespace app_test;

namespace {

class FrameShellTest : public AppWindowTest {
protected:
    // One due tick of the current mode.
    void tick()
    {
        g_shell.pacing.deadline = 0;
        frame_tick();
    }
    static bool stepped() { return g_shell.paused == 1; }
};

TEST_F(FrameShellTest, AudioPacedModeWithoutAudioStepsEveryMillisecondTick)
{
    load_core_paused();
    g_shell.frontend_settings.pal_frame_lock = 0;
    app_play();
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    tick();
    EXPECT_TRUE(stepped());
    // The next tick is a millisecond after the tick's own reading of the counter.
    uint64_t ms = g_shell.pacing.frequency / 1000;
    EXPECT_GE(g_shell.pacing.deadline, static_cast<uint64_t>(now.QuadPart) + ms);
    LARGE_INTEGER after = {};
    QueryPerformanceCounter(&after);
    EXPECT_LE(g_shell.pacing.deadline, static_cast<uint64_t>(after.QuadPart) + ms);
}

// The rule reads the queue as it is now, not the measurement left by the last
// stepped frame: a stale figure above the limit must not freeze the game, and
// a stale one below it must not let the queue overflow.
TEST_F(FrameShellTest, AudioPacedModeDecidesFromTheLiveQueue)
{
    load_core_paused();
    g_shell.frontend_settings.pal_frame_lock = 0;
    FakeRing ring;
    FakeOpener opener;
    opener.ring = &ring;
    const AudioRingOpener o = opener.opener();
    AudioSettings settings = g_shell.audio_settings;
    settings.enabled = 1;
    ASSERT_EQ(audio_open_with(&g_shell.audio, &settings, &o, nullptr, nullptr, 0), 1);
    app_play();
    AudioStats stats = {};
    audio_get_stats(&g_shell.audio, &stats);
    uint32_t limit = stats.target_frames + static_cast<uint32_t>(stats.output_rate) / 30;
    ASSERT_LT((limit + 64) * 4, ring.size());

    // Live queue far over the limit, stale figure 0: no step.
    ring.play = 0;
    g_shell.audio.write_cursor = (limit + 64) * 4;
    g_shell.audio.unplayed_bytes = g_shell.audio.write_cursor;
    g_shell.audio.stats.queue_frames = 0;
    tick();
    EXPECT_FALSE(stepped());
    EXPECT_EQ(audio_queued_frames(&g_shell.audio), limit + 64);

    // The device played on: the live queue is small, the stale figure huge.
    ring.play = (limit + 60) * 4;
    g_shell.audio.stats.queue_frames = limit + 64;
    tick();
    EXPECT_TRUE(stepped());

    audio_close(&g_shell.audio);
}

TEST_F(FrameShellTest, AFrameTimerThatCannotBeSetFallsBackToAWindowTimer)
{
    load_core_paused();
    app_play();
    CancelWaitableTimer(g_shell.frame_timer);
    CloseHandle(g_shell.frame_timer);
    g_shell.frame_timer = nullptr;

    app_set_status(L"before");
    frame_reset_deadline();
    EXPECT_EQ(status(), L"The frame timer cannot be set; frames are paced by a window timer.");
    // The window timer's tick steps the frame, and it is armed again after
    // every tick: the deadline moves on by a period each time.
    EXPECT_TRUE(pump_until([] { return stepped(); }));
    uint64_t deadline = g_shell.pacing.deadline;
    EXPECT_TRUE(pump_until([&] { return g_shell.pacing.deadline > deadline; }));
    deadline = g_shell.pacing.deadline;
    EXPECT_TRUE(pump_until([&] { return g_shell.pacing.deadline > deadline; }));
    // Shown once, not on every tick.
    app_set_status(L"later");
    pump(50);
    EXPECT_EQ(status(), L"later");
}

// The log: the first line at once, then at most one a second; its fields in
// their order for a core without audio.
TEST_F(FrameShellTest, StatisticsWriteTheFirstLogLineAtOnceThenOnceASecond)
{
    load_core_paused();
    frame_update_statistics();
    frame_update_statistics();
    std::vector<uint8_t> bytes = read_file(folder_ + L"\\audio-runtime.log");
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text,
              "frame=0 open=0 paused=0 playing=0 priming=0 native=0 host=0 nonzero=0 peak=0 queue=0 safe=0 "
              "target=0 underruns=0 failures=0 recoveries=0 ratio=0.000000 guest_fps=0.000 presented_fps=0.000 "
              "frame_peak_ms=0.000 wake_peak_ms=0.000 late_deadlines=0 resyncs=0 fifo_dropped=0 paint_peak_ms=0.000\n");

    // A second later the next line follows.
    g_shell.last_log_time -= g_shell.pacing.frequency;
    frame_update_statistics();
    bytes = read_file(folder_ + L"\\audio-runtime.log");
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);
}

// The log holds this run's lines: an earlier run's log is kept aside at the
// first line, and a log grown past its size is moved aside again.
TEST_F(FrameShellTest, TheStatisticsLogBeginsAfreshEachRunAndPastItsSize)
{
    const std::wstring log = folder_ + L"\\audio-runtime.log";
    const std::wstring previous = folder_ + L"\\audio-runtime.previous.log";
    const std::string earlier = "an earlier run's line\n";
    write_file(log, earlier.data(), earlier.size());
    load_core_paused();
    frame_update_statistics();
    const std::vector<uint8_t> kept = read_file(previous);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), earlier);
    std::vector<uint8_t> bytes = read_file(log);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);

    // The same run goes on adding to its log, until it is past its size.
    g_shell.last_log_time -= g_shell.pacing.frequency;
    frame_update_statistics();
    bytes = read_file(log);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);
    const std::string full((4u << 20) + 1, 'x');
    write_file(log, full.data(), full.size());
    g_shell.last_log_time -= g_shell.pacing.frequency;
    frame_update_statistics();
    EXPECT_EQ(read_file(previous).size(), full.size());
    bytes = read_file(log);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);
}

// Whatever keeps the log from being moved aside (a folder of the backup's
// name, the log held open by a reader that does not allow its move), it is
// cut instead, both at a run's first line and past its size: it never holds
// more than its bound and one line.
TEST_F(FrameShellTest, ALogThatCannotBeMovedAsideIsCutInstead)
{
    const std::wstring log = folder_ + L"\\audio-runtime.log";
    const std::wstring previous = folder_ + L"\\audio-runtime.previous.log";
    enum Block { FOLDER_OF_THE_BACKUPS_NAME, LOG_HELD_OPEN };
    for (Block block : {FOLDER_OF_THE_BACKUPS_NAME, LOG_HELD_OPEN}) {
        SCOPED_TRACE(block == FOLDER_OF_THE_BACKUPS_NAME ? "a folder of the backup's name" : "the log held open");
        remove_tree(previous);
        DeleteFileW(previous.c_str());
        const std::string full((4u << 20) + 1, 'x');
        write_file(log, full.data(), full.size());
        HANDLE reader = INVALID_HANDLE_VALUE;
        if (block == FOLDER_OF_THE_BACKUPS_NAME) {
            ASSERT_TRUE(CreateDirectoryW(previous.c_str(), nullptr));
        } else {
            reader = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        }
        g_shell.log_started = 0;
        load_core_paused();
        // The first line of a run, over an earlier run's full log; then the
        // same run past its size.
        for (int step = 0; step < 2; ++step) {
            SCOPED_TRACE(step == 0 ? "a run's first line" : "past the size");
            if (step == 1) {
                write_file(log, full.data(), full.size());
            }
            g_shell.last_log_time = 0;
            frame_update_statistics();
            std::vector<uint8_t> bytes = read_file(log);
            EXPECT_LT(bytes.size(), 1024u);
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);
        }
        if (reader != INVALID_HANDLE_VALUE) {
            CloseHandle(reader);
        }
        core_destroy(g_shell.current_core);
        g_shell.current_core = nullptr;
    }
}

// A window of two seconds with 100 painted frames closes at 50 frames a
// second, shown in the title with ShowFpsCounter; a younger window goes on.
TEST_F(FrameShellTest, AClosedOneSecondWindowSetsTheRatesAndTheTitle)
{
    load_core_paused();
    app_play();
    g_shell.frontend_settings.show_fps_counter = 1;
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    g_shell.fps_window_start = static_cast<uint64_t>(now.QuadPart) - 2 * g_shell.pacing.frequency;
    g_shell.fps_window_frame = 0;
    g_shell.fps_window_presented = 0;
    g_shell.presented_count = 100;
    frame_update_statistics();
    EXPECT_NEAR(g_shell.presented_fps, 50.0, 0.1);
    EXPECT_EQ(g_shell.guest_fps, 0.0);
    EXPECT_EQ(window_text(main()), L"Kestrova (SNES) - 50.0 FPS");
    EXPECT_EQ(g_shell.fps_window_presented, 100u);

    g_shell.presented_count = 150;
    frame_update_statistics();
    EXPECT_NEAR(g_shell.presented_fps, 50.0, 0.1);
    EXPECT_EQ(g_shell.fps_window_presented, 100u);
}

// The picture's rectangle for each IntegerScale: the 4:3 fit, the largest
// integer scale up to the setting that fits, and the 256:224 shape when not
// even scale 1 fits.
TEST(FramePictureRect, IntegerScaleRectangles)
{
    struct Case {
        int area_width, area_height, scale;
        FramePicture expected;
    };
    const Case cases[] = {
        {1000, 620, 0, {87, 0, 826, 620}},      // 4:3 limited by the height
        {800, 800, 0, {0, 100, 800, 600}},      // 4:3 limited by the width
        {1000, 620, 4, {244, 86, 512, 448}},    // 4 asked, 2 fits
        {1000, 620, 2, {244, 86, 512, 448}},
        {1000, 620, 1, {372, 198, 256, 224}},
        {1920, 1080, 4, {448, 92, 1024, 896}},
        {1920, 1080, 0, {240, 0, 1440, 1080}},
        {200, 150, 1, {14, 0, 171, 150}},       // scale 1 does not fit: 256:224 by the height
        {200, 300, 3, {0, 62, 200, 175}},       // ... and by the width
        {1000, 620, 5, {87, 0, 826, 620}},      // outside 1 to 4: the 4:3 fit
        {1000, 620, -1, {87, 0, 826, 620}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.area_width << " x " << c.area_height << " scale " << c.scale);
        FramePicture r = frame_picture_rect(c.area_width, c.area_height, c.scale);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

}  // namespace
