// The master-clock scheduler. Every advance is a sequence of 2-clock ticks; each
// tick runs, in a fixed order, the HDMA triggers, the DRAM refresh, the dot step
// (NMI, counters, H/V IRQ), the auto-joypad read, the clock domains, the PPU dot
// hook and the end of the line. Every timing event is folded into a digest so
// that two runs with identical timing can be compared by one number. Time
// that nothing observes may pass without its full ticks: when it must stop is
// answered by one table ("when time stops" below), which every such path asks.
#include "core/sched.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t kDigestBasis = 0xCBF29CE484222325ull;  // FNV-1a 64-bit offset basis
constexpr uint64_t kDigestGolden = 0x9E3779B97F4A7C15ull;

constexpr uint16_t kLineLength = 1364;
constexpr uint16_t kLongLineLength = 1368;  // line 311 of the odd interlace field
constexpr uint16_t kLinesPerFrame = 312;
constexpr uint16_t kLinesPerOddInterlaceFrame = 313;
constexpr uint16_t kVblankLine = 225;
constexpr uint16_t kVblankLineOverscan = 240;
constexpr uint16_t kRefreshPosition = 538;
constexpr uint16_t kHdmaInitPosition = 12;
constexpr uint16_t kHdmaLinePosition = 1104;
constexpr uint32_t kRefreshClocks = 40;
constexpr uint32_t kAutojoyLastStep = 34;
constexpr uint64_t kAutojoyStepClocks = 128;
constexpr uint32_t kIdleWakeClocks = 12;

enum : uint64_t {
    EVENT_REFRESH = 0x01,
    EVENT_CPU_REFRESH_PAID = 0x02,
    EVENT_LINE = 0x03,
    EVENT_FRAME = 0x04,
    EVENT_NMI_FLAG_SET = 0x05,
    EVENT_NMI_FLAG_CLEARED = 0x06,
    EVENT_IRQ_FLAG = 0x07,
    EVENT_IRQ_LINE = 0x08,
    EVENT_AUTOJOY_ARMED = 0x09,
    EVENT_AUTOJOY_STEP = 0x0A,
    EVENT_HDMA_INIT = 0x0B,
    EVENT_HDMA_LINE = 0x0C,
    EVENT_DMA_DONE = 0x0E,
};

// Folds one event word into the digest and counts it.
inline void fold_word(Scheduler* s, uint64_t w) {
    const uint64_t d = s->scheduler_event_digest;
    s->scheduler_event_digest = d ^ (w + kDigestGolden + (d << 6) + (d >> 2));
    s->scheduler_event_count += 1;
}

// The usual event word: tag, raster and clock as they stand, and the event's value.
inline void event(Scheduler* s, uint64_t tag, uint64_t x) {
    fold_word(s, (tag << 56) ^ (uint64_t(s->v) << 40) ^ (uint64_t(s->h) << 24) ^ s->master_clock ^ x);
}

// The line event has its own word: V appears twice and H not at all.
inline uint64_t line_word(const Scheduler* s) {
    return (EVENT_LINE << 56) ^ (uint64_t(s->v) << 40) ^ uint64_t(s->v) ^ s->master_clock;
}

// Records a failure and hands the code back. ARGUMENT is never recorded.
SchedStatus fail(Scheduler* s, uint32_t code, int32_t value) {
    if (code != SCHED_ARGUMENT) {
        s->scheduler_stop = code;
        s->scheduler_failure_clock = s->master_clock;
        s->scheduler_failure_raster.v = s->v;
        s->scheduler_failure_raster.h = s->h;
        s->scheduler_failure_value = value;
    }
    return static_cast<SchedStatus>(code);
}

// Evaluates the H/V IRQ condition for the current counters and NMITIMEN. A rising
// edge starts the delay after which the flag and then the line follow; an edge
// met at H = 6 with the H timer on waits one dot longer.
inline void evaluate_irq(Scheduler* s) {
    const bool h_enabled = (s->nmitimen & 0x10) != 0;
    const bool v_enabled = (s->nmitimen & 0x20) != 0;
    bool condition;
    if (h_enabled) {
        condition = s->dot_counter == s->htime && (!v_enabled || s->line_counter == s->vtime);
    } else if (v_enabled) {
        condition = s->line_counter == s->vtime;
    } else {
        s->irq_condition = 0;
        return;
    }
    if (!s->irq_condition && condition) s->irq_delay = (h_enabled && s->h == 6) ? 3 : 2;
    s->irq_condition = condition ? 1 : 0;
}

// The dot step, every 4 master clocks at H mod 4 = 2: the running IRQ delay, the
// dot and line counters, the NMI flag at the edges of vertical blank, and the IRQ
// condition with the new counters.
[[gnu::always_inline]] inline void dot_step(Scheduler* s) {
    if (s->irq_delay != 0) {
        s->irq_delay -= 1;
        if (s->irq_delay == 1) {
            s->scheduler_irq_flag = 1;
            event(s, EVENT_IRQ_FLAG, 1);
        } else if (s->irq_delay == 0) {
            s->scheduler_irq_line = s->scheduler_irq_flag;
            event(s, EVENT_IRQ_LINE, s->scheduler_irq_flag);
        }
    }

    const uint16_t h = s->h;
    if (h > 10) {
        s->dot_counter = (s->dot_counter + 1) & 0x1FF;
    } else if (h == 10) {
        s->dot_counter = 0;
    } else if (h == 6) {
        s->dot_counter = 0;
        if (s->v > 0) s->line_counter = (s->line_counter + 1) & 0x1FF;
    } else {  // h == 2
        s->dot_counter = (s->dot_counter + 1) & 0x1FF;
        if (s->v == s->vblank_line) {
            s->nmi_flag = 1;
            if (s->nmitimen & 0x80) s->nmi_pending = 1;
            event(s, EVENT_NMI_FLAG_SET, s->nmi_pending);
        } else if (s->v == 0) {
            s->nmi_flag = 0;
            s->line_counter = 0;
            event(s, EVENT_NMI_FLAG_CLEARED, 0);
        }
    }

    evaluate_irq(s);
}

