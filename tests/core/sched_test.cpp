// The scheduler's time: frame geometry, refresh, clock domains, advances, idling,
// the failure record and the event digest.
#include "sched_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFrame = 425568;           // 312 lines of 1,364
constexpr uint32_t kOddInterlaceFrame = 426936;  // 312 lines of 1,364 and one of 1,368

TEST_F(SchedTest, InitialState) {
    EXPECT_EQ(s.master_clock, 0u);
    EXPECT_EQ(s.v, 0);
    EXPECT_EQ(s.h, 0);
    EXPECT_EQ(s.htime, 511);
    EXPECT_EQ(s.vtime, 511);
    EXPECT_EQ(s.line_length, 1364);
    EXPECT_EQ(s.lines_per_frame, 312);
    EXPECT_EQ(s.vblank_line, 225);
    EXPECT_EQ(s.refresh_position, 538);
    EXPECT_EQ(s.hdma_init_position, 12);
    EXPECT_EQ(s.autojoy_done, 1);
    EXPECT_EQ(s.scheduler_stop, 0u);
    EXPECT_EQ(s.hooks.dma_request.dma_request, &record_dma);
    EXPECT_EQ(s.hooks.autojoy_step.autojoy_step, &record_joy);
    EXPECT_EQ(s.hooks.ppu_dot.ppu_dot, &record_dot);
}

TEST_F(SchedTest, InitZeroesADirtyRecordAndToleratesNulls) {
    std::memset(&s, 0xA5, sizeof s);
    sched_init(&s, nullptr);
    EXPECT_EQ(s.hooks.dma_request.dma_request, nullptr);
    EXPECT_EQ(s.master_clock, 0u);
    EXPECT_EQ(s.nmi_pending, 0);
    EXPECT_EQ(s.domains[1].active, 0);
    EXPECT_EQ(s.scheduler_event_count, 1u);
    sched_init(nullptr, nullptr);  // ignored
}

// The first event is the line event of line 0 at clock 0, folded into the FNV-1a basis.
// Over the power-on advance of 186 clocks line 0 clears the NMI flag at H = 2 and
// reaches the HDMA-init position at H = 12; the refresh (H = 538) is not reached.
TEST_F(SchedTest, EventDigestAfterInitAndPowerOnAdvance) {
    EXPECT_EQ(s.scheduler_event_count, 1u);
    EXPECT_EQ(s.scheduler_event_digest, 0x1B29C6F72CF9ED3Bull);
    EXPECT_EQ(s.scheduler_event_digest, fold_event(0xCBF29CE484222325ull, 0x0300000000000000ull));

    ASSERT_EQ(sched_advance(&s, 186), SCHED_OK);
    EXPECT_EQ(s.master_clock, 186u);
    EXPECT_EQ(s.h, 186);
    EXPECT_EQ(s.scheduler_event_count, 3u);
    uint64_t d = 0x1B29C6F72CF9ED3Bull;
    d = fold_event(d, event_word(0x06, 0, 2, 2, 0));
    d = fold_event(d, event_word(0x0B, 0, 12, 12, 0));
    EXPECT_EQ(s.scheduler_event_digest, d);
    EXPECT_EQ(s.scheduler_event_digest, 0x35306CA553490576ull);
}

// An S-CPU advance over the refresh adds its event at H = 538 and the paid event
// 40 clocks later.
TEST_F(SchedTest, EventDigestWithCpuRefresh) {
    ASSERT_EQ(sched_advance_cpu(&s, 600), SCHED_OK);
    EXPECT_EQ(s.master_clock, 640u);
    EXPECT_EQ(s.scheduler_event_count, 5u);
    uint64_t d = 0x35306CA553490576ull;
    d = fold_event(d, event_word(0x01, 0, 538, 538, 40));
    d = fold_event(d, event_word(0x02, 0, 578, 578, 0));
    EXPECT_EQ(s.scheduler_event_digest, d);
    EXPECT_EQ(s.scheduler_event_digest, 0xF2F9071B38C140B9ull);
}

// One frame with nothing enabled: per line a refresh and a line event (312 each),
// on line 0 the NMI-flag clear and the HDMA-init position, on line 225 the
// arming, the NMI flag and the two disabled auto-joypad steps, and the frame event.
TEST_F(SchedTest, EventsOfOneQuietFrame) {
    init(false, false, false);
    ASSERT_EQ(sched_advance(&s, kFrame), SCHED_OK);
    EXPECT_EQ(s.scheduler_event_count, 1u + 624u + 2u + 4u + 1u);
}

