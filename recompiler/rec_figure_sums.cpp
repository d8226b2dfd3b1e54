// The consistency of a program's data on its own.
#include "recompiler/rec_figure_sums.h"

#include "recompiler/rec_case_kinds.h"
#include "recompiler/rec_decode.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// The checks treat a group of `mode` figures as complete when all five of these are given, so the
// tests against 5 depend on this list's length. The highest number is 7, which is why counts
// indexed by mode have eight slots.
const uint8_t kModes[] = {0, 1, 2, 3, 7};

// One figure as the sums see it: the kind, its subject as text, its value
// and where it came from.
struct Given {
    uint8_t kind;
    RecFigureSubject subject;
    std::vector<uint32_t> value;
    // Opens a fault about this figure, and is quoted in parentheses when a fault about another
    // figure refers to this one.
    std::string where;
    bool any;  // `*`: no value to add or compare
};

// A scope's figures by the text of their kind and subject.
using Figures = std::map<std::string, Given>;

// Decides which kinds are added up over pages and compared with the scope around them. A kind not
// listed here gets no such sum: the first and last address, for instance, cannot be added. The
// `pages` kind is also absent because the caller counts it in its own way before it asks here. A
// new kind is left out of the sums until it is listed.
bool additive(uint8_t kind)
{
    switch (kind) {
    case REC_FIGURE_CONTEXTS: case REC_FIGURE_MODE: case REC_FIGURE_ADDRESSES: case REC_FIGURE_MULTI_MODE:
    case REC_FIGURE_DBR_SITES: case REC_FIGURE_BRANCHES: case REC_FIGURE_PROVEN: case REC_FIGURE_RETURNS:
    case REC_FIGURE_STRADDLES: case REC_FIGURE_POINTER_READS: case REC_FIGURE_NMI_OUTSIDE: case REC_FIGURE_COPIES:
    case REC_FIGURE_SUCCESSOR_KEYS: case REC_FIGURE_CONTINUATION_MEMBERS: case REC_FIGURE_CONTINUATION_SETS:
    case REC_FIGURE_FLAG: case REC_FIGURE_FLAGS_NONE: case REC_FIGURE_CYCLES: case REC_FIGURE_SERVICE:
    case REC_FIGURE_SERVICE_SITES: case REC_FIGURE_CLASS: case REC_FIGURE_WIDTH: case REC_FIGURE_CLASS_MODE:
    case REC_FIGURE_REGISTER:
    case REC_FIGURE_NMI_SET: case REC_FIGURE_NMI_MENDED: case REC_FIGURE_NMI_RULE_SET: case REC_FIGURE_NMI_MODE:
    case REC_FIGURE_REP_SEP: case REC_FIGURE_PAGE_LEAVING: case REC_FIGURE_NMI_RULE_ADDRESSES:
    case REC_FIGURE_NMI_OUTSIDE_ADDRESSES: case REC_FIGURE_REGISTERS: case REC_FIGURE_ROUTINE:
    case REC_FIGURE_NMI_ONLY: case REC_FIGURE_NMI_ONLY_MODE: case REC_FIGURE_NMI_PER_CALL_SET:
    case REC_FIGURE_NMI_JOIN_ONLY:
        return true;
    default:
        return false;
    }
}

// Add one value to a sum of the same kind: elementwise, or for the cycles
// by their (cycles, rows) pairs.
void add_value(uint8_t kind, const std::vector<uint32_t>& value, std::vector<uint32_t>* sum)
{
    // The sum starts empty and grows to the longest value seen, with missing elements counted as
    // zero: {3} plus {1, 2} gives {4, 2}.
    if (kind != REC_FIGURE_CYCLES) {
        sum->resize(std::max(sum->size(), value.size()), 0);
        for (size_t i = 0; i < value.size(); ++i)
            (*sum)[i] += value[i];
        return;
    }
    // The pairs must be merged by cycle count, since two pages can list different cycle counts at
    // the same index. {2, 10, 4, 3} plus {4, 5, 6, 1} gives {2, 10, 4, 8, 6, 1}. The map also
    // writes the result back in ascending cycle order, the order in which the caller's exact
    // comparison expects the scope's own pairs.
    std::map<uint32_t, uint32_t> rows;
    for (size_t i = 0; i + 1 < sum->size(); i += 2)
        rows[(*sum)[i]] += (*sum)[i + 1];
    for (size_t i = 0; i + 1 < value.size(); i += 2)
        rows[value[i]] += value[i + 1];
    sum->clear();
    for (const auto& [cycles, count] : rows) {
        sum->push_back(cycles);
        sum->push_back(count);
    }
}

