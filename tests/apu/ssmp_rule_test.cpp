// The operation rules where this system adds to the processor: the shadow
// return stack of CALL and RET, the proved jump tables of JMP [!abs+X],
// refusals in the middle of a rule; and the addressing and flag edges of the
// rules and routines, worked out by hand. (The vector test compares every
// rule with the processor on random states.)
#include "apu/ssmp_rule.h"

#include <gtest/gtest.h>

#include "apu/apu.h"
#include "apu/ssmp_ops.h"
#include "apu_fixture.h"

namespace {

bool stopped(const Apu& apu) {
    return apu.apu_phase == APU_PHASE_STOPPED &&
           apu.apu_stop == static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE);
}

// An APU as the static program runs it (its protected bytes are those of
// the empty program: the three jump tables), with a stack at SP = $EF.
struct RuleRig : ApuRig {
    Apu& a = *apu;
    RuleRig() {
        a.apu_phase = APU_PHASE_STATIC;
        a.apu_reset_stall = 0;
        a.ssmp_SP = 0xEF;
    }
};

TEST(SsmpRuleCall, PushesHighByteFirstAndRecordsTheReturn) {
    RuleRig rig;
    Apu& apu = rig.a;
    apu.ssmp_pc = 0x0503;  // the begin step's fall-through
    ASSERT_EQ(ssmp_rule_3F(&apu, 0x0500, 0x34, 0x12), 1);
    EXPECT_EQ(apu.ssmp_pc, 0x1234);
    EXPECT_EQ(apu.ssmp_SP, 0xED);
    EXPECT_EQ(apu.ARAM[0x01EF], 0x05);
    EXPECT_EQ(apu.ARAM[0x01EE], 0x03);
    EXPECT_EQ(apu.ssmp_return_depth, 1);
    EXPECT_EQ(apu.ssmp_return_stack[0], 0x0503);

    ASSERT_EQ(ssmp_rule_6F(&apu, 0x1234, 0, 0), 1);
    EXPECT_EQ(apu.ssmp_pc, 0x0503);
    EXPECT_EQ(apu.ssmp_SP, 0xEF);
    EXPECT_EQ(apu.ssmp_return_depth, 0);
}

TEST(SsmpRuleCall, TheTwoHundredFiftySeventhCallStopsBeforePushing) {
    RuleRig rig;
    Apu& apu = rig.a;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(ssmp_rule_3F(&apu, 0x0600, 0x00, 0x06), 1) << i;
    }
    EXPECT_EQ(apu.ssmp_return_depth, 256);
    const uint8_t sp = apu.ssmp_SP;
    const uint8_t slot = apu.ARAM[0x0100 + sp];
    const uint8_t slot_known = apu.ARAM_known[(0x0100 + sp) >> 3];
    EXPECT_EQ(ssmp_rule_3F(&apu, 0x0700, 0x00, 0x07), 0);
    EXPECT_TRUE(stopped(apu));
    EXPECT_EQ(apu.ssmp_SP, sp);
    EXPECT_EQ(apu.ARAM[0x0100 + sp], slot);
    EXPECT_EQ(apu.ARAM_known[(0x0100 + sp) >> 3], slot_known);
    EXPECT_EQ(apu.ssmp_return_depth, 256);
}

TEST(SsmpRuleRet, WithoutACallStopsWithNothingPopped) {
    RuleRig rig;
    Apu& apu = rig.a;
    rig.smp_write(0x01F0, 0x03);
    rig.smp_write(0x01F1, 0x05);
    apu.ssmp_pc = 0x0401;
    EXPECT_EQ(ssmp_rule_6F(&apu, 0x0400, 0, 0), 0);
    EXPECT_TRUE(stopped(apu));
    EXPECT_EQ(apu.ssmp_SP, 0xEF);
    EXPECT_EQ(apu.ssmp_pc, 0x0401);
}

