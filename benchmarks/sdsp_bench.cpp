// One second of game time on the S-DSP: 1,025,280 pipeline steps (32,040
// frames) with all eight voices playing looping BRR samples through every
// filter, ADSR and GAIN envelopes, one noise voice, one pitch-modulated
// voice, and echo on (a 2,048-frame buffer with feedback and all eight FIR
// taps). "realtime_fraction" is the time one second of game time takes, as a
// fraction of a second: below 1 the S-DSP keeps up by itself. The timed loop
// does not allocate; the ring is drained into a fixed buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "apu/sdsp.h"

namespace {

struct BenchMemory {
    uint8_t aram[65536];
    uint8_t known[8192];
    Sdsp dsp;
    SdspFrame frames[4096];
    uint8_t frame_known[4096];
};

constexpr uint32_t kStepsPerSecond = 1025280;
constexpr uint32_t kFramesPerChunk = 2670;   // 12 chunks make one second

void poke(BenchMemory* m, uint16_t a, uint8_t v)
{
    m->aram[a] = v;
    m->known[a >> 3] = static_cast<uint8_t>(m->known[a >> 3] | (1u << (a & 7)));
}

void reg(BenchMemory* m, uint8_t r, uint8_t v)
{
    sdsp_reg_write(&m->dsp, r, v);
}

// Sets up eight voices and the echo unit as a busy piece of music would.
void setup(BenchMemory* m)
{
    std::memset(m, 0, sizeof *m);
    sdsp_init(&m->dsp, m->aram, m->known);
    // Eight samples of 16 blocks each at $1000 + v * 0x100, with a pseudo-random
    // data pattern, filters cycling 0-3 and the last block looping to the start.
    uint32_t seed = 12345;
    for (uint16_t v = 0; v < 8; ++v) {
        uint16_t start = static_cast<uint16_t>(0x1000 + v * 0x100);
        for (uint16_t b = 0; b < 16; ++b) {
            uint16_t at = static_cast<uint16_t>(start + b * 9);
            uint8_t filter = static_cast<uint8_t>(b & 3);
            uint8_t header = static_cast<uint8_t>(0xA0 | (filter << 2) | (b == 15 ? 0x03 : 0x00));
            poke(m, at, header);
            for (uint16_t i = 1; i < 9; ++i) {
                seed = seed * 1103515245u + 12345u;
                poke(m, static_cast<uint16_t>(at + i), static_cast<uint8_t>(seed >> 16));
            }
        }
        poke(m, static_cast<uint16_t>(0x0200 + v * 4), static_cast<uint8_t>(start & 0xFF));
        poke(m, static_cast<uint16_t>(0x0201 + v * 4), static_cast<uint8_t>(start >> 8));
        poke(m, static_cast<uint16_t>(0x0202 + v * 4), static_cast<uint8_t>(start & 0xFF));
        poke(m, static_cast<uint16_t>(0x0203 + v * 4), static_cast<uint8_t>(start >> 8));
    }
    for (uint32_t a = 0x8000; a < 0x8000 + 4 * 2048; ++a) {   // cleared echo buffer
        poke(m, static_cast<uint16_t>(a), 0);
    }
    reg(m, SDSP_REG_DIR, 0x02);
    reg(m, SDSP_REG_ESA, 0x80);
    reg(m, SDSP_REG_EDL, 4);
    reg(m, SDSP_REG_EFB, 0x40);
    const int8_t fir[8] = {0x0C, 0x21, 0x2B, 0x2B, 0x13, -2, -13, -9};
    for (uint8_t k = 0; k < 8; ++k) {
        reg(m, static_cast<uint8_t>(k * 16 + SDSP_REG_C0), static_cast<uint8_t>(fir[k]));
    }
    reg(m, SDSP_REG_MVOLL, 0x60);
    reg(m, SDSP_REG_MVOLR, 0x60);
    reg(m, SDSP_REG_EVOLL, 0x30);
    reg(m, SDSP_REG_EVOLR, 0x30);
    reg(m, SDSP_REG_EON, 0xFF);
    reg(m, SDSP_REG_NON, 0x80);    // voice 7 plays noise
    reg(m, SDSP_REG_PMON, 0x04);   // voice 2 follows voice 1
    for (uint8_t v = 0; v < 8; ++v) {
        uint8_t base = static_cast<uint8_t>(v * 16);
        reg(m, static_cast<uint8_t>(base + SDSP_VREG_VOLL), 0x30);
        reg(m, static_cast<uint8_t>(base + SDSP_VREG_VOLR), static_cast<uint8_t>(0x20 + v));
        reg(m, static_cast<uint8_t>(base + SDSP_VREG_PITCHL), static_cast<uint8_t>(0x40 * v));
        reg(m, static_cast<uint8_t>(base + SDSP_VREG_PITCHH), static_cast<uint8_t>(0x08 + v));
        reg(m, static_cast<uint8_t>(base + SDSP_VREG_SRCN), v);
        if (v & 1) {
            reg(m, static_cast<uint8_t>(base + SDSP_VREG_ADSR1), 0xFA);   // ADSR
            reg(m, static_cast<uint8_t>(base + SDSP_VREG_ADSR2), 0xE8);
        } else {
            reg(m, static_cast<uint8_t>(base + SDSP_VREG_GAIN), 0xF8);    // bent increase
        }
    }
    // The FIR history is filled from the cleared buffer before feedback
    // writes begin, so that no unknown history from power-on is fed back.
    reg(m, SDSP_REG_FLG, 0x3C);
    sdsp_run_steps(&m->dsp, 32 * 16);
    reg(m, SDSP_REG_FLG, 0x1C);   // echo writes on, noise rate 28
    reg(m, SDSP_REG_KON, 0xFF);
}

uint32_t drain(BenchMemory* m)
{
    return static_cast<uint32_t>(sdsp_output_pop(&m->dsp, m->frames, m->frame_known, 4096));
}

void BM_SdspOneSecondEightVoicesEcho(benchmark::State& state)
{
    auto memory = std::make_unique<BenchMemory>();
    BenchMemory* m = memory.get();
    setup(m);
    sdsp_run_steps(&m->dsp, 32 * 64);   // past the key-on countdowns
    drain(m);
    uint64_t unknown_before = m->dsp.frames_unknown;
    uint64_t frames = 0;
    for (auto _ : state) {
        for (uint32_t chunk = 0; chunk < kStepsPerSecond / (32 * kFramesPerChunk); ++chunk) {
            if (sdsp_run_steps(&m->dsp, 32 * kFramesPerChunk) != 0) {
                state.SkipWithError("the S-DSP stopped");
                return;
            }
            frames += drain(m);
        }
        benchmark::DoNotOptimize(m->frames[0]);
    }
    bool sounding = false;
    for (uint32_t i = 0; i < kFramesPerChunk; ++i) {
        sounding = sounding || m->frames[i].left != 0;
    }
    if (m->dsp.frames_unknown != unknown_before || sdsp_active_voice_mask(&m->dsp) != 0xFF || !sounding) {
        state.SkipWithError("the benchmark did not play eight known voices");
        return;
    }
    state.counters["frames_per_second_of_game"] =
        benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
    state.counters["realtime_fraction"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_SdspOneSecondEightVoicesEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
