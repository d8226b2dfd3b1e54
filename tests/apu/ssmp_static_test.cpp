// The hand-written half of the static sound program, linked with the empty
// sound program: the hand-over stops at the first begin, the address and
// in-flight tests of both stages, the source-byte guard and the two begin
// helpers that generated cases call.
#include "apu/ssmp_static.h"

#include <gtest/gtest.h>

#include "apu/apu.h"
#include "apu/ssmp_program.h"
#include "apu_fixture.h"

namespace {

// An APU in the static phase with nothing in flight and no stall left.
void enter_static(Apu* apu, uint16_t pc) {
    apu->apu_phase = APU_PHASE_STATIC;
    apu->apu_reset_stall = 0;
    apu->ssmp_pc = pc;
}

bool stopped(const Apu& apu) {
    return apu.apu_phase == APU_PHASE_STOPPED &&
           apu.apu_stop == static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE);
}

TEST(SsmpStatic, HandOverWithoutAProgramStopsAtTheFirstBegin) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    GameSide game(rig);
    ASSERT_TRUE(game.upload({{0x0300, {0x5F, 0x00, 0x03}}}, 0x0300));
    uint32_t result = 0;
    for (int i = 0; i < 200 && apu.apu_phase == APU_PHASE_IPL; ++i) {
        result = rig.run_cycles(1);
    }
    ASSERT_EQ(apu.apu_phase, APU_PHASE_STATIC);
    ASSERT_EQ(result, 0u);
    const uint64_t cycles = apu.ssmp_cycles;
    EXPECT_EQ(rig.run_cycles(1), 4u);
    EXPECT_TRUE(stopped(apu));
    EXPECT_EQ(apu.ssmp_pc, 0x0300);
    EXPECT_EQ(apu.ssmp_active, 0);
    EXPECT_EQ(apu.ssmp_cycles, cycles);
    EXPECT_EQ(apu.apu_static_entry_smp_cycle, 0u);
    EXPECT_EQ(ssmp_program_instruction_count, 0u);
}

// Outside $0300-$0DFD no case is even looked for; the stop leaves ssmp_pc
// at the failing address and nothing in flight.
TEST(SsmpStatic, BeginRefusesAddressesOutsideTheProgram) {
    for (const uint16_t pc : {uint16_t{0x02FF}, uint16_t{0x0DFE}, uint16_t{0x0000}, uint16_t{0xFFC0}}) {
        ApuRig rig;
        enter_static(rig.apu.get(), pc);
        EXPECT_EQ(ssmp_static_begin(rig.apu.get()), 0) << pc;
        EXPECT_TRUE(stopped(*rig.apu));
        EXPECT_EQ(rig.apu->ssmp_pc, pc);
        EXPECT_EQ(rig.apu->ssmp_active, 0);
    }
    EXPECT_EQ(ssmp_static_begin(nullptr), 0);
}

TEST(SsmpStatic, FinishRefusesWhatIsNotAnInstructionInItsLastCycle) {
    struct Case {
        const char* what;
        uint8_t active;
        uint32_t cycles_left;
        uint16_t active_pc;
    };
    const Case cases[] = {
        {"nothing in flight", 0, 0, 0x0300},
        {"cycles left", 1, 1, 0x0300},
        {"below the program", 1, 0, 0x02FF},
        {"above the program", 1, 0, 0x0DFE},
        {"no case at the address (empty program)", 1, 0, 0x0300},
    };
    for (const Case& c : cases) {
        ApuRig rig;
        Apu& apu = *rig.apu;
        enter_static(&apu, 0x0302);
        apu.ssmp_active = c.active;
        apu.ssmp_cycles_left = c.cycles_left;
        apu.ssmp_active_pc = c.active_pc;
        EXPECT_EQ(ssmp_static_finish(&apu), 0) << c.what;
        EXPECT_TRUE(stopped(apu)) << c.what;
        EXPECT_EQ(apu.ssmp_instructions, 0u) << c.what;
    }
    EXPECT_EQ(ssmp_static_finish(nullptr), 0);
}

TEST(SsmpStatic, GuardComparesEveryByteAndItsKnownBit) {
    const uint8_t copy[] = {0x3F, 0x34, 0x12};
    struct Case {
        const char* what;
        int known_from;    // bytes 0 .. known_from - 1 are written (known)
        int changed_byte;  // -1: none; else that byte differs
        int result;
    };
    const Case cases[] = {
        {"all equal and known", 3, -1, 1},
        {"last byte unknown though equal", 2, -1, 0},
        {"first byte differs", 3, 0, 0},
        {"operand differs", 3, 2, 0},
    };
    for (const Case& c : cases) {
        ApuRig rig;
        Apu& apu = *rig.apu;
        for (int i = 0; i < c.known_from; ++i) {
            rig.smp_write(static_cast<uint16_t>(0x0400 + i),
                          static_cast<uint8_t>(copy[i] ^ (i == c.changed_byte ? 0x01 : 0)));
        }
        if (c.known_from < 3) {
            apu.ARAM[0x0402] = copy[2];  // the value matches, the known bit does not
        }
        apu.apu_phase = APU_PHASE_STATIC;
        EXPECT_EQ(ssmp_guard_source_bytes(&apu, 0x0400, copy, 3), c.result) << c.what;
        EXPECT_EQ(stopped(apu), c.result == 0) << c.what;
    }
}

