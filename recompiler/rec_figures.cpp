// Expected figures: the text of the program's data, read strictly and in
// time linear in its size, and its comparison with a measured program.
#include "recompiler/rec_figures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/admitted_context.h"
#include "recompiler/rec_contexts.h"
#include "recompiler/rec_decode.h"
#include "recompiler/rec_measure.h"

namespace {

using Words = std::vector<std::string_view>;

// What follows a kind's name: its subject, then its value.
enum SubjectType : uint8_t {
    SUBJECT_NONE, SUBJECT_MODE, SUBJECT_K, SUBJECT_ADDRESS, SUBJECT_KEY, SUBJECT_FLAG, SUBJECT_SERVICE,
    SUBJECT_CLASS, SUBJECT_CLASS_WIDTH, SUBJECT_CLASS_MODE, SUBJECT_OUT, SUBJECT_REGISTER, SUBJECT_STATUS_BITS, SUBJECT_TRANSFER,
    SUBJECT_REGISTERS
};
// The value type fixes how a figure's numbers are laid out in its vector. parse_value builds that
// layout and rec_figures_value_text prints it. Measured values must use the same layout, because
// agrees compares the two vectors element by element.
enum ValueType : uint8_t {
    VALUE_COUNT, VALUE_MODES, VALUE_ADDRESS, VALUE_RETURNS, VALUE_COPIES, VALUE_RANGE, VALUE_DISTRIBUTION,
    VALUE_LENGTH, VALUE_EFFECT, VALUE_RUN, VALUE_NONE, VALUE_TRANSFERS
};

// One row drives a kind from end to end: its subject and value types select the cases that parse
// and print it, its syntax goes into the refusal, and its two booleans steer the comparison. The
// table is indexed by kind number, so a new kind needs its row at the same position as its
// enumerator.
struct KindInfo {
    const char* name;
    uint8_t subject;  // SubjectType
    uint8_t value;    // ValueType
    const char* syntax;
    bool listing;     // its lines must list a scope's items exactly
    // add_figure_line takes the star only as the single word after the subject. What "there" then
    // means differs by kind and is settled in agrees.
    bool any;         // its value may be `*`: only that the item is there is compared
};

// In the order of RecFigureKind.
const KindInfo kKinds[REC_FIGURE_KIND_COUNT] = {
    {"contexts", SUBJECT_NONE, VALUE_COUNT, "contexts N", false, false},
    {"mode", SUBJECT_MODE, VALUE_COUNT, "mode MODE N", false, false},
    {"pages", SUBJECT_NONE, VALUE_COUNT, "pages N", false, false},
    {"continuation-sets", SUBJECT_NONE, VALUE_COUNT, "continuation-sets N", false, false},
    {"nmi-set", SUBJECT_NONE, VALUE_COUNT, "nmi-set N", false, false},
    {"nmi-mended", SUBJECT_NONE, VALUE_COUNT, "nmi-mended N", false, false},
    {"dbr-sites", SUBJECT_NONE, VALUE_COUNT, "dbr-sites N", false, false},
    {"nmi-rule-set", SUBJECT_NONE, VALUE_COUNT, "nmi-rule-set N", false, false},
    {"addresses", SUBJECT_NONE, VALUE_COUNT, "addresses N", false, false},
    {"multi-mode", SUBJECT_K, VALUE_COUNT, "multi-mode K N", false, false},
    {"modes", SUBJECT_ADDRESS, VALUE_MODES, "modes BB:AAAA MODE...", false, false},
    {"first", SUBJECT_NONE, VALUE_ADDRESS, "first BB:AAAA", false, false},
    {"last", SUBJECT_NONE, VALUE_ADDRESS, "last BB:AAAA", false, false},
    {"branches", SUBJECT_NONE, VALUE_COUNT, "branches N", false, false},
    {"proven", SUBJECT_NONE, VALUE_COUNT, "proven N", false, false},
    {"returns", SUBJECT_NONE, VALUE_RETURNS, "returns RTS N RTL N RTI N", false, false},
    {"straddles", SUBJECT_NONE, VALUE_COUNT, "straddles N", false, false},
    {"straddle", SUBJECT_ADDRESS, VALUE_LENGTH, "straddle BB:AAAA LEN", true, true},
    {"pointer-reads", SUBJECT_NONE, VALUE_COUNT, "pointer-reads N", false, false},
    {"nmi-outside", SUBJECT_NONE, VALUE_COUNT, "nmi-outside N", false, false},
    {"copies", SUBJECT_NONE, VALUE_COPIES, "copies LEN N [LEN N ...]", false, false},
    {"successor-keys", SUBJECT_NONE, VALUE_COUNT, "successor-keys N", false, false},
    {"continuation-members", SUBJECT_NONE, VALUE_COUNT, "continuation-members N", false, false},
    {"continuation", SUBJECT_KEY, VALUE_COUNT, "continuation BB:AAAA/MODE N", false, false},
    {"flag", SUBJECT_FLAG, VALUE_COUNT, "flag PLAN_NAME N", false, false},
    {"flags-none", SUBJECT_NONE, VALUE_COUNT, "flags-none N", false, false},
    {"base-cycles", SUBJECT_NONE, VALUE_RANGE, "base-cycles MIN MAX", false, false},
    {"cycles", SUBJECT_NONE, VALUE_DISTRIBUTION, "cycles C N [C N ...]", false, false},
    {"service", SUBJECT_SERVICE, VALUE_COUNT, "service NAME N", false, false},
    {"service-sites", SUBJECT_SERVICE, VALUE_COUNT, "service-sites NAME N", false, false},
    {"class", SUBJECT_CLASS, VALUE_COUNT, "class MNEMONICS FORMS N", false, false},
    {"width", SUBJECT_CLASS_WIDTH, VALUE_COUNT, "width MNEMONICS FORMS 8|16 N", false, false},
    {"entry", SUBJECT_ADDRESS, VALUE_MODES, "entry BB:AAAA MODE...", true, true},
    {"out", SUBJECT_OUT, VALUE_COUNT, "out KIND BB:AAAA|* SITES", false, false},
    {"nmi-store", SUBJECT_ADDRESS, VALUE_EFFECT, "nmi-store BB:AAAA on|off|none", true, false},
    {"register", SUBJECT_REGISTER, VALUE_COUNT, "register HHHH N", true, true},
    {"nmi-mode", SUBJECT_MODE, VALUE_COUNT, "nmi-mode MODE N", false, false},
    {"rep-sep", SUBJECT_STATUS_BITS, VALUE_COUNT, "rep-sep REP|SEP MX|M|X N", false, false},
    {"page-leaving", SUBJECT_TRANSFER, VALUE_COUNT, "page-leaving KIND N", false, false},
    {"nmi-rule-addresses", SUBJECT_NONE, VALUE_COUNT, "nmi-rule-addresses N", false, false},
    {"nmi-outside-addresses", SUBJECT_NONE, VALUE_COUNT, "nmi-outside-addresses N", false, false},
    {"registers", SUBJECT_REGISTERS, VALUE_COUNT, "registers HHHH,HHHH,... N", false, false},
    {"mode-run", SUBJECT_ADDRESS, VALUE_RUN, "mode-run BB:AAAA BB:AAAA MODE,MODE... N", true, false},
    {"transfer-entry", SUBJECT_ADDRESS, VALUE_MODES, "transfer-entry BB:AAAA MODE...", true, true},
    {"transfer-entries", SUBJECT_NONE, VALUE_COUNT, "transfer-entries N", false, false},
    {"register-named", SUBJECT_REGISTER, VALUE_NONE, "register-named HHHH", false, false},
    {"arrivals", SUBJECT_ADDRESS, VALUE_TRANSFERS, "arrivals BB:AAAA KIND N [KIND N ...]", false, false},
    {"routine", SUBJECT_ADDRESS, VALUE_COUNT, "routine BB:AAAA N", false, false},
    {"nmi-only", SUBJECT_NONE, VALUE_COUNT, "nmi-only N", false, false},
    {"nmi-only-mode", SUBJECT_MODE, VALUE_COUNT, "nmi-only-mode MODE N", false, false},
    {"nmi-per-call-set", SUBJECT_NONE, VALUE_COUNT, "nmi-per-call-set N", false, false},
    {"nmi-join-only", SUBJECT_NONE, VALUE_COUNT, "nmi-join-only N", false, false},
    {"class-mode", SUBJECT_CLASS_MODE, VALUE_COUNT, "class-mode MNEMONICS FORMS MODE|M8|M16|X8|X16 N|*", false, true},
};

// The kinds the first figures file had: their refusals keep their words.
bool first_kind(uint8_t kind)
{
    // This rests on the order of RecFigureKind: a kind inserted at or before
    // REC_FIGURE_NMI_RULE_SET would get the short wording in add_figure_line instead of its syntax
    // line.
    return kind <= REC_FIGURE_NMI_RULE_SET;
}

// The subject of a flag figure stores the bit itself, not the row number, so subject_text searches
// this table again from bit to name.
const struct {
    const char* name;
    uint32_t bit;
} kFlags[] = {
    {"PLAN_DIRECT_PAGE", PLAN_DIRECT_PAGE},         {"PLAN_INDEX_PAGE_CROSS", PLAN_INDEX_PAGE_CROSS},
    {"PLAN_BRANCH", PLAN_BRANCH},                   {"PLAN_BRANCH_EMULATION_PAGE", PLAN_BRANCH_EMULATION_PAGE},
    {"PLAN_LONG_CALL", PLAN_LONG_CALL},             {"PLAN_IO_BEFORE_WRITE", PLAN_IO_BEFORE_WRITE},
    {"PLAN_IO2_BEFORE_READ", PLAN_IO2_BEFORE_READ}, {"PLAN_IO_AT_END", PLAN_IO_AT_END},
    {"PLAN_IO_AFTER_FETCH", PLAN_IO_AFTER_FETCH},   {"PLAN_IO2_AFTER_FETCH", PLAN_IO2_AFTER_FETCH},
    {"PLAN_STATUS_IO", PLAN_STATUS_IO},             {"PLAN_BRANCH_ALWAYS", PLAN_BRANCH_ALWAYS},
    {"PLAN_LONG_BRANCH", PLAN_LONG_BRANCH},         {"PLAN_RMW_IO", PLAN_RMW_IO},
    {"PLAN_INDEX_IO", PLAN_INDEX_IO},
};

// The figures name a form as the decoder does.
const char* form_name(uint32_t form)
{
    return rec_decode_form_name(static_cast<RecForm>(form));
}

// In the order of RecTransferKind.
const char* const kTransferNames[REC_OUT_KIND_COUNT] = {"JSL", "JSR", "JMP", "JML", "BRA", "BRL", "BRANCH", "RUN"};

// The mode numbers have a gap: 4, 5 and 6 are not used. Tables by mode therefore have eight slots,
// and masks use bits 0 to 3 and bit 7. The ascending order here is what gives parse_modes its
// sorted result.
const uint8_t kModes[] = {0, 1, 2, 3, 7};

// The widths of a class-mode line, by REC_FIGURE_M8 ... REC_FIGURE_X16.
const char* const kClassWidths[] = {"M8", "M16", "X8", "X16"};

// A class-mode line's mode or width as its text writes it.
const char* class_mode_name(uint32_t value)
{
    // Modes and width selectors share one number space, so a class-mode subject needs a single
    // value for either. The selectors are tested first; any other number goes to the decoder's
    // mode names, where the callers must be ready for a null.
    if (value >= REC_FIGURE_M8 && value <= REC_FIGURE_X16)
        return kClassWidths[value - REC_FIGURE_M8];
    return rec_decode_mode_name(value);
}
// The position is the stored value: none is 0, on is 1, off is 2. Parsing, printing and the
// comparison with a measured effect all depend on this numbering.
const char* const kEffects[] = {"none", "on", "off"};

// The width bits a REP or SEP immediate may name: M (bit 5) and X (bit 4).
const struct {
    const char* name;
    uint32_t bits;
} kStatusBits[] = {{"MX", 0x30}, {"M", 0x20}, {"X", 0x10}};

// RUN is accepted here, as `out` and `page-leaving` may name it; the parser of `arrivals` has to
// refuse it itself. On failure *kind keeps its old value.
bool parse_transfer(std::string_view word, uint32_t* kind)
{
    for (uint32_t k = 0; k < REC_OUT_KIND_COUNT; ++k)
        if (word == kTransferNames[k]) {
            *kind = k;
            return true;
        }
    return false;
}

// Exactly COUNT hexadecimal digits, nothing else.
bool parse_hex(std::string_view word, size_t count, uint32_t* value)
{
    // The length must match exactly, so "80" is two digits but "080" is refused. The callers ask
    // for two or four digits, which keeps the 32-bit sum below from overflowing.
    if (word.size() != count)
        return false;
    uint32_t v = 0;
    for (char c : word) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        v = v * 16 + uint32_t(digit);
    }
    *value = v;
    return true;
}