// Runs the auto-joypad steps that are due. Steps 0 to 34 follow 128 master clocks
// apart from the arming at the start of vertical blank; with reading disabled the
// read ends at step 1 (or at the step where the enable bit is found clear).
SchedStatus autojoy(Scheduler* s) {
    while (s->master_clock >= s->autojoy_next_clock) {
        const uint32_t enabled = s->nmitimen & 1;
        const uint32_t step = s->autojoy_step;
        const SchedHook& hook = s->hooks.autojoy_step;
        if (step == 0) {
            if (enabled && hook.autojoy_step == nullptr) return fail(s, SCHED_INPUT_UNAVAILABLE, 0);
        } else if (step == 1) {
            if (!enabled) {
                s->autojoy_done = 1;
                s->scheduler_autojoy_active = 0;
            } else {
                s->scheduler_autojoy_active = 1;
            }
        } else if (step >= kAutojoyLastStep || !enabled) {
            s->scheduler_autojoy_active = 0;
            s->autojoy_done = 1;
        }
        if (hook.autojoy_step != nullptr) {
            const uint32_t r = hook.autojoy_step(hook.user, step, enabled);
            if (r != 0) return fail(s, r, int32_t(step));
        }
        event(s, EVENT_AUTOJOY_STEP, step);
        if (s->autojoy_done) break;
        s->autojoy_step = uint8_t(step + 1);
        s->autojoy_next_clock += kAutojoyStepClocks;
    }
    return SCHED_OK;
}

// Moves each active clock domain on by 2 master clocks' worth of ticks and tells
// its unit when the tick total grew. Only the slots in domain_mask are visited,
// and the division is made only when more than one tick falls due at once, so
// the usual tick costs an add and a compare per domain.
inline SchedStatus run_domains(Scheduler* s) {
    for (uint32_t mask = s->domain_mask; mask != 0; mask &= mask - 1) {
        ClockDomain& d = s->domains[std::countr_zero(mask)];
        uint64_t f = d.accumulator + 2 * d.numerator;
        if (f < d.denominator) {
            d.accumulator = f;
            continue;
        }
        f -= d.denominator;
        uint64_t q = 1;
        if (f >= d.denominator) {
            const uint64_t more = f / d.denominator;
            q += more;
            f -= more * d.denominator;
        }
        d.accumulator = f;
        const uint64_t old_total = d.tick_total;
        d.tick_total = old_total + q;
        if (d.callback != nullptr && d.tick_total >= d.callback_total) {
            const uint32_t r = d.callback(d.user, d.tick_total, old_total);
            if (r != 0) return fail(s, SCHED_DOMAIN_CALLBACK, int32_t(r));
        }
    }
    return SCHED_OK;
}

// The end of a line: the next line (and frame), the geometry for it, the arming of
// the auto-joypad read at the vertical-blank line, and the line event.
void end_of_line(Scheduler* s) {
    s->v += 1;
    s->h = 0;
    s->ppu_done_h = 0;
    s->ppu_unobserved_h = 0;
    if (s->v >= s->lines_per_frame) {
        s->frame += 1;
        s->v = 0;
        s->scheduler_field ^= 1;
        s->lines_per_frame = (s->interlace && s->scheduler_field == 1) ? kLinesPerOddInterlaceFrame : kLinesPerFrame;
        event(s, EVENT_FRAME, s->scheduler_field);
    }
    s->vblank_line = s->overscan ? kVblankLineOverscan : kVblankLine;
    s->line_length = (s->interlace && s->scheduler_field == 1 && s->v == 311) ? kLongLineLength : kLineLength;
    const uint16_t phase = uint16_t(s->master_clock & 7);
    s->hdma_init_position = kHdmaInitPosition + phase;
    s->refresh_position = kRefreshPosition - phase;
    if (s->v == s->vblank_line) {
        s->scheduler_autojoy_active = 0;
        s->autojoy_done = 0;
        s->autojoy_step = 0;
        s->autojoy_next_clock = s->master_clock + 2 + ((0 - (s->master_clock + 130)) & 255);
        event(s, EVENT_AUTOJOY_ARMED, s->autojoy_next_clock & 0xFFFFFFFFull);
    }
    fold_word(s, line_word(s));
}

// Every advance refuses an odd count before any tick, recording n.
inline bool odd_refused(Scheduler* s, uint32_t n, SchedStatus* result) {
    if ((n & 1) == 0) return false;
    *result = fail(s, SCHED_ODD_MASTER_CLOCK, int32_t(n));
    return true;
}