// Whether every part of a sum is at most the value (the cycles: per cycle count).
bool at_most(uint8_t kind, const std::vector<uint32_t>& sum, const std::vector<uint32_t>& value)
{
    // Elements of the sum beyond the end of the value are held against zero, so a longer sum
    // passes only if its extra elements are zero. Elements that only the value has are not looked
    // at, because pages that did not give the figure may account for them.
    if (kind != REC_FIGURE_CYCLES) {
        for (size_t i = 0; i < sum.size(); ++i)
            if (sum[i] > (i < value.size() ? value[i] : 0))
                return false;
        return true;
    }
    // A cycle count that the scope does not list reads as zero rows from the map, so a page with
    // rows at that count makes the test fail. With a value of {2, 10, 4, 3}, a sum of {2, 8}
    // passes and {5, 1} does not.
    std::map<uint32_t, uint32_t> rows;
    for (size_t i = 0; i + 1 < value.size(); i += 2)
        rows[value[i]] = value[i + 1];
    for (size_t i = 0; i + 1 < sum.size(); i += 2)
        if (sum[i + 1] > rows[sum[i]])
            return false;
    return true;
}

// `from` and `step` select part of a flat list. For cycle pairs, 1 and 2 add only the row counts:
// {2, 10, 4, 3} gives 13. The defaults add every element.
uint32_t total(const std::vector<uint32_t>& value, size_t from = 0, size_t step = 1)
{
    uint32_t sum = 0;
    for (size_t i = from; i < value.size(); i += step)
        sum += value[i];
    return sum;
}

// Runs the checks and gathers their faults. A check never stops at a fault, so one wrong figure
// can be reported by several checks. `count` holds only the faults this checker added, whatever
// the caller's vector already contained.
struct Checker {
    const RecFigures* figures;
    std::vector<std::string>* faults;
    uint32_t count = 0;

    void fault(const std::string& where, const std::string& text)
    {
        faults->push_back(where + ": " + text);
        ++count;
    }

    // Null means the scope does not give the figure, which is different from giving zero. Most
    // checks therefore test the pointer before comparing, since `one` turns both cases into 0. The
    // pointer refers into the map, so it must not outlive it.
    const Given* find(const Figures& f, const std::string& name) const
    {
        auto at = f.find(name);
        return at != f.end() ? &at->second : nullptr;
    }

    uint32_t one(const Given* g) const
    {
        return g != nullptr && !g->value.empty() ? g->value[0] : 0;
    }

    static std::string name_of(const Given* g)
    {
        return rec_figures_name_text(g->kind, &g->subject);
    }

    // A kind's figures over the five modes: their sum, how many are given
    // and the first given.
    struct ByMode {
        // `given` counts the lines present, including those with the value zero. It tells a
        // complete set of modes, whose sum must match exactly, from a partial one, whose sum is
        // only a lower bound.
        uint32_t sum;
        uint32_t given;
        const Given* first;
    };
    // Each figure is looked up by the text it would have as a map key, so the lookup works only
    // while keys are built by the same `rec_figures_name_text`. `first` is the lowest mode given
    // and supplies the source position for a fault about the sum.
    ByMode by_mode(const Figures& f, uint8_t kind) const
    {
        ByMode out{0, 0, nullptr};
        for (uint8_t m : kModes) {
            RecFigureSubject s{};
            s.value = m;
            const Given* g = find(f, rec_figures_name_text(kind, &s));
            out.sum += one(g);
            out.given += g != nullptr;
            out.first = out.first != nullptr ? out.first : g;
        }
        return out;
    }

