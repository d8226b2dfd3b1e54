// The S-SMP operation routines used by the boot ROM and the static program.
#include "apu/ssmp_ops.h"

#include <gtest/gtest.h>

#include "apu/apu.h"
#include "apu_fixture.h"

namespace {

TEST(SsmpOps, CompareSetsNZCAndKeepsTheRest) {
    struct Case {
        uint8_t a;
        uint8_t b;
        uint8_t nzc;  // expected N, Z and C bits
    };
    // C is set when a >= b unsigned, so no borrow occurs, while N is bit 7 of the wrapped
    // difference: $10 - $90 wraps to $80, giving N without C, and $FF - $7F is also $80 but gives
    // N with C.
    const Case cases[] = {
        {0xCC, 0xCC, SSMP_PSW_Z | SSMP_PSW_C},
        {0x00, 0x01, SSMP_PSW_N},               // $FF: borrow, negative
        {0x01, 0x00, SSMP_PSW_C},
        {0x80, 0x00, SSMP_PSW_N | SSMP_PSW_C},  // N from the difference, C unsigned
        {0x00, 0x80, SSMP_PSW_N},
        {0x10, 0x90, SSMP_PSW_N},
        {0xFF, 0x7F, SSMP_PSW_N | SSMP_PSW_C},
    };
    ApuRig rig;
    // Starting from all bits clear and all bits set shows both directions: a stale N, Z or C has
    // to be cleared, and the other flags must come through unchanged.
    for (const uint8_t before : {uint8_t{0x00}, uint8_t{0xFF}}) {
        for (const Case& c : cases) {
            rig.apu->ssmp_PSW = before;
            ssmp_cmp(rig.apu.get(), c.a, c.b);
            const uint8_t kept = before & static_cast<uint8_t>(~(SSMP_PSW_N | SSMP_PSW_Z | SSMP_PSW_C));
            EXPECT_EQ(rig.apu->ssmp_PSW, kept | c.nzc) << int(c.a) << " - " << int(c.b);
        }
    }
}

TEST(SsmpOps, NZFromEightAndSixteenBits) {
    ApuRig rig;
    Apu* apu = rig.apu.get();
    struct Case {
        uint16_t value;
        bool wide;
        uint8_t nz;
    };
    // The wide cases separate the two widths: $0080 sets no N because the sign is bit 15, and
    // $0100 sets no Z although its low byte is zero.
    const Case cases[] = {
        {0x00, false, SSMP_PSW_Z},  {0x80, false, SSMP_PSW_N},   {0x7F, false, 0},
        {0x0000, true, SSMP_PSW_Z}, {0x0080, true, 0},           {0x8000, true, SSMP_PSW_N},
        {0x0100, true, 0},          {0xFFFF, true, SSMP_PSW_N},
    };
    for (const Case& c : cases) {
        // N and Z start set, so a routine that only ever set them would fail; C and V must
        // survive.
        apu->ssmp_PSW = SSMP_PSW_N | SSMP_PSW_Z | SSMP_PSW_C | SSMP_PSW_V;
        if (c.wide) {
            ssmp_set_nz16(apu, c.value);
        } else {
            ssmp_set_nz8(apu, static_cast<uint8_t>(c.value));
        }
        EXPECT_EQ(apu->ssmp_PSW, SSMP_PSW_C | SSMP_PSW_V | c.nz) << c.value << " " << c.wide;
    }
}

TEST(SsmpOps, DirectAddressFollowsP) {
    ApuRig rig;
    EXPECT_EQ(ssmp_direct_address(rig.apu.get(), 0xF4), 0x00F4);
    // P moves the direct page from $00xx to $01xx, so offset $F4 becomes $01F4. Without an Apu
    // there is no P to read and page 0 is used.
    rig.apu->ssmp_PSW = SSMP_PSW_P;
    EXPECT_EQ(ssmp_direct_address(rig.apu.get(), 0xF4), 0x01F4);
    EXPECT_EQ(ssmp_direct_address(nullptr, 0x12), 0x0012);
}

TEST(SsmpOps, ReadAndWriteStopTheApuOnRefusal) {
    ApuRig rig;
    Apu* apu = rig.apu.get();
    uint8_t value = 0;
    // The store also marks $0200 as known, which is what lets the read after it succeed; $0201 is
    // never stored, so reading it is refused.
    EXPECT_EQ(ssmp_write8(apu, 0x0200, 0x42), 1);
    EXPECT_EQ(ssmp_read8(apu, 0x0200, &value), 1);
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(apu->apu_phase, APU_PHASE_IPL);

    EXPECT_EQ(ssmp_read8(apu, 0x0201, &value), 0);  // unknown byte
    EXPECT_EQ(apu->apu_phase, APU_PHASE_STOPPED);
    EXPECT_EQ(apu->apu_stop, static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE));

    // A fresh rig is needed because the first one is already stopped, which would hide whether the
    // refused write stops the APU itself.
    ApuRig other;
    EXPECT_EQ(ssmp_write8(other.apu.get(), 0x00F0, 1), 0);
    EXPECT_EQ(other.apu->apu_phase, APU_PHASE_STOPPED);

    EXPECT_EQ(ssmp_read8(nullptr, 0x0200, &value), 0);
    EXPECT_EQ(ssmp_write8(nullptr, 0x0200, 1), 0);
    EXPECT_EQ(ssmp_stop(nullptr), 0);
}

// The stack lives in page 1 and wraps within it.
TEST(SsmpOps, PushAndPopWrapInPageOne) {
    ApuRig rig;
    Apu* apu = rig.apu.get();
    // Push stores at $0100 + SP before decrementing, so the byte lands at $0100 and SP wraps to
    // $FF rather than leaving the page.
    apu->ssmp_SP = 0x00;
    EXPECT_EQ(ssmp_push(apu, 0x5C), 1);
    EXPECT_EQ(apu->ssmp_SP, 0xFF);
    EXPECT_EQ(apu->ARAM[0x0100], 0x5C);
    uint8_t value = 0;
    EXPECT_EQ(ssmp_pop(apu, &value), 1);  // SP $FF -> $00, reads $0100
    EXPECT_EQ(apu->ssmp_SP, 0x00);
    EXPECT_EQ(value, 0x5C);
}

// A pop of an unknown byte stops the APU with SP already advanced.
TEST(SsmpOps, RefusedPopLeavesSpAdvanced) {
    ApuRig rig;
    Apu* apu = rig.apu.get();
    apu->ssmp_SP = 0x40;
    // A sentinel: the refused read of $0141 must leave the caller's value untouched.
    uint8_t value = 0x99;
    EXPECT_EQ(ssmp_pop(apu, &value), 0);
    EXPECT_EQ(apu->ssmp_SP, 0x41);
    EXPECT_EQ(value, 0x99);
    EXPECT_EQ(apu->apu_phase, APU_PHASE_STOPPED);
}

// Like every other routine, push and pop tolerate a missing Apu.
TEST(SsmpOps, PushAndPopTolerateANullApu) {
    uint8_t value = 0x3A;
    EXPECT_EQ(ssmp_push(nullptr, 1), 0);
    EXPECT_EQ(ssmp_pop(nullptr, &value), 0);
    EXPECT_EQ(value, 0x3A);
    // These three calls have no result checked here; returning without touching the null pointer
    // is the whole test.
    ssmp_cmp(nullptr, 1, 2);
    ssmp_set_nz8(nullptr, 0);
    ssmp_set_nz16(nullptr, 0);
}

}  // namespace