// A decimal count of at most nine digits, nothing else.
bool parse_count(std::string_view word, uint32_t* value)
{
    // Nine digits reach at most 999,999,999, which fits in 32 bits, so the loop needs no overflow
    // test; a tenth digit could exceed 4,294,967,295. Leading zeros are accepted: "007" is 7.
    if (word.empty() || word.size() > 9)
        return false;
    uint32_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint32_t(c - '0');
    }
    *value = v;
    return true;
}

// "BB:" and DIGITS more hexadecimal digits: a page "BB:PP" (2) or an
// address "BB:AAAA" (4), as (bank << 4 * DIGITS) | the rest.
bool parse_banked(std::string_view word, size_t digits, uint32_t* value)
{
    // The size is tested first, so reading word[2] and cutting the word at 3 stay inside it. With
    // four digits "80:1234" gives 0x801234; with two, "80:12" gives 0x8012.
    uint32_t bank = 0;
    uint32_t rest = 0;
    if (word.size() != 3 + digits || word[2] != ':' || !parse_hex(word.substr(0, 2), 2, &bank) ||
        !parse_hex(word.substr(3), digits, &rest))
        return false;
    *value = bank << (4 * digits) | rest;
    return true;
}

// A page number is an address shifted right by 8, so "80:12" is page 0x8012 and stands for
// addresses 0x801200 to 0x8012FF. Code that turns pages into ranges and back relies on this.
bool parse_page(std::string_view word, uint32_t* page)
{
    return parse_banked(word, 2, page);
}

bool parse_address(std::string_view word, uint32_t* address)
{
    return parse_banked(word, 4, address);
}

bool parse_key(std::string_view word, uint32_t* key)
{
    // The view has no terminator, so it is copied before its C string is handed over. The reported
    // length must cover the whole word, which refuses a key followed by extra characters.
    const std::string text(word);
    uint32_t length = 0;
    return rec_contexts_parse_key(text.c_str(), key, &length) && length == word.size();
}

bool parse_mode(std::string_view word, uint32_t* mode)
{
    for (uint8_t m : kModes)
        if (word == rec_decode_mode_name(m)) {
            *mode = m;
            return true;
        }
    return false;
}

// Modes, each once, as an ascending list.
bool parse_modes(const Words& words, size_t from, std::vector<uint32_t>* modes)
{
    // Seen modes are collected as a bit mask, and the list is written from the mask afterwards.
    // Modes 3 and 0, in either order, set bits 3 and 0 and come out as 0, 3, so two spellings of
    // one set compare equal.
    uint32_t seen = 0;
    for (size_t i = from; i < words.size(); ++i) {
        uint32_t mode = 0;
        if (!parse_mode(words[i], &mode) || (seen >> mode & 1))
            return false;
        seen |= 1u << mode;
    }
    // The modes are appended, not assigned: a mode run puts its last address and count into the
    // same vector first. Nothing is appended when a word is refused, and an empty list of words
    // fails because no bit was set.
    for (uint8_t m : kModes)
        if (seen >> m & 1)
            modes->push_back(m);
    return seen != 0;
}

