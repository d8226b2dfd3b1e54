#include "apu/ssmp_ops.h"

#include "apu/apu.h"

namespace {

// Replaces the PSW bits in mask with those of bits.
void set_psw_bits(Apu* apu, uint8_t mask, uint8_t bits) {
    apu->ssmp_PSW = static_cast<uint8_t>((apu->ssmp_PSW & ~mask) | (bits & mask));
}

// N from bit 7 and Z from zero, as bits ready for set_psw_bits.
uint8_t nz8_bits(uint8_t value) {
    return static_cast<uint8_t>((value & SSMP_PSW_N) | (value == 0 ? SSMP_PSW_Z : 0));
}

// N from bit 15 and Z from zero, as bits ready for set_psw_bits.
uint8_t nz16_bits(uint16_t value) {
    return static_cast<uint8_t>(((value >> 8) & SSMP_PSW_N) | (value == 0 ? SSMP_PSW_Z : 0));
}

constexpr uint8_t kNZ = SSMP_PSW_N | SSMP_PSW_Z;
constexpr uint8_t kNVHZC = SSMP_PSW_N | SSMP_PSW_V | SSMP_PSW_H | SSMP_PSW_Z | SSMP_PSW_C;
constexpr uint8_t kNZC = SSMP_PSW_N | SSMP_PSW_Z | SSMP_PSW_C;

}  // namespace

int ssmp_stop(Apu* apu) {
    if (apu == nullptr) {
        return 0;
    }
    apu->apu_phase = APU_PHASE_STOPPED;
    apu->apu_stop = BUS_APUIO_UNAVAILABLE;
    return 0;
}

int ssmp_read8(Apu* apu, uint16_t address, uint8_t* out) {
    if (apu == nullptr) {
        return 0;
    }
    if (ssmp_bus_read(apu, address, out) != BUS_OK) {
        return ssmp_stop(apu);
    }
    return 1;
}

int ssmp_write8(Apu* apu, uint16_t address, uint8_t value) {
    if (apu == nullptr) {
        return 0;
    }
    if (ssmp_bus_write(apu, address, value) != BUS_OK) {
        return ssmp_stop(apu);
    }
    return 1;
}

// The stack lives in page 1. A refused push leaves SP where it was, so the
// stopped state shows the slot that could not be written.
int ssmp_push(Apu* apu, uint8_t value) {
    if (apu == nullptr) {
        return 0;
    }
    if (ssmp_bus_write(apu, static_cast<uint16_t>(0x0100 + apu->ssmp_SP), value) != BUS_OK) {
        return ssmp_stop(apu);
    }
    apu->ssmp_SP = static_cast<uint8_t>(apu->ssmp_SP - 1);
    return 1;
}

// SP moves before the read, as on the S-SMP, so a refused pop leaves SP at
// the slot it tried to read.
int ssmp_pop(Apu* apu, uint8_t* out) {
    if (apu == nullptr) {
        return 0;
    }
    apu->ssmp_SP = static_cast<uint8_t>(apu->ssmp_SP + 1);
    if (ssmp_bus_read(apu, static_cast<uint16_t>(0x0100 + apu->ssmp_SP), out) != BUS_OK) {
        return ssmp_stop(apu);
    }
    return 1;
}

uint16_t ssmp_direct_address(const Apu* apu, uint8_t offset) {
    const bool page1 = apu != nullptr && (apu->ssmp_PSW & SSMP_PSW_P) != 0;
    return static_cast<uint16_t>((page1 ? 0x0100 : 0x0000) + offset);
}

void ssmp_cmp(Apu* apu, uint8_t a, uint8_t b) {
    if (apu == nullptr) {
        return;
    }
    const uint8_t difference = static_cast<uint8_t>(a - b);
    set_psw_bits(apu, kNZC, static_cast<uint8_t>(nz8_bits(difference) | (a >= b ? SSMP_PSW_C : 0)));
}

void ssmp_set_nz8(Apu* apu, uint8_t value) {
    if (apu == nullptr) {
        return;
    }
    set_psw_bits(apu, kNZ, nz8_bits(value));
}

void ssmp_set_nz16(Apu* apu, uint16_t value) {
    if (apu == nullptr) {
        return;
    }
    set_psw_bits(apu, kNZ, nz16_bits(value));
}

