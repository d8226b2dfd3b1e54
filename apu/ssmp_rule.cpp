// The operation rules of the static sound program's 78 opcodes. Each reads
// and writes only through the operation routines, in the order the rule
// gives, so a refused access stops the APU at the point where it happened.
#include "apu/ssmp_rule.h"

#include "apu/apu.h"
#include "apu/ssmp_ops.h"

namespace {

uint16_t word(uint8_t low, uint8_t high) {
    return static_cast<uint16_t>(low | (high << 8));
}

uint16_t relative_target(uint16_t address, uint8_t offset) {
    return static_cast<uint16_t>(address + 2 + static_cast<int8_t>(offset));
}

// Effective addresses. dp+X wraps within the direct page; !abs+X and !abs+Y
// are 16-bit sums; [dp]+Y adds Y to the word at dp (read within the page).
uint16_t dp(const Apu* apu, uint8_t d) {
    return ssmp_direct_address(apu, d);
}
uint16_t dp_x(const Apu* apu, uint8_t d) {
    return ssmp_direct_address(apu, static_cast<uint8_t>(d + apu->ssmp_X));
}
uint16_t abs_index(uint8_t low, uint8_t high, uint8_t index) {
    return static_cast<uint16_t>(word(low, high) + index);
}
int indirect_y(Apu* apu, uint8_t d, uint16_t* address) {
    uint16_t pointer = 0;
    if (!ssmp_read_direct16(apu, d, &pointer)) {
        return 0;
    }
    *address = static_cast<uint16_t>(pointer + apu->ssmp_Y);
    return 1;
}

// A register load or an ALU result into a register, with N and Z.
int load(Apu* apu, uint8_t* reg, uint8_t value) {
    *reg = value;
    ssmp_set_nz8(apu, value);
    return 1;
}
int load_from(Apu* apu, uint8_t* reg, uint16_t address) {
    uint8_t value = 0;
    return ssmp_read8(apu, address, &value) && load(apu, reg, value);
}

int compare_with(Apu* apu, uint8_t reg, uint16_t address) {
    uint8_t value = 0;
    if (!ssmp_read8(apu, address, &value)) {
        return 0;
    }
    ssmp_cmp(apu, reg, value);
    return 1;
}

// Read, change and write back one byte.
int modify(Apu* apu, uint16_t address, uint8_t (*change)(Apu*, uint8_t)) {
    uint8_t value = 0;
    return ssmp_read8(apu, address, &value) && ssmp_write8(apu, address, change(apu, value));
}
uint8_t increment(Apu* apu, uint8_t value) {
    value = static_cast<uint8_t>(value + 1);
    ssmp_set_nz8(apu, value);
    return value;
}
uint8_t decrement(Apu* apu, uint8_t value) {
    value = static_cast<uint8_t>(value - 1);
    ssmp_set_nz8(apu, value);
    return value;
}

// ADC or SBC of an immediate into a direct-page byte.
int modify_with(Apu* apu, uint8_t d, uint8_t imm, uint8_t (*op)(Apu*, uint8_t, uint8_t)) {
    const uint16_t address = dp(apu, d);
    uint8_t value = 0;
    return ssmp_read8(apu, address, &value) && ssmp_write8(apu, address, op(apu, value, imm));
}

// A = op(A, the byte at address).
int accumulate_from(Apu* apu, uint16_t address, uint8_t (*op)(Apu*, uint8_t, uint8_t)) {
    uint8_t value = 0;
    if (!ssmp_read8(apu, address, &value)) {
        return 0;
    }
    apu->ssmp_A = op(apu, apu->ssmp_A, value);
    return 1;
}
int accumulate_indirect_y(Apu* apu, uint8_t d, uint8_t (*op)(Apu*, uint8_t, uint8_t)) {
    uint16_t address = 0;
    return indirect_y(apu, d, &address) && accumulate_from(apu, address, op);
}

uint8_t or8(Apu*, uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(a | b);
}

int branch(Apu* apu, uint16_t address, uint8_t offset) {
    if (apu->ssmp_branch_taken) {
        apu->ssmp_pc = relative_target(address, offset);
    }
    return 1;
}

}  // namespace

// Each rule is defined through this macro: the public function tolerates a
// null Apu and hands the rest to the rule's body, which may leave the operand
// bytes it does not have unused.
#define SSMP_RULE(op)                                                                   \
    static int rule_##op(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2);           \
    int ssmp_rule_##op(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2) {            \
        return apu != nullptr ? rule_##op(apu, address, b1, b2) : 0;                    \
    }                                                                                   \
    static int rule_##op(Apu* apu, [[maybe_unused]] uint16_t address,                   \
                         [[maybe_unused]] uint8_t b1, [[maybe_unused]] uint8_t b2)

