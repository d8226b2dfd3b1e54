// A program's expected figures: what the analysis of the supported image
// must report, so that an image whose program differs is refused before
// anything is emitted. A small text, every line optional:
//
//     # comment
//     contexts 23            # admitted contexts in all
//     mode M8X8 18           # admitted contexts in one mode (E, M16X16, M16X8, M8X16, M8X8)
//     pages 1                # page functions
//     page 00:80 23          # a page (bank:high byte) with its contexts
//     continuation-sets 7    # contexts that leave through a continuation set
//     nmi-set 13             # keys of the NMI return set
//     nmi-mended 2           # ... of which only the mend admits
//     dbr-sites 0            # DBR-zero proof sites
//
// When any page is given, the pages must be exactly those given.
#pragma once

#include <cstdint>
#include <vector>

#include "recompiler/rec_analysis.h"
#include "recompiler/rec_error.h"

enum RecFigureKind : uint8_t {
    REC_FIGURE_CONTEXTS,
    REC_FIGURE_MODE,
    REC_FIGURE_PAGES,
    REC_FIGURE_CONTINUATION_SETS,
    REC_FIGURE_NMI_SET,
    REC_FIGURE_NMI_MENDED,
    REC_FIGURE_DBR_SITES,
};

struct RecFigure {
    uint8_t kind;       // RecFigureKind
    uint8_t mode;       // REC_FIGURE_MODE: the mode
    uint32_t expected;
};

struct RecPageFigure {
    uint32_t page;      // (bank << 8) | high byte of the address
    uint32_t contexts;
};

struct RecFigures {
    std::vector<RecFigure> figures;  // in the order of the text
    std::vector<RecPageFigure> pages;  // ascending, unique
};

// Parse the figures; a malformed line or a figure given twice is refused
// with its line number.
int rec_figures_parse(const char* text, RecFigures* figures, RecError* error);

// Compare the analysis with the figures: the pages first (the lowest page
// that differs is named), then the other figures in the order given. 1 when
// everything agrees; otherwise 0 and the first difference in the error.
int rec_figures_check(const RecFigures* figures, const RecAnalysis* analysis, RecError* error);