// Runs the PPU dots of this line after ppu_done_h up to H = last (a multiple
// of 4), in one call where the PPU offers one. A failing dot is recorded with
// its own H and clock, as its tick would have recorded it.
SchedStatus run_ppu_dots(Scheduler* s, uint16_t last) {
    const SchedHook& dot = s->hooks.ppu_dot;
    const uint16_t first = uint16_t(s->ppu_done_h + 4);
    s->ppu_done_h = last;
    if (dot.ppu_dot == nullptr || first > last) return SCHED_OK;
    uint32_t r = 0;
    uint16_t failed_h = last;
    if (s->hooks.ppu_dots != nullptr) {
        r = s->hooks.ppu_dots(dot.user, s->v, first, last, &failed_h);
    } else {
        for (uint16_t h = first; h <= last && r == 0; h = uint16_t(h + 4)) {
            failed_h = h;
            r = dot.ppu_dot(dot.user, s->master_clock - (s->h - h), s->v, h);
        }
    }
    if (r == 0) return SCHED_OK;
    const uint64_t clock = s->master_clock;
    const uint16_t h = s->h;
    s->master_clock -= h - failed_h;
    s->h = failed_h;
    const SchedStatus status = fail(s, r, 0);
    s->master_clock = clock;
    s->h = h;
    return status;
}

// The waiting dots of the ticks before the current position: those up to
// H - 2 rounded down to a dot (the dot of the current tick, if any, is the
// tick's own).
inline SchedStatus ppu_catch_up_before(Scheduler* s) {
    const uint16_t last = uint16_t((s->h - 2) & ~3);
    return s->ppu_done_h < last && s->h >= 2 ? run_ppu_dots(s, last) : SCHED_OK;
}

// One tick of 2 master clocks; the steps run in this fixed order and the first
// failing step ends the tick with its code. Inlined into every advance loop,
// since it runs about 213,000 times a frame.
[[gnu::always_inline]] inline SchedStatus tick(Scheduler* s) {
    if (s->ppu_done_h + 4 <= s->h) {
        const SchedStatus r = run_ppu_dots(s, uint16_t(s->h & ~3));
        if (r != SCHED_OK) return r;
    }
    s->master_clock += 2;
    s->h += 2;
    const uint16_t h = s->h;

    if (h == s->hdma_init_position && s->v == 0) {
        s->hdma_init_pending = 1;
        s->dma_hold = 1;
        event(s, EVENT_HDMA_INIT, s->scheduler_hdma_enable_mask);
    }

    if (h == s->refresh_position) {
        if (s->dma_depth > 0) {
            s->pending_dma_stall += kRefreshClocks;
        } else if (s->cpu_advance && s->pending_cpu_refresh == 0) {
            s->pending_cpu_refresh = kRefreshClocks;
        }
        event(s, EVENT_REFRESH, kRefreshClocks);
    }

    if (h == kHdmaLinePosition) {
        if (s->v < s->vblank_line && s->scheduler_hdma_enable_mask != 0) {
            s->hdma_line_pending = 1;
            s->dma_hold = 1;
            event(s, EVENT_HDMA_LINE, s->scheduler_hdma_enable_mask);
        }
    } else if ((h & 3) == 2) {
        dot_step(s);
    }

    if (!s->autojoy_done) {
        const SchedStatus r = autojoy(s);
        if (r != SCHED_OK) return r;
    }

    {
        const SchedStatus r = run_domains(s);
        if (r != SCHED_OK) return r;
    }

    if ((h & 3) == 0) {
        const SchedStatus r = run_ppu_dots(s, h);
        if (r != SCHED_OK) return r;
    }

    if (h >= s->line_length) end_of_line(s);
    return SCHED_OK;
}

// ------------------------------------------------------------ when time stops
// Everything that can observe the machine or change what it does while time
// passes, one row each in unobserved_until's table. Every fast path lets time
// pass only up to the first of them (leaving out those it runs itself) and
// asks nothing else; the plain tick meets each at its own tick.
enum Stop : uint32_t {
    STOP_REFERENCE = 1u << 0,     // the reference mode: every tick runs on its own
    STOP_SPECIAL_DOTS = 1u << 1,  // H < 10: the dots of H = 2, 6 and 10 (the NMI flag, the counters reset)
    STOP_LINE_END = 1u << 2,      // the line's end: the next line, frame and geometry, the joypad arming
    STOP_REFRESH = 1u << 3,       // the DRAM refresh: it stalls the S-CPU or DMA
    STOP_HDMA_INIT = 1u << 4,     // line 0's HDMA initialisation trigger
    STOP_HDMA_LINE = 1u << 5,     // a visible line's HDMA trigger, with HDMA enabled
    STOP_AUTOJOY = 1u << 6,       // the next auto-joypad step while the read runs
    STOP_IRQ = 1u << 7,           // the H/V IRQ on, or its delay running: any dot may raise it
    STOP_CPU_REFRESH = 1u << 8,   // a refresh the S-CPU has still to pay: due now
    STOP_DMA_STALL = 1u << 9,     // a refresh stall DMA has still to pay: due now
    STOP_DMA = 1u << 10,          // DMA due (a hold to count down, an HDMA or general request): now
    STOP_INTERRUPT = 1u << 11,    // an NMI pending or the IRQ line set: the S-CPU's next step takes it
    STOP_DOMAINS = 1u << 12,      // more than one clock domain: their callbacks are not worked out
    STOP_DOMAIN = 1u << 13,       // the clock domain's next callback (the APU's next S-SMP cycle)
    STOP_PPU_DOT = 1u << 14,      // the PPU's next dot that matters: past ppu_unobserved_h
    // and, always taken in, the caller's own next stop (a spin's: core_run_frame's next audio poll)
};

