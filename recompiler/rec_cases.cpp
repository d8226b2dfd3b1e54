// The case-file reader: one pass over the text, line by line, a block open
// at most. Every malformed line is refused with its file and line, and the
// case it belongs to is left out; reading goes on with the next line.
#include "recompiler/rec_cases.h"

#include "core/scpu.h"
#include "recompiler/rec_contexts.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace {

// ------------------------------------------------------------ words

// A line cut at its comment: '#' outside the quoted name. What is left may
// still hold a '#' inside the name, so it is split into words only after
// the name (rec_contexts_words stops at any '#').
std::string without_comment(const std::string& line)
{
    // Each quote flips the state, so in `step "a#b" 00:8000/E # why` the first '#' stays and the
    // second cuts the line. A quote in the comment itself has no effect, because the scan ends at
    // the cut.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// Reads `digits` hex digits of word from `at` on, in either case. Answers 0 when the word is too
// short or a character is no hex digit, and *value is then left as it was. What follows the digits
// is not looked at; callers that need the whole word check its length themselves.
int hex_value(const std::string& word, size_t at, size_t digits, uint32_t* value)
{
    if (at + digits > word.size())
        return 0;
    uint32_t v = 0;
    for (size_t i = at; i < at + digits; ++i) {
        const char c = word[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return 0;
        v = v * 16 + d;
    }
    *value = v;
    return 1;
}

// Exactly `digits` hex digits.
int parse_hex(const std::string& word, size_t digits, uint32_t* value)
{
    return word.size() == digits && hex_value(word, 0, digits, value);
}

// Reads a whole word of decimal digits, with no sign and no blank. An empty word is refused, and
// *value changes on success alone.
int parse_decimal(const std::string& word, uint64_t* value)
{
    // Nineteen digits are at most 9999999999999999999, below 2^64 (about 1.8 * 10^19), so the sum
    // below cannot overflow. Twenty digits could, and are refused even when they are leading
    // zeros.
    if (word.empty() || word.size() > 19)
        return 0;
    uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = v;
    return 1;
}

// The 32-bit form of parse_decimal: 4294967295 is the largest count taken, and a larger one is
// refused rather than cut to its low bits.
int parse_decimal32(const std::string& word, uint32_t* value)
{
    uint64_t v = 0;
    if (!parse_decimal(word, &v) || v > 0xFFFFFFFFull)
        return 0;
    *value = static_cast<uint32_t>(v);
    return 1;
}

// The length that rec_contexts_parse_key gives back must cover the whole word, so a key with
// anything after it is refused instead of being read up to that point.
int parse_key(const std::string& word, uint32_t* key)
{
    uint32_t length = 0;
    return rec_contexts_parse_key(word.c_str(), key, &length) && length == word.size();
}

// BB:AAAA at `at`, seven characters.
int address_at(const std::string& word, size_t at, uint32_t* address)
{
    // The length is tested before word[at + 2] is read, and hex_value tests the room for the last
    // four digits. 7E:0010 becomes 0x7E0010, the bank above the 16-bit offset; text after the
    // seventh character is left to the caller.
    uint32_t bank = 0, offset = 0;
    if (!hex_value(word, at, 2, &bank) || at + 2 >= word.size() || word[at + 2] != ':' ||
        !hex_value(word, at + 3, 4, &offset))
        return 0;
    *address = bank << 16 | offset;
    return 1;
}

// The seven-character test makes the address the whole word, which address_at alone does not
// check. It also keeps ranges and keys apart from plain addresses, so Reader::claim can try one
// shape after the other.
int parse_address(const std::string& word, uint32_t* address)
{
    return word.size() == 7 && address_at(word, 0, address);
}

// A key, or BB:AAAA/* (the one mode admitted there), where a step or claim
// takes one.
int parse_key_or_any(const std::string& word, uint32_t* key)
{
    // A key is the address shifted left by three with the mode in the low three bits, and
    // REC_CASE_MODE_ANY takes the place of a mode there. Code that reads `key & 7` must therefore
    // test for it before using the bits as a mode.
    uint32_t address = 0;
    if (word.size() == 9 && word.compare(7, 2, "/*") == 0 && parse_address(word.substr(0, 7), &address)) {
        *key = address << 3 | REC_CASE_MODE_ANY;
        return 1;
    }
    return parse_key(word, key);
}

// Reads BB:PP into bank << 8 | PP, which is a 24-bit address without its low byte: 7E:01 gives
// 0x7E01, the page of 7E:0100 to 7E:01FF.
int parse_page(const std::string& word, uint32_t* page)
{
    uint32_t bank = 0, high = 0;
    if (word.size() != 5 || word[2] != ':' || !hex_value(word, 0, 2, &bank) || !hex_value(word, 3, 2, &high))
        return 0;
    *page = bank << 8 | high;
    return 1;
}

// A step's key chosen by kind: any MNEMONIC FORM MODE|* in BB:AAAA-BB:AAAA.
// The key holds the range's first address and the mode, so that P defaults
// and is checked as for a plain key.
int parse_step_kind(const std::vector<std::string>& w, RecStep* step, std::string* why)
{
    // The words arrive with "any" as w[0], so a well-formed line has exactly six and the indexes
    // used below exist. The shape text serves the message alone.
    const char* shape = "any MNEMONIC FORM MODE|* in BB:AAAA-BB:AAAA";
    if (w.size() != 6 || w[4] != "in") {
        *why = std::string("a step by kind needs ") + shape;
        return 0;
    }
    // The kind is built in a local and copied into the step after the last check, so a refusal
    // leaves step->by_kind and step->key untouched.
    RecStepKind kind{};
    kind.given = 1;
    bool known = false;
    // The search starts after REC_NONE, so the name of that entry cannot be chosen as a mnemonic.
    // The comparison is exact, which is why lower case is refused.
    for (uint32_t m = REC_NONE + 1; m < REC_MNEMONIC_COUNT && !known; ++m)
        if (w[1] == rec_decode_mnemonic_name(static_cast<RecMnemonic>(m))) {
            kind.mnemonic = static_cast<RecMnemonic>(m);
            known = true;
        }
    if (!known) {
        *why = "\"" + w[1] + "\" is no mnemonic of the instruction set (upper case, JMP for the long JMP)";
        return 0;
    }
    known = false;
    for (uint32_t f = 0; f < REC_FORM_COUNT && !known; ++f)
        if (w[2] == rec_decode_form_name(static_cast<RecForm>(f))) {
            kind.form = static_cast<RecForm>(f);
            known = true;
        }
    if (!known) {
        *why = "\"" + w[2] + "\" is no form (implied stack accumulator immediate direct dp-indirect-long "
               "dp-indirect-long-y absolute absolute-x absolute-y long long-x relative relative-long)";
        return 0;
    }
    // The mode word is tried as `*`, then as a width, then as a mode, and `known` stops the later
    // loops once one has matched. kind.mode starts as the any-mode value, so `*` needs no further
    // work.
    known = w[3] == "*";
    kind.mode = REC_CASE_MODE_ANY;
    // This loop counts from M8 to X16, so the width constants must stay consecutive and each must
    // keep a name in rec_cases_width_name.
    for (uint32_t width = REC_CASE_WIDTH_M8; width <= REC_CASE_WIDTH_X16 && !known; ++width)
        if (w[3] == rec_cases_width_name(width)) {
            kind.mode = width;
            known = true;
        }
    for (uint32_t mode = 0; mode < 8 && !known; ++mode) {
        const char* name = rec_decode_mode_name(mode);
        // There are five modes among the eight numbers tried, so a name may be null; the test must
        // come before the comparison, since a std::string cannot be compared with a null pointer.
        if (name != nullptr && w[3] == name) {
            kind.mode = mode;
            known = true;
        }
    }
    if (!known) {
        *why = "\"" + w[3] + "\" is no mode (E M16X16 M16X8 M8X16 M8X8), width (M8 M16 X8 X16) or *";
        return 0;
    }
    // Fifteen characters are two addresses of seven and the dash at index 7, so the second address
    // begins at index 8. The length test comes first and keeps w[5][7] inside the word.
    if (w[5].size() != 15 || w[5][7] != '-' || !address_at(w[5], 0, &kind.first) ||
        !address_at(w[5], 8, &kind.last)) {
        *why = "\"" + w[5] + "\" is no range BB:AAAA-BB:AAAA";
        return 0;
    }
    // Both ends are 24-bit numbers with the bank on top, so a range may cross banks:
    // 00:FFF0-01:000F is in order. Equal ends are accepted and name one address.
    if (kind.last < kind.first) {
        *why = "the range " + w[5] + " ends before it begins";
        return 0;
    }
    step->by_kind = kind;
    // A width leaves the mode to the context found, as `*` does.
    step->key = kind.first << 3 | (kind.mode < REC_CASE_WIDTH_M8 ? kind.mode : REC_CASE_MODE_ANY);
    return 1;
}

// ------------------------------------------------------------ registers

struct RegisterName {
    const char* name;
    uint32_t bit;
    uint32_t digits;  // 0: an address BB:AAAA
};
// The digits column drives both the parsing and the wording of the refusal in parse_register. A
// new register needs a row here and a case in that method's switch, because its default branch
// stores into pc.
constexpr RegisterName kRegisters[] = {
    {"A", REC_REG_A, 4},   {"X", REC_REG_X, 4}, {"Y", REC_REG_Y, 4}, {"S", REC_REG_S, 4},   {"D", REC_REG_D, 4},
    {"DBR", REC_REG_DBR, 2}, {"P", REC_REG_P, 2}, {"E", REC_REG_E, 1}, {"PC", REC_REG_PC, 0},
};

// The registers whose value a step may leave to its instruction (@HHHH).
constexpr uint32_t kReachableRegisters = REC_REG_D | REC_REG_X | REC_REG_Y;

// One NAME=VALUE word into regs; `allowed` the register bits the line may
// name. A set line (reaching not null) may give D, X or Y as @HHHH, the sum
// the instruction's address reaches: its bit goes into *reaching and the
// value held is HHHH; X or Y as @next-page, the index that carries the
// operand into the next page: its bit goes into *reaching and *next_page.
// 0 and *why on a refusal.
int parse_register(const std::string& word, uint32_t allowed, RecCaseRegisters* regs, uint32_t* reaching,
                   uint32_t* next_page, std::string* why)
{
    // The word is cut at its first '='. A second one stays in the value and fails the hex test
    // there, as in A=12=4.
    const size_t equals = word.find('=');
    if (equals == std::string::npos) {
        *why = "\"" + word + "\" is not NAME=VALUE";
        return 0;
    }
    const std::string name = word.substr(0, equals);
    const std::string value_text = word.substr(equals + 1);
    for (const RegisterName& r : kRegisters) {
        if (name != r.name)
            continue;
        // `allowed` is how one parser serves both kinds of line: a set line leaves out E and PC,
        // which the step's key decides, while an expect line may name them.
        if ((allowed & r.bit) == 0) {
            *why = "the register " + name + " cannot be given here";
            return 0;
        }
        // regs is the step's own record and lives as long as its block, so a register repeated on
        // a later line is caught as well as one repeated on the same line.
        if (regs->given & r.bit) {
            *why = "the register " + name + " is given twice";
            return 0;
        }
        uint32_t v = 0;
        // A leading '@' marks a value to be worked out from the instruction. Expect lines pass a
        // null `reaching`, so they are refused here before either output pointer is used.
        const bool worked_out = !value_text.empty() && value_text[0] == '@';
        if (worked_out) {
            if (reaching == nullptr || (r.bit & kReachableRegisters) == 0) {
                *why = word + ": only D, X and Y of a set line are worked out from the instruction (@HHHH)";
                return 0;
            }
            if (value_text == "@next-page") {
                // D is refused because @next-page is about an index that carries the operand over
                // a page border. For X and Y the held value stays 0 and the two bits tell a reader
                // of the record to ignore it.
                if (r.bit == REC_REG_D) {
                    *why = word + ": @next-page is an index, X or Y";
                    return 0;
                }
                *next_page |= r.bit;
            } else if (!parse_hex(value_text.substr(1), 4, &v)) {
                *why = word + ": @ takes the sum the address reaches, four hex digits, or next-page";
                return 0;
            }
            *reaching |= r.bit;
        }
        // A worked-out value has already been checked above. For the one-digit register the text
        // must be exactly 0 or 1, since parse_hex alone would also take 2 to F.
        const int ok = worked_out      ? 1
                     : r.digits == 0 ? parse_address(value_text, &v)
                     : r.digits == 1 ? (value_text == "0" || value_text == "1") && parse_hex(value_text, 1, &v)
                                     : parse_hex(value_text, r.digits, &v);
        if (!ok) {
            *why = word + ": " + name +
                   (r.digits == 0   ? " takes an address BB:AAAA"
                    : r.digits == 1 ? " is 0 or 1"
                    : r.digits == 2 ? " takes two hex digits"
                                    : " takes four hex digits");
            return 0;
        }
        // The bit is set for worked-out values too, so X=@2118 followed by X=0018 counts as given
        // twice. The value stored below is then the sum 2118, not the register's content;
        // rec_cases_reach_register turns one into the other.
        regs->given |= r.bit;
        switch (r.bit) {
        case REC_REG_A: regs->A = static_cast<uint16_t>(v); break;
        case REC_REG_X: regs->X = static_cast<uint16_t>(v); break;
        case REC_REG_Y: regs->Y = static_cast<uint16_t>(v); break;
        case REC_REG_S: regs->S = static_cast<uint16_t>(v); break;
        case REC_REG_D: regs->D = static_cast<uint16_t>(v); break;
        case REC_REG_DBR: regs->DBR = static_cast<uint8_t>(v); break;
        case REC_REG_P: regs->P = static_cast<uint8_t>(v); break;
        case REC_REG_E: regs->E = static_cast<uint8_t>(v); break;
        default: regs->pc = v; break;
        }
        return 1;
    }
    *why = "unknown register " + name;
    return 0;
}

// The flags of P a case may name on their own; M and X are the mode's.
const struct {
    char name;
    uint8_t bit;
} kFlags[] = {{'N', SCPU_P_N}, {'V', SCPU_P_V}, {'D', SCPU_P_D}, {'I', SCPU_P_I}, {'Z', SCPU_P_Z}, {'C', SCPU_P_C}};

// One word of `set flags`: a flag of P other than M and X, =0 or =1, each
// once. M and X are the mode's, so a key of any mode can still be given a
// flag.
int parse_flag(const std::string& word, uint8_t* given, uint8_t* value, std::string* why)
{
    // Exactly three characters, as in N=1. The length is tested first so that the two indexes
    // exist.
    if (word.size() != 3 || word[1] != '=' || (word[2] != '0' && word[2] != '1')) {
        *why = "\"" + word + "\" is not FLAG=0 or FLAG=1";
        return 0;
    }
    for (const auto& f : kFlags) {
        if (word[0] != f.name)
            continue;
        // *given gathers the flags named so far by this line, so `N=1 N=0` is refused instead of
        // the last one winning.
        if (*given & f.bit) {
            *why = std::string("the flag ") + f.name + " is given twice";
            return 0;
        }
        *given |= f.bit;
        // For =0 the value bit is left clear, so *value alone cannot tell "clear" from "not
        // named". Readers have to look at *given first, as rec_cases_flags_text does.
        if (word[2] == '1')
            *value |= f.bit;
        return 1;
    }
    *why = "flags are N, V, D, I, Z or C; \"" + word.substr(0, 1) + "\" is none (M and X are the mode's)";
    return 0;
}

// Which address forms a line admits.
enum AddressForms : uint8_t {
    // Used where no instruction's operand may be named: the ROM bytes a step sets and the work RAM
    // a run expects.
    ADDRESS_PLAIN_ONLY = 0,
    // Used for `set mem`, because the target is read after the set lines have been applied and a
    // set line cannot depend on it.
    ADDRESS_NO_TARGET,  // plain or @operand
    ADDRESS_ANY,        // plain, @operand or @target
};

// BB:AAAA, @operand[+N] or @target[+N] as the line admits.
int parse_case_address(const std::string& word, AddressForms forms, RecCaseAddress* out, std::string* why)
{
    // The plain form is tried first and is admitted on any line. parse_address writes nothing when
    // it fails, so out is still untouched when the @ forms are tried.
    if (parse_address(word, &out->address)) {
        out->base = REC_ADDRESS_PLAIN;
        return 1;
    }
    // Without a '+' find answers npos and substr gives the whole word; the equal sizes then mean
    // no offset, and 0 is used. With `@operand+2` the base has eight characters, so the offset
    // text starts at index 9. `@operand+` leaves an empty offset, which parse_decimal refuses.
    const std::string base = word.substr(0, word.find('+'));
    uint32_t offset = 0;
    const bool offset_ok = base.size() == word.size() ||
                           (parse_decimal32(word.substr(base.size() + 1), &offset) && offset <= 0xFFFFFF);
    if (forms != ADDRESS_PLAIN_ONLY && (base == "@operand" || base == "@target") && offset_ok) {
        if (base == "@target" && forms != ADDRESS_ANY) {
            *why = "@target is read after the set lines, so " + word + " cannot be set";
            return 0;
        }
        // For the two @ bases the address field holds the offset N, not an address. Whoever reads
        // it must look at the base first.
        out->base = base == "@operand" ? REC_ADDRESS_OPERAND : REC_ADDRESS_TARGET;
        out->address = offset;
        return 1;
    }
    *why = "\"" + word + "\" is not an address BB:AAAA" +
           (forms == ADDRESS_PLAIN_ONLY ? std::string()
            : forms == ADDRESS_NO_TARGET ? std::string(" or @operand[+N]")
                                         : std::string(", @operand[+N] or @target[+N]"));
    return 0;
}

// ADDRESS BYTE... from words[from] on.
int parse_bytes(const std::vector<std::string>& words, size_t from, AddressForms forms, RecCaseBytes* out,
                std::string* why)
{
    RecCaseAddress where{};
    // The size test comes before words[from] is read. When the word exists but is malformed,
    // parse_case_address has already written the reason, so the branch below fills it in for the
    // missing word alone.
    if (from >= words.size() || !parse_case_address(words[from], forms, &where, why)) {
        if (from >= words.size())
            *why = "an address must come first";
        return 0;
    }
    out->address = where.address;
    out->base = where.base;
    if (from + 1 >= words.size()) {
        *why = "no byte after " + words[from];
        return 0;
    }
    for (size_t i = from + 1; i < words.size(); ++i) {
        uint32_t b = 0;
        if (!parse_hex(words[i], 2, &b)) {
            *why = "\"" + words[i] + "\" is not a byte (two hex digits)";
            return 0;
        }
        // Bytes are added as they are read, so a refusal may leave some of them in *out. The
        // callers pass a local record and keep it only when this answers 1.
        out->bytes.push_back(static_cast<uint8_t>(b));
    }
    return 1;
}

// REASON [at BB:AAAA] [context KEY] [frame N] from words[from] on.
int parse_stop(const std::vector<std::string>& words, size_t from, int frames_allowed, RecCaseStop* stop,
               std::string* why)
{
    // Set at the first `expect stop` line, whether or not the rest of that line is accepted, so a
    // second one in the same block is refused.
    if (stop->given) {
        *why = "the stop is expected twice";
        return 0;
    }
    if (from >= words.size()) {
        *why = "expect stop needs its reason";
        return 0;
    }
    stop->given = 1;
    // The reason is kept as the word it was written as; it is not checked here against any list of
    // reasons.
    stop->reason = words[from];
    // The options come in pairs of a word and its value, in any order. An option at the end
    // without a value has has_value 0, matches no branch and is refused. The has_ flags make a
    // repeated option fall through to the same refusal.
    for (size_t i = from + 1; i < words.size(); i += 2) {
        const std::string& word = words[i];
        const int has_value = i + 1 < words.size();
        if (word == "at" && has_value && !stop->has_address && parse_address(words[i + 1], &stop->address)) {
            stop->has_address = 1;
        } else if (word == "context" && has_value && !stop->has_context && parse_key(words[i + 1], &stop->context)) {
            stop->has_context = 1;
        } else if (word == "frame" && frames_allowed && has_value && !stop->has_frame &&
                   parse_decimal32(words[i + 1], &stop->frame)) {
            stop->has_frame = 1;
        } else {
            *why = std::string("after the reason come at BB:AAAA, context KEY") + (frames_allowed ? ", frame N" : "") +
                   ", each once; \"" + word + "\" is not one";
            return 0;
        }
    }
    return 1;
}

// expect read|write ADDR cycle N [after read|write ADDR2], all of w.
void parse_access_cycle(const std::vector<std::string>& w, std::vector<RecCaseAccessCycle>* out, std::string* why)
{
    // The record is a local and is added at the end, so a line refused at either address adds
    // nothing. Lines of this kind accumulate, and a block may hold several.
    RecCaseAccessCycle access{};
    access.write = w[1] == "write";
    const bool after = w.size() == 8 && w[5] == "after" && (w[6] == "read" || w[6] == "write");
    // Five words are the short form and eight the one with `after`: `expect read @operand cycle 3
    // after write 00:2100`. The size is tested before w[3] and w[4] are read. Cycles count from 1,
    // so 0 is refused.
    if ((w.size() != 5 && !after) || w[3] != "cycle" || !parse_decimal32(w[4], &access.cycle) || access.cycle == 0) {
        *why = "expect " + w[1] + " takes ADDRESS cycle N (1 or more), then after read|write ADDRESS or nothing";
        return;
    }
    if (!parse_case_address(w[2], ADDRESS_ANY, &access.where, why))
        return;
    if (after) {
        access.has_after = 1;
        access.after_write = w[6] == "write";
        if (!parse_case_address(w[7], ADDRESS_ANY, &access.after, why))
            return;
    }
    out->push_back(access);
}

// set steps N, set steps through|until BB:AAAA [max N], all of w.
void parse_steps(const std::vector<std::string>& w, RecStep* step, std::string* why)
{
    if (step->steps_given) {
        *why = "set steps is given twice";
        return;
    }
    // Marked before the checks: a malformed line still counts as the one given, which does no harm
    // because its refusal drops the whole case.
    step->steps_given = 1;
    // Three words are always the plain count, so `set steps through` without an address is refused
    // as a bad count. Zero is refused since a step has to run something.
    if (w.size() == 3) {
        if (!parse_decimal32(w[2], &step->steps) || step->steps == 0)
            *why = "set steps needs a count of 1 or more";
        return;
    }
    // The accepted shapes are four words (`through` or `until` and an address) and six (the same
    // with `max N`). In these forms step->steps is a limit on the way to the address, not the
    // number of steps to run.
    const bool ends = w.size() >= 4 && (w[2] == "through" || w[2] == "until");
    if (!ends || (w.size() != 4 && !(w.size() == 6 && w[4] == "max")) ||
        !parse_address(w[3], &step->steps_address) ||
        (w.size() == 6 && (!parse_decimal32(w[5], &step->steps) || step->steps == 0))) {
        *why = "set steps takes a count (1 or more), or through|until BB:AAAA and then max N (1 or more) or "
               "nothing";
        return;
    }
    step->steps_end = w[2] == "through" ? REC_STEPS_THROUGH : REC_STEPS_UNTIL;
    // Without a `max` the limit must be written here; otherwise the count of 1 that opener puts in
    // would stay in force and end the run after one step.
    if (w.size() == 4)
        step->steps = REC_CASE_STEPS_MAX_DEFAULT;
}

// One PORT=VV word of expect port-writes|port-reads into *out.
void parse_port_access(const std::string& word, std::vector<RecCasePortAccess>* out, std::string* why)
{
    RecCasePortAccess access{};
    uint32_t port = 0, value = 0;
    // `2=*` has three characters and `2=7F` four, so the length expected depends on the star. The
    // port is one hex digit and is then held to 0-3.
    const bool any = word.size() == 3 && word[2] == '*';
    if (word.size() != (any ? 3u : 4u) || word[1] != '=' || !hex_value(word, 0, 1, &port) || port > 3 ||
        (!any && !parse_hex(word.substr(2), 2, &value))) {
        *why = "\"" + word + "\" is not PORT=XX (a port 0-3, a byte of two hex digits or *)";
        return;
    }
    access.port = static_cast<uint8_t>(port);
    // For `*` the value stays 0 and means nothing; `any` has to be tested before it is compared.
    access.value = static_cast<uint8_t>(value);
    access.any = any;
    out->push_back(access);
}

// ------------------------------------------------------------ the reader

struct Reader {
    // The file name is held by reference, so the string must outlive the reader. rec_cases_parse
    // keeps to this: its reader is a local and the name is its own argument.
    Reader(const std::string& file_name, RecCaseFile* file_out) : file(file_name), out(file_out) {}
    const std::string& file;
    RecCaseFile* out;
    // Counts the refusals of this reader alone. The list in *out is appended to and may already
    // hold others, so its size is no substitute.
    uint32_t refusals = 0;
    std::unordered_map<std::string, uint32_t> names;  // name -> line

    // The case being read inside a block (step or run), when open.
    bool open = false;
    // Set once a line of the open block has been refused. The block is still read to its `end`, so
    // that its other lines are checked too, but finish_block then drops the case.
    bool open_refused = false;
    RecCase current{};

    // Records the refusal and nothing more. A caller inside a block must also set open_refused, or
    // the case would be kept in spite of the refused line.
    void refuse(uint32_t line, const std::string& what)
    {
        out->refusals.push_back(file + " line " + std::to_string(line) + ": " + what);
        ++refusals;
    }

    // The case's name: the quoted text after the first word. Also checks
    // that the name is new to the file.
    bool take_name(const std::string& text, uint32_t line, std::string* name, std::string* rest)
    {
        // The text starts right after the kind word. Refused are a missing quote, an unclosed one,
        // an empty name and any word between the kind and the name, as in `claim my "x"`.
        const size_t open_quote = text.find('"');
        const size_t close_quote = open_quote == std::string::npos ? std::string::npos : text.find('"', open_quote + 1);
        if (close_quote == std::string::npos || close_quote == open_quote + 1 ||
            !rec_contexts_words(text.substr(0, open_quote)).empty()) {
            refuse(line, "a case needs a \"quoted\" name after its kind");
            return false;
        }
        *name = text.substr(open_quote + 1, close_quote - open_quote - 1);
        *rest = text.substr(close_quote + 1);
        // Keeps the name apart from what follows, so `claim "a"case` is refused. An empty rest
        // passes here and is judged by the parser of the kind.
        if (!rest->empty() && (*rest)[0] != ' ' && (*rest)[0] != '\t') {
            refuse(line, "\"" + *name + "\": a blank must follow the name");
            return false;
        }
        // The names belong to the reader, so the same name in two files parsed separately is no
        // clash.
        const auto found = names.find(*name);
        if (found != names.end()) {
            refuse(line, "the case \"" + *name + "\" is given twice (also at line " + std::to_string(found->second) +
                             ")");
            return false;
        }
        // The name is taken as soon as it is read, even if its case is refused later. A second
        // case of that name is then still reported, with the place of the first.
        names.emplace(*name, line);
        return true;
    }

    // Ends the open block: the case is kept when none of its lines was refused, and both flags are
    // reset for the next one. It is called for `end`, for a new opener inside an open block and at
    // the end of the text.
    void finish_block()
    {
        if (open && !open_refused)
            out->cases.push_back(current);
        open = false;
        open_refused = false;
    }

    void line(const std::string& raw, uint32_t number);
    void claim(const std::vector<std::string>& words, RecCase* c, std::string* why);
    bool opener(const std::string& kind, const std::string& text, uint32_t number);
    void block_line(const std::vector<std::string>& words, const std::string& text, uint32_t number);
};

// The words after `claim "name"`.
void Reader::claim(const std::vector<std::string>& w, RecCase* c, std::string* why)
{
    RecClaim& claim = c->claim;
    const std::string kind = w.empty() ? std::string() : w[0];
    const size_t n = w.size();
    // Appends every word from `from` on to claim.keys. On a bad key it writes *why and answers
    // false, and the branches that use it must return at once so that the clear at the end does
    // not wipe the reason.
    auto key_list = [&](size_t from) {
        for (size_t i = from; i < n; ++i) {
            uint32_t k = 0;
            if (!parse_key_or_any(w[i], &k)) {
                *why = "\"" + w[i] + "\" is not a key BB:AAAA/MODE";
                return false;
            }
            claim.keys.push_back(k);
        }
        return true;
    };
    // The chain tries the shapes in turn and the conditions parse as they test. A failed parse
    // leaves its field unchanged, so the next branch can try the same word in another shape.
    if ((kind == "case" || kind == "nmi-member" || kind == "nmi-outside") && n == 2 &&
        parse_key_or_any(w[1], &claim.key)) {
        claim.kind = kind == "case"         ? REC_CLAIM_CASE
                     : kind == "nmi-member" ? REC_CLAIM_NMI_MEMBER
                                            : REC_CLAIM_NMI_OUTSIDE;
    } else if (kind == "no-case" && n == 2 && parse_key_or_any(w[1], &claim.key)) {
        // `no-case` takes a key, an address or a range. The three differ in length or in their
        // slash and dash, so at most one branch fits a word.
        claim.kind = REC_CLAIM_NO_CASE_KEY;
    } else if (kind == "no-case" && n == 2 && parse_address(w[1], &claim.first)) {
        claim.kind = REC_CLAIM_NO_CASE_ADDRESS;
        // A single address is also stored as a range of one, first equal to last.
        claim.last = claim.first;
    } else if (kind == "no-case" && n == 2 && w[1].size() == 15 && w[1][7] == '-' &&
               address_at(w[1], 0, &claim.first) && address_at(w[1], 8, &claim.last)) {
        if (claim.last < claim.first) {
            *why = "the range " + w[1] + " ends before it begins";
            return;
        }
        claim.kind = REC_CLAIM_NO_CASE_RANGE;
    } else if (kind == "successor" && (n == 3 || n == 4) && parse_key_or_any(w[1], &claim.key)) {
        // Three or four words are the key and one or two successors.
        claim.kind = REC_CLAIM_SUCCESSOR;
        if (!key_list(2))
            return;
    } else if (kind == "continues" && n >= 4 && parse_key_or_any(w[1], &claim.key) && (w[2] == "=" || w[2] == "has")) {
        claim.kind = w[2] == "=" ? REC_CLAIM_CONTINUES_EXACTLY : REC_CLAIM_CONTINUES_HAS;
        if (!key_list(3))
            return;
        // The check for duplicates works on a sorted copy, where equal keys lie side by side, so
        // claim.keys keeps the order of the line.
        std::vector<uint32_t> sorted = claim.keys;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            *why = "a member is named twice";
            return;
        }
    } else if (kind == "continues" && n == 4 && parse_key_or_any(w[1], &claim.key) && w[2] == "count" &&
               parse_decimal32(w[3], &claim.count)) {
        // A count of 0 is accepted. It is the way to state an empty set, because the `=` and `has`
        // forms need at least one member.
        claim.kind = REC_CLAIM_CONTINUES_COUNT;
    } else if (kind == "owner" && n == 3 && parse_address(w[1], &claim.first) && parse_page(w[2], &claim.page)) {
        claim.kind = REC_CLAIM_OWNER;
    } else if (kind == "proven" && n == 3 && parse_key_or_any(w[1], &claim.key) &&
               (w[2] == "taken" || w[2] == "not-taken")) {
        claim.kind = REC_CLAIM_PROVEN;
        claim.taken = w[2] == "taken";
    } else {
        *why = "not a claim: case KEY, no-case KEY|BB:AAAA|BB:AAAA-BB:AAAA, successor KEY KEY [KEY], "
               "continues KEY =|has KEY..., continues KEY count N, nmi-member KEY, nmi-outside KEY, "
               "owner BB:AAAA BB:PP, proven KEY taken|not-taken";
        return;
    }
    // An empty *why is the sign of success that opener tests, so each path that refuses must
    // return before this line.
    why->clear();
}

// A line that opens a case (claim, step, run). False when the line is not one.
bool Reader::opener(const std::string& kind, const std::string& text, uint32_t number)
{
    if (kind != "claim" && kind != "step" && kind != "run")
        return false;
    // The missing `end` is reported at the line that opened the block, where the mistake is to be
    // mended. The old case is dropped, and the new line then opens its own as usual.
    if (open) {
        refuse(current.line, "the block of \"" + current.name + "\" has no end before line " + std::to_string(number));
        open_refused = true;
        finish_block();
    }
    RecCase c{};
    c.file = file;
    c.line = number;
    std::string rest;
    // kind is the first word of text, so find gives its place there and the name is looked for
    // behind it. The rest is split into words only now, after the name has been taken off, so that
    // a '#' inside the name does not end the split.
    const bool named = take_name(text.substr(text.find(kind) + kind.size()), number, &c.name, &rest);
    const std::vector<std::string> words = rec_contexts_words(rest);
    std::string why;
    if (kind == "claim") {
        if (!named)
            return true;
        c.kind = REC_CASE_CLAIM;
        // A claim is complete on its one line. It goes straight to the cases or the refusals and
        // leaves open and current alone.
        claim(words, &c, &why);
        if (!why.empty())
            refuse(number, "\"" + c.name + "\": " + why);
        else
            out->cases.push_back(c);
        return true;
    }
    // A block opens even when its first line is refused, so that its lines
    // up to `end` belong to it.
    open = true;
    // With no usable name the rest of the line is not parsed, hence the `named` tests below; one
    // refusal for the line is enough.
    open_refused = !named;
    if (kind == "step") {
        c.kind = REC_CASE_STEP;
        c.step.steps = 1;
        // The -1 values mean "not given", and block_line uses them to catch a second line of the
        // same kind. They cannot be 0, because 0 is a value these fields can be given.
        c.step.nmi_enabled = -1;
        c.step.nmi_pending_after = -1;
        c.step.expect_result = -1;
        c.step.expect_cycles = -1;
        c.step.expect_nmi_pending = -1;
        // The stack pointer a step starts with unless a set line gives S. The given mask is not
        // touched, so `set S=` is not taken for a second value.
        c.step.set.S = 0x01FF;
        if (named && !words.empty() && words[0] == "any") {
            if (!parse_step_kind(words, &c.step, &why)) {
                refuse(number, "\"" + c.name + "\": " + why);
                open_refused = true;
            }
        } else if (named && (words.size() != 1 || !parse_key_or_any(words[0], &c.step.key))) {
            refuse(number, "\"" + c.name + "\": step needs one key BB:AAAA/MODE, or any MNEMONIC FORM MODE|* in "
                           "BB:AAAA-BB:AAAA");
            open_refused = true;
        }
        // P starts with the M and X bits the key's mode calls for and all else clear: mode 2 sets
        // M and leaves X clear. This must follow the parsing of the key. A later `set P=` replaces
        // the whole value and is checked against the same bits.
        c.step.set.P = rec_cases_width_bits(c.step.key);
    } else {
        c.kind = REC_CASE_RUN;
        // `nmi at KEY` without a pass means the first one, and passes count from 1.
        c.run.nmi_at_pass = 1;
        if (named && (words.size() != 2 || words[0] != "frames" || !parse_decimal32(words[1], &c.run.frames) ||
                      c.run.frames == 0)) {
            refuse(number, "\"" + c.name + "\": run needs frames N (1 or more)");
            open_refused = true;
        }
    }
    current = c;
    return true;
}

// One line inside a step or run block.
void Reader::block_line(const std::vector<std::string>& w, const std::string& text, uint32_t number)
{
    // Reader::line drops empty lines before this call, so w has at least one word.
    const std::string& first = w[0];
    std::string why;
    const bool is_step = current.kind == REC_CASE_STEP;
    if (first == "note") {
        // The note is cut from the text and not joined from the words, which keeps its inner
        // blanks. Comments are already gone, so a '#' outside quotes ends it. The trimming also
        // removes the '\r' that a CRLF line ending leaves behind.
        const size_t at = text.find("note") + 4;
        const size_t start = text.find_first_not_of(" \t", at);
        std::string note = start == std::string::npos ? std::string() : text.substr(start);
        while (!note.empty() && (note.back() == ' ' || note.back() == '\t' || note.back() == '\r'))
            note.pop_back();
        current.notes.push_back(note);
        return;
    }
    if (is_step) {
        RecStep& s = current.step;
        // The order of the branches matters: those that name a second word come before the general
        // `set` and `expect` branches, which read whatever is left as NAME=VALUE. A new keyword
        // has to be tested above them, or it would be refused as a malformed register.
        if (first == "set" && w.size() >= 3 && w[1] == "mem") {
            RecCaseBytes bytes{};
            if (parse_bytes(w, 2, ADDRESS_NO_TARGET, &bytes, &why))
                s.set_memory.push_back(bytes);
        } else if (first == "set" && w.size() == 4 && w[1] == "rom" && w[3] == "~") {
            // Must come before the general `set rom` branch, where the `~` would be refused as no
            // byte.
            RecCaseAddress where{};
            if (parse_case_address(w[2], ADDRESS_PLAIN_ONLY, &where, &why))
                s.complement_rom.push_back(where.address);
        } else if (first == "set" && w.size() >= 2 && w[1] == "rom") {
            RecCaseBytes bytes{};
            if (parse_bytes(w, 2, ADDRESS_PLAIN_ONLY, &bytes, &why))
                s.set_rom.push_back(bytes);
        } else if (first == "set" && w.size() >= 2 && (w[1] == "fail-write" || w[1] == "fail-read")) {
            RecCaseAddress where{};
            if (w.size() != 3)
                why = "set " + w[1] + " takes one address";
            else if (parse_case_address(w[2], ADDRESS_ANY, &where, &why))
                (w[1] == "fail-write" ? s.fail_writes : s.fail_reads).push_back(where);
        } else if (first == "set" && w.size() >= 3 && w[1] == "nmi" && w[2] == "pending") {
            // `after` stays 0 for the bare form, so pending at once and `after 0` are the same,
            // and -1 remains "not given". The bound 0x7FFFFFFF is what the signed field can hold.
            uint32_t after = 0;
            if (s.nmi_pending_after != -1)
                why = "set nmi pending is given twice";
            else if (w.size() != 3 && (w.size() != 5 || w[3] != "after" || !parse_decimal32(w[4], &after) ||
                                       after > 0x7FFFFFFF))
                why = "set nmi pending takes nothing, or after N";
            s.nmi_pending_after = static_cast<int32_t>(after);
        } else if (first == "set" && w.size() == 3 && w[1] == "nmi" && (w[2] == "enabled" || w[2] == "disabled")) {
            if (s.nmi_enabled != -1)
                why = "set nmi enabled|disabled is given twice";
            // Three states: -1 when no line says anything, 0 for disabled, 1 for enabled.
            s.nmi_enabled = w[2] == "enabled";
        } else if (first == "set" && w.size() >= 3 && w[1] == "nmi" && w[2] == "flag") {
            if (w.size() != 3)
                why = "set nmi flag takes nothing after it";
            else if (s.nmi_flag)
                why = "set nmi flag is given twice";
            s.nmi_flag = 1;
        } else if (first == "set" && w.size() >= 2 && w[1] == "joypad") {
            if (w.size() != 3 || w[2] != "busy")
                why = "set joypad takes busy";
            else if (s.joypad_busy)
                why = "set joypad busy is given twice";
            s.joypad_busy = 1;
        } else if (first == "set" && w.size() >= 2 && w[1] == "fail-timing") {
            if (w.size() != 2)
                why = "set fail-timing takes nothing after it";
            else if (s.fail_timing)
                why = "set fail-timing is given twice";
            s.fail_timing = 1;
        } else if (first == "set" && w.size() >= 2 && w[1] == "steps") {
            parse_steps(w, &s, &why);
        } else if (first == "set" && w.size() >= 2 && w[1] == "port-answers") {
            uint32_t port = 0;
            // The length test refuses 03, which parse_decimal32 would read as port 3. The size of
            // at least four words is tested first, so w[2] exists and an accepted line leaves no
            // empty list.
            if (w.size() < 4 || !parse_decimal32(w[2], &port) || port > 3 || w[2].size() != 1) {
                why = "set port-answers takes a port 0-3 and one byte or more";
            } else if (!s.port_answers[port].empty()) {
                why = "the answers of port " + w[2] + " are given twice";
            } else {
                for (size_t i = 3; i < w.size() && why.empty(); ++i) {
                    uint32_t b = 0;
                    if (!parse_hex(w[i], 2, &b))
                        why = "\"" + w[i] + "\" is not a byte (two hex digits)";
                    // A byte that fails to parse is still pushed as 0. The loop then ends because
                    // why is set, and the case is dropped with its list.
                    s.port_answers[port].push_back(static_cast<uint8_t>(b));
                }
            }
        } else if (first == "expect" && w.size() >= 2 && (w[1] == "port-writes" || w[1] == "port-reads")) {
            const bool writes = w[1] == "port-writes";
            // The flag is kept apart from the list because a bare `expect port-writes` is a
            // statement of its own: the list is expected and empty, which differs from having no
            // such line.
            int8_t& given = writes ? s.has_expect_port_writes : s.has_expect_port_reads;
            if (given)
                why = "the port " + std::string(writes ? "writes" : "reads") + " are expected twice";
            given = 1;
            for (size_t i = 2; i < w.size() && why.empty(); ++i)
                parse_port_access(w[i], writes ? &s.expect_port_writes : &s.expect_port_reads, &why);
        } else if (first == "set" && w.size() >= 3 && w[1] == "flags") {
            // flags_given doubles as the mark of an earlier line: an accepted line names at least
            // one flag, so the mask is not 0 afterwards.
            if (s.flags_given)
                why = "set flags is given twice";
            for (size_t i = 2; i < w.size() && why.empty(); ++i)
                parse_flag(w[i], &s.flags_given, &s.flags_value, &why);
        } else if (first == "set" && w.size() >= 2) {
            // E and PC are missing because the step's key already sets the address and the mode.
            const uint32_t allowed = REC_REG_A | REC_REG_X | REC_REG_Y | REC_REG_S | REC_REG_D | REC_REG_DBR |
                                     REC_REG_P;
            for (size_t i = 1; i < w.size() && why.empty(); ++i)
                parse_register(w[i], allowed, &s.set, &s.set_reaching, &s.set_next_page, &why);
            // Runs after each register line once P is known. For a key of mode M16X16, P=01 passes
            // and P=30 is refused, since it sets both width bits. With a `*` or a width the mode
            // is still open at this point, so nothing can be compared.
            if (why.empty() && (s.set.given & REC_REG_P) && (s.key & 7) != REC_CASE_MODE_ANY) {
                if ((s.set.P & (SCPU_P_M | SCPU_P_X)) != rec_cases_width_bits(s.key))
                    why = "P's M and X bits disagree with the mode of " + rec_cases_key_text(s.key);
            }
        } else if (first == "expect" && w.size() == 3 && w[1] == "result") {
            if (s.expect_result != -1)
                why = "the result is expected twice";
            else if (w[2] == "0" || w[2] == "2")
                s.expect_result = w[2] == "0" ? 0 : 2;
            else
                why = "expect result takes 0 or 2";
        } else if (first == "expect" && w.size() >= 2 && w[1] == "stop") {
            parse_stop(w, 2, 0, &s.stop, &why);
        } else if (first == "expect" && w.size() >= 3 && w[1] == "flags") {
            if (s.expect_flags_given)
                why = "expect flags is given twice";
            for (size_t i = 2; i < w.size() && why.empty(); ++i)
                parse_flag(w[i], &s.expect_flags_given, &s.expect_flags_value, &why);
        } else if (first == "expect" && w.size() == 2 && w[1] == "next") {
            // `expect next` and `expect PC=` both fix the PC. The clash is tested here for a PC
            // given earlier and in the general expect branch for one given later.
            if (s.expect_next || (s.expect.given & REC_REG_PC))
                why = "PC is expected twice";
            s.expect_next = 1;
        } else if (first == "expect" && w.size() == 3 && w[1] == "key") {
            if (s.has_expect_key)
                why = "the key is expected twice";
            else if (!parse_key(w[2], &s.expect_key))
                why = "expect key needs a key BB:AAAA/MODE";
            s.has_expect_key = 1;
        } else if (first == "expect" && w.size() >= 3 && w[1] == "mem") {
            RecCaseBytes bytes{};
            if (parse_bytes(w, 2, ADDRESS_ANY, &bytes, &why))
                s.expect_memory.push_back(bytes);
        } else if (first == "expect" && w.size() >= 2 && w[1] == "writes") {
            if (s.has_expect_writes)
                why = "the writes are expected twice";
            // As with the port lists, `expect writes` with nothing after it states that the list
            // is empty, so the flag must be set apart from the entries.
            s.has_expect_writes = 1;
            for (size_t i = 2; i < w.size() && why.empty(); ++i) {
                // Each word is cut at its '=', so the address part may be any of the three forms:
                // `@operand+1=FF` is the byte FF one past the operand. Entries are kept in the
                // order written.
                const size_t equals = w[i].find('=');
                RecCaseWrite write{};
                uint32_t value = 0;
                if (equals == std::string::npos || !parse_hex(w[i].substr(equals + 1), 2, &value)) {
                    why = "\"" + w[i] + "\" is not ADDRESS=XX (a byte of two hex digits)";
                    break;
                }
                if (!parse_case_address(w[i].substr(0, equals), ADDRESS_ANY, &write.where, &why))
                    break;
                write.value = static_cast<uint8_t>(value);
                s.expect_writes.push_back(write);
            }
        } else if (first == "expect" && w.size() >= 2 && (w[1] == "read" || w[1] == "write")) {
            parse_access_cycle(w, &s.expect_access_cycles, &why);
        } else if (first == "expect" && w.size() == 3 && w[1] == "cycles") {
            uint64_t cycles = 0;
            if (s.expect_cycles != -1)
                why = "the cycles are expected twice";
            else if (!parse_decimal(w[2], &cycles) || cycles > 0x7FFFFFFFFFFFFFFFull)
                why = "expect cycles needs a decimal count";
            else
                s.expect_cycles = static_cast<int64_t>(cycles);
        } else if (first == "expect" && w.size() == 3 && w[1] == "nmi" && (w[2] == "pending" || w[2] == "clear")) {
            if (s.expect_nmi_pending != -1)
                why = "the NMI is expected twice";
            s.expect_nmi_pending = w[2] == "pending";
        } else if (first == "expect" && w.size() >= 2) {
            const uint32_t allowed = REC_REG_A | REC_REG_X | REC_REG_Y | REC_REG_S | REC_REG_D | REC_REG_DBR |
                                     REC_REG_P | REC_REG_E | REC_REG_PC;
            // The two null pointers make parse_register refuse the @ forms: an expected register
            // has to be a plain value.
            for (size_t i = 1; i < w.size() && why.empty(); ++i)
                parse_register(w[i], allowed, &s.expect, nullptr, nullptr, &why);
            if (why.empty() && s.expect_next && (s.expect.given & REC_REG_PC))
                why = "PC is expected twice";
        } else {
            why = "a step holds set, expect, note and end lines; \"" + first + "\" is none";
        }
        // Tested after every line of the step, so the clash is found whichever of the two lines
        // comes first.
        if (why.empty() && s.flags_given && (s.set.given & REC_REG_P))
            why = "set flags and P= both give P";
    } else {
        RecRun& r = current.run;
        // An odd number of words is `pad` itself and whole pairs. An even number falls to the
        // branch below with its own message.
        if (first == "pad" && w.size() >= 3 && w.size() % 2 == 1) {
            for (size_t i = 1; i + 1 < w.size() && why.empty(); i += 2) {
                RecPadChange change{};
                uint32_t word = 0;
                if (!parse_decimal32(w[i], &change.frame) || change.frame == 0 || !parse_hex(w[i + 1], 4, &word)) {
                    why = "pad takes pairs of a frame (1 or more) and a word (four hex digits)";
                    break;
                }
                change.word = static_cast<uint16_t>(word);
                // The changes are kept sorted by frame whatever the order in the file: `pad 10
                // 8000 5 0000` gives frame 5, then 10. lower_bound finds the first entry not below
                // the new frame, which is both the place to insert and the one entry that could be
                // a duplicate.
                const auto at = std::lower_bound(r.pads.begin(), r.pads.end(), change.frame,
                                                 [](const RecPadChange& p, uint32_t f) { return p.frame < f; });
                if (at != r.pads.end() && at->frame == change.frame)
                    why = "the pad of frame " + w[i] + " is given twice";
                else
                    r.pads.insert(at, change);
            }
        } else if (first == "pad") {
            why = "pad takes pairs of a frame and a word";
        } else if (first == "nmi") {
            if (r.has_nmi_at)
                why = "nmi at is given twice";
            else if (!(w.size() == 3 || (w.size() == 5 && w[3] == "pass")) || w[1] != "at" ||
                     !parse_key_or_any(w[2], &r.nmi_at_key) ||
                     (w.size() == 5 && (!parse_decimal32(w[4], &r.nmi_at_pass) || r.nmi_at_pass == 0)))
                why = "nmi takes at KEY, or at KEY pass N (1 or more)";
            r.has_nmi_at = 1;
        } else if (first == "expect" && w.size() == 2 && w[1] == "no-stop") {
            if (r.stop.given)
                why = "no-stop and a stop are both expected";
        } else if (first == "expect" && w.size() >= 2 && w[1] == "stop") {
            // The 1 admits `frame N`, which a step's stop refuses.
            parse_stop(w, 2, 1, &r.stop, &why);
        } else if (first == "expect" && w.size() >= 3 && w[1] == "wram") {
            RecCaseBytes bytes{};
            if (parse_bytes(w, 2, ADDRESS_PLAIN_ONLY, &bytes, &why))
                r.expect_wram.push_back(bytes);
            else if (!w[2].empty() && w[2][0] == '@')
                why = "a run has no instruction of its own, so " + w[2] + " names nothing";
        } else if (first == "expect" && w.size() == 4 && w[1] == "port") {
            RecPortValue port{};
            uint32_t value = 0;
            if (!parse_decimal32(w[2], &port.port) || port.port > 3 || !parse_hex(w[3], 2, &value))
                why = "expect port takes a port 0-3 and a byte (two hex digits)";
            port.value = static_cast<uint8_t>(value);
            r.expect_ports.push_back(port);
        } else if (first == "expect" && w.size() == 4 && w[1] == "counter") {
            RecCounterValue counter{w[2], 0};
            // An unknown counter is refused while reading, with the known names in the message, so
            // a misspelt one is reported at its own line.
            if (!rec_cases_counter_known(w[2]))
                why = "unknown counter " + w[2] + " (the counters: " + rec_cases_counter_names() + ")";
            else if (!parse_decimal(w[3], &counter.value))
                why = "expect counter needs a decimal value";
            r.expect_counters.push_back(counter);
        } else {
            why = "a run holds pad, nmi, expect, note and end lines; \"" + first + "\" is not one of them";
        }
    }
    // One place refuses for all the branches above. They may have written into current before
    // failing; that is harmless because the mark set here keeps the case out of the results.
    if (!why.empty()) {
        refuse(number, "\"" + current.name + "\": " + why);
        open_refused = true;
    }
}

void Reader::line(const std::string& raw, uint32_t number)
{
    // The comment is cut once here, so that the words and the raw text passed on agree. A line
    // that is blank or all comment ends up with no words and is skipped.
    const std::string text = without_comment(raw);
    const std::vector<std::string> words = rec_contexts_words(text);
    if (words.empty())
        return;
    // Openers are tried before the test for an open block, so a new case inside an unfinished one
    // is seen as such and not as a bad line of the old block.
    if (opener(words[0], text, number))
        return;
    if (!open) {
        refuse(number, words[0] == "end" ? "end without a step or run"
                                         : "\"" + words[0] + "\" opens no case (claim, step, run)");
        return;
    }
    if (words[0] == "end") {
        // `end` with more words after it is refused and costs the case, but it still closes the
        // block; otherwise the lines that follow would be charged to it.
        if (words.size() != 1) {
            refuse(number, "\"" + current.name + "\": end takes nothing after it");
            open_refused = true;
        }
        finish_block();
        return;
    }
    block_line(words, text, number);
}

} // namespace

