// A program's expected figures: what the analysis of the supported image,
// its decoded rows and its emitted cases must show, so that an image whose
// program differs is refused before anything is emitted, with every
// difference named. Read by portavel-recompile --figures (and --facts: both
// name files of the program's data, read in order as one text). The text:
//
// One fact a line; `#` starts a comment; blank lines are ignored; words are
// separated by spaces or tabs. A key is `BB:AAAA/MODE` (modes E, M16X16,
// M16X8, M8X16, M8X8), an address `BB:AAAA`, a page `BB:PP`, with exactly
// two and four hexadecimal digits in either case; a count is decimal (at
// most nine digits). Every refusal names the file and line.
//
// Facts of the program (not figures, not scoped): `branch KEY taken|not-taken`
// and `xce KEY carry-clear`, read by the analysis's fact parser.
//
// Scopes. A figure line outside any range block is a figure of the whole
// program (reported as `program`). A line
//     range 00:A000-00:A7FF                 # inclusive address ranges
//     range 00:8000-00:82FF 00:8400-00:AEFF # several pieces
//     range 00:A0                           # one page: 00:A000-00:A0FF
// opens a block: every figure line after it, up to the next `range` line or
// the end of its file, is a figure of that scope (the contexts whose
// instruction's first byte lies in it). Pieces may not overlap; adjacent
// pieces are joined, so `range 00:A000-00:A0FF` and `range 00:A0` are the
// same scope. A scope of exactly one page is reported as `page 00:A0`, any
// other as `range` and its joined pieces. The same scope may be opened
// again: its figures are merged.
//
// Unscoped figure lines, valid anywhere (they name their page):
//     page BB:PP N                  the page's contexts; when any is given,
//                                   the pages found must be exactly those
//     page-modes BB:PP MODE N ...   the page's contexts by mode, each mode
//                                   once (a mode left out has none)
// A page, or the modes of a page, given twice is refused.
//
// Figure kinds, valid in every scope ("contexts" are those of the scope):
//     contexts N                    admitted contexts
//     mode MODE N                   contexts in one mode
//     addresses N                   instruction addresses
//     pages N                       pages that hold a context's first byte
//     multi-mode K N                addresses admitted in exactly K modes (K = 2 to 5)
//     modes BB:AAAA MODE...         the exact set of modes the address is admitted in
//     first BB:AAAA / last BB:AAAA  lowest / highest instruction address
//     dbr-sites N                   contexts with the DBR-zero check
//     branches N                    conditional-branch contexts
//     proven N                      ... of them proven (compiled for one outcome)
//     returns RTS N RTL N RTI N     return contexts by kind, each kind at most
//                                   once, in any order (a kind left out has none)
//     straddles N                   contexts whose instruction runs past its page end
//     no-straddle                   the same as `straddles 0`
//     straddle BB:AAAA LEN          one such instruction and its length; when any
//                                   is given for a scope, its straddling addresses
//                                   must be exactly those given
//     straddle BB:AAAA *            ... one whose length is not compared (it
//                                   counts as listed)
//     pointer-reads N               contexts reading through [dp] or [dp],Y
//     continuation-sets N           contexts that leave through a continuation set
//     continuation-members N        member keys over those sets
//     continuation KEY N            the member count of one context's set
//     successor-keys N              proven successor keys: one per context that is
//                                   neither a return (RTS, RTL, RTI) nor a PLP with a
//                                   set, two for a conditional branch with both
//                                   outcomes admitted
//     copies LEN N [LEN N ...]      source-byte copies (one per context) by length
//                                   1 to 4, each length once (left out: none)
//     flag PLAN_NAME N              rows carrying the timing flag (core/admitted_context.h)
//     flags-none N                  rows carrying no timing flag
//     base-cycles MIN MAX           the range of the rows' base cycles
//     cycles C N [C N ...]          rows by base cycles, each C once (left out: none)
//     service NAME N                contexts whose case calls the S-CPU service
//                                   NAME (scpu_read8, ...) at least once
//     service-sites NAME N          the service's call sites in the cases
//     class MNEMONICS FORMS N       contexts of a class: MNEMONICS a comma list
//                                   (LDA,LDX) or * of any 65816 mnemonic (JML: the
//                                   long JMP; one outside the set matches nothing), FORMS a
//                                   comma list of implied
//                                   stack accumulator immediate direct
//                                   dp-indirect-long dp-indirect-long-y absolute
//                                   absolute-x absolute-y long long-x relative
//                                   relative-long, or *
//     width MNEMONICS FORMS W N     ... of them with data width W (8 or 16)
//     class-mode MNEMONICS FORMS MODE|M8|M16|X8|X16 N
//                                   ... of them in one mode, or in every mode
//                                   whose M (X) is 8 or 16 bits (emulation mode
//                                   is 8 bits of both)
//     class-mode MNEMONICS FORMS MODE|M8|M16|X8|X16 *
//                                   ... at least one, its count not compared
//     entry BB:AAAA MODE...         an entry point (an address that an edge from
//                                   outside the scope reaches, or the reset or NMI
//                                   entry) with the modes admitted at it; when any
//                                   is given for a scope, its entries must be
//                                   exactly those given
//     entry BB:AAAA *               ... an entry point whose modes are not compared
//                                   (it counts as listed)
//     out KIND BB:AAAA SITES        transfers out of the scope to one destination:
//                                   KIND one of JSL JSR JMP JML BRA BRL BRANCH RUN
//                                   (RUN: running on past the scope's end, a
//                                   branch's fall-through included), SITES the
//                                   instruction addresses (one per address)
//     out KIND * SITES              ... to any destination
//     nmi-store BB:AAAA on|off|none a store to $4200 and its effect (none: indexed,
//                                   no change); when any is given for a scope,
//                                   its stores must be exactly those given
//     register HHHH N               contexts whose absolute or long data operand
//                                   names the hardware register $HHHH ($2100-$21FF,
//                                   $4000-$43FF, in a bank that maps them); when any
//                                   is given for a scope, every register named in
//                                   it must be listed
//     register HHHH *               ... a register the scope names, its count not
//                                   compared (it counts as listed)
//     registers HHHH,HHHH,... N     contexts naming any of the registers listed
//                                   (each once): N in all
//     register-named HHHH           the scope names the register (some context
//                                   does); not a list: others may be named too
//     nmi-set N                     keys of the NMI return set
//     nmi-mended N                  ... that only the mend admits
//     nmi-rule-set N                ... that the rule admits
//     nmi-mode MODE N               rule members in one mode
//     nmi-outside N                 contexts outside the rule's set
//     nmi-rule-addresses N          instruction addresses with a context in the rule's set
//     nmi-outside-addresses N       ... with a context outside it (an address may be both)
//     rep-sep REP|SEP MX|M|X N      REP (SEP) contexts whose immediate names M and X
//                                   (bits 5 and 4), only M (bit 5) or only X (bit 4);
//                                   its other bits do not matter
//     page-leaving KIND N           contexts with an edge of that kind (KIND as for
//                                   out) whose target lies in another page than the
//                                   instruction's first byte
//     mode-run BB:AAAA BB:AAAA MODE,MODE... N
//                                   a run of the scope's instructions: from the
//                                   first to the last (inclusive) the N instruction
//                                   addresses, in memory order, are each admitted
//                                   in exactly these modes, and the instructions
//                                   next to the run in the same piece of the scope
//                                   and bank are not (the run is as long as it goes); when
//                                   any is given for a scope, its runs must be
//                                   exactly those given
//     transfer-entry BB:AAAA MODE...
//                                   an address of the scope that a call (JSL, JSR)
//                                   from anywhere, or a JMP, JML, BRA, BRL or taken
//                                   branch from outside the scope, reaches, with
//                                   the modes admitted at it (running on from
//                                   before the scope does not make one); when any
//                                   is given for a scope, they must be exactly
//                                   those given; `*` for the modes as for entry
//     transfer-entries N            the count of those addresses
//     arrivals BB:AAAA KIND N [KIND N ...]
//                                   the transfers that make the address a transfer
//                                   entry, by kind (JSL JSR JMP JML BRA BRL
//                                   BRANCH), each kind once (left out: none),
//                                   counted in transferring contexts
//     nmi-only N                    contexts off the main line: the NMI return
//                                   set's flow of facts from the reset entry gives
//                                   them no fact (only the NMI entry reaches them)
//     nmi-only-mode MODE N          ... of them in one mode
//     nmi-per-call-set N            contexts the rule's flow makes members when
//                                   each return point takes the facts of its own
//                                   call only (no join at return points, no mend)
//     nmi-join-only N               rule members that are not among them: members
//                                   only through the join at return points
//     routine BB:AAAA N             the scope's contexts in the routine entered at
//                                   the address (which may lie outside the scope):
//                                   what the contexts admitted there reach by
//                                   edges other than calls, each call stepping to
//                                   the instruction after it in the modes its
//                                   returns come back in
//
// A figure is given once per scope (kind and subject: `mode M8X8`, `flag
// PLAN_BRANCH`, `out JSL 0C:983E`); given again it must have the same value.
//
// Stated, not compared: any figure line may start with `stated` and must
// then end with ` -- REASON` (free text). The figure is parsed and kept,
// never compared; the report lists it with its reason and the value found.
//
// The check computes every figure given (rec_measure), compares them all,
// and makes one difference per figure that differs (rec_figures_compare);
// the tool writes them to its report. recompiler/README.md says the same.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recompiler/rec_analysis.h"
#include "recompiler/rec_decode.h"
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
    REC_FIGURE_ADDRESSES,
    REC_FIGURE_MULTI_MODE,
    REC_FIGURE_MODES,
    REC_FIGURE_FIRST,
    REC_FIGURE_LAST,
    REC_FIGURE_BRANCHES,
    REC_FIGURE_PROVEN,
    REC_FIGURE_RETURNS,
    REC_FIGURE_STRADDLES,
    REC_FIGURE_STRADDLE,
    REC_FIGURE_POINTER_READS,
    REC_FIGURE_NMI_OUTSIDE,
    REC_FIGURE_COPIES,
    REC_FIGURE_SUCCESSOR_KEYS,
    REC_FIGURE_CONTINUATION_MEMBERS,
    REC_FIGURE_CONTINUATION,
    REC_FIGURE_FLAG,
    REC_FIGURE_FLAGS_NONE,
    REC_FIGURE_BASE_CYCLES,
    REC_FIGURE_CYCLES,
    REC_FIGURE_SERVICE,
    REC_FIGURE_SERVICE_SITES,
    REC_FIGURE_CLASS,
    REC_FIGURE_WIDTH,
    REC_FIGURE_ENTRY,
    REC_FIGURE_OUT,
    REC_FIGURE_NMI_STORE,
    REC_FIGURE_REGISTER,
    REC_FIGURE_NMI_MODE,
    REC_FIGURE_REP_SEP,
    REC_FIGURE_PAGE_LEAVING,
    REC_FIGURE_NMI_RULE_ADDRESSES,
    REC_FIGURE_NMI_OUTSIDE_ADDRESSES,
    REC_FIGURE_REGISTERS,
    REC_FIGURE_MODE_RUN,
    REC_FIGURE_TRANSFER_ENTRY,
    REC_FIGURE_TRANSFER_ENTRIES,
    REC_FIGURE_REGISTER_NAMED,
    REC_FIGURE_ARRIVALS,
    REC_FIGURE_ROUTINE,
    REC_FIGURE_NMI_ONLY,
    REC_FIGURE_NMI_ONLY_MODE,
    REC_FIGURE_NMI_PER_CALL_SET,
    REC_FIGURE_NMI_JOIN_ONLY,
    REC_FIGURE_CLASS_MODE,
    REC_FIGURE_KIND_COUNT
};