constexpr uint64_t kNever = UINT64_MAX;

// The last clock before the one clock domain's next callback: its total may
// grow by at most one tick short of callback_total (none when that is 0:
// every tick that grows it calls), and by at most 2^20 ticks at a time.
// Time passing does not move that clock, so it is kept until the clock has
// passed it or callback_total changes.
[[gnu::noinline]] uint64_t work_out_domain_until(Scheduler* s) {
    const ClockDomain& d = s->domains[std::countr_zero(s->domain_mask)];
    uint64_t most = 0;
    if (d.callback_total != 0 && d.callback_total > d.tick_total)
        most = std::min<uint64_t>(d.callback_total - d.tick_total - 1, 1u << 20);
    // Ticks of 2 master clocks the accumulator takes to reach most + 1.
    const uint64_t room = (most + 1) * d.denominator - d.accumulator - 1;
    s->domain_until = s->master_clock + 2 * (room / (2 * d.numerator));
    s->domain_until_total = d.callback_total;
    s->domain_until_kept = 1;
    return s->domain_until;
}

inline uint64_t domain_callback_before(Scheduler* s) {
    if (s->domain_mask == 0) return kNever;
    const ClockDomain& d = s->domains[std::countr_zero(s->domain_mask)];
    if (d.callback == nullptr) return kNever;
    if (s->domain_until_kept && s->domain_until_total == d.callback_total && s->master_clock <= s->domain_until)
        return s->domain_until;
    return work_out_domain_until(s);
}

// The master clock up to which time may pass from now without meeting any
// event of the table but those in Own (the caller's to run itself): an
// advance by n meets none exactly when master_clock + n is at most this, the
// current clock when one is due now. Each row holds for an advance exactly
// when it ends at or before the row's clock, and then for every shorter one,
// so the least of them answers for every advance until the scheduler's state
// changes. `caller` is the caller's own next stop (kNever: none).
template <uint32_t Own>
[[gnu::always_inline]] inline uint64_t unobserved_until(Scheduler* s, uint64_t caller) {
    const uint64_t now = s->master_clock;
    const uint32_t h = s->h;
    // The last clock before raster position p of this line; never once p is passed.
    const auto before = [&](uint32_t p) { return p > h ? now + (p - 1 - h) : kNever; };
    const auto due_now = [&](bool due) { return due ? now : kNever; };
    uint64_t until = std::max(caller, now);
    const auto row = [&](uint32_t stop, auto clock) {
        if ((Own & stop) == 0) until = std::min<uint64_t>(until, clock());
    };
    row(STOP_REFERENCE, [&] { return due_now(s->reference_mode != 0); });
    row(STOP_SPECIAL_DOTS, [&] { return due_now(h < 10); });
    row(STOP_LINE_END, [&] { return before(s->line_length); });
    row(STOP_REFRESH, [&] { return before(s->refresh_position); });
    row(STOP_HDMA_INIT, [&] { return s->v == 0 ? before(s->hdma_init_position) : kNever; });
    row(STOP_HDMA_LINE, [&] {
        return s->v < s->vblank_line && s->scheduler_hdma_enable_mask != 0 ? before(kHdmaLinePosition) : kNever;
    });
    row(STOP_AUTOJOY, [&] { return s->autojoy_done ? kNever : std::max(s->autojoy_next_clock, now + 1) - 1; });
    row(STOP_IRQ, [&] { return due_now(s->irq_delay != 0 || (s->nmitimen & 0x30) != 0); });
    row(STOP_CPU_REFRESH, [&] { return due_now(s->pending_cpu_refresh != 0); });
    row(STOP_DMA_STALL, [&] { return due_now(s->pending_dma_stall != 0); });
    row(STOP_DMA, [&] { return due_now(sched_dma_due(s)); });
    row(STOP_INTERRUPT, [&] { return due_now(s->nmi_pending != 0 || s->scheduler_irq_line != 0); });
    row(STOP_DOMAINS, [&] { return due_now((s->domain_mask & (s->domain_mask - 1)) != 0); });
    row(STOP_DOMAIN, [&] { return domain_callback_before(s); });
    row(STOP_PPU_DOT, [&] { return s->ppu_unobserved_h >= h ? now + (s->ppu_unobserved_h - h) : now; });
    return until;
}

// Every row but one left out: asked with the bound found so far as
// `caller`, the table answers with that row taken in too.
template <uint32_t Row>
constexpr uint32_t kOnly = ~Row;

// What an advance leaves out: it serves no DMA and takes no interrupt (its
// access and the step around it do), and its ticks can run the clock
// domains' callbacks and the PPU's dots themselves.
constexpr uint32_t kAdvanceOwn = STOP_DMA | STOP_INTERRUPT | STOP_DOMAINS | STOP_DOMAIN | STOP_PPU_DOT;

// Moves the position on by `ticks` ticks that meet no event: the clock, H,
// and the dot counter for the dot steps (H mod 4 = 2) passed, whose IRQ
// condition is off.
inline void move_unobserved(Scheduler* s, uint32_t ticks) {
    const uint32_t h0 = s->h;
    s->master_clock += 2ull * ticks;
    s->h = uint16_t(h0 + 2 * ticks);
    const uint32_t dot_steps = ((s->h + 2u) >> 2) - ((h0 + 2u) >> 2);
    if (dot_steps != 0) {
        s->dot_counter = uint16_t((s->dot_counter + dot_steps) & 0x1FF);
        s->irq_condition = 0;
    }
}

