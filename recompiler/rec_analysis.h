// The whole-program analysis: from the reset entry (the reset vector, in
// emulation mode) and the NMI entry (the native NMI vector, in the four
// native modes) it follows every edge the instructions name, over
// (address, mode), and finds the admitted contexts with their facts: the
// proven successors, the continuation sets of the returns and of the PLPs
// that may leave several modes, the NMI return set, the DBR-zero proof sites
// and the pages. Its result is the context list the emitter takes.
//
// What the bytes cannot tell comes from the program's facts, a small text:
//
//     # comment
//     branch 00:8130/M16X16 taken        # a conditional branch proven taken
//     branch 00:8140/M8X8 not-taken      # ... or proven never taken
//
// Whatever the generated program assumes never happens is refused with one
// line naming where: an opcode outside the instruction set (indirect and
// computed transfers among them), a PLP without a pairing PHP, a return that
// no call reaches (or of the other kind than the call), an RTI outside the
// NMI handler, an XCE not preceded by CLC, a store to NMITIMEN whose value is
// not loaded by the instruction just before it, a 16-bit store whose high byte
// lands on NMITIMEN.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/rec_contexts.h"
#include "recompiler/rec_error.h"
#include "recompiler/rec_source.h"

// One proven conditional branch.
struct RecProvenBranch {
    uint32_t key;
    uint8_t proof;  // REC_BRANCH_ONLY_TAKEN or REC_BRANCH_ONLY_NOT_TAKEN
};

struct RecProgramFacts {
    std::vector<RecProvenBranch> branches;  // sorted by key, keys unique
};

// Parse the program's facts; a malformed line or a key given twice is
// refused with its line number.
int rec_analysis_parse_facts(const char* text, RecProgramFacts* facts, RecError* error);

// Add one fact line (comment already removed) to the facts, which stay
// sorted. 0 and *why a short reason when the line is malformed or its key
// was given before; the caller names the file and line.
int rec_analysis_add_fact(const std::string& line, RecProgramFacts* facts, std::string* why);

struct RecAnalysis {
    uint32_t reset_entry;              // 24-bit address from the reset vector
    uint32_t nmi_entry;                // 24-bit address from the native NMI vector
    RecContextList list;               // every admitted context with its facts, sorted by key
    std::vector<uint32_t> nmi_set;     // the NMI return set, sorted (the rule and the mend)
    std::vector<uint32_t> nmi_mended;  // the keys only the mend admits, sorted
    std::vector<uint32_t> dbr_sites;   // contexts with an absolute-family data access, sorted
    std::vector<uint32_t> pages;       // page keys that hold a context's first byte, ascending
};

// Analyse the program of a code source (normally a LoROM image) with its
// facts. The NMI return set follows the rule: a context is a member when a
// flow of the NMI-enabled fact from the reset entry (which starts disabled)
// reaches it, a non-indexed store to NMITIMEN setting the fact after itself by
// bit 7 of its value; plus the instruction after every disabling store that
// is reached with NMI enabled, since an NMI raised during that store is still
// taken after it. Emulation-mode keys are never members.
int rec_analysis_run(const RecCodeSource* source, const RecProgramFacts* facts, RecAnalysis* analysis,
                     RecError* error);

// The result as the emitter's context list text (every fact named).
std::string rec_analysis_contexts_text(const RecAnalysis* analysis);

// A short report: contexts by mode, pages, sets, proof sites and the keys
// the mend adds.
std::string rec_analysis_report(const RecAnalysis* analysis);
