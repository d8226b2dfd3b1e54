// The rate converter of the audio output: the static core's stereo 16-bit
// frames (32,040 a second) to the output rate, bent by the drift control,
// with cubic Hermite, linear or nearest-neighbour interpolation. Frames made
// beyond the caller's capacity wait in the carry and come first next time.
// Plain portable code; it never allocates.
#pragma once

#include <cstdint>
#include <type_traits>

#include "apu/sdsp.h"

inline constexpr uint64_t RESAMPLER_CARRY_FRAMES = 16384;

enum ResamplerMode : int32_t {
    RESAMPLER_CUBIC = 0,
    RESAMPLER_LINEAR = 1,
    RESAMPLER_NEAREST = 2,
};

// Invariants: step > 0 after a reset or any set_rates; carry_count <= 16,384;
// history p0 (index 0) is the oldest, p3 the newest input sample.
struct Resampler {
    double history_left[4];
    double history_right[4];
    double step;          // input frames advanced per output frame
    double position;      // read position between p1 (0.0) and p2 (1.0)
    int16_t last_left;    // the last frame produced
    int16_t last_right;
    int32_t mode;         // ResamplerMode
    SdspFrame carry[RESAMPLER_CARRY_FRAMES];
    uint64_t carry_count;
};

static_assert(std::is_standard_layout_v<Resampler> && std::is_trivially_copyable_v<Resampler>);

// Back to silence (history, position, last frame, carry) at the current step
// and mode; a step of 0 or below becomes 1.0.
void resampler_reset(Resampler* resampler);
// 0 Cubic Hermite, 1 Linear, 2 Nearest-neighbour; anything else selects 0.
void resampler_set_mode(Resampler* resampler, int32_t mode);
// step = input / output when both are positive, else unchanged.
void resampler_set_rates(Resampler* resampler, double input_rate, double output_rate);
// One sample between history[1] (x = 0) and history[2] (x = 1).
int resampler_interpolate(const double* history, double x, int32_t mode);
// Convert input_count frames into output (at most capacity frames); returns
// the frames written. Input that cannot be turned into output now is kept in
// the carry rather than lost whenever the carry has room.
uint64_t resampler_process(Resampler* resampler, const SdspFrame* input, uint64_t input_count,
                           SdspFrame* output, uint64_t capacity);
