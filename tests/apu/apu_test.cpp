// The APU record, its clock domain, the ports, CONTROL, the timers and the
// S-SMP bus.
#include "apu/apu.h"

#include <vector>

#include <gtest/gtest.h>

#include "apu/ssmp_boot.h"
#include "apu_fixture.h"
#include "core/sched.h"

namespace {

TEST(ApuInit, PowerOnState) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    EXPECT_EQ(apu.scheduler, rig.scheduler.get());
    EXPECT_EQ(apu.apu_phase, APU_PHASE_IPL);
    EXPECT_EQ(apu.ssmp_pc, 0xFFC0);
    EXPECT_EQ(apu.apu_static_entry_pc, 0xFFC0);
    EXPECT_EQ(apu.apu_ipl_overlay, 1);
    EXPECT_EQ(apu.apu_reset_stall, 2);
    EXPECT_EQ(apu.apu_stop, 0u);
    EXPECT_EQ(apu.sdsp.aram, apu.ARAM);
    EXPECT_EQ(apu.sdsp.aram_known, apu.ARAM_known);
    for (uint32_t a = 0; a < 0x10000; ++a) {
        ASSERT_EQ(apu_aram_is_known(&apu, static_cast<uint16_t>(a)), 0) << a;
    }

    // A second power-on clears a stopped, half-run APU again.
    apu.ARAM_known[10] = 0xFF;
    apu.apu_phase = APU_PHASE_STOPPED;
    apu.apu_stop = BUS_APUIO_UNAVAILABLE;
    apu.ssmp_cycles = 99;
    apu_init(&apu, nullptr);
    EXPECT_EQ(apu.scheduler, nullptr);
    EXPECT_EQ(apu.apu_phase, APU_PHASE_IPL);
    EXPECT_EQ(apu.apu_stop, 0u);
    EXPECT_EQ(apu.ssmp_cycles, 0u);
    EXPECT_EQ(apu.ARAM_known[10], 0);

    apu_init(nullptr, nullptr);  // tolerated
    EXPECT_EQ(apu_aram_is_known(nullptr, 0), 0);
}

// Each call runs whole cycles until the APU is at most one tick behind.
TEST(ApuClockTick, RunsWholeCyclesUntilAtMostOneTickBehind) {
    struct Call {
        uint64_t new_total;
        uint64_t cycles_after;
    };
    // From power-on: 0, 1 and 2 cycles per call, with and without a lag.
    const std::vector<Call> calls = {
        {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {7, 3}, {8, 4}, {12, 6}, {13, 6}, {1001, 500},
    };
    ApuRig rig;
    for (const Call& call : calls) {
        EXPECT_EQ(rig.tick_to(call.new_total), 0u) << call.new_total;
        EXPECT_EQ(rig.apu->ssmp_cycles, call.cycles_after) << call.new_total;
        EXPECT_EQ(rig.apu->apu_ticks, 2 * call.cycles_after);
        const uint64_t lag = call.new_total - rig.apu->apu_ticks;
        EXPECT_LE(lag, 1u);
    }
}

TEST(ApuClockTick, TotalOneTickBelowIsAcceptedAndTwoBelowStops) {
    ApuRig rig;
    ASSERT_EQ(rig.tick_to(10), 0u);
    ASSERT_EQ(rig.apu->apu_ticks, 10u);
    EXPECT_EQ(rig.tick_to(9), 0u);  // the APU one tick ahead: nothing runs
    EXPECT_EQ(rig.apu->apu_ticks, 10u);
    EXPECT_EQ(rig.apu->apu_phase, APU_PHASE_IPL);

    // A total that went back further is a broken clock: the call fails and
    // the APU is recorded as stopped, so the diagnostics agree with the
    // scheduler's DOMAIN_CALLBACK.
    EXPECT_EQ(rig.tick_to(8), 4u);
    EXPECT_EQ(rig.apu->apu_phase, APU_PHASE_STOPPED);
    EXPECT_EQ(rig.apu->apu_stop, static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE));
    EXPECT_EQ(rig.apu->apu_ticks, 10u);

    // Stopped for good: later calls fail, port writes are refused, reads answer.
    EXPECT_EQ(rig.tick_to(20), 4u);
    EXPECT_EQ(apu_port_write(rig.apu.get(), 0x2140, 1), BUS_APUIO_UNAVAILABLE);
    uint8_t value = 0xFF;
    EXPECT_EQ(apu_port_read(rig.apu.get(), 0x2141, &value), BUS_OK);
    EXPECT_EQ(value, 0);
}

