// The whole-program analysis on a synthetic program about the supported
// program's size (some 70,000 admitted contexts), built in memory: a main
// line in bank $00 that calls, in two modes, one routine at the start of each
// of several banks, which calls its bank's many small routines by JSR. Each
// small routine joins two modes at a SEP after a branch, so every one is
// admitted in four modes. Reports the time of one analysis, its steps and the
// contexts found per second. Beside it, the images made to work the analysis
// hardest, each ending within the analysis's bound.
#include "recompiler/rec_analysis.h"
#include "recompiler/rec_source.h"
#include "tests/recompiler/rec_adversarial_images.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// LoROM: $bb:8000-$bb:FFFF is offset (bb & $7F) * $8000 + (address & $7FFF).
struct ImageWriter {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100000, 0);
    uint32_t at = 0;  // the next 24-bit address

    void put(std::initializer_list<uint8_t> code)
    {
        for (uint8_t b : code) {
            bytes[((at >> 16) & 0x7F) * 0x8000 + (at & 0x7FFF)] = b;
            ++at;
        }
    }
};

// The program: BANKS banks of ROUTINES small routines each.
std::vector<uint8_t> synthetic_program(uint32_t banks, uint32_t routines)
{
    ImageWriter w;
    // Reset: to native mode, NMI on, then call each bank's routine in M8X8
    // and in M16X16, and wait.
    w.at = 0x008000;
    w.put({0x18, 0xFB, 0xE2, 0x30, 0xA9, 0x80, 0x8D, 0x00, 0x42});
    for (uint32_t bank = 1; bank <= banks; ++bank) {
        w.put({0x22, 0x00, 0x80, uint8_t(bank)});  // JSL $bb:8000
        w.put({0xC2, 0x30});                        // REP #$30
        w.put({0x22, 0x00, 0x80, uint8_t(bank)});
        w.put({0xE2, 0x30});  // SEP #$30
    }
    w.put({0x80, 0xFE});  // BRA to itself
    // NMI: return at once.
    const uint32_t nmi = w.at;
    w.put({0x40});
    w.bytes[0x7FEA] = uint8_t(nmi);
    w.bytes[0x7FEB] = uint8_t(nmi >> 8);
    w.bytes[0x7FFC] = 0x00;
    w.bytes[0x7FFD] = 0x80;

    for (uint32_t bank = 1; bank <= banks; ++bank) {
        const uint32_t base = bank << 16 | 0x8000;
        const uint32_t first = base + routines * 3 + 1;  // the small routines follow the calls
        constexpr uint32_t kRoutineSize = 18;
        w.at = base;
        for (uint32_t r = 0; r < routines; ++r) {
            const uint32_t entry = first + r * kRoutineSize;
            w.put({0x20, uint8_t(entry), uint8_t(entry >> 8)});  // JSR
        }
        w.put({0x6B});  // RTL
        for (uint32_t r = 0; r < routines; ++r) {
            w.put({0xAD, 0x00, 0x01,    // LDA $0100
                   0xD0, 0x02,          // BNE over the REP
                   0xC2, 0x20,          // REP #$20
                   0xE2, 0x20,          // SEP #$20: the join
                   0x8D, 0x02, 0x01,    // STA $0102
                   0x18,                // CLC
                   0x90, 0x01,          // BCC over the INX
                   0xE8,                // INX
                   0xEA,                // NOP
                   0x60});              // RTS
        }
    }
    return w.bytes;
}

// One analysis per iteration; an image refused is timed as well, with its
// refusal (when REFUSED is set) or is an error.
void analyse(benchmark::State& state, const std::vector<uint8_t>& bytes, bool refused)
{
    const RecLoromImage image{bytes.data(), bytes.size()};
    const RecCodeSource source = rec_source_lorom(&image);
    const RecProgramFacts facts;
    size_t contexts = 0;
    uint64_t steps = 0;
    for (auto _ : state) {
        RecAnalysis analysis;
        RecError error{};
        const int analysed = rec_analysis_run(&source, &facts, &analysis, &error);
        if (analysed == refused) {
            state.SkipWithError(analysed ? "analysed, but the image is made to be refused" : error.text);
            return;
        }
        contexts = analysis.list.contexts.size();
        steps = analysis.steps;
        benchmark::DoNotOptimize(analysis.nmi_set.data());
    }
    state.counters["contexts"] = double(contexts);
    state.counters["steps"] = double(steps);
    state.counters["contexts_per_second"] =
        benchmark::Counter(double(contexts), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AnalyseSyntheticProgram(benchmark::State& state)
{
    analyse(state, synthetic_program(uint32_t(state.range(0)), uint32_t(state.range(1))), false);
}

// The images made to work the analysis hardest (tests/recompiler/
// rec_adversarial_images.h): each is refused, or analysed, in bounded time.
void BM_AnalysePhpLoop(benchmark::State& state)
{
    analyse(state, adversarial_php_loop(), true);
}

void BM_AnalysePhpLoopInHandler(benchmark::State& state)
{
    analyse(state, adversarial_php_loop_in_handler(), true);
}

void BM_AnalyseCallsIntoOneBody(benchmark::State& state)
{
    analyse(state, adversarial_shared_body(uint32_t(state.range(0)), uint32_t(state.range(1))), false);
}

void BM_AnalyseEveryBlockReachesEveryExit(benchmark::State& state)
{
    analyse(state, adversarial_many_exits(8000), true);
}

void BM_AnalysePhpStacksDoubling(benchmark::State& state)
{
    analyse(state, adversarial_php_choices(24), true);
}

void BM_AnalyseEveryModeEverywhere(benchmark::State& state)
{
    analyse(state, adversarial_every_mode(12), true);
}

} // namespace

// Banks and routines per bank: about 6,000, 24,000 and 72,000 contexts.
BENCHMARK(BM_AnalyseSyntheticProgram)->Args({1, 250})->Args({4, 250})->Args({12, 250})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysePhpLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysePhpLoopInHandler)->Unit(benchmark::kMillisecond);
// Calls and body length: the 400 x 8,000, 1,600 x 8,000 and 3,200 x 16,000.
BENCHMARK(BM_AnalyseCallsIntoOneBody)->Args({400, 8000})->Args({1600, 8000})->Args({3200, 16000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseEveryBlockReachesEveryExit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysePhpStacksDoubling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseEveryModeEverywhere)->Unit(benchmark::kMillisecond);