// The words one tick folds, in the order of the tick's steps, with V, H and the
// clock as they stand at the event (after the line change for the line-end
// events). Interlace is off, so line v starts at clock 1,364 x v.
TEST_F(SchedTest, EventWordsAndTheirOrderWithinOneTick) {
    auto line = [](uint64_t v, uint64_t clock) { return (3ull << 56) ^ (v << 40) ^ v ^ clock; };
    struct Case {
        const char* name;
        uint8_t nmitimen;
        uint16_t htime;
        uint8_t hdma_mask;
        uint16_t v, h;  // the raster before the tick
        std::vector<uint64_t> words;
    } cases[] = {
        {"HDMA init position", 0, 511, 0x05, 0, 10, {event_word(0x0B, 0, 12, 12, 0x05)}},
        {"refresh", 0, 511, 0, 0, 536, {event_word(0x01, 0, 538, 538, 40)}},
        {"HDMA line", 0, 511, 0x05, 3, 1102, {event_word(0x0C, 3, 1104, 3 * 1364 + 1104, 0x05)}},
        // Dot 337 is reached at H = 1,358: the flag rises at H = 1,362 and the
        // line at H = 2 of the next line, the same dot step that sets the NMI flag.
        {"IRQ flag", 0x10, 337, 0, 5, 1360, {event_word(0x07, 5, 1362, 5 * 1364 + 1362, 1)}},
        {"IRQ line before NMI flag", 0x90, 337, 0, 225, 0,
         {event_word(0x08, 225, 2, 306902, 1), event_word(0x05, 225, 2, 306902, 1)}},
        {"auto-joypad step 0", 0, 511, 0, 225, 170, {event_word(0x0A, 225, 172, 307072, 0)}},
        {"arming before the line", 0, 511, 0, 224, 1362,
         {event_word(0x09, 225, 0, 306900, 307072), line(225, 306900)}},
        {"frame before the line", 0, 511, 0, 311, 1362,
         {event_word(0x04, 0, 0, 425568, 1), line(0, 425568)}},
    };
    for (const Case& c : cases) {
        init(false, false, false);
        io_write(0x4207, uint8_t(c.htime));
        io_write(0x4208, uint8_t(c.htime >> 8));
        io_write(0x420C, c.hdma_mask);
        io_write(0x4200, c.nmitimen);
        run_to(c.v, c.h);
        uint64_t expected = s.scheduler_event_digest;
        for (uint64_t w : c.words) expected = fold_event(expected, w);
        const uint64_t count = s.scheduler_event_count;
        ticks(1);
        EXPECT_EQ(s.scheduler_event_digest, expected) << c.name;
        EXPECT_EQ(s.scheduler_event_count, count + c.words.size()) << c.name;
    }
}

TEST_F(SchedTest, IdenticalRunsGiveIdenticalDigests) {
    Scheduler other;
    sched_init(&other, nullptr);
    init(false, false, false);
    for (Scheduler* x : {&s, &other}) {
        sched_cpu_io_write(x, 0x4200, 0x10);
        sched_cpu_io_write(x, 0x4207, 40);
        ASSERT_EQ(sched_advance_cpu(x, 2 * kFrame), SCHED_OK);
    }
    EXPECT_EQ(s.scheduler_event_digest, other.scheduler_event_digest);
    EXPECT_EQ(s.scheduler_event_count, other.scheduler_event_count);
    // A different IRQ position changes the digest.
    sched_init(&other, nullptr);
    sched_cpu_io_write(&other, 0x4200, 0x10);
    sched_cpu_io_write(&other, 0x4207, 41);
    ASSERT_EQ(sched_advance_cpu(&other, 2 * kFrame), SCHED_OK);
    EXPECT_NE(s.scheduler_event_digest, other.scheduler_event_digest);
}

TEST_F(SchedTest, OneFrameIs425568MasterClocks) {
    ASSERT_EQ(sched_advance(&s, kFrame - 2), SCHED_OK);
    EXPECT_EQ(s.frame, 0u);
    EXPECT_EQ(s.v, 311);
    EXPECT_EQ(s.h, 1362);
    ASSERT_EQ(sched_advance(&s, 2), SCHED_OK);
    EXPECT_EQ(s.frame, 1u);
    EXPECT_EQ(s.v, 0);
    EXPECT_EQ(s.h, 0);
    EXPECT_EQ(s.scheduler_field, 1);
    EXPECT_EQ(s.lines_per_frame, 312);  // interlace off: the odd field is not longer
    ASSERT_EQ(sched_advance(&s, kFrame), SCHED_OK);
    EXPECT_EQ(s.frame, 2u);
    EXPECT_EQ(s.scheduler_field, 0);
    EXPECT_EQ(s.master_clock, 2u * kFrame);
}

TEST_F(SchedTest, InterlaceFieldLengths) {
    sched_set_display(&s, 0, 1);
    EXPECT_EQ(s.lines_per_frame, 312);  // field 0
    ASSERT_EQ(sched_advance(&s, kFrame), SCHED_OK);
    EXPECT_EQ(s.frame, 1u);
    EXPECT_EQ(s.scheduler_field, 1);
    EXPECT_EQ(s.lines_per_frame, 313);

    // Lines 0-310 of the odd field are 1,364 clocks; line 311 is 1,368.
    ASSERT_EQ(sched_advance(&s, 311 * 1364), SCHED_OK);
    EXPECT_EQ(s.v, 311);
    EXPECT_EQ(s.h, 0);
    EXPECT_EQ(s.line_length, 1368);
    ASSERT_EQ(sched_advance(&s, 1366), SCHED_OK);
    EXPECT_EQ(s.v, 311);
    EXPECT_EQ(s.h, 1366);
    ASSERT_EQ(sched_advance(&s, 2), SCHED_OK);
    EXPECT_EQ(s.v, 312);
    EXPECT_EQ(s.line_length, 1364);
    ASSERT_EQ(sched_advance(&s, 1362), SCHED_OK);
    EXPECT_EQ(s.frame, 1u);
    ASSERT_EQ(sched_advance(&s, 2), SCHED_OK);
    EXPECT_EQ(s.frame, 2u);
    EXPECT_EQ(s.v, 0);
    EXPECT_EQ(s.scheduler_field, 0);
    EXPECT_EQ(s.master_clock, uint64_t(kFrame) + kOddInterlaceFrame);
    EXPECT_EQ(s.lines_per_frame, 312);
}