    // The checks inside one scope.
    void within(const std::string& scope, const RecFigureScope* pieces, const Figures& f)
    {
        // The contexts are the measure for much of what follows: a complete breakdown must add up
        // to them and a partial one must not exceed them. A check whose figures are not all given
        // is passed over, so a sparse scope is not at fault for what it omits.
        const Given* contexts = find(f, "contexts");
        const uint32_t n = one(contexts);
        // `exact` asks for equality, otherwise the sum may also be lower. Nothing is reported when
        // the scope gives no contexts or when `g`, the figure to blame, is null. Callers can
        // therefore pass a null figure with a sum of 0.
        auto against_contexts = [&](const Given* g, uint32_t sum, bool exact, const char* what) {
            if (contexts == nullptr || g == nullptr)
                return;
            if (exact ? sum != n : sum > n)
                fault(g->where, scope + " " + what + " add up to " + std::to_string(sum) + ", but its contexts are " +
                                    std::to_string(n) + " (" + contexts->where + ")");
        };
        const ByMode modes = by_mode(f, REC_FIGURE_MODE);
        // With contexts 10, modes giving 6 and 3 pass while other modes are not given, because
        // those may hold the missing one. Once all five are given, a sum of 9 is a fault.
        against_contexts(modes.first, modes.sum, modes.given == 5, "the modes");
        const Given* copies = find(f, "copies");
        against_contexts(copies, copies != nullptr ? total(copies->value) : 0, true, "the copies");
        const Given* cycles = find(f, "cycles");
        against_contexts(cycles, cycles != nullptr ? total(cycles->value, 1, 2) : 0, true, "the cycles");
        const Given* range = find(f, "base-cycles");
        // The cycle pairs are expected in ascending order, so the first element is the lowest
        // cycle count and the second from last is the highest. Cycles {2, 10, 4, 3, 7, 1} need a
        // range of 2 and 7. The emptiness test must come first, as both reads need at least one
        // pair.
        if (cycles != nullptr && range != nullptr && !cycles->value.empty() &&
            (range->value[0] != cycles->value.front() || range->value[1] != cycles->value[cycles->value.size() - 2]))
            fault(range->where, scope + " base-cycles is not the range of its cycles (" + cycles->where + ")");
        const Given* rule = find(f, "nmi-rule-set");
        const Given* outside = find(f, "nmi-outside");
        if (rule != nullptr && outside != nullptr)
            against_contexts(outside, one(rule) + one(outside), true, "the NMI rule's members and the contexts outside");
        const Given* set = find(f, "nmi-set");
        const Given* mended = find(f, "nmi-mended");
        if (set != nullptr && rule != nullptr && mended != nullptr && one(set) != one(rule) + one(mended))
            fault(set->where, scope + " nmi-set is not nmi-rule-set plus nmi-mended");
        // A count's figures by mode add up to it (at most, when some are left out).
        auto by_mode_against = [&](const Given* whole, uint8_t kind, const char* what) {
            const ByMode modes = by_mode(f, kind);
            if (whole != nullptr && modes.first != nullptr &&
                (modes.given == 5 ? modes.sum != one(whole) : modes.sum > one(whole)))
                fault(modes.first->where, scope + " " + what + " by mode add up to " + std::to_string(modes.sum) +
                                              ", but " + name_of(whole) + " is " + std::to_string(one(whole)));
        };
        by_mode_against(rule, REC_FIGURE_NMI_MODE, "the NMI rule's members");
        // Off the main line is outside the rule's set; by mode it adds up.
        const Given* nmi_only = find(f, "nmi-only");
        if (nmi_only != nullptr && outside != nullptr && one(nmi_only) > one(outside))
            fault(nmi_only->where, scope + " nmi-only is above nmi-outside (" + outside->where + ")");
        by_mode_against(nmi_only, REC_FIGURE_NMI_ONLY_MODE, "the contexts off the main line");
        // The sum over the modes can be right while a single mode is too high, so each mode is
        // also held against the scope's own count for that mode.
        for (uint8_t m : kModes) {
            RecFigureSubject s{};
            s.value = m;
            const Given* only = find(f, rec_figures_name_text(REC_FIGURE_NMI_ONLY_MODE, &s));
            const Given* all = find(f, rec_figures_name_text(REC_FIGURE_MODE, &s));
            if (only != nullptr && all != nullptr && one(only) > one(all))
                fault(only->where, scope + " " + name_of(only) + " is above its " + name_of(all) + " (" + all->where + ")");
        }
        // Pairing each return with its own call keeps only some of the
        // rule's members; the others are members only through the join.
        const Given* per_call = find(f, "nmi-per-call-set");
        const Given* join_only = find(f, "nmi-join-only");
        for (const Given* part : {per_call, join_only})
            if (part != nullptr && rule != nullptr && one(part) > one(rule))
                fault(part->where, scope + " " + name_of(part) + " is above nmi-rule-set (" + rule->where + ")");
        // The two parts split the rule's members without overlap: with 40 members and 35 kept per
        // call, the join must account for exactly 5. The separate limits before this still catch a
        // part that is too large when the other one is not given.
        if (per_call != nullptr && join_only != nullptr && rule != nullptr &&
            one(per_call) + one(join_only) != one(rule))
            fault(join_only->where, scope + " nmi-per-call-set and nmi-join-only add up to " +
                                        std::to_string(one(per_call) + one(join_only)) + ", but nmi-rule-set is " +
                                        std::to_string(one(rule)) + " (" + rule->where + ")");
        const Given* addresses = find(f, "addresses");
        // Every address is in the rule's set or outside it, or both when
        // its modes differ; each side has at least one context per address.
        const Given* rule_addresses = find(f, "nmi-rule-addresses");
        const Given* outside_addresses = find(f, "nmi-outside-addresses");
        for (const Given* side : {rule_addresses, outside_addresses})
            if (side != nullptr && addresses != nullptr && one(side) > one(addresses))
                fault(side->where, scope + " " + name_of(side) + " is above its addresses (" + addresses->where + ")");
        // The two sides may overlap, so their sum has only a lower bound here. For 10 addresses, 7
        // inside and 5 outside means at least two are on both sides, which is allowed. 7 and 2
        // would leave one address on neither side, which is a fault.
        if (rule_addresses != nullptr && outside_addresses != nullptr && addresses != nullptr &&
            one(rule_addresses) + one(outside_addresses) < one(addresses))
            fault(addresses->where, scope + " has addresses neither in the NMI rule's set nor outside it");
        if (rule_addresses != nullptr && rule != nullptr && one(rule_addresses) > one(rule))
            fault(rule_addresses->where, scope + " nmi-rule-addresses is above nmi-rule-set (" + rule->where + ")");
        if (outside_addresses != nullptr && outside != nullptr && one(outside_addresses) > one(outside))
            fault(outside_addresses->where,
                  scope + " nmi-outside-addresses is above nmi-outside (" + outside->where + ")");
        // A REP's (SEP's) contexts by the bits they name are at most its
        // contexts (it has the immediate form only).
        for (const char* mnemonic : {"REP", "SEP"}) {
            // The count may be given for the immediate form or under `*` for the form. Either
            // serves as the limit, and the more specific one is preferred.
            const Given* immediate = find(f, std::string("class ") + mnemonic + " immediate");
            if (immediate == nullptr)
                immediate = find(f, std::string("class ") + mnemonic + " *");
            uint32_t named = 0;
            const Given* first = nullptr;
            // Position 8 is where the mnemonic starts, right after `rep-sep ` and its space. The
            // kind is tested first, so only names with that prefix are read at this position. A
            // change to how the name is written must be matched here.
            for (const auto& [name, g] : f)
                if (g.kind == REC_FIGURE_REP_SEP && name.compare(8, 3, mnemonic) == 0) {
                    named += one(&g);
                    first = first != nullptr ? first : &g;
                }
            if (immediate != nullptr && first != nullptr && named > one(immediate))
                fault(first->where, scope + " rep-sep " + mnemonic + " adds up to " + std::to_string(named) +
                                        ", more than its " + name_of(immediate) + " (" + immediate->where + ")");
        }
        // An address admitted in K modes has K contexts. The address count already covers one of
        // them, so K - 1 are added for each such address.
        uint32_t extra = 0;
        const Given* multi[6] = {};
        for (uint32_t k = 2; k <= 5; ++k) {
            RecFigureSubject s{};
            s.value = k;
            multi[k] = find(f, rec_figures_name_text(REC_FIGURE_MULTI_MODE, &s));
            extra += (k - 1) * one(multi[k]);
        }
        // The `modes` lines of addresses in K modes are at most multi-mode K.
        uint32_t modes_lines[6] = {};
        // Here the number of elements is the number of modes of the address. Addresses listed with
        // a single mode are skipped, as there is no multi-mode figure for one.
        for (const auto& [name, g] : f)
            if (g.kind == REC_FIGURE_MODES && g.value.size() >= 2 && g.value.size() <= 5)
                ++modes_lines[g.value.size()];
        for (uint32_t k = 2; k <= 5; ++k)
            if (multi[k] != nullptr && modes_lines[k] > one(multi[k]))
                fault(multi[k]->where, scope + " lists " + std::to_string(modes_lines[k]) + " addresses in " +
                                           std::to_string(k) + " modes, more than its multi-mode " +
                                           std::to_string(k));
        // With 10 addresses, 3 of them in two modes and 1 in three, the scope needs at least 10 +
        // 3 + 2 = 15 contexts. The test is not exact because multi-mode figures that are not given
        // count as zero.
        if (addresses != nullptr)
            against_contexts(addresses, one(addresses) + extra, false, "the addresses and their further modes");
        const Given* straddles = find(f, "straddles");
        uint32_t straddle_lines = 0;
        const Given* branches = find(f, "branches");
        const Given* proven = find(f, "proven");
        if (branches != nullptr && proven != nullptr && one(proven) > one(branches))
            fault(proven->where, scope + " has more proven branches than branches (" + branches->where + ")");
        for (const auto& [name, g] : f) {
            if (g.kind == REC_FIGURE_STRADDLE)
                ++straddle_lines;
            // Contexts naming any of a group's registers: at least those
            // naming each one, at most the scope's contexts.
            if (g.kind == REC_FIGURE_REGISTERS) {
                against_contexts(&g, one(&g), false, name.c_str());
                // A context naming one register of the group also names the group, so the group's
                // count cannot be below that of any member. Members without a figure of their own
                // are passed over.
                for (uint32_t r : g.subject.registers) {
                    RecFigureSubject s{};
                    s.value = r;
                    const Given* single = find(f, rec_figures_name_text(REC_FIGURE_REGISTER, &s));
                    if (single != nullptr && one(single) > one(&g))
                        fault(g.where, scope + " " + name + " is below " + name_of(single) + " (" + single->where + ")");
                }
            }
            // A routine's contexts in the scope are some of the scope's.
            if (g.kind == REC_FIGURE_ROUTINE)
                against_contexts(&g, one(&g), false, name.c_str());
            if (g.kind == REC_FIGURE_SERVICE_SITES) {
                // The sites and the contexts of a service share the same subject, so the subject
                // is reused with the other kind to find the partner. The site count may equal the
                // context count or exceed it, but not fall below it.
                RecFigureSubject s = g.subject;
                const Given* contexts_calling = find(f, rec_figures_name_text(REC_FIGURE_SERVICE, &s));
                if (contexts_calling != nullptr && one(contexts_calling) > one(&g))
                    fault(g.where, scope + " " + name + " is below the contexts that call it (" +
                                       contexts_calling->where + ")");
            }
            // An address a figure names must lie in its scope.
            uint32_t address = 0xFFFFFFFFu;
            if (g.kind == REC_FIGURE_MODES || g.kind == REC_FIGURE_STRADDLE || g.kind == REC_FIGURE_ENTRY ||
                g.kind == REC_FIGURE_NMI_STORE || g.kind == REC_FIGURE_TRANSFER_ENTRY || g.kind == REC_FIGURE_ARRIVALS)
                address = g.subject.value;
            else if (g.kind == REC_FIGURE_CONTINUATION)
                address = g.subject.value >> 3;
            else if ((g.kind == REC_FIGURE_FIRST || g.kind == REC_FIGURE_LAST) && !g.value.empty())
                address = g.value[0];
            // A run lies in one piece, both its ends.
            if (g.kind == REC_FIGURE_MODE_RUN && (piece_of(pieces, g.subject.value) < 0 ||
                                                  piece_of(pieces, g.subject.value) != piece_of(pieces, g.value[0])))
                fault(g.where, scope + " " + name + " does not lie in one piece of the scope");
            if (address != 0xFFFFFFFFu && piece_of(pieces, address) < 0)
                fault(g.where, scope + " " + name + " names an address outside the scope");
        }
        runs(scope, pieces, f);
        transfer_entries(scope, f);
        named_registers(scope, f);
        // The lines found may be fewer than the count, since the scope need not list them all, but
        // more lines than the count contradict it.
        if (straddles != nullptr && straddle_lines > one(straddles))
            fault(straddles->where, scope + " lists " + std::to_string(straddle_lines) +
                                        " straddling instructions, more than its straddles");
    }

