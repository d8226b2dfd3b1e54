// The measure of a recompiled program, for any scope.
#include "recompiler/rec_measure.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "recompiler/rec_emit.h"
#include "recompiler/rec_row.h"

namespace {

// A context key packs the address above three mode bits, so key 0x40001 is address 0x8000 in mode
// 1. All the arithmetic in this file rests on that layout: shift by 3 for the address, mask with 7
// for the mode, shift by 11 for the 256-byte page.
uint32_t address_of(const RecMeasureContext& c)
{
    return c.key >> 3;
}

// Both ends of a piece belong to it, so a piece with first equal to last holds exactly one
// address.
bool in_scope(const RecFigureScope* scope, uint32_t address)
{
    // A scope without pieces stands for the whole program, not for nothing.
    if (scope->pieces.empty())
        return true;
    for (const RecAddressRange& p : scope->pieces)
        if (address >= p.first && address <= p.last)
            return true;
    return false;
}

// Call fn(context) for every context of the scope, in key order.
template <typename Fn>
void each_context(const RecMeasure* m, const RecFigureScope* scope, Fn fn)
{
    // The binary search needs the contexts in ascending key order. rec_measure_build keeps the
    // order of the analysis's list and does not sort, so that list must already be sorted.
    const auto& all = m->contexts;
    // The search starts at mode 0 of the first address, and the loop compares addresses rather
    // than keys, so every mode of the last address is still visited.
    auto visit = [&](uint32_t first, uint32_t last) {
        auto at = std::lower_bound(all.begin(), all.end(), first << 3,
                                   [](const RecMeasureContext& c, uint32_t key) { return c.key < key; });
        for (; at != all.end() && address_of(*at) <= last; ++at)
            fn(*at);
    };
    if (scope->pieces.empty()) {
        // 0xFFFFFF is the highest 24-bit address, so this one range covers all banks.
        visit(0, 0xFFFFFF);
        return;
    }
    // Pieces are walked in the order the scope lists them. Key order over the whole walk therefore
    // needs ascending pieces, and a context that lies in two overlapping pieces is visited twice.
    for (const RecAddressRange& p : scope->pieces)
        visit(p.first, p.last);
}

// The contexts of the scope at one address (all its modes), or none.
template <typename Fn>
void each_at(const RecMeasure* m, const RecFigureScope* scope, uint32_t address, Fn fn)
{
    // The lookup below uses a scope of its own, so the caller's scope has to be tested here or
    // addresses outside it would answer too.
    if (!in_scope(scope, address))
        return;
    const RecFigureScope one{{RecAddressRange{address, address}}, std::string()};
    each_context(m, &one, fn);
}

bool is_return(RecMnemonic m)
{
    return m == REC_RTS || m == REC_RTL || m == REC_RTI;
}

// The edges that leave a context: each target key, and the kind of
// transfer it is. Return sets are not edges (they go back to callers).
template <typename Fn>
void each_edge(const RecMeasure* m, const RecMeasureContext& c, Fn fn)
{
    const RecInstruction& in = c.instruction;
    const RecFacts& f = c.facts;
    // A branch gives up to two edges, and a proof removes the outcome that cannot happen. The
    // taken edge comes first, and the other one counts as running on.
    if (rec_row_is_conditional_branch(in.mnemonic)) {
        if (f.branch_proof != REC_BRANCH_ONLY_NOT_TAKEN)
            fn(f.successor, REC_OUT_BRANCH);
        if (f.branch_proof != REC_BRANCH_ONLY_TAKEN)
            fn(f.not_taken, REC_OUT_RUN);
        return;
    }
    // This test must stay ahead of the continuation test: RTS and RTL can carry a continuation set
    // as well, and its members would otherwise be reported as edges.
    if (is_return(in.mnemonic))
        return;
    // The facts hold a slice of the shared member list, given as first index and count; the
    // members are context keys. The instruction runs on to each of them.
    if (f.continuation_count > 0) {
        for (uint32_t i = 0; i < f.continuation_count; ++i)
            fn(m->members[f.continuation_first + i], REC_OUT_RUN);
        return;
    }
    // What is left has exactly one successor. Anything that is not a call, jump or unconditional
    // branch simply runs on to it.
    uint8_t kind = REC_OUT_RUN;
    switch (in.mnemonic) {
    case REC_JSL: kind = REC_OUT_JSL; break;
    case REC_JSR: kind = REC_OUT_JSR; break;
    // Both jumps share one mnemonic, so the long form alone tells a JML from a JMP.
    case REC_JMP: kind = in.form == REC_FORM_LONG ? REC_OUT_JML : REC_OUT_JMP; break;
    case REC_BRA: kind = REC_OUT_BRA; break;
    case REC_BRL: kind = REC_OUT_BRL; break;
    default: break;
    }
    fn(f.successor, kind);
}

bool straddles(const RecMeasureContext& c)
{
    // An instruction that ends on the last byte of its page does not straddle: at offset 0xFD with
    // length 3 the sum is 0x100, while at 0xFE it is 0x101 and the last byte lies in the next
    // page.
    return (address_of(c) & 0xFF) + c.row.length > 0x100;
}

bool is_store(const RecInstruction& in)
{
    return rec_row_is_store(in.mnemonic);
}

// Whether a bank maps the S-CPU's registers ($00-$3F, $80-$BF).
bool register_bank(uint32_t bank)
{
    return bank < 0x40 || (bank >= 0x80 && bank < 0xC0);
}

// The register address a data operand names ($2100-$21FF, $4000-$43FF), or
// 0. Absolute operands address bank $00 (DBR is proven 0).
uint32_t named_register(const RecInstruction& in)
{
    const RecForm f = in.form;
    uint32_t address = 0;
    if (f == REC_FORM_ABSOLUTE || f == REC_FORM_ABSOLUTE_X || f == REC_FORM_ABSOLUTE_Y) {
        // The operand of an absolute JMP or JSR is a place in code, not data, so it names no
        // register even when its number falls in a register range.
        if (in.mnemonic == REC_JMP || in.mnemonic == REC_JSR)
            return 0;
        address = in.operand & 0xFFFF;
    } else if (f == REC_FORM_LONG || f == REC_FORM_LONG_X) {
        // A long operand brings its own bank, which has to be one that maps the registers. The
        // bank is then dropped, so $802100 and $002100 both give 0x2100.
        if (in.mnemonic == REC_JMP || in.mnemonic == REC_JSL || !register_bank(in.operand >> 16))
            return 0;
        address = in.operand & 0xFFFF;
    } else {
        return 0;
    }
    // Zero can mean "no register" because it lies in neither range. For indexed forms this is the
    // base address; the index is not taken into account.
    return (address >= 0x2100 && address <= 0x21FF) || (address >= 0x4000 && address <= 0x43FF) ? address : 0;
}

// A store to $4200: 1 and its effect (0 none: indexed; 1 on; 2 off; 3 not
// known: no immediate load of the stored register just before it).
int nmi_store(const RecMeasure* m, const RecMeasureContext& c, uint32_t* effect)
{
    const RecInstruction& in = c.instruction;
    if (!is_store(in) || named_register(in) != 0x4200)
        return 0;
    // With an index the address written depends on a register at run time, so the store is counted
    // but given no effect.
    if (in.form == REC_FORM_ABSOLUTE_X || in.form == REC_FORM_ABSOLUTE_Y || in.form == REC_FORM_LONG_X) {
        *effect = 0;
        return 1;
    }
    // STZ writes zero, which clears bit 7, so no load has to be looked for.
    if (in.mnemonic == REC_STZ) {
        *effect = 2;
        return 1;
    }
    // The instruction just before it in memory: one that ends where it begins.
    const RecMnemonic load = in.mnemonic == REC_STA ? REC_LDA : in.mnemonic == REC_STX ? REC_LDX : REC_LDY;
    const uint32_t address = address_of(c);
    *effect = 3;
    // An instruction is at most four bytes long, so one that ends at this address starts in the
    // four bytes before it. The search uses its own scope, and so finds the load even when it lies
    // outside the caller's.
    const RecFigureScope before{{RecAddressRange{(address & 0xFF0000) | ((address - 4) & 0xFFFF), address - 1}},
                                std::string()};
    // This close to the start of a bank the window would wrap to the bank's end, so the effect
    // stays 3 and no search is made.
    if ((address & 0xFFFF) < 4)
        return 1;
    // The load must match the stored register, be immediate and end exactly where the store
    // begins. Bit 7 of its operand decides: #$81 gives 1, #$01 gives 2. If several contexts match,
    // the last in key order wins.
    each_context(m, &before, [&](const RecMeasureContext& p) {
        const RecInstruction& pi = p.instruction;
        if (pi.mnemonic == load && pi.form == REC_FORM_IMMEDIATE && rec_decode_next_address(&pi) == address)
            *effect = (pi.operand & 0x80) ? 1 : 2;
    });
    return 1;
}

bool has_bit(const uint64_t* bits, uint32_t i)
{
    // The set is an array of 64-bit words, lowest bit first: member 70 is bit 6 of word 1.
    return (bits[i / 64] >> (i % 64)) & 1;
}

// Whether the contexts at an address are an entry of the scope.
bool is_entry(const RecMeasure* m, const RecFigureScope* scope, uint32_t address)
{
    // The two program entries count without a look at their predecessors, and without a scope
    // test. Callers that then list modes through each_at still get none for an address outside the
    // scope.
    if (address == m->reset_entry || address == m->nmi_entry)
        return true;
    // One predecessor outside the scope is enough, in any mode and by any edge, running on
    // included. In a scope without pieces nothing is outside, so just the reset and NMI entries
    // remain.
    bool entry = false;
    each_at(m, scope, address, [&](const RecMeasureContext& c) {
        for (uint32_t i = 0; i < c.predecessor_count; ++i)
            entry = entry || !in_scope(scope, address_of(m->contexts[m->predecessors[c.predecessor_first + i]]));
    });
    return entry;
}

// The transfers that reach an address of the scope by a call from anywhere
// or by a jump or taken branch from outside the scope (running on is
// neither), by kind, one per transferring context and context reached.
std::vector<uint32_t> transfers_to(const RecMeasure* m, const RecFigureScope* scope, uint32_t address)
{
    std::vector<uint32_t> by_kind(REC_OUT_KIND_COUNT, 0);
    each_at(m, scope, address, [&](const RecMeasureContext& c) {
        for (uint32_t i = 0; i < c.predecessor_count; ++i) {
            // A branch whose two outcomes reach the context is one predecessor.
            const uint32_t* at = &m->predecessors[c.predecessor_first + i];
            // Predecessors were stored sorted within each target, so equal sources are neighbours
            // and comparing with the previous one finds every repeat.
            if (i > 0 && at[0] == at[-1])
                continue;
            const RecMeasureContext& from = m->contexts[*at];
            const bool outside = !in_scope(scope, address_of(from));
            // REC_OUT_RUN doubles as "no transfer that counts", so the slot for running on stays
            // zero in the result.
            uint32_t kind_found = REC_OUT_RUN;
            // The predecessor list holds sources but not kinds, so the source's edges are walked
            // again to find how it reaches this context. A JSR from inside the scope counts; a JMP
            // counts just when it comes from outside.
            each_edge(m, from, [&](uint32_t target, uint8_t kind) {
                const bool call = kind == REC_OUT_JSL || kind == REC_OUT_JSR;
                if (target == c.key && kind != REC_OUT_RUN && (call || outside))
                    kind_found = kind;
            });
            by_kind[kind_found] += kind_found != REC_OUT_RUN;
        }
    });
    return by_kind;
}

// One counted transfer of any kind makes the address an entry. Unlike is_entry, this ignores code
// that merely runs on into the scope, and gives the reset and NMI entries no special treatment.
bool is_transfer_entry(const RecMeasure* m, const RecFigureScope* scope, uint32_t address)
{
    const std::vector<uint32_t> by_kind = transfers_to(m, scope, address);
    return std::any_of(by_kind.begin(), by_kind.end(), [](uint32_t n) { return n > 0; });
}

// A run of the scope's instruction addresses admitted in the same modes.
struct ModeRun {
    uint32_t first;
    // The address where the last instruction of the run starts, not its last byte.
    uint32_t last;
    // Instruction addresses in the run; an address admitted in several modes counts once.
    uint32_t count;
    uint32_t modes;  // bit m for mode m
};

// The scope's runs in memory order; a run ends with its piece of the scope
// and with its bank (no instruction runs on into the next bank).
std::vector<ModeRun> mode_runs(const RecMeasure* m, const RecFigureScope* scope)
{
    std::vector<ModeRun> runs;
    auto piece = [&](uint32_t first, uint32_t last) {
        const RecFigureScope one{{RecAddressRange{first, last}}, std::string()};
        uint32_t address = 0xFFFFFFFFu;
        uint32_t modes = 0;
        // Runs below this index belong to earlier pieces and must not be extended, even if their
        // modes match.
        size_t from = runs.size();
        // Folds the address just finished into the current run, or starts a new run when the mode
        // set or the bank changes. A mode set of zero means no address has been read yet.
        auto close = [&]() {
            if (modes == 0)
                return;
            // The full mode sets must be equal; sharing some modes is not enough. The distance
            // between the two addresses is not looked at, so a gap without contexts does not end a
            // run.
            if (runs.size() > from && runs.back().modes == modes && runs.back().last >> 16 == address >> 16) {
                runs.back().last = address;
                ++runs.back().count;
            } else {
                runs.push_back(ModeRun{address, address, 1, modes});
            }
        };
        each_context(m, &one, [&](const RecMeasureContext& c) {
            // All modes of an address arrive one after another, so a change of address means the
            // previous mode set is complete. An address in modes 0 and 3 ends up with 1 | 8 = 9.
            if (address_of(c) != address) {
                close();
                address = address_of(c);
                modes = 0;
            }
            modes |= 1u << (c.key & 7);
        });
        // The last address of a piece has no successor to close it, so it is closed here.
        close();
    };
    // The loop below does nothing for a scope without pieces, so the whole address space is passed
    // as one piece.
    if (scope->pieces.empty())
        piece(0, 0xFFFFFF);
    for (const RecAddressRange& p : scope->pieces)
        piece(p.first, p.last);
    return runs;
}

// The contexts of the routine entered at an address that lie in the scope:
// what the contexts admitted at the entry reach by edges other than calls,
// a call stepping over its routine to the instruction after it, in each
// mode a return comes back in: the contexts there that are members of an
// RTS's or RTL's continuation set. Not the RTI's: nearly every context is in
// the NMI return set, and a mode that other code reaches at the return point
// (a jump from outside the routine) is no return of its call.
uint32_t routine_contexts(const RecMeasure* m, const RecFigureScope* scope, uint32_t entry)
{
    const auto& all = m->contexts;
    // The keys that some RTS or RTL comes back to, gathered over the whole program and sorted for
    // the binary search in reach.
    std::vector<uint32_t> returned;
    for (const RecMeasureContext& c : all) {
        const RecMnemonic mnemonic = c.instruction.mnemonic;
        if (mnemonic == REC_RTS || mnemonic == REC_RTL)
            returned.insert(returned.end(), m->members.begin() + c.facts.continuation_first,
                            m->members.begin() + c.facts.continuation_first + c.facts.continuation_count);
    }
    std::sort(returned.begin(), returned.end());
    std::vector<bool> seen(all.size(), false);
    std::vector<uint32_t> work;
    // The contexts with keys from FIRST to LAST, or only those a return
    // comes back to.
    auto reach = [&](uint32_t first, uint32_t last, bool only_returned) {
        auto at = std::lower_bound(all.begin(), all.end(), first,
                                   [](const RecMeasureContext& c, uint32_t k) { return c.key < k; });
        for (; at != all.end() && at->key <= last; ++at) {
            const uint32_t i = uint32_t(at - all.begin());
            // A context that fails the return test is not marked as seen, so an ordinary edge can
            // still reach it later.
            if (seen[i] || (only_returned && !std::binary_search(returned.begin(), returned.end(), at->key)))
                continue;
            // Marking on entry to the worklist rather than on removal puts each context there at
            // most once, which is what ends the walk when the code loops.
            seen[i] = true;
            work.push_back(i);
        }
    };
    // The shift binds tighter than the OR, so this spans all eight mode keys of the entry address.
    reach(entry << 3, entry << 3 | 7, false);
    while (!work.empty()) {
        const RecMeasureContext& c = all[work.back()];
        work.pop_back();
        // A call continues at the instruction after it, in whatever modes a return comes back in.
        // A three-byte JSR at 0x8000 tries keys 0x40018 to 0x4001F, the modes of 0x8003. Any other
        // edge leads to exactly one key.
        each_edge(m, c, [&](uint32_t target, uint8_t kind) {
            const uint32_t after = rec_decode_next_address(&c.instruction) << 3;
            if (kind == REC_OUT_JSL || kind == REC_OUT_JSR)
                reach(after, after | 7, true);
            else
                reach(target, target, false);
        });
    }
    // The scope is applied when counting, not while walking. A routine that leaves the scope and
    // comes back is thus followed all the way, and just its contexts inside are counted.
    uint32_t n = 0;
    for (size_t i = 0; i < all.size(); ++i)
        n += seen[i] && in_scope(scope, address_of(all[i]));
    return n;
}

// A mended context does not count as a member of the rule's set, even though it carries the member
// mark too.
bool rule_member(const RecMeasureContext& c)
{
    return (c.marks & REC_MEASURE_NMI_MEMBER) && !(c.marks & REC_MEASURE_NMI_MENDED);
}

// Whether a context has an edge of one transfer kind to a page other than
// the one its first byte lies in.
bool leaves_page(const RecMeasure* m, const RecMeasureContext& c, uint32_t transfer)
{
    bool leaves = false;
    each_edge(m, c, [&](uint32_t target, uint8_t kind) {
        // Shifting a key by 11 drops the mode bits and the low address byte, so bank and page are
        // compared together. A jump from 0x80F0 to 0x8105 leaves its page, one to 0x8010 does not.
        leaves = leaves || (kind == transfer && target >> 11 != c.key >> 11);
    });
    return leaves;
}

// Successor keys a context holds: none for a return or a PLP with a set,
// two for a branch with both outcomes, else one.
uint32_t successor_keys(const RecMeasureContext& c)
{
    // Members of a continuation set are not counted here; REC_FIGURE_CONTINUATION_MEMBERS counts
    // those.
    if (is_return(c.instruction.mnemonic) || c.facts.continuation_count > 0)
        return 0;
    return rec_row_is_conditional_branch(c.instruction.mnemonic) && c.facts.branch_proof == REC_BRANCH_BOTH ? 2 : 1;
}

bool identifier_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Count the call sites of each service in one emitted case: each name that
// starts with scpu_ and is called, read in one pass over the text.
void count_services(const std::string& text, uint16_t* services)
{
    for (size_t at = text.find("scpu_"); at != std::string::npos; at = text.find("scpu_", at + 1)) {
        // The match is just the tail of a longer identifier here, not a service name of its own.
        if (at > 0 && identifier_char(text[at - 1]))
            continue;
        size_t end = at;
        while (end < text.size() && identifier_char(text[end]))
            ++end;
        // A name counts as called when the parenthesis follows it directly, with no space between.
        if (end >= text.size() || text[end] != '(')
            continue;
        // The whole identifier is compared, so a service whose name begins with another's is not
        // counted for the shorter one. A name missing from the table adds nothing.
        const std::string_view name(text.data() + at, end - at);
        for (uint32_t s = 0; s < REC_SERVICE_COUNT; ++s)
            if (name == kRecServiceNames[s])
                services[s] = uint16_t(services[s] + 1);
    }
}

} // namespace

