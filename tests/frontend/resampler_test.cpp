// The resampler: interpolation by mode, conversion at several ratios from a
// reset (silent) history, the carry across calls and the pass-through step.
// Every expected value is worked out by hand from the interpolation rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frontend/resampler.h"

namespace {

// A Resampler is 64 KiB: keep it on the heap.
struct ResamplerBox {
    Resampler* r = static_cast<Resampler*>(std::calloc(1, sizeof(Resampler)));
    ResamplerBox(double input_rate, double output_rate, int32_t mode)
    {
        resampler_set_rates(r, input_rate, output_rate);
        resampler_set_mode(r, mode);
        resampler_reset(r);
    }
    ~ResamplerBox() { std::free(r); }
};

std::vector<SdspFrame> frames_of(const std::vector<int>& left)
{
    std::vector<SdspFrame> frames;
    for (int v : left) {
        frames.push_back(SdspFrame{static_cast<int16_t>(v), static_cast<int16_t>(-v)});
    }
    return frames;
}

std::vector<int> lefts(const SdspFrame* frames, uint64_t count)
{
    std::vector<int> out;
    for (uint64_t i = 0; i < count; ++i) {
        out.push_back(frames[i].left);
    }
    return out;
}

}  // namespace

TEST(ResamplerInterpolate, EachModeAtKnownPoints)
{
    struct Case {
        double history[4];
        double x;
        int32_t mode;
        int expected;
    };
    const Case cases[] = {
        // Catmull-Rom at x = 0.5 is (-p0 + 9 p1 + 9 p2 - p3) / 16.
        {{0, 1000, 2000, 4000}, 0.5, RESAMPLER_CUBIC, 1437},     // 1437.5 truncated
        {{0, -1000, -2000, -4000}, 0.5, RESAMPLER_CUBIC, -1437}, // toward zero, not down
        // x = 0.25: 0.84375 p1 + 0.140625 m1 + 0.15625 p2 - 0.046875 m2 = 1226.5625
        {{0, 1000, 2000, 4000}, 0.25, RESAMPLER_CUBIC, 1226},
        {{0, 1000, 2000, 4000}, 0.0, RESAMPLER_CUBIC, 1000},
        {{0, 1000, 2000, 4000}, 1.0, RESAMPLER_CUBIC, 2000},
        {{0, 32767, 32767, 0}, 0.5, RESAMPLER_CUBIC, 32767},     // 36862.875 limited
        {{0, -32768, -32768, 0}, 0.5, RESAMPLER_CUBIC, -32768},  // -36864 limited
        {{0, 100, 201, 0}, 0.5, RESAMPLER_LINEAR, 150},          // 150.5 truncated
        {{0, -100, -201, 0}, 0.5, RESAMPLER_LINEAR, -150},
        {{9, 100, 200, 9}, 0.25, RESAMPLER_LINEAR, 125},
        {{9, 100, 200, 9}, 0.5, RESAMPLER_NEAREST, 200},
        {{9, 100, 200, 9}, 0.4999, RESAMPLER_NEAREST, 100},
        {{0, 1000, 2000, 4000}, 0.5, 7, 1437},                   // any other mode is cubic
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resampler_interpolate(c.history, c.x, c.mode), c.expected)
            << "mode " << c.mode << " x " << c.x << " p1 " << c.history[1];
    }
}

TEST(ResamplerSettings, ModeRatesAndResetRepairs)
{
    ResamplerBox box(32040, 48000, RESAMPLER_NEAREST);
    EXPECT_EQ(box.r->mode, RESAMPLER_NEAREST);
    resampler_set_mode(box.r, 3);
    EXPECT_EQ(box.r->mode, RESAMPLER_CUBIC);
    resampler_set_mode(box.r, RESAMPLER_LINEAR);
    resampler_set_mode(box.r, -1);
    EXPECT_EQ(box.r->mode, RESAMPLER_CUBIC);

    EXPECT_DOUBLE_EQ(box.r->step, 32040.0 / 48000.0);
    resampler_set_rates(box.r, 0, 48000);
    resampler_set_rates(box.r, 32040, -1);
    EXPECT_DOUBLE_EQ(box.r->step, 32040.0 / 48000.0);

    box.r->step = 0.0;
    resampler_set_mode(box.r, RESAMPLER_LINEAR);
    resampler_reset(box.r);
    EXPECT_EQ(box.r->step, 1.0);
    EXPECT_EQ(box.r->mode, RESAMPLER_LINEAR);

    resampler_reset(nullptr);
    resampler_set_mode(nullptr, 1);
    resampler_set_rates(nullptr, 1, 2);
}

