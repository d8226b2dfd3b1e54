// Frame pacing: the exact PAL period in counter ticks, the resync after a
// stall, the audio-paced rule, the timer's due time and the arming that
// keeps pacing alive.
#include "frontend/frame_pacing.h"

#include <gtest/gtest.h>

namespace {

struct PeriodCase {
    int64_t frequency;
    uint64_t period;     // floor(f x 6448 / 322445), worked out by hand
    uint32_t remainder;  // (f x 6448) mod 322445
};

const PeriodCase kPeriods[] = {
    {10000000, 199972, 28460},   // the 10 MHz counter of current Windows
    {3579545, 71580, 293060},    // the ACPI timer
    {14318180, 286323, 204905},
    {1, 0, 6448},                // a period shorter than a tick
};

TEST(FramePacing, InitDerivesPeriodAndRemainder)
{
    for (const PeriodCase& c : kPeriods) {
        FramePacing pacing;
        ASSERT_TRUE(frame_pacing_init(&pacing, c.frequency));
        EXPECT_EQ(pacing.frequency, static_cast<uint64_t>(c.frequency));
        EXPECT_EQ(pacing.period, c.period) << c.frequency;
        EXPECT_EQ(pacing.remainder, c.remainder) << c.frequency;
        EXPECT_EQ(pacing.accumulator, 0u);
        EXPECT_EQ(pacing.deadline, 0u);
    }
    FramePacing pacing;
    pacing.period = 5;
    EXPECT_FALSE(frame_pacing_init(&pacing, 0));
    EXPECT_EQ(pacing.period, 0u);
    EXPECT_FALSE(frame_pacing_init(&pacing, -1));
    EXPECT_FALSE(frame_pacing_init(nullptr, 10000000));
}

// After n frames the deadline has moved by exactly floor(n x f x 6448 /
// 322445) ticks: the fraction never drifts, and a whole cycle of 322,445
// frames moves it by f x 6448 with the accumulator back at 0.
TEST(FramePacing, AdvanceKeepsTheExactPeriod)
{
    for (const PeriodCase& c : kPeriods) {
        FramePacing pacing;
        ASSERT_TRUE(frame_pacing_init(&pacing, c.frequency));
        const uint64_t start = 123456789;
        pacing.deadline = start;
        const uint64_t f = static_cast<uint64_t>(c.frequency);
        for (uint64_t n = 1; n <= FRAME_PAL_DENOMINATOR; ++n) {
            frame_pacing_advance(&pacing);
            if (n <= 2000 || n % 9973 == 0) {
                ASSERT_EQ(pacing.deadline - start, n * f * 6448 / 322445) << c.frequency << " frame " << n;
            }
            ASSERT_LT(pacing.accumulator, FRAME_PAL_DENOMINATOR);
        }
        EXPECT_EQ(pacing.deadline - start, f * 6448) << c.frequency;
        EXPECT_EQ(pacing.accumulator, 0u);
        EXPECT_EQ(pacing.resyncs, 0u);
    }
}

// A stall of 5 P: the frame that was due is advanced past by one period and
// then found 4 periods late: 4 whole periods plus the one stepped count as
// lost, and pacing restarts from the present.
TEST(FramePacing, StallResyncsToThePresent)
{
    FramePacing pacing;
    ASSERT_TRUE(frame_pacing_init(&pacing, 10000000));
    const uint64_t p = pacing.period;
    pacing.deadline = 1000000;
    pacing.accumulator = 1000;  // far from a carry
    const uint64_t tick = pacing.deadline;
    frame_pacing_advance(&pacing);
    EXPECT_EQ(pacing.deadline, tick + p);
    EXPECT_TRUE(frame_pacing_catch_up(&pacing, tick + 5 * p));
    EXPECT_EQ(pacing.late_deadlines, 5u);
    EXPECT_EQ(pacing.resyncs, 1u);
    EXPECT_EQ(pacing.deadline, tick + 5 * p);
    EXPECT_EQ(pacing.accumulator, 0u);
    // The counters run on over a second stall of 2 P plus a little.
    frame_pacing_advance(&pacing);
    EXPECT_TRUE(frame_pacing_catch_up(&pacing, pacing.deadline + p + 7));
    EXPECT_EQ(pacing.late_deadlines, 5u + 2u);
    EXPECT_EQ(pacing.resyncs, 2u);
}

// Up to an eighth of a period late is tolerated and keeps the fraction.
TEST(FramePacing, CatchUpSlackBoundary)
{
    FramePacing pacing;
    ASSERT_TRUE(frame_pacing_init(&pacing, 10000000));
    pacing.deadline = 5000000;
    pacing.accumulator = 777;
    const uint64_t slack = pacing.period / 8;  // 24,996
    EXPECT_FALSE(frame_pacing_catch_up(&pacing, pacing.deadline + slack));
    EXPECT_EQ(pacing.deadline, 5000000u);
    EXPECT_EQ(pacing.accumulator, 777u);
    EXPECT_FALSE(frame_pacing_catch_up(&pacing, 10));  // early: nothing
    EXPECT_TRUE(frame_pacing_catch_up(&pacing, 5000000 + slack + 1));
    EXPECT_EQ(pacing.late_deadlines, 1u);
    EXPECT_EQ(pacing.deadline, 5000000 + slack + 1);

    // A period of 0 ticks: the slack and the divisor are 1.
    ASSERT_TRUE(frame_pacing_init(&pacing, 1));
    pacing.deadline = 10;
    EXPECT_FALSE(frame_pacing_catch_up(&pacing, 11));
    EXPECT_TRUE(frame_pacing_catch_up(&pacing, 14));
    EXPECT_EQ(pacing.late_deadlines, 5u);
}

TEST(FramePacing, MillisecondTickAndReset)
{
    FramePacing pacing;
    ASSERT_TRUE(frame_pacing_init(&pacing, 10000000));
    pacing.accumulator = 99;
    frame_pacing_millisecond_tick(&pacing, 500);
    EXPECT_EQ(pacing.deadline, 500u + 10000u);
    EXPECT_EQ(pacing.accumulator, 0u);
    pacing.accumulator = 99;
    frame_pacing_reset(&pacing, 700, 1);
    EXPECT_EQ(pacing.deadline, 700u);
    EXPECT_EQ(pacing.accumulator, 0u);
    frame_pacing_reset(&pacing, 700, 0);
    EXPECT_EQ(pacing.deadline, 700u + 10000u);
    // A counter slower than 1 kHz still ticks one tick ahead.
    ASSERT_TRUE(frame_pacing_init(&pacing, 999));
    frame_pacing_millisecond_tick(&pacing, 40);
    EXPECT_EQ(pacing.deadline, 41u);
}

// The queue may hold at most a thirtieth of a second beyond its target.
TEST(FramePacing, AudioQueueRule)
{
    struct Case {
        uint32_t queued, target;
        int32_t rate;
        bool step;
    };
    const Case cases[] = {
        {4000, 2400, 48000, true},   // 2400 + 1600
        {4001, 2400, 48000, false},
        {0, 2400, 48000, true},
        {3870, 2400, 44100, true},   // 2400 + 1470
        {3871, 2400, 44100, false},
        {2400, 2400, 0, true},
        {2401, 2400, -48000, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 48000, true},  // no wrap of target + slack
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_pacing_audio_allows_step(c.queued, c.target, c.rate), c.step)
            << c.queued << " " << c.target << " " << c.rate;
    }
}