// The kinds listed here read nothing but keys, marks and facts, which the analysis supplies alone.
// The default asks for a program, so a new kind is refused on an undecoded measure until it is
// added to the list.
int rec_measure_needs_program(uint8_t kind)
{
    switch (kind) {
    case REC_FIGURE_CONTEXTS: case REC_FIGURE_MODE: case REC_FIGURE_PAGES: case REC_FIGURE_CONTINUATION_SETS:
    case REC_FIGURE_NMI_SET: case REC_FIGURE_NMI_MENDED: case REC_FIGURE_DBR_SITES: case REC_FIGURE_NMI_RULE_SET:
    case REC_FIGURE_ADDRESSES: case REC_FIGURE_MULTI_MODE: case REC_FIGURE_MODES: case REC_FIGURE_FIRST:
    case REC_FIGURE_LAST: case REC_FIGURE_PROVEN: case REC_FIGURE_NMI_OUTSIDE: case REC_FIGURE_CONTINUATION_MEMBERS:
    case REC_FIGURE_CONTINUATION: case REC_FIGURE_NMI_MODE: case REC_FIGURE_NMI_RULE_ADDRESSES:
    case REC_FIGURE_NMI_OUTSIDE_ADDRESSES: case REC_FIGURE_NMI_PER_CALL_SET: case REC_FIGURE_NMI_JOIN_ONLY:
        return 0;
    default:
        return 1;
    }
}