TEST(ResamplerProcess, ConvertsFromSilenceAtEachRatio)
{
    struct Case {
        const char* what;
        double input_rate, output_rate;
        int32_t mode;
        std::vector<int> input;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Step 0.5: three frames for the first input (x = 0, 0.5, 1), then two
        // per input; the output lags the input by two frames.
        {"linear 1:2", 1, 2, RESAMPLER_LINEAR, {1000, 2000, 3000}, {0, 0, 0, 0, 0, 500, 1000}},
        {"linear 1:2 longer", 1, 2, RESAMPLER_LINEAR, {1000, 2000, 3000, 4000},
         {0, 0, 0, 0, 0, 500, 1000, 1500, 2000}},
        // Step 0.75: positions 0, .75 | .5 | .25, 1 | .75.
        {"linear 3:4", 3, 4, RESAMPLER_LINEAR, {400, 800, 1200, 1600}, {0, 0, 0, 100, 400, 700}},
        // Step 2: every second input position, taken at x = 0 or 1.
        {"nearest 2:1", 2, 1, RESAMPLER_NEAREST, {10, 20, 30, 40, 50, 60}, {0, 0, 20, 40}},
        // Step 0.5 nearest: x = .5 takes p2, x = 1 takes p2.
        {"nearest 1:2", 1, 2, RESAMPLER_NEAREST, {100, 200, 300}, {0, 0, 0, 0, 0, 100, 100}},
        // Step 0.5 cubic: at x = .5 with history 0,0,0,100: -100 / 16 = -6.25;
        // with 0,0,100,200: (900 - 200) / 16 = 43.75.
        {"cubic 1:2", 1, 2, RESAMPLER_CUBIC, {100, 200, 300}, {0, 0, 0, -6, 0, 43, 100}},
    };
    for (const Case& c : cases) {
        ResamplerBox box(c.input_rate, c.output_rate, c.mode);
        std::vector<SdspFrame> input = frames_of(c.input);
        SdspFrame output[64];
        uint64_t n = resampler_process(box.r, input.data(), input.size(), output, 64);
        EXPECT_EQ(lefts(output, n), c.expected) << c.what;
        for (uint64_t i = 0; i < n; ++i) {
            EXPECT_EQ(output[i].right, -output[i].left) << c.what << " frame " << i;
        }
        EXPECT_EQ(box.r->carry_count, 0u) << c.what;
    }
}