TEST(ApuClockTick, NullApuFails) {
    EXPECT_EQ(apu_clock_tick(nullptr, 2, 0), 4u);
}

// The first two cycles idle; the first boot-ROM step begins in the third.
TEST(ApuClockTick, ResetStallIdlesTwoCycles) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    rig.run_cycles(1);
    EXPECT_EQ(apu.apu_reset_stall, 1);
    EXPECT_EQ(apu.ssmp_active, 0);
    rig.run_cycles(1);
    EXPECT_EQ(apu.apu_reset_stall, 0);
    EXPECT_EQ(apu.ssmp_active, 0);
    EXPECT_EQ(apu.ssmp_pc, 0xFFC0);
    rig.run_cycles(1);
    EXPECT_EQ(apu.ssmp_active, 1);
    EXPECT_EQ(apu.ssmp_active_pc, 0xFFC0);
    EXPECT_EQ(apu.ssmp_pc, 0xFFC2);
    EXPECT_EQ(apu.ssmp_instructions, 0u);
    rig.run_cycles(1);  // MOV X,#$EF takes 2 cycles
    EXPECT_EQ(apu.ssmp_instructions, 1u);
    EXPECT_EQ(apu.ssmp_active, 0);
    EXPECT_EQ(apu.ssmp_X, 0xEF);
}

// A full output ring stops the S-DSP, and the APU with it.
TEST(ApuClockTick, SdspFailureStopsTheApu) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    const uint64_t ring_full_cycles = uint64_t{SDSP_RING_FRAMES} * SDSP_STEPS_PER_FRAME;
    ASSERT_EQ(rig.run_cycles(ring_full_cycles), 0u);
    ASSERT_EQ(sdsp_output_available(&apu.sdsp), SDSP_RING_FRAMES);
    EXPECT_EQ(rig.run_cycles(SDSP_STEPS_PER_FRAME), 4u);
    EXPECT_EQ(apu.apu_phase, APU_PHASE_STOPPED);
    EXPECT_EQ(apu.apu_stop, static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE));
    EXPECT_NE(apu.sdsp.sdsp_stop, 0u);
    EXPECT_LT(apu.ssmp_cycles, ring_full_cycles + SDSP_STEPS_PER_FRAME);
}

// One second of master clocks through the real scheduler: exactly 1,025,280
// S-SMP cycles and 32,040 frames; the boot ROM waits for the S-CPU meanwhile.
TEST(ApuClockDomain, OneSecondOfMasterClocks) {
    auto scheduler = std::make_unique<Scheduler>();
    auto apu = std::make_unique<Apu>();
    sched_init(scheduler.get(), nullptr);
    apu_init(apu.get(), scheduler.get());
    ASSERT_EQ(sched_add_domain(scheduler.get(), SCHED_DOMAIN_APU, 2050560, 21281370, 0, apu.get(),
                               apu_clock_tick),
              SCHED_OK);
    std::vector<SdspFrame> frames(SDSP_RING_FRAMES);
    uint64_t popped = 0;
    uint64_t remaining = 21281370;
    while (remaining > 0) {
        const uint32_t chunk = static_cast<uint32_t>(remaining < 425568 ? remaining : 425568);
        ASSERT_EQ(sched_advance(scheduler.get(), chunk), SCHED_OK);
        remaining -= chunk;
        popped += sdsp_output_pop(&apu->sdsp, frames.data(), nullptr, frames.size());
    }
    EXPECT_EQ(scheduler->master_clock, 21281370u);
    EXPECT_EQ(scheduler->domains[SCHED_DOMAIN_APU].tick_total, 2050560u);
    EXPECT_EQ(apu->apu_ticks, 2050560u);
    EXPECT_EQ(apu->ssmp_cycles, 1025280u);
    EXPECT_EQ(popped, 32040u);
    EXPECT_EQ(apu->apu_phase, APU_PHASE_IPL);
    EXPECT_EQ(apu->smp_to_cpu[0], 0xAA);
    EXPECT_EQ(apu->smp_to_cpu[1], 0xBB);
}

