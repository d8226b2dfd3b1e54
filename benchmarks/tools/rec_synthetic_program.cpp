// Writes the synthetic program of benchmarks/synthetic_program.h as a 1 MiB
// LoROM image, and its figures (a `page BB:PP N` line for every page of
// code, as the supported program's data names its pages), so that the
// recompiler takes it as it takes the user's image. Used by
// benchmarks/build_cost.sh.
//
//   rec_synthetic_program IMAGE FIGURES [BANKS ROUTINES STRIDE]
//
// BANKS, ROUTINES and STRIDE default to 12, 250 and 54: about the supported
// program's contexts on about its pages. Exit status 0 on success, 1 with a
// reason on the standard error.
#include "benchmarks/synthetic_program.h"
#include "recompiler/rec_analysis.h"
#include "recompiler/rec_source.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

bool write_bytes(const char* path, const void* data, size_t size)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// A number from the command line, MIN to MAX.
bool parse_count(const char* text, unsigned long min, unsigned long max, uint32_t* out)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max)
        return false;
    *out = uint32_t(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t banks = 12;
    uint32_t routines = 250;
    uint32_t stride = 54;
    // 1 to 31 banks after bank $00 (the image's 32 banks of 32 KiB); a
    // bank's calls and routines fit in its $8000-$FFFF.
    if ((argc != 3 && argc != 6) ||
        (argc == 6 && (!parse_count(argv[3], 1, 31, &banks) || !parse_count(argv[4], 1, 1500, &routines) ||
                       !parse_count(argv[5], 18, 1000, &stride) || routines * (stride + 3) + 1 > 0x8000))) {
        std::fputs("usage: rec_synthetic_program IMAGE FIGURES [BANKS (1-31) ROUTINES STRIDE (18 or more)],\n"
                   "       the routines' calls and bodies within 32 KiB: ROUTINES * (STRIDE + 3) + 1 <= 32768\n",
                   stderr);
        return 1;
    }
    const std::vector<uint8_t> bytes = synthetic_program(banks, routines, stride);
    const RecLoromImage image{bytes.data(), bytes.size()};
    const RecCodeSource source = rec_source_lorom(&image);
    const RecProgramFacts facts;
    RecAnalysis analysis;
    RecError error{};
    if (!rec_analysis_run(&source, &facts, &analysis, &error)) {
        std::fprintf(stderr, "rec_synthetic_program: the analysis refused the program: %s\n", error.text);
        return 1;
    }
    std::map<uint32_t, uint32_t> pages;  // page key (PBR:PC >> 8) -> contexts
    for (const RecContext& context : analysis.list.contexts)
        ++pages[context.key >> 11];
    std::string figures = "# The synthetic program's pages: " + std::to_string(analysis.list.contexts.size()) +
                          " contexts on " + std::to_string(pages.size()) + " pages.\n";
    for (const auto& [page, count] : pages) {
        char line[32];
        std::snprintf(line, sizeof line, "page %02X:%02X %u\n", unsigned(page >> 8), unsigned(page & 0xFF),
                      unsigned(count));
        figures += line;
    }
    if (!write_bytes(argv[1], bytes.data(), bytes.size()))
        return std::fprintf(stderr, "rec_synthetic_program: cannot write %s\n", argv[1]), 1;
    if (!write_bytes(argv[2], figures.data(), figures.size()))
        return std::fprintf(stderr, "rec_synthetic_program: cannot write %s\n", argv[2]), 1;
    std::printf("%zu contexts on %zu pages\n", analysis.list.contexts.size(), pages.size());
    return 0;
}
