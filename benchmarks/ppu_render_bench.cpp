// Time per frame of the PPU dot renderer: every dot hook call of a 312-line
// PAL frame (341 per line), with a busy picture (BG1 and BG2 on, 128 16x16
// sprites, offset-per-tile in mode 2, or mode 3 with BG1 in 8 bits per
// pixel), with mosaic on both layers, under forced blank, and with register
// writes in the middle of the lines that make the renderer compose again.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/ppu.h"
#include "core/sched.h"
#include "tests/core/ppu_scene.h"

namespace {

constexpr double kFramesPerSecond = 21281370.0 / 425568.0;

struct Rig {
    Scheduler sched;
    Ppu ppu;
};

std::unique_ptr<Rig> make_rig(uint8_t bgmode) {
    auto rig = std::make_unique<Rig>();
    sched_init(&rig->sched, nullptr);
    ppu_init(&rig->ppu, &rig->sched);
    PpuScene scene;
    ppu_busy_scene(&scene);
    ppu_scene_load(&rig->ppu, scene);
    ppu_busy_registers(&rig->ppu);
    ppu_reg_write(&rig->ppu, 0x2105, bgmode);
    return rig;
}

// One frame of dots; write_every > 0 writes BG1's horizontal scroll every
// write_every dots of the visible part of each line.
bool run_frame(Rig* rig, int write_every) {
    Ppu* ppu = &rig->ppu;
    for (uint16_t v = 0; v < 312; ++v) {
        rig->sched.v = v;
        for (uint16_t h = 4; h <= 1364; h += 4) {
            if (write_every > 0 && h >= 88 && h < 1112 && ((h - 88) / 4) % write_every == 0) {
                ppu_reg_write(ppu, 0x210D, static_cast<uint8_t>(h >> 2));
                ppu_reg_write(ppu, 0x210D, 0);
            }
            if (ppu_render_dot(ppu, 0, v, h) != SCHED_OK) return false;
        }
    }
    return true;
}

void report(benchmark::State& state) {
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / kFramesPerSecond, benchmark::Counter::kIsRate);
}

void frame_benchmark(benchmark::State& state, uint8_t bgmode, bool blank, int write_every,
                     uint8_t mosaic = 0) {
    auto rig = make_rig(bgmode);
    if (blank) ppu_reg_write(&rig->ppu, 0x2100, 0x8F);
    ppu_reg_write(&rig->ppu, 0x2106, mosaic);
    for (auto _ : state) {
        if (!run_frame(rig.get(), write_every)) {
            state.SkipWithError("the PPU stopped");
            break;
        }
        benchmark::DoNotOptimize(rig->ppu.published_counter);
    }
    report(state);
}

void BM_FrameBusyMode2(benchmark::State& state) { frame_benchmark(state, 0x12, false, 0); }
void BM_FrameBusyMode3(benchmark::State& state) { frame_benchmark(state, 0x13, false, 0); }
void BM_FrameForcedBlank(benchmark::State& state) { frame_benchmark(state, 0x12, true, 0); }
void BM_FrameBusyMode2Mosaic4(benchmark::State& state) { frame_benchmark(state, 0x12, false, 0, 0x33); }
void BM_FrameBusyMode2ScrollWriteEvery64Dots(benchmark::State& state) { frame_benchmark(state, 0x12, false, 64); }
void BM_FrameBusyMode2ScrollWriteEvery4Dots(benchmark::State& state) { frame_benchmark(state, 0x12, false, 4); }

}  // namespace

BENCHMARK(BM_FrameBusyMode2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameBusyMode3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameForcedBlank)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameBusyMode2Mosaic4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameBusyMode2ScrollWriteEvery64Dots)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameBusyMode2ScrollWriteEvery4Dots)->Unit(benchmark::kMicrosecond);