// ---------------------------------------------------------------- ports

TEST(ApuPorts, WriteWhileCaughtUpIsVisibleAtOnce) {
    ApuRig rig;
    rig.run_cycles(3);
    ASSERT_EQ(rig.apu->apu_ticks, rig.total());
    EXPECT_EQ(apu_port_write(rig.apu.get(), 0x2142, 0x5A), BUS_OK);
    EXPECT_EQ(rig.apu->cpu_to_smp[2], 0x5A);
    EXPECT_EQ(rig.apu->cpu_to_smp_pending_mask, 0);
    EXPECT_EQ(rig.smp_read(0x00F6), 0x5A);
}

TEST(ApuPorts, WriteWhileBehindLandsAtTheEndOfTheNextCycle) {
    ApuRig rig;
    rig.run_cycles(3);
    rig.tick_to(rig.total() + 1);  // one tick behind: no cycle ran
    ASSERT_EQ(rig.apu->apu_ticks + 1, rig.total());
    EXPECT_EQ(apu_port_write(rig.apu.get(), 0x2141, 0x11), BUS_OK);
    EXPECT_EQ(rig.apu->cpu_to_smp[1], 0);
    EXPECT_EQ(rig.apu->cpu_to_smp_pending_mask, 0x02);
    EXPECT_EQ(rig.apu->cpu_to_smp_pending[1], 0x11);
    rig.tick_to(rig.total() + 1);  // the cycle in progress ends
    EXPECT_EQ(rig.apu->cpu_to_smp[1], 0x11);
    EXPECT_EQ(rig.apu->cpu_to_smp_pending_mask, 0);
}

TEST(ApuPorts, TwoWritesBehindTheLaterWins) {
    ApuRig rig;
    rig.tick_to(1);
    apu_port_write(rig.apu.get(), 0x2143, 0x01);
    apu_port_write(rig.apu.get(), 0x2143, 0x02);
    rig.tick_to(3);
    EXPECT_EQ(rig.apu->cpu_to_smp[3], 0x02);
}

TEST(ApuPorts, WriteWhileCaughtUpCancelsAnOlderWaitingValue) {
    ApuRig rig;
    rig.run_cycles(1);
    rig.apu->cpu_to_smp_pending[0] = 0x77;  // an older value still waiting
    rig.apu->cpu_to_smp_pending_mask = 0x01;
    EXPECT_EQ(apu_port_write(rig.apu.get(), 0x2140, 0x33), BUS_OK);
    EXPECT_EQ(rig.apu->cpu_to_smp_pending_mask, 0);
    rig.run_cycles(1);
    EXPECT_EQ(rig.apu->cpu_to_smp[0], 0x33);
}

TEST(ApuPorts, WithoutASchedulerWritesAlwaysWait) {
    ApuRig rig;
    rig.apu->scheduler = nullptr;
    EXPECT_EQ(apu_port_write(rig.apu.get(), 0x2140, 0x44), BUS_OK);
    EXPECT_EQ(rig.apu->cpu_to_smp[0], 0);
    rig.run_cycles(1);
    EXPECT_EQ(rig.apu->cpu_to_smp[0], 0x44);
}

TEST(ApuPorts, SmpWritesAreVisibleAtOnceAndAddressesAreChecked) {
    ApuRig rig;
    rig.smp_write(0x00F7, 0x9C);
    uint8_t value = 0;
    EXPECT_EQ(apu_port_read(rig.apu.get(), 0x2143, &value), BUS_OK);
    EXPECT_EQ(value, 0x9C);
    EXPECT_EQ(rig.apu->cpu_to_smp[3], 0);  // the two directions are separate

    for (uint16_t address : {uint16_t{0x213F}, uint16_t{0x2144}, uint16_t{0x217F}}) {
        EXPECT_EQ(apu_port_read(rig.apu.get(), address, &value), BUS_APUIO_UNAVAILABLE);
        EXPECT_EQ(apu_port_write(rig.apu.get(), address, 1), BUS_APUIO_UNAVAILABLE);
    }
    EXPECT_EQ(rig.apu->cpu_to_smp_pending_mask, 0);
    EXPECT_EQ(apu_port_read(rig.apu.get(), 0x2140, nullptr), BUS_APUIO_UNAVAILABLE);
    EXPECT_EQ(apu_port_read(nullptr, 0x2140, &value), BUS_APUIO_UNAVAILABLE);
    EXPECT_EQ(apu_port_write(nullptr, 0x2140, 1), BUS_APUIO_UNAVAILABLE);
}