TEST(ResamplerProcess, CarryDeliversTheSurplusFirstNextCall)
{
    ResamplerBox box(1, 2, RESAMPLER_LINEAR);
    std::vector<SdspFrame> first = frames_of({1000, 2000, 3000});
    SdspFrame output[16];
    ASSERT_EQ(resampler_process(box.r, first.data(), first.size(), output, 4), 4u);
    EXPECT_EQ(lefts(output, 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(box.r->carry_count, 3u);

    std::vector<SdspFrame> second = frames_of({4000});
    uint64_t n = resampler_process(box.r, second.data(), second.size(), output, 16);
    // The three carried frames, then this call's two: the same as one call
    // with all four inputs.
    EXPECT_EQ(lefts(output, n), (std::vector<int>{0, 500, 1000, 1500, 2000}));
    EXPECT_EQ(box.r->carry_count, 0u);

    // A call without input delivers only what is carried.
    EXPECT_EQ(resampler_process(box.r, nullptr, 0, output, 16), 0u);
}

TEST(ResamplerProcess, StepOfOnePassesFramesThroughUntouched)
{
    ResamplerBox box(32040, 32040, RESAMPLER_CUBIC);
    std::vector<SdspFrame> input = frames_of({5, -7, 32767, -32768, 12});
    SdspFrame output[3];
    ASSERT_EQ(resampler_process(box.r, input.data(), input.size(), output, 3), 3u);
    EXPECT_EQ(lefts(output, 3), (std::vector<int>{5, -7, 32767}));
    EXPECT_EQ(box.r->carry_count, 2u);
    EXPECT_EQ(box.r->position, 0.0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(box.r->history_left[i], 0.0);
        EXPECT_EQ(box.r->history_right[i], 0.0);
    }
    ASSERT_EQ(resampler_process(box.r, nullptr, 0, output, 3), 2u);
    EXPECT_EQ(lefts(output, 2), (std::vector<int>{-32768, 12}));
    EXPECT_EQ(output[1].right, -12);
}

// When the carry alone fills the output, the frames the caller passed in have
// already left the core's queue: they are converted into the carry and come
// out in the next call instead of vanishing.
TEST(ResamplerProcess, InputIsKeptWhenTheCarryFillsTheOutput)
{
    ResamplerBox box(1, 1, RESAMPLER_LINEAR);
    std::vector<SdspFrame> fill(RESAMPLER_CARRY_FRAMES, SdspFrame{77, -77});
    std::vector<SdspFrame> output(RESAMPLER_CARRY_FRAMES);
    // Capacity 0: everything goes into the carry, which is then full.
    ASSERT_EQ(resampler_process(box.r, fill.data(), fill.size(), output.data(), 0), 0u);
    ASSERT_EQ(box.r->carry_count, RESAMPLER_CARRY_FRAMES);

    resampler_set_rates(box.r, 1, 2);
    std::vector<SdspFrame> input = frames_of({1000, 2000, 3000});
    ASSERT_EQ(resampler_process(box.r, input.data(), input.size(), output.data(), RESAMPLER_CARRY_FRAMES),
              RESAMPLER_CARRY_FRAMES);
    EXPECT_EQ(output.front().left, 77);
    EXPECT_EQ(output.back().left, 77);

    uint64_t n = resampler_process(box.r, nullptr, 0, output.data(), 16);
    EXPECT_EQ(lefts(output.data(), n), (std::vector<int>{0, 0, 0, 0, 0, 500, 1000}));
}

TEST(ResamplerProcess, CarryOverflowDropsOnlyWhatDoesNotFit)
{
    ResamplerBox box(1, 1, RESAMPLER_CUBIC);
    std::vector<SdspFrame> input(RESAMPLER_CARRY_FRAMES + 10);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = SdspFrame{static_cast<int16_t>(i % 1000), 0};
    }
    std::vector<SdspFrame> output(RESAMPLER_CARRY_FRAMES + 10);
    ASSERT_EQ(resampler_process(box.r, input.data(), input.size(), output.data(), 5), 5u);
    EXPECT_EQ(box.r->carry_count, RESAMPLER_CARRY_FRAMES);
    uint64_t n = resampler_process(box.r, nullptr, 0, output.data(), output.size());
    ASSERT_EQ(n, RESAMPLER_CARRY_FRAMES);
    EXPECT_EQ(output[0].left, 5);
    EXPECT_EQ(output[n - 1].left, static_cast<int>((RESAMPLER_CARRY_FRAMES + 4) % 1000));
}

TEST(ResamplerProcess, RefusesMissingBuffers)
{
    ResamplerBox box(1, 2, RESAMPLER_LINEAR);
    SdspFrame frame{1, 1};
    SdspFrame output[4];
    EXPECT_EQ(resampler_process(nullptr, &frame, 1, output, 4), 0u);
    EXPECT_EQ(resampler_process(box.r, &frame, 1, nullptr, 4), 0u);
    EXPECT_EQ(resampler_process(box.r, nullptr, 1, output, 4), 0u);
    box.r->step = 0.0;
    EXPECT_EQ(resampler_process(box.r, &frame, 1, output, 4), 0u);
}