// Parses the text and appends its cases and refusals to *out, which is not cleared first. Answers
// the number of refusals, so 0 means the whole text was accepted; a null out answers 1 to count as
// a failure.
uint32_t rec_cases_parse(const std::string& text, const std::string& file_name, RecCaseFile* out)
{
    if (out == nullptr)
        return 1;
    Reader reader(file_name, out);
    uint32_t number = 0;
    size_t start = 0;
    // A last line without a newline is read like the others, and a newline at the very end adds no
    // empty line. Lines are numbered from 1.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        reader.line(text.substr(start, end - start), ++number);
        start = end + 1;
    }
    // A block still open at the end of the text is refused at its opening line and not kept, even
    // if all its lines were good.
    if (reader.open) {
        reader.refuse(reader.current.line, "the block of \"" + reader.current.name + "\" has no end");
        reader.open_refused = true;
        reader.finish_block();
    }
    return reader.refusals;
}

// Works out the value D, X or Y must hold for the instruction's address to come to `sum`, which is
// how a @HHHH value becomes a register. Answers 1 with *value, or 0 with *why; when one of the
// pointers is null it answers 0 and writes nothing.
int rec_cases_reach_register(const RecInstruction* in, uint32_t reg, uint16_t sum, int index8, uint16_t* value,
                             std::string* why)
{
    if (in == nullptr || value == nullptr || why == nullptr)
        return 0;
    const bool direct = in->form == REC_FORM_DIRECT || in->form == REC_FORM_DIRECT_INDIRECT_LONG ||
                        in->form == REC_FORM_DIRECT_INDIRECT_LONG_Y;
    const bool adds_x = in->form == REC_FORM_ABSOLUTE_X || in->form == REC_FORM_LONG_X;
    const bool adds_y = in->form == REC_FORM_ABSOLUTE_Y;
    const char* name = reg == REC_REG_D ? "D" : reg == REC_REG_X ? "X" : reg == REC_REG_Y ? "Y" : nullptr;
    char text[64];
    rec_decode_disassemble(in, text, sizeof text);
    char given[16];
    std::snprintf(given, sizeof given, "%s=@%04X", name == nullptr ? "?" : name, unsigned(sum));
    // D counts for the direct page forms alone, X and Y for the forms that add that index. [dp],Y
    // is under D and not under Y, because there Y is added to the pointer read from memory. An
    // unknown register is unused here, so name is not null past the refusal.
    const bool used = reg == REC_REG_D ? direct : reg == REC_REG_X ? adds_x : reg == REC_REG_Y && adds_y;
    if (!used) {
        const char* forms = reg == REC_REG_D   ? "dp, [dp] and [dp],Y"
                            : reg == REC_REG_X ? "abs,X and long,X"
                            : reg == REC_REG_Y ? "abs,Y"
                                               : "no form";
        *why = std::string(given) + " names nothing for " + text + ": " + (name == nullptr ? "it" : name) +
               " is worked out for " + forms + " only";
        return 0;
    }
    // The direct page adds the one operand byte; an index the operand's
    // low 16 bits (a long operand's bank is carried past, not reached).
    const uint32_t base = direct ? (in->operand & 0xFF) : (in->operand & 0xFFFF);
    // The difference wraps at 16 bits. For abs,X with operand 2100 and sum 2118, X is 0018; with
    // operand FFF0 and sum 0010 it is 0020. For dp with operand 05 and sum 2105, D is 2100.
    const uint16_t v = static_cast<uint16_t>((sum - base) & 0xFFFF);
    // With 8-bit indexes, operand 2100 and sum 2300 would need X = 0200, which does not fit. A sum
    // just below the operand wraps to a large value and is refused the same way. D is 16 bits wide
    // in any mode and is exempt.
    if (reg != REC_REG_D && index8 && v > 0xFF) {
        char needed[64];
        std::snprintf(needed, sizeof needed, " needs %s = %04X for ", name, unsigned(v));
        *why = std::string(given) + needed + text + ", more than an 8-bit index holds";
        return 0;
    }
    *value = v;
    return 1;
}

