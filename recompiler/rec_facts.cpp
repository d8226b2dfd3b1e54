// Completing and checking the facts of a context.
#include "recompiler/rec_facts.h"

#include <cstdio>

#include "core/scpu.h"
#include "recompiler/rec_row.h"

namespace {

// Works out or checks where an instruction can go next, as context keys that hold an address above
// three mode bits. rec_facts_settle treats conditional branches, returns, native-mode PLP and the
// rest separately. Where the target follows from the instruction, it computes a key and settle_one
// compares or stores it; where the stack decides, check_members tests the caller's continuation
// set. The facts are completed in place, so a refusal can leave them partly written. Refusals
// answer 0 and name the instruction by its own key.
uint32_t key_of(uint32_t address, uint32_t mode)
{
    return scpu_make_context(address, mode);
}

// Carries and borrows out of the low 16 bits are dropped, because the program counter wraps inside
// its bank: address 02:0000 with pc 01FFF0 gives 02:FFF0.
uint32_t in_bank(uint32_t address, uint32_t pc)
{
    return (address & 0xFF0000) | (pc & 0xFFFF);
}

// The mode after REP, SEP or XCE (XCE proven to run with C = 0, so it always
// leaves native mode; from emulation M and X stay 1).
uint32_t mode_after(const RecInstruction* in)
{
    const uint32_t mode = in->mode;
    if (in->mnemonic == REC_XCE)
        return mode & 3;
    if (rec_mode_e(mode))
        return mode;
    // For REP with operand 20 in mode 3, bits is 2 and the result is 3 & ~2 = 1. The final mask
    // drops the other status flags, so operand C0 leaves the mode alone.
    const uint32_t bits = (in->operand & 0xFF) >> 4;  // X in bit 0, M in bit 1
    if (in->mnemonic == REC_REP)
        return mode & ~bits & 3;
    if (in->mnemonic == REC_SEP)
        return (mode | bits) & 3;
    return mode;
}

// Compare a named successor with the worked-out one, or fill it in.
int settle_one(const RecInstruction* in, uint32_t* field, int given, uint32_t expected, const char* what,
               RecError* error)
{
    // An unnamed successor cannot conflict, so it takes the computed key; a named one is never
    // overwritten, even on a mismatch.
    if (!given) {
        *field = expected;
        return 1;
    }
    if (*field == expected)
        return 1;
    char own[32];
    char named[32];
    char wanted[32];
    rec_facts_key_text(key_of(in->address, in->mode), own, sizeof own);
    rec_facts_key_text(*field, named, sizeof named);
    rec_facts_key_text(expected, wanted, sizeof wanted);
    return rec_error_set(error, "%s %s: %s successor %s, but the instruction leaves %s", own,
                         rec_decode_mnemonic_name(in->mnemonic), what, named, wanted);
}

int refuse(const RecInstruction* in, RecError* error, const char* why)
{
    char own[32];
    rec_facts_key_text(key_of(in->address, in->mode), own, sizeof own);
    return rec_error_set(error, "%s %s: %s", own, rec_decode_mnemonic_name(in->mnemonic), why);
}

// The members of a return's continuation set must be keys it can leave.
int check_members(const RecInstruction* in, const RecFacts* facts, const uint32_t* members, RecError* error)
{
    for (uint32_t i = 0; i < facts->continuation_count; ++i) {
        // The set is a slice of the members array, so continuation_first must already be an index
        // into that same array.
        const uint32_t member = members[facts->continuation_first + i];
        const uint32_t mode = member & 7;
        const uint32_t address = member >> 3;
        bool ok = rec_decode_mode_valid(mode);
        switch (in->mnemonic) {
        case REC_RTS:
            // RTS pulls a 16-bit address and no bank or status, so both the bank and the mode must
            // stay as they were.
            ok = ok && mode == in->mode && (address >> 16) == (in->address >> 16);
            break;
        case REC_RTL:
            ok = ok && mode == in->mode;
            break;
        case REC_RTI:
            // RTI reloads the status register, so M and X may differ from the current mode, but it
            // cannot change E.
            ok = ok && rec_mode_e(mode) == rec_mode_e(in->mode);
            break;
        case REC_PLP:
            ok = ok && rec_mode_e(mode) == 0 && address == rec_decode_next_address(in);
            break;
        default:
            ok = false;
        }
        if (!ok) {
            char text[32];
            rec_facts_key_text(member, text, sizeof text);
            char why[96];
            std::snprintf(why, sizeof why, "continuation member %s can never be reached", text);
            return refuse(in, error, why);
        }
    }
    return 1;
}

} // namespace

// A PLP without a set leaves through a single successor, so it answers 0, as it does when facts is
// null.
int rec_facts_uses_continuation(const RecInstruction* in, const RecFacts* facts)
{
    if (in == nullptr)
        return 0;
    if (in->mnemonic == REC_RTS || in->mnemonic == REC_RTL || in->mnemonic == REC_RTI)
        return 1;
    return in->mnemonic == REC_PLP && facts != nullptr && facts->continuation_count > 0;
}

