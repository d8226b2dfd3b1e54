// Parsing the context list.
#include "recompiler/rec_contexts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/scpu.h"

namespace {

// Reads exactly count digits and writes *value only when all of them are hex. A terminating NUL is
// not a hex digit, so a short string fails there and nothing beyond its end is read.
int hex_digits(const char* text, uint32_t count, uint32_t* value)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The cast matters because std::isxdigit is undefined for a negative char, which a byte of
        // 0x80 or more can be.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            return 0;
        const int lower = std::tolower(c);
        // Either letter case gives the same value: "8A" goes from 8 to 8 * 16 + 10 = 138.
        v = v * 16 + static_cast<uint32_t>(lower <= '9' ? lower - '0' : lower - 'a' + 10);
    }
    *value = v;
    return 1;
}

// The whole word must be the key. rec_contexts_parse_key accepts a key at the start of longer
// text, so the length comparison is what refuses trailing characters such as "00:8000/E,".
int word_key(const std::string& word, uint32_t* key)
{
    uint32_t length = 0;
    return rec_contexts_parse_key(word.c_str(), key, &length) && length == word.size();
}

} // namespace

std::vector<std::string> rec_contexts_words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        // A '#' ends the line even inside a word, so "00:8000/E#x" still yields the word
        // "00:8000/E".
        if (c == '#')
            break;
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // The last word has no blank after it to push it, so it is added here.
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Writes *key and *length only on success. The fixed layout puts the bank at 0, ':' at 2, the
// address at 3, '/' at 7 and the mode at 8; "00:8123/M8X8" takes 8 + 4 = 12 characters.
int rec_contexts_parse_key(const char* text, uint32_t* key, uint32_t* length)
{
    if (text == nullptr || key == nullptr || length == nullptr)
        return 0;
    uint32_t bank = 0;
    uint32_t pc = 0;
    // The order of these tests keeps the reads in bounds: each index is reached only after the
    // characters before it proved not to be the terminator.
    if (!hex_digits(text, 2, &bank) || text[2] != ':' || !hex_digits(text + 3, 4, &pc) || text[7] != '/')
        return 0;
    // In the mode numbers bit 0 is set for 8-bit X and bit 1 for 8-bit M; E has both set as well.
    static const struct {
        const char* name;
        uint32_t mode;
    } kModes[] = {{"M16X16", 0}, {"M16X8", 1}, {"M8X16", 2}, {"M8X8", 3}, {"E", 7}};
    for (const auto& m : kModes) {
        const size_t n = std::strlen(m.name);
        // The character after the name must not be a letter or digit, otherwise "M8X80" would pass
        // as M8X8. Mode names match in upper case only, unlike the hex digits.
        if (std::strncmp(text + 8, m.name, n) == 0 && !std::isalnum(static_cast<unsigned char>(text[8 + n]))) {
            *key = scpu_make_context((bank << 16) | pc, m.mode);
            *length = static_cast<uint32_t>(8 + n);
            return 1;
        }
    }
    return 0;
}