    // The piece of a scope that holds an address: 0 for the program, -1 for none.
    static int piece_of(const RecFigureScope* pieces, uint32_t address)
    {
        // A scope without pieces stands for the whole program and holds every address, so callers
        // get piece 0 and treat it as a single piece. Otherwise both ends of a piece belong to it,
        // and the first piece that matches gives the index.
        if (pieces->pieces.empty())
            return 0;
        for (size_t i = 0; i < pieces->pieces.size(); ++i)
            if (address >= pieces->pieces[i].first && address <= pieces->pieces[i].last)
                return int(i);
        return -1;
    }

    // The runs of a scope are all its instructions (the list is exact): in
    // memory order without overlap, two next to each other in one piece and
    // bank in different modes, and together the scope's addresses, contexts, modes,
    // multi-mode addresses and first and last instruction.
    void runs(const std::string& scope, const RecFigureScope* pieces, const Figures& f)
    {
        std::vector<const Given*> list;
        for (const auto& [name, g] : f)
            if (g.kind == REC_FIGURE_MODE_RUN)
                list.push_back(&g);
        if (list.empty())
            return;
        // The map keeps the figures in the order of their text. The overlap test, and the use of
        // the front and back of the list as lowest and highest run, need the order of their start
        // addresses.
        std::sort(list.begin(), list.end(),
                  [](const Given* a, const Given* b) { return a->subject.value < b->subject.value; });
        uint32_t addresses = 0;
        uint32_t contexts = 0;
        uint32_t by_mode[8] = {};
        uint32_t by_k[6] = {};
        for (size_t i = 0; i < list.size(); ++i) {
            // A run's subject is its first address. Its value holds the last address, then the
            // number of instructions, then the modes. The code reads these without a length check,
            // so at least two elements must be there, and no more than five modes for `by_k` to
            // have a slot.
            const Given* g = list[i];
            const uint32_t count = g->value[1];
            const size_t k = g->value.size() - 2;
            // A run of 6 instructions in modes 0 and 1 adds 6 addresses and 12 contexts, 6 to each
            // of the two modes, and 6 to the addresses in two modes.
            addresses += count;
            contexts += count * uint32_t(k);
            for (size_t j = 2; j < g->value.size(); ++j)
                by_mode[g->value[j] & 7] += count;
            by_k[k] += count;
            if (i == 0)
                continue;
            // Comparing neighbours is enough to detect an overlap somewhere in the list. The
            // starts are sorted, so a run reaching past its neighbour into a later run also
            // overlaps that neighbour.
            const Given* before = list[i - 1];
            if (g->subject.value <= before->value[0])
                fault(g->where, scope + " " + name_of(g) + " overlaps " + name_of(before) + " (" + before->where + ")");
            else if (std::equal(g->value.begin() + 2, g->value.end(), before->value.begin() + 2, before->value.end()) &&
                     piece_of(pieces, g->subject.value) == piece_of(pieces, before->value[0]) &&
                     g->subject.value >> 16 == before->value[0] >> 16)
                fault(g->where, scope + " " + name_of(g) + " has the modes of " + name_of(before) + " before it (" +
                                    before->where + "): they are one run");
        }
        const Given* first = list.front();
        auto against = [&](const char* name, uint32_t sum) {
            const Given* g = find(f, name);
            // Equality is required even for a single figure, because the runs are taken as the
            // complete list. A figure that the scope does not give is left alone.
            if (g != nullptr && !g->value.empty() && g->value[0] != sum)
                fault(g->where, scope + " " + name + " is " + std::to_string(g->value[0]) + ", but its runs give " +
                                    std::to_string(sum) + " (" + first->where + ")");
        };
        against("addresses", addresses);
        against("contexts", contexts);
        for (uint8_t m : kModes) {
            RecFigureSubject s{};
            s.value = m;
            against(rec_figures_name_text(REC_FIGURE_MODE, &s).c_str(), by_mode[m]);
        }
        for (uint32_t k = 2; k <= 5; ++k) {
            RecFigureSubject s{};
            s.value = k;
            against(rec_figures_name_text(REC_FIGURE_MULTI_MODE, &s).c_str(), by_k[k]);
        }
        const Given* lowest = find(f, "first");
        if (lowest != nullptr && lowest->value[0] != first->subject.value)
            fault(lowest->where, scope + " first is not the first address of its first run (" + first->where + ")");
        const Given* highest = find(f, "last");
        if (highest != nullptr && highest->value[0] != list.back()->value[0])
            fault(highest->where,
                  scope + " last is not the last address of its last run (" + list.back()->where + ")");
    }

