// A program to emit: every admitted context decoded in its mode, with its
// row and its settled facts, in key order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/admitted_context.h"
#include "recompiler/rec_decode.h"
#include "recompiler/rec_error.h"
#include "recompiler/rec_facts.h"
#include "recompiler/rec_source.h"

// One case of a page function.
struct RecCase {
    RecInstruction instruction;
    AdmittedContext row;
    RecFacts facts;
};

struct RecProgram {
    std::vector<RecCase> cases;     // sorted by key, keys unique
    std::vector<uint32_t> members;  // continuation members, sliced by the cases' facts
};

// Decode each context from the source in its mode, build its row and settle
// its facts. The contexts may come in any order; a key given twice, or any
// context that fails to decode or settle, refuses the whole program.
int rec_program_build(const RecCodeSource* source, const RecContext* contexts, size_t count,
                      const uint32_t* members, size_t member_count, RecProgram* program, RecError* error);

// The page keys ((PBR:PC) >> 8) that hold at least one case, ascending.
std::vector<uint32_t> rec_program_pages(const RecProgram* program);