TEST_F(SchedTest, SetDisplayGeometry) {
    struct Case {
        uint32_t overscan, interlace, field;
        uint16_t v;
        uint16_t vblank, lines, length;
    } cases[] = {
        {0, 0, 0, 0, 225, 312, 1364},   {1, 0, 0, 0, 240, 312, 1364},
        {7, 0, 1, 311, 240, 312, 1364}, {0, 1, 0, 311, 225, 312, 1364},
        {0, 1, 1, 310, 225, 313, 1364}, {0, 5, 1, 311, 225, 313, 1368},
    };
    for (const Case& c : cases) {
        sched_init(&s, nullptr);
        s.scheduler_field = uint8_t(c.field);
        s.v = c.v;
        sched_set_display(&s, c.overscan, c.interlace);
        EXPECT_EQ(s.overscan, c.overscan ? 1 : 0);
        EXPECT_EQ(s.interlace, c.interlace ? 1 : 0);
        EXPECT_EQ(s.vblank_line, c.vblank) << c.overscan << c.interlace << c.field << " " << c.v;
        EXPECT_EQ(s.lines_per_frame, c.lines) << c.overscan << c.interlace << c.field << " " << c.v;
        EXPECT_EQ(s.line_length, c.length) << c.overscan << c.interlace << c.field << " " << c.v;
    }
    sched_set_display(nullptr, 1, 1);  // ignored
}

// The PPU dot hook runs at H = 4, 8, ..., 1,364: 341 times a line, before the
// line ends, with the clock and raster after the tick.
TEST_F(SchedTest, PpuDotHookEveryFourClocks) {
    ASSERT_EQ(sched_advance(&s, 1364), SCHED_OK);
    EXPECT_EQ(rec.dots, 341u);
    EXPECT_EQ(rec.first_dot.clock, 4u);
    EXPECT_EQ(rec.first_dot.v, 0);
    EXPECT_EQ(rec.first_dot.h, 4);
    EXPECT_EQ(rec.last_dot.clock, 1364u);
    EXPECT_EQ(rec.last_dot.v, 0);
    EXPECT_EQ(rec.last_dot.h, 1364);
    ASSERT_EQ(sched_advance(&s, kFrame - 1364), SCHED_OK);
    EXPECT_EQ(rec.dots, 312u * 341u);
}

TEST_F(SchedTest, PpuDotFailureIsRecordedAsItIs) {
    rec.dot_fail_clock = 1000;
    rec.dot_result = SCHED_DOMAIN_CALLBACK;
    EXPECT_EQ(sched_advance(&s, 2000), SCHED_DOMAIN_CALLBACK);
    EXPECT_EQ(s.master_clock, 1000u);  // the advance ends at the failing tick
    EXPECT_EQ(s.scheduler_stop, uint32_t(SCHED_DOMAIN_CALLBACK));
    EXPECT_EQ(s.scheduler_failure_clock, 1000u);
    EXPECT_EQ(s.scheduler_failure_raster.v, 0);
    EXPECT_EQ(s.scheduler_failure_raster.h, 1000);
    EXPECT_EQ(s.scheduler_failure_value, 0);
}

TEST_F(SchedTest, OddAdvancesAreRefusedBeforeAnyTick) {
    using Advance = SchedStatus (*)(Scheduler*, uint32_t);
    const Advance advances[] = {sched_advance, sched_advance_cpu, sched_advance_dma};
    for (Advance advance : advances) {
        init(true, true, true);
        ASSERT_EQ(sched_advance(&s, 100), SCHED_OK);
        EXPECT_EQ(advance(&s, 3), SCHED_ODD_MASTER_CLOCK);
        EXPECT_EQ(s.master_clock, 100u);
        EXPECT_EQ(s.scheduler_stop, uint32_t(SCHED_ODD_MASTER_CLOCK));
        EXPECT_EQ(s.scheduler_failure_value, 3);
        EXPECT_EQ(s.scheduler_failure_clock, 100u);
        EXPECT_EQ(s.scheduler_failure_raster.h, 100);
        EXPECT_EQ(s.cpu_advance, 0);
        EXPECT_EQ(s.dma_depth, 0);
    }
}