// The kinds of transfer out of a scope (out KIND ...), in the text's order.
enum RecTransferKind : uint8_t {
    REC_OUT_JSL, REC_OUT_JSR, REC_OUT_JMP, REC_OUT_JML, REC_OUT_BRA, REC_OUT_BRL, REC_OUT_BRANCH, REC_OUT_RUN,
    REC_OUT_KIND_COUNT
};

// The S-CPU services a case can call (service NAME ...), in the text's names.
inline constexpr const char* kRecServiceNames[] = {
    "scpu_context_key", "scpu_context_address", "scpu_stop",   "scpu_guard_source", "scpu_read8",
    "scpu_read16",      "scpu_write8",          "scpu_write16", "scpu_push8",        "scpu_pull8",
    "scpu_adc",         "scpu_sbc",             "scpu_check_successor", "scpu_charge_timing",
};
inline constexpr uint32_t REC_SERVICE_COUNT = sizeof kRecServiceNames / sizeof kRecServiceNames[0];

// The bit of a class's mnemonics that names JML, the long JMP.
inline constexpr uint32_t REC_FIGURE_JML = REC_MNEMONIC_COUNT;

// The widths a class-mode line may name instead of a mode: every mode with
// M (X) 8 or 16 bits wide.
inline constexpr uint32_t REC_FIGURE_M8 = 8;
inline constexpr uint32_t REC_FIGURE_M16 = 9;
inline constexpr uint32_t REC_FIGURE_X8 = 10;
inline constexpr uint32_t REC_FIGURE_X16 = 11;

