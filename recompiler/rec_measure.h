// The measure of a recompiled program: every figure kind of rec_figures,
// computed for any scope from the analysis (contexts, sets, the NMI return
// set), the decoded program (instructions, rows, settled successors) and
// the emitted cases (the services they call). Built once; each figure is
// then computed over the scope's contexts alone, found by halves in the
// key-sorted list, so a file of many scopes stays cheap.
#pragma once

#include <cstdint>
#include <vector>

#include "core/admitted_context.h"
#include "recompiler/rec_analysis.h"
#include "recompiler/rec_figures.h"
#include "recompiler/rec_program.h"

// One admitted context as the figures see it.
struct RecMeasureContext {
    uint32_t key;
    RecInstruction instruction;  // decoded: valid when the measure has a program
    AdmittedContext row;         // likewise
    RecFacts facts;              // settled when the measure has a program, else the analysis's
    uint8_t marks;               // REC_MEASURE_ bits
    uint16_t services[REC_SERVICE_COUNT];  // call sites of each service in the emitted case
    uint32_t predecessor_first;  // slice of RecMeasure::predecessors
    uint32_t predecessor_count;
};

inline constexpr uint8_t REC_MEASURE_NMI_MEMBER = 0x01;  // in the NMI return set
inline constexpr uint8_t REC_MEASURE_NMI_MENDED = 0x02;  // ... admitted only by the mend
inline constexpr uint8_t REC_MEASURE_DBR_SITE = 0x04;    // a DBR-zero proof site
inline constexpr uint8_t REC_MEASURE_OFF_MAIN_LINE = 0x08;  // the NMI facts never reach it from the reset entry
inline constexpr uint8_t REC_MEASURE_NMI_PER_CALL = 0x10; // a member when each call's own facts cross it

struct RecMeasure {
    std::vector<RecMeasureContext> contexts;  // sorted by key
    std::vector<uint32_t> members;            // continuation members, sliced by the contexts' facts
    // Indices of the contexts with an edge (successor, branch outcome, call
    // target, or a PLP's set) to each context; return sets are not edges.
    std::vector<uint32_t> predecessors;
    uint32_t reset_entry;  // 24-bit addresses of the two entries
    uint32_t nmi_entry;
    bool decoded;          // instructions, rows and services are known
    bool nmi_per_call;     // REC_MEASURE_NMI_PER_CALL is known (within the analysis's bound of its work)
};

// Build the measure from an analysis and, when given, the program decoded
// from its context list (rec_program_build), whose cases are emitted to
// count the services. A program whose cases are not the analysis's contexts
// is refused.
int rec_measure_build(const RecAnalysis* analysis, const RecProgram* program, RecMeasure* measure,
                      RecError* error);

// Whether a kind needs the decoded program.
int rec_measure_needs_program(uint8_t kind);

// The value of one figure in a scope, in the layout of RecFigure::value.
// 0 when the measure cannot tell (a kind that needs the program, without it).
int rec_measure_value(const RecMeasure* measure, const RecFigureScope* scope, uint8_t kind,
                      const RecFigureSubject* subject, std::vector<uint32_t>* value);

// The items a listing kind finds in a scope, ascending: the straddling
// addresses (REC_FIGURE_STRADDLE), the entries (REC_FIGURE_ENTRY), the
// stores to $4200 (REC_FIGURE_NMI_STORE), the registers named
// (REC_FIGURE_REGISTER). 0 when the measure cannot tell.
int rec_measure_items(const RecMeasure* measure, const RecFigureScope* scope, uint8_t kind,
                      std::vector<uint32_t>* items);
