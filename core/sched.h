// The master-clock scheduler: the machine's time, the PAL raster, NMI, H/V IRQ,
// the auto-joypad read, DRAM refresh, the HDMA triggers, the clock domains that
// drive other processors at their own rates, WAI/STP idling, the interrupt and
// timer registers ($4200, $4207-$420C, $4210-$4212) and the event digest.
//
// Time is counted in master clocks (21,281,370 a second) and always moves in
// steps of 2 (one `sched_tick`). Nothing runs on its own: time passes only when
// the S-CPU's timed accesses, the WAI idle step, DMA or the power-on advance ask.
#pragma once

#include <cstdint>

#include "core/bus.h"

// Result space of the scheduler and its hooks. A hook's own nonzero code is
// passed on (and recorded) unchanged, so a SchedStatus may hold any value;
// `sched_status_name` names everything above 7 "INVALID".
enum SchedStatus : uint32_t {
    SCHED_OK = 0,
    SCHED_ARGUMENT = 1,            // null scheduler or out pointer, slot above 2 (never recorded)
    SCHED_ODD_MASTER_CLOCK = 2,    // an advance by an odd number of master clocks
    SCHED_DOMAIN_PROFILE = 3,      // zero numerator/denominator, or phase not below the denominator
    SCHED_DOMAIN_CALLBACK = 4,     // a clock domain's callback failed; the PPU dot hook's failure code
    SCHED_DMA_UNAVAILABLE = 5,     // DMA due with no DMA hook, or the hook failed
    SCHED_INPUT_UNAVAILABLE = 6,   // auto-joypad enabled with no auto-joypad hook
    SCHED_STP_REQUIRES_RESET = 7,  // the S-CPU idles after STP
};

// DMA request kinds passed to the DMA request hook.
enum : uint32_t {
    SCHED_DMA_GENERAL = 1,
    SCHED_DMA_HDMA_INIT = 2,
    SCHED_DMA_HDMA_LINE = 3,
};

// Hook callbacks. Each returns 0 or a failure code.
// DMA request: kind (SCHED_DMA_*) and the channel mask.
typedef uint32_t (*SchedDmaRequestFn)(void* user, uint32_t kind, uint8_t channels);
// Auto-joypad step: step 0-34, enabled = NMITIMEN bit 0 (0 or 1).
typedef uint32_t (*SchedAutojoyStepFn)(void* user, uint32_t step, uint32_t enabled);
// PPU dot: called every 4 master clocks with the clock and raster after the tick.
typedef uint32_t (*SchedPpuDotFn)(void* user, uint64_t master_clock, uint16_t v, uint16_t h);
// PPU dots in one call: the dots H = h_first, h_first + 4, ... h_last of line
// v, as that many dot calls in order would run them; a failure stops at its
// dot, which goes to *failed_h, with the dot's code.
typedef uint32_t (*SchedPpuDotsFn)(void* user, uint16_t v, uint16_t h_first, uint16_t h_last,
                                   uint16_t* failed_h);
// Clock-domain callback: called when the domain's tick total has grown.
typedef uint32_t (*ClockDomainFn)(void* user, uint64_t new_total, uint64_t old_total);

// One hook: the user pointer and its callback. Which member of the union is
// meaningful depends on the hook's place in `SchedHooks`.
struct SchedHook {
    void* user;
    union {
        SchedDmaRequestFn dma_request;    // in SchedHooks::dma_request
        SchedAutojoyStepFn autojoy_step;  // in SchedHooks::autojoy_step
        SchedPpuDotFn ppu_dot;            // in SchedHooks::ppu_dot
    };
};

// The three hooks, in this order; filled by machine construction and copied by
// `sched_init`. A null callback means the hook is not set. ppu_dots, when
// set beside ppu_dot, takes the same user and runs dots the scheduler let
// wait (see ppu_unobserved_h) in one call.
struct SchedHooks {
    SchedHook dma_request;   // user: the DmaController, callback dma_request
    SchedHook autojoy_step;  // user: the JoyPorts, callback joy_autojoy_step
    SchedHook ppu_dot;       // user: the Ppu, callback ppu_render_dot
    SchedPpuDotsFn ppu_dots; // ppu_render_dots
};

// A unit driven at its own rate: numerator ticks per denominator master clocks.
// The accumulator always stays below the denominator.
struct ClockDomain {
    uint64_t numerator;
    uint64_t denominator;
    uint64_t tick_total;   // ticks delivered since registration
    uint64_t accumulator;  // fractional part, in units of 1/denominator tick
    void* user;
    ClockDomainFn callback;  // may be null: the total still grows
    // The unit's own word on when it next has work: the callback is made only
    // once tick_total has reached this (0, as registered: at every tick that
    // grows the total). The APU sets it to the total at which its next
    // S-SMP cycle falls due, since a call before that would run nothing.
    uint64_t callback_total;
    uint8_t active;
};

enum : uint32_t {
    SCHED_DOMAIN_SLOTS = 3,
    SCHED_DOMAIN_APU = 0,  // slot 0 is the APU
};

