// Frame pacing arithmetic: the PAL period of 6448/322445 s kept exact in
// ticks of the performance counter with a remainder accumulator, the resync
// after a stall, the millisecond tick of the audio-paced mode with its queue
// rule, and the arming of the frame timer that keeps pacing alive when the
// counter or the timer fails.
//
// The record holds only the pacing fields; reading the counter and stepping
// frames stay with the caller, so every rule here is plain arithmetic.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

// One PAL frame is FRAME_PAL_NUMERATOR / FRAME_PAL_DENOMINATOR seconds.
constexpr uint64_t FRAME_PAL_NUMERATOR = 6448;
constexpr uint32_t FRAME_PAL_DENOMINATOR = 322445;
// The nominal periods in 100-ns units, rounded up: one PAL frame and one
// millisecond. Used while the counter cannot be read.
constexpr uint64_t FRAME_PAL_PERIOD_100NS = 199973;
constexpr uint64_t FRAME_MILLISECOND_100NS = 10000;
// The id of the window timer that stands in for the frame timer.
constexpr UINT_PTR FRAME_PACING_FALLBACK_TIMER = 0x4650;

// Invariants once initialised: frequency > 0; period = floor(f x 6448 /
// 322445); remainder = (f x 6448) mod 322445; accumulator < 322445.
struct FramePacing {
    uint64_t frequency;       // counter ticks per second (f); 0 = not initialised
    uint64_t period;          // P
    uint32_t remainder;       // R
    uint32_t accumulator;     // sum of remainders, below 322,445
    uint64_t deadline;        // counter value at which the next tick acts
    uint64_t late_deadlines;  // frames lost by resyncs
    uint64_t resyncs;         // how often the deadline was pulled to the present
};
static_assert(std::is_standard_layout_v<FramePacing> && std::is_trivially_copyable_v<FramePacing>);

// How the frame timer was armed.
enum FrameArm {
    FRAME_ARM_FAILED = 0,    // neither the frame timer nor the window timer could be set
    FRAME_ARM_EXACT = 1,     // the frame timer is set for the deadline
    FRAME_ARM_NOMINAL = 2,   // the counter could not be read: set for one nominal period
    FRAME_ARM_FALLBACK = 3,  // the frame timer failed: the window timer stands in
};

// Zeroes the record and derives P and R from the counter frequency; false
// (and everything 0) for a frequency of 0 or less.
bool frame_pacing_init(FramePacing* pacing, int64_t frequency);
// The PAL-locked advance of one frame: P, or P + 1 when the accumulated
// remainders reach a whole tick.
void frame_pacing_advance(FramePacing* pacing);
// After the step: when now is later than the deadline by more than
// max(1, P / 8), pacing restarts from now and the lost frames are counted
// (late frames are never made up). True when that happened.
bool frame_pacing_catch_up(FramePacing* pacing, uint64_t now);
// The next deadline of the audio-paced mode: one millisecond from now.
void frame_pacing_millisecond_tick(FramePacing* pacing, uint64_t now);
// Restart pacing from now: the deadline is now in the PAL mode (pal_lock 1)
// and one millisecond later in the audio-paced mode.
void frame_pacing_reset(FramePacing* pacing, uint64_t now, int32_t pal_lock);
// The audio-paced mode's rule, to be fed the live queue (audio_queued_frames)
// and not the last measured one: a frame is stepped while the queue holds at
// most a thirtieth of a second beyond its target.
bool frame_pacing_audio_allows_step(uint32_t queued_frames, uint32_t target_frames, int32_t output_rate);
// The relative due time in 100-ns units for a deadline, rounded up so that a
// tick never comes before it; at least 1 and at most INT64_MAX.
uint64_t frame_pacing_due_100ns(uint64_t deadline, uint64_t now, uint64_t frequency);
// Arms the frame timer for the deadline (counter_read false: for one nominal
// period of the mode); when SetWaitableTimer fails, a window timer on
// fallback_window stands in (its WM_TIMER runs the frame tick). The timer
// is always set again by the next tick, so pacing never stops silently.
FrameArm frame_pacing_arm(const FramePacing* pacing, HANDLE timer, HWND fallback_window, bool counter_read,
                          uint64_t now, int32_t pal_lock);
// The status-line text for an arming result; null for FRAME_ARM_EXACT.
const wchar_t* frame_pacing_arm_status(FrameArm result);