// Copies each context of the analysis with its marks and, given a program, adds the instruction,
// the row, the service counts and finally the predecessors. The program is optional. The measure
// is reset before the cases are checked, so after a mismatch it must not be used.
int rec_measure_build(const RecAnalysis* analysis, const RecProgram* program, RecMeasure* measure, RecError* error)
{
    if (analysis == nullptr || measure == nullptr)
        return rec_error_set(error, "no analysis or measure");
    *measure = RecMeasure{};
    const auto& list = analysis->list.contexts;
    // Cases and contexts are paired by index further down, so the counts must agree first.
    if (program != nullptr && program->cases.size() != list.size())
        return rec_error_set(error, "the program has %u cases, the analysis %u contexts",
                             unsigned(program->cases.size()), unsigned(list.size()));
    measure->reset_entry = analysis->reset_entry;
    measure->nmi_entry = analysis->nmi_entry;
    // rec_measure_value and rec_measure_items read this to refuse figures that need instructions
    // or rows.
    measure->decoded = program != nullptr;
    measure->nmi_per_call = analysis->nmi_per_call_known;
    // The members must come from the same source as the facts copied into the contexts, because
    // the facts index into this list. With a program both are the program's, without one both are
    // the analysis's.
    measure->members = program != nullptr ? program->members : analysis->list.members;
    // Each list of keys has to be sorted for this search to find its members.
    auto marked = [](const std::vector<uint32_t>& keys, uint32_t key) {
        return std::binary_search(keys.begin(), keys.end(), key);
    };
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        RecMeasureContext c{};
        c.key = list[i].key;
        c.facts = list[i].facts;
        c.marks = uint8_t((marked(analysis->nmi_set, c.key) ? REC_MEASURE_NMI_MEMBER : 0) |
                          (marked(analysis->nmi_mended, c.key) ? REC_MEASURE_NMI_MENDED : 0) |
                          (marked(analysis->dbr_sites, c.key) ? REC_MEASURE_DBR_SITE : 0) |
                          (marked(analysis->nmi_per_call, c.key) ? REC_MEASURE_NMI_PER_CALL : 0) |
                          (marked(analysis->off_main_line, c.key) ? REC_MEASURE_OFF_MAIN_LINE : 0));
        if (program != nullptr) {
            const RecCase& one = program->cases[i];
            // Equal counts do not prove equal order, so every pair is checked by key before the
            // case is merged in.
            if (one.row.key != c.key)
                return rec_error_set(error, "the program's case %u is not the analysis's context", unsigned(i));
            c.instruction = one.instruction;
            c.row = one.row;
            c.facts = one.facts;
            text.clear();
            // Services are counted in the text the emitter produces for the case, so the figures
            // follow the emitted code rather than a second model of it.
            rec_emit_case(program, &one, &text);
            count_services(text, c.services);
        }
        measure->contexts.push_back(c);
    }
    // Edges depend on the mnemonic, which is unknown without a program, so the predecessor lists
    // stay empty.
    if (program == nullptr)
        return 1;
    // The predecessors, as (target, source) pairs grouped by target.
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    auto& all = measure->contexts;
    for (uint32_t i = 0; i < all.size(); ++i) {
        // Walks every edge forwards and records it backwards, as context indexes rather than keys.
        // A target that has no context of its own is dropped.
        each_edge(measure, all[i], [&](uint32_t target, uint8_t) {
            auto at = std::lower_bound(all.begin(), all.end(), target,
                                       [](const RecMeasureContext& c, uint32_t key) { return c.key < key; });
            if (at != all.end() && at->key == target)
                edges.emplace_back(uint32_t(at - all.begin()), i);
        });
    }
    // Sorting brings the sources of a target together and puts repeats side by side; transfers_to
    // relies on both.
    std::sort(edges.begin(), edges.end());
    for (const auto& [target, source] : edges) {
        // Each context gets a slice of one shared list. The pairs (2,5), (2,9), (4,1) give the
        // list 5, 9, 1: context 2 has first 0 and count 2, context 4 has first 2 and count 1.
        RecMeasureContext& c = all[target];
        if (c.predecessor_count == 0)
            c.predecessor_first = uint32_t(measure->predecessors.size());
        ++c.predecessor_count;
        measure->predecessors.push_back(source);
    }
    return 1;
}

