// The whole-program analysis on a synthetic program about the supported
// program's size (some 70,000 admitted contexts, benchmarks/
// synthetic_program.h). Reports the time of one analysis, its steps and the
// contexts found per second. Beside it, the images made to work the analysis
// hardest, each ending within the analysis's bound.
#include "benchmarks/synthetic_program.h"
#include "recompiler/rec_analysis.h"
#include "recompiler/rec_source.h"
#include "tests/recompiler/rec_adversarial_images.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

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
// Calls and body length: 400 x 8,000, 1,600 x 8,000 and 3,200 x 16,000 (about 25 KB of code).
BENCHMARK(BM_AnalyseCallsIntoOneBody)->Args({400, 8000})->Args({1600, 8000})->Args({3200, 16000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseEveryBlockReachesEveryExit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysePhpStacksDoubling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyseEveryModeEverywhere)->Unit(benchmark::kMillisecond);