TEST(SsmpStatic, GuardEdges) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    const uint8_t copy[] = {0xAA, 0xBB};
    // The address wraps modulo 65,536; the guard reads ARAM, not the overlay.
    rig.smp_write(0xFFFF, 0xAA);
    rig.smp_write(0x0000, 0xBB);
    EXPECT_EQ(ssmp_guard_source_bytes(&apu, 0xFFFF, copy, 2), 1);
    EXPECT_EQ(ssmp_guard_source_bytes(nullptr, 0xFFFF, copy, 2), 0);
    EXPECT_EQ(apu.apu_phase, APU_PHASE_IPL);
    EXPECT_EQ(ssmp_guard_source_bytes(&apu, 0xFFFF, copy, 0), 0);
    EXPECT_TRUE(stopped(apu));
    ApuRig other;
    EXPECT_EQ(ssmp_guard_source_bytes(other.apu.get(), 0xFFFF, nullptr, 2), 0);
    EXPECT_TRUE(stopped(*other.apu));
}

// The begin helpers: the fall-through successor for every instruction, the
// cycle count, and for a branch its decision and 4 or 2 cycles. A failed
// guard changes no begin field.
TEST(SsmpStatic, BeginHelpersSetTheInFlightFields) {
    const uint8_t call[] = {0x3F, 0x00, 0x05};
    const uint8_t bne[] = {0xD0, 0x10};
    struct Case {
        bool branch;
        int taken;
        uint32_t cycles;
    };
    for (const Case c : {Case{false, 0, 8}, Case{true, 1, 4}, Case{true, 0, 2}}) {
        ApuRig rig;
        Apu& apu = *rig.apu;
        const uint8_t* copy = c.branch ? bne : call;
        const uint32_t length = c.branch ? 2 : 3;
        for (uint32_t i = 0; i < length; ++i) {
            rig.smp_write(static_cast<uint16_t>(0x0400 + i), copy[i]);
        }
        enter_static(&apu, 0x0400);
        const uint8_t psw = apu.ssmp_PSW;
        const int result = c.branch ? ssmp_static_begin_branch(&apu, 0x0400, copy, c.taken)
                                    : ssmp_static_begin_case(&apu, 0x0400, copy, 3, 8);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(apu.ssmp_active, 1);
        EXPECT_EQ(apu.ssmp_active_pc, 0x0400);
        EXPECT_EQ(apu.ssmp_pc, 0x0400 + length);
        EXPECT_EQ(apu.ssmp_branch_taken, c.taken);
        EXPECT_EQ(apu.ssmp_cycles_left, c.cycles);
        EXPECT_EQ(apu.ssmp_PSW, psw);
    }
    ApuRig rig;
    Apu& apu = *rig.apu;
    rig.smp_write(0x0400, 0xD0);  // second byte never written
    enter_static(&apu, 0x0400);
    apu.ssmp_active_pc = 0x0123;
    EXPECT_EQ(ssmp_static_begin_branch(&apu, 0x0400, bne, 1), 0);
    EXPECT_TRUE(stopped(apu));
    EXPECT_EQ(apu.ssmp_active, 0);
    EXPECT_EQ(apu.ssmp_active_pc, 0x0123);
    EXPECT_EQ(apu.ssmp_pc, 0x0400);
    EXPECT_EQ(apu.ssmp_branch_taken, 0);
}

// The empty program protects only the three jump tables of the supported
// program.
TEST(SsmpStatic, EmptyProgramProtectsOnlyTheJumpTables) {
    int set = 0;
    for (uint32_t a = 0; a < 65536; ++a) {
        set += ssmp_is_program_byte(static_cast<uint16_t>(a));
    }
    EXPECT_EQ(set, 42 + 32 + 32);
    for (const uint16_t a : {uint16_t{0x0454}, uint16_t{0x047D}, uint16_t{0x0A51}, uint16_t{0x0C4F}}) {
        EXPECT_EQ(ssmp_is_program_byte(a), 1) << a;
    }
    for (const uint16_t a : {uint16_t{0x0453}, uint16_t{0x047E}, uint16_t{0x082E}, uint16_t{0x0300}}) {
        EXPECT_EQ(ssmp_is_program_byte(a), 0) << a;
    }
}

}  // namespace
