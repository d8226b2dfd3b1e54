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
//     xce 00:8011/E carry-clear          # the XCE runs with C = 0
//
// Whatever the generated program assumes never happens is refused with one
// line naming where: an opcode outside the instruction set (indirect and
// computed transfers among them), a PLP without a pairing PHP, a return that
// no call reaches (or of the other kind than the call), an RTI outside the
// NMI handler, an XCE whose carry neither a fact nor a CLC just before it
// proves, a store to NMITIMEN whose value is not the immediate that the
// instruction just before it in memory loads, a PHP that runs again before
// its PLP. An image past the analysis's bound (more steps of work or more
// contexts than any program it is made for; recompiler/README.md) is
// refused the same way, so the analysis ends on every image.
#pragma once

#include <cstdint>
#include <set>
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
    std::vector<RecProvenBranch> branches;  // in the order given, keys unique
    std::vector<uint32_t> xce_carry_clear;  // XCE keys proven to run with C = 0, in the order given, unique
    std::set<uint64_t> given;               // (1 for xce, 0 for branch) << 32 | key of each fact, to refuse a repeat
};

// Parse the program's facts; a malformed line or a key given twice is
// refused with its line number.
int rec_analysis_parse_facts(const char* text, RecProgramFacts* facts, RecError* error);

// Whether a line's first word names a fact ("branch", "xce") rather than a
// figure.
int rec_analysis_is_fact(const std::string& word);

// Add one fact line (comment already removed) to the facts. 0 and *why a
// short reason when the line is malformed or its key was given before; the
// caller names the file and line.
int rec_analysis_add_fact(const std::string& line, RecProgramFacts* facts, std::string* why);

struct RecAnalysis {
    uint32_t reset_entry;              // 24-bit address from the reset vector
    uint32_t nmi_entry;                // 24-bit address from the native NMI vector
    RecContextList list;               // every admitted context with its facts, sorted by key
    std::vector<uint32_t> nmi_set;     // the NMI return set, sorted (the rule and the mend)
    std::vector<uint32_t> nmi_mended;  // the keys only the mend admits, sorted
    // The contexts off the main line: the NMI facts never reach them from
    // the reset entry (only the NMI entry does), sorted.
    std::vector<uint32_t> off_main_line;
    // The members the rule's flow gives when each call's own facts cross the
    // call (no join at return points, no mend), sorted; a subset of the
    // rule's. Known only within the bound of its work.
    std::vector<uint32_t> nmi_per_call;
    bool nmi_per_call_known;
    std::vector<uint32_t> dbr_sites;   // contexts with an absolute-family data access, sorted
    std::vector<uint32_t> pages;       // page keys that hold a context's first byte, ascending
    uint64_t steps;                    // the analysis's work, against its bound rec_analysis_max_steps
    // The facts that name nothing the analysis reached (a proven branch that
    // is no conditional branch reached, an xce fact on no XCE reached), each
    // as a sentence: slips of the program's data, reported beside the
    // figures; the analysis stands without them.
    std::vector<std::string> unreached_facts;
};

// The bound of the analysis's work: an image whose analysis needs more steps
// is refused (README.md, "The analysis", says what a step is).
uint64_t rec_analysis_max_steps();

// Analyse the program of a code source (normally a LoROM image) with its
// facts. The NMI return set follows the rule: a context is a member when a
// flow of the NMI-enabled fact from the reset entry (which starts disabled)
// reaches it. A non-indexed store to NMITIMEN sets the fact after itself by
// bit 7 of the value stored; a call passes its facts to the routine's entry
// only, and a return point gains the facts of the routine's exits only
// through a call that the flow has reached. Beyond the rule, the instruction
// after every disabling store that is reached with NMI enabled is a member
// too, since an NMI raised during that store is still taken after it.
// Emulation-mode keys are never members. The same flow is also run with
// each return paired with its own call (nmi_per_call), for the figures.
int rec_analysis_run(const RecCodeSource* source, const RecProgramFacts* facts, RecAnalysis* analysis,
                     RecError* error);

// The result as the emitter's context list text (every fact named).
std::string rec_analysis_contexts_text(const RecAnalysis* analysis);

// A short report: contexts by mode, pages, sets, proof sites, the keys the
// mend adds and the set per call (or that it is not known).
std::string rec_analysis_report(const RecAnalysis* analysis);
