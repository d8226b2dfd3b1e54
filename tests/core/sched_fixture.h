// A scheduler with fake hooks that record every call, shared by the scheduler tests.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/sched.h"

struct HookCall {
    uint32_t a;  // kind / step / V
    uint32_t b;  // channels / enabled / H
    uint64_t clock;
    uint16_t v;
    uint16_t h;
    uint32_t speed;  // the last access speed when the hook ran
};

struct HookRecorder {
    Scheduler* scheduler = nullptr;
    std::vector<HookCall> dma;
    std::vector<HookCall> joy;
    uint64_t dots = 0;
    HookCall first_dot{};
    HookCall last_dot{};
    uint32_t dma_result = 0;
    uint32_t joy_result = 0;
    uint32_t joy_fail_step = 0xFFFFFFFF;
    uint32_t dot_result = 0;
    uint64_t dot_fail_clock = 0;
};

inline uint32_t record_dma(void* user, uint32_t kind, uint8_t channels) {
    auto* r = static_cast<HookRecorder*>(user);
    r->dma.push_back({kind, channels, r->scheduler->master_clock, r->scheduler->v, r->scheduler->h,
                      r->scheduler->last_access_speed});
    return r->dma_result;
}

inline uint32_t record_joy(void* user, uint32_t step, uint32_t enabled) {
    auto* r = static_cast<HookRecorder*>(user);
    r->joy.push_back({step, enabled, r->scheduler->master_clock, r->scheduler->v, r->scheduler->h,
                      r->scheduler->last_access_speed});
    return step == r->joy_fail_step ? r->joy_result : 0;
}

inline uint32_t record_dot(void* user, uint64_t master_clock, uint16_t v, uint16_t h) {
    auto* r = static_cast<HookRecorder*>(user);
    const HookCall call{v, h, master_clock, v, h, r->scheduler->last_access_speed};
    if (r->dots == 0) r->first_dot = call;
    r->last_dot = call;
    r->dots += 1;
    return master_clock == r->dot_fail_clock ? r->dot_result : 0;
}

// The event fold as the digest defines it, written out for the expected values.
inline uint64_t fold_event(uint64_t d, uint64_t w) {
    return d ^ (w + 0x9E3779B97F4A7C15ull + (d << 6) + (d >> 2));
}
inline uint64_t event_word(uint64_t tag, uint64_t v, uint64_t h, uint64_t clock, uint64_t x) {
    return (tag << 56) ^ (v << 40) ^ (h << 24) ^ clock ^ x;
}

class SchedTest : public ::testing::Test {
protected:
    void SetUp() override { init(true, true, true); }

    // Rebuilds the scheduler with the chosen fake hooks set.
    void init(bool dma, bool joy, bool dot) {
        rec = HookRecorder{};
        rec.scheduler = &s;
        SchedHooks hooks{};
        hooks.dma_request.user = &rec;
        if (dma) hooks.dma_request.dma_request = record_dma;
        hooks.autojoy_step.user = &rec;
        if (joy) hooks.autojoy_step.autojoy_step = record_joy;
        hooks.ppu_dot.user = &rec;
        if (dot) hooks.ppu_dot.ppu_dot = record_dot;
        sched_init(&s, &hooks);
    }

    // Plain ticks until the raster stands at (v, h); at most two frames.
    void run_to(uint16_t v, uint16_t h) {
        for (uint32_t i = 0; i < 430000; ++i) {
            if (s.v == v && s.h == h) return;
            ASSERT_EQ(sched_tick(&s), SCHED_OK);
        }
        FAIL() << "raster " << v << ":" << h << " not reached";
    }

    void ticks(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(sched_tick(&s), SCHED_OK);
    }

    uint8_t io_read(uint16_t address) {
        uint8_t value = 0xEE;
        EXPECT_EQ(sched_cpu_io_read(&s, address, &value), BUS_OK);
        return value;
    }

    void io_write(uint16_t address, uint8_t value) {
        EXPECT_EQ(sched_cpu_io_write(&s, address, value), BUS_OK);
    }

    Scheduler s{};
    HookRecorder rec;
};