    // The transfer entries listed are all of them (the list is exact), and
    // the transfers that arrive somewhere make it one of them.
    void transfer_entries(const std::string& scope, const Figures& f)
    {
        const Given* count = find(f, "transfer-entries");
        const Given* first = nullptr;
        uint32_t lines = 0;
        for (const auto& [name, g] : f)
            if (g.kind == REC_FIGURE_TRANSFER_ENTRY) {
                ++lines;
                first = first != nullptr ? first : &g;
            }
        // A scope may give the count without listing any entries, so zero lines are no fault. Once
        // one line is present the list counts as complete and must match the count exactly.
        if (count != nullptr && lines > 0 && lines != one(count))
            fault(count->where, scope + " lists " + std::to_string(lines) + " transfer entries, but transfer-entries is " +
                                    std::to_string(one(count)));
        for (const auto& [name, g] : f) {
            if (g.kind != REC_FIGURE_ARRIVALS)
                continue;
            RecFigureSubject s{};
            s.value = g.subject.value;
            const Given* entry = find(f, rec_figures_name_text(REC_FIGURE_TRANSFER_ENTRY, &s));
            const bool some = total(g.value) > 0;
            // An arrival without an entry line is a fault only if the scope has settled its
            // entries, either by listing at least one or by stating a count of zero. If it gives
            // just a count of 5, for example, the missing line proves nothing.
            if (some && entry == nullptr && (first != nullptr || (count != nullptr && one(count) == 0)))
                fault(g.where, scope + " " + name + ", but the scope's transfer entries leave it out (" +
                                   (first != nullptr ? first : count)->where + ")");
            else if (!some && entry != nullptr)
                fault(g.where, scope + " " + name + " has none, but " + name_of(entry) + " is one (" + entry->where + ")");
        }
    }