// ---------------------------------------------------------------- CONTROL

// Bits 4 and 5 clear the S-SMP's view of a port pair and drop waiting S-CPU
// writes to it; the other pair and the S-SMP's own port writes stay.
TEST(ApuControl, PortClearBits) {
    struct Case {
        uint8_t control;
        uint8_t cleared_ports;  // bit i: port i cleared
    };
    for (const Case& c : {Case{0x10, 0x3}, Case{0x20, 0xC}, Case{0x30, 0xF}, Case{0x80, 0x0}}) {
        ApuRig rig;
        rig.run_cycles(2);
        for (int i = 0; i < 4; ++i) {
            apu_port_write(rig.apu.get(), static_cast<uint16_t>(0x2140 + i), static_cast<uint8_t>(0x10 + i));
            rig.smp_write(static_cast<uint16_t>(0xF4 + i), static_cast<uint8_t>(0x20 + i));
        }
        rig.tick_to(rig.total() + 1);  // behind: the next writes wait
        for (int i = 0; i < 4; ++i) {
            apu_port_write(rig.apu.get(), static_cast<uint16_t>(0x2140 + i), static_cast<uint8_t>(0x30 + i));
        }
        ASSERT_EQ(rig.apu->cpu_to_smp_pending_mask, 0xF);
        rig.smp_write(0x00F1, c.control);
        EXPECT_EQ(rig.apu->apu_control, c.control);
        EXPECT_EQ(rig.apu->cpu_to_smp_pending_mask, 0xF & ~c.cleared_ports) << int(c.control);
        rig.tick_to(rig.total() + 1);  // the waiting writes that remain land
        for (int i = 0; i < 4; ++i) {
            const bool cleared = (c.cleared_ports >> i) & 1;
            EXPECT_EQ(rig.apu->cpu_to_smp[i], cleared ? 0 : 0x30 + i) << int(c.control) << " port " << i;
            EXPECT_EQ(rig.apu->smp_to_cpu[i], 0x20 + i);
        }
    }
}

TEST(ApuControl, OverlayBit) {
    ApuRig rig;
    uint8_t value = 0;
    rig.smp_write(0xFFC0, 0x12);  // a write goes to ARAM whatever the overlay says
    EXPECT_EQ(rig.smp_read(0xFFC0), apu_ipl_rom[0]);
    EXPECT_EQ(rig.apu->ARAM[0xFFC0], 0x12);

    rig.smp_write(0x00F1, 0x00);
    EXPECT_EQ(rig.apu->apu_ipl_overlay, 0);
    EXPECT_EQ(rig.smp_read(0xFFC0), 0x12);
    EXPECT_EQ(ssmp_bus_read(rig.apu.get(), 0xFFC1, &value), BUS_APUIO_UNAVAILABLE);  // unknown ARAM

    rig.smp_write(0x00F1, 0x80);
    EXPECT_EQ(rig.apu->apu_ipl_overlay, 1);
    EXPECT_EQ(rig.smp_read(0xFFC1), apu_ipl_rom[1]);
    EXPECT_EQ(rig.smp_read(0xFFFE), 0xC0);
    EXPECT_EQ(rig.smp_read(0xFFFF), 0xFF);
}

// ---------------------------------------------------------------- timers

// Cycles after enabling until the output first steps, for each timer and
// target; expected values worked out from the prescaler periods (128 for T0
// and T1, 16 for T2) times the target (0 meaning 256).
TEST(ApuTimers, RatesAndTargets) {
    struct Case {
        int timer;
        uint8_t target;
        uint64_t period;
    };
    const Case cases[] = {
        {0, 1, 128}, {1, 1, 128}, {2, 1, 16}, {1, 3, 384}, {2, 5, 80}, {0, 0, 32768}, {2, 0, 4096},
    };
    for (const Case& c : cases) {
        ApuRig rig;
        rig.smp_write(static_cast<uint16_t>(0xFA + c.timer), c.target);
        rig.smp_write(0x00F1, static_cast<uint8_t>(1u << c.timer));
        rig.run_cycles(c.period - 1);
        EXPECT_EQ(rig.apu->timers[c.timer].output, 0) << c.timer << "/" << int(c.target);
        rig.run_cycles(1);
        EXPECT_EQ(rig.apu->timers[c.timer].output, 1) << c.timer << "/" << int(c.target);
        rig.run_cycles(c.period);
        EXPECT_EQ(rig.apu->timers[c.timer].output, 2) << c.timer << "/" << int(c.target);
        for (int other = 0; other < 3; ++other) {
            if (other != c.timer) {
                EXPECT_EQ(rig.apu->timers[other].output, 0);
            }
        }
    }
}