// Returns 0 when the figure cannot be answered: a null argument, an unknown kind, or data the
// measure lacks. Returning 1 with an empty list is a different result, namely that the scope or
// address has nothing to report. What s->value means depends on the kind: a mode, an address, a
// full key, a register or an index.
int rec_measure_value(const RecMeasure* m, const RecFigureScope* scope, uint8_t kind, const RecFigureSubject* s,
                      std::vector<uint32_t>* value)
{
    if (m == nullptr || scope == nullptr || s == nullptr || value == nullptr || kind >= REC_FIGURE_KIND_COUNT)
        return 0;
    if (rec_measure_needs_program(kind) && !m->decoded)
        return 0;
    // These two figures need the per-call NMI set, which the analysis does not always know.
    // Without it a count would look like a real zero or a real total.
    if ((kind == REC_FIGURE_NMI_PER_CALL_SET || kind == REC_FIGURE_NMI_JOIN_ONLY) && !m->nmi_per_call)
        return 0;
    value->clear();
    uint32_t n = 0;
    // Counts the contexts that pass the test and stores the total as the single value. The test
    // runs once per context in walk order, so it may keep state between calls.
    auto count = [&](auto test) {
        each_context(m, scope, [&](const RecMeasureContext& c) { n += test(c) ? 1 : 0; });
        value->push_back(n);
        return 1;
    };
    // Addresses by how many modes they are admitted in.
    auto by_address = [&](auto fn) {
        uint32_t address = 0xFFFFFFFFu;
        uint32_t modes = 0;
        each_context(m, scope, [&](const RecMeasureContext& c) {
            // An address is reported when the next one begins, with its number of modes. For
            // 0x8000 in modes 0 and 1 followed by 0x8003 in mode 1, fn gets (0x8000, 2) and then,
            // after the walk, (0x8003, 1).
            if (address_of(c) != address && modes > 0)
                fn(address, modes);
            modes = address_of(c) != address ? 0 : modes;
            address = address_of(c);
            ++modes;
        });
        if (modes > 0)
            fn(address, modes);
    };
    switch (kind) {
    case REC_FIGURE_CONTEXTS:
        return count([](const RecMeasureContext&) { return true; });
    case REC_FIGURE_MODE:
        return count([&](const RecMeasureContext& c) { return (c.key & 7) == s->value; });
    case REC_FIGURE_PAGES: {
        uint32_t page = 0xFFFFFFFFu;
        // Contexts of one page are neighbours in key order, so counting the changes of page counts
        // the pages.
        return count([&](const RecMeasureContext& c) {
            const bool fresh = c.key >> 11 != page;
            page = c.key >> 11;
            return fresh;
        });
    }
    case REC_FIGURE_CONTINUATION_SETS:
        return count([](const RecMeasureContext& c) { return c.facts.continuation_count > 0; });
    case REC_FIGURE_NMI_SET:
        return count([](const RecMeasureContext& c) { return (c.marks & REC_MEASURE_NMI_MEMBER) != 0; });
    case REC_FIGURE_NMI_MENDED:
        return count([](const RecMeasureContext& c) { return (c.marks & REC_MEASURE_NMI_MENDED) != 0; });
    case REC_FIGURE_NMI_RULE_SET:
        return count(rule_member);
    case REC_FIGURE_NMI_OUTSIDE:
        // Takes in mended contexts as well as those never in the set, so this and
        // REC_FIGURE_NMI_RULE_SET add up to REC_FIGURE_CONTEXTS.
        return count([](const RecMeasureContext& c) { return !rule_member(c); });
    case REC_FIGURE_NMI_MODE:
        return count([&](const RecMeasureContext& c) { return rule_member(c) && (c.key & 7) == s->value; });
    case REC_FIGURE_NMI_RULE_ADDRESSES:
    case REC_FIGURE_NMI_OUTSIDE_ADDRESSES: {
        // An address counts once when any of its modes is in (outside) the set.
        const bool inside = kind == REC_FIGURE_NMI_RULE_ADDRESSES;
        uint32_t last = 0xFFFFFFFFu;
        each_context(m, scope, [&](const RecMeasureContext& c) {
            // Repeats are dropped by comparing with the last address counted. An address with one
            // mode inside the set and another outside counts in both figures.
            if (rule_member(c) == inside && address_of(c) != last) {
                ++n;
                last = address_of(c);
            }
        });
        value->push_back(n);
        return 1;
    }
    case REC_FIGURE_DBR_SITES:
        return count([](const RecMeasureContext& c) { return (c.marks & REC_MEASURE_DBR_SITE) != 0; });
    case REC_FIGURE_ADDRESSES:
        by_address([&](uint32_t, uint32_t) { ++n; });
        value->push_back(n);
        return 1;
    case REC_FIGURE_MULTI_MODE:
        // The number of modes must match exactly; an address with three modes is not counted when
        // two are asked for.
        by_address([&](uint32_t, uint32_t modes) { n += modes == s->value; });
        value->push_back(n);
        return 1;
    case REC_FIGURE_MODES:
        each_at(m, scope, s->value, [&](const RecMeasureContext& c) { value->push_back(c.key & 7); });
        return 1;
    case REC_FIGURE_FIRST:
    case REC_FIGURE_LAST: {
        bool any = false;
        uint32_t first = 0;
        uint32_t last = 0;
        // The minimum and maximum are computed rather than taken from the ends of the walk, so the
        // pieces may stand in any order. A scope without contexts gives no value instead of
        // address 0.
        each_context(m, scope, [&](const RecMeasureContext& c) {
            first = any ? std::min(first, address_of(c)) : address_of(c);
            last = any ? std::max(last, address_of(c)) : address_of(c);
            any = true;
        });
        if (any)
            value->push_back(kind == REC_FIGURE_FIRST ? first : last);
        return 1;
    }
    case REC_FIGURE_BRANCHES:
        return count([](const RecMeasureContext& c) { return rec_row_is_conditional_branch(c.instruction.mnemonic); });
    case REC_FIGURE_PROVEN:
        return count([](const RecMeasureContext& c) { return c.facts.branch_proof != REC_BRANCH_BOTH; });
    case REC_FIGURE_RETURNS:
        value->assign(3, 0);
        each_context(m, scope, [&](const RecMeasureContext& c) {
            const RecMnemonic r = c.instruction.mnemonic;
            (*value)[0] += r == REC_RTS;
            (*value)[1] += r == REC_RTL;
            (*value)[2] += r == REC_RTI;
        });
        return 1;
    case REC_FIGURE_STRADDLES:
        return count(straddles);
    case REC_FIGURE_STRADDLE:
        // One address can have different lengths in different modes, so each length that crosses
        // the page is listed once, in ascending order.
        each_at(m, scope, s->value, [&](const RecMeasureContext& c) {
            if (straddles(c) && std::find(value->begin(), value->end(), c.row.length) == value->end())
                value->push_back(c.row.length);
        });
        std::sort(value->begin(), value->end());
        return 1;
    case REC_FIGURE_POINTER_READS:
        return count([](const RecMeasureContext& c) { return c.row.pointer_reads > 0; });
    case REC_FIGURE_COPIES:
        value->assign(4, 0);
        // Slot 0 counts one-byte rows and slot 3 four-byte rows; any other length is left out.
        each_context(m, scope, [&](const RecMeasureContext& c) {
            if (c.row.length >= 1 && c.row.length <= 4)
                ++(*value)[c.row.length - 1u];
        });
        return 1;
    case REC_FIGURE_SUCCESSOR_KEYS:
        each_context(m, scope, [&](const RecMeasureContext& c) { n += successor_keys(c); });
        value->push_back(n);
        return 1;
    case REC_FIGURE_CONTINUATION_MEMBERS:
        each_context(m, scope, [&](const RecMeasureContext& c) { n += c.facts.continuation_count; });
        value->push_back(n);
        return 1;
    case REC_FIGURE_CONTINUATION:
        // The subject here is a full key, not an address. The lookup goes by address, and the test
        // inside picks the one mode.
        each_at(m, scope, s->value >> 3, [&](const RecMeasureContext& c) {
            if (c.key == s->value)
                value->push_back(c.facts.continuation_count);
        });
        return 1;
    case REC_FIGURE_FLAG:
        return count([&](const RecMeasureContext& c) { return (c.row.timing_flags & s->value) != 0; });
    case REC_FIGURE_FLAGS_NONE:
        return count([](const RecMeasureContext& c) { return c.row.timing_flags == 0; });
    case REC_FIGURE_BASE_CYCLES:
    case REC_FIGURE_CYCLES: {
        // A histogram serves both kinds. With two contexts at 2 cycles and one at 6,
        // REC_FIGURE_CYCLES gives the pairs 2, 2, 6, 1 and REC_FIGURE_BASE_CYCLES gives the lowest
        // and highest, 2 and 6.
        std::vector<uint32_t> by_cycles(256, 0);
        each_context(m, scope, [&](const RecMeasureContext& c) { ++by_cycles[c.row.base_cycles]; });
        for (uint32_t cycles = 0; cycles < 256; ++cycles) {
            if (by_cycles[cycles] == 0)
                continue;
            if (kind == REC_FIGURE_CYCLES) {
                value->push_back(cycles);
                value->push_back(by_cycles[cycles]);
            } else if (value->empty()) {
                *value = {cycles, cycles};
            } else {
                (*value)[1] = cycles;
            }
        }
        return 1;
    }
    case REC_FIGURE_SERVICE:
        // Counts contexts that call the service at least once, while the next kind adds up the
        // calls. The subject is the service's index in kRecServiceNames and must be below
        // REC_SERVICE_COUNT.
        return count([&](const RecMeasureContext& c) { return c.services[s->value] > 0; });
    case REC_FIGURE_SERVICE_SITES:
        each_context(m, scope, [&](const RecMeasureContext& c) { n += c.services[s->value]; });
        value->push_back(n);
        return 1;
    case REC_FIGURE_CLASS:
    case REC_FIGURE_WIDTH:
    case REC_FIGURE_CLASS_MODE:
        return count([&](const RecMeasureContext& c) {
            const RecInstruction& in = c.instruction;
            // A long jump has the mnemonic JMP, so a class can ask for it through a bit of its
            // own. It also passes through the plain JMP bit, as long as the class admits the long
            // form.
            const bool jml = in.mnemonic == REC_JMP && in.form == REC_FORM_LONG && has_bit(s->mnemonics, REC_FIGURE_JML);
            const bool of_width = kind != REC_FIGURE_WIDTH || rec_decode_operation_width(&in) == s->width;
            const bool in_mode = kind != REC_FIGURE_CLASS_MODE || (rec_figures_class_modes(s->value) >> (c.key & 7) & 1);
            return (has_bit(s->mnemonics, in.mnemonic) || jml) && (s->forms >> in.form & 1) && of_width && in_mode;
        });
    case REC_FIGURE_ENTRY:
        // Lists the modes admitted at the entry. An address that is no entry gives an empty list.
        if (is_entry(m, scope, s->value))
            each_at(m, scope, s->value, [&](const RecMeasureContext& c) { value->push_back(c.key & 7); });
        return 1;
    case REC_FIGURE_OUT: {
        uint32_t last_site = 0xFFFFFFFFu;
        each_context(m, scope, [&](const RecMeasureContext& c) {
            bool out = false;
            each_edge(m, c, [&](uint32_t target, uint8_t transfer) {
                const uint32_t to = target >> 3;
                out = out || (transfer == s->value && !in_scope(scope, to) &&
                              (s->destination == REC_FIGURE_ANY || s->destination == to));
            });
            // A site counts once however many of its modes leave the scope, since the modes of an
            // address come one after another.
            if (out && address_of(c) != last_site) {
                ++n;
                last_site = address_of(c);
            }
        });
        value->push_back(n);
        return 1;
    }
    case REC_FIGURE_NMI_STORE: {
        bool found = false;
        each_at(m, scope, s->value, [&](const RecMeasureContext& c) {
            uint32_t effect = 0;
            // The first mode that proves to be a store settles the effect, so the result holds one
            // value at most.
            if (!found && nmi_store(m, c, &effect)) {
                value->push_back(effect);
                found = true;
            }
        });
        return 1;
    }
    case REC_FIGURE_REGISTER:
        return count([&](const RecMeasureContext& c) { return named_register(c.instruction) == s->value; });
    case REC_FIGURE_REGISTERS:
        return count([&](const RecMeasureContext& c) {
            // The subject's registers must be sorted for this search.
            return std::binary_search(s->registers.begin(), s->registers.end(), named_register(c.instruction));
        });
    case REC_FIGURE_REP_SEP:
        // Only the width bits count: REP #$31 names M and X as REP #$30 does.
        return count([&](const RecMeasureContext& c) {
            const RecInstruction& in = c.instruction;
            return in.mnemonic == s->value && in.form == REC_FORM_IMMEDIATE && (in.operand & 0x30) == s->bits;
        });
    case REC_FIGURE_PAGE_LEAVING:
        return count([&](const RecMeasureContext& c) { return leaves_page(m, c, s->value); });
    case REC_FIGURE_MODE_RUN:
        // The address must be the first of a run, not merely inside one. The result is the run's
        // last address, its instruction count and then its modes in ascending order.
        for (const ModeRun& run : mode_runs(m, scope))
            if (run.first == s->value) {
                *value = {run.last, run.count};
                for (uint8_t mode = 0; mode < 8; ++mode)
                    if (run.modes >> mode & 1)
                        value->push_back(mode);
            }
        return 1;
    case REC_FIGURE_TRANSFER_ENTRY:
        if (is_transfer_entry(m, scope, s->value))
            each_at(m, scope, s->value, [&](const RecMeasureContext& c) { value->push_back(c.key & 7); });
        return 1;
    case REC_FIGURE_TRANSFER_ENTRIES: {
        std::vector<uint32_t> items;
        // Counted through the item list, which holds distinct addresses, so an entry in several
        // modes counts once.
        rec_measure_items(m, scope, REC_FIGURE_TRANSFER_ENTRY, &items);
        value->push_back(uint32_t(items.size()));
        return 1;
    }
    case REC_FIGURE_REGISTER_NAMED:
        return count([&](const RecMeasureContext& c) { return named_register(c.instruction) == s->value; });
    case REC_FIGURE_ARRIVALS:
        *value = transfers_to(m, scope, s->value);
        return 1;
    case REC_FIGURE_ROUTINE:
        value->push_back(routine_contexts(m, scope, s->value));
        return 1;
    case REC_FIGURE_NMI_ONLY:
        return count([](const RecMeasureContext& c) { return (c.marks & REC_MEASURE_OFF_MAIN_LINE) != 0; });
    case REC_FIGURE_NMI_ONLY_MODE:
        return count(
            [&](const RecMeasureContext& c) { return (c.marks & REC_MEASURE_OFF_MAIN_LINE) && (c.key & 7) == s->value; });
    case REC_FIGURE_NMI_PER_CALL_SET:
        return count([](const RecMeasureContext& c) { return (c.marks & REC_MEASURE_NMI_PER_CALL) != 0; });
    case REC_FIGURE_NMI_JOIN_ONLY:
        return count(
            [](const RecMeasureContext& c) { return rule_member(c) && !(c.marks & REC_MEASURE_NMI_PER_CALL); });
    default:
        return 0;
    }
}

