// A program's expected figures: what the analysis of the supported image
// must report, so that an image whose program differs is refused before
// anything is emitted. A small text, every line optional:
//
//     # comment
//     contexts 23            # admitted contexts in all
//     mode M8X8 18           # admitted contexts in one mode (E, M16X16, M16X8, M8X16, M8X8)
//     pages 1                # page functions
//     page 00:80 23          # a page (bank:high byte) with its contexts
//     page-modes 00:80 E 2 M8X8 18 M16X16 3
//                            # the page's contexts by mode (a mode left out has none)
//     continuation-sets 7    # contexts that leave through a continuation set
//     nmi-set 13             # keys of the NMI return set
//     nmi-mended 2           # ... of which only the mend admits
//     nmi-rule-set 11        # ... of which the rule admits (nmi-set less nmi-mended)
//     dbr-sites 0            # DBR-zero proof sites
//
// When any page is given, the pages must be exactly those given.
//
// A program's data may come as several files (one per part of the program),
// read together as one text; each may hold the program's facts (the
// "branch" lines of rec_analysis) beside its figures. A page or a fact
// given twice, or a total given again with another value, is refused with
// the file and line.
#pragma once

#include <cstdint>
#include <string>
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
    REC_FIGURE_NMI_RULE_SET,
};

struct RecFigure {
    uint8_t kind;       // RecFigureKind
    uint8_t mode;       // REC_FIGURE_MODE: the mode
    uint32_t expected;
    std::string where;  // "FILE line N" of the line that gave it
};

struct RecPageFigure {
    uint32_t page;      // (bank << 8) | high byte of the address
    uint32_t contexts;
    std::string where;
};

// A page's contexts by mode: by_mode[m] for the mode bits m (E is 7).
struct RecPageModesFigure {
    uint32_t page;
    uint32_t by_mode[8];
    std::string where;
};

struct RecFigures {
    std::vector<RecFigure> figures;            // in the order of the text, each kind and mode once
    std::vector<RecPageFigure> pages;          // ascending, unique
    std::vector<RecPageModesFigure> page_modes;  // ascending, unique
};

// Parse the figures of one text; a malformed line or a figure given twice
// with different values is refused with its line number.
int rec_figures_parse(const char* text, RecFigures* figures, RecError* error);

// Add one file of the program's data, named NAME in the messages, to the
// figures and (its "branch" lines) to the facts, both holding what the
// files before it gave. With no facts record a branch line is refused.
int rec_figures_add(const char* name, const char* text, RecFigures* figures, RecProgramFacts* facts,
                    RecError* error);

// Whether any figure was given.
int rec_figures_any(const RecFigures* figures);

// Compare the analysis with the figures: the pages first (the lowest page
// that differs is named), then the pages' modes, then the other figures in
// the order given. 1 when everything agrees; otherwise 0 and the first
// difference in the error.
int rec_figures_check(const RecFigures* figures, const RecAnalysis* analysis, RecError* error);