int ssmp_read_direct16(Apu* apu, uint8_t offset, uint16_t* out) {
    if (apu == nullptr) {
        return 0;
    }
    if (out == nullptr) {
        return ssmp_stop(apu);
    }
    uint8_t low = 0;
    uint8_t high = 0;
    if (!ssmp_read8(apu, ssmp_direct_address(apu, offset), &low) ||
        !ssmp_read8(apu, ssmp_direct_address(apu, static_cast<uint8_t>(offset + 1)), &high)) {
        return 0;
    }
    *out = static_cast<uint16_t>(low | (high << 8));
    return 1;
}

uint8_t ssmp_adc(Apu* apu, uint8_t a, uint8_t b) {
    if (apu == nullptr) {
        return 0;
    }
    const unsigned carry = apu->ssmp_PSW & SSMP_PSW_C;
    const unsigned sum = a + b + carry;
    const uint8_t result = static_cast<uint8_t>(sum);
    uint8_t bits = nz8_bits(result);
    if (sum > 0xFF) {
        bits |= SSMP_PSW_C;
    }
    if ((a & 0x0F) + (b & 0x0F) + carry > 0x0F) {
        bits |= SSMP_PSW_H;
    }
    if (((a ^ result) & ~(a ^ b)) & 0x80) {
        bits |= SSMP_PSW_V;
    }
    set_psw_bits(apu, kNVHZC, bits);
    return result;
}

// A subtract with borrow is an add of the complement with the same carry:
// C, H and V then come out as the no-borrow and overflow flags of the
// subtraction.
uint8_t ssmp_sbc(Apu* apu, uint8_t a, uint8_t b) {
    return ssmp_adc(apu, a, static_cast<uint8_t>(~b));
}

uint16_t ssmp_addw(Apu* apu, uint16_t a, uint16_t b) {
    if (apu == nullptr) {
        return 0;
    }
    const uint32_t sum = static_cast<uint32_t>(a) + b;
    const uint16_t result = static_cast<uint16_t>(sum);
    uint8_t bits = nz16_bits(result);
    if (sum > 0xFFFF) {
        bits |= SSMP_PSW_C;
    }
    if ((a & 0x0FFF) + (b & 0x0FFF) > 0x0FFF) {
        bits |= SSMP_PSW_H;
    }
    if (((a ^ result) & ~(a ^ b)) & 0x8000) {
        bits |= SSMP_PSW_V;
    }
    set_psw_bits(apu, kNVHZC, bits);
    return result;
}

uint8_t ssmp_asl(Apu* apu, uint8_t value) {
    if (apu == nullptr) {
        return 0;
    }
    const uint8_t result = static_cast<uint8_t>(value << 1);
    set_psw_bits(apu, kNZC, static_cast<uint8_t>(nz8_bits(result) | (value >> 7)));
    return result;
}

uint8_t ssmp_lsr(Apu* apu, uint8_t value) {
    if (apu == nullptr) {
        return 0;
    }
    const uint8_t result = static_cast<uint8_t>(value >> 1);
    set_psw_bits(apu, kNZC, static_cast<uint8_t>(nz8_bits(result) | (value & 1)));
    return result;
}

uint8_t ssmp_rol(Apu* apu, uint8_t value) {
    if (apu == nullptr) {
        return 0;
    }
    const uint8_t result = static_cast<uint8_t>((value << 1) | (apu->ssmp_PSW & SSMP_PSW_C));
    set_psw_bits(apu, kNZC, static_cast<uint8_t>(nz8_bits(result) | (value >> 7)));
    return result;
}

uint8_t ssmp_ror(Apu* apu, uint8_t value) {
    if (apu == nullptr) {
        return 0;
    }
    const uint8_t result =
        static_cast<uint8_t>(((apu->ssmp_PSW & SSMP_PSW_C) << 7) | (value >> 1));
    set_psw_bits(apu, kNZC, static_cast<uint8_t>(nz8_bits(result) | (value & 1)));
    return result;
}

void ssmp_clear_psw(Apu* apu, uint8_t mask) {
    if (apu == nullptr) {
        return;
    }
    apu->ssmp_PSW = static_cast<uint8_t>(apu->ssmp_PSW & ~mask);
}