// A comma list of names out of a table (or "*": all of them) as bits.
template <typename Name>
bool parse_names(std::string_view word, uint32_t count, Name name_of, uint64_t* bits)
{
    // The star also sets bits whose index has no name. names_text skips those indices, so such a
    // set is still printed as "*".
    if (word == "*") {
        for (uint32_t i = 0; i < count; ++i)
            bits[i / 64] |= uint64_t(1) << (i % 64);
        return true;
    }
    // The bits must be zero on entry, because a bit that is already set counts as a repeated name
    // and refuses the list. Index 70, for example, is bit 6 of the second 64-bit word.
    while (true) {
        const size_t comma = word.find(',');
        const std::string_view one = word.substr(0, comma);
        uint32_t found = count;
        for (uint32_t i = 0; i < count && found == count; ++i)
            if (name_of(i) != nullptr && one == name_of(i))
                found = i;
        if (found == count || (bits[found / 64] >> (found % 64) & 1))
            return false;
        bits[found / 64] |= uint64_t(1) << (found % 64);
        if (comma == std::string_view::npos)
            return true;
        word.remove_prefix(comma + 1);
    }
}

// The 65816's mnemonics outside the instruction set: a class may name them
// (the data may say a range has none of them), and they match no context.
const char* const kOtherMnemonics[] = {"BIT", "BRK", "BVC", "CLD", "CLI", "CLV", "COP", "MVN", "MVP", "PEA", "PEI",
                                       "PER", "SED", "STP", "TCS", "TDC", "TRB", "TSB", "TSC", "TSX", "WAI", "WDM"};
// Class names share one index space: the decoder's mnemonics come first, then REC_FIGURE_JML, then
// the 22 names above. The mnemonic bitmap of a subject must have room for this many bits.
constexpr uint32_t kClassNames = REC_FIGURE_JML + 1 + sizeof kOtherMnemonics / sizeof kOtherMnemonics[0];

// The names a class may list: the decoder's mnemonics, JML for the long JMP
// (the name the transfers out give it), and the other mnemonics.
const char* mnemonic_name(uint32_t m)
{
    // REC_NONE and numbers past the last name give null. parse_names, names_text and unknown_name
    // test for that before they use the name, and a new caller must do so too.
    if (m == REC_FIGURE_JML)
        return "JML";
    if (m > REC_FIGURE_JML)
        return m < kClassNames ? kOtherMnemonics[m - REC_FIGURE_JML - 1] : nullptr;
    return m == REC_NONE ? nullptr : rec_decode_mnemonic_name(RecMnemonic(m));
}

// A hardware register the figures may name: $2100-$21FF or $4000-$43FF.
bool parse_register(std::string_view word, uint32_t* r)
{
    // The register number is the bare four-digit value, without a bank. "2100" and "43FF" are
    // accepted; "2200" and "4400" lie just outside the two ranges and are refused.
    return parse_hex(word, 4, r) && ((*r >= 0x2100 && *r <= 0x21FF) || (*r >= 0x4000 && *r <= 0x43FF));
}

// The subject of a kind from the words after its name; *used is how many
// words it took.
bool parse_subject(uint8_t type, const Words& words, RecFigureSubject* s, size_t* used)
{
    *used = 1;
    // A missing word becomes an empty view, so the cases can use w without testing the size. Cases
    // that read words[2] or words[3] must test it themselves. The value starts at words[*used + 1]
    // once the subject has been taken.
    const std::string_view w = words.size() > 1 ? words[1] : std::string_view();
    switch (type) {
    case SUBJECT_NONE:
        *used = 0;
        return true;
    case SUBJECT_MODE:
        return parse_mode(w, &s->value);
    case SUBJECT_K:
        // K starts at 2 because an address in one mode is not multi-mode, and it ends at 5 because
        // kModes has five entries.
        return parse_count(w, &s->value) && s->value >= 2 && s->value <= 5;
    case SUBJECT_ADDRESS:
        return parse_address(w, &s->value);
    case SUBJECT_KEY:
        return parse_key(w, &s->value);
    case SUBJECT_FLAG:
        for (const auto& f : kFlags)
            if (w == f.name) {
                s->value = f.bit;
                return true;
            }
        return false;
    case SUBJECT_SERVICE:
        for (uint32_t i = 0; i < REC_SERVICE_COUNT; ++i)
            if (w == kRecServiceNames[i]) {
                s->value = i;
                return true;
            }
        return false;
    case SUBJECT_CLASS:
    case SUBJECT_CLASS_WIDTH:
    case SUBJECT_CLASS_MODE: {
        *used = type == SUBJECT_CLASS ? 2 : 3;
        // A plain class needs its name and two lists, so three words; the width and mode forms
        // read words[3] as well and need four. This test is what makes those reads valid.
        if (words.size() <= *used)
            return false;
        uint64_t forms[2] = {};
        if (!parse_names(words[1], kClassNames, mnemonic_name, s->mnemonics) ||
            !parse_names(words[2], REC_FORM_COUNT, form_name, forms))
            return false;
        // Only the low 32 bits are kept, so the numbering of forms has to stay below 32; a form
        // past that would drop out of the class without a refusal.
        s->forms = uint32_t(forms[0]);
        if (type == SUBJECT_CLASS_MODE) {
            // The loop covers modes and width selectors together. Numbers that select no mode are
            // passed over before their name is asked for, as that name may be null and could not
            // be compared.
            for (uint32_t m = 0; m <= REC_FIGURE_X16; ++m)
                if (rec_figures_class_modes(m) != 0 && words[3] == class_mode_name(m)) {
                    s->value = m;
                    return true;
                }
            return false;
        }
        return type == SUBJECT_CLASS || (parse_count(words[3], &s->width) && (s->width == 8 || s->width == 16));
    }
    case SUBJECT_OUT:
        *used = 2;
        if (words.size() <= 2 || !parse_transfer(words[1], &s->value))
            return false;
        // The star is stored as the marker REC_FIGURE_ANY, which subject_text turns back into "*".
        // Other destinations are full addresses.
        if (words[2] == "*") {
            s->destination = REC_FIGURE_ANY;
            return true;
        }
        return parse_address(words[2], &s->destination);
    case SUBJECT_REGISTER:
        return parse_register(w, &s->value);
    case SUBJECT_REGISTERS: {
        // A comma list, each register once, kept ascending.
        std::string_view list = w;
        while (true) {
            const size_t comma = list.find(',');
            uint32_t r = 0;
            if (!parse_register(list.substr(0, comma), &r) ||
                std::find(s->registers.begin(), s->registers.end(), r) != s->registers.end())
                return false;
            s->registers.push_back(r);
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
        }
        // Sorting gives one text per set: "2101,2100" and "2100,2101" both print as "2100,2101"
        // and so count as the same figure when repetition is checked.
        std::sort(s->registers.begin(), s->registers.end());
        return true;
    }
    case SUBJECT_STATUS_BITS:
        *used = 2;
        if (words.size() <= 2 || (w != "REP" && w != "SEP"))
            return false;
        s->value = w == "REP" ? REC_REP : REC_SEP;
        for (const auto& b : kStatusBits)
            if (words[2] == b.name)
                s->bits = b.bits;
        // The bits are zero on entry and change only when a name matches, so zero here means that
        // the third word was none of MX, M and X.
        return s->bits != 0;
    case SUBJECT_TRANSFER:
        return parse_transfer(w, &s->value);
    default:
        return false;
    }
}

// (number, count) pairs, each number once, with numbers from low to high;
// into a table of counts by number.
bool parse_pairs(const Words& words, size_t from, uint32_t low, uint32_t high, std::vector<uint32_t>* by_number,
                 std::vector<bool>* seen)
{
    // The caller supplies both tables with high - low + 1 entries and seen all false. For `copies
    // 1 5 3 2`, low is 1, so the table becomes 5, 0, 2, 0. An odd number of words, or none, is
    // refused.
    if (from >= words.size() || (words.size() - from) % 2 != 0)
        return false;
    for (size_t i = from; i + 1 < words.size(); i += 2) {
        uint32_t number = 0;
        uint32_t count = 0;
        // The tests run in this order for a reason: the number must be parsed and inside its range
        // before number - low can index seen.
        if (!parse_count(words[i], &number) || number < low || number > high || (*seen)[number - low] ||
            !parse_count(words[i + 1], &count))
            return false;
        (*seen)[number - low] = true;
        (*by_number)[number - low] = count;
    }
    return true;
}

