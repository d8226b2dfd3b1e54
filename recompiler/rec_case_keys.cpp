// Step keys held to the program's figures: see rec_case_keys.h.
#include "recompiler/rec_case_keys.h"

#include "recompiler/rec_case_kinds.h"

#include <map>
#include <vector>

namespace {

// One figure that gives an address's exact modes, or a run's.
struct ExactModes {
    uint32_t first, last;  // the addresses it covers (one for modes, entry, transfer-entry)
    uint32_t modes;        // bit m for mode m
    const std::string* where;
};

// What the figures say of addresses and keys, gathered once for a file.
struct KeyIndex {
    // A multimap, since several figures may speak of one address. All of them are kept, because a
    // key must agree with each.
    std::multimap<uint32_t, ExactModes> by_address;  // modes, entry, transfer-entry
    std::vector<ExactModes> runs;                    // mode-run
    // The first figure to name a key is the one kept and later reported. The strings pointed to
    // belong to the figures or are static, so an index must not outlive the figures it was made
    // from.
    std::map<uint32_t, const std::string*> named;    // keys a continuation figure or branch fact names
    std::vector<uint32_t> scope_modes;               // the modes each scope's contexts can be in
    // Each scope's first and last instruction address, where its compared
    // figures give them (0 and 0xFFFFFFFF when not): no instruction of the
    // scope starts before the one or after the other.
    std::vector<uint32_t> first, last;
};

// The modes the scopes around the address leave open (all five when none
// says), and the name of the scope that narrows them most.
uint32_t modes_of_scopes_around(const RecFigures& figures, const KeyIndex& index, uint32_t address,
                                const std::string** name)
{
    // 0x8F has bits 0, 1, 2, 3 and 7 set, which are the five modes. If no scope covers the address
    // this value is returned and *name is left untouched, so the caller must set it to null
    // beforehand.
    uint32_t modes = 0x8F;
    // Above any possible count of modes, so the first scope found around the address always gives
    // a name.
    uint32_t fewest = 9;
    for (size_t i = 0; i < figures.scopes.size() && i < index.scope_modes.size(); ++i) {
        bool around = false;
        for (const RecAddressRange& piece : figures.scopes[i].pieces)
            around = around || (address >= piece.first && address <= piece.last);
        if (!around)
            continue;
        // Between a scope's pieces and its first and last instruction there may be addresses where
        // no instruction starts. There the scope counts as admitting no mode, which also makes it
        // the narrowest one.
        const bool outside = address < index.first[i] || address > index.last[i];
        const uint32_t scope_modes = outside ? 0 : index.scope_modes[i];
        // Every scope around the address must allow a mode, so the masks are intersected. Scopes
        // with 0x03 and 0x06 leave 0x02, mode 1 alone. Both have two modes, and the strict
        // comparison below then keeps the name of the one listed first.
        modes &= scope_modes;
        const uint32_t count = uint32_t(__builtin_popcount(scope_modes));
        if (count < fewest) {
            fewest = count;
            *name = &figures.scopes[i].name;
        }
    }
    return modes;
}

constexpr const char* kBranchFact = "a proven branch fact";

uint32_t mode_of(uint32_t key)
{
    return key & 7;
}

uint32_t address_of(uint32_t key)
{
    return key >> 3;
}

std::string modes_text(uint32_t modes)
{
    std::string text;
    for (uint32_t m = 0; m < 8; ++m) {
        if (((modes >> m) & 1) == 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += rec_decode_mode_name(m);
    }
    return text.empty() ? "none" : text;
}

KeyIndex index_of(const RecFigures& figures, const RecProgramFacts* facts)
{
    // Static because the index keeps its address after this function has returned; a local string
    // would leave a dangling pointer in named.
    static const std::string branch_fact = kBranchFact;
    KeyIndex index;
    for (const RecFigure& f : figures.figures) {
        // The test for an empty value also guards the reads of value[0] below.
        if (f.stated || f.any || f.value.empty())
            continue;
        const bool exact = f.kind == REC_FIGURE_MODES || f.kind == REC_FIGURE_ENTRY || f.kind == REC_FIGURE_TRANSFER_ENTRY;
        if (exact || f.kind == REC_FIGURE_MODE_RUN) {
            // A run's value is its last address, its count and its modes.
            const size_t from = exact ? 0 : 2;
            // Each listed mode becomes one bit, so repeats do no harm, and values of 8 or more are
            // ignored. A run whose value is last, count, 0, 1 gives 0x03; starting at index 2
            // keeps the address and the count from being read as modes.
            uint32_t modes = 0;
            for (size_t i = from; i < f.value.size(); ++i)
                modes |= f.value[i] < 8 ? 1u << f.value[i] : 0;
            const ExactModes m{f.subject.value, exact ? f.subject.value : f.value[0], modes, &f.where};
            if (exact)
                index.by_address.emplace(m.first, m);
            else
                index.runs.push_back(m);
        } else if (f.kind == REC_FIGURE_CONTINUATION && f.value[0] > 0) {
            index.named.emplace(f.subject.value, &f.where);
        }
    }
    // The defaults cover every address, so a scope without first and last figures puts nothing
    // outside itself.
    index.first.assign(figures.scopes.size(), 0);
    index.last.assign(figures.scopes.size(), 0xFFFFFFFFu);
    for (const RecFigure& f : figures.figures) {
        // The scope number is checked because it indexes the two vectors just sized from
        // figures.scopes.
        if (f.stated || f.value.empty() || f.scope >= figures.scopes.size())
            continue;
        if (f.kind == REC_FIGURE_FIRST)
            index.first[f.scope] = f.value[0];
        else if (f.kind == REC_FIGURE_LAST)
            index.last[f.scope] = f.value[0];
    }
    // Added after the figures, and emplace does not replace, so a key named by both is reported
    // under its continuation figure.
    if (facts != nullptr)
        for (const RecProvenBranch& b : facts->branches)
            index.named.emplace(b.key, &branch_fact);
    index.scope_modes = rec_case_kinds_scope_modes(&figures);
    return index;
}

// Bank $7E-$7F is work RAM and $0000-$7FFF of the other banks holds no ROM:
// no context can be admitted there.
bool holds_no_rom(uint32_t address)
{
    const uint32_t bank = address >> 16;
    return (address & 0xFFFF) < 0x8000 || bank == 0x7E || bank == 0x7F;
}

// Answers one question: do the figures show that the key is a case, or, with expect_case 0, that
// it is none? It returns 1 with the evidence in *where, or 0 with the reason in *why. Silence is
// not proof either way: a key with a definite mode in ROM that no figure settles is refused in
// both directions.
int decided(const RecFigures& figures, const KeyIndex& index, uint32_t key, int expect_case, std::string* where,
            std::string* why)
{
    const uint32_t address = address_of(key);
    const uint32_t mode = mode_of(key);
    const bool any_mode = mode == REC_CASE_MODE_ANY;
    const std::string key_text = rec_cases_key_text(key);
    std::vector<ExactModes> exact;
    // Figures for the single address go in before the runs, so when both exist the evidence
    // reported from exact[0] is the more specific one.
    for (auto [at, end] = index.by_address.equal_range(address); at != end; ++at)
        exact.push_back(at->second);
    for (const ExactModes& run : index.runs)
        if (address >= run.first && address <= run.last)
            exact.push_back(run);
    uint32_t page_modes = 0;
    const std::string page = "page " + rec_cases_page_text(address >> 8);
    const auto page_at = figures.page_modes_index.find(address >> 8);
    // A page without a page-modes line says nothing, while a page whose line counts no context in
    // any mode rules out every key. Both leave page_modes at 0, so this flag has to tell them
    // apart.
    const bool page_given = page_at != figures.page_modes_index.end();
    if (page_given)
        for (uint32_t m = 0; m < 8; ++m)
            page_modes |= figures.page_modes[page_at->second].by_mode[m] != 0 ? 1u << m : 0;

    const std::string* scope = nullptr;
    const uint32_t scope_modes = modes_of_scopes_around(figures, index, address, &scope);
    const std::string scope_text = scope != nullptr ? "the scope " + *scope : std::string();

    // Tested before the figures, as the address alone settles it whichever way the question is
    // put.
    if (holds_no_rom(address)) {
        if (expect_case == 0) {
            *where = "the memory map";
            return 1;
        }
        *why = "the key " + key_text + " is no case: no ROM lies at " + rec_cases_address_text(address);
        return 0;
    }
    // A `*` key has no mode bit to test, so it is handled before one is formed, and expect_case
    // plays no part. It is refused only when the figures show no mode or several.
    if (any_mode) {
        if (scope_modes == 0 || (page_given && page_modes == 0)) {
            *why = "the key " + key_text + " takes the one mode admitted there, but " +
                   (scope_modes == 0 ? scope_text : page) + " admits no context";
            return 0;
        }
        for (const ExactModes& m : exact)
            if (m.modes == 0 || (m.modes & (m.modes - 1)) != 0) {
                *why = "the key " + key_text + " takes the one mode admitted there, but " + *m.where +
                       " gives the address the modes " + modes_text(m.modes);
                return 0;
            }
        *where = exact.empty() ? "no figure gives several modes" : *exact[0].where;
        return 1;
    }
    const uint32_t bit = 1u << mode;
    // To show that a key is no case, one source that leaves its mode out is enough. With modes 0
    // and 1 given (0x03), a key in mode 2 has bit 0x04, and the empty intersection decides it.
    if (expect_case == 0) {
        for (const ExactModes& m : exact)
            if ((m.modes & bit) == 0) {
                *where = *m.where;
                return 1;
            }
        if (page_given && (page_modes & bit) == 0) {
            *where = page;
            return 1;
        }
        if ((scope_modes & bit) == 0) {
            *where = scope_text;
            return 1;
        }
        *why = "nothing shows the key " + key_text + " is no case: no modes, entry, transfer-entry or mode-run line "
               "leaves its mode out, and " + page + (page_given ? " admits " + modes_text(page_modes) : " has no page-modes line");
        return 0;
    }
    // For an expected case every source is first searched for a contradiction, and only then for
    // proof. Accepting the first proof at once would let a key through that another figure rules
    // out.
    for (const ExactModes& m : exact)
        if ((m.modes & bit) == 0) {
            *why = "the key " + key_text + " is no case by " + *m.where + " (the modes " + modes_text(m.modes) + ")";
            return 0;
        }
    if (page_given && (page_modes & bit) == 0) {
        *why = "the key " + key_text + " is no case: " + page + " admits " + modes_text(page_modes);
        return 0;
    }
    if ((scope_modes & bit) == 0) {
        *why = "the key " + key_text + " is no case: " + scope_text + " admits " + modes_text(scope_modes);
        return 0;
    }
    // Every figure in this list has passed the loop above, so each one includes the key's mode and
    // the first can stand as the evidence.
    if (!exact.empty()) {
        *where = *exact[0].where;
        return 1;
    }
    const auto named = index.named.find(key);
    if (named != index.named.end()) {
        *where = *named->second;
        return 1;
    }
    // A page is evidence only when it admits this one mode. If it admits modes 0 and 2 (0x05), a
    // key in mode 2 is possible but not decided. The scopes are held to the same rule below.
    if (page_given && page_modes == bit) {
        *where = page;
        return 1;
    }
    if (scope_modes == bit) {
        *where = scope_text;
        return 1;
    }
    *why = "no figure decides the key " + key_text + ": no modes, entry, transfer-entry or mode-run line gives the "
           "address's modes, no continuation line or branch fact names the key, and " + page +
           (page_given ? " admits " + modes_text(page_modes) : " has no page-modes line");
    return 0;
}

bool restores_its_context(const std::string& reason)
{
    // For stops with these reasons undecided() does not look at the stop's context, so the figures
    // need not settle that key.
    return reason == "UNPROVED_SUCCESSOR_CONTEXT" || reason.find("_CONTINUATION") != std::string::npos;
}

// The first reason a step's keys are not decided, or empty when they are.
std::string undecided(const RecFigures& figures, const KeyIndex& index, const RecStep& step)
{
    const RecCaseStop& stop = step.stop;
    const bool stops_unknown = stop.given && stop.reason == "UNKNOWN_SCPU_CONTEXT";
    // The step's own key is the unknown context when the stop names it, or, if the stop gives no
    // context, when it names the key's address. The step is then right only if its key is no case,
    // so the expectation passed to decided() turns round.
    const bool own_unknown =
        stops_unknown && (stop.has_context ? stop.context == step.key
                                           : stop.has_address && stop.address == address_of(step.key));
    std::string where, why;
    if (!decided(figures, index, step.key, own_unknown ? 0 : 1, &where, &why))
        return why;
    // A stop in the step's own context was settled just above, so only a different key is looked
    // up. For an unknown-context stop that key too must be shown to be no case.
    if (stop.given && stop.has_context && stop.context != step.key && !restores_its_context(stop.reason) &&
        !decided(figures, index, stop.context, stops_unknown ? 0 : 1, &where, &why))
        return "the stop's context: " + why;
    return "";
}

} // namespace

int rec_case_keys_decided(const RecFigures* figures, const RecProgramFacts* facts, uint32_t key, int expect_case,
                          std::string* where, std::string* why)
{
    std::string unused_where, unused_why;
    if (figures == nullptr)
        return 0;
    // The index is built anew for each call, which suits a single key; a whole file goes through
    // rec_case_keys_hold, which builds it once.
    return decided(*figures, index_of(*figures, facts), key, expect_case, where != nullptr ? where : &unused_where,
                   why != nullptr ? why : &unused_why);
}

uint32_t rec_case_keys_hold(RecCaseFile* file, const RecFigures* figures, const RecProgramFacts* facts)
{
    if (file == nullptr || figures == nullptr)
        return 0;
    const KeyIndex index = index_of(*figures, facts);
    uint32_t refused = 0;
    std::vector<RecCase> kept;
    kept.reserve(file->cases.size());
    for (RecCase& c : file->cases) {
        // Only steps that name their key are checked. Other kinds of case, and steps whose key is
        // chosen by kind, get an empty reason and are kept.
        const std::string why =
            c.kind == REC_CASE_STEP && !c.step.by_kind.given ? undecided(*figures, index, c.step) : std::string();
        if (why.empty()) {
            kept.push_back(std::move(c));
            continue;
        }
        // Refusals are added to those the file already has, while the returned count covers only
        // this call.
        file->refusals.push_back(c.file + " line " + std::to_string(c.line) + ": \"" + c.name + "\": " + why);
        ++refused;
    }
    // The kept cases replace the old list in their former order; a refused case survives only as
    // its line in refusals.
    file->cases = std::move(kept);
    return refused;
}
