// The static claims of case files (recompiler/rec_cases.h), checked against
// the context list the tool wrote (--contexts-out) for an image. The list
// names the facts the instruction does not tell (proofs, chosen successors,
// sets); the others are worked out here from the image with the decoder,
// as the emitter does, so every claim sees the successors the cases check.
// The NMI return set is the set of the program's RTI (every RTI context has
// the same one; their union is taken).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/rec_cases.h"
#include "recompiler/rec_contexts.h"
#include "recompiler/rec_decode.h"
#include "recompiler/rec_source.h"

// A context list made ready for claims. Invariants: instructions[i] is the
// decoded instruction of list.contexts[i]; every context's facts are settled
// (successors filled in); nmi_set is sorted and unique.
struct RecClaimProgram {
    RecContextList list;
    std::vector<RecInstruction> instructions;
    std::vector<uint32_t> nmi_set;
    uint32_t rti_contexts;  // RTI contexts whose sets make nmi_set
};

// Read a context list and settle it against the source. 0 and *why (the
// list's line, or the context and what its instruction refused) on failure.
int rec_case_claims_load(const RecCodeSource* source, const std::string& contexts_text, RecClaimProgram* out,
                         std::string* why);

// A key whose mode may be `*` (REC_CASE_MODE_ANY) as the list admits it:
// any other key as it stands, a `*` key as the one admitted mode at its
// address. 0 when none or several are admitted, with what was expected
// (the one mode at the address) and found (the keys admitted there).
int rec_case_claims_settle_key(const RecClaimProgram* program, uint32_t key, uint32_t* settled,
                               std::string* expected, std::string* found);

// The key of a step chosen by kind: the lowest admitted context (by address,
// then mode) in the kind's range whose instruction has its mnemonic and form,
// in a mode the kind takes (its mode, its width or any), into *settled. 0 when there is none, with
// what was expected (the kind and range) and found.
int rec_case_claims_find_kind(const RecClaimProgram* program, const RecStepKind* kind, uint32_t* settled,
                              std::string* expected, std::string* found);

// Check one claim (its `*` keys settled first): 1 when it holds; 0 when it does not, with what the claim
// expects and what the program has, each one line in full.
int rec_case_claims_check(const RecClaimProgram* program, const RecClaim* claim, std::string* expected,
                          std::string* found);
