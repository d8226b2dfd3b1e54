// Reading the program's data and context lists: the time grows with the
// size of the text, not its square. A figures text of many page blocks (the
// supported program has some 700 pages), one line of many words (refused
// once read), and a context list with one very long continuation set.
// Compare the times of the sizes: four times the text, four times the time.
// Then the check at the supported program's size: a straight-line program
// of some 70,000 contexts measured, and a figure block of every page
// compared with it.
#include "recompiler/rec_analysis.h"
#include "recompiler/rec_contexts.h"
#include "recompiler/rec_figures.h"
#include "recompiler/rec_measure.h"
#include "recompiler/rec_program.h"
#include "recompiler/rec_source.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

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

// A LoROM image of BANKS banks of straight code from $bb:8000 (LDA abs, STA
// abs, INX, in native M8X8), each ending in a JML to the next bank; the
// last waits in a BRA. Reset enters native mode and turns NMI on; the NMI
// handler is an RTI.
std::vector<uint8_t> straight_program(uint32_t banks)
{
    std::vector<uint8_t> bytes(size_t(banks + 1) * 0x8000, 0xEA);
    auto at = [&](uint32_t address) -> uint8_t& { return bytes[((address >> 16) & 0x7F) * 0x8000 + (address & 0x7FFF)]; };
    const uint8_t start[] = {0x18, 0xFB, 0xE2, 0x30, 0xA9, 0x80, 0x8D, 0x00, 0x42, 0x5C, 0x00, 0x80, 0x01};
    for (uint32_t i = 0; i < sizeof start; ++i)
        at(0x008000 + i) = start[i];
    at(0x008100) = 0x40;  // RTI
    at(0x00FFEA) = 0x00;
    at(0x00FFEB) = 0x81;
    at(0x00FFFC) = 0x00;
    at(0x00FFFD) = 0x80;
    for (uint32_t bank = 1; bank <= banks; ++bank) {
        uint32_t pc = bank << 16 | 0x8000;
        const uint8_t body[] = {0xAD, 0x34, 0x12, 0x8D, 0x36, 0x12, 0xE8};
        while ((pc & 0xFFFF) + sizeof body + 4 <= 0xFFFF)
            for (uint8_t b : body)
                at(pc++) = b;
        const uint8_t next[] = {0x5C, 0x00, 0x80, uint8_t(bank + 1)};
        const uint8_t wait[] = {0x80, 0xFE, 0xEA, 0xEA};
        for (uint32_t i = 0; i < 4; ++i)
            at(pc++) = bank < banks ? next[i] : wait[i];
    }
    return bytes;
}

void BM_MeasureAndCompare(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = straight_program(7);
    const RecLoromImage image{bytes.data(), bytes.size()};
    const RecCodeSource source = rec_source_lorom(&image);
    RecProgramFacts facts;
    RecAnalysis analysis;
    RecProgram program;
    if (!rec_analysis_run(&source, &facts, &analysis, nullptr) ||
        !rec_program_build(&source, analysis.list.contexts.data(), analysis.list.contexts.size(),
                           analysis.list.members.data(), analysis.list.members.size(), &program, nullptr)) {
        state.SkipWithError("the program is refused");
        return;
    }
    std::string text = "contexts 0\ncopies 1 0\ncycles 2 0\nservice scpu_read8 0\nentry 00:8000 E\n";
    for (uint32_t page : analysis.pages) {
        char block[160];
        std::snprintf(block, sizeof block, "range %02X:%02X\ncontexts 0\naddresses 0\ndbr-sites 0\nstraddles 0\n"
                      "copies 1 0\nflag PLAN_IO_AFTER_FETCH 0\nout RUN * 0\n", page >> 8 & 0xFF, page & 0xFF);
        text += block;
    }
    RecFigures figures;
    if (!rec_figures_parse(text.c_str(), &figures, nullptr)) {
        state.SkipWithError("the figures are refused");
        return;
    }
    for (auto _ : state) {
        RecMeasure measure;
        rec_measure_build(&analysis, &program, &measure, nullptr);
        std::vector<RecFigureDifference> differences;
        benchmark::DoNotOptimize(rec_figures_compare(&figures, &measure, &differences));
    }
    state.counters["contexts"] = double(analysis.list.contexts.size());
    state.counters["figures"] = double(figures.figures.size());
}
BENCHMARK(BM_MeasureAndCompare)->Unit(benchmark::kMillisecond);

} // namespace