// V and H together, as reported for a failure.
struct SchedRaster {
    uint16_t v;
    uint16_t h;
};

// The machine's time. Other units read fields directly: the APU `master_clock`
// and domains[0].tick_total; the PPU v, h, vblank_line, dot_counter,
// line_counter and scheduler_field; the DMA controller master_clock,
// last_access_speed, hdma_init_pending, hdma_line_pending, dma_hold and
// scheduler_hdma_enable_mask (it clears the pending flags it serves and
// decrements dma_hold); the diagnostics the reported fields.
struct Scheduler {
    SchedHooks hooks;
    // One cache line a domain: every tick that moves time reads and writes
    // the active ones.
    alignas(64) ClockDomain domains[SCHED_DOMAIN_SLOTS];

    // Failure record: the last failure recorded (never cleared until sched_init).
    uint32_t scheduler_stop;           // a SchedStatus or a hook's own code; 0 = none
    uint64_t scheduler_failure_clock;  // master_clock at the failure
    SchedRaster scheduler_failure_raster;
    int32_t scheduler_failure_value;   // n, slot, callback code, channel mask, step or 0

    uint64_t master_clock;  // always even
    uint64_t frame;         // frames completed since sched_init

    uint64_t scheduler_event_count;
    uint64_t scheduler_event_digest;

    uint64_t autojoy_next_clock;  // master clock of the next auto-joypad step

    uint32_t pending_cpu_refresh;  // refresh clocks still to be paid by the S-CPU
    uint32_t pending_dma_stall;    // refresh clocks still to be paid inside DMA
    uint32_t last_access_speed;    // master clocks of the S-CPU's last write or internal cycle

    uint16_t v;                   // line, 0 .. lines_per_frame - 1
    uint16_t h;                   // master clocks into the line, even, 0 .. line_length
    uint16_t line_length;         // 1,364 (1,368 for line 311 of the odd interlace field)
    uint16_t lines_per_frame;     // 312 (313 for the odd interlace field)
    uint16_t vblank_line;         // 225 (240 with overscan)
    uint16_t refresh_position;    // 538 - (line start clock & 7)
    uint16_t hdma_init_position;  // 12 + (line start clock & 7)
    uint16_t htime;               // 9 bits
    uint16_t vtime;               // 9 bits
    uint16_t dot_counter;         // 9 bits, compared with HTIME
    uint16_t line_counter;        // 9 bits, compared with VTIME
    // The PPU's dots may wait: the dots of line v up to H = ppu_done_h have
    // been run; those after it, up to h, wait, and may only while they are
    // at most ppu_unobserved_h, the last H of the line up to which the PPU has
    // said its dots will neither stop nor publish nor change anything but
    // its work frame (0: every dot runs at once). The waiting dots are run
    // before anything can see the PPU: a PPU register access, any full
    // tick, and `sched_catch_up_ppu`. Both are 0 at the start of a line.
    uint16_t ppu_done_h;
    uint16_t ppu_unobserved_h;

    uint8_t scheduler_field;  // interlace field, toggled every frame
    uint8_t overscan;
    uint8_t interlace;
    uint8_t nmitimen;  // the scheduler's copy of $4200
    uint8_t nmi_flag;
    uint8_t nmi_pending;
    uint8_t scheduler_irq_flag;
    uint8_t scheduler_irq_line;
    uint8_t irq_condition;  // last evaluated H/V IRQ condition
    uint8_t irq_delay;      // dot steps until the flag (at 1) and the line (at 0) change
    uint8_t scheduler_autojoy_active;  // auto-joypad read busy ($4212 bit 0)
    uint8_t autojoy_done;
    uint8_t autojoy_step;  // 0-34
    uint8_t scheduler_dma_pending_mask;  // general DMA channels requested by $420B
    uint8_t scheduler_hdma_enable_mask;  // $420C
    uint8_t hdma_init_pending;
    uint8_t hdma_line_pending;
    uint8_t dma_hold;  // service calls to skip before DMA may run
    uint8_t wai;
    uint8_t stp;
    uint8_t dma_depth;    // nesting count of sched_advance_dma
    uint8_t cpu_advance;  // set while sched_advance_cpu runs
    uint8_t domain_mask;  // bit i set exactly when domains[i].active, so a tick visits only those
    // 1: the reference mode. No time passes unobserved, not even in part, so
    // every tick runs on its own with all its tests, and the units it drives
    // take their plain paths too (the APU, the PPU, the code guard's row);
    // the results must be the same as with the fast paths, which a test
    // compares.
    uint8_t reference_mode;
    // The master clock up to which the S-CPU's time may pass unobserved (see
    // sched_advance_unobserved), worked out when last asked and kept while
    // only such moves follow; every other operation of the scheduler sets it
    // to 0, "ask again", as does anything else that changes what it rests on
    // (sched_forget_unobserved).
    uint64_t unobserved_until;
    // The clock domain's row of that bound, kept apart since time passing
    // does not move it: the last clock before the one domain's next
    // callback, worked out for callback_total = domain_until_total and good
    // while the clock has not passed it (domain_until_kept: worked out).
    uint64_t domain_until;
    uint64_t domain_until_total;
    uint8_t domain_until_kept;
    // How often the kept bound was dropped. While it stays the same, the
    // S-CPU's time has passed only in unobserved moves: no timed access
    // outside ROM and known WRAM, no write, no event, no interrupt.
    uint64_t unobserved_resets;
};