// Lists the subjects of a kind found in the scope, sorted and without repeats: instruction
// addresses, or register addresses for REC_FIGURE_REGISTER. A decoded measure is required whatever
// the kind, and a kind that has no items gives an empty list and still returns 1.
int rec_measure_items(const RecMeasure* m, const RecFigureScope* scope, uint8_t kind, std::vector<uint32_t>* items)
{
    if (m == nullptr || scope == nullptr || items == nullptr || !m->decoded)
        return 0;
    items->clear();
    each_context(m, scope, [&](const RecMeasureContext& c) {
        const uint32_t address = address_of(c);
        // All bits set means "no item"; it cannot clash with a 24-bit address or a register.
        uint32_t item = 0xFFFFFFFFu;
        uint32_t effect = 0;
        switch (kind) {
        case REC_FIGURE_STRADDLE:
            item = straddles(c) ? address : item;
            break;
        case REC_FIGURE_ENTRY:
        case REC_FIGURE_TRANSFER_ENTRY:
            item = address;  // tested once per address below
            break;
        case REC_FIGURE_NMI_STORE:
            item = nmi_store(m, c, &effect) ? address : item;
            break;
        case REC_FIGURE_REGISTER:
            item = named_register(c.instruction) != 0 ? named_register(c.instruction) : item;
            break;
        default:
            break;
        }
        // Dropping neighbouring repeats here leaves one candidate per address when it has several
        // modes, which spares the costly entry tests below from running again for each mode.
        if (item != 0xFFFFFFFFu && (items->empty() || items->back() != item))
            items->push_back(item);
    });
    // The entry tests look at all modes of an address together, so they run after the walk on the
    // gathered addresses.
    if (kind == REC_FIGURE_ENTRY || kind == REC_FIGURE_TRANSFER_ENTRY) {
        std::vector<uint32_t> entries;
        for (uint32_t address : *items)
            if (kind == REC_FIGURE_ENTRY ? is_entry(m, scope, address) : is_transfer_entry(m, scope, address))
                entries.push_back(address);
        *items = entries;
    }
    // Runs span many contexts and cannot be found one context at a time, so the walk above adds
    // nothing for this kind.
    if (kind == REC_FIGURE_MODE_RUN)
        for (const ModeRun& run : mode_runs(m, scope))
            items->push_back(run.first);
    // Registers are met in program order, and the same one can turn up again far apart, so the
    // neighbour test above is not enough to make the list unique.
    std::sort(items->begin(), items->end());
    items->erase(std::unique(items->begin(), items->end()), items->end());
    return 1;
}
