// libFuzzer target: the recompiler's text readers. The first byte of the
// input picks the reader (facts, figures with facts, context list, listing)
// and the rest is its text; each must accept it or refuse it with a reason.
#include "recompiler/rec_analysis.h"
#include "recompiler/rec_contexts.h"
#include "recompiler/rec_figures.h"
#include "recompiler/rec_source.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    RecError error{};
    switch (data[0] % 4) {
    case 0: {
        RecProgramFacts facts;
        rec_analysis_parse_facts(text.c_str(), &facts, &error);
        break;
    }
    case 1: {
        RecFigures figures;
        RecProgramFacts facts;
        rec_figures_add("fuzz.txt", text.c_str(), &figures, &facts, &error);
        break;
    }
    case 2: {
        RecContextList list;
        rec_contexts_parse(text.c_str(), &list, &error);
        break;
    }
    default: {
        RecMemoryListing listing;
        rec_source_parse_listing(text.c_str(), &listing, &error);
        break;
    }
    }
    return 0;
}
