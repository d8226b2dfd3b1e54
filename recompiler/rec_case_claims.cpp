// Static claims against a settled context list: every lookup is a search by
// halves over the sorted keys, so checking a file of claims stays cheap on
// a program of some 70,000 contexts.
#include "recompiler/rec_case_claims.h"

#include "recompiler/rec_row.h"

#include <algorithm>

namespace {

// The contexts whose key lies in [low, high], as an index range.
std::pair<size_t, size_t> keys_between(const RecClaimProgram* program, uint32_t low, uint32_t high)
{
    // Everything here rests on the list being sorted by key: the lower bound finds the range's
    // start by halving, and an unsorted list would give wrong ranges without any error.
    const std::vector<RecContext>& contexts = program->list.contexts;
    auto below = [](const RecContext& c, uint32_t k) { return c.key < k; };
    const auto first = std::lower_bound(contexts.begin(), contexts.end(), low, below);
    auto last = first;
    // The end is found by walking forward, so the cost grows with the number of contexts inside
    // the range. When no key lies in [low, high] the walk stops at once and both indexes are
    // equal, which callers test as first == second.
    while (last != contexts.end() && last->key <= high)
        ++last;
    return {static_cast<size_t>(first - contexts.begin()), static_cast<size_t>(last - contexts.begin())};
}

// The index of a key's context, or -1.
long find_context(const RecClaimProgram* program, uint32_t key)
{
    // A range of one key holds that context or nothing, so a key that is not in the list becomes
    // -1 instead of the index of its neighbour.
    const auto range = keys_between(program, key, key);
    return range.first < range.second ? static_cast<long>(range.first) : -1;
}

// The contexts of the 24-bit addresses [first, last].
std::pair<size_t, size_t> addresses_between(const RecClaimProgram* program, uint32_t first, uint32_t last)
{
    // A key is the address shifted left by three with the mode in the low three bits, so one
    // address covers eight possible keys. For address 0x008130 the range runs from 0x40980 to
    // 0x40987, and both end addresses are included.
    return keys_between(program, first << 3, (last << 3) | 7);
}

std::string keys_text(const std::vector<uint32_t>& keys)
{
    std::string text;
    for (uint32_t k : keys) {
        if (!text.empty())
            text += ' ';
        text += rec_cases_key_text(k);
    }
    // An empty list reads as "none", so a verdict's text never ends in a blank where keys should
    // stand.
    return text.empty() ? std::string("none") : text;
}

std::string keys_of(const RecClaimProgram* program, std::pair<size_t, size_t> range)
{
    std::vector<uint32_t> keys;
    for (size_t i = range.first; i < range.second; ++i)
        keys.push_back(program->list.contexts[i].key);
    return keys_text(keys);
}

// The members of a context's set (empty when it has none).
std::vector<uint32_t> members_of(const RecClaimProgram* program, const RecContext& c)
{
    // A set is a slice of the list's one shared members array, given by its offset and count. The
    // slice is copied, so callers may sort the copy without disturbing the list.
    const auto first = program->list.members.begin() + c.facts.continuation_first;
    return std::vector<uint32_t>(first, first + c.facts.continuation_count);
}

// The proven successors of a context in the claim's order: a branch's taken
// then not-taken outcome (the one left by a proof), else the one successor;
// nothing for a context that leaves through a set.
std::vector<uint32_t> successors_of(const RecContext& c, const RecInstruction& in)
{
    // An empty result here means "leaves through a set", not "has no successor"; the successor
    // claim tests the count itself first so that it can say which.
    if (c.facts.continuation_count > 0)
        return {};
    if (!rec_row_is_conditional_branch(in.mnemonic))
        return {c.facts.successor};
    std::vector<uint32_t> out;
    // Each test drops an outcome only when the proof is for the opposite one. With no proof both
    // tests pass and the result is taken, then not-taken; with REC_BRANCH_ONLY_TAKEN only the
    // taken key is left. The order matters because claims compare this list position by position.
    if (c.facts.branch_proof != REC_BRANCH_ONLY_NOT_TAKEN)
        out.push_back(c.facts.successor);
    if (c.facts.branch_proof != REC_BRANCH_ONLY_TAKEN)
        out.push_back(c.facts.not_taken);
    return out;
}

std::string proof_text(const RecContext& c)
{
    return c.facts.branch_proof == REC_BRANCH_ONLY_TAKEN       ? "proven taken"
           : c.facts.branch_proof == REC_BRANCH_ONLY_NOT_TAKEN ? "proven not-taken"
                                                               : "both outcomes admitted";
}

// Hands back both texts along with the answer, even when the claim holds, so callers can write
// every outcome as one return. The two pointers must not be null; the public functions check or
// replace them before they come here.
int verdict(bool holds, std::string expected_text, std::string found_text, std::string* expected,
            std::string* found)
{
    *expected = std::move(expected_text);
    *found = std::move(found_text);
    return holds ? 1 : 0;
}

} // namespace