// ---- register loads: register = operand; NZ
SSMP_RULE(E8) { return load(apu, &apu->ssmp_A, b1); }
SSMP_RULE(CD) { return load(apu, &apu->ssmp_X, b1); }
SSMP_RULE(8D) { return load(apu, &apu->ssmp_Y, b1); }
SSMP_RULE(E4) { return load_from(apu, &apu->ssmp_A, dp(apu, b1)); }
SSMP_RULE(F4) { return load_from(apu, &apu->ssmp_A, dp_x(apu, b1)); }
SSMP_RULE(F5) { return load_from(apu, &apu->ssmp_A, abs_index(b1, b2, apu->ssmp_X)); }
SSMP_RULE(F6) { return load_from(apu, &apu->ssmp_A, abs_index(b1, b2, apu->ssmp_Y)); }
SSMP_RULE(F7) {
    uint16_t target = 0;
    return indirect_y(apu, b1, &target) && load_from(apu, &apu->ssmp_A, target);
}
SSMP_RULE(F8) { return load_from(apu, &apu->ssmp_X, dp(apu, b1)); }
SSMP_RULE(EB) { return load_from(apu, &apu->ssmp_Y, dp(apu, b1)); }

// ---- stores: one write, no read of the destination; PSW unchanged
SSMP_RULE(C4) { return ssmp_write8(apu, dp(apu, b1), apu->ssmp_A); }
SSMP_RULE(D8) { return ssmp_write8(apu, dp(apu, b1), apu->ssmp_X); }
SSMP_RULE(CB) { return ssmp_write8(apu, dp(apu, b1), apu->ssmp_Y); }
SSMP_RULE(D4) { return ssmp_write8(apu, dp_x(apu, b1), apu->ssmp_A); }
SSMP_RULE(D5) { return ssmp_write8(apu, abs_index(b1, b2, apu->ssmp_X), apu->ssmp_A); }
SSMP_RULE(D6) { return ssmp_write8(apu, abs_index(b1, b2, apu->ssmp_Y), apu->ssmp_A); }
SSMP_RULE(D7) {
    uint16_t target = 0;
    return indirect_y(apu, b1, &target) && ssmp_write8(apu, target, apu->ssmp_A);
}
SSMP_RULE(8F) { return ssmp_write8(apu, dp(apu, b2), b1); }

// MOV dp,dp: the source byte comes first in the encoding.
SSMP_RULE(FA) {
    uint8_t value = 0;
    return ssmp_read8(apu, dp(apu, b1), &value) && ssmp_write8(apu, dp(apu, b2), value);
}

// ---- register copies; NZ
SSMP_RULE(5D) { return load(apu, &apu->ssmp_X, apu->ssmp_A); }
SSMP_RULE(DD) { return load(apu, &apu->ssmp_A, apu->ssmp_Y); }
SSMP_RULE(FD) { return load(apu, &apu->ssmp_Y, apu->ssmp_A); }

// ---- logic on A; NZ
SSMP_RULE(08) { return load(apu, &apu->ssmp_A, static_cast<uint8_t>(apu->ssmp_A | b1)); }
SSMP_RULE(28) { return load(apu, &apu->ssmp_A, static_cast<uint8_t>(apu->ssmp_A & b1)); }
SSMP_RULE(48) { return load(apu, &apu->ssmp_A, static_cast<uint8_t>(apu->ssmp_A ^ b1)); }
SSMP_RULE(04) {
    if (!accumulate_from(apu, dp(apu, b1), or8)) {
        return 0;
    }
    ssmp_set_nz8(apu, apu->ssmp_A);
    return 1;
}

// ---- ADC and SBC into A
SSMP_RULE(88) {
    apu->ssmp_A = ssmp_adc(apu, apu->ssmp_A, b1);
    return 1;
}
SSMP_RULE(84) { return accumulate_from(apu, dp(apu, b1), ssmp_adc); }
SSMP_RULE(97) { return accumulate_indirect_y(apu, b1, ssmp_adc); }
SSMP_RULE(A8) {
    apu->ssmp_A = ssmp_sbc(apu, apu->ssmp_A, b1);
    return 1;
}
SSMP_RULE(A4) { return accumulate_from(apu, dp(apu, b1), ssmp_sbc); }
SSMP_RULE(B7) { return accumulate_indirect_y(apu, b1, ssmp_sbc); }

