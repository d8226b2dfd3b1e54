// The emitter: C++ source of the page functions, the source-byte copies, the
// admitted-context table and the table from page to page function.
//
// Each case follows the fixed order of the generated-code contract: code
// guard; proof checks (DBR = 0 before an absolute-family data access, C = 0
// at XCE, the one outcome of a proven branch); effective address with every
// constant folded in; memory, stack, ADC and SBC through the services at the
// case's widths; register effects inline; PC and PBR; the successor check
// (or the continuation-set test of a return or a multi-mode PLP); the timing
// charge last. The code includes only core/scpu.h.
#pragma once

#include <cstdint>
#include <string>

#include "recompiler/rec_program.h"

// How the tables are emitted. Without a namespace they are the generated
// program's link-time data (scpu_admitted_context_table and
// scpu_page_functions with their counts, core/scpu.h). With one, every name
// lies in that namespace, and the tables are plain arrays for a caller that
// runs the cases itself: admitted_contexts[admitted_context_count] and the
// ascending page_keys[page_count] with their page_functions[page_count].
struct RecEmitOptions {
    const char* name_space;  // null or empty: the program's own tables
};

// One case (its comment, label and body), indented for a page function.
void rec_emit_case(const RecProgram* program, const RecCase* one, std::string* out);
// The source-byte copies and the page function of one page key. Nothing is
// written for a page without cases.
void rec_emit_page(const RecProgram* program, uint32_t page, const RecEmitOptions* options, std::string* out);
// The tables, with declarations of the page functions they name.
void rec_emit_tables(const RecProgram* program, const RecEmitOptions* options, std::string* out);
// One translation unit: the page functions and the tables.
void rec_emit_program(const RecProgram* program, const RecEmitOptions* options, std::string* out);
// The preamble every emitted file starts with (comment and include).
void rec_emit_preamble(std::string* out);
// The file name of a page function's own source: "scpu_page_BBPP.cpp".
std::string rec_emit_page_file_name(uint32_t page);