int rec_case_claims_load(const RecCodeSource* source, const std::string& contexts_text, RecClaimProgram* out,
                         std::string* why)
{
    if (source == nullptr || out == nullptr || why == nullptr)
        return 0;
    // The output is cleared first, so loading into a used program keeps nothing of the old one.
    // After a failure it may be filled in part and must not be used for claims.
    RecError error{};
    *out = RecClaimProgram{};
    if (!rec_contexts_parse(contexts_text.c_str(), &out->list, &error)) {
        *why = error.text;
        return 0;
    }
    // Sized once before the loop, so that instructions[i] and contexts[i] stay paired by index;
    // the checks below use one index for both.
    out->instructions.resize(out->list.contexts.size());
    for (size_t i = 0; i < out->list.contexts.size(); ++i) {
        RecContext& c = out->list.contexts[i];
        RecInstruction& in = out->instructions[i];
        // The settling reads a context's slice out of the shared array.
        const uint32_t* members = out->list.members.empty() ? nullptr : out->list.members.data();
        // The order is needed: settling takes the decoded instruction, and the short circuit keeps
        // it from running on one that failed to decode. The first context refused ends the whole
        // load, with its key put before the decoder's or the settling's reason.
        if (!rec_decode_instruction(source, c.key >> 3, c.key & 7, &in, &error) ||
            !rec_facts_settle(&in, &c.facts, members, &error)) {
            *why = rec_cases_key_text(c.key) + ": " + error.text;
            return 0;
        }
        // Members are only appended here, with repeats, as several RTI contexts may carry the same
        // set. Counting the contexts apart from the members lets a program without an RTI be told
        // from one whose set is empty.
        if (in.mnemonic == REC_RTI) {
            ++out->rti_contexts;
            const std::vector<uint32_t> set = members_of(out, c);
            out->nmi_set.insert(out->nmi_set.end(), set.begin(), set.end());
        }
    }
    // Sorting must come before unique, which drops only neighbouring repeats, and the NMI claims
    // later search this vector by halves. Sets {A, B} and {A, B} from two RTI contexts end as {A,
    // B}, so the member count in the messages is right.
    std::sort(out->nmi_set.begin(), out->nmi_set.end());
    out->nmi_set.erase(std::unique(out->nmi_set.begin(), out->nmi_set.end()), out->nmi_set.end());
    return 1;
}

int rec_case_claims_settle_key(const RecClaimProgram* program, uint32_t key, uint32_t* settled,
                               std::string* expected, std::string* found)
{
    if (program == nullptr || settled == nullptr || expected == nullptr || found == nullptr)
        return 0;
    // A key with a definite mode passes through without being looked up. Whether it is admitted is
    // left to the claim, since a claim that a key is no case needs it to pass.
    if ((key & 7) != REC_CASE_MODE_ANY) {
        *settled = key;
        return 1;
    }
    const auto range = addresses_between(program, key >> 3, key >> 3);
    // Exactly one context at the address fixes the mode. With none or with several, *settled is
    // left as it was and the verdict lists the keys that were found.
    if (range.second - range.first == 1) {
        *settled = program->list.contexts[range.first].key;
        return 1;
    }
    return verdict(false, "one mode admitted at " + rec_cases_address_text(key >> 3),
                   "admitted at " + rec_cases_address_text(key >> 3) + ": " + keys_of(program, range), expected,
                   found);
}

int rec_case_claims_find_kind(const RecClaimProgram* program, const RecStepKind* kind, uint32_t* settled,
                              std::string* expected, std::string* found)
{
    if (program == nullptr || kind == nullptr || settled == nullptr || expected == nullptr || found == nullptr)
        return 0;
    const auto range = addresses_between(program, kind->first, kind->last);
    // The contexts are in key order and the address is the high part of a key, so the first match
    // is also the lowest by address and then by mode. Searching in another order would make the
    // same step choose another context.
    for (size_t i = range.first; i < range.second; ++i) {
        const RecInstruction& in = program->instructions[i];
        const uint32_t key = program->list.contexts[i].key;
        if (in.mnemonic == kind->mnemonic && in.form == kind->form &&
            rec_cases_kind_mode_matches(kind->mode, key & 7)) {
            *settled = key;
            return 1;
        }
    }
    return verdict(false, "an admitted " + rec_cases_kind_text(*kind),
                   "none among " + std::to_string(range.second - range.first) + " contexts there", expected, found);
}