// The value of a kind from the words after its subject.
bool parse_value(uint8_t type, const Words& words, size_t from, std::vector<uint32_t>* value)
{
    // add_figure_line makes sure there are more words than the subject used, so from is at most
    // the size and this subtraction cannot wrap.
    const size_t left = words.size() - from;
    uint32_t a = 0;
    uint32_t b = 0;
    switch (type) {
    case VALUE_COUNT:
        if (left != 1 || !parse_count(words[from], &a))
            return false;
        value->push_back(a);
        return true;
    case VALUE_MODES:
        return parse_modes(words, from, value);
    case VALUE_ADDRESS:
        if (left != 1 || !parse_address(words[from], &a))
            return false;
        value->push_back(a);
        return true;
    case VALUE_RETURNS: {
        static const char* const kReturns[] = {"RTS", "RTL", "RTI"};
        // Kinds of return that the line leaves out stay 0 and are compared as such: `returns RTS
        // 4` also claims that there is no RTL and no RTI.
        value->assign(3, 0);
        bool seen[3] = {};
        if (left == 0 || left % 2 != 0)
            return false;
        for (size_t i = from; i + 1 < words.size(); i += 2) {
            int which = -1;
            for (int r = 0; r < 3; ++r)
                if (words[i] == kReturns[r])
                    which = r;
            if (which < 0 || seen[which] || !parse_count(words[i + 1], &a))
                return false;
            seen[which] = true;
            (*value)[size_t(which)] = a;
        }
        return true;
    }
    case VALUE_COPIES: {
        // Slot 0 is length 1 and slot 3 is length 4. A length that is left out is a claim of zero
        // copies, not an open question.
        value->assign(4, 0);
        std::vector<bool> seen(4, false);
        return parse_pairs(words, from, 1, 4, value, &seen);
    }
    case VALUE_RANGE:
        if (left != 2 || !parse_count(words[from], &a) || !parse_count(words[from + 1], &b) || a > b)
            return false;
        *value = {a, b};
        return true;
    case VALUE_DISTRIBUTION: {
        // Cycles of a row are below 256.
        std::vector<uint32_t> by_cycles(256, 0);
        std::vector<bool> seen(256, false);
        if (!parse_pairs(words, from, 0, 255, &by_cycles, &seen))
            return false;
        // Rewriting the table as ascending pairs without zero counts makes the order on the line
        // irrelevant. `cycles 6 2 4 1 5 0` becomes 4, 1, 6, 2, the same as `cycles 4 1 6 2`. A
        // line with nothing but zero counts leaves an empty vector.
        for (uint32_t c = 0; c < 256; ++c)
            if (by_cycles[c] != 0) {
                value->push_back(c);
                value->push_back(by_cycles[c]);
            }
        return true;
    }
    case VALUE_LENGTH:
        if (left != 1 || !parse_count(words[from], &a) || a < 1 || a > 4)
            return false;
        value->push_back(a);
        return true;
    case VALUE_EFFECT:
        if (left != 1)
            return false;
        for (uint32_t e = 0; e < 3; ++e)
            if (words[from] == kEffects[e]) {
                value->push_back(e);
                return true;
            }
        return false;
    // The run's first address is the subject, so the value holds the last address, the count of
    // instruction addresses, and then the modes from index 2 on. Whether the last address suits
    // the first is left to run_holds, which sees both.
    case VALUE_RUN: {
        // LAST MODE,MODE... N: the modes a comma list, each once.
        if (left != 3 || !parse_address(words[from], &a) || !parse_count(words[from + 2], &b) || b == 0)
            return false;
        Words modes;
        std::string_view list = words[from + 1];
        while (true) {
            const size_t comma = list.find(',');
            modes.push_back(list.substr(0, comma));
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
        }
        *value = {a, b};
        return parse_modes(modes, 0, value);
    }
    case VALUE_NONE:
        return left == 0;
    // Kinds that are left out stay 0, so the line is a full account of the arrivals and not a
    // partial one.
    case VALUE_TRANSFERS: {
        // KIND N pairs, each kind once; running on is no transfer.
        value->assign(REC_OUT_KIND_COUNT, 0);
        std::vector<bool> seen(REC_OUT_KIND_COUNT, false);
        if (left == 0 || left % 2 != 0)
            return false;
        for (size_t i = from; i + 1 < words.size(); i += 2) {
            if (!parse_transfer(words[i], &a) || a == REC_OUT_RUN || seen[a] || !parse_count(words[i + 1], &b))
                return false;
            seen[a] = true;
            (*value)[a] = b;
        }
        return true;
    }
    default:
        return false;
    }
}

std::string hex_text(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, unsigned(value));
    return text;
}

std::string address_text(uint32_t address)
{
    return hex_text(address >> 16 & 0xFF, 2) + ":" + hex_text(address & 0xFFFF, 4);
}

std::string page_text(uint32_t page)
{
    return hex_text(page >> 8 & 0xFF, 2) + ":" + hex_text(page & 0xFF, 2);
}

std::string key_text(uint32_t key)
{
    char text[32];
    rec_facts_key_text(key, text, sizeof text);
    return text;
}

// A comma list of the names whose bits are set, or "*" for all of them.
template <typename Name>
std::string names_text(const uint64_t* bits, uint32_t count, Name name_of)
{
    std::string out;
    // The star appears when each index that has a name is set, so a list that spells out all the
    // names prints the same as "*". This matters because the text is also the key for repeated
    // figures.
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        if (name_of(i) == nullptr)
            continue;
        if (!(bits[i / 64] >> (i % 64) & 1)) {
            all = false;
            continue;
        }
        if (!out.empty())
            out += ',';
        out += name_of(i);
    }
    return all ? "*" : out;
}

// The reverse of parse_subject. Its result is part of a figure's identity, so equal subjects must
// give equal text and different ones different text; a new subject type needs a case here as well
// as in the parser. The kind must already be checked against the table's size.
std::string subject_text(uint8_t kind, const RecFigureSubject* s)
{
    switch (kKinds[kind].subject) {
    case SUBJECT_MODE:
        return rec_decode_mode_name(s->value);
    case SUBJECT_K:
        return std::to_string(s->value);
    case SUBJECT_ADDRESS:
        return address_text(s->value);
    case SUBJECT_KEY:
        return key_text(s->value);
    case SUBJECT_FLAG:
        for (const auto& f : kFlags)
            if (f.bit == s->value)
                return f.name;
        return "?";
    case SUBJECT_SERVICE:
        return s->value < REC_SERVICE_COUNT ? kRecServiceNames[s->value] : "?";
    case SUBJECT_CLASS:
    case SUBJECT_CLASS_WIDTH:
    case SUBJECT_CLASS_MODE: {
        // names_text reads 64-bit words while a subject keeps its forms in 32 bits, so they are
        // widened into the low word first.
        const uint64_t forms[2] = {s->forms, 0};
        std::string out = names_text(s->mnemonics, kClassNames, mnemonic_name) + " " +
                          names_text(forms, REC_FORM_COUNT, form_name);
        if (kKinds[kind].subject == SUBJECT_CLASS_MODE)
            return out + " " + (class_mode_name(s->value) != nullptr ? class_mode_name(s->value) : "?");
        return kKinds[kind].subject == SUBJECT_CLASS ? out : out + " " + std::to_string(s->width);
    }
    case SUBJECT_OUT:
        return std::string(s->value < REC_OUT_KIND_COUNT ? kTransferNames[s->value] : "?") + " " +
               (s->destination == REC_FIGURE_ANY ? "*" : address_text(s->destination));
    case SUBJECT_REGISTER:
        return hex_text(s->value, 4);
    case SUBJECT_REGISTERS: {
        std::string out;
        for (uint32_t r : s->registers)
            out += (out.empty() ? "" : ",") + hex_text(r, 4);
        return out;
    }
    case SUBJECT_STATUS_BITS:
        for (const auto& b : kStatusBits)
            if (b.bits == s->bits)
                return std::string(s->value == REC_REP ? "REP " : "SEP ") + b.name;
        return "?";
    case SUBJECT_TRANSFER:
        return s->value < REC_OUT_KIND_COUNT ? kTransferNames[s->value] : "?";
    default:
        return std::string();
    }
}