TEST(ApuTimers, OutputWrapsAndReadClears) {
    ApuRig rig;
    rig.smp_write(0x00FC, 1);
    rig.smp_write(0x00F1, 0x04);
    rig.run_cycles(15 * 16);
    EXPECT_EQ(rig.apu->timers[2].output, 15);
    rig.run_cycles(16);
    EXPECT_EQ(rig.apu->timers[2].output, 0);  // 4 bits
    rig.run_cycles(3 * 16);
    EXPECT_EQ(rig.smp_read(0x00FF), 3);
    EXPECT_EQ(rig.smp_read(0x00FF), 0);
    rig.smp_write(0x00FF, 9);  // ignored
    EXPECT_EQ(rig.apu->timers[2].output, 0);
}

TEST(ApuTimers, RestartOnlyWhenTheBitIsSetAgain) {
    ApuRig rig;
    rig.smp_write(0x00FA, 1);
    rig.smp_write(0x00F1, 0x01);
    rig.run_cycles(128 * 2 + 50);
    ASSERT_EQ(rig.apu->timers[0].output, 2);

    rig.smp_write(0x00F1, 0x01);  // already set: nothing restarts
    EXPECT_EQ(rig.apu->timers[0].output, 2);
    EXPECT_EQ(rig.apu->timers[0].prescaler, 50);

    rig.smp_write(0x00F1, 0x00);  // cleared: stops, keeps its counts
    rig.run_cycles(500);
    EXPECT_EQ(rig.apu->timers[0].output, 2);
    EXPECT_EQ(rig.apu->timers[0].prescaler, 50);
    EXPECT_EQ(rig.apu->timers[0].enabled, 0);

    rig.smp_write(0x00F1, 0x01);  // set again: restarts from zero
    EXPECT_EQ(rig.apu->timers[0].output, 0);
    EXPECT_EQ(rig.apu->timers[0].prescaler, 0);
    rig.run_cycles(127);
    EXPECT_EQ(rig.apu->timers[0].output, 0);
    rig.run_cycles(1);
    EXPECT_EQ(rig.apu->timers[0].output, 1);
}

// ---------------------------------------------------------------- S-SMP bus

TEST(SsmpBus, IoPageReads) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    rig.smp_write(0x00F1, 0x87);
    rig.smp_write(0x00F2, 0x6C);  // FLG
    rig.smp_write(0x00F8, 0x41);
    rig.smp_write(0x00F9, 0x42);
    rig.smp_write(0x00FA, 0x43);
    rig.smp_write(0x00FB, 0x44);
    rig.smp_write(0x00FC, 0x45);
    apu.cpu_to_smp[0] = 0x50;
    apu.cpu_to_smp[3] = 0x53;
    apu.timers[1].output = 7;
    struct Case {
        uint16_t address;
        uint8_t value;
    };
    const Case cases[] = {
        {0xF0, 0},    {0xF1, 0},    {0xF2, 0x6C}, {0xF3, 0xE0}, {0xF4, 0x50}, {0xF7, 0x53},
        {0xF8, 0x41}, {0xF9, 0x42}, {0xFA, 0},    {0xFB, 0},    {0xFC, 0},    {0xFE, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.smp_read(c.address), c.value) << std::hex << c.address;
    }
    // The I/O page is never ARAM, whatever ARAM holds there.
    EXPECT_EQ(apu_aram_is_known(&apu, 0x00F8), 0);
}

