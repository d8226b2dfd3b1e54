// The context list: the text form of the emitter's input, a list of
// admitted contexts with their facts, one context per line.
//
//     # comment
//     00:8000/E
//     00:8123/M8X8 next 00:8125/M16X16
//     00:8130/M16X16 taken 00:8140/M16X16 not-taken 00:8132/M16X16
//     00:8150/M16X16 proven not-taken
//     00:8160/M16X16 continues 00:9003/M16X16 00:9103/M16X16
//
// A key is bank:address/mode with the modes E, M16X16, M16X8, M8X16 and
// M8X8. "next", "taken" and "not-taken" name successors; a successor left
// out is worked out from the instruction (rec_facts_settle). "proven taken"
// or "proven not-taken" compiles a conditional branch for that one outcome.
// "continues" takes the rest of the line as the continuation set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/rec_error.h"
#include "recompiler/rec_facts.h"

struct RecContextList {
    std::vector<RecContext> contexts;  // sorted by key, keys unique
    std::vector<uint32_t> members;     // continuation members, sliced by the contexts
};

// The words of one line, split at blanks (spaces, tabs, a carriage return),
// up to a '#'.
std::vector<std::string> rec_contexts_words(const std::string& line);

// Parse a key "BB:AAAA/MODE" at the start of text; *length is how many
// characters it took. 0 when text does not start with a key.
int rec_contexts_parse_key(const char* text, uint32_t* key, uint32_t* length);

// Parse a whole list. A malformed line, a key given twice, or a member given
// twice in one set, is refused with its line number.
int rec_contexts_parse(const char* text, RecContextList* list, RecError* error);