TEST_F(SchedTest, NullSchedulerIsAnArgumentError) {
    EXPECT_EQ(sched_advance(nullptr, 2), SCHED_ARGUMENT);
    EXPECT_EQ(sched_advance_cpu(nullptr, 2), SCHED_ARGUMENT);
    EXPECT_EQ(sched_advance_dma(nullptr, 2), SCHED_ARGUMENT);
    EXPECT_EQ(sched_cpu_access(nullptr, 6), SCHED_ARGUMENT);
    EXPECT_EQ(sched_service_dma(nullptr), SCHED_ARGUMENT);
    EXPECT_EQ(sched_idle(nullptr), SCHED_ARGUMENT);
    EXPECT_EQ(sched_tick(nullptr), SCHED_ARGUMENT);
    EXPECT_EQ(sched_add_domain(nullptr, 0, 1, 2, 0, nullptr, nullptr), SCHED_ARGUMENT);
    EXPECT_EQ(sched_take_nmi(nullptr), 0);
    EXPECT_EQ(sched_irq_line(nullptr), 0);
    sched_set_wai(nullptr);
    sched_set_stp(nullptr);
    uint8_t value = 0;
    EXPECT_EQ(sched_cpu_io_read(nullptr, 0x4210, &value), BUS_ARGUMENT);
    EXPECT_EQ(sched_cpu_io_read(&s, 0x4210, nullptr), BUS_ARGUMENT);
    EXPECT_EQ(sched_cpu_io_write(nullptr, 0x4200, 0), BUS_ARGUMENT);
}

TEST(SchedStatusName, NamesAndInvalid) {
    const char* names[] = {"OK", "ARGUMENT", "ODD_MASTER_CLOCK", "DOMAIN_PROFILE", "DOMAIN_CALLBACK",
                           "DMA_UNAVAILABLE", "INPUT_UNAVAILABLE", "STP_REQUIRES_RESET"};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(std::string(sched_status_name(i)), names[i]);
    EXPECT_EQ(std::string(sched_status_name(8)), "INVALID");
    EXPECT_EQ(std::string(sched_status_name(0xFFFFFFFFu)), "INVALID");
}

// ---- DRAM refresh ----

// The refresh is 40 clocks at H = 538 - (line start & 7); only an S-CPU advance
// pays it (and so lasts longer), DMA pays it as a stall, plain ticks and the WAI
// idle tick let it pass unpaid.
TEST_F(SchedTest, RefreshChargedOnlyToCpuAndDma) {
    struct Case {
        const char* name;
        SchedStatus (*advance)(Scheduler*, uint32_t);
        uint32_t n;
        uint64_t clock;
    } cases[] = {
        {"plain 600", sched_advance, 600, 600},
        {"cpu 600", sched_advance_cpu, 600, 640},
        {"dma 600", sched_advance_dma, 600, 640},
        {"plain 536", sched_advance, 536, 536},
        {"cpu 536", sched_advance_cpu, 536, 536},
        {"cpu 538 pays at the end", sched_advance_cpu, 538, 578},
        {"dma 538 pays at the end", sched_advance_dma, 538, 578},
    };
    for (const Case& c : cases) {
        init(true, true, true);
        ASSERT_EQ(c.advance(&s, c.n), SCHED_OK) << c.name;
        EXPECT_EQ(s.master_clock, c.clock) << c.name;
        EXPECT_EQ(s.pending_cpu_refresh, 0u) << c.name;
        EXPECT_EQ(s.pending_dma_stall, 0u) << c.name;
        EXPECT_EQ(s.cpu_advance, 0) << c.name;
        EXPECT_EQ(s.dma_depth, 0) << c.name;
    }
}

TEST_F(SchedTest, WaiIdleTicksDoNotPayRefresh) {
    sched_set_wai(&s);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(sched_idle(&s), SCHED_OK);
    EXPECT_EQ(s.master_clock, 600u);
    EXPECT_EQ(s.pending_cpu_refresh, 0u);
}

// Line 1 starts at clock 1,364 (& 7 = 4): its refresh sits at H = 534.
TEST_F(SchedTest, RefreshPositionFollowsTheLineStartClock) {
    struct Case {
        uint16_t v;
        uint16_t h_before;  // one S-CPU advance of 2 clocks from here
        uint64_t extra;
    } cases[] = {{0, 536, 40}, {0, 532, 0}, {1, 532, 40}, {1, 536, 0}, {2, 536, 40}};
    for (const Case& c : cases) {
        init(true, true, true);
        run_to(c.v, c.h_before);
        const uint64_t before = s.master_clock;
        ASSERT_EQ(sched_advance_cpu(&s, 2), SCHED_OK);
        EXPECT_EQ(s.master_clock - before, 2 + c.extra) << c.v << ":" << c.h_before;
    }
    init(true, true, true);
    run_to(1, 0);
    EXPECT_EQ(s.refresh_position, 534);
    EXPECT_EQ(s.hdma_init_position, 16);
}

// During a paid refresh the raster, the PPU and the domains keep running.
TEST_F(SchedTest, RefreshStretchesTheCpuAccessWhileTimeRuns) {
    uint64_t apu_ticks_seen = 0;
    auto count = [](void* user, uint64_t new_total, uint64_t) -> uint32_t {
        *static_cast<uint64_t*>(user) = new_total;
        return 0;
    };
    ASSERT_EQ(sched_add_domain(&s, 1, 1, 2, 0, &apu_ticks_seen, count), SCHED_OK);
    run_to(0, 532);
    const uint64_t dots_before = rec.dots;
    ASSERT_EQ(sched_advance_cpu(&s, 6), SCHED_OK);  // refresh falls on the 3rd tick
    EXPECT_EQ(s.h, 532 + 6 + 40);
    EXPECT_EQ(rec.dots - dots_before, 11u);  // H = 536, 540, ..., 576
    EXPECT_EQ(apu_ticks_seen, (532u + 46u) / 2u);
}