    // A register the scope names is in its exact list of registers, and not
    // with none.
    void named_registers(const std::string& scope, const Figures& f)
    {
        const Given* list = nullptr;
        // Keeps the first register line found, which shows that the scope has a register list and
        // gives a source position for the fault. Without such a line there is nothing to check a
        // named register against.
        for (const auto& [name, g] : f)
            list = list == nullptr && g.kind == REC_FIGURE_REGISTER ? &g : list;
        for (const auto& [name, g] : f) {
            if (g.kind != REC_FIGURE_REGISTER_NAMED || list == nullptr)
                continue;
            RecFigureSubject s{};
            s.value = g.subject.value;
            const Given* listed = find(f, rec_figures_name_text(REC_FIGURE_REGISTER, &s));
            if (listed == nullptr)
                fault(g.where, scope + " " + name + ", but its register lines leave it out (" + list->where + ")");
            else if (!listed->any && one(listed) == 0)
                fault(g.where, scope + " " + name + ", but " + name_of(listed) + " says no context names it (" +
                                   listed->where + ")");
        }
    }
};

// The modes an address is admitted in are the same whichever figure gives
// them (modes, entry, transfer-entry) and whichever run holds it.
void same_modes(const RecFigures* figures, Checker* c)
{
    // This works across all scopes at once, since the same address can be described in several of
    // them. The first figure for an address becomes the reference and its text is kept so that a
    // later fault can point to it.
    struct Stated {
        std::vector<uint32_t> modes;
        std::string text;  // the figure and its line
    };
    std::map<uint32_t, Stated> by_address;
    struct Run {
        uint32_t first;
        uint32_t last;
        const RecFigure* figure;
    };
    std::vector<Run> runs;
    for (const RecFigure& f : figures->figures) {
        if (f.stated || f.any)
            continue;
        const std::string text = rec_figures_name_text(f.kind, &f.subject) + " (" + f.where + ")";
        if (f.kind == REC_FIGURE_MODE_RUN) {
            runs.push_back(Run{f.subject.value, f.value[0], &f});
            continue;
        }
        if (f.kind != REC_FIGURE_MODES && f.kind != REC_FIGURE_ENTRY && f.kind != REC_FIGURE_TRANSFER_ENTRY)
            continue;
        // `emplace` leaves an existing entry untouched, so later figures are compared with the
        // first one and not with each other. The mode lists are compared element by element, so
        // their order counts too.
        const auto [at, added] = by_address.emplace(f.subject.value, Stated{f.value, text});
        if (!added && at->second.modes != f.value)
            c->fault(f.where, rec_figures_name_text(f.kind, &f.subject) + " gives other modes than " + at->second.text);
    }
    // The runs wait until every address has been collected, because a run may come before the
    // figures it covers. The map is ordered by address, so `lower_bound` finds the first stated
    // address in the run and the loop ends after the run's last address.
    for (const Run& run : runs) {
        const std::vector<uint32_t> modes(run.figure->value.begin() + 2, run.figure->value.end());
        for (auto at = by_address.lower_bound(run.first); at != by_address.end() && at->first <= run.last; ++at)
            if (at->second.modes != modes)
                c->fault(run.figure->where, rec_figures_name_text(run.figure->kind, &run.figure->subject) +
                                                " gives other modes than " + at->second.text);
    }
}

