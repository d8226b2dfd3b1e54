#include "apu/ssmp_ops.h"

#include "apu/apu.h"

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
    uint8_t psw = apu->ssmp_PSW & static_cast<uint8_t>(~(SSMP_PSW_N | SSMP_PSW_Z | SSMP_PSW_C));
    if (a >= b) {
        psw |= SSMP_PSW_C;
    }
    if (difference == 0) {
        psw |= SSMP_PSW_Z;
    }
    psw |= difference & SSMP_PSW_N;
    apu->ssmp_PSW = psw;
}

void ssmp_set_nz8(Apu* apu, uint8_t value) {
    if (apu == nullptr) {
        return;
    }
    uint8_t psw = apu->ssmp_PSW & static_cast<uint8_t>(~(SSMP_PSW_N | SSMP_PSW_Z));
    if (value == 0) {
        psw |= SSMP_PSW_Z;
    }
    psw |= value & SSMP_PSW_N;
    apu->ssmp_PSW = psw;
}

void ssmp_set_nz16(Apu* apu, uint16_t value) {
    if (apu == nullptr) {
        return;
    }
    uint8_t psw = apu->ssmp_PSW & static_cast<uint8_t>(~(SSMP_PSW_N | SSMP_PSW_Z));
    if (value == 0) {
        psw |= SSMP_PSW_Z;
    }
    if ((value & 0x8000) != 0) {
        psw |= SSMP_PSW_N;
    }
    apu->ssmp_PSW = psw;
}
