// The facts the analysis proves for one admitted context, which the emitter
// compiles into its case: the proven successor (one per outcome of a
// conditional branch, or the one outcome of a proven branch) and, for RTS,
// RTL, RTI and a PLP proven to leave one of several modes, the continuation
// set. The set's members live in one array shared by all contexts; a context
// names its slice of it.
//
// The other proofs have no field: DBR = 0 at every absolute-family data
// access and C = 0 at XCE are proven for every admitted context (the
// analysis admits nothing else), and every case checks them.
#pragma once

#include <cstdint>

#include "recompiler/rec_decode.h"
#include "recompiler/rec_error.h"

enum RecBranchProof : uint8_t {
    REC_BRANCH_BOTH = 0,            // both outcomes admitted
    REC_BRANCH_ONLY_TAKEN = 1,      // proven always taken
    REC_BRANCH_ONLY_NOT_TAKEN = 2,  // proven never taken
};

// Which successors the input named (the others are worked out).
inline constexpr uint8_t REC_GIVEN_NEXT = 0x01;
inline constexpr uint8_t REC_GIVEN_TAKEN = 0x02;
inline constexpr uint8_t REC_GIVEN_NOT_TAKEN = 0x04;

struct RecFacts {
    uint32_t successor;           // the proven successor key; a conditional branch: of the taken outcome
    uint32_t not_taken;           // a conditional branch: the successor key of the outcome not taken
    uint8_t branch_proof;         // RecBranchProof, for conditional branches
    uint8_t given;                // REC_GIVEN_ bits
    uint32_t continuation_first;  // first member in the shared member array
    uint32_t continuation_count;  // 0: no continuation set
};

// One admitted context and its facts.
struct RecContext {
    uint32_t key;
    RecFacts facts;
};

// Whether the instruction leaves through a continuation set: RTS, RTL, RTI
// always; PLP only when it has one.
int rec_facts_uses_continuation(const RecInstruction* instruction, const RecFacts* facts);

// Complete and check the facts of a context against its instruction. The
// successors that follow from the instruction alone (the next instruction in
// the mode the instruction leaves, a constant target in the context's mode)
// are filled in where the input did not name them, and must equal what it
// named where it did. A PLP in native mode needs its proven mode (one
// successor or a continuation set of several); RTS, RTL and RTI need a
// continuation set whose members they can reach (RTS: the same bank; RTS and
// RTL: the same mode; RTI: the same E); nothing else may have one.
int rec_facts_settle(const RecInstruction* instruction, RecFacts* facts, const uint32_t* members,
                     RecError* error);

// A key as text: "00:8123/M8X8".
void rec_facts_key_text(uint32_t key, char* text, uint32_t capacity);