// Drop the kept bound for unobserved time: every scheduler operation other
// than an unobserved move calls this, as does any unit that changes what the
// bound rests on. Ignores null.
inline void sched_forget_unobserved(Scheduler* scheduler) {
    if (scheduler == nullptr) return;
    scheduler->unobserved_until = 0;
    scheduler->unobserved_resets++;
}

// Zero the record, copy the hooks (null hooks leave all hooks unset) and set the
// power-on geometry and the first event. A null scheduler is ignored.
void sched_init(Scheduler* scheduler, const SchedHooks* hooks);

// Register a clock domain in slot 0-2.
SchedStatus sched_add_domain(Scheduler* scheduler, uint32_t slot, uint64_t numerator,
                             uint64_t denominator, uint64_t phase, void* user,
                             ClockDomainFn callback);

// Overscan and interlace from the PPU (reset and SETINI); flags are nonzero/zero.
void sched_set_display(Scheduler* scheduler, uint32_t overscan, uint32_t interlace);

// One step of 2 master clocks. Every advance is made of these.
SchedStatus sched_tick(Scheduler* scheduler);

// n master clocks of plain ticks (the power-on advance).
SchedStatus sched_advance(Scheduler* scheduler, uint32_t n);
// n master clocks on behalf of the S-CPU, paying DRAM refresh.
SchedStatus sched_advance_cpu(Scheduler* scheduler, uint32_t n);
// n master clocks on behalf of DMA, paying refresh stalls.
SchedStatus sched_advance_dma(Scheduler* scheduler, uint32_t n);
// n master clocks on behalf of the S-CPU in one move, when they pass
// unobserved: nothing in them can observe the machine or change what it does
// (sched.cpp's table of stops: no event, refresh, HDMA or joypad step, the
// IRQ off, the PPU's dots may wait, no clock domain's unit has work due,
// nothing due now). True when it moved; false, with nothing done, otherwise.
// A timed access of memory whose bytes do not change with time (ROM, WRAM)
// may then make its whole cycle at once.
bool sched_advance_unobserved(Scheduler* scheduler, uint32_t n);
// The master clock up to which the S-CPU's time may now pass unobserved and
// no later than caller_stop, the caller's own next stop (UINT64_MAX: none):
// every advance that ends at or before it passes sched_advance_unobserved,
// one by one or in one move. The current clock when none does; 0 for null.
uint64_t sched_unobserved_bound(Scheduler* scheduler, uint64_t caller_stop);
// An S-CPU write or internal cycle: remember speed, serve due DMA, advance speed.
SchedStatus sched_cpu_access(Scheduler* scheduler, uint32_t speed);
// An S-CPU internal cycle (no access follows): as sched_cpu_access, in one
// move when it passes unobserved.
SchedStatus sched_cpu_internal(Scheduler* scheduler, uint32_t clocks);
// Run the DMA that is due (called at the start of every timed S-CPU access).
SchedStatus sched_service_dma(Scheduler* scheduler);
// Whether sched_service_dma has anything to do (a hold to count down or a
// request to serve); when it has not, the call may be left out. Inline: it is
// asked at every timed S-CPU access. False for null.
inline bool sched_dma_due(const Scheduler* scheduler) {
    return scheduler != nullptr && (scheduler->dma_hold | scheduler->hdma_line_pending |
                                    scheduler->hdma_init_pending | scheduler->scheduler_dma_pending_mask) != 0;
}
// Run the PPU dots that wait (see ppu_unobserved_h). A failure is recorded as
// at the dot's own tick would be; the PPU's promise makes it not happen.
SchedStatus sched_catch_up_ppu(Scheduler* scheduler);
// One idle step of the S-CPU while WAI or STP is set.
SchedStatus sched_idle(Scheduler* scheduler);

void sched_set_wai(Scheduler* scheduler);
void sched_set_stp(Scheduler* scheduler);
// 1 when an NMI was pending (and clears it), else 0.
int sched_take_nmi(Scheduler* scheduler);
// 1 while the IRQ line is set, else 0 (also for null).
int sched_irq_line(const Scheduler* scheduler);

// The bus's CPU_IO owner (user = the Scheduler): $4210-$4212 reads and $4200,
// $4207-$420C writes. Results: BUS_OK, BUS_ARGUMENT for a null scheduler or out
// pointer, BUS_TIMING_UNAVAILABLE for any other address.
BusStatus sched_cpu_io_read(void* scheduler, uint16_t address, uint8_t* out);
BusStatus sched_cpu_io_write(void* scheduler, uint16_t address, uint8_t value);

// Constant text of a SchedStatus; "INVALID" above 7.
const char* sched_status_name(uint32_t code);