// The modes a class-mode line's mode or width takes, as a mask (bit m for
// mode m); 0 for another value.
uint32_t rec_figures_class_modes(uint32_t value);

// A value of the figures that stands for "any destination".
inline constexpr uint32_t REC_FIGURE_ANY = 0xFFFFFFFFu;

// What a figure is about within its kind; the fields its kind does not use
// are 0.
struct RecFigureSubject {
    uint32_t value;         // mode; K; address; key; flag bit; service index; register; transfer kind;
                            // rep-sep: REC_REP or REC_SEP; class-mode: a mode or a REC_FIGURE_M8 ...
    uint32_t destination;   // out: the destination address or REC_FIGURE_ANY
    uint32_t width;         // width: 8 or 16
    uint64_t mnemonics[2];  // class, width: bit m for RecMnemonic m, then JML and the 65816's
                            // other mnemonics (every bit: any)
    uint32_t forms;         // class, width: bit f for RecForm f (every bit: any)
    uint32_t bits;          // rep-sep: the width bits the immediate names ($30, $20 or $10)
    std::vector<uint32_t> registers;  // registers: the registers, ascending
};

// An inclusive range of 24-bit addresses.
struct RecAddressRange {
    uint32_t first;
    uint32_t last;
};

// A scope: the program (no pieces) or a set of address ranges,
// ascending, disjoint and not adjacent.
struct RecFigureScope {
    std::vector<RecAddressRange> pieces;
    std::string name;  // "program", "page 00:A0", "range 00:A000-00:A7FF 00:A900-00:A9FF"
};