// Passes `ticks` ticks that meet no event, the clock domain's callback
// included: the one domain grows by its ticks and the position moves.
inline void pass_unobserved(Scheduler* s, uint32_t ticks) {
    if (s->domain_mask != 0) {
        ClockDomain& d = s->domains[std::countr_zero(s->domain_mask)];
        const uint64_t f = d.accumulator + uint64_t(ticks) * 2 * d.numerator;
        const uint64_t den = d.denominator;
        // A short span holds one or two of the domain's ticks: comparing is
        // cheaper than a 64-bit division.
        const uint64_t q = f < den ? 0 : f < 2 * den ? 1 : f < 3 * den ? 2 : f / den;
        d.accumulator = f - q * den;
        d.tick_total += q;
    }
    move_unobserved(s, ticks);
}

// An advance by n whose ticks meet no event but the one clock domain's
// callbacks, the PPU's dots waiting: the ticks between the domain's
// increments pass at once, and each tick that increments it runs the domain
// as the full tick would.
inline SchedStatus run_unobserved_domain(Scheduler* s, uint32_t n) {
    ClockDomain* d = &s->domains[std::countr_zero(s->domain_mask)];
    for (uint32_t ticks = n / 2; ticks > 0;) {
        uint32_t run = 0;
        bool due = false;
        const uint64_t step = 2 * d->numerator;
        uint64_t f = d->accumulator;
        while (run < ticks && !due) {
            ++run;
            f += step;
            due = f >= d->denominator;
        }
        d->accumulator = due ? f - step : f;
        if (!due) {
            move_unobserved(s, run);
            return SCHED_OK;
        }
        move_unobserved(s, run);
        const SchedStatus r = run_domains(s);
        if (r != SCHED_OK) {
            const SchedStatus dots = ppu_catch_up_before(s);
            return dots != SCHED_OK ? dots : r;
        }
        ticks -= run;
    }
    return SCHED_OK;
}

// An advance by n whose ticks meet no event but the clock domains' callbacks
// and the PPU's dots, each tick doing what the full tick would do there: the
// dot step (the dot counter, and the IRQ condition evaluated as off), the
// clock domains, then the PPU dot, unless the dots may wait over the whole
// advance. A domain that fails first has the dots of the ticks before its
// own run, as they would have been.
inline SchedStatus run_unobserved_ticks(Scheduler* s, uint32_t n, bool dots_wait) {
    for (uint32_t left = n; left > 0; left -= 2) {
        s->master_clock += 2;
        s->h += 2;
        const uint16_t h = s->h;
        if ((h & 3) == 2) {
            s->dot_counter = (s->dot_counter + 1) & 0x1FF;
            s->irq_condition = 0;
        }
        SchedStatus r = run_domains(s);
        if (r != SCHED_OK) {
            const SchedStatus d = ppu_catch_up_before(s);
            return d != SCHED_OK ? d : r;
        }
        if (!dots_wait && (h & 3) == 0) {
            r = run_ppu_dots(s, h);
            if (r != SCHED_OK) return r;
        }
    }
    return SCHED_OK;
}

// An advance by n in the cheapest way that does what its ticks would, the
// table's rows an advance can run itself taken in one by one: false, with
// nothing done, when it meets an event only the full ticks run; the ticks
// with their domains and dots when the PPU's dots matter in it; with the
// dots waiting when more than one domain runs; the one domain's callbacks
// alone when it reaches one; else all of it at once.
inline bool advance_unobserved(Scheduler* s, uint32_t n, SchedStatus* result) {
    const uint64_t end = s->master_clock + n;
    const uint64_t ticks = unobserved_until<kAdvanceOwn>(s, kNever);
    if (end > ticks) return false;
    const uint64_t dots = unobserved_until<kOnly<STOP_PPU_DOT>>(s, ticks);
    const uint64_t one_domain = end > dots ? 0 : unobserved_until<kOnly<STOP_DOMAINS>>(s, dots);
    if (end > one_domain) {
        *result = run_unobserved_ticks(s, n, end <= dots);
        return true;
    }
    if (end > unobserved_until<kOnly<STOP_DOMAIN>>(s, one_domain)) {
        *result = run_unobserved_domain(s, n);
        return true;
    }
    pass_unobserved(s, n / 2);
    *result = SCHED_OK;
    return true;
}

// Pays a refresh charged to the S-CPU: the S-CPU's access stretches while time
// (and everything driven by it) keeps running. Only called with a refresh due.
// Its ticks go as an advance's when they can: the refresh just come is the
// line's only one, so none falls due in them, and a tick that fails leaves
// what the tick by tick payment would have left to pay.
[[gnu::noinline]] SchedStatus pay_due_cpu_refresh(Scheduler* s) {
    const uint32_t owed = s->pending_cpu_refresh;
    const uint64_t start = s->master_clock;
    sched_forget_unobserved(s);
    s->pending_cpu_refresh = 0;
    SchedStatus result;
    if (advance_unobserved(s, (owed + 1) & ~1u, &result)) {
        if (result != SCHED_OK) {
            s->pending_cpu_refresh = owed + 2 - uint32_t(s->master_clock - start);
            return result;
        }
        event(s, EVENT_CPU_REFRESH_PAID, 0);
        return SCHED_OK;
    }
    s->pending_cpu_refresh = owed;
    while (s->pending_cpu_refresh != 0) {
        const SchedStatus r = sched_tick(s);
        if (r != SCHED_OK) return r;
        s->pending_cpu_refresh = s->pending_cpu_refresh <= 2 ? 0 : s->pending_cpu_refresh - 2;
    }
    event(s, EVENT_CPU_REFRESH_PAID, 0);
    return SCHED_OK;
}