// Stops at the first error, and the list may then hold the lines read so far, still unsorted; use
// it only after a return of 1.
int rec_contexts_parse(const char* text, RecContextList* list, RecError* error)
{
    if (text == nullptr || list == nullptr)
        return rec_error_set(error, "no context list to parse");
    list->contexts.clear();
    list->members.clear();
    uint32_t line_number = 0;
    const char* p = text;
    while (*p != '\0') {
        const char* end = std::strchr(p, '\n');
        // The last line may lack a newline; p then lands on the terminator and ends the loop.
        const std::string line = end != nullptr ? std::string(p, end) : std::string(p);
        p = end != nullptr ? end + 1 : p + line.size();
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the text.
        ++line_number;
        const std::vector<std::string> words = rec_contexts_words(line);
        if (words.empty())
            continue;

        RecContext context{};
        if (!word_key(words[0], &context.key))
            return rec_error_set(error, "context line %u: \"%s\" is not a key (bank:address/mode)", line_number,
                                 words[0].c_str());
        RecFacts& facts = context.facts;
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string& word = words[i];
            if (word == "next" || word == "taken" || word == "not-taken") {
                const uint8_t bit = word == "next" ? REC_GIVEN_NEXT : word == "taken" ? REC_GIVEN_TAKEN
                                                                                      : REC_GIVEN_NOT_TAKEN;
                uint32_t key = 0;
                if (i + 1 >= words.size() || !word_key(words[i + 1], &key))
                    return rec_error_set(error, "context line %u: \"%s\" needs a key", line_number, word.c_str());
                if (facts.given & bit)
                    return rec_error_set(error, "context line %u: \"%s\" given twice", line_number, word.c_str());
                facts.given |= bit;
                // "next" and "taken" share the successor field; the bit in given records which
                // word was used.
                if (bit == REC_GIVEN_NOT_TAKEN)
                    facts.not_taken = key;
                else
                    facts.successor = key;
                ++i;
            } else if (word == "proven") {
                if (i + 1 >= words.size() || (words[i + 1] != "taken" && words[i + 1] != "not-taken"))
                    return rec_error_set(error, "context line %u: \"proven\" needs \"taken\" or \"not-taken\"",
                                         line_number);
                if (facts.branch_proof != REC_BRANCH_BOTH)
                    return rec_error_set(error, "context line %u: \"proven\" given twice", line_number);
                facts.branch_proof = words[i + 1] == "taken" ? REC_BRANCH_ONLY_TAKEN : REC_BRANCH_ONLY_NOT_TAKEN;
                ++i;
            } else if (word == "continues") {
                if (facts.continuation_count != 0)
                    return rec_error_set(error, "context line %u: \"continues\" given twice", line_number);
                // The slice is kept as an index and a count, which stay valid when members
                // reallocates. With 5 members already stored, a line adding 2 gets first 5 and
                // count 2.
                facts.continuation_first = static_cast<uint32_t>(list->members.size());
                // Advances the outer loop's index to the end of the line, so other facts must come
                // before "continues"; a later "next" is refused as a member that is not a key.
                for (++i; i < words.size(); ++i) {
                    uint32_t key = 0;
                    if (!word_key(words[i], &key))
                        return rec_error_set(error, "context line %u: continuation member \"%s\" is not a key",
                                             line_number, words[i].c_str());
                    list->members.push_back(key);
                }
                facts.continuation_count = static_cast<uint32_t>(list->members.size()) - facts.continuation_first;
                // A sorted copy finds a member given twice: the NMI return set
                // has tens of thousands of members, too many to compare in pairs.
                std::vector<uint32_t> sorted(list->members.begin() + facts.continuation_first, list->members.end());
                std::sort(sorted.begin(), sorted.end());
                const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
                if (twice != sorted.end()) {
                    char text_key[32];
                    rec_facts_key_text(*twice, text_key, sizeof text_key);
                    return rec_error_set(error, "context line %u: continuation member %s given twice", line_number,
                                         text_key);
                }
                if (facts.continuation_count == 0)
                    return rec_error_set(error, "context line %u: \"continues\" needs at least one key",
                                         line_number);
            } else {
                return rec_error_set(error, "context line %u: unknown word \"%s\"", line_number, word.c_str());
            }
        }
        list->contexts.push_back(context);
    }
    // Sorting moves only the contexts; members stays in place, so their slices still hold. Equal
    // keys become neighbours, which lets one pass find duplicates.
    std::sort(list->contexts.begin(), list->contexts.end(),
              [](const RecContext& a, const RecContext& b) { return a.key < b.key; });
    for (size_t i = 1; i < list->contexts.size(); ++i) {
        if (list->contexts[i].key == list->contexts[i - 1].key) {
            char text_key[32];
            // The contexts carry no line numbers, so the message names the key instead.
            rec_facts_key_text(list->contexts[i].key, text_key, sizeof text_key);
            return rec_error_set(error, "context %s is listed twice", text_key);
        }
    }
    return 1;
}