// Key 40003 (hex) splits into address 00:8000 and mode 3; a mode without a name prints as a
// question mark.
void rec_facts_key_text(uint32_t key, char* text, uint32_t capacity)
{
    if (text == nullptr || capacity == 0)
        return;
    const uint32_t address = key >> 3;
    const char* mode = rec_decode_mode_name(key & 7);
    std::snprintf(text, capacity, "%02X:%04X/%s", unsigned(address >> 16), unsigned(address & 0xFFFF),
                  mode != nullptr ? mode : "?");
}

int rec_facts_settle(const RecInstruction* in, RecFacts* facts, const uint32_t* members, RecError* error)
{
    if (in == nullptr || facts == nullptr)
        return rec_error_set(error, "no instruction or facts to settle");
    const RecMnemonic m = in->mnemonic;
    const uint32_t next = rec_decode_next_address(in);
    const uint32_t mode = in->mode;
    const int has_set = facts->continuation_count > 0;
    if (has_set && members == nullptr)
        return rec_error_set(error, "continuation members missing");
    const int given_next = (facts->given & REC_GIVEN_NEXT) != 0;
    const int given_taken = (facts->given & REC_GIVEN_TAKEN) != 0;
    const int given_not_taken = (facts->given & REC_GIVEN_NOT_TAKEN) != 0;

    if (rec_row_is_conditional_branch(m)) {
        if (given_next || has_set)
            return refuse(in, error, "a conditional branch has a successor per outcome, no single one and no set");
        // The operand is a signed byte counted from the next instruction: a two-byte branch at
        // 02:8000 with operand FE gives 02:8002 - 2 = 02:8000.
        const uint32_t target = in_bank(in->address, next + uint32_t(int32_t(int8_t(in->operand & 0xFF))));
        if (facts->branch_proof == REC_BRANCH_ONLY_NOT_TAKEN && given_taken)
            return refuse(in, error, "a branch proven not taken has no taken successor");
        if (facts->branch_proof == REC_BRANCH_ONLY_TAKEN && given_not_taken)
            return refuse(in, error, "a branch proven taken has no fall-through successor");
        if (facts->branch_proof > REC_BRANCH_ONLY_NOT_TAKEN)
            return refuse(in, error, "unknown branch proof");
        facts->successor = 0;
        if (facts->branch_proof != REC_BRANCH_ONLY_NOT_TAKEN) {
            if (!settle_one(in, &facts->successor, given_taken, key_of(target, mode), "taken", error))
                return 0;
        }
        if (facts->branch_proof != REC_BRANCH_ONLY_TAKEN) {
            if (!settle_one(in, &facts->not_taken, given_not_taken, key_of(next, mode), "not-taken", error))
                return 0;
        } else {
            // The outcome that cannot happen is cleared, so no leftover key stays in the field.
            facts->not_taken = 0;
        }
        return 1;
    }
    if (given_taken || given_not_taken || facts->branch_proof != REC_BRANCH_BOTH)
        return refuse(in, error, "only a conditional branch has taken and not-taken successors");

    if (m == REC_RTS || m == REC_RTL || m == REC_RTI) {
        if (given_next)
            return refuse(in, error, "a return leaves through its continuation set, not one successor");
        // The return address lies on the stack, so there is nothing here from which a missing set
        // could be filled in.
        if (!has_set)
            return refuse(in, error, "a return needs its continuation set");
        facts->successor = 0;
        return check_members(in, facts, members, error);
    }
    // Native PLP takes M and X from the stack, so its mode must be supplied. In emulation mode
    // both stay 1, and PLP falls through to the ordinary case below.
    if (m == REC_PLP && !rec_mode_e(mode)) {
        if (has_set && given_next)
            return refuse(in, error, "a PLP has either one proven successor or a continuation set");
        if (has_set) {
            facts->successor = 0;
            return check_members(in, facts, members, error);
        }
        if (!given_next)
            return refuse(in, error, "a PLP needs its proven mode: a successor or a continuation set");
        // Modes above 3 have the E bit set, which PLP cannot do from native mode.
        if ((facts->successor >> 3) != next || (facts->successor & 7) > 3)
            return refuse(in, error, "a PLP's successor must be the next instruction in a native mode");
        return 1;
    }
    if (has_set)
        return refuse(in, error, "only RTS, RTL, RTI and PLP have a continuation set");

    // The default is falling through to the next instruction, with the mode changed only by REP,
    // SEP or XCE.
    uint32_t expected = key_of(next, mode_after(in));
    switch (m) {
    case REC_BRA:
        expected = key_of(in_bank(in->address, next + uint32_t(int32_t(int8_t(in->operand & 0xFF)))), mode);
        break;
    case REC_BRL:
        // BRL has a signed 16-bit offset: at 00:8000 with operand FFFD, next is 8003 and the
        // target is 8000 again.
        expected = key_of(in_bank(in->address, next + uint32_t(int32_t(int16_t(in->operand & 0xFFFF)))), mode);
        break;
    case REC_JMP:
    case REC_JSR:
        // A long operand carries its own bank, while a shorter one stays in the instruction's
        // bank. For JSR the successor is the subroutine's entry, not the address it returns to.
        expected = key_of(in->form == REC_FORM_LONG ? in->operand : in_bank(in->address, in->operand), mode);
        break;
    case REC_JSL:
        expected = key_of(in->operand, mode);
        break;
    default:
        break;
    }
    return settle_one(in, &facts->successor, given_next, expected, "the", error);
}