inline SchedStatus pay_cpu_refresh(Scheduler* s) {
    return s->pending_cpu_refresh == 0 ? SCHED_OK : pay_due_cpu_refresh(s);
}

// The bound worked out again after it was forgotten: out of line, since
// nearly every ask finds it kept and only compares.
[[gnu::noinline]] uint64_t work_out_unobserved(Scheduler* s) {
    s->unobserved_until = unobserved_until<0>(s, kNever);
    return s->unobserved_until;
}

// Whether an advance by n (even, not 0) meets no event at all, by the bound
// kept: worked out again only once forgotten (0), since only unobserved
// moves, which leave it as it is, have come since.
[[gnu::always_inline]] inline bool unobserved(Scheduler* s, uint32_t n) {
    const uint64_t until = s->unobserved_until != 0 ? s->unobserved_until : work_out_unobserved(s);
    return s->master_clock + n <= until;
}

}  // namespace

void sched_init(Scheduler* scheduler, const SchedHooks* hooks) {
    if (scheduler == nullptr) return;
    memset(scheduler, 0, sizeof *scheduler);
    if (hooks != nullptr) scheduler->hooks = *hooks;
    scheduler->htime = 511;
    scheduler->vtime = 511;
    scheduler->line_length = kLineLength;
    scheduler->lines_per_frame = kLinesPerFrame;
    scheduler->vblank_line = kVblankLine;
    scheduler->refresh_position = kRefreshPosition;
    scheduler->hdma_init_position = kHdmaInitPosition;
    scheduler->autojoy_done = 1;  // no read before the first vertical blank
    scheduler->scheduler_event_digest = kDigestBasis;
    fold_word(scheduler, line_word(scheduler));  // the first line begins
}

SchedStatus sched_add_domain(Scheduler* scheduler, uint32_t slot, uint64_t numerator,
                             uint64_t denominator, uint64_t phase, void* user,
                             ClockDomainFn callback) {
    if (scheduler == nullptr || slot >= SCHED_DOMAIN_SLOTS) return SCHED_ARGUMENT;
    sched_forget_unobserved(scheduler);
    if (numerator == 0 || denominator == 0 || phase >= denominator) {
        return fail(scheduler, SCHED_DOMAIN_PROFILE, int32_t(slot));
    }
    ClockDomain& d = scheduler->domains[slot];
    d.numerator = numerator;
    d.denominator = denominator;
    d.tick_total = 0;
    d.accumulator = phase;
    d.user = user;
    d.callback = callback;
    d.active = 1;
    scheduler->domain_until_kept = 0;
    scheduler->domain_mask = uint8_t(scheduler->domain_mask | (1u << slot));
    return SCHED_OK;
}

void sched_set_display(Scheduler* scheduler, uint32_t overscan, uint32_t interlace) {
    if (scheduler == nullptr) return;
    sched_forget_unobserved(scheduler);
    Scheduler* s = scheduler;
    s->overscan = overscan ? 1 : 0;
    s->interlace = interlace ? 1 : 0;
    s->vblank_line = s->overscan ? kVblankLineOverscan : kVblankLine;
    const bool odd_interlace = s->interlace && s->scheduler_field == 1;
    s->lines_per_frame = odd_interlace ? kLinesPerOddInterlaceFrame : kLinesPerFrame;
    s->line_length = (odd_interlace && s->v == 311) ? kLongLineLength : kLineLength;
}

SchedStatus sched_catch_up_ppu(Scheduler* scheduler) {
    if (scheduler == nullptr) return SCHED_ARGUMENT;
    sched_forget_unobserved(scheduler);
    const uint16_t last = uint16_t(scheduler->h & ~3);
    return scheduler->ppu_done_h < last ? run_ppu_dots(scheduler, last) : SCHED_OK;
}

SchedStatus sched_tick(Scheduler* scheduler) {
    if (scheduler == nullptr) return SCHED_ARGUMENT;
    sched_forget_unobserved(scheduler);
    return tick(scheduler);
}

SchedStatus sched_advance(Scheduler* scheduler, uint32_t n) {
    if (scheduler == nullptr) return SCHED_ARGUMENT;
    sched_forget_unobserved(scheduler);
    SchedStatus result;
    if (odd_refused(scheduler, n, &result)) return result;
    if (advance_unobserved(scheduler, n, &result)) return result;
    for (uint32_t left = n; left > 0; left -= 2) {
        const SchedStatus r = tick(scheduler);
        if (r != SCHED_OK) return r;
    }
    return SCHED_OK;
}