// Canonical scope pieces: sorted, checked not to overlap, adjacent ones
// joined.
bool join_pieces(std::vector<RecAddressRange>* pieces)
{
    // Once the pieces are sorted by first address, a new piece need only be held against the last
    // joined one. 80:8100-80:81FF and 80:8000-80:80FF become the single piece 80:8000-80:81FF, so
    // different spellings of one area lead to one scope.
    std::sort(pieces->begin(), pieces->end(),
              [](const RecAddressRange& a, const RecAddressRange& b) { return a.first < b.first; });
    std::vector<RecAddressRange> joined;
    for (const RecAddressRange& p : *pieces) {
        // The comparison includes equality because last belongs to its piece: a piece that begins
        // on the previous one's last address overlaps it. A piece given twice is refused here too.
        if (!joined.empty() && p.first <= joined.back().last)
            return false;
        // Addresses are plain numbers here, so a piece ending at 80:FFFF (0x80FFFF) and one
        // starting at 81:0000 (0x810000) are joined across the bank.
        if (!joined.empty() && p.first == joined.back().last + 1)
            joined.back().last = p.last;
        else
            joined.push_back(p);
    }
    *pieces = joined;
    return true;
}

std::string scope_name(const std::vector<RecAddressRange>& pieces)
{
    // One aligned piece of 256 addresses is named as a page, so `range 80:80` and `range
    // 80:8000-80:80FF` open the same scope. rec_figures_refusal recognises page scopes by this
    // "page " prefix.
    if (pieces.size() == 1 && (pieces[0].first & 0xFF) == 0 && pieces[0].last - pieces[0].first == 0xFF)
        return "page " + page_text(pieces[0].first >> 8);
    std::string out = "range";
    for (const RecAddressRange& p : pieces) {
        out += ' ';
        out += address_text(p.first);
        out += '-';
        out += address_text(p.last);
    }
    return out;
}

// The program scope must take index 0 before a range is added, because add_figure_line and the
// reader treat scope 0 as the whole program. It has no pieces. Later calls leave it as it is.
uint32_t program_scope(RecFigures* figures)
{
    if (figures->scopes.empty()) {
        figures->scopes.push_back(RecFigureScope{{}, "program"});
        figures->scope_index["program"] = 0;
    }
    return 0;
}

// A `range` line: the scope it opens, made when new.
bool open_scope(const Words& words, RecFigures* figures, uint32_t* scope, std::string* why)
{
    std::vector<RecAddressRange> pieces;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string_view w = words[i];
        uint32_t page = 0;
        RecAddressRange piece{};
        const size_t dash = w.find('-');
        // A word without a dash is tried as a page, which becomes first address page << 8 and last
        // address with the low byte 0xFF. Anything else must be two addresses in ascending order;
        // equal ones make a range of one address.
        if (dash == std::string_view::npos && parse_page(w, &page)) {
            piece = RecAddressRange{page << 8, page << 8 | 0xFF};
        } else if (dash == std::string_view::npos || !parse_address(w.substr(0, dash), &piece.first) ||
                   !parse_address(w.substr(dash + 1), &piece.last) || piece.first > piece.last) {
            *why = "expected \"range BB:AAAA-BB:AAAA ...\" or \"range BB:PP\", not \"" +
                   std::string(w) + "\"";
            return false;
        }
        pieces.push_back(piece);
    }
    if (pieces.empty()) {
        *why = "expected \"range BB:AAAA-BB:AAAA ...\" or \"range BB:PP\"";
        return false;
    }
    if (!join_pieces(&pieces)) {
        *why = "the pieces of the range overlap";
        return false;
    }
    program_scope(figures);
    const std::string name = scope_name(pieces);
    // The name is the key, so opening a range again, even from another text, continues the scope
    // that exists. The index is taken from the vector's size before the push, which keeps the map
    // and the vector in step.
    const auto [at, added] = figures->scope_index.emplace(name, uint32_t(figures->scopes.size()));
    if (added)
        figures->scopes.push_back(RecFigureScope{pieces, name});
    *scope = at->second;
    return true;
}

// A `page` or `page-modes` line.
bool add_page_line(const Words& words, const std::string& where, RecFigures* figures, std::string* why)
{
    // Page lines belong to the program as a whole and ignore the range that is open. Unlike other
    // figures they may not be repeated, not even with the same count.
    if (words[0] == "page") {
        RecPageFigure p{0, 0, where};
        if (words.size() != 3) {
            *why = "expected a name and its count";
            return false;
        }
        if (!parse_page(words[1], &p.page) || !parse_count(words[2], &p.contexts)) {
            *why = "expected \"page BB:PP COUNT\"";
            return false;
        }
        const auto [at, added] = figures->page_index.emplace(p.page, uint32_t(figures->pages.size()));
        if (!added) {
            *why = "page " + page_text(p.page) + " is given twice (also at " + figures->pages[at->second].where + ")";
            return false;
        }
        figures->pages.push_back(p);
        return true;
    }
    RecPageModesFigure p{};
    p.where = where;
    // The name, the page and at least one pair make four words, and each further pair adds two, so
    // the number of words is even.
    bool ok = words.size() >= 4 && words.size() % 2 == 0 && parse_page(words[1], &p.page);
    uint32_t seen = 0;
    for (size_t i = 2; ok && i + 1 < words.size(); i += 2) {
        uint32_t mode = 0;
        uint32_t count = 0;
        ok = parse_mode(words[i], &mode) && !(seen >> mode & 1) && parse_count(words[i + 1], &count);
        // These two lines run even when a word was just refused; mode is then 0 at worst or
        // already seen, and the entry is dropped below because ok is false. Modes that are not
        // named keep 0 and are later compared as 0.
        seen |= 1u << mode;
        p.by_mode[mode & 7] = count;
    }
    if (!ok) {
        *why = "expected \"page-modes BB:PP MODE COUNT ...\" with each mode once";
        return false;
    }
    const auto [at, added] = figures->page_modes_index.emplace(p.page, uint32_t(figures->page_modes.size()));
    if (!added) {
        *why = "the modes of page " + page_text(p.page) + " are given twice (also at " +
               figures->page_modes[at->second].where + ")";
        return false;
    }
    figures->page_modes.push_back(p);
    return true;
}

// For a class that is refused, the first name in it that names nothing.
std::string unknown_name(uint8_t type, const Words& words)
{
    // This serves the refusal text alone, after the line has failed. It returns nothing when all
    // names are known, as when a name was repeated or the fault lies in the count, since it does
    // not look for repetitions.
    if ((type != SUBJECT_CLASS && type != SUBJECT_CLASS_WIDTH && type != SUBJECT_CLASS_MODE) || words.size() < 3)
        return std::string();
    auto check = [](std::string_view list, uint32_t count, auto name_of) -> std::string {
        if (list == "*")
            return std::string();
        while (true) {
            const size_t comma = list.find(',');
            const std::string_view one = list.substr(0, comma);
            bool known = false;
            for (uint32_t i = 0; i < count && !known; ++i)
                known = name_of(i) != nullptr && one == name_of(i);
            if (!known)
                return ": no mnemonic or form \"" + std::string(one) + "\"";
            if (comma == std::string_view::npos)
                return std::string();
            list.remove_prefix(comma + 1);
        }
    };
    const std::string mnemonic = check(words[1], kClassNames, mnemonic_name);
    return !mnemonic.empty() ? mnemonic
                             : check(words[2], REC_FORM_COUNT, form_name);
}

// The value a figure gives, as the report shows it.
std::string expected_text(const RecFigure& f)
{
    return f.any ? "*" : rec_figures_value_text(f.kind, f.value);
}

// Whether a measured value is what the figure gives: for `*`, that the
// address is an entry (it has modes), that the instruction runs past its
// page end (it has a length), that the register is named or that the class
// occurs in the mode (its count is not 0).
bool agrees(const RecFigure& f, const std::vector<uint32_t>& found)
{
    // Plain vector equality works because the parser has already sorted modes and cycles and
    // filled in zeros. Measured values have to arrive in that same order.
    if (!f.any)
        return found == f.value;
    // For these kinds the measured value is a count that may be 0, so a vector that is not empty
    // does not yet show presence; the count itself has to be above 0.
    if (f.kind == REC_FIGURE_REGISTER || f.kind == REC_FIGURE_REGISTER_NAMED || f.kind == REC_FIGURE_CLASS_MODE)
        return !found.empty() && found[0] > 0;
    return !found.empty();
}

