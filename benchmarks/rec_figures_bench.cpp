// Reading the program's data and context lists: the time grows with the
// size of the text, not its square. A figures text of many page blocks (the
// supported program has some 700 pages), one line of many words (refused
// once read), and a context list with one very long continuation set.
// Compare the times of the sizes: four times the text, four times the time.
#include "recompiler/rec_contexts.h"
#include "recompiler/rec_figures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// PAGES one-page blocks of a member table's figures, pages in descending
// order (the worst order for a list kept sorted).
std::string page_blocks(uint32_t pages)
{
    std::string text;
    for (uint32_t i = 0; i < pages; ++i) {
        const uint32_t page = 0xFFFF - i;
        char block[256];
        std::snprintf(block, sizeof block,
                      "page %02X:%02X 100\npage-modes %02X:%02X M16X16 60 M8X8 40\nrange %02X:%02X\n"
                      "addresses 99\nmulti-mode 2 1\ndbr-sites 30\nbranches 12\nreturns RTS 1\nno-straddle\n",
                      page >> 8, page & 0xFF, page >> 8, page & 0xFF, page >> 8, page & 0xFF);
        text += block;
    }
    return text;
}

void BM_ReadPageBlocks(benchmark::State& state)
{
    const std::string text = page_blocks(uint32_t(state.range(0)));
    for (auto _ : state) {
        RecFigures figures;
        if (!rec_figures_parse(text.c_str(), &figures, nullptr))
            state.SkipWithError("the text is refused");
        benchmark::DoNotOptimize(figures.figures.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadPageBlocks)->Arg(700)->Arg(2800)->Arg(11200)->Unit(benchmark::kMillisecond);

void BM_ReadOneLongLine(benchmark::State& state)
{
    std::string text = "contexts";
    while (text.size() < size_t(state.range(0)))
        text += " 1";
    text += "\n";
    for (auto _ : state) {
        RecFigures figures;
        benchmark::DoNotOptimize(rec_figures_parse(text.c_str(), &figures, nullptr));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadOneLongLine)->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

void BM_ReadOneLongSet(benchmark::State& state)
{
    std::string text = "00:9000/M8X16 continues";
    for (uint32_t member = 0; text.size() < size_t(state.range(0)); ++member) {
        char key[24];
        std::snprintf(key, sizeof key, " %02X:%04X/M8X16", unsigned(member >> 16 & 0xFF), unsigned(member & 0xFFFF));
        text += key;
    }
    text += "\n";
    for (auto _ : state) {
        RecContextList list;
        if (!rec_contexts_parse(text.c_str(), &list, nullptr))
            state.SkipWithError("the list is refused");
        benchmark::DoNotOptimize(list.members.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReadOneLongSet)->Arg(1 << 18)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

} // namespace