namespace {

// Whether an advance by n ends inside the bound kept before it was forgotten
// (kept; 0: none was): then it meets no row of the table, none due now
// either, and passes at once, as the advance would after asking again.
inline bool pass_inside_kept(Scheduler* s, uint64_t kept, uint32_t n) {
    if (kept == 0 || n == 0 || (n & 1) != 0 || s->master_clock + n > kept) return false;
    pass_unobserved(s, n / 2);
    return true;
}

// The S-CPU's time: refresh that falls due while the S-CPU runs is paid by
// stretching its access, before and after each tick. kept: the bound kept
// when the operation began (0: none).
SchedStatus advance_cpu(Scheduler* s, uint32_t n, uint64_t kept) {
    sched_forget_unobserved(s);
    if (pass_inside_kept(s, kept, n)) return SCHED_OK;
    SchedStatus result;
    if (odd_refused(s, n, &result)) return result;
    s->cpu_advance = 1;
    // A refresh is paid before each tick and after it. Once one has been paid
    // none is left, so the payment before a tick can only find one that an
    // earlier, failed advance left: it is made once, before the first tick.
    result = n > 0 ? pay_cpu_refresh(s) : SCHED_OK;
    if (result == SCHED_OK && advance_unobserved(s, n, &result)) {
        s->cpu_advance = 0;
        return result;
    }
    for (uint32_t left = n; left > 0 && result == SCHED_OK; left -= 2) {
        result = tick(s);
        if (result != SCHED_OK) break;
        result = pay_cpu_refresh(s);
    }
    s->cpu_advance = 0;
    return result;
}

}  // namespace

SchedStatus sched_advance_cpu(Scheduler* scheduler, uint32_t n) {
    if (scheduler == nullptr) return SCHED_ARGUMENT;
    return advance_cpu(scheduler, n, scheduler->unobserved_until);
}

bool sched_advance_unobserved(Scheduler* scheduler, uint32_t n) {
    Scheduler* s = scheduler;
    if (s == nullptr || n == 0 || (n & 1) != 0 || !unobserved(s, n)) return false;
    pass_unobserved(s, n / 2);
    return true;
}

uint64_t sched_unobserved_bound(Scheduler* scheduler, uint64_t caller_stop) {
    return scheduler != nullptr ? unobserved_until<0>(scheduler, caller_stop) : 0;
}

// DMA's time: a refresh that falls inside DMA delays the rest of the transfer.
SchedStatus sched_advance_dma(Scheduler* scheduler, uint32_t n) {
    if (scheduler == nullptr) return SCHED_ARGUMENT;
    sched_forget_unobserved(scheduler);
    Scheduler* s = scheduler;
    SchedStatus result;
    if (odd_refused(s, n, &result)) return result;
    s->dma_depth += 1;
    if (advance_unobserved(s, n, &result)) {
        s->dma_depth -= 1;
        return result;
    }
    result = SCHED_OK;
    uint32_t left = n;
    while (left > 0 || s->pending_dma_stall != 0) {
        const bool stalled = s->pending_dma_stall != 0;
        result = tick(s);
        if (result != SCHED_OK) break;
        if (stalled) {
            s->pending_dma_stall = s->pending_dma_stall <= 2 ? 0 : s->pending_dma_stall - 2;
        } else {
            left -= 2;
        }
    }
    s->dma_depth -= 1;
    return result;
}

SchedStatus sched_cpu_access(Scheduler* scheduler, uint32_t speed) {
    if (scheduler == nullptr) return SCHED_ARGUMENT;
    // The speed is none of the bound's inputs: it stays good for the advance
    // unless DMA runs first.
    uint64_t kept = scheduler->unobserved_until;
    sched_forget_unobserved(scheduler);
    scheduler->last_access_speed = speed;
    if (sched_dma_due(scheduler)) {
        const SchedStatus r = sched_service_dma(scheduler);
        if (r != SCHED_OK) return r;
        kept = 0;
    }
    return advance_cpu(scheduler, speed, kept);
}

// With the cycle unobserved (no DMA is due then either), sched_cpu_access
// would serve no DMA and its advance would pass the cycle at once: the same
// move as here. No access follows, so the bound kept stays good.
SchedStatus sched_cpu_internal(Scheduler* scheduler, uint32_t clocks) {
    if (scheduler == nullptr) return SCHED_ARGUMENT;
    Scheduler* s = scheduler;
    if (clocks != 0 && (clocks & 1) == 0 && unobserved(s, clocks)) {
        s->last_access_speed = clocks;
        pass_unobserved(s, clocks / 2);
        return SCHED_OK;
    }
    return sched_cpu_access(s, clocks);
}

// Serves at most one DMA request: an HDMA line first, then HDMA initialisation,
// then general DMA. The first call after a trigger is skipped (the hold), so DMA
// runs at the second S-CPU access after it.
SchedStatus sched_service_dma(Scheduler* scheduler) {
    if (scheduler == nullptr) return SCHED_ARGUMENT;
    sched_forget_unobserved(scheduler);
    Scheduler* s = scheduler;
    if (s->dma_hold > 0) {
        s->dma_hold -= 1;
        return SCHED_OK;
    }
    uint32_t kind;
    uint8_t channels;
    if (s->hdma_line_pending) {
        s->hdma_line_pending = 0;
        kind = SCHED_DMA_HDMA_LINE;
        channels = s->scheduler_hdma_enable_mask;
    } else if (s->hdma_init_pending) {
        s->hdma_init_pending = 0;
        channels = s->scheduler_hdma_enable_mask;
        if (channels == 0) return SCHED_OK;
        kind = SCHED_DMA_HDMA_INIT;
    } else if (s->scheduler_dma_pending_mask != 0) {
        channels = s->scheduler_dma_pending_mask;
        s->scheduler_dma_pending_mask = 0;
        kind = SCHED_DMA_GENERAL;
    } else {
        return SCHED_OK;
    }
    const SchedHook& hook = s->hooks.dma_request;
    if (hook.dma_request == nullptr) return fail(s, SCHED_DMA_UNAVAILABLE, channels);
    const uint32_t r = hook.dma_request(hook.user, kind, channels);
    if (r != 0) return fail(s, r, channels);
    event(s, EVENT_DMA_DONE, (uint64_t(kind) << 8) | channels);
    return SCHED_OK;
}