// A refresh inside DMA delays the rest of the transfer by 40 clocks.
TEST_F(SchedTest, DmaStallDelaysTheRestOfTheTransfer) {
    run_to(0, 530);
    ASSERT_EQ(sched_advance_dma(&s, 16), SCHED_OK);
    EXPECT_EQ(s.h, 530 + 16 + 40);
    EXPECT_EQ(s.pending_cpu_refresh, 0u);
    // The S-CPU owes nothing afterwards: its next access is plain.
    ASSERT_EQ(sched_advance_cpu(&s, 6), SCHED_OK);
    EXPECT_EQ(s.h, 530 + 16 + 40 + 6);
}

// ---- clock domains ----

TEST_F(SchedTest, AddDomainChecks) {
    struct Case {
        uint32_t slot;
        uint64_t numerator, denominator, phase;
        SchedStatus result;
        uint32_t recorded;
    } cases[] = {
        {0, 2050560, 21281370, 0, SCHED_OK, 0},
        {2, 1, 1, 0, SCHED_OK, 0},
        {3, 1, 2, 0, SCHED_ARGUMENT, 0},
        {1, 0, 2, 0, SCHED_DOMAIN_PROFILE, 3},
        {2, 1, 0, 0, SCHED_DOMAIN_PROFILE, 3},
        {1, 1, 5, 5, SCHED_DOMAIN_PROFILE, 3},
        {0, 1, 5, 4, SCHED_OK, 0},
    };
    for (const Case& c : cases) {
        init(true, true, true);
        EXPECT_EQ(sched_add_domain(&s, c.slot, c.numerator, c.denominator, c.phase, nullptr, nullptr),
                  c.result)
            << c.slot << " " << c.numerator << "/" << c.denominator << " @" << c.phase;
        EXPECT_EQ(s.scheduler_stop, c.recorded);
        if (c.recorded != 0) {
            EXPECT_EQ(s.scheduler_failure_value, int32_t(c.slot));
        }
        if (c.result == SCHED_OK) {
            EXPECT_EQ(s.domains[c.slot].active, 1);
            EXPECT_EQ(s.domains[c.slot].accumulator, c.phase);
            EXPECT_EQ(s.domains[c.slot].tick_total, 0u);
        }
    }
}

struct DomainLog {
    uint64_t calls = 0;
    uint64_t last_new = 0;
    uint64_t last_old = 0;
    bool consistent = true;
    uint32_t fail_at_total = 0;
    uint32_t fail_code = 0;
};

uint32_t log_domain(void* user, uint64_t new_total, uint64_t old_total) {
    auto* log = static_cast<DomainLog*>(user);
    if (log->calls > 0 && old_total != log->last_new) log->consistent = false;
    if (new_total <= old_total) log->consistent = false;
    log->calls += 1;
    log->last_new = new_total;
    log->last_old = old_total;
    return new_total == log->fail_at_total ? log->fail_code : 0;
}

// The APU domain receives 2,050,560 ticks per 21,281,370 master clocks: after T
// clocks its total is floor(2,050,560 x T / 21,281,370).
TEST_F(SchedTest, ApuDomainTickArithmetic) {
    init(false, false, false);
    DomainLog log;
    ASSERT_EQ(sched_add_domain(&s, 0, 2050560, 21281370, 0, &log, log_domain), SCHED_OK);
    ASSERT_EQ(sched_advance(&s, 186), SCHED_OK);
    EXPECT_EQ(s.domains[0].tick_total, 17u);  // 381,404,160 / 21,281,370 = 17.9
    EXPECT_EQ(log.calls, 17u);                // at most one tick per 2 clocks: one call each
    ASSERT_EQ(sched_advance(&s, kFrame - 186), SCHED_OK);
    EXPECT_EQ(s.domains[0].tick_total, 41005u);  // 2,050,560 x 425,568 / 21,281,370 = 41,005.48
    ASSERT_EQ(sched_advance(&s, 21281370 - kFrame), SCHED_OK);
    EXPECT_EQ(s.domains[0].tick_total, 2050560u);  // exactly one second
    EXPECT_EQ(s.domains[0].accumulator, 0u);
    EXPECT_EQ(log.calls, 2050560u);
    EXPECT_TRUE(log.consistent);
    EXPECT_EQ(log.last_new, 2050560u);
    EXPECT_EQ(log.last_old, 2050559u);
}