// The program replaced its return address on the ARAM stack: the popped
// address differs from the shadow entry, SP has moved by 2 and the entry is
// gone.
TEST(SsmpRuleRet, ATamperedReturnAddressStops) {
    RuleRig rig;
    Apu& apu = rig.a;
    ASSERT_EQ(ssmp_rule_3F(&apu, 0x0500, 0x00, 0x06), 1);
    rig.smp_write(0x01EE, 0x00);  // low byte of the return address
    apu.ssmp_pc = 0x0601;
    EXPECT_EQ(ssmp_rule_6F(&apu, 0x0600, 0, 0), 0);
    EXPECT_TRUE(stopped(apu));
    EXPECT_EQ(apu.ssmp_SP, 0xEF);
    EXPECT_EQ(apu.ssmp_return_depth, 0);
    EXPECT_EQ(apu.ssmp_pc, 0x0601);
}

// A pop of an unknown stack byte stops before the depth changes.
TEST(SsmpRuleRet, AnUnknownStackByteStopsWithTheEntryKept) {
    RuleRig rig;
    Apu& apu = rig.a;
    apu.ssmp_return_stack[0] = 0x0503;
    apu.ssmp_return_depth = 1;
    EXPECT_EQ(ssmp_rule_6F(&apu, 0x0600, 0, 0), 0);
    EXPECT_TRUE(stopped(apu));
    EXPECT_EQ(apu.ssmp_return_depth, 1);
    EXPECT_EQ(apu.ssmp_SP, 0xF0);
}

// JMP [!abs+X] with the table placed so that the entry for X falls on the
// timer outputs $FD (low byte) and $FE (high byte), which a read clears: the
// reads can be seen. The outputs $0E and $0F make the pointer $0F0E.
TEST(SsmpRuleIndexedJump, AdmitsOnlyProvedIndicesAndTargets) {
    struct Case {
        const char* what;
        uint8_t x;
        uint16_t proved;  // the target proved for this X
        int result;
        bool read;
    };
    const Case cases[] = {
        {"X = 40, the bound, pointer = proved", 40, 0x0F0E, 1, true},
        {"X = 41 above the bound", 41, 0x0F0E, 0, false},
        {"X = 39 odd", 39, 0x0F0E, 0, false},
        {"X = 42 above the bound", 42, 0x0F0E, 0, false},
        {"X = 0, pointer differs from the proved $0800", 0, 0x0800, 0, true},
    };
    for (const Case& c : cases) {
        RuleRig rig;
        Apu& apu = rig.a;
        apu.ssmp_X = c.x;
        apu.timers[0].output = 0x0E;
        apu.timers[1].output = 0x0F;
        uint16_t proved[21] = {};
        proved[c.x / 2 < 21 ? c.x / 2 : 0] = c.proved;
        apu.ssmp_pc = 0x0503;
        const uint8_t table = static_cast<uint8_t>(0xFD - c.x);
        const int result = ssmp_rule_1F(&apu, 0x0500, table, 0x00, proved, 40);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(stopped(apu), c.result == 0) << c.what;
        EXPECT_EQ(apu.timers[0].output == 0 && apu.timers[1].output == 0, c.read) << c.what;
        EXPECT_EQ(apu.ssmp_pc, c.result ? 0x0F0E : 0x0503) << c.what;
    }
}

TEST(SsmpRuleIndexedJump, AnUnknownTableByteStops) {
    RuleRig rig;
    Apu& apu = rig.a;
    const uint16_t proved[16] = {0x0680};
    rig.smp_write(0x0600, 0x80);  // the high byte at $0601 was never stored
    apu.ssmp_X = 0;
    EXPECT_EQ(ssmp_rule_1F(&apu, 0x05FD, 0x00, 0x06, proved, 30), 0);
    EXPECT_TRUE(stopped(apu));
}

