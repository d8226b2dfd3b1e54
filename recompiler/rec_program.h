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

// Continuation sets up to this size are tested by a switch in their case;
// larger ones are shared sets, each emitted once as a sorted array.
inline constexpr uint32_t REC_SWITCHED_SET_LIMIT = 8;
inline constexpr uint32_t REC_NO_SHARED_SET = 0xFFFFFFFFu;

// One case of a page function.
struct RecCase {
    RecInstruction instruction;
    AdmittedContext row;
    RecFacts facts;
    uint32_t shared_set;  // index into RecProgram::shared_sets, or REC_NO_SHARED_SET
};

// A distinct large continuation set: a slice of shared_members, sorted.
struct RecSharedSet {
    uint32_t first;
    uint32_t count;
};

struct RecProgram {
    std::vector<RecCase> cases;     // sorted by key, keys unique
    std::vector<uint32_t> members;  // continuation members, sliced by the cases' facts
    // The distinct continuation sets of more than REC_SWITCHED_SET_LIMIT
    // members, in the order of the first case (by key) that has each; the
    // cases with the same set (as a set of keys) share one.
    std::vector<RecSharedSet> shared_sets;
    std::vector<uint32_t> shared_members;
};

// Decode each context from the source in its mode, build its row and settle
// its facts. The contexts may come in any order; a key given twice, or any
// context that fails to decode or settle, refuses the whole program.
int rec_program_build(const RecCodeSource* source, const RecContext* contexts, size_t count,
                      const uint32_t* members, size_t member_count, RecProgram* program, RecError* error);

// The page keys ((PBR:PC) >> 8) that hold at least one case, ascending.
std::vector<uint32_t> rec_program_pages(const RecProgram* program);