int rec_case_claims_check(const RecClaimProgram* program, const RecClaim* given, std::string* expected,
                          std::string* found)
{
    // A caller that wants only the answer may pass null for either text; the local strings then
    // take the writes, so the code below need not test the pointers again. This has to come before
    // the first verdict.
    std::string ignored_expected, ignored_found;
    if (expected == nullptr)
        expected = &ignored_expected;
    if (found == nullptr)
        found = &ignored_found;
    if (program == nullptr || given == nullptr)
        return verdict(false, "a claim", "no program", expected, found);

    // The address forms carry no key; every key of the others is settled.
    RecClaim settled = *given;
    const RecClaim* claim = &settled;
    // These three kinds are stated over claim->first, with last or page beside it, so settling
    // their key field could refuse the claim over a value it does not use.
    const bool keyed = given->kind != REC_CLAIM_NO_CASE_ADDRESS && given->kind != REC_CLAIM_NO_CASE_RANGE &&
                       given->kind != REC_CLAIM_OWNER;
    // A `*` key that cannot be settled makes the claim fail here, whatever its kind, and the texts
    // are the ones settling wrote. The work is done on the copy, so the caller's claim keeps its
    // `*`.
    if (keyed && !rec_case_claims_settle_key(program, given->key, &settled.key, expected, found))
        return 0;
    // The listed keys are settled as well, because the comparisons below are made on whole keys,
    // mode included. Each key goes in by value and is written back in place.
    for (uint32_t& k : settled.keys)
        if (!rec_case_claims_settle_key(program, k, &k, expected, found))
            return 0;

    // Made after settling, so a claim given with `*` is reported with the mode it was settled to.
    const std::string key = rec_cases_key_text(claim->key);
    switch (claim->kind) {
    case REC_CLAIM_NO_CASE_ADDRESS:
    case REC_CLAIM_NO_CASE_RANGE: {
        // Both kinds search up to claim->last, so a claim about a single address must carry last
        // equal to first. The kinds differ only in how the place is written.
        const auto range = addresses_between(program, claim->first, claim->last);
        std::string where = rec_cases_address_text(claim->first);
        if (claim->kind == REC_CLAIM_NO_CASE_RANGE) {
            where += '-';
            where += rec_cases_address_text(claim->last);
        }
        return verdict(range.first == range.second, "no case at " + where, "cases " + keys_of(program, range),
                       expected, found);
    }
    case REC_CLAIM_OWNER: {
        const auto range = addresses_between(program, claim->first, claim->first);
        const std::string where = rec_cases_address_text(claim->first);
        const std::string wanted =
            "the instruction at " + where + " a case of page " + rec_cases_page_text(claim->page);
        if (range.first == range.second)
            return verdict(false, wanted, "no case at " + where, expected, found);
        // Several modes may be admitted at one address; the lowest one supplies the instruction.
        // The page is the same for all of them, but the length and next address in the text are
        // those of that mode.
        const RecInstruction& in = program->instructions[range.first];
        // The page comes from the first byte alone. A three-byte instruction at 0x0081FF belongs
        // to page 0x0081, although its other two bytes lie in page 0x0082.
        const uint32_t page = claim->first >> 8;
        const uint32_t end = rec_decode_next_address(&in);
        return verdict(page == claim->page, wanted,
                       "a case of page " + rec_cases_page_text(page) + " (" + std::to_string(in.length) +
                           " bytes, the next instruction at " + rec_cases_address_text(end) + ")",
                       expected, found);
    }
    case REC_CLAIM_NMI_MEMBER:
    case REC_CLAIM_NMI_OUTSIDE: {
        // Only membership is looked up, not whether the key is admitted, so a key that is in no
        // context satisfies an "outside" claim.
        const bool member = std::binary_search(program->nmi_set.begin(), program->nmi_set.end(), claim->key);
        const bool wants_member = claim->kind == REC_CLAIM_NMI_MEMBER;
        // Without an RTI both kinds fail. Otherwise an "outside" claim would hold for every key
        // merely because the set is empty.
        if (program->rti_contexts == 0)
            return verdict(false, key + (wants_member ? " in" : " outside") + " the NMI return set",
                           "the program has no RTI, so no NMI return set", expected, found);
        return verdict(member == wants_member, key + (wants_member ? " in" : " outside") + " the NMI return set",
                       key + (member ? " in" : " outside") + " the set (" + std::to_string(program->nmi_set.size()) +
                           " members)",
                       expected, found);
    }
    default:
        break;
    }

    const long at = find_context(program, claim->key);
    // These two kinds ask whether the context exists, so they must be answered before a missing
    // context is turned into a failure below. The other cases at the address are listed because a
    // wrong mode shows up there.
    if (claim->kind == REC_CLAIM_CASE || claim->kind == REC_CLAIM_NO_CASE_KEY) {
        const bool wants_case = claim->kind == REC_CLAIM_CASE;
        const auto same_address = addresses_between(program, claim->key >> 3, claim->key >> 3);
        return verdict((at >= 0) == wants_case, key + (wants_case ? " admitted" : " not admitted"),
                       (at >= 0 ? key + " admitted" : key + " not admitted") + " (cases at its address: " +
                           keys_of(program, same_address) + ")",
                       expected, found);
    }
    // From here on every kind reads the context's facts, so a missing context ends the check
    // before the index is used.
    if (at < 0)
        return verdict(false, "a case " + key, key + " not admitted", expected, found);
    const RecContext& c = program->list.contexts[static_cast<size_t>(at)];
    const RecInstruction& in = program->instructions[static_cast<size_t>(at)];
    const std::vector<uint32_t> members = members_of(program, c);

    switch (claim->kind) {
    case REC_CLAIM_SUCCESSOR: {
        const std::string wanted = "successors of " + key + ": " + keys_text(claim->keys);
        // Even a set of one member is not accepted as a successor; such a context has to be
        // claimed with the continuation kinds.
        if (c.facts.continuation_count > 0)
            return verdict(false, wanted, "a continuation set of " + std::to_string(members.size()) + " members",
                           expected, found);
        const std::vector<uint32_t> have = successors_of(c, in);
        // Compared in order: for an unproven branch the claim must name the taken key first and
        // then the not-taken one. The same two keys the other way round do not hold.
        return verdict(have == claim->keys, wanted, "successors " + keys_text(have), expected, found);
    }
    case REC_CLAIM_CONTINUES_EXACTLY:
    case REC_CLAIM_CONTINUES_HAS:
    case REC_CLAIM_CONTINUES_COUNT: {
        // A context that leaves by one successor has no set, not an empty one.
        if (members.empty())
            return verdict(false, "a continuation set at " + key,
                           std::string("no set (") + rec_decode_mnemonic_name(in.mnemonic) + " has one successor)",
                           expected, found);
        // Both sides are sorted before they are compared, so a claim may list the members in any
        // order. The count is taken from the set as stored.
        std::vector<uint32_t> sorted = members;
        std::sort(sorted.begin(), sorted.end());
        if (claim->kind == REC_CLAIM_CONTINUES_COUNT)
            return verdict(members.size() == claim->count,
                           "the set of " + key + " has " + std::to_string(claim->count) + " members",
                           std::to_string(members.size()) + " members", expected, found);
        std::vector<uint32_t> wanted = claim->keys;
        std::sort(wanted.begin(), wanted.end());
        if (claim->kind == REC_CLAIM_CONTINUES_EXACTLY)
            return verdict(sorted == wanted, "the set of " + key + " = " + keys_text(wanted),
                           "members " + keys_text(sorted), expected, found);
        std::vector<uint32_t> missing;
        // Set difference needs both inputs sorted. Wanted {A, B} against members {A, C} leaves B
        // missing, and the extra C does not matter. A key the claim lists twice but the set holds
        // once is left over once and reported as missing.
        std::set_difference(wanted.begin(), wanted.end(), sorted.begin(), sorted.end(), std::back_inserter(missing));
        return verdict(missing.empty(), "the set of " + key + " has " + keys_text(wanted),
                       "missing " + keys_text(missing) + " (of " + std::to_string(members.size()) + " members)",
                       expected, found);
    }
    case REC_CLAIM_PROVEN: {
        const std::string wanted = key + (claim->taken ? " proven taken" : " proven not-taken");
        if (!rec_row_is_conditional_branch(in.mnemonic))
            return verdict(false, wanted, std::string("not a conditional branch (") +
                                              rec_decode_mnemonic_name(in.mnemonic) + ")",
                           expected, found);
        const uint8_t proof = claim->taken ? REC_BRANCH_ONLY_TAKEN : REC_BRANCH_ONLY_NOT_TAKEN;
        // The proof must be the very one claimed: a branch with both outcomes admitted fails a
        // "taken" claim and a "not-taken" claim alike.
        return verdict(c.facts.branch_proof == proof, wanted, proof_text(c), expected, found);
    }
    default:
        return verdict(false, "a claim of a known kind", "an unknown kind", expected, found);
    }
}