// Addressing edges: dp+X and the word at dp wrap within the direct page;
// [dp]+Y and !abs+Y wrap at 16 bits; P selects page 1.
TEST(SsmpRuleAddressing, EffectiveAddressesWrapWhereTheyShould) {
    struct Case {
        const char* what;
        SsmpRule rule;
        uint8_t b1;
        uint8_t b2;
        bool page1;
        uint8_t x;
        uint8_t y;
        uint16_t pointer_at;  // where a pointer word is placed (0: none)
        uint16_t pointer;
        uint16_t read_at;     // the byte the rule must read into A
    };
    const Case cases[] = {
        {"MOV A,$F0+X, X = $20, P = 0", ssmp_rule_F4, 0xF0, 0, false, 0x20, 0, 0, 0, 0x0010},
        {"MOV A,$F0+X, X = $20, P = 1", ssmp_rule_F4, 0xF0, 0, true, 0x20, 0, 0, 0, 0x0110},
        {"MOV A,[$40]+Y, pointer $FFF0, Y = $20", ssmp_rule_F7, 0x40, 0, false, 0, 0x20, 0x0040, 0xFFF0, 0x0010},
        {"MOV A,[$FF]+Y, pointer split over $00FF/$0000", ssmp_rule_F7, 0xFF, 0, false, 0, 0x01, 0x00FF, 0x0A00, 0x0A01},
        {"MOV A,!$FFF0+Y, Y = $20", ssmp_rule_F6, 0xF0, 0xFF, false, 0, 0x20, 0, 0, 0x0010},
        {"CMP A,$F8+X, X = $10, P = 1", ssmp_rule_74, 0xF8, 0, true, 0x10, 0, 0, 0, 0x0108},
    };
    for (const Case& c : cases) {
        RuleRig rig;
        Apu& apu = rig.a;
        apu.ssmp_PSW = c.page1 ? SSMP_PSW_P : 0;
        apu.ssmp_X = c.x;
        apu.ssmp_Y = c.y;
        if (c.pointer_at != 0) {
            // The high byte lies at the next offset within the page.
            const uint16_t base = c.pointer_at & 0xFF00;
            rig.smp_write(c.pointer_at, static_cast<uint8_t>(c.pointer));
            rig.smp_write(static_cast<uint16_t>(base | ((c.pointer_at + 1) & 0xFF)),
                          static_cast<uint8_t>(c.pointer >> 8));
        }
        rig.smp_write(c.read_at, 0x5A);
        apu.ssmp_A = 0x5A;
        const int result = c.rule(&apu, 0x0400, c.b1, c.b2);
        EXPECT_EQ(result, 1) << c.what;
        if (c.rule == ssmp_rule_74) {
            EXPECT_TRUE(apu.ssmp_PSW & SSMP_PSW_Z) << c.what;  // A equals the byte read
        } else {
            EXPECT_EQ(apu.ssmp_A, 0x5A) << c.what;
        }
    }
}

// In page 0 the offset $FF is the I/O page's timer output, so the wrap is
// shown in page 1: the low byte at $01FF, the high byte at $0100.
TEST(SsmpRuleAddressing, WordAtTheLastOffsetWrapsToTheStartOfThePage) {
    RuleRig rig;
    Apu& apu = rig.a;
    apu.ssmp_PSW = SSMP_PSW_P;
    rig.smp_write(0x01FF, 0x34);
    rig.smp_write(0x0100, 0x12);
    ASSERT_EQ(ssmp_rule_BA(&apu, 0x0400, 0xFF, 0), 1);  // MOVW YA,$FF
    EXPECT_EQ(apu.ssmp_A, 0x34);
    EXPECT_EQ(apu.ssmp_Y, 0x12);
    apu.ssmp_A = 0x78;
    apu.ssmp_Y = 0x56;
    ASSERT_EQ(ssmp_rule_DA(&apu, 0x0400, 0xFF, 0), 1);  // MOVW $FF,YA
    EXPECT_EQ(apu.ARAM[0x01FF], 0x78);
    EXPECT_EQ(apu.ARAM[0x0100], 0x56);
    EXPECT_EQ(apu_aram_is_known(&apu, 0x0200), 0);
}

TEST(SsmpRuleStack, PushAndPopWrapWithinPageOne) {
    RuleRig rig;
    Apu& apu = rig.a;
    apu.ssmp_SP = 0x00;
    apu.ssmp_X = 0x99;
    ASSERT_EQ(ssmp_rule_4D(&apu, 0x0400, 0, 0), 1);  // PUSH X
    EXPECT_EQ(apu.ARAM[0x0100], 0x99);
    EXPECT_EQ(apu.ssmp_SP, 0xFF);
    ASSERT_EQ(ssmp_rule_CE(&apu, 0x0400, 0, 0), 1);  // POP X
    EXPECT_EQ(apu.ssmp_SP, 0x00);
    EXPECT_EQ(apu.ssmp_X, 0x99);

    rig.smp_write(0x0100, 0x00);
    apu.ssmp_SP = 0xFF;
    apu.ssmp_PSW = 0;  // Z clear
    ASSERT_EQ(ssmp_rule_AE(&apu, 0x0400, 0, 0), 1);  // POP A of $00
    EXPECT_EQ(apu.ssmp_A, 0x00);
    EXPECT_EQ(apu.ssmp_PSW, 0);
}