// ---- compares: N Z C, no register changes
SSMP_RULE(68) {
    ssmp_cmp(apu, apu->ssmp_A, b1);
    return 1;
}
SSMP_RULE(C8) {
    ssmp_cmp(apu, apu->ssmp_X, b1);
    return 1;
}
SSMP_RULE(AD) {
    ssmp_cmp(apu, apu->ssmp_Y, b1);
    return 1;
}
SSMP_RULE(64) { return compare_with(apu, apu->ssmp_A, dp(apu, b1)); }
SSMP_RULE(74) { return compare_with(apu, apu->ssmp_A, dp_x(apu, b1)); }
SSMP_RULE(76) { return compare_with(apu, apu->ssmp_A, abs_index(b1, b2, apu->ssmp_Y)); }

// ---- read-modify-write of a direct-page byte
SSMP_RULE(AB) { return modify(apu, dp(apu, b1), increment); }
SSMP_RULE(8B) { return modify(apu, dp(apu, b1), decrement); }
SSMP_RULE(0B) { return modify(apu, dp(apu, b1), ssmp_asl); }
SSMP_RULE(6B) { return modify(apu, dp(apu, b1), ssmp_ror); }
SSMP_RULE(98) { return modify_with(apu, b2, b1, ssmp_adc); }
SSMP_RULE(B8) { return modify_with(apu, b2, b1, ssmp_sbc); }

// ---- register increments, decrements and shifts
SSMP_RULE(BC) { return load(apu, &apu->ssmp_A, static_cast<uint8_t>(apu->ssmp_A + 1)); }
SSMP_RULE(3D) { return load(apu, &apu->ssmp_X, static_cast<uint8_t>(apu->ssmp_X + 1)); }
SSMP_RULE(FC) { return load(apu, &apu->ssmp_Y, static_cast<uint8_t>(apu->ssmp_Y + 1)); }
SSMP_RULE(9C) { return load(apu, &apu->ssmp_A, static_cast<uint8_t>(apu->ssmp_A - 1)); }
SSMP_RULE(1D) { return load(apu, &apu->ssmp_X, static_cast<uint8_t>(apu->ssmp_X - 1)); }
SSMP_RULE(DC) { return load(apu, &apu->ssmp_Y, static_cast<uint8_t>(apu->ssmp_Y - 1)); }
SSMP_RULE(1C) {
    apu->ssmp_A = ssmp_asl(apu, apu->ssmp_A);
    return 1;
}
SSMP_RULE(5C) {
    apu->ssmp_A = ssmp_lsr(apu, apu->ssmp_A);
    return 1;
}
SSMP_RULE(3C) {
    apu->ssmp_A = ssmp_rol(apu, apu->ssmp_A);
    return 1;
}
SSMP_RULE(9F) {
    const uint8_t a = apu->ssmp_A;
    return load(apu, &apu->ssmp_A, static_cast<uint8_t>((a >> 4) | (a << 4)));
}

// ---- 16-bit YA
SSMP_RULE(BA) {
    uint16_t value = 0;
    if (!ssmp_read_direct16(apu, b1, &value)) {
        return 0;
    }
    apu->ssmp_A = static_cast<uint8_t>(value);
    apu->ssmp_Y = static_cast<uint8_t>(value >> 8);
    ssmp_set_nz16(apu, value);
    return 1;
}
SSMP_RULE(DA) {
    return ssmp_write8(apu, dp(apu, b1), apu->ssmp_A) &&
           ssmp_write8(apu, dp(apu, static_cast<uint8_t>(b1 + 1)), apu->ssmp_Y);
}
SSMP_RULE(7A) {
    uint16_t value = 0;
    if (!ssmp_read_direct16(apu, b1, &value)) {
        return 0;
    }
    const uint16_t sum = ssmp_addw(apu, word(apu->ssmp_A, apu->ssmp_Y), value);
    apu->ssmp_A = static_cast<uint8_t>(sum);
    apu->ssmp_Y = static_cast<uint8_t>(sum >> 8);
    return 1;
}
// MUL YA: N and Z come from Y, the high byte of the product, alone.
SSMP_RULE(CF) {
    const uint16_t product = static_cast<uint16_t>(apu->ssmp_Y * apu->ssmp_A);
    apu->ssmp_A = static_cast<uint8_t>(product);
    apu->ssmp_Y = static_cast<uint8_t>(product >> 8);
    ssmp_set_nz8(apu, apu->ssmp_Y);
    return 1;
}