// One idle step while the S-CPU waits: STP never ends; WAI ends when an NMI is
// pending or the IRQ line is set (whatever the S-CPU's I flag), after 12 clocks.
SchedStatus sched_idle(Scheduler* scheduler) {
    if (scheduler == nullptr) return SCHED_ARGUMENT;
    sched_forget_unobserved(scheduler);
    Scheduler* s = scheduler;
    if (s->stp) return fail(s, SCHED_STP_REQUIRES_RESET, 0);
    if (!s->wai) return SCHED_OK;
    if (s->nmi_pending || s->scheduler_irq_line) {
        const SchedStatus r = sched_advance_cpu(s, kIdleWakeClocks);
        if (r == SCHED_OK) s->wai = 0;
        return r;
    }
    return tick(s);
}

void sched_set_wai(Scheduler* scheduler) {
    if (scheduler != nullptr) scheduler->wai = 1;
}

void sched_set_stp(Scheduler* scheduler) {
    if (scheduler != nullptr) scheduler->stp = 1;
}

int sched_take_nmi(Scheduler* scheduler) {
    if (scheduler == nullptr || !scheduler->nmi_pending) return 0;
    scheduler->nmi_pending = 0;
    return 1;
}

int sched_irq_line(const Scheduler* scheduler) {
    return (scheduler != nullptr && scheduler->scheduler_irq_line) ? 1 : 0;
}

// $4210 RDNMI, $4211 TIMEUP and $4212 HVBJOY. The bus merges the open-bus bits;
// only the bits the scheduler drives are given here.
BusStatus sched_cpu_io_read(void* scheduler, uint16_t address, uint8_t* out) {
    Scheduler* s = static_cast<Scheduler*>(scheduler);
    if (s == nullptr || out == nullptr) return BUS_ARGUMENT;
    sched_forget_unobserved(s);
    switch (address) {
    case 0x4210:
        *out = s->nmi_flag ? 0x80 : 0x00;
        // A read that meets the flag being set at the start of vertical blank keeps it.
        if (!(s->v == s->vblank_line && s->h < 6)) s->nmi_flag = 0;
        return BUS_OK;
    case 0x4211:
        *out = s->scheduler_irq_flag ? 0x80 : 0x00;
        if (s->scheduler_irq_flag && s->irq_delay == 0) {
            s->scheduler_irq_flag = 0;
            s->scheduler_irq_line = 0;
        }
        return BUS_OK;
    case 0x4212: {
        uint8_t value = 0;
        if (s->v >= s->vblank_line) value |= 0x80;
        if (uint16_t(s->h - 4) > 1092) value |= 0x40;
        if (s->scheduler_autojoy_active) value |= 0x01;
        *out = value;
        return BUS_OK;
    }
    default:
        return BUS_TIMING_UNAVAILABLE;
    }
}

// $4200 NMITIMEN, $4207-$420A HTIME/VTIME, $420B MDMAEN and $420C HDMAEN.
BusStatus sched_cpu_io_write(void* scheduler, uint16_t address, uint8_t value) {
    Scheduler* s = static_cast<Scheduler*>(scheduler);
    if (s == nullptr) return BUS_ARGUMENT;
    sched_forget_unobserved(s);
    switch (address) {
    case 0x4200: {
        const uint8_t old = s->nmitimen;
        s->nmitimen = value;
        if (s->nmi_flag && (value & 0x80) && !(old & 0x80)) s->nmi_pending = 1;
        if ((value & 0x30) == 0) {
            s->irq_delay = 0;
            s->scheduler_irq_flag = 0;
            s->scheduler_irq_line = 0;
            s->irq_condition = 0;
        } else {
            evaluate_irq(s);
        }
        return BUS_OK;
    }
    case 0x4207:
    case 0x4208:
    case 0x4209:
    case 0x420A: {
        // $4207/$4209 give the low byte of HTIME/VTIME, $4208/$420A bit 8.
        uint16_t& timer = address <= 0x4208 ? s->htime : s->vtime;
        if (address & 1)
            timer = uint16_t((timer & 0x100) | value);
        else
            timer = uint16_t((timer & 0xFF) | ((value & 1) << 8));
        evaluate_irq(s);
        return BUS_OK;
    }
    case 0x420B:
        if (value != 0) {
            s->scheduler_dma_pending_mask |= value;
            s->dma_hold = 1;
        }
        return BUS_OK;
    case 0x420C:
        s->scheduler_hdma_enable_mask = value;
        return BUS_OK;
    default:
        return BUS_TIMING_UNAVAILABLE;
    }
}

const char* sched_status_name(uint32_t code) {
    static const char* const kNames[] = {
        "OK", "ARGUMENT", "ODD_MASTER_CLOCK", "DOMAIN_PROFILE", "DOMAIN_CALLBACK",
        "DMA_UNAVAILABLE", "INPUT_UNAVAILABLE", "STP_REQUIRES_RESET",
    };
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "INVALID";
}
