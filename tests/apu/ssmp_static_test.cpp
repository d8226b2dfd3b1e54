// The static sound program's stand-in: with no generated case, the hand-over
// to $0300 stops the APU at the first begin.
#include "apu/ssmp_static.h"

#include <gtest/gtest.h>

#include "apu/apu.h"
#include "apu_fixture.h"

namespace {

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
    EXPECT_EQ(apu.apu_phase, APU_PHASE_STOPPED);
    EXPECT_EQ(apu.apu_stop, static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE));
    EXPECT_EQ(apu.ssmp_pc, 0x0300);
    EXPECT_EQ(apu.ssmp_active, 0);
    EXPECT_EQ(apu.ssmp_cycles, cycles);
    EXPECT_EQ(apu.apu_static_entry_smp_cycle, 0u);
}

}  // namespace