TEST_F(SchedTest, DomainPhaseAndFastDomains) {
    init(false, false, false);
    DomainLog slow, fast;
    // Phase one short of the denominator: the first tick already completes one.
    ASSERT_EQ(sched_add_domain(&s, 1, 1, 1000, 998, &slow, log_domain), SCHED_OK);
    // Five ticks per master clock: ten per 2-clock step, delivered in one call.
    ASSERT_EQ(sched_add_domain(&s, 2, 5, 1, 0, &fast, log_domain), SCHED_OK);
    ASSERT_EQ(sched_tick(&s), SCHED_OK);
    EXPECT_EQ(s.domains[1].tick_total, 1u);
    EXPECT_EQ(s.domains[1].accumulator, 0u);
    EXPECT_EQ(s.domains[2].tick_total, 10u);
    EXPECT_EQ(fast.calls, 1u);
    EXPECT_EQ(fast.last_old, 0u);
    ASSERT_EQ(sched_advance(&s, 998), SCHED_OK);
    EXPECT_EQ(s.domains[1].tick_total, 1u);
    ASSERT_EQ(sched_tick(&s), SCHED_OK);
    EXPECT_EQ(s.domains[1].tick_total, 2u);
    EXPECT_EQ(slow.calls, 2u);
    EXPECT_EQ(s.domains[2].tick_total, 5010u);  // 1,002 clocks x 5
}

TEST_F(SchedTest, DomainCallbackFailure) {
    DomainLog log;
    log.fail_at_total = 3;
    log.fail_code = 7;
    ASSERT_EQ(sched_add_domain(&s, 0, 1, 4, 0, &log, log_domain), SCHED_OK);  // one tick per 4 clocks
    EXPECT_EQ(sched_advance(&s, 100), SCHED_DOMAIN_CALLBACK);
    EXPECT_EQ(s.master_clock, 12u);
    EXPECT_EQ(s.domains[0].tick_total, 3u);  // stored before the callback
    EXPECT_EQ(s.scheduler_stop, uint32_t(SCHED_DOMAIN_CALLBACK));
    EXPECT_EQ(s.scheduler_failure_value, 7);
    EXPECT_EQ(s.scheduler_failure_clock, 12u);
}

// ---- WAI and STP ----

TEST_F(SchedTest, IdleWithoutWaitDoesNothing) {
    EXPECT_EQ(sched_idle(&s), SCHED_OK);
    EXPECT_EQ(s.master_clock, 0u);
}

TEST_F(SchedTest, StpIdleStopsWithItsOwnStatus) {
    run_to(3, 100);
    sched_set_stp(&s);
    EXPECT_EQ(sched_idle(&s), SCHED_STP_REQUIRES_RESET);
    EXPECT_EQ(s.scheduler_stop, uint32_t(SCHED_STP_REQUIRES_RESET));
    EXPECT_EQ(s.scheduler_failure_value, 0);
    EXPECT_EQ(s.scheduler_failure_raster.v, 3);
    EXPECT_EQ(s.scheduler_failure_raster.h, 100);
    EXPECT_EQ(s.master_clock, 3u * 1364u + 100u);  // no time passes
    sched_set_wai(&s);
    EXPECT_EQ(sched_idle(&s), SCHED_STP_REQUIRES_RESET);  // STP wins over WAI
}

TEST_F(SchedTest, WaiWaitsOneTickUntilNmiOrIrq) {
    struct Case {
        const char* name;
        uint8_t nmi_pending, irq_line, irq_flag;
    } cases[] = {{"nmi", 1, 0, 0}, {"irq", 0, 1, 1}};
    for (const Case& c : cases) {
        init(true, true, true);
        sched_set_wai(&s);
        ASSERT_EQ(sched_idle(&s), SCHED_OK);
        ASSERT_EQ(sched_idle(&s), SCHED_OK);
        EXPECT_EQ(s.master_clock, 4u) << c.name;
        EXPECT_EQ(s.wai, 1) << c.name;
        s.nmi_pending = c.nmi_pending;
        s.scheduler_irq_line = c.irq_line;
        s.scheduler_irq_flag = c.irq_flag;
        ASSERT_EQ(sched_idle(&s), SCHED_OK);
        EXPECT_EQ(s.master_clock, 16u) << c.name;  // waking takes 12 clocks
        EXPECT_EQ(s.wai, 0) << c.name;
        EXPECT_EQ(s.nmi_pending, c.nmi_pending) << c.name;  // taking the NMI is the S-CPU's
        ASSERT_EQ(sched_idle(&s), SCHED_OK);
        EXPECT_EQ(s.master_clock, 16u) << c.name;
    }
}

// Waking is an S-CPU advance: a refresh inside it is paid.
TEST_F(SchedTest, WaiWakeUpPaysRefresh) {
    run_to(0, 530);
    sched_set_wai(&s);
    s.nmi_pending = 1;
    ASSERT_EQ(sched_idle(&s), SCHED_OK);
    EXPECT_EQ(s.h, 530 + 12 + 40);
}

TEST_F(SchedTest, WaiWakeUpFailureKeepsWaiting) {
    init(true, false, true);
    DomainLog log;
    log.fail_at_total = 1;
    log.fail_code = 4;
    ASSERT_EQ(sched_add_domain(&s, 0, 1, 8, 0, &log, log_domain), SCHED_OK);
    sched_set_wai(&s);
    s.nmi_pending = 1;
    EXPECT_EQ(sched_idle(&s), SCHED_DOMAIN_CALLBACK);
    EXPECT_EQ(s.wai, 1);
    EXPECT_EQ(s.master_clock, 8u);
}

