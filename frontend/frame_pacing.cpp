// Frame pacing arithmetic and the arming of the frame timer.
#include "frontend/frame_pacing.h"

#include <cstring>

namespace {

uint64_t millisecond_ticks(uint64_t frequency)
{
    return frequency / 1000 > 1 ? frequency / 1000 : 1;
}

}  // namespace

bool frame_pacing_init(FramePacing* pacing, int64_t frequency)
{
    if (!pacing) {
        return false;
    }
    memset(pacing, 0, sizeof(*pacing));
    if (frequency <= 0) {
        return false;
    }
    uint64_t f = static_cast<uint64_t>(frequency);
    // f x 6448 overflows only beyond 2.8e15 ticks a second; split it anyway.
    uint64_t whole = f / FRAME_PAL_DENOMINATOR;
    uint64_t part = f % FRAME_PAL_DENOMINATOR;
    pacing->frequency = f;
    pacing->period = whole * FRAME_PAL_NUMERATOR + part * FRAME_PAL_NUMERATOR / FRAME_PAL_DENOMINATOR;
    pacing->remainder = static_cast<uint32_t>(part * FRAME_PAL_NUMERATOR % FRAME_PAL_DENOMINATOR);
    return true;
}

void frame_pacing_advance(FramePacing* pacing)
{
    if (!pacing) {
        return;
    }
    pacing->accumulator += pacing->remainder;
    if (pacing->accumulator >= FRAME_PAL_DENOMINATOR) {
        pacing->accumulator -= FRAME_PAL_DENOMINATOR;
        pacing->deadline += pacing->period + 1;
    } else {
        pacing->deadline += pacing->period;
    }
}

bool frame_pacing_catch_up(FramePacing* pacing, uint64_t now)
{
    if (!pacing) {
        return false;
    }
    uint64_t slack = pacing->period / 8 > 1 ? pacing->period / 8 : 1;
    if (now <= pacing->deadline + slack) {
        return false;
    }
    uint64_t period = pacing->period > 1 ? pacing->period : 1;
    pacing->late_deadlines += (now - pacing->deadline) / period + 1;
    pacing->deadline = now;
    pacing->accumulator = 0;
    pacing->resyncs += 1;
    return true;
}

void frame_pacing_millisecond_tick(FramePacing* pacing, uint64_t now)
{
    if (!pacing) {
        return;
    }
    pacing->accumulator = 0;
    pacing->deadline = now + millisecond_ticks(pacing->frequency);
}

void frame_pacing_reset(FramePacing* pacing, uint64_t now, int32_t pal_lock)
{
    if (!pacing) {
        return;
    }
    pacing->accumulator = 0;
    pacing->deadline = pal_lock ? now : now + millisecond_ticks(pacing->frequency);
}

bool frame_pacing_audio_allows_step(uint32_t queued_frames, uint32_t target_frames, int32_t output_rate)
{
    uint64_t rate = output_rate > 0 ? static_cast<uint64_t>(output_rate) : 0;
    return static_cast<uint64_t>(queued_frames) <= static_cast<uint64_t>(target_frames) + rate / 30;
}

uint64_t frame_pacing_due_100ns(uint64_t deadline, uint64_t now, uint64_t frequency)
{
    if (frequency == 0) {
        return 1;
    }
    uint64_t d = deadline > now ? deadline - now : 1;
    uint64_t whole = d / frequency;
    uint64_t part = d % frequency;
    // (d / f) x 1e7 + ceil((d mod f) x 1e7 / f); part x 1e7 stays below 2^64
    // for any frequency under 1.8e12 ticks a second.
    if (whole > static_cast<uint64_t>(INT64_MAX) / 10000000u) {
        return static_cast<uint64_t>(INT64_MAX);
    }
    uint64_t due = whole * 10000000u + (part * 10000000u + frequency - 1) / frequency;
    if (due == 0) {
        due = 1;
    }
    if (due > static_cast<uint64_t>(INT64_MAX)) {
        due = static_cast<uint64_t>(INT64_MAX);
    }
    return due;
}

// An unreadable counter must not leave the timer unset: it is armed for one
// nominal period so that ticks go on and pacing resumes once the counter
// answers. A timer that cannot be set is replaced by a window timer.
FrameArm frame_pacing_arm(const FramePacing* pacing, HANDLE timer, HWND fallback_window, bool counter_read,
                          uint64_t now, int32_t pal_lock)
{
    bool ready = pacing && pacing->frequency > 0 && counter_read;
    uint64_t due = ready ? frame_pacing_due_100ns(pacing->deadline, now, pacing->frequency)
                         : (pal_lock ? FRAME_PAL_PERIOD_100NS : FRAME_MILLISECOND_100NS);
    if (timer) {
        LARGE_INTEGER relative = {};
        relative.QuadPart = -static_cast<int64_t>(due);
        if (SetWaitableTimer(timer, &relative, 0, nullptr, nullptr, FALSE)) {
            if (fallback_window) {
                KillTimer(fallback_window, FRAME_PACING_FALLBACK_TIMER);
            }
            return ready ? FRAME_ARM_EXACT : FRAME_ARM_NOMINAL;
        }
    }
    // Window timers count whole milliseconds, rounded up here.
    UINT elapse = static_cast<UINT>(due > 10000u * 1000u ? 1000u * 1000u : (due + 9999u) / 10000u);
    if (fallback_window && SetTimer(fallback_window, FRAME_PACING_FALLBACK_TIMER, elapse ? elapse : 1, nullptr)) {
        return FRAME_ARM_FALLBACK;
    }
    return FRAME_ARM_FAILED;
}

const wchar_t* frame_pacing_arm_status(FrameArm result)
{
    switch (result) {
    case FRAME_ARM_EXACT:
        return nullptr;
    case FRAME_ARM_NOMINAL:
        return L"The performance counter cannot be read; frames are paced by the nominal frame period.";
    case FRAME_ARM_FALLBACK:
        return L"The frame timer cannot be set; frames are paced by a window timer.";
    case FRAME_ARM_FAILED:
        break;
    }
    return L"The frame timer cannot be set; the game cannot run.";
}