// Bit 1 of the mode stands for an 8-bit accumulator and bit 0 for 8-bit indexes: mode 1 gives X
// alone, mode 3 both. Mode 7, emulation, also gives both, as the processor holds them set there.
uint8_t rec_cases_width_bits(uint32_t key)
{
    return static_cast<uint8_t>(((key & 2) ? SCPU_P_M : 0) | ((key & 1) ? SCPU_P_X : 0));
}

// This text goes into the refusal of an unknown counter, so it has to list the same names as
// rec_cases_counter_known.
const char* rec_cases_counter_names()
{
    return "frames, dispatches, cycles";
}

int rec_cases_counter_known(const std::string& name)
{
    return name == "frames" || name == "dispatches" || name == "cycles";
}

// Answers null for a value that is no width; callers must test for it or pass a value known to be
// one.
const char* rec_cases_width_name(uint32_t width)
{
    switch (width) {
    case REC_CASE_WIDTH_M8: return "M8";
    case REC_CASE_WIDTH_M16: return "M16";
    case REC_CASE_WIDTH_X8: return "X8";
    case REC_CASE_WIDTH_X16: return "X16";
    default: return nullptr;
    }
}

// Whether a context in `mode` satisfies what a kind asks for: `*` takes any mode, a width those
// modes with that width, and a plain mode itself alone. The width tests compare with 1 and with 0,
// so an answer of neither kind from rec_mode_m8 or rec_mode_x8 matches no width.
int rec_cases_kind_mode_matches(uint32_t kind_mode, uint32_t mode)
{
    switch (kind_mode) {
    case REC_CASE_MODE_ANY: return 1;
    case REC_CASE_WIDTH_M8: return rec_mode_m8(mode) == 1;
    case REC_CASE_WIDTH_M16: return rec_mode_m8(mode) == 0;
    case REC_CASE_WIDTH_X8: return rec_mode_x8(mode) == 1;
    case REC_CASE_WIDTH_X16: return rec_mode_x8(mode) == 0;
    default: return kind_mode == mode;
    }
}

