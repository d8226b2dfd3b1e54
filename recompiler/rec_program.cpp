// Building a program from a code source and a list of contexts.
#include "recompiler/rec_program.h"

#include <algorithm>
#include <map>

#include "recompiler/rec_row.h"

namespace {

// Gather the large continuation sets, each sorted, once per distinct set, in
// the order of the first case that has it, so that the output stays the same
// for the same input.
void share_large_sets(RecProgram* program)
{
    program->shared_sets.clear();
    program->shared_members.clear();
    std::map<std::vector<uint32_t>, uint32_t> seen;
    for (RecCase& c : program->cases) {
        c.shared_set = REC_NO_SHARED_SET;
        // The limit is inclusive: a set of 8 keeps REC_NO_SHARED_SET and a set of 9 is shared.
        // Only settled facts give a true answer here, so this must run after every case is
        // settled.
        if (!rec_facts_uses_continuation(&c.instruction, &c.facts) || c.facts.continuation_count <= REC_SWITCHED_SET_LIMIT)
            continue;
        const uint32_t* members = program->members.data() + c.facts.continuation_first;
        // Sorts a copy, so the slice in members keeps its order, and two cases listing the same
        // keys in different orders still compare equal as map keys.
        std::vector<uint32_t> sorted(members, members + c.facts.continuation_count);
        std::sort(sorted.begin(), sorted.end());
        const auto found = seen.find(sorted);
        if (found != seen.end()) {
            c.shared_set = found->second;
            continue;
        }
        c.shared_set = uint32_t(program->shared_sets.size());
        // The slice start is read before the members are appended below; the other order would
        // make it point past the set.
        program->shared_sets.push_back(RecSharedSet{uint32_t(program->shared_members.size()), uint32_t(sorted.size())});
        program->shared_members.insert(program->shared_members.end(), sorted.begin(), sorted.end());
        seen.emplace(std::move(sorted), c.shared_set);
    }
}

} // namespace

int rec_program_build(const RecCodeSource* source, const RecContext* contexts, size_t count,
                      const uint32_t* members, size_t member_count, RecProgram* program, RecError* error)
{
    // A null context list is accepted only with a count of 0, which builds an empty program.
    if (source == nullptr || program == nullptr || (contexts == nullptr && count != 0))
        return rec_error_set(error, "no code source, contexts or program");
    program->cases.clear();
    program->shared_sets.clear();
    program->shared_members.clear();
    // A null member array counts as empty whatever member_count says, so a context with
    // continuations is then refused by the bounds check below.
    program->members.assign(members, members + (members != nullptr ? member_count : 0));
    program->cases.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const RecContext& context = contexts[i];
        const RecFacts& facts = context.facts;
        // Widened to size_t before adding, so that a large first index cannot wrap round 32 bits
        // and pass.
        if (facts.continuation_count > 0 &&
            (size_t(facts.continuation_first) + facts.continuation_count > program->members.size()))
            return rec_error_set(error, "context %u: continuation set outside the member array", unsigned(i));
        RecCase one{};
        // The low three bits of a key are the mode and the rest is the address: key 0x4002B is
        // address 0x8005 in mode 3.
        if (!rec_decode_instruction(source, context.key >> 3, context.key & 7, &one.instruction, error))
            return 0;
        one.row = rec_row_build(&one.instruction);
        one.facts = facts;
        if (!rec_facts_settle(&one.instruction, &one.facts, program->members.data(), error))
            return 0;
        program->cases.push_back(one);
    }
    // Sorting brings equal keys together for the duplicate check, and makes the shared set
    // numbering independent of the order the contexts came in.
    std::sort(program->cases.begin(), program->cases.end(),
              [](const RecCase& a, const RecCase& b) { return a.row.key < b.row.key; });
    for (size_t i = 1; i < program->cases.size(); ++i) {
        if (program->cases[i].row.key == program->cases[i - 1].row.key) {
            char text[32];
            rec_facts_key_text(program->cases[i].row.key, text, sizeof text);
            return rec_error_set(error, "context %s is given twice", text);
        }
    }
    share_large_sets(program);
    return 1;
}

std::vector<uint32_t> rec_program_pages(const RecProgram* program)
{
    std::vector<uint32_t> pages;
    if (program == nullptr)
        return pages;
    // The address forms the high bits of the key, so in key order the cases of one page are
    // adjacent and comparing with the last page is enough to drop repeats.
    for (const RecCase& c : program->cases) {
        const uint32_t page = c.row.address >> 8;
        if (pages.empty() || pages.back() != page)
            pages.push_back(page);
    }
    return pages;
}