// One case a row of the table of when time stops: each sets up one event,
// from line 1, H = 100 with the PPU's dots free to wait, and gives its
// distance.
struct StopCase {
    const char* name;
    void (*set_up)(Scheduler&, DomainLog&);
    int64_t distance;  // from the current clock; -1: the line's end
};

const StopCase kStopCases[] = {
    {"the refresh", [](Scheduler&, DomainLog&) {}, 534 - 1 - 100},
    {"the line's end past the refresh", [](Scheduler& s, DomainLog&) { s.h = 600; }, -1},
    {"the HDMA line trigger", [](Scheduler& s, DomainLog&) { s.h = 600; s.scheduler_hdma_enable_mask = 1; },
     1104 - 1 - 600},
    {"the next auto-joypad step",
     [](Scheduler& s, DomainLog&) { s.autojoy_done = 0; s.autojoy_next_clock = s.master_clock + 40; }, 39},
    {"the PPU's next dot that matters", [](Scheduler& s, DomainLog&) { s.ppu_unobserved_h = 120; }, 20},
    {"the special dots", [](Scheduler& s, DomainLog&) { s.h = 8; }, 0},
    {"the H IRQ on", [](Scheduler& s, DomainLog&) { s.nmitimen = 0x10; }, 0},
    {"an IRQ delay running", [](Scheduler& s, DomainLog&) { s.irq_delay = 2; }, 0},
    {"a refresh to pay", [](Scheduler& s, DomainLog&) { s.pending_cpu_refresh = 40; }, 0},
    {"a DMA stall to pay", [](Scheduler& s, DomainLog&) { s.pending_dma_stall = 40; }, 0},
    {"DMA due", [](Scheduler& s, DomainLog&) { s.scheduler_dma_pending_mask = 1; }, 0},
    {"an NMI pending", [](Scheduler& s, DomainLog&) { s.nmi_pending = 1; }, 0},
    {"the reference mode", [](Scheduler& s, DomainLog&) { s.reference_mode = 1; }, 0},
    // One tick every 10 master clocks, each one called: the fifth tick grows it.
    {"the domain's next callback",
     [](Scheduler& s, DomainLog& l) { ASSERT_EQ(sched_add_domain(&s, 0, 1, 10, 0, &l, log_domain), SCHED_OK); },
     8},
    {"two domains",
     [](Scheduler& s, DomainLog& l) {
         ASSERT_EQ(sched_add_domain(&s, 0, 1, 1000, 0, &l, nullptr), SCHED_OK);
         ASSERT_EQ(sched_add_domain(&s, 1, 1, 1000, 0, &l, nullptr), SCHED_OK);
     },
     0},
};

// The bound for unobserved time stops short of each event of its table: the
// longest advance inside it passes unobserved and one tick more does not.
TEST_F(SchedTest, UnobservedBoundStopsShortOfEveryEvent) {
    DomainLog log;
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        init(true, true, true);
        run_to(1, 100);
        s.ppu_unobserved_h = 0xFFFF;
        s.hdma_init_pending = 0;  // line 0's trigger, which no access has served
        s.dma_hold = 0;
        c.set_up(s, log);
        sched_forget_unobserved(&s);
        const uint64_t now = s.master_clock;
        const uint64_t distance = c.distance >= 0 ? uint64_t(c.distance) : uint64_t(s.line_length - 1 - s.h);
        EXPECT_EQ(sched_unobserved_bound(&s, UINT64_MAX), now + distance);
        EXPECT_EQ(sched_unobserved_bound(&s, now + 4), now + std::min<uint64_t>(distance, 4));
        const uint32_t longest = uint32_t(distance & ~uint64_t(1));
        const Scheduler before = s;
        EXPECT_EQ(sched_advance_unobserved(&s, longest + 2), false);
        EXPECT_EQ(s.master_clock, now);
        if (longest != 0) {
            EXPECT_TRUE(sched_advance_unobserved(&s, longest));
            EXPECT_EQ(s.master_clock, now + longest);
            EXPECT_EQ(s.scheduler_event_digest, before.scheduler_event_digest);
        }
    }
}

// What a stretch of S-CPU time leaves that anything could see.
struct CpuTimeOutcome {
    SchedStatus status;
    uint64_t clock, digest, domain_ticks, domain_accumulator, resets, callbacks, dots;
    uint32_t h, v, dot_counter, refresh, speed;
    size_t dma_requests;
};

