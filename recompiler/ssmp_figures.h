// The published figures of the supported sound program, and the comparison
// of an analysed program with them. The generator builds from the image's
// own analysis and reports every figure that differs (the sound program is
// fail-closed whatever the analysis admits); it refuses only with
// --strict-figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/ssmp_analysis.h"

struct SsmpFigureTable {
    uint16_t first;
    uint16_t last;
    uint16_t entries;
    uint8_t bound;      // the largest admitted X
    uint16_t distinct;  // distinct proved targets
};

struct SsmpFigureOpcode {
    uint8_t opcode;
    uint16_t sites;
};

struct SsmpFigures {
    uint16_t first_instruction;
    uint16_t last_instruction;
    uint8_t last_length;
    uint32_t instructions;
    uint32_t by_length[3];  // instructions of 1, 2 and 3 bytes
    uint32_t code_bytes;
    std::vector<SsmpFigureOpcode> opcodes;
    std::vector<SsmpFigureTable> tables;
    std::vector<SsmpStretch> stretches;
    uint32_t protected_bits;
};

// The figures of the supported game's sound program.
const SsmpFigures& ssmp_figures_kestrova();

// The extents of the figures' jump tables, as facts for the analysis.
std::vector<SsmpTableBound> ssmp_figures_table_bounds(const SsmpFigures& figures);

// Compares the program with every figure and adds one line for each that
// differs ("what: expected X, found Y") to DIFFERENCES (may be null).
// Answers the count of differences: 0 when the program matches.
size_t ssmp_figures_compare(const SsmpFigures& figures, const SsmpProgramFacts& program,
                            std::vector<std::string>* differences);