// Flag edges worked out by hand from the rules.
TEST(SsmpRuleFlags, ArithmeticEdges) {
    struct Case {
        const char* what;
        SsmpRule rule;
        uint8_t a;
        uint8_t y;
        uint8_t psw;
        uint8_t b1;
        uint8_t want_a;
        uint8_t want_y;
        uint8_t want_psw;
    };
    constexpr uint8_t N = SSMP_PSW_N, V = SSMP_PSW_V, H = SSMP_PSW_H, Z = SSMP_PSW_Z, C = SSMP_PSW_C;
    const Case cases[] = {
        {"ADC $7F + $01", ssmp_rule_88, 0x7F, 0, 0, 0x01, 0x80, 0, N | V | H},
        {"ADC $FF + $00 + C", ssmp_rule_88, 0xFF, 0, C, 0x00, 0x00, 0, Z | C | H},
        {"SBC $00 - $00 - borrow", ssmp_rule_A8, 0x00, 0, 0, 0x00, 0xFF, 0, N},
        {"SBC $80 - $01 with C", ssmp_rule_A8, 0x80, 0, C, 0x01, 0x7F, 0, V | C},
        {"LSR $01", ssmp_rule_5C, 0x01, 0, N, 0, 0x00, 0, Z | C},
        {"ROL $80 with C", ssmp_rule_3C, 0x80, 0, C, 0, 0x01, 0, C},
        {"MUL $02 x $80", ssmp_rule_CF, 0x02, 0x80, Z | N, 0, 0x00, 0x01, 0},
        {"MUL $00 x $FF", ssmp_rule_CF, 0x00, 0xFF, 0, 0, 0x00, 0x00, Z},
        {"XCN $1E", ssmp_rule_9F, 0x1E, 0, 0, 0, 0xE1, 0, N},
        {"CLRP keeps C", ssmp_rule_20, 0, 0, SSMP_PSW_P | C, 0, 0, 0, C},
    };
    for (const Case& c : cases) {
        RuleRig rig;
        Apu& apu = rig.a;
        apu.ssmp_A = c.a;
        apu.ssmp_Y = c.y;
        apu.ssmp_PSW = c.psw;
        ASSERT_EQ(c.rule(&apu, 0x0400, c.b1, 0), 1) << c.what;
        EXPECT_EQ(apu.ssmp_A, c.want_a) << c.what;
        EXPECT_EQ(apu.ssmp_Y, c.want_y) << c.what;
        EXPECT_EQ(apu.ssmp_PSW, c.want_psw) << c.what;
    }
}

// ADDW adds no carry in: $00FF + $0001 with C = 1 is $0100 (H from bit 11
// stays clear), and $7FFF + $0001 overflows into N and V with H.
TEST(SsmpRuleFlags, AddwIgnoresTheCarry) {
    RuleRig rig;
    Apu& apu = rig.a;
    rig.smp_write(0x0010, 0x01);
    rig.smp_write(0x0011, 0x00);
    apu.ssmp_A = 0xFF;
    apu.ssmp_Y = 0x00;
    apu.ssmp_PSW = SSMP_PSW_C;
    ASSERT_EQ(ssmp_rule_7A(&apu, 0x0400, 0x10, 0), 1);
    EXPECT_EQ(apu.ssmp_A, 0x00);
    EXPECT_EQ(apu.ssmp_Y, 0x01);
    EXPECT_EQ(apu.ssmp_PSW, 0);
    apu.ssmp_A = 0xFF;
    apu.ssmp_Y = 0x7F;
    ASSERT_EQ(ssmp_rule_7A(&apu, 0x0400, 0x10, 0), 1);
    EXPECT_EQ(apu.ssmp_Y, 0x80);
    EXPECT_EQ(apu.ssmp_PSW, SSMP_PSW_N | SSMP_PSW_V | SSMP_PSW_H);
}

