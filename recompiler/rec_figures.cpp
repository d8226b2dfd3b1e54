// Expected figures, the program data files that carry them, and their check
// against the analysis.
#include "recompiler/rec_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "recompiler/rec_decode.h"

namespace {

const char* const kNames[] = {"contexts", "mode", "pages", "continuation-sets", "nmi-set", "nmi-mended", "dbr-sites",
                              "nmi-rule-set"};
constexpr uint8_t kNameCount = sizeof kNames / sizeof kNames[0];
const uint8_t kModes[] = {0, 1, 2, 3, 7};

// A decimal count with nothing after it.
bool parse_count(const std::string& word, uint32_t* value)
{
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = uint32_t(std::strtoul(word.c_str(), nullptr, 10));
    return true;
}

// A page "BB:PP" in hexadecimal.
bool parse_page(const std::string& word, uint32_t* page)
{
    if (word.size() != 5 || word[2] != ':' ||
        word.find_first_not_of("0123456789ABCDEFabcdef:") != std::string::npos || word.find(':', 3) != std::string::npos)
        return false;
    *page = (uint32_t(std::strtoul(word.substr(0, 2).c_str(), nullptr, 16)) << 8) |
            uint32_t(std::strtoul(word.substr(3, 2).c_str(), nullptr, 16));
    return true;
}

bool parse_mode(const std::string& word, uint8_t* mode)
{
    for (uint8_t m : kModes)
        if (word == rec_decode_mode_name(m)) {
            *mode = m;
            return true;
        }
    return false;
}

std::string page_text(uint32_t page)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%02X", unsigned((page >> 8) & 0xFF), unsigned(page & 0xFF));
    return text;
}

// Keep a page record list ascending by page; 0 and the earlier record's
// place when the page is there already.
template <typename Record>
bool insert_page(std::vector<Record>* list, Record record, std::string* earlier)
{
    auto at = std::lower_bound(list->begin(), list->end(), record.page,
                               [](const Record& r, uint32_t page) { return r.page < page; });
    if (at != list->end() && at->page == record.page) {
        *earlier = at->where;
        return false;
    }
    list->insert(at, std::move(record));
    return true;
}

// Take one line (comment removed, not blank) into the figures; 0 and *why
// when it is refused.
bool add_line(const std::string& line, const std::string& where, RecFigures* figures, std::string* why)
{
    std::istringstream words(line);
    std::string what;
    words >> what;
    std::vector<std::string> rest;
    for (std::string word; words >> word;)
        rest.push_back(word);
    if (what == "page-modes") {
        RecPageModesFigure p{};
        p.where = where;
        bool ok = rest.size() >= 3 && rest.size() % 2 == 1 && parse_page(rest[0], &p.page);
        for (size_t i = 1; ok && i + 1 < rest.size(); i += 2) {
            uint8_t mode = 0;
            uint32_t count = 0;
            ok = parse_mode(rest[i], &mode) && parse_count(rest[i + 1], &count) && p.by_mode[mode] == 0;
            p.by_mode[mode] = count;
        }
        if (!ok) {
            *why = "expected \"page-modes BB:PP MODE COUNT ...\" with each mode once";
            return false;
        }
        std::string earlier;
        if (!insert_page(&figures->page_modes, p, &earlier)) {
            *why = "the modes of page " + rest[0] + " are given twice (also at " + earlier + ")";
            return false;
        }
        return true;
    }
    RecFigure f{};
    f.kind = kNameCount;
    f.where = where;
    for (uint8_t k = 0; k < kNameCount; ++k)
        if (what == kNames[k])
            f.kind = k;
    if (f.kind == kNameCount && what != "page") {
        *why = "no figure \"" + what + "\"";
        return false;
    }
    const bool two = what == "mode" || what == "page";
    if (rest.size() != (two ? 2u : 1u)) {
        *why = "expected a name and its count";
        return false;
    }
    if (what == "page") {
        RecPageFigure p{};
        p.where = where;
        std::string earlier;
        if (!parse_page(rest[0], &p.page) || !parse_count(rest[1], &p.contexts)) {
            *why = "expected \"page BB:PP COUNT\"";
            return false;
        }
        if (!insert_page(&figures->pages, p, &earlier)) {
            *why = "page " + rest[0] + " is given twice (also at " + earlier + ")";
            return false;
        }
        return true;
    }
    if ((f.kind == REC_FIGURE_MODE && !parse_mode(rest[0], &f.mode)) || !parse_count(rest.back(), &f.expected)) {
        *why = "malformed " + what;
        return false;
    }
    // A total may be repeated (each part of a program may state it), but
    // only with the same value.
    for (const RecFigure& g : figures->figures) {
        if (g.kind != f.kind || g.mode != f.mode)
            continue;
        if (g.expected == f.expected)
            return true;
        *why = what + (f.kind == REC_FIGURE_MODE ? " " + rest[0] : std::string()) + " is given again with " +
               rest.back() + " (" + std::to_string(g.expected) + " at " + g.where + ")";
        return false;
    }
    figures->figures.push_back(f);
    return true;
}

