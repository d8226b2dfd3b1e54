// The headline figure: the synthetic game (tests/images/game.s), recompiled
// through the analysis, run headless through core_run_frame with the pad
// moving the player, as frames per second and as a multiple of real time
// (50.006979 PAL frames a second). Each measured frame is a busy one: the
// NMI handler's DMA of OAM, VRAM and CGRAM, the main loop's multiplications
// and division, 25 sprites, BG1 and BG2 with offset-per-tile, and the
// recompiled sound program with a voice playing on the S-DSP.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "core/static_core.h"
#include "game_image.h"
#include "tests/image_file.h"

namespace {

constexpr double kPalFramesPerSecond = 21281370.0 / 425568.0;  // 50.006979
constexpr uint32_t kWarmUpFrames = 8;  // start-up, then pictures on screen

void report(benchmark::State& state)
{
    const double frames = static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(frames / kPalFramesPerSecond, benchmark::Counter::kIsRate);
}

// One frame per iteration, the pad turning the player round every 64 frames
// (right, down, left, up, each with B now and then). The audio FIFO is
// emptied as a frontend would, so that it never overflows.
void BM_GameFrame(benchmark::State& state)
{
    const std::vector<uint8_t> image = test_read_image(game_image_path);
    StaticCore* core = nullptr;
    char error[256] = {};
    if (!core_create(&core, image.data(), image.size(), error, sizeof error)) {
        state.SkipWithError(error);
        return;
    }
    static SdspFrame audio[CORE_AUDIO_FIFO_FRAMES];
    bool ok = core_run_frame(core, 0, kWarmUpFrames, nullptr, nullptr, nullptr) != 0;
    static const uint16_t kPads[4] = {0x0100, 0x0400, 0x0200, 0x0800};
    uint32_t frame = 0;
    for (auto _ : state) {
        if (!ok)
            break;
        const uint16_t pad = static_cast<uint16_t>(kPads[(frame >> 6) & 3] | ((frame & 32) ? 0x8000 : 0));
        ok = core_run_frame(core, pad, 1, nullptr, nullptr, nullptr) != 0;
        core_read_audio(core, audio, CORE_AUDIO_FIFO_FRAMES);
        ++frame;
    }
    if (!ok)
        state.SkipWithError(core_last_error(core));
    report(state);
    core_destroy(core);
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