// What the words alone cannot tell of a run: it ends in its bank at or
// after its first address, and one instruction is a run of one address.
bool run_holds(const RecFigure& f)
{
    if (f.kind != REC_FIGURE_MODE_RUN)
        return true;
    // For a run from 80:8000 to 80:8003 there are four addresses where an instruction can start,
    // so a count of 2 to 4 is accepted. A count of 1 is accepted only if first and last are equal.
    // The order test stands before the subtraction, which would otherwise wrap.
    const uint32_t first = f.subject.value;
    const uint32_t last = f.value[0];
    const uint32_t count = f.value[1];
    return first >> 16 == last >> 16 && last >= first && count <= last - first + 1 && (count == 1) == (first == last);
}

// A figure line of a scope (the words after "stated", if it was stated).
bool add_figure_line(const Words& words, uint32_t scope, const std::string& where, bool stated,
                     std::string_view reason, RecFigures* figures, std::string* why)
{
    // The zeroed subject is needed, not just tidy: the name parsers take a bit that is already set
    // for a repetition, and unset widths and bits must read as 0. The kind then starts at the
    // count as a mark for "not found".
    RecFigure f{};
    f.kind = REC_FIGURE_KIND_COUNT;
    for (uint8_t k = 0; k < REC_FIGURE_KIND_COUNT; ++k)
        if (words[0] == kKinds[k].name)
            f.kind = k;
    // `no-straddle` is stored as `straddles` with the value 0, so giving both in one scope is a
    // harmless repetition, while `straddles 3` beside it is a contradiction.
    const bool no_straddle = words[0] == "no-straddle";
    if (no_straddle)
        f.kind = REC_FIGURE_STRADDLES;
    if (f.kind == REC_FIGURE_KIND_COUNT) {
        *why = "no figure \"" + std::string(words[0]) + "\"";
        return false;
    }
    const KindInfo& info = kKinds[f.kind];
    size_t used = 0;
    bool ok = false;
    if (no_straddle) {
        ok = words.size() == 1;
        f.value = {0};
    } else {
        // The size test lets through a line that ends right after its subject; parse_value decides
        // whether an empty value is allowed, which it is for `register-named` alone.
        ok = parse_subject(info.subject, words, &f.subject, &used) && words.size() > used;
        f.any = ok && info.any && words.size() == used + 2 && words[used + 1] == "*";
        ok = ok && (f.any || parse_value(info.value, words, used + 1, &f.value));
        // A named register has no value: only that the scope names it.
        f.any = f.any || f.kind == REC_FIGURE_REGISTER_NAMED;
        ok = ok && (f.any || run_holds(f));
    }
    if (!ok) {
        // From here on the line is refused and just the wording is chosen. The older kinds have a
        // name, an optional subject word and one count, so two or three words; a different number
        // gets the message about the count.
        const size_t arity = info.subject == SUBJECT_NONE ? 2 : 3;
        if (first_kind(f.kind) && words.size() != arity)
            *why = "expected a name and its count";
        else if (first_kind(f.kind))
            *why = "malformed " + std::string(words[0]);
        else
            *why = std::string("expected \"") + (no_straddle ? "no-straddle" : info.syntax) + "\"" +
                   unknown_name(info.subject, words);
        return false;
    }
    f.scope = scope;
    f.stated = stated;
    f.reason = std::string(reason);
    f.where = where;
    // A figure may be repeated (each part of a program may state a total),
    // but only as it was.
    const std::string name = rec_figures_name_text(f.kind, &f.subject);
    // The key joins the scope's number with the canonical name, so the same figure may have
    // different values in different scopes, and another spelling of a class is still recognised as
    // the same figure.
    const std::string identity = std::to_string(scope) + " " + name;
    const auto [at, added] = figures->figure_index.emplace(identity, uint32_t(figures->figures.size()));
    if (added) {
        figures->figures.push_back(std::move(f));
        return true;
    }
    const RecFigure& g = figures->figures[at->second];
    // An equal repetition is accepted but not stored: the place and the reason of the first one
    // stay. The reason is not compared, so two stated lines that differ in it alone agree.
    if (g.value == f.value && g.stated == f.stated && g.any == f.any)
        return true;
    const std::string in = scope == 0 ? std::string() : " in " + figures->scopes[scope].name;
    *why = name + in + " is given again with " + (f.stated ? "stated " : "") + expected_text(f) + " (" +
           (g.stated ? "stated " : "") + expected_text(g) + " at " + g.where + ")";
    return false;
}

// The words of a line up to a '#'.
void split_words(std::string_view line, Words* words)
{
    // The words are views into the line and hold no text of their own, so they are valid only
    // while the line's buffer is. Carriage returns count as blanks, which lets texts with CRLF
    // line ends through.
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= line.size() || line[i] == '#')
            return;
        const size_t start = i;
        // A '#' ends a word even without a blank before it: "80:8000#x" gives the word "80:8000",
        // and the outer loop then stops at the '#'.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
            ++i;
        words->push_back(line.substr(start, i - start));
    }
}

} // namespace

// Besides reports, this text is the identity under which add_figure_line detects repeated figures,
// so a change in its form also changes which lines count as the same.
std::string rec_figures_name_text(uint8_t kind, const RecFigureSubject* subject)
{
    if (kind >= REC_FIGURE_KIND_COUNT || subject == nullptr)
        return "?";
    const std::string s = subject_text(kind, subject);
    return std::string(kKinds[kind].name) + (s.empty() ? "" : " " + s);
}

std::string rec_figures_value_text(uint8_t kind, const std::vector<uint32_t>& v)
{
    if (kind >= REC_FIGURE_KIND_COUNT)
        return "?";
    // An empty vector comes from a measurement that found nothing at the subject, or from a
    // distribution whose counts were all zero. For a store's effect the words differ, since "none"
    // is already one of its values.
    if (v.empty())
        return kKinds[kind].value == VALUE_EFFECT ? "no store" : "none";
    std::string out;
    auto add = [&](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
    switch (kKinds[kind].value) {
    case VALUE_MODES:
        for (uint32_t m : v)
            add(rec_decode_mode_name(m) != nullptr ? rec_decode_mode_name(m) : "?");
        return out;
    case VALUE_ADDRESS:
        return address_text(v[0]);
    case VALUE_RETURNS:
        return v.size() == 3 ? "RTS " + std::to_string(v[0]) + " RTL " + std::to_string(v[1]) + " RTI " +
                                   std::to_string(v[2])
                             : "?";
    case VALUE_COPIES:
        // The index plus one is the length, and zero counts are left out, so 5, 0, 2, 0 prints as
        // "1 5 3 2", in the form a line would use.
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != 0)
                add(std::to_string(i + 1) + " " + std::to_string(v[i]));
        return out.empty() ? "none" : out;
    case VALUE_LENGTH:
        for (uint32_t n : v)
            out += (out.empty() ? "" : ",") + std::to_string(n);
        return out;
    case VALUE_EFFECT:
        return v[0] < 3 ? kEffects[v[0]] : "?";
    case VALUE_TRANSFERS:
        for (size_t k = 0; k < v.size() && k < REC_OUT_KIND_COUNT; ++k)
            if (v[k] != 0)
                add(std::string(kTransferNames[k]) + " " + std::to_string(v[k]));
        return out.empty() ? "none" : out;
    case VALUE_RUN: {
        // A whole run has a last address, a count and at least one mode; the modes are read from
        // index 2, so anything shorter prints as "?".
        if (v.size() < 3)
            return "?";
        std::string modes;
        for (size_t i = 2; i < v.size(); ++i)
            modes += (modes.empty() ? "" : ",") +
                     std::string(rec_decode_mode_name(v[i]) != nullptr ? rec_decode_mode_name(v[i]) : "?");
        return address_text(v[0]) + " " + modes + " " + std::to_string(v[1]);
    }
    default:
        for (uint32_t n : v)
            add(std::to_string(n));
        return out;
    }
}