// The analysis's value of one figure.
uint32_t actual(const RecFigure& f, const RecAnalysis* analysis)
{
    uint32_t count = 0;
    switch (f.kind) {
    case REC_FIGURE_CONTEXTS:
        return uint32_t(analysis->list.contexts.size());
    case REC_FIGURE_MODE:
        for (const RecContext& c : analysis->list.contexts)
            count += (c.key & 7) == f.mode;
        return count;
    case REC_FIGURE_PAGES:
        return uint32_t(analysis->pages.size());
    case REC_FIGURE_CONTINUATION_SETS:
        for (const RecContext& c : analysis->list.contexts)
            count += c.facts.continuation_count > 0;
        return count;
    case REC_FIGURE_NMI_SET:
        return uint32_t(analysis->nmi_set.size());
    case REC_FIGURE_NMI_MENDED:
        return uint32_t(analysis->nmi_mended.size());
    case REC_FIGURE_NMI_RULE_SET:
        return uint32_t(analysis->nmi_set.size() - analysis->nmi_mended.size());
    default:
        return uint32_t(analysis->dbr_sites.size());
    }
}

} // namespace

int rec_figures_add(const char* name, const char* text, RecFigures* figures, RecProgramFacts* facts,
                    RecError* error)
{
    if (name == nullptr || text == nullptr || figures == nullptr)
        return rec_error_set(error, "no name, text or figures record");
    std::istringstream lines(text);
    std::string line;
    uint32_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string what;
        if (!(words >> what))
            continue;
        const std::string where = std::string(name) + " line " + std::to_string(number);
        std::string why;
        const bool taken = rec_analysis_is_fact(what) && facts != nullptr ? rec_analysis_add_fact(line, facts, &why)
                                                                : add_line(line, where, figures, &why);
        if (!taken)
            return rec_error_set(error, "%s: %s", where.c_str(), why.c_str());
    }
    return 1;
}

int rec_figures_parse(const char* text, RecFigures* figures, RecError* error)
{
    if (figures == nullptr)
        return rec_error_set(error, "no figures record");
    *figures = RecFigures{};
    return rec_figures_add("figures", text, figures, nullptr, error);
}

int rec_figures_any(const RecFigures* figures)
{
    return figures != nullptr && (!figures->figures.empty() || !figures->pages.empty() || !figures->page_modes.empty());
}

int rec_figures_check(const RecFigures* figures, const RecAnalysis* analysis, RecError* error)
{
    if (figures == nullptr || analysis == nullptr)
        return rec_error_set(error, "no figures or analysis");
    // The analysis's pages with their contexts by mode, ascending (the
    // contexts are sorted by key, and so by page).
    struct Found {
        uint32_t page;
        uint32_t contexts;
        uint32_t by_mode[8];
    };
    std::vector<Found> found;
    for (const RecContext& c : analysis->list.contexts) {
        const uint32_t page = c.key >> 11;
        if (found.empty() || found.back().page != page)
            found.push_back(Found{page, 0, {}});
        ++found.back().contexts;
        ++found.back().by_mode[c.key & 7];
    }
    if (!figures->pages.empty()) {
        // Walk both ascending page lists together; the first page where they
        // part is the one named.
        size_t i = 0;
        size_t j = 0;
        while (i < found.size() || j < figures->pages.size()) {
            const uint32_t have = i < found.size() ? found[i].page : 0xFFFFFFFFu;
            const uint32_t want = j < figures->pages.size() ? figures->pages[j].page : 0xFFFFFFFFu;
            const uint32_t page = std::min(have, want);
            const uint32_t got = have == page ? found[i].contexts : 0;
            const uint32_t expected = want == page ? figures->pages[j].contexts : 0;
            if (have != want || got != expected)
                return rec_error_set(error, "the figures differ at page %s: %u contexts, expected %u",
                                     page_text(page).c_str(), unsigned(got), unsigned(expected));
            ++i;
            ++j;
        }
    }
    for (const RecPageModesFigure& p : figures->page_modes) {
        auto at = std::lower_bound(found.begin(), found.end(), p.page,
                                   [](const Found& f, uint32_t page) { return f.page < page; });
        const bool there = at != found.end() && at->page == p.page;
        for (uint8_t m : kModes) {
            const uint32_t got = there ? at->by_mode[m] : 0;
            if (got != p.by_mode[m])
                return rec_error_set(error, "the figures differ at page %s in mode %s: %u contexts, expected %u",
                                     page_text(p.page).c_str(), rec_decode_mode_name(m), unsigned(got),
                                     unsigned(p.by_mode[m]));
        }
    }
    for (const RecFigure& f : figures->figures) {
        const uint32_t got = actual(f, analysis);
        if (got == f.expected)
            continue;
        if (f.kind == REC_FIGURE_MODE)
            return rec_error_set(error, "the figures differ at mode %s: %u contexts, expected %u",
                                 rec_decode_mode_name(f.mode), unsigned(got), unsigned(f.expected));
        return rec_error_set(error, "the figures differ at %s: %u, expected %u", kNames[f.kind], unsigned(got),
                             unsigned(f.expected));
    }
    return 1;
}