TEST(SsmpBus, IoPageWrites) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    EXPECT_EQ(ssmp_bus_write(&apu, 0x00F0, 0x0A), BUS_APUIO_UNAVAILABLE);
    EXPECT_EQ(apu.apu_phase, APU_PHASE_IPL);  // the caller decides to stop
    rig.smp_write(0x00F2, 0x0C);              // MVOLL
    rig.smp_write(0x00F3, 0x7F);
    EXPECT_EQ(apu.sdsp.regs[0x0C], 0x7F);
    rig.smp_write(0x00F2, 0x8C);  // DSPADDR bit 7 ignored by the S-DSP
    EXPECT_EQ(rig.smp_read(0x00F3), 0x7F);
    rig.smp_write(0x00F5, 0x66);
    EXPECT_EQ(apu.smp_to_cpu[1], 0x66);
    for (uint16_t address = 0xF0; address <= 0xFF; ++address) {
        EXPECT_EQ(apu_aram_is_known(&apu, address), 0);  // no write reached ARAM
    }
}

TEST(SsmpBus, UnknownDspRegisterIsRefused) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    apu.sdsp.reg_known[0x09 >> 3] &= static_cast<uint8_t>(~(1u << (0x09 & 7)));  // OUTX of voice 0
    rig.smp_write(0x00F2, 0x09);
    uint8_t value = 0;
    EXPECT_EQ(ssmp_bus_read(&apu, 0x00F3, &value), BUS_APUIO_UNAVAILABLE);
    EXPECT_EQ(apu.sdsp.sdsp_stop, static_cast<uint32_t>(SDSP_STOP_UNKNOWN_REGISTER));
    EXPECT_EQ(apu.apu_phase, APU_PHASE_IPL);
    EXPECT_EQ(apu.apu_stop, 0u);
    // Every later register access reports the S-DSP's stop.
    EXPECT_EQ(ssmp_bus_write(&apu, 0x00F3, 1), BUS_APUIO_UNAVAILABLE);
}

TEST(SsmpBus, AramNeedsItsKnownBit) {
    ApuRig rig;
    Apu& apu = *rig.apu;
    uint8_t value = 0x5E;
    EXPECT_EQ(ssmp_bus_read(&apu, 0x1234, &value), BUS_APUIO_UNAVAILABLE);
    EXPECT_EQ(value, 0x5E);  // nothing read
    rig.smp_write(0x1234, 0x9A);
    EXPECT_EQ(apu_aram_is_known(&apu, 0x1234), 1);
    EXPECT_EQ(apu_aram_is_known(&apu, 0x1235), 0);
    EXPECT_EQ(rig.smp_read(0x1234), 0x9A);
    EXPECT_EQ(ssmp_bus_read(&apu, 0x1234, nullptr), BUS_APUIO_UNAVAILABLE);
    EXPECT_EQ(ssmp_bus_read(nullptr, 0x1234, &value), BUS_APUIO_UNAVAILABLE);
    EXPECT_EQ(ssmp_bus_write(nullptr, 0x1234, 0), BUS_APUIO_UNAVAILABLE);
}

// A byte of a proved jump table of the static program: writable during the
// boot ROM, refused (and the APU stopped) once the program runs. A byte of an
// unprotected stretch stays writable.
TEST(SsmpBus, ProtectedBytesRefusedOnlyWhileTheStaticProgramRuns) {
    {
        ApuRig rig;
        EXPECT_EQ(ssmp_bus_write(rig.apu.get(), 0x0454, 0x11), BUS_OK);
        EXPECT_EQ(rig.apu->ARAM[0x0454], 0x11);
    }
    {
        ApuRig rig;
        Apu& apu = *rig.apu;
        rig.smp_write(0x0454, 0x11);
        apu.apu_phase = APU_PHASE_STATIC;
        EXPECT_EQ(ssmp_bus_write(&apu, 0x082E, 0x22), BUS_OK);
        EXPECT_EQ(apu_aram_is_known(&apu, 0x082E), 1);
        EXPECT_EQ(apu.apu_phase, APU_PHASE_STATIC);

        EXPECT_EQ(ssmp_bus_write(&apu, 0x0454, 0x33), BUS_APUIO_UNAVAILABLE);
        EXPECT_EQ(apu.ARAM[0x0454], 0x11);
        EXPECT_EQ(apu.apu_phase, APU_PHASE_STOPPED);
        EXPECT_EQ(apu.apu_stop, static_cast<uint32_t>(BUS_APUIO_UNAVAILABLE));
    }
}

}  // namespace