// Reads one text into a record that may already hold others, so totals and scopes from several
// texts meet and contradictions between them are refused. It returns 1 on success. A refusal stops
// at the first bad line, and what was read before it stays in the record, which is then
// incomplete.
int rec_figures_add(const char* name, const char* text, RecFigures* figures, RecProgramFacts* facts,
                    RecError* error)
{
    if (name == nullptr || text == nullptr || figures == nullptr)
        return rec_error_set(error, "no name, text or figures record");
    program_scope(figures);
    uint32_t scope = 0;  // a range block ends with its file
    Words words;
    const char* p = text;
    const char* const end = text + std::strlen(text);
    for (uint32_t number = 1; p < end; ++number) {
        // The last line may lack its newline; its end is then the end of the text, and p is moved
        // past a newline only when there was one. Blank and comment lines are counted too, so the
        // line numbers in messages match the text.
        const char* line_end = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (line_end == nullptr)
            line_end = end;
        const std::string_view line(p, size_t(line_end - p));
        p = line_end + (line_end < end ? 1 : 0);
        split_words(line, &words);
        if (words.empty())
            continue;
        const std::string where = std::string(name) + " line " + std::to_string(number);
        std::string why;
        bool taken = false;
        // Facts are tested first, and they get the line as it stands up to a '#', not the split
        // words. Without a facts record these lines fall through and are read as figure lines.
        if (facts != nullptr && rec_analysis_is_fact(std::string(words[0]))) {
            taken = rec_analysis_add_fact(std::string(line.substr(0, line.find('#'))), facts, &why);
        } else if (words[0] == "range") {
            taken = open_scope(words, figures, &scope, &why);
        } else if (words[0] == "page" || words[0] == "page-modes") {
            taken = add_page_line(words, where, figures, &why);
        } else if (words[0] == "stated") {
            // "stated FIGURE... -- REASON": the reason is the rest of the line.
            size_t dash = 1;
            // For `stated branches 12 -- see notes` the "--" is word 3: words 1 and 2 are the
            // figure and the reason starts at word 4. A "--" directly after `stated`, or with
            // nothing after it, is refused.
            while (dash < words.size() && words[dash] != "--")
                ++dash;
            if (dash == 1 || dash + 1 >= words.size()) {
                why = "expected \"stated FIGURE ... -- REASON\"";
            } else {
                // The words point into the line, so their distance from its start gives offsets.
                // Cutting the reason out of the raw line keeps its inner spacing, and ending at
                // the last word drops a trailing comment.
                const size_t from = size_t(words[dash + 1].data() - line.data());
                const size_t to = size_t(words.back().data() - line.data()) + words.back().size();
                const Words figure(words.begin() + 1, words.begin() + long(dash));
                taken = add_figure_line(figure, scope, where, true, line.substr(from, to - from), figures, &why);
            }
        } else {
            taken = add_figure_line(words, scope, where, false, std::string_view(), figures, &why);
        }
        if (!taken)
            return rec_error_set(error, "%s: %s", where.c_str(), why.c_str());
    }
    return 1;
}

// Starts from an empty record, so earlier contents are lost even when the text is then refused. It
// passes no facts record, so lines that state facts are not accepted as such.
int rec_figures_parse(const char* text, RecFigures* figures, RecError* error)
{
    if (figures == nullptr)
        return rec_error_set(error, "no figures record");
    *figures = RecFigures{};
    return rec_figures_add("figures", text, figures, nullptr, error);
}

// The result has bit m set for each mode m that the value takes in: mode 3 gives 8, and a width
// selector gives all modes with that width. A number that is neither gives 0, which parse_subject
// uses to pass over it.
uint32_t rec_figures_class_modes(uint32_t value)
{
    uint32_t modes = 0;
    for (uint8_t m : kModes) {
        const bool takes = value == REC_FIGURE_M8    ? rec_mode_m8(m) == 1
                           : value == REC_FIGURE_M16 ? rec_mode_m8(m) == 0
                           : value == REC_FIGURE_X8  ? rec_mode_x8(m) == 1
                           : value == REC_FIGURE_X16 ? rec_mode_x8(m) == 0
                                                     : value == m;
        if (takes)
            modes |= 1u << m;
    }
    return modes;
}

// The scopes are not consulted, because reading any text creates the program scope, even when the
// text holds no figure.
int rec_figures_any(const RecFigures* figures)
{
    return figures != nullptr && (!figures->figures.empty() || !figures->pages.empty() || !figures->page_modes.empty());
}

// Differences are appended in a fixed order: page counts, modes by page, the figures in the order
// of the text, then items missing from listings. Callers that report the first one depend on this
// order. Stated figures are appended too but left out of the count, and null arguments give 0.
uint32_t rec_figures_compare(const RecFigures* figures, const RecMeasure* measure,
                             std::vector<RecFigureDifference>* out)
{
    if (figures == nullptr || measure == nullptr || out == nullptr)
        return 0;
    const size_t before = out->size();
    // The page number is passed for differences from `page` and `page-modes` lines only.
    // rec_figures_identity counts those, so a figure in a one-page range does not weigh in there.
    auto differ = [&](std::string scope, std::string figure, std::string expected, std::string found,
                      std::string where, uint32_t page = REC_FIGURE_NO_PAGE) {
        out->push_back(RecFigureDifference{std::move(scope), std::move(figure), std::move(expected), std::move(found),
                                           std::move(where), false, std::string(), page});
    };
    // The measured pages with their contexts by mode, ascending (the
    // contexts are sorted by key, and so by page).
    struct Found {
        uint32_t page;
        uint32_t contexts;
        uint32_t by_mode[8];
    };
    std::vector<Found> found;
    for (const RecMeasureContext& c : measure->contexts) {
        // A key holds the mode in its low three bits and the address above them, so shifting by 3
        // + 8 = 11 leaves the page. Address 0x808012 in mode 3 has key 0x4040093, which gives page
        // 0x8080 and mode 3.
        const uint32_t page = c.key >> 11;
        if (found.empty() || found.back().page != page)
            found.push_back(Found{page, 0, {}});
        ++found.back().contexts;
        ++found.back().by_mode[c.key & 7];
    }
    // The binary search needs found in ascending order, which it has because it was built from the
    // sorted contexts. A page without contexts gives null and not an entry of zeros.
    auto found_at = [&](uint32_t page) {
        auto at = std::lower_bound(found.begin(), found.end(), page,
                                   [](const Found& f, uint32_t p) { return f.page < p; });
        return at != found.end() && at->page == page ? &*at : nullptr;
    };
    // Once there is a single `page` line, the lines must cover the whole program: a measured page
    // that is not listed counts as a difference with an expected count of 0. Without page lines
    // nothing is compared here.
    if (!figures->pages.empty()) {
        std::vector<const RecPageFigure*> pages;
        for (const RecPageFigure& p : figures->pages)
            pages.push_back(&p);
        std::sort(pages.begin(), pages.end(),
                  [](const RecPageFigure* a, const RecPageFigure* b) { return a->page < b->page; });
        // Walk both ascending page lists together.
        size_t i = 0;
        size_t j = 0;
        while (i < found.size() || j < pages.size()) {
            // An exhausted list yields a number above any page, so the minimum always comes from a
            // list that still has entries. With pages 8080 and 8082 found and 8080 and 8081
            // listed, the rounds handle 8080 from both, then 8081 with 0 found, then 8082 with 0
            // expected.
            const uint32_t have = i < found.size() ? found[i].page : 0xFFFFFFFFu;
            const uint32_t want = j < pages.size() ? pages[j]->page : 0xFFFFFFFFu;
            const uint32_t page = std::min(have, want);
            const uint32_t got = have == page ? found[i].contexts : 0;
            const uint32_t expected = want == page ? pages[j]->contexts : 0;
            if (got != expected)
                differ("page " + page_text(page), "contexts", std::to_string(expected), std::to_string(got),
                       want == page ? pages[j]->where : "no page line lists it", page);
            // Each comparison adds 0 or 1, so the lists that held this page advance and the other
            // one waits. At least one advances in each round, which ends the loop.
            i += have == page;
            j += want == page;
        }
    }
    std::vector<const RecPageModesFigure*> page_modes;
    for (const RecPageModesFigure& p : figures->page_modes)
        page_modes.push_back(&p);
    std::sort(page_modes.begin(), page_modes.end(),
              [](const RecPageModesFigure* a, const RecPageModesFigure* b) { return a->page < b->page; });
    // Unlike the page counts, this looks only at pages that have a line, but for those it compares
    // all five modes, with 0 for a mode the line leaves out.
    for (const RecPageModesFigure* p : page_modes) {
        const Found* at = found_at(p->page);
        for (uint8_t m : kModes) {
            const uint32_t got = at != nullptr ? at->by_mode[m] : 0;
            if (got != p->by_mode[m])
                differ("page " + page_text(p->page), std::string("mode ") + rec_decode_mode_name(m),
                       std::to_string(p->by_mode[m]), std::to_string(got), p->where, p->page);
        }
    }
    std::vector<uint32_t> value;
    for (const RecFigure& f : figures->figures) {
        const RecFigureScope& scope = figures->scopes[f.scope];
        value.clear();
        const bool measured = rec_measure_value(measure, &scope, f.kind, &f.subject, &value) != 0;
        // This picks the explanation when there is no value: either the kind needs the decoded
        // program and this measure has none, or the measurement gave up on its own limit.
        const bool needs = !measure->decoded && rec_measure_needs_program(f.kind);
        const std::string found_text = measured ? rec_figures_value_text(f.kind, value)
                                       : needs  ? "not measured (needs the decoded program)"
                                                : "not measured (past the bound of its work)";
        // A stated figure is reported with what was found, whether or not the two agree, and skips
        // the comparison, so it can never make the check fail.
        if (f.stated) {
            out->push_back(RecFigureDifference{scope.name, rec_figures_name_text(f.kind, &f.subject),
                                               expected_text(f), found_text, f.where, true, f.reason,
                                               REC_FIGURE_NO_PAGE});
            continue;
        }
        // A figure that could not be measured counts as a difference, so an expectation is never
        // passed over in silence.
        if (!measured || !agrees(f, value))
            differ(scope.name, rec_figures_name_text(f.kind, &f.subject), expected_text(f), found_text, f.where);
    }
    // The listing kinds: what a scope holds that its lines leave out. Their
    // figures by scope first, so that many scopes cost no more than their lines.
    std::vector<std::vector<const RecFigure*>> listings(figures->scopes.size());
    for (const RecFigure& f : figures->figures)
        if (kKinds[f.kind].listing)
            listings[f.scope].push_back(&f);
    for (uint32_t s = 0; s < figures->scopes.size(); ++s) {
        const RecFigureScope& scope = figures->scopes[s];
        for (uint8_t kind = 0; kind < REC_FIGURE_KIND_COUNT; ++kind) {
            if (!kKinds[kind].listing)
                continue;
            std::vector<uint32_t> listed;
            // The first line of a kind has two uses: without one, the scope makes no claim about
            // completeness and the kind is skipped, and its place is quoted when an item is
            // missing.
            const RecFigure* first = nullptr;
            for (const RecFigure* f : listings[s])
                if (f->kind == kind) {
                    listed.push_back(f->subject.value);
                    first = first != nullptr ? first : f;
                }
            std::vector<uint32_t> items;
            if (first == nullptr || !rec_measure_items(measure, &scope, kind, &items))
                continue;
            std::sort(listed.begin(), listed.end());
            // Only the items that the lines leave out are reported here. The opposite case, a
            // listed item that is not in the program, was already handled when its own figure was
            // compared above.
            for (uint32_t item : items) {
                if (std::binary_search(listed.begin(), listed.end(), item))
                    continue;
                RecFigureSubject subject{};
                subject.value = item;
                value.clear();
                rec_measure_value(measure, &scope, kind, &subject, &value);
                differ(scope.name, rec_figures_name_text(kind, &subject), "none (not listed)",
                       rec_figures_value_text(kind, value), first->where + ", which lists the others");
            }
        }
    }
    // Counting starts at the old size, so differences that were in the vector before the call are
    // not counted again.
    uint32_t count = 0;
    for (size_t i = before; i < out->size(); ++i)
        count += !(*out)[i].stated;
    return count;
}