// One figure. Its value is a list of numbers whose meaning follows the kind
// (see rec_figures_value_text): a count; modes ascending; an address;
// RTS RTL RTI counts; copies of length 1 to 4; MIN MAX; (cycles, rows)
// pairs ascending without zero rows; a length; an effect (0 none, 1 on,
// 2 off); a run's last address, its count and its modes ascending; counts by
// transfer kind (RecTransferKind).
struct RecFigure {
    uint8_t kind;      // RecFigureKind
    uint32_t scope;    // index into RecFigures::scopes
    RecFigureSubject subject;
    std::vector<uint32_t> value;
    bool stated;       // recorded, never compared
    bool any;          // `*` for the value (entry, transfer-entry, straddle, register, class-mode;
                       // always for register-named): only that there is one is compared
    std::string reason;  // stated: why
    std::string where;   // "FILE line N" of the line that gave it
};

struct RecPageFigure {
    uint32_t page;  // (bank << 8) | high byte of the address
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
    std::vector<RecFigureScope> scopes;          // [0] is the program once anything was read
    std::vector<RecFigure> figures;              // in the order of the text, each (scope, kind, subject) once
    std::vector<RecPageFigure> pages;            // in the order of the text, each page once
    std::vector<RecPageModesFigure> page_modes;  // in the order of the text, each page once
    // Lookups that keep reading linear in the size of the text.
    std::map<std::string, uint32_t> scope_index;   // by scope name
    std::map<std::string, uint32_t> figure_index;  // by scope, kind and subject
    std::map<uint32_t, uint32_t> page_index;
    std::map<uint32_t, uint32_t> page_modes_index;
};