// ---- PSW
SSMP_RULE(60) {
    ssmp_clear_psw(apu, SSMP_PSW_C);
    return 1;
}
SSMP_RULE(20) {
    ssmp_clear_psw(apu, SSMP_PSW_P);
    return 1;
}
SSMP_RULE(80) {
    apu->ssmp_PSW = static_cast<uint8_t>(apu->ssmp_PSW | SSMP_PSW_C);
    return 1;
}

// ---- the stack; POP leaves PSW alone
SSMP_RULE(2D) { return ssmp_push(apu, apu->ssmp_A); }
SSMP_RULE(4D) { return ssmp_push(apu, apu->ssmp_X); }
SSMP_RULE(6D) { return ssmp_push(apu, apu->ssmp_Y); }
SSMP_RULE(AE) { return ssmp_pop(apu, &apu->ssmp_A); }
SSMP_RULE(CE) { return ssmp_pop(apu, &apu->ssmp_X); }
SSMP_RULE(EE) { return ssmp_pop(apu, &apu->ssmp_Y); }

// ---- control. A conditional branch was decided at begin.
SSMP_RULE(10) { return branch(apu, address, b1); }
SSMP_RULE(30) { return branch(apu, address, b1); }
SSMP_RULE(90) { return branch(apu, address, b1); }
SSMP_RULE(B0) { return branch(apu, address, b1); }
SSMP_RULE(D0) { return branch(apu, address, b1); }
SSMP_RULE(F0) { return branch(apu, address, b1); }
SSMP_RULE(2F) {
    apu->ssmp_pc = relative_target(address, b1);
    return 1;
}
SSMP_RULE(5F) {
    apu->ssmp_pc = word(b1, b2);
    return 1;
}

// CALL pushes its return address, high byte first, and records it on the
// shadow return stack; at depth 256 nothing is pushed.
SSMP_RULE(3F) {
    const uint16_t ret = static_cast<uint16_t>(address + 3);
    if (apu->ssmp_return_depth >= 256) {
        return ssmp_stop(apu);
    }
    if (!ssmp_push(apu, static_cast<uint8_t>(ret >> 8)) ||
        !ssmp_push(apu, static_cast<uint8_t>(ret & 0xFF))) {
        return 0;
    }
    apu->ssmp_return_stack[apu->ssmp_return_depth] = ret;
    apu->ssmp_return_depth = static_cast<uint16_t>(apu->ssmp_return_depth + 1);
    apu->ssmp_pc = word(b1, b2);
    return 1;
}

// RET returns only to the address its CALL recorded: whatever the program
// did to its stack in ARAM, the popped address must equal the shadow entry.
SSMP_RULE(6F) {
    if (apu->ssmp_return_depth == 0) {
        return ssmp_stop(apu);
    }
    uint8_t low = 0;
    uint8_t high = 0;
    if (!ssmp_pop(apu, &low) || !ssmp_pop(apu, &high)) {
        return 0;
    }
    apu->ssmp_return_depth = static_cast<uint16_t>(apu->ssmp_return_depth - 1);
    const uint16_t popped = word(low, high);
    if (popped != apu->ssmp_return_stack[apu->ssmp_return_depth]) {
        return ssmp_stop(apu);
    }
    apu->ssmp_pc = popped;
    return 1;
}

// The table is read through the S-SMP bus, so a table byte that is not known
// stops the APU; an X the table was not proved for stops it before any read.
int ssmp_rule_1F(Apu* apu, uint16_t address, uint8_t b1, uint8_t b2, const uint16_t* proved,
                 uint8_t bound) {
    (void)address;
    if (apu == nullptr) {
        return 0;
    }
    const uint8_t x = apu->ssmp_X;
    if ((x & 1) != 0 || x > bound || proved == nullptr) {
        return ssmp_stop(apu);
    }
    const uint16_t entry = abs_index(b1, b2, x);
    uint8_t low = 0;
    uint8_t high = 0;
    if (!ssmp_read8(apu, entry, &low) ||
        !ssmp_read8(apu, static_cast<uint16_t>(entry + 1), &high)) {
        return 0;
    }
    const uint16_t pointer = word(low, high);
    if (pointer != proved[x / 2]) {
        return ssmp_stop(apu);
    }
    apu->ssmp_pc = pointer;
    return 1;
}