// An S-CPU advance or access that begins with the table's answer kept does
// what it does after asking again, at every row: ending inside the bound, at
// its last clock, and one tick past it (an access serving due DMA first).
TEST_F(SchedTest, CpuTimeWithTheBoundKeptAsAfterAskingAgain) {
    const auto run = [&](const StopCase& c, bool keep, bool access, uint32_t past) {
        DomainLog log;
        init(true, true, true);
        run_to(1, 100);
        s.ppu_unobserved_h = 0xFFFF;
        s.hdma_init_pending = 0;
        s.dma_hold = 0;
        c.set_up(s, log);
        sched_forget_unobserved(&s);
        const uint64_t bound = sched_unobserved_bound(&s, UINT64_MAX);
        if (keep) s.unobserved_until = bound;
        const uint32_t n = uint32_t((bound - s.master_clock) & ~uint64_t(1)) + past;
        CpuTimeOutcome o{};
        o.status = access ? sched_cpu_access(&s, n) : sched_advance_cpu(&s, n);
        const ClockDomain& d = s.domains[0];
        o.clock = s.master_clock;
        o.digest = s.scheduler_event_digest;
        o.domain_ticks = d.tick_total;
        o.domain_accumulator = d.accumulator;
        o.resets = s.unobserved_resets;
        o.callbacks = log.calls;
        o.dots = rec.dots;
        o.h = s.h;
        o.v = s.v;
        o.dot_counter = s.dot_counter;
        o.refresh = s.pending_cpu_refresh;
        o.speed = s.last_access_speed;
        o.dma_requests = rec.dma.size();
        return o;
    };
    for (const StopCase& c : kStopCases) {
        for (const bool access : {false, true}) {
            for (const uint32_t past : {0u, 2u}) {
                SCOPED_TRACE(std::string(c.name) + (access ? ", an access" : ", an advance") +
                             (past != 0 ? ", one tick past the bound" : ", to the bound"));
                const CpuTimeOutcome kept = run(c, true, access, past);
                const CpuTimeOutcome asked = run(c, false, access, past);
                EXPECT_EQ(kept.status, asked.status);
                EXPECT_EQ(kept.clock, asked.clock);
                EXPECT_EQ(kept.digest, asked.digest);
                EXPECT_EQ(kept.domain_ticks, asked.domain_ticks);
                EXPECT_EQ(kept.domain_accumulator, asked.domain_accumulator);
                EXPECT_EQ(kept.resets, asked.resets);
                EXPECT_EQ(kept.callbacks, asked.callbacks);
                EXPECT_EQ(kept.dots, asked.dots);
                EXPECT_EQ(kept.h, asked.h);
                EXPECT_EQ(kept.v, asked.v);
                EXPECT_EQ(kept.dot_counter, asked.dot_counter);
                EXPECT_EQ(kept.refresh, asked.refresh);
                EXPECT_EQ(kept.speed, asked.speed);
                EXPECT_EQ(kept.dma_requests, asked.dma_requests);
            }
        }
    }
}

// A refresh paid by an S-CPU advance pays as the reference mode's ticks one
// by one do, with the PPU's dots running or waiting, when the clock domain
// fails at any tick in turn (before, inside and after the payment) or never.
TEST_F(SchedTest, RefreshPaymentAsTickByTickWhereverADomainFails) {
    struct Outcome {
        SchedStatus status;
        uint64_t clock, digest, domain_ticks, callbacks, dots;
        uint32_t h, refresh, stop;
    };
    const auto run = [&](bool reference, bool dots_wait, uint64_t fail_at) {
        DomainLog log;
        init(true, true, true);
        EXPECT_EQ(sched_add_domain(&s, 0, 1, 2, 0, &log, log_domain), SCHED_OK);  // a domain tick a tick
        run_to(1, 532);
        s.reference_mode = reference ? 1 : 0;
        s.ppu_unobserved_h = dots_wait ? 0xFFFF : 0;
        log.fail_at_total = uint32_t(s.domains[0].tick_total + fail_at);
        log.fail_code = 7;
        Outcome o{};
        o.status = sched_advance_cpu(&s, 6);  // the refresh falls on the third tick
        if (o.status == SCHED_OK) o.status = sched_advance_cpu(&s, 6);
        EXPECT_EQ(sched_catch_up_ppu(&s), SCHED_OK);  // the dots that wait, as anything looking would
        o.clock = s.master_clock;
        o.digest = s.scheduler_event_digest;
        o.domain_ticks = s.domains[0].tick_total;
        o.callbacks = log.calls;
        o.dots = rec.dots;
        o.h = s.h;
        o.refresh = s.pending_cpu_refresh;
        o.stop = s.scheduler_stop;
        return o;
    };
    for (const bool dots_wait : {false, true}) {
        for (uint64_t fail_at = 0; fail_at <= 3 + 20 + 3 + 1; ++fail_at) {
            SCOPED_TRACE(std::string(dots_wait ? "dots waiting" : "dots running") + ", failing at tick " +
                         std::to_string(fail_at));
            const Outcome fast = run(false, dots_wait, fail_at);
            const Outcome reference = run(true, dots_wait, fail_at);
            EXPECT_EQ(fast.status, reference.status);
            EXPECT_EQ(fast.clock, reference.clock);
            EXPECT_EQ(fast.digest, reference.digest);
            EXPECT_EQ(fast.domain_ticks, reference.domain_ticks);
            EXPECT_EQ(fast.callbacks, reference.callbacks);
            EXPECT_EQ(fast.dots, reference.dots);
            EXPECT_EQ(fast.h, reference.h);
            EXPECT_EQ(fast.refresh, reference.refresh);
            EXPECT_EQ(fast.stop, reference.stop);
        }
    }
}

}  // namespace