// One line of the report: a figure that differs, or one that is stated.
struct RecFigureDifference {
    std::string scope;     // "program", "page 00:A0", "range ..."
    std::string figure;    // the kind and its subject: "mode M8X8", "flag PLAN_BRANCH"
    std::string expected;  // as the text gives it; "0 (not listed)" for what a list leaves out
    std::string found;
    std::string where;     // "FILE line N", or the line of the list that leaves it out
    bool stated;           // listed only, not compared
    std::string reason;
    uint32_t page;         // a page's contexts or modes (a figure of the image's identity): the page;
                           // any other figure: REC_FIGURE_NO_PAGE
};

inline constexpr uint32_t REC_FIGURE_NO_PAGE = 0xFFFFFFFFu;

// Whether the image is the program of the figures at all. The pages that
// hold code and each page's contexts by mode (`page`, `page-modes`) identify
// the program: several Parts state them, they add up to the program's
// totals, and an image whose code differs in many pages is another program
// (another release, a modified or damaged dump). A few pages that differ are
// a slip of the analysis or of the data, not another program: up to 1 % of
// the pages listed may differ and the image is still the program, its
// differences reported like every other figure's.
struct RecFigureIdentity {
    uint32_t pages_listed;                  // the figures' `page` lines
    uint32_t pages_allowed;                 // pages_listed / 100
    std::vector<uint32_t> pages_differing;  // ascending, each once
    const RecFigureDifference* first;       // the first difference of a page, or null
};

// Judge the identity from the differences of rec_figures_compare: 1 when no
// more pages differ than allowed (and so the image is the program), else 0.
// The record is filled either way.
int rec_figures_identity(const RecFigures* figures, const std::vector<RecFigureDifference>& differences,
                         RecFigureIdentity* identity);

// The one-line refusal of an image that is not the program: how many pages
// differ, the first with its figure and the next few pages, and what to do.
std::string rec_figures_identity_refusal(const RecFigureIdentity* identity);

// Parse the figures of one text (named "figures" in the messages); a
// malformed line or a figure given twice with different values is refused
// with its line number. A fact line is refused: it belongs with the facts.
int rec_figures_parse(const char* text, RecFigures* figures, RecError* error);

// Add one file of the program's data, named NAME in the messages, to the
// figures and (its fact lines) to the facts, both holding what the files
// before it gave. With no facts record a fact line is refused.
int rec_figures_add(const char* name, const char* text, RecFigures* figures, RecProgramFacts* facts,
                    RecError* error);

// Whether any figure was given.
int rec_figures_any(const RecFigures* figures);

// The text of a figure's kind and subject ("out JSL 0C:983E") and of a value
// of its kind ("RTS 3 RTL 0 RTI 1"; "none" for an empty list).
std::string rec_figures_name_text(uint8_t kind, const RecFigureSubject* subject);
std::string rec_figures_value_text(uint8_t kind, const std::vector<uint32_t>& value);

struct RecMeasure;

// Compare every figure with what the measure finds. The differences come
// in this order: the pages (ascending; a page found but not listed is
// expected with 0 contexts), the pages' modes, the figures in the order of
// the text, then, scope by scope, each item that an exact list (straddle,
// entry, nmi-store, register, mode-run, transfer-entry) leaves out. Each stated figure is added in
// the order of the text as stated (not a difference), with the value found.
// Answers the count of differences.
uint32_t rec_figures_compare(const RecFigures* figures, const RecMeasure* measure,
                             std::vector<RecFigureDifference>* out);

// One report line: "SCOPE FIGURE: expected X, found Y  (FILE line N)", or
// for a stated figure "SCOPE FIGURE: stated X, found Y, not compared: REASON  (FILE line N)".
std::string rec_figures_report_line(const RecFigureDifference* difference);
// The one-line refusal of a difference: "the figures differ at page 00:80:
// 23 contexts, expected 22", "... at mode M8X8: 16 contexts, expected 15",
// "... at range 00:8000-00:80FF branches: 3, expected 4".
std::string rec_figures_refusal(const RecFigureDifference* difference);

// Compare the analysis alone with the figures (the kinds that need decoded
// rows or emitted cases are differences "not measured"). 1 when everything
// agrees; otherwise 0 and the first difference's refusal in the error.
int rec_figures_check(const RecFigures* figures, const RecAnalysis* analysis, RecError* error);