// The modes an address is given in are among those its page and every scope
// around it admit (a `page-modes` count, a `mode M 0`, the modes left out
// when a scope's `mode` lines add up to its contexts, `contexts 0`).
void modes_admitted(const RecFigures* figures, Checker* c)
{
    // One bit mask per scope, in the order of the scopes, with bit M set when the scope admits
    // mode M.
    const std::vector<uint32_t> scope_modes = rec_case_kinds_scope_modes(figures);
    const auto check = [&](const RecFigure& f, uint32_t address, const std::vector<uint32_t>& modes) {
        // Modes 0 and 3 give the mask 1001 in binary. Against a scope mask of 0001, bit 3 remains
        // and the figure is at fault. Numbers of 8 and above are dropped, which keeps the shift
        // within the masks used here.
        uint32_t given = 0;
        for (uint32_t m : modes)
            given |= m < 8 ? 1u << m : 0;
        // A page is the address without its low eight bits. A page that is not in the index makes
        // no statement about modes, so only the scopes are checked for it.
        const auto page = figures->page_modes_index.find(address >> 8);
        if (page != figures->page_modes_index.end())
            for (uint32_t m = 0; m < 8; ++m)
                if ((given >> m & 1) && figures->page_modes[page->second].by_mode[m] == 0)
                    c->fault(f.where, rec_figures_name_text(f.kind, &f.subject) + " gives " + rec_decode_mode_name(m) +
                                          ", which the page's modes leave out (" +
                                          figures->page_modes[page->second].where + ")");
        for (size_t i = 0; i < figures->scopes.size() && i < scope_modes.size(); ++i)
            for (const RecAddressRange& piece : figures->scopes[i].pieces)
                if (address >= piece.first && address <= piece.last && (given & ~scope_modes[i]) != 0)
                    c->fault(f.where, rec_figures_name_text(f.kind, &f.subject) + " gives a mode the scope " +
                                          figures->scopes[i].name + " leaves out");
    };
    for (const RecFigure& f : figures->figures) {
        if (f.stated || f.any || f.value.empty())
            continue;
        if (f.kind == REC_FIGURE_MODES || f.kind == REC_FIGURE_ENTRY || f.kind == REC_FIGURE_TRANSFER_ENTRY)
            check(f, f.subject.value, f.value);
        else if (f.kind == REC_FIGURE_MODE_RUN && f.value.size() > 2)
            for (uint32_t address : {f.subject.value, f.value[0]})
                check(f, address, std::vector<uint32_t>(f.value.begin() + 2, f.value.end()));
    }
}

bool page_scope(const RecFigureScope& scope, uint32_t* page)
{
    // A page scope is exactly one piece of 256 bytes starting at a page border: 0x008100 to
    // 0x0081FF is page 0x81. `page` is written only when the result is true.
    if (scope.pieces.size() != 1 || (scope.pieces[0].first & 0xFF) != 0 ||
        scope.pieces[0].last - scope.pieces[0].first != 0xFF)
        return false;
    *page = scope.pieces[0].first >> 8;
    return true;
}

// Whether every piece of the scope begins and ends at a page border.
bool whole_pages(const RecFigureScope& scope)
{
    // Unlike a page scope, this may have several pieces and each may span many pages. A scope
    // without pieces, the whole program, passes because the loop finds nothing against it.
    for (const RecAddressRange& p : scope.pieces)
        if ((p.first & 0xFF) != 0 || (p.last & 0xFF) != 0xFF)
            return false;
    return true;
}

} // namespace