std::string rec_cases_kind_text(const RecStepKind& kind)
{
    // The any-mode value is tested before the widths, and the widths before the plain modes. Names
    // that come back null for the form or the mode are printed as "?".
    const char* mode = kind.mode == REC_CASE_MODE_ANY   ? "*"
                       : kind.mode >= REC_CASE_WIDTH_M8 ? rec_cases_width_name(kind.mode)
                                                        : rec_decode_mode_name(kind.mode);
    const char* form = rec_decode_form_name(kind.form);
    return std::string(rec_decode_mnemonic_name(kind.mnemonic)) + " " + (form != nullptr ? form : "?") + " " +
           (mode != nullptr ? mode : "?") + " in " + rec_cases_address_text(kind.first) + "-" +
           rec_cases_address_text(kind.last);
}

// Lists the named flags in the order of kFlags, whatever order they were given in: with N and C
// given and N alone set, the text is `N=1 C=0`. No flag given makes an empty text.
std::string rec_cases_flags_text(uint8_t given, uint8_t value)
{
    std::string text;
    for (const auto& f : kFlags) {
        if ((given & f.bit) == 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += f.name;
        text += (value & f.bit) ? "=1" : "=0";
    }
    return text;
}

std::string rec_cases_key_text(uint32_t key)
{
    if ((key & 7) == REC_CASE_MODE_ANY)
        return rec_cases_address_text(key >> 3) + "/*";
    char text[32];
    rec_facts_key_text(key, text, sizeof text);
    return text;
}

// The reverse of parse_address, in upper case: 0x7E0010 gives 7E:0010. Bits above the bank are
// masked off, so the text keeps its seven characters.
std::string rec_cases_address_text(uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%04X", unsigned((address >> 16) & 0xFF), unsigned(address & 0xFFFF));
    return text;
}

// The reverse of parse_page: 0x7E01 gives 7E:01. It takes a page number, that is an address
// shifted right by eight, not an address.
std::string rec_cases_page_text(uint32_t page)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%02X", unsigned((page >> 8) & 0xFF), unsigned(page & 0xFF));
    return text;
}