TEST(FramePacing, DueTimeRoundsUp)
{
    struct Case {
        uint64_t deadline, now, frequency, due;
    };
    const Case cases[] = {
        {1000, 999, 10000000, 1},                 // one tick of 100 ns
        {1000, 1000, 10000000, 1},                // due now: one tick
        {1000, 5000, 10000000, 1},                // past: one tick
        {199972, 0, 10000000, 199972},
        {1, 0, 3, 3333334},                       // a third of a second, rounded up
        {71580, 0, 3579545, 199970},              // 71,580 / 3,579,545 s = 199,969.55 units
        {7, 0, 2, 35000000},                      // 3.5 s: whole seconds and the rest
        {UINT64_MAX, 0, 1, static_cast<uint64_t>(INT64_MAX)},  // capped
        {5, 0, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_pacing_due_100ns(c.deadline, c.now, c.frequency), c.due)
            << c.deadline << " " << c.now << " " << c.frequency;
    }
}

LRESULT CALLBACK plain_window(HWND window, UINT message, WPARAM w, LPARAM l)
{
    return DefWindowProcW(window, message, w, l);
}

HWND message_window()
{
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = plain_window;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"FramePacingTestWindow";
    RegisterClassW(&window_class);
    return CreateWindowExW(0, L"FramePacingTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// The timer is set whether or not the counter could be read, and a window
// timer stands in when the frame timer cannot be set; each outcome but the
// exact one has a status text.
TEST(FramePacing, ArmingKeepsPacingAlive)
{
    FramePacing pacing;
    ASSERT_TRUE(frame_pacing_init(&pacing, 10000000));
    HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    ASSERT_NE(timer, nullptr);

    pacing.deadline = 100;
    EXPECT_EQ(frame_pacing_arm(&pacing, timer, nullptr, true, 50, 1), FRAME_ARM_EXACT);
    EXPECT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(frame_pacing_arm_status(FRAME_ARM_EXACT), nullptr);

    EXPECT_EQ(frame_pacing_arm(&pacing, timer, nullptr, false, 0, 0), FRAME_ARM_NOMINAL);
    EXPECT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);
    FramePacing unset = {};
    EXPECT_EQ(frame_pacing_arm(&unset, timer, nullptr, true, 0, 1), FRAME_ARM_NOMINAL);
    EXPECT_EQ(frame_pacing_arm(nullptr, timer, nullptr, true, 0, 1), FRAME_ARM_NOMINAL);
    EXPECT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);
    CloseHandle(timer);

    EXPECT_EQ(frame_pacing_arm(&pacing, nullptr, nullptr, true, 50, 1), FRAME_ARM_FAILED);
    HWND window = message_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(frame_pacing_arm(&pacing, nullptr, window, true, 50, 1), FRAME_ARM_FALLBACK);
    MSG message = {};
    ASSERT_GT(GetMessageW(&message, window, WM_TIMER, WM_TIMER), 0);
    EXPECT_EQ(message.wParam, FRAME_PACING_FALLBACK_TIMER);
    KillTimer(window, FRAME_PACING_FALLBACK_TIMER);
    DestroyWindow(window);

    EXPECT_NE(frame_pacing_arm_status(FRAME_ARM_NOMINAL), nullptr);
    EXPECT_NE(frame_pacing_arm_status(FRAME_ARM_FALLBACK), nullptr);
    EXPECT_NE(frame_pacing_arm_status(FRAME_ARM_FAILED), nullptr);
}

}  // namespace