// Groups the figures by scope and builds a second set by page, then checks each page, each
// remaining scope on its own and against its pages, and finally the modes across all scopes. The
// page set must be complete before the scopes use it. The result is the number of faults appended
// to `faults`; a null argument gives 0, the same as finding none.
uint32_t rec_figure_sums_check(const RecFigures* figures, std::vector<std::string>* faults)
{
    if (figures == nullptr || faults == nullptr)
        return 0;
    Checker c{figures, faults};
    // Each scope's figures, and each page's (its scope's with its page and
    // page-modes lines).
    std::vector<Figures> scopes(figures->scopes.size());
    // Figures marked `stated` take no part in these sums. `f.scope` is used directly as an index,
    // so it must be valid for `figures->scopes`. Within one scope, a later figure with the same
    // text replaces the earlier one.
    for (const RecFigure& f : figures->figures)
        if (!f.stated)
            scopes[f.scope][rec_figures_name_text(f.kind, &f.subject)] = Given{f.kind, f.subject, f.value, f.where, f.any};
    std::map<uint32_t, Figures> pages;
    for (uint32_t s = 0; s < figures->scopes.size(); ++s) {
        uint32_t page = 0;
        if (page_scope(figures->scopes[s], &page)) {
            pages[page] = scopes[s];
        }
    }
    // Adds a number from a page line to the page's figures under the name a scope figure would
    // have, so `within` finds it no matter which form gave it. When the page already has the
    // figure, the first value stays and a different one is reported.
    auto give = [&](uint32_t page, uint8_t kind, uint32_t mode, uint32_t value, const std::string& where) {
        RecFigureSubject s{};
        s.value = mode;
        const std::string name = rec_figures_name_text(kind, &s);
        Figures& f = pages[page];
        auto at = f.find(name);
        if (at != f.end() && at->second.value != std::vector<uint32_t>{value})
            c.fault(where, "the page's " + name + " " + std::to_string(value) + " differs from " +
                               std::to_string(at->second.value[0]) + " at " + at->second.where);
        else if (at == f.end())
            f[name] = Given{kind, s, {value}, where, false};
    };
    for (const RecPageFigure& p : figures->pages)
        give(p.page, REC_FIGURE_CONTEXTS, 0, p.contexts, p.where);
    // A page-modes line supplies all five modes, zeros included, so the page's modes must then add
    // up exactly to its contexts.
    for (const RecPageModesFigure& p : figures->page_modes)
        for (uint8_t m : kModes)
            give(p.page, REC_FIGURE_MODE, m, p.by_mode[m], p.where);
    for (auto& [page, f] : pages) {
        // The page gets a scope with a single piece of its own 256 addresses, so that figures
        // naming an address outside it are caught. Page 0x0081 becomes addresses 0x008100 to
        // 0x0081FF and is reported as `page 00:81`.
        const RecFigureScope one{{RecAddressRange{page << 8, page << 8 | 0xFF}}, std::string()};
        char name[16];
        std::snprintf(name, sizeof name, "page %02X:%02X", unsigned(page >> 8 & 0xFF), unsigned(page & 0xFF));
        c.within(name, &one, f);
    }
    // The other scopes against the pages wholly inside them (a piece need not
    // begin or end at a page border).
    for (uint32_t s = 0; s < figures->scopes.size(); ++s) {
        const RecFigureScope& scope = figures->scopes[s];
        uint32_t own_page = 0;
        // Page scopes were already checked through the page set, and a second pass would report
        // the same faults twice.
        if (page_scope(scope, &own_page))
            continue;
        c.within(scope.name, &scope, scopes[s]);
        std::vector<const Figures*> inside;
        for (const auto& [page, f] : pages) {
            // A page counts only if a single piece holds all of it. A piece from 0x8080 to 0x82FF
            // contains pages 0x81 and 0x82 but not 0x80. The program has no pieces and takes in
            // every page.
            bool in = scope.pieces.empty();
            for (const RecAddressRange& p : scope.pieces)
                in = in || ((page << 8) >= p.first && (page << 8 | 0xFF) <= p.last);
            if (in)
                inside.push_back(&f);
        }
        if (inside.empty())
            continue;
        for (const auto& [name, g] : scopes[s]) {
            if (g.kind == REC_FIGURE_PAGES) {
                // Only pages known to have contexts are counted, so the scope's figure may be
                // higher, as other pages may simply not be given.
                uint32_t known = 0;
                for (const Figures* f : inside)
                    known += c.one(c.find(*f, "contexts")) > 0;
                if (known > c.one(&g))
                    c.fault(g.where, scope.name + " pages " + std::to_string(c.one(&g)) + ", but " +
                                         std::to_string(known) + " pages inside it have contexts");
                continue;
            }
            if (!additive(g.kind) || g.any)
                continue;
            std::vector<uint32_t> sum;
            // Counts the pages that give the figure, since a page that omits it is unknown, not
            // zero. This decides below whether the sum must match or is only a lower limit.
            size_t giving = 0;
            for (const Figures* f : inside) {
                const Given* p = c.find(*f, name);
                if (p != nullptr && !p->any) {
                    add_value(g.kind, p->value, &sum);
                    ++giving;
                }
            }
            if (giving == 0)
                continue;
            // Only a scope made of whole pages is the sum of its pages.
            const bool exact = giving == inside.size() && whole_pages(scope);
            // Suppose the pages that give the figure add up to 10. If each page in `inside` gives
            // it and the scope has whole pages, its value must be 10. Otherwise 12 passes, because
            // the rest may lie in other pages or in part of a page, and 9 is a fault.
            if (exact ? sum != g.value : !at_most(g.kind, sum, g.value))
                c.fault(g.where, scope.name + " " + name + " is " + rec_figures_value_text(g.kind, g.value) +
                                     ", but the pages inside it that give it add up to " +
                                     rec_figures_value_text(g.kind, sum));
        }
    }
    // The last two checks compare figures across scopes, so they read the original list instead of
    // the grouped maps. They add to the same checker, so their faults are in the returned count.
    same_modes(figures, &c);
    modes_admitted(figures, &c);
    return c.count;
}
