// Expected figures and their check against the analysis.
#include "recompiler/rec_figures.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "recompiler/rec_decode.h"

namespace {

const char* const kNames[] = {"contexts", "mode", "pages", "continuation-sets", "nmi-set", "nmi-mended", "dbr-sites"};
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
    default:
        return uint32_t(analysis->dbr_sites.size());
    }
}

} // namespace

int rec_figures_parse(const char* text, RecFigures* figures, RecError* error)
{
    if (text == nullptr || figures == nullptr)
        return rec_error_set(error, "no figures text or record");
    figures->figures.clear();
    figures->pages.clear();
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
        std::string first;
        std::string second;
        std::string extra;
        const bool two = what == "mode" || what == "page";
        if (!(words >> first) || (two && !(words >> second)) || (words >> extra))
            return rec_error_set(error, "figures line %u: expected a name and its count", unsigned(number));
        if (what == "page") {
            RecPageFigure p{};
            if (!parse_page(first, &p.page) || !parse_count(second, &p.contexts))
                return rec_error_set(error, "figures line %u: expected \"page BB:PP COUNT\"", unsigned(number));
            for (const RecPageFigure& q : figures->pages)
                if (q.page == p.page)
                    return rec_error_set(error, "figures line %u: page %s is given twice", unsigned(number),
                                         first.c_str());
            figures->pages.push_back(p);
            continue;
        }
        RecFigure f{};
        f.kind = kNameCount;
        for (uint8_t k = 0; k < kNameCount; ++k)
            if (what == kNames[k])
                f.kind = k;
        if (f.kind == kNameCount)
            return rec_error_set(error, "figures line %u: no figure \"%s\"", unsigned(number), what.c_str());
        if ((f.kind == REC_FIGURE_MODE && !parse_mode(first, &f.mode)) ||
            !parse_count(f.kind == REC_FIGURE_MODE ? second : first, &f.expected))
            return rec_error_set(error, "figures line %u: malformed %s", unsigned(number), what.c_str());
        for (const RecFigure& g : figures->figures)
            if (g.kind == f.kind && g.mode == f.mode)
                return rec_error_set(error, "figures line %u: %s is given twice", unsigned(number), what.c_str());
        figures->figures.push_back(f);
    }
    std::sort(figures->pages.begin(), figures->pages.end(),
              [](const RecPageFigure& x, const RecPageFigure& y) { return x.page < y.page; });
    return 1;
}

int rec_figures_check(const RecFigures* figures, const RecAnalysis* analysis, RecError* error)
{
    if (figures == nullptr || analysis == nullptr)
        return rec_error_set(error, "no figures or analysis");
    if (!figures->pages.empty()) {
        // Walk both ascending page lists together; the first page where they
        // part is the one named.
        std::vector<RecPageFigure> found;
        for (const RecContext& c : analysis->list.contexts) {
            const uint32_t page = (c.key >> 3) >> 8;
            if (found.empty() || found.back().page != page)
                found.push_back(RecPageFigure{page, 0});
            ++found.back().contexts;
        }
        std::sort(found.begin(), found.end(),
                  [](const RecPageFigure& x, const RecPageFigure& y) { return x.page < y.page; });
        size_t i = 0;
        size_t j = 0;
        while (i < found.size() || j < figures->pages.size()) {
            const uint32_t have = i < found.size() ? found[i].page : 0xFFFFFFFFu;
            const uint32_t want = j < figures->pages.size() ? figures->pages[j].page : 0xFFFFFFFFu;
            const uint32_t page = std::min(have, want);
            const uint32_t got = have == page ? found[i].contexts : 0;
            const uint32_t expected = want == page ? figures->pages[j].contexts : 0;
            if (have != want || got != expected)
                return rec_error_set(error, "the figures differ at page %02X:%02X: %u contexts, expected %u",
                                     unsigned(page >> 8), unsigned(page & 0xFF), unsigned(got), unsigned(expected));
            ++i;
            ++j;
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
