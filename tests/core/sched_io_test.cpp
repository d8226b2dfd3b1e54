// The scheduler's interrupt and timer registers, NMI, H/V IRQ, the dot and line
// counters, the auto-joypad read and the DMA service.
#include "sched_fixture.h"

namespace {

constexpr uint64_t kVblankStart = 225u * 1364u;  // 306,900
constexpr uint64_t kFirstJoyStep = 307072;       // first clock >= 306,902 that is 128 mod 256

// ---- NMI ----

TEST_F(SchedTest, NmiFlagAndRdnmiReadRules) {
    // Reading a register takes no time here, so several reads can be made at one raster position.
    // A read at H = 2 or 4 reports the flag and leaves it set; from H = 6 a read clears it, which
    // the second read at H = 6 shows by returning 0.
    struct Case {
        uint32_t overscan;
        uint16_t vblank;
    } cases[] = {{0, 225}, {1, 240}};
    for (const Case& c : cases) {
        // run_to only ticks forward and gives up after 430,000 ticks, so each case starts again at
        // clock 0. The display setting must follow init, which zeroes the record.
        init(true, true, true);
        sched_set_display(&s, c.overscan, 0);
        run_to(c.vblank - 1, 1362);
        EXPECT_EQ(s.nmi_flag, 0);
        ticks(1);  // H = 0 of the vertical-blank line
        EXPECT_EQ(io_read(0x4210), 0x00) << c.vblank;
        ticks(1);  // H = 2: the flag rises
        EXPECT_EQ(s.nmi_flag, 1) << c.vblank;
        EXPECT_EQ(io_read(0x4210), 0x80) << c.vblank;
        EXPECT_EQ(s.nmi_flag, 1) << c.vblank;  // the read meets the flag being set
        ticks(1);  // H = 4
        EXPECT_EQ(io_read(0x4210), 0x80) << c.vblank;
        EXPECT_EQ(s.nmi_flag, 1) << c.vblank;
        ticks(1);  // H = 6
        EXPECT_EQ(io_read(0x4210), 0x80) << c.vblank;
        EXPECT_EQ(s.nmi_flag, 0) << c.vblank;
        EXPECT_EQ(io_read(0x4210), 0x00) << c.vblank;
        EXPECT_EQ(s.nmi_pending, 0) << c.vblank;  // NMITIMEN bit 7 clear
    }
}

TEST_F(SchedTest, NmiFlagFallsAtH2OfLine0) {
    run_to(300, 0);
    EXPECT_EQ(s.nmi_flag, 1);
    run_to(0, 0);
    EXPECT_EQ(s.nmi_flag, 1);
    ticks(1);
    EXPECT_EQ(s.nmi_flag, 0);
    EXPECT_EQ(s.line_counter, 0);
}

TEST_F(SchedTest, NmiPendingAtVblankWithNmitimenBit7) {
    io_write(0x4200, 0x80);
    EXPECT_EQ(s.nmi_pending, 0);  // the flag is not set
    // H = 0 is one tick before the flag rises, so there must be nothing to take yet although
    // NMITIMEN already allows the NMI.
    run_to(225, 0);
    EXPECT_EQ(sched_take_nmi(&s), 0);
    ticks(1);
    EXPECT_EQ(s.nmi_pending, 1);
    io_write(0x4200, 0x00);  // clearing bit 7 does not withdraw it
    EXPECT_EQ(s.nmi_pending, 1);
    // Taking the NMI uses it up: the first call returns 1 and clears the pending mark, so the next
    // returns 0.
    EXPECT_EQ(sched_take_nmi(&s), 1);
    EXPECT_EQ(sched_take_nmi(&s), 0);
}

// Two things are needed for a late NMI: bit 7 going from 0 to 1, and the NMI flag still set at
// that moment. The test removes one at a time, first the rise and then the flag.
TEST_F(SchedTest, Nmitimen80WhileFlagSetMakesNmiPendingOnlyOnTheRise) {
    run_to(230, 100);
    ASSERT_EQ(s.nmi_flag, 1);
    io_write(0x4200, 0x80);
    EXPECT_EQ(s.nmi_pending, 1);
    EXPECT_EQ(sched_take_nmi(&s), 1);
    io_write(0x4200, 0x80);  // bit 7 was already set
    EXPECT_EQ(s.nmi_pending, 0);
    io_write(0x4200, 0x00);
    io_write(0x4200, 0x81);  // a new rise while the flag is still set
    EXPECT_EQ(s.nmi_pending, 1);
    EXPECT_EQ(sched_take_nmi(&s), 1);
    EXPECT_EQ(io_read(0x4210), 0x80);  // clears the flag
    io_write(0x4200, 0x00);
    io_write(0x4200, 0x80);
    EXPECT_EQ(s.nmi_pending, 0);
}

// ---- $4212 ----

TEST_F(SchedTest, HvbjoyBlankBits) {
    struct Case {
        uint16_t v, h;
        uint8_t expected;
    } cases[] = {
        {10, 0, 0x40},   {10, 2, 0x40},   {10, 4, 0x00},    {10, 6, 0x00},  {10, 1096, 0x00},
        {10, 1098, 0x40}, {10, 1362, 0x40}, {224, 1000, 0x00}, {225, 0, 0xC0}, {225, 500, 0x80},
        {311, 1362, 0xC0}, {0, 2, 0x40},
    };
    for (const Case& c : cases) {
        init(true, true, true);
        run_to(c.v, c.h);
        EXPECT_EQ(io_read(0x4212), c.expected) << c.v << ":" << c.h;
    }
}

// ---- dot and line counters ----

TEST_F(SchedTest, DotAndLineCounters) {
    // From H = 10 the dot is (H - 10) / 4 rounded down: 1,102 gives 273. Dot 339 starts at H = 2
    // of the next line, which is 1,366 counted from its own line. Dot 0 is seen from H = 6 up to H
    // = 14, so it lasts 8 clocks, and 8 + 339 x 4 makes the 1,364 of a line.
    struct Case {
        uint16_t h;
        uint16_t dot, line;
    } cases[] = {{2, 339, 4}, {4, 339, 4}, {6, 0, 5}, {8, 0, 5}, {10, 0, 5},
                 {14, 1, 5},  {18, 2, 5},  {1102, 273, 5}, {1106, 274, 5}, {1362, 338, 5}};
    for (const Case& c : cases) {
        init(true, true, true);
        run_to(5, c.h);
        EXPECT_EQ(s.dot_counter, c.dot) << "H " << c.h;
        EXPECT_EQ(s.line_counter, c.line) << "H " << c.h;
    }
}

TEST_F(SchedTest, DotCounterAfterTheLongInterlaceLine) {
    sched_set_display(&s, 0, 1);
    run_to(312, 2);  // only the odd field has a line 312
    EXPECT_EQ(s.frame, 1u);
    EXPECT_EQ(s.dot_counter, 340);
    EXPECT_EQ(s.line_counter, 311);
    ticks(2);
    EXPECT_EQ(s.line_counter, 312);
}

// ---- H/V IRQ ----

// The registers are written at H = 1,000 of the line before; the flag must rise at
// h_flag and the line at h_line of line v.
TEST_F(SchedTest, HvIrqDelays) {
    struct Case {
        const char* name;
        uint8_t nmitimen;
        uint16_t htime, vtime, v;
        uint16_t h_flag, h_line;
        bool again_next_line;
    } cases[] = {
        {"V only", 0x20, 511, 100, 100, 10, 14, false},
        {"H only at 0", 0x10, 0, 511, 7, 14, 18, true},
        {"H only at 5", 0x10, 5, 511, 7, 34, 38, true},
        {"H and V", 0x30, 5, 3, 3, 34, 38, false},
        {"H and V at 0", 0x30, 0, 3, 3, 14, 18, false},
        {"H at 339", 0x10, 339, 511, 9, 6, 10, true},  // dot 339 at H = 2: flag at H = 6 and line at 10
    };
    for (const Case& c : cases) {
        init(true, true, true);
        run_to(c.v - 1, 1000);
        io_write(0x4207, uint8_t(c.htime));
        io_write(0x4208, uint8_t(c.htime >> 8));
        io_write(0x4209, uint8_t(c.vtime));
        io_write(0x420A, uint8_t(c.vtime >> 8));
        // NMITIMEN goes last: until it is written both IRQ sources are off, so timers that are
        // only half written cannot make a match.
        io_write(0x4200, c.nmitimen);
        EXPECT_EQ(s.htime, c.htime);
        EXPECT_EQ(s.vtime, c.vtime);
        run_to(c.v, c.h_flag - 2);
        EXPECT_EQ(s.scheduler_irq_flag, 0) << c.name;
        ticks(1);
        EXPECT_EQ(s.scheduler_irq_flag, 1) << c.name;
        // The flag that $4211 reports and the line the S-CPU sees are separate states, 4 clocks
        // apart, so both are checked around each edge.
        EXPECT_EQ(s.scheduler_irq_line, 0) << c.name;
        EXPECT_EQ(sched_irq_line(&s), 0) << c.name;
        run_to(c.v, c.h_line - 2);
        EXPECT_EQ(s.scheduler_irq_line, 0) << c.name;
        ticks(1);
        EXPECT_EQ(s.scheduler_irq_line, 1) << c.name;
        EXPECT_EQ(sched_irq_line(&s), 1) << c.name;
        // Stays set until $4211 is read.
        run_to(c.v, 1200);
        EXPECT_EQ(sched_irq_line(&s), 1) << c.name;
        EXPECT_EQ(io_read(0x4211), 0x80) << c.name;
        EXPECT_EQ(s.scheduler_irq_flag, 0) << c.name;
        EXPECT_EQ(sched_irq_line(&s), 0) << c.name;
        run_to(c.v + 1, 1200);
        // The read above cleared the flag, so a 1 here means a new match. H alone matches on every
        // line; a case that uses VTIME matches once a frame and must stay quiet.
        EXPECT_EQ(s.scheduler_irq_flag, c.again_next_line ? 1 : 0) << c.name;
    }
}

// Between the flag and the line, a read of $4211 returns 0x80 but must not cancel the interrupt on
// its way. Once the line is up, the first read clears both and the second returns 0.
TEST_F(SchedTest, TimeupReadDuringTheDelayKeepsTheFlag) {
    io_write(0x4200, 0x20);
    io_write(0x4209, 20);
    io_write(0x420A, 0);
    run_to(20, 10);  // flag up, line one dot later
    EXPECT_EQ(s.irq_delay, 1);
    EXPECT_EQ(io_read(0x4211), 0x80);
    EXPECT_EQ(s.scheduler_irq_flag, 1);
    run_to(20, 14);
    EXPECT_EQ(s.scheduler_irq_line, 1);
    EXPECT_EQ(io_read(0x4211), 0x80);
    EXPECT_EQ(io_read(0x4211), 0x00);
    EXPECT_EQ(s.scheduler_irq_line, 0);
}

// A write that makes the condition true is an edge at the H of the write.
TEST_F(SchedTest, IrqEdgeMadeByAWrite) {
    struct Case {
        const char* name;
        uint16_t h_write;
        uint8_t nmitimen;
        uint16_t h_flag, h_line;
    } cases[] = {
        {"VTIME written mid-line", 500, 0x20, 502, 506},
        {"HTIME written at H = 6", 6, 0x10, 14, 18},
    };
    for (const Case& c : cases) {
        init(true, true, true);
        io_write(0x4200, c.nmitimen);
        run_to(50, c.h_write);
        if (c.nmitimen & 0x20) {
            // After this write VTIME is 0x132, still a line that never comes; the high byte then
            // makes it 50, the current line. The condition therefore turns true once, on the
            // second write.
            io_write(0x4209, 50);
            io_write(0x420A, 0);
        } else {
            io_write(0x4208, 0);  // HTIME = 0x0FF first, then 0
            io_write(0x4207, 0);
        }
        // Checked before any tick: the write itself works out the condition again, and only the
        // flag and the line wait for later ticks.
        EXPECT_EQ(s.irq_condition, 1) << c.name;
        run_to(50, c.h_flag - 2);
        EXPECT_EQ(s.scheduler_irq_flag, 0) << c.name;
        ticks(1);
        EXPECT_EQ(s.scheduler_irq_flag, 1) << c.name;
        run_to(50, c.h_line - 2);
        EXPECT_EQ(s.scheduler_irq_line, 0) << c.name;
        ticks(1);
        EXPECT_EQ(s.scheduler_irq_line, 1) << c.name;
    }
}

TEST_F(SchedTest, DisablingBothIrqSourcesClearsTheIrqState) {
    io_write(0x4200, 0x20);
    io_write(0x4209, 20);
    io_write(0x420A, 0);
    run_to(20, 10);  // flag set, delay running
    // Bit 0 keeps the auto-joypad read on while both IRQ bits go to 0, so this shows that the IRQ
    // bits alone reset the state. The delay must be cleared too, or the line would still rise at H
    // = 14.
    io_write(0x4200, 0x01);
    EXPECT_EQ(s.scheduler_irq_flag, 0);
    EXPECT_EQ(s.scheduler_irq_line, 0);
    EXPECT_EQ(s.irq_delay, 0);
    EXPECT_EQ(s.irq_condition, 0);
    run_to(21, 100);
    EXPECT_EQ(s.scheduler_irq_line, 0);
    // Taking the interrupt does not clear the line; only $4211 or $4200 do.
    init(true, true, true);
    io_write(0x4200, 0x20);
    io_write(0x4209, 20);
    io_write(0x420A, 0);
    run_to(20, 100);
    EXPECT_EQ(sched_irq_line(&s), 1);
    // No NMI was requested, so this returns 0, and it must leave the IRQ line alone.
    EXPECT_EQ(sched_take_nmi(&s), 0);
    EXPECT_EQ(sched_irq_line(&s), 1);
    io_write(0x4200, 0x00);
    EXPECT_EQ(sched_irq_line(&s), 0);
}

// Each write replaces only its own part, in either order. Of the high byte just bit 0 counts: 0xFF
// gives 0x134 and 0xFE gives 0x034. VTIME starts at 0x1FF, keeps its ninth bit through 0x03, and
// becomes 0x112.
TEST_F(SchedTest, TimerRegistersKeepNineBits) {
    io_write(0x4207, 0x34);
    io_write(0x4208, 0xFF);
    EXPECT_EQ(s.htime, 0x134);
    io_write(0x4208, 0xFE);
    EXPECT_EQ(s.htime, 0x034);
    io_write(0x420A, 0x03);
    io_write(0x4209, 0x12);
    EXPECT_EQ(s.vtime, 0x112);
}

TEST_F(SchedTest, UnservedAddressesAreTimingUnavailable) {
    // A marker that no refused read may overwrite: the output byte is left as it was.
    uint8_t value = 0x5A;
    // Being served depends on the direction: $4200 and $420B accept writes but refuse reads, and
    // $4210 and $4212 are the other way round.
    for (uint16_t a : {0x4200, 0x420B, 0x4213, 0x4218, 0x2100}) {
        EXPECT_EQ(sched_cpu_io_read(&s, a, &value), BUS_TIMING_UNAVAILABLE) << std::hex << a;
        EXPECT_EQ(value, 0x5A);
    }
    for (uint16_t a : {0x4201, 0x4206, 0x420D, 0x4210, 0x4212}) {
        EXPECT_EQ(sched_cpu_io_write(&s, a, 0xFF), BUS_TIMING_UNAVAILABLE) << std::hex << a;
    }
    EXPECT_EQ(s.scheduler_stop, 0u);  // the bus records these, not the scheduler
}

// ---- auto-joypad ----

TEST_F(SchedTest, AutojoyEnabledRunsSteps0To34) {
    io_write(0x4200, 0x01);
    ASSERT_EQ(sched_advance(&s, uint32_t(kVblankStart)), SCHED_OK);
    EXPECT_EQ(s.v, 225);
    EXPECT_EQ(s.autojoy_next_clock, kFirstJoyStep);
    EXPECT_EQ(s.autojoy_done, 0);
    EXPECT_TRUE(rec.joy.empty());
    // Advances 298 clocks to 307,198. Step 0 has run by then, yet the busy bit is still 0, because
    // it rises at step 1 and falls at step 34.
    ASSERT_EQ(sched_advance(&s, uint32_t(kFirstJoyStep + 128 - 2 - kVblankStart)), SCHED_OK);  // just before step 1
    EXPECT_EQ(io_read(0x4212) & 1, 0);
    ticks(1);  // step 1
    EXPECT_EQ(io_read(0x4212) & 1, 1);
    ASSERT_EQ(sched_advance(&s, 33 * 128 - 2), SCHED_OK);  // just before step 34
    EXPECT_EQ(io_read(0x4212) & 1, 1);
    ticks(1);  // step 34
    EXPECT_EQ(io_read(0x4212) & 1, 0);
    // Long enough for 32 more steps, so the count of 35 below proves that the read has ended.
    ASSERT_EQ(sched_advance(&s, 4096), SCHED_OK);

    ASSERT_EQ(rec.joy.size(), 35u);
    for (uint32_t k = 0; k < 35; ++k) {
        EXPECT_EQ(rec.joy[k].a, k);
        EXPECT_EQ(rec.joy[k].b, 1u);
        EXPECT_EQ(rec.joy[k].clock, kFirstJoyStep + 128u * k);
    }
    EXPECT_EQ(s.autojoy_done, 1);
    EXPECT_EQ(s.autojoy_step, 34);
}

TEST_F(SchedTest, AutojoyDisabledSeesSteps0And1) {
    // Runs past 311,424, where step 34 would fall. A disabled read still calls the hook for steps
    // 0 and 1, with enabled = 0, and then counts as done without ever being active.
    ASSERT_EQ(sched_advance(&s, 320000), SCHED_OK);
    ASSERT_EQ(rec.joy.size(), 2u);
    EXPECT_EQ(rec.joy[0].a, 0u);
    EXPECT_EQ(rec.joy[0].b, 0u);
    EXPECT_EQ(rec.joy[0].clock, kFirstJoyStep);
    EXPECT_EQ(rec.joy[1].a, 1u);
    EXPECT_EQ(rec.joy[1].b, 0u);
    EXPECT_EQ(rec.joy[1].clock, kFirstJoyStep + 128);
    EXPECT_EQ(s.scheduler_autojoy_active, 0);
    EXPECT_EQ(s.autojoy_done, 1);
}

TEST_F(SchedTest, AutojoyDisabledDuringTheReadEndsIt) {
    io_write(0x4200, 0x01);
    ASSERT_EQ(sched_advance(&s, uint32_t(kFirstJoyStep + 9 * 128)), SCHED_OK);  // step 9 has run
    ASSERT_EQ(rec.joy.size(), 10u);
    EXPECT_EQ(s.scheduler_autojoy_active, 1);
    // NMITIMEN is looked at when a step runs, not when it is written: step 10 is still called, now
    // with enabled = 0, and that call ends the read.
    io_write(0x4200, 0x00);
    ASSERT_EQ(sched_advance(&s, 10000), SCHED_OK);
    ASSERT_EQ(rec.joy.size(), 11u);
    EXPECT_EQ(rec.joy[10].a, 10u);
    EXPECT_EQ(rec.joy[10].b, 0u);
    EXPECT_EQ(s.scheduler_autojoy_active, 0);
}

// The first step is the first clock at or after the line start + 2 that is 128
// modulo 256.
TEST_F(SchedTest, AutojoyFirstStepClock) {
    struct Case {
        uint32_t overscan;
        uint64_t line_start;
        uint64_t first_step;
    } cases[] = {
        {0, 306900, 307072},           // 306,902 is 214 mod 256
        {0, 425568 + 306900, 732544},  // the next frame: 732,470 is 54 mod 256
        {1, 240u * 1364u, 327552},     // overscan: 327,362 is 194 mod 256
    };
    for (const Case& c : cases) {
        init(true, true, true);
        sched_set_display(&s, c.overscan, 0);
        ASSERT_EQ(sched_advance(&s, uint32_t(c.line_start)), SCHED_OK);
        EXPECT_EQ(s.autojoy_next_clock, c.first_step) << c.line_start;
        // The second case has already passed one vertical blank, whose disabled read left two
        // calls in the log, so only the growth can be compared.
        const size_t before = rec.joy.size();
        ASSERT_EQ(sched_advance(&s, uint32_t(c.first_step - c.line_start)), SCHED_OK);
        ASSERT_EQ(rec.joy.size(), before + 1) << c.line_start;
        EXPECT_EQ(rec.joy.back().a, 0u);
        EXPECT_EQ(rec.joy.back().clock, c.first_step);
    }
}

// An enabled read needs the hook at step 0 already, so time stops there, at H = 172, and the
// failure value is step 0.
TEST_F(SchedTest, AutojoyEnabledWithoutHookIsInputUnavailable) {
    init(true, false, true);
    io_write(0x4200, 0x01);
    EXPECT_EQ(sched_advance(&s, 400000), SCHED_INPUT_UNAVAILABLE);
    EXPECT_EQ(s.master_clock, kFirstJoyStep);
    EXPECT_EQ(s.scheduler_stop, uint32_t(SCHED_INPUT_UNAVAILABLE));
    EXPECT_EQ(s.scheduler_failure_value, 0);
    EXPECT_EQ(s.scheduler_failure_clock, kFirstJoyStep);
    EXPECT_EQ(s.scheduler_failure_raster.v, 225);
    EXPECT_EQ(s.scheduler_failure_raster.h, kFirstJoyStep - kVblankStart);
}

TEST_F(SchedTest, AutojoyHookFailures) {
    struct Case {
        // 8 lies beyond the named statuses and must come through unchanged. The failure value is
        // the number of the failing step.
        uint32_t code;
        uint32_t recorded;
    } cases[] = {{8, 8}, {SCHED_INPUT_UNAVAILABLE, SCHED_INPUT_UNAVAILABLE}, {SCHED_ARGUMENT, 0}};
    for (const Case& c : cases) {
        init(true, true, true);
        io_write(0x4200, 0x01);
        rec.joy_fail_step = 3;
        rec.joy_result = c.code;
        EXPECT_EQ(sched_advance(&s, 400000), SchedStatus(c.code));
        EXPECT_EQ(s.master_clock, kFirstJoyStep + 3 * 128);
        EXPECT_EQ(s.scheduler_stop, c.recorded);  // ARGUMENT is only returned
        if (c.recorded != 0) {
            EXPECT_EQ(s.scheduler_failure_value, 3);
        }
    }
}

// ---- DMA service ----

// Passing H = 12 of line 0 leaves a hold and an (empty) HDMA initialisation
// pending; two service calls use them up.
void drain_line0_triggers(Scheduler* s) {
    ASSERT_EQ(sched_service_dma(s), SCHED_OK);
    ASSERT_EQ(sched_service_dma(s), SCHED_OK);
    ASSERT_EQ(s->dma_hold, 0);
    ASSERT_EQ(s->hdma_init_pending, 0);
}

TEST_F(SchedTest, GeneralDmaRunsAtTheSecondAccessAfter420B) {
    ASSERT_EQ(sched_advance(&s, 100), SCHED_OK);
    drain_line0_triggers(&s);
    io_write(0x420B, 0x05);
    EXPECT_EQ(s.dma_hold, 1);
    EXPECT_EQ(s.scheduler_dma_pending_mask, 0x05);
    // This access only uses up the hold: 100 + 8 = 108. The next one serves the DMA before its own
    // 6 clocks, and since the fake hook takes no time it ends at 114.
    ASSERT_EQ(sched_cpu_access(&s, 8), SCHED_OK);
    EXPECT_TRUE(rec.dma.empty());
    EXPECT_EQ(s.master_clock, 108u);
    const uint64_t events = s.scheduler_event_count;
    ASSERT_EQ(sched_cpu_access(&s, 6), SCHED_OK);
    ASSERT_EQ(rec.dma.size(), 1u);
    EXPECT_EQ(rec.dma[0].a, uint32_t(SCHED_DMA_GENERAL));
    EXPECT_EQ(rec.dma[0].b, 0x05u);
    EXPECT_EQ(rec.dma[0].clock, 108u);  // before the access's own clocks
    EXPECT_EQ(rec.dma[0].speed, 6u);    // the DMA ends aligned to this access
    EXPECT_EQ(s.master_clock, 114u);
    EXPECT_EQ(s.last_access_speed, 6u);
    EXPECT_EQ(s.scheduler_dma_pending_mask, 0);
    EXPECT_EQ(s.scheduler_event_count, events + 1);  // the DMA event; no other event in 108-114
    ASSERT_EQ(sched_cpu_access(&s, 6), SCHED_OK);
    EXPECT_EQ(rec.dma.size(), 1u);
}

// An empty mask must not set the hold either. $420C only stores its mask; the requests come later,
// from raster positions.
TEST_F(SchedTest, Write420BZeroRequestsNothing) {
    io_write(0x420B, 0x00);
    EXPECT_EQ(s.dma_hold, 0);
    EXPECT_EQ(s.scheduler_dma_pending_mask, 0);
    io_write(0x420C, 0x81);
    EXPECT_EQ(s.scheduler_hdma_enable_mask, 0x81);
}

// The DMA event word carries (kind << 8) | channels at the raster after the request.
TEST_F(SchedTest, DmaEventWord) {
    io_write(0x420B, 0x02);
    ASSERT_EQ(sched_service_dma(&s), SCHED_OK);
    // Taken after the hold is used up, so only the DMA event separates the two digests. No tick
    // has run, hence V, H and clock 0; 0x102 is kind 1 with channels 0x02.
    const uint64_t d = s.scheduler_event_digest;
    ASSERT_EQ(sched_service_dma(&s), SCHED_OK);
    EXPECT_EQ(s.scheduler_event_digest, fold_event(d, event_word(0x0E, 0, 0, 0, 0x102)));
}

// Line 0 at H = 12 requests initialisation and at H = 1,104 the line; a line
// transfer goes before initialisation, which goes before general DMA.
TEST_F(SchedTest, HdmaTriggersAndServiceOrder) {
    io_write(0x420C, 0x03);
    run_to(0, 12);
    EXPECT_EQ(s.hdma_init_pending, 1);
    EXPECT_EQ(s.dma_hold, 1);
    run_to(0, 1104);
    EXPECT_EQ(s.hdma_line_pending, 1);
    io_write(0x420B, 0x80);
    ASSERT_EQ(sched_service_dma(&s), SCHED_OK);  // the hold
    EXPECT_TRUE(rec.dma.empty());
    // Four calls for three requests: the exact count below shows that none is served twice. The
    // requests arose in the reverse order of their service, so the order cannot come from their
    // age.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(sched_service_dma(&s), SCHED_OK);
    ASSERT_EQ(rec.dma.size(), 3u);
    EXPECT_EQ(rec.dma[0].a, uint32_t(SCHED_DMA_HDMA_LINE));
    EXPECT_EQ(rec.dma[0].b, 0x03u);
    EXPECT_EQ(rec.dma[1].a, uint32_t(SCHED_DMA_HDMA_INIT));
    EXPECT_EQ(rec.dma[1].b, 0x03u);
    EXPECT_EQ(rec.dma[2].a, uint32_t(SCHED_DMA_GENERAL));
    EXPECT_EQ(rec.dma[2].b, 0x80u);
}

TEST_F(SchedTest, HdmaLineRequestsOnlyBeforeVblankAndWithChannels) {
    struct Case {
        uint8_t mask;
        uint32_t overscan;
        uint16_t v;
        uint8_t pending;
    } cases[] = {{0x01, 0, 0, 1},   {0x01, 0, 224, 1}, {0x01, 0, 225, 0}, {0x01, 1, 239, 1},
                 {0x01, 1, 240, 0}, {0x00, 0, 10, 0}};
    for (const Case& c : cases) {
        init(true, true, true);
        sched_set_display(&s, c.overscan, 0);
        io_write(0x420C, c.mask);
        // Stops one tick before the trigger, so that after the marks are cleared the single tick
        // below is the only thing that can set them.
        run_to(c.v, 1102);
        s.hdma_line_pending = 0;  // left by earlier lines, never served here
        s.dma_hold = 0;
        ticks(1);
        EXPECT_EQ(s.hdma_line_pending, c.pending) << int(c.v);
        EXPECT_EQ(s.dma_hold, c.pending) << int(c.v);
    }
}

// Initialisation with no channel enabled is dropped; a line request whose mask has
// become 0 still goes to the controller.
TEST_F(SchedTest, HdmaWithAnEmptyMask) {
    run_to(0, 12);
    ASSERT_EQ(sched_service_dma(&s), SCHED_OK);
    ASSERT_EQ(sched_service_dma(&s), SCHED_OK);
    EXPECT_TRUE(rec.dma.empty());
    EXPECT_EQ(s.hdma_init_pending, 0);

    // The mask is set when the line trigger passes and emptied before service. The request
    // survives, and the hook gets the mask as it stands at service time, 0.
    io_write(0x420C, 0x04);
    run_to(1, 1104);
    io_write(0x420C, 0x00);
    ASSERT_EQ(sched_service_dma(&s), SCHED_OK);
    ASSERT_EQ(sched_service_dma(&s), SCHED_OK);
    ASSERT_EQ(rec.dma.size(), 1u);
    EXPECT_EQ(rec.dma[0].a, uint32_t(SCHED_DMA_HDMA_LINE));
    EXPECT_EQ(rec.dma[0].b, 0u);
}

TEST_F(SchedTest, DmaFailures) {
    struct Case {
        const char* name;
        bool hook;
        uint32_t hook_result;
        SchedStatus result;
        uint32_t recorded;
    } cases[] = {
        {"no hook", false, 0, SCHED_DMA_UNAVAILABLE, SCHED_DMA_UNAVAILABLE},
        {"hook fails", true, 10, SchedStatus(10), 10},
        {"hook argument", true, SCHED_ARGUMENT, SCHED_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        init(c.hook, true, true);
        rec.dma_result = c.hook_result;
        ASSERT_EQ(sched_advance(&s, 50), SCHED_OK);
        drain_line0_triggers(&s);
        io_write(0x420B, 0x41);
        // Uses up the hold and moves the clock from 50 to 58. The next access asks for the DMA
        // before its own clocks, so a failure leaves the clock at 58.
        ASSERT_EQ(sched_cpu_access(&s, 8), SCHED_OK);
        const uint64_t events = s.scheduler_event_count;
        EXPECT_EQ(sched_cpu_access(&s, 8), c.result) << c.name;
        EXPECT_EQ(s.master_clock, 58u) << c.name;  // the access does not go on
        EXPECT_EQ(s.scheduler_stop, c.recorded) << c.name;
        if (c.recorded != 0) {
            // The recorded value is the channel mask that was asked for, 0x41.
            EXPECT_EQ(s.scheduler_failure_value, 0x41) << c.name;
            EXPECT_EQ(s.scheduler_failure_clock, 58u) << c.name;
        }
        EXPECT_EQ(s.scheduler_event_count, events) << c.name;
        // The request is taken off before the hook's answer is known, so a failed DMA is not asked
        // for again, and it adds no event to the digest.
        EXPECT_EQ(s.scheduler_dma_pending_mask, 0) << c.name;
    }
}

}  // namespace