// A refusal in the middle of a rule keeps what the rule had done before it.
TEST(SsmpRuleRefusal, PartialEffectsStay) {
    {  // MOVW $EF,YA: $00EF is stored, the write of $00F0 is refused.
        RuleRig rig;
        Apu& apu = rig.a;
        apu.ssmp_A = 0x11;
        apu.ssmp_Y = 0x22;
        EXPECT_EQ(ssmp_rule_DA(&apu, 0x0400, 0xEF, 0), 0);
        EXPECT_TRUE(stopped(apu));
        EXPECT_EQ(apu.ARAM[0x00EF], 0x11);
        EXPECT_EQ(apu_aram_is_known(&apu, 0x00EF), 1);
    }
    {  // INC of an unknown byte reads nothing and writes nothing.
        RuleRig rig;
        Apu& apu = rig.a;
        EXPECT_EQ(ssmp_rule_AB(&apu, 0x0400, 0x30, 0), 0);
        EXPECT_TRUE(stopped(apu));
        EXPECT_EQ(apu_aram_is_known(&apu, 0x0030), 0);
    }
    {  // A store into a protected byte: refused, ARAM unchanged.
        RuleRig rig;
        Apu& apu = rig.a;
        apu.ssmp_X = 0x04;
        apu.ssmp_A = 0x99;
        EXPECT_EQ(ssmp_rule_D5(&apu, 0x0400, 0x50, 0x04), 0);  // MOV !$0450+X,A: $0454
        EXPECT_TRUE(stopped(apu));
        EXPECT_EQ(apu_aram_is_known(&apu, 0x0454), 0);
    }
    {  // ADC $30,#$01 with P = 1: read and written back at $0130.
        RuleRig rig;
        Apu& apu = rig.a;
        apu.ssmp_PSW = SSMP_PSW_P;
        rig.smp_write(0x0130, 0x41);
        EXPECT_EQ(ssmp_rule_98(&apu, 0x0400, 0x01, 0x30), 1);
        EXPECT_EQ(apu.ARAM[0x0130], 0x42);
        EXPECT_EQ(apu.ssmp_PSW, SSMP_PSW_P);
    }
}

TEST(SsmpRuleControl, BranchesActOnTheBeginDecision) {
    RuleRig rig;
    Apu& apu = rig.a;
    apu.ssmp_pc = 0x0402;
    apu.ssmp_branch_taken = 0;
    apu.ssmp_PSW = SSMP_PSW_Z;  // would be "taken" for BEQ; the decision is what counts
    ASSERT_EQ(ssmp_rule_F0(&apu, 0x0400, 0xFC, 0), 1);
    EXPECT_EQ(apu.ssmp_pc, 0x0402);
    apu.ssmp_branch_taken = 1;
    ASSERT_EQ(ssmp_rule_D0(&apu, 0x0400, 0xFC, 0), 1);  // BNE back by 4
    EXPECT_EQ(apu.ssmp_pc, 0x03FE);
    ASSERT_EQ(ssmp_rule_2F(&apu, 0x0400, 0x7F, 0), 1);  // BRA forward by 127
    EXPECT_EQ(apu.ssmp_pc, 0x0481);
    ASSERT_EQ(ssmp_rule_5F(&apu, 0x0400, 0xCD, 0xAB), 1);
    EXPECT_EQ(apu.ssmp_pc, 0xABCD);
}

TEST(SsmpRuleControl, NullApuGivesZero) {
    const uint16_t proved[1] = {0};
    EXPECT_EQ(ssmp_rule_E8(nullptr, 0x0400, 0, 0), 0);
    EXPECT_EQ(ssmp_rule_3F(nullptr, 0x0400, 0, 0), 0);
    EXPECT_EQ(ssmp_rule_1F(nullptr, 0x0400, 0, 0, proved, 0), 0);
    EXPECT_EQ(ssmp_adc(nullptr, 1, 2), 0);
    uint16_t word = 0;
    EXPECT_EQ(ssmp_read_direct16(nullptr, 0, &word), 0);
    RuleRig rig;
    EXPECT_EQ(ssmp_read_direct16(rig.apu.get(), 0, nullptr), 0);
    EXPECT_TRUE(stopped(*rig.apu));
}

}  // namespace
