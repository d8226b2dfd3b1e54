// The rate converter of the audio output (see resampler.h).
#include "frontend/resampler.h"

#include <cstring>

void resampler_reset(Resampler* resampler)
{
    if (!resampler) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        resampler->history_left[i] = 0.0;
        resampler->history_right[i] = 0.0;
    }
    resampler->position = 0.0;
    resampler->last_left = 0;
    resampler->last_right = 0;
    resampler->carry_count = 0;
    if (!(resampler->step > 0.0)) {
        resampler->step = 1.0;
    }
}

void resampler_set_mode(Resampler* resampler, int32_t mode)
{
    if (!resampler) {
        return;
    }
    resampler->mode = static_cast<uint32_t>(mode) > 2u ? RESAMPLER_CUBIC : mode;
}

void resampler_set_rates(Resampler* resampler, double input_rate, double output_rate)
{
    if (!resampler || !(input_rate > 0.0) || !(output_rate > 0.0)) {
        return;
    }
    resampler->step = input_rate / output_rate;
}

// Limits a linear or cubic value to the 16-bit range and truncates it toward
// zero.
static int resampler_clamp_truncate(double value)
{
    if (value > 32767.0) {
        return 32767;
    }
    if (value < -32768.0) {
        return -32768;
    }
    return static_cast<int>(value);
}

// Nearest-neighbour picks p1 below the midpoint and p2 from it on; linear
// joins p1 and p2; every other mode is the Catmull-Rom curve through p1 and
// p2 whose tangents come from the neighbours p0 and p3.
int resampler_interpolate(const double* history, double x, int32_t mode)
{
    const double p0 = history[0];
    const double p1 = history[1];
    const double p2 = history[2];
    const double p3 = history[3];
    if (mode == RESAMPLER_NEAREST) {
        return static_cast<int>(x < 0.5 ? p1 : p2);
    }
    if (mode == RESAMPLER_LINEAR) {
        return resampler_clamp_truncate(p1 + (p2 - p1) * x);
    }
    const double m1 = (p2 - p0) / 2.0;
    const double m2 = (p3 - p1) / 2.0;
    const double x2 = x * x;
    const double x3 = x2 * x;
    const double value = (2.0 * x3 - 3.0 * x2 + 1.0) * p1 + (x3 - 2.0 * x2 + x) * m1 +
                         (-2.0 * x3 + 3.0 * x2) * p2 + (x3 - x2) * m2;
    return resampler_clamp_truncate(value);
}

// Puts one produced frame into the output while it has room, else into the
// carry while that has room; a frame that fits neither is dropped.
static void resampler_emit(Resampler* resampler, SdspFrame frame, SdspFrame* output,
                           uint64_t capacity, uint64_t* written)
{
    if (*written < capacity) {
        output[(*written)++] = frame;
    } else if (resampler->carry_count < RESAMPLER_CARRY_FRAMES) {
        resampler->carry[resampler->carry_count++] = frame;
    }
}

// The carry is delivered first. The input is converted even when the carry
// alone filled the output: the caller has already taken those frames out of
// the core's queue, so what they make waits in the carry instead of being
// lost. With a step of exactly 1.0 frames pass through unchanged and the
// history is left alone.
uint64_t resampler_process(Resampler* resampler, const SdspFrame* input, uint64_t input_count,
                           SdspFrame* output, uint64_t capacity)
{
    if (!resampler || !output || (!input && input_count != 0) || !(resampler->step > 0.0)) {
        return 0;
    }
    uint64_t written = resampler->carry_count < capacity ? resampler->carry_count : capacity;
    if (written != 0) {
        std::memcpy(output, resampler->carry, written * sizeof(SdspFrame));
        resampler->carry_count -= written;
        std::memmove(resampler->carry, resampler->carry + written,
                     resampler->carry_count * sizeof(SdspFrame));
    }

    if (resampler->step == 1.0) {
        for (uint64_t i = 0; i < input_count; ++i) {
            resampler_emit(resampler, input[i], output, capacity, &written);
        }
        return written;
    }

    for (uint64_t i = 0; i < input_count; ++i) {
        while (resampler->position <= 1.0) {
            SdspFrame frame;
            frame.left = static_cast<int16_t>(
                resampler_interpolate(resampler->history_left, resampler->position, resampler->mode));
            frame.right = static_cast<int16_t>(
                resampler_interpolate(resampler->history_right, resampler->position, resampler->mode));
            resampler->last_left = frame.left;
            resampler->last_right = frame.right;
            resampler_emit(resampler, frame, output, capacity, &written);
            resampler->position += resampler->step;
        }
        for (int k = 0; k < 3; ++k) {
            resampler->history_left[k] = resampler->history_left[k + 1];
            resampler->history_right[k] = resampler->history_right[k + 1];
        }
        resampler->history_left[3] = input[i].left;
        resampler->history_right[3] = input[i].right;
        resampler->position -= 1.0;
    }
    return written;
}