std::string rec_figures_report_line(const RecFigureDifference* d)
{
    if (d == nullptr)
        return std::string();
    if (d->stated)
        return d->scope + " " + d->figure + ": stated " + d->expected + ", found " + d->found +
               ", not compared: " + d->reason + "  (" + d->where + ")";
    return d->scope + " " + d->figure + ": expected " + d->expected + ", found " + d->found + "  (" + d->where + ")";
}

// Each sentence built here must start with "the figures differ at ", since
// rec_figures_identity_refusal cuts off a prefix of that length. A page with 12 contexts where 14
// were expected reads "the figures differ at page 80:80: 12 contexts, expected 14".
std::string rec_figures_refusal(const RecFigureDifference* d)
{
    if (d == nullptr)
        return std::string();
    const bool page = d->scope.rfind("page ", 0) == 0;
    const bool mode = d->figure.rfind("mode ", 0) == 0;
    if (page && d->figure == "contexts")
        return "the figures differ at " + d->scope + ": " + d->found + " contexts, expected " + d->expected;
    if (page && mode)
        return "the figures differ at " + d->scope + " in " + d->figure + ": " + d->found + " contexts, expected " +
               d->expected;
    // The program scope is not named, so its figures stand alone, while those of other scopes are
    // preceded by the scope's name.
    const std::string at = d->scope == "program" ? d->figure : d->scope + " " + d->figure;
    return "the figures differ at " + at + ": " + d->found + (mode ? " contexts" : "") + ", expected " + d->expected;
}

// Decides whether the differing pages are few enough for the image still to count as the same
// program: 1 if so, 0 if not or without a record to fill.
int rec_figures_identity(const RecFigures* figures, const std::vector<RecFigureDifference>& differences,
                         RecFigureIdentity* identity)
{
    if (identity == nullptr)
        return 0;
    *identity = RecFigureIdentity{};
    identity->pages_listed = figures != nullptr ? uint32_t(figures->pages.size()) : 0;
    // One percent, rounded down by the integer division: 250 listed pages allow 2 differing ones,
    // and fewer than 100 allow none.
    identity->pages_allowed = identity->pages_listed / 100;
    for (const RecFigureDifference& d : differences) {
        if (d.stated || d.page == REC_FIGURE_NO_PAGE)
            continue;
        // This keeps a pointer into the caller's vector, so the vector must outlive the identity
        // and must not grow or be reordered while it is in use.
        if (identity->first == nullptr)
            identity->first = &d;
        identity->pages_differing.push_back(d.page);
    }
    std::vector<uint32_t>& pages = identity->pages_differing;
    // A page can have one difference for its contexts and one for each of five modes, so it may
    // appear up to six times. Sorting brings the repetitions together for unique, and the page
    // then counts once.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages.size() <= identity->pages_allowed;
}

std::string rec_figures_identity_refusal(const RecFigureIdentity* identity)
{
    // The pages named after the first one.
    constexpr size_t kPagesNamed = 6;
    // The first difference is set only when some page differs, so without one there is no text.
    // The allowance is not looked at here; whether to refuse is for the caller to decide from
    // rec_figures_identity.
    if (identity == nullptr || identity->first == nullptr)
        return std::string();
    const std::vector<uint32_t>& pages = identity->pages_differing;
    std::string text = "the image is not the program of these figures (another release, or a modified or damaged dump): ";
    text += std::to_string(pages.size()) + (pages.size() == 1 ? " page" : " pages");
    if (identity->pages_listed > 0)
        text += " of " + std::to_string(identity->pages_listed);
    text += pages.size() == 1 ? " differs" : " differ";
    const std::string first = rec_figures_refusal(identity->first);
    text += ", the first at " + first.substr(std::strlen("the figures differ at "));
    std::string others;
    size_t named = 0;
    for (uint32_t page : pages) {
        // The first page is already in the sentence. With nine differing pages, six more are named
        // and 9 > 6 + 1 adds the dots; with seven, all are named and there are no dots.
        if (page == identity->first->page || named == kPagesNamed)
            continue;
        others += (named == 0 ? "" : ", ") + page_text(page);
        ++named;
    }
    if (!others.empty())
        text += " (then " + others + (pages.size() > named + 1 ? ", ..." : "") + ")";
    return text + "; make a fresh, unmodified dump of the supported release and build again";
}

int rec_figures_check(const RecFigures* figures, const RecAnalysis* analysis, RecError* error)
{
    if (figures == nullptr || analysis == nullptr)
        return rec_error_set(error, "no figures or analysis");
    RecMeasure measure;
    if (!rec_measure_build(analysis, nullptr, &measure, error))
        return 0;
    std::vector<RecFigureDifference> differences;
    if (rec_figures_compare(figures, &measure, &differences) == 0)
        return 1;
    // Stated figures may stand before the first real difference, so the vector is searched and not
    // simply read at index 0. Only that first difference reaches the error.
    for (const RecFigureDifference& d : differences)
        if (!d.stated)
            return rec_error_set(error, "%s", rec_figures_refusal(&d).c_str());
    return 1;
}
