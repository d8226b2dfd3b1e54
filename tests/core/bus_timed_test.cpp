// Tests of the timed S-CPU bus cycles: the master clocks each cycle takes,
// the moment a read samples and a write lands, the multiply/divide unit's
// step per cycle, cycle counting, and the failures of a cycle.
#include "core/bus.h"
#include "core/sched.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// An owner that notes the master clock at which the bus reached it.
struct ClockedOwner {
    const Scheduler* scheduler = nullptr;
    uint64_t seen_clock = 0;
    uint8_t value = 0;
    uint8_t written = 0;

    static BusStatus read(void* user, uint16_t, uint8_t* out)
    {
        auto* self = static_cast<ClockedOwner*>(user);
        self->seen_clock = self->scheduler->master_clock;
        *out = self->value;
        return BUS_OK;
    }
    static BusStatus write(void* user, uint16_t, uint8_t value)
    {
        auto* self = static_cast<ClockedOwner*>(user);
        self->seen_clock = self->scheduler->master_clock;
        self->written = value;
        return BUS_OK;
    }
    BusOwner entry() { return BusOwner{this, &ClockedOwner::read, &ClockedOwner::write}; }
};

class BusTimedTest : public ::testing::Test {
protected:
    std::vector<uint8_t> rom = std::vector<uint8_t>(BUS_ROM_SIZE, 0xEA);
    std::unique_ptr<Bus> bus = std::make_unique<Bus>();
    std::unique_ptr<Scheduler> scheduler = std::make_unique<Scheduler>();
    ClockedOwner ppu, input;

    void SetUp() override { init(POWER_ON_ZERO_WRAM); }
    void init(PowerOnProfile profile)
    {
        SchedHooks hooks{};
        sched_init(scheduler.get(), &hooks);
        ppu.scheduler = scheduler.get();
        input.scheduler = scheduler.get();
        BusOwnerTable table{};
        table.ppu = ppu.entry();
        table.input = input.entry();
        std::memset(bus.get(), 0, sizeof(Bus));
        ASSERT_EQ(bus_init(bus.get(), rom.data(), rom.size(), &table, profile), BUS_OK);
        bus_set_scheduler(bus.get(), scheduler.get());
    }
    uint64_t clock() const { return scheduler->master_clock; }
};

TEST_F(BusTimedTest, ReadSamplesFourClocksBeforeTheEndOfItsCycle)
{
    uint8_t value = 0;
    ppu.value = 0x3C;
    ASSERT_EQ(bus_timed_read(bus.get(), 0x002137, &value), 1);  // a 6-clock access
    EXPECT_EQ(value, 0x3C);
    EXPECT_EQ(ppu.seen_clock, 2u);
    EXPECT_EQ(clock(), 6u);

    ASSERT_EQ(bus_timed_read(bus.get(), 0x004016, &value), 1);  // a 12-clock access
    EXPECT_EQ(input.seen_clock, 6u + 8u);
    EXPECT_EQ(clock(), 18u);

    ASSERT_EQ(bus_timed_read(bus.get(), 0x808000, &value), 1);  // slow ROM
    EXPECT_EQ(clock(), 26u);
    bus->memsel = 1;
    ASSERT_EQ(bus_timed_read(bus.get(), 0x808000, &value), 1);  // fast ROM
    EXPECT_EQ(clock(), 32u);
    ASSERT_EQ(bus_timed_read(bus.get(), 0x008000, &value), 1);  // bank $00 stays slow
    EXPECT_EQ(clock(), 40u);
    EXPECT_EQ(bus->timing.counted_cycles, 5);
    // A read leaves the last access speed as it was.
    EXPECT_EQ(scheduler->last_access_speed, 0u);
}

TEST_F(BusTimedTest, WriteLandsAtTheEndOfItsCycle)
{
    ASSERT_EQ(bus_timed_write(bus.get(), 0x002100, 0x8F), 1);
    EXPECT_EQ(ppu.written, 0x8F);
    EXPECT_EQ(ppu.seen_clock, 6u);
    EXPECT_EQ(scheduler->last_access_speed, 6u);

    ASSERT_EQ(bus_timed_write(bus.get(), 0x004016, 0x01), 1);
    EXPECT_EQ(input.seen_clock, 18u);
    EXPECT_EQ(scheduler->last_access_speed, 12u);

    ASSERT_EQ(bus_timed_write(bus.get(), 0x7E0000, 0x01), 1);
    EXPECT_EQ(clock(), 26u);
    EXPECT_EQ(scheduler->last_access_speed, 8u);

    ASSERT_EQ(bus_internal_cycle(bus.get()), 1);
    EXPECT_EQ(clock(), 32u);
    EXPECT_EQ(scheduler->last_access_speed, 6u);
    EXPECT_EQ(bus->timing.counted_cycles, 4);
}

TEST_F(BusTimedTest, EveryCycleStepsTheMultiplierBeforeItsAccess)
{
    // WRMPYA = $80 adds the multiplier only in the eighth step, so the
    // product appears exactly in the cycle that makes that step: the write
    // of $4203 itself steps before the multiplication starts.
    ASSERT_EQ(bus_timed_write(bus.get(), 0x004202, 0x80), 1);
    ASSERT_EQ(bus_timed_write(bus.get(), 0x004203, 0x34), 1);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(bus_internal_cycle(bus.get()), 1);
    uint8_t high = 0xFF;
    ASSERT_EQ(bus_timed_read(bus.get(), 0x004217, &high), 1);  // seventh step
    EXPECT_EQ(high, 0x00);
    ASSERT_EQ(bus_timed_read(bus.get(), 0x004217, &high), 1);  // eighth step
    EXPECT_EQ(high, 0x1A);
    EXPECT_EQ(bus->math.multiply_steps, 0);

    // An untimed read (as DMA makes it) does not step the unit.
    ASSERT_EQ(bus_timed_write(bus.get(), 0x004203, 0x01), 1);
    uint8_t low = 0;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(bus_read(bus.get(), 0x004216, &low), BUS_OK);
    EXPECT_EQ(bus->math.multiply_steps, 8);
}

TEST_F(BusTimedTest, MissingSchedulerFailsEveryCycle)
{
    bus_set_scheduler(bus.get(), nullptr);
    uint8_t value = 0x77;
    EXPECT_EQ(bus_timed_read(bus.get(), 0x1FFFFFF, &value), 0);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(bus->bus_stop, BUS_TIMING_UNAVAILABLE);
    EXPECT_EQ(bus->bus_failure_address, 0xFFFFFFu);
    EXPECT_EQ(bus->bus_failure_value, 0);

    EXPECT_EQ(bus_timed_write(bus.get(), 0x7E1234, 0x5A), 0);
    EXPECT_EQ(bus->bus_failure_address, 0x7E1234u);
    EXPECT_EQ(bus->bus_failure_value, 0x5A);
    EXPECT_EQ(bus->wram[0x1234], 0);  // nothing was written

    EXPECT_EQ(bus_internal_cycle(bus.get()), 0);
    EXPECT_EQ(bus->bus_stop, BUS_TIMING_UNAVAILABLE);
    EXPECT_EQ(bus->bus_failure_address, 0u);
    EXPECT_EQ(bus->timing.counted_cycles, 0);
    EXPECT_EQ(bus->math.multiply_steps, 0);
}

TEST_F(BusTimedTest, FailedAccessKeepsTheBusStatus)
{
    init(POWER_ON_UNKNOWN_WRAM);
    uint8_t value = 0x77;
    EXPECT_EQ(bus_timed_read(bus.get(), 0x7E0040, &value), 0);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(bus->bus_stop, BUS_UNKNOWN_WRAM);
    EXPECT_EQ(bus->bus_failure_address, 0x7E0040u);
    EXPECT_EQ(clock(), 4u);  // the last 4 clocks of the cycle did not pass
    EXPECT_EQ(bus->timing.counted_cycles, 0);
    EXPECT_EQ(bus_read_status(bus.get(), 0x7E0040, &value), BUS_UNKNOWN_WRAM);
}

TEST_F(BusTimedTest, DmaFailureInsideACycleIsNamedAtTheAccess)
{
    // Every kind of cycle serves due DMA first. A general DMA request as a
    // $420B write leaves it is served at the second access; with no DMA hook
    // the scheduler refuses it and the cycle fails before its own clocks.
    enum Kind { READ, WRITE, INTERNAL };
    const struct {
        Kind kind;
        uint32_t failure_address;
        uint8_t failure_value;
    } cases[] = {{READ, 0x7E0011, 0x00}, {WRITE, 0x7E0011, 0x66}, {INTERNAL, 0, 0}};
    for (const auto& c : cases) {
        init(POWER_ON_ZERO_WRAM);
        scheduler->scheduler_dma_pending_mask = 0x01;
        scheduler->dma_hold = 1;
        ASSERT_EQ(bus_timed_write(bus.get(), 0x7E0010, 0x55), 1);
        const uint64_t before = clock();
        uint8_t value = 0x77;
        int result = 1;
        switch (c.kind) {
        case READ: result = bus_timed_read(bus.get(), 0x7E0011, &value); break;
        case WRITE: result = bus_timed_write(bus.get(), 0x7E0011, 0x66); break;
        case INTERNAL: result = bus_internal_cycle(bus.get()); break;
        }
        EXPECT_EQ(result, 0) << c.kind;
        EXPECT_EQ(clock(), before) << c.kind;
        EXPECT_EQ(value, 0x77) << c.kind;
        EXPECT_EQ(bus->bus_stop, BUS_TIMING_UNAVAILABLE) << c.kind;
        EXPECT_EQ(bus->bus_failure_address, c.failure_address) << c.kind;
        EXPECT_EQ(bus->bus_failure_value, c.failure_value) << c.kind;
        EXPECT_EQ(scheduler->scheduler_stop, uint32_t{SCHED_DMA_UNAVAILABLE}) << c.kind;
        EXPECT_EQ(scheduler->scheduler_failure_value, 0x01) << c.kind;
        EXPECT_EQ(bus->wram[0x10], 0x55) << c.kind;
        EXPECT_EQ(bus->wram[0x11], 0x00) << c.kind;
    }
}

TEST_F(BusTimedTest, StatusForms)
{
    uint8_t value = 0;
    EXPECT_EQ(bus_idle_status(nullptr), BUS_ARGUMENT);
    EXPECT_EQ(bus_read_status(nullptr, 0, &value), BUS_ARGUMENT);
    EXPECT_EQ(bus_read_status(bus.get(), 0, nullptr), BUS_ARGUMENT);
    EXPECT_EQ(bus_write_status(nullptr, 0, 0), BUS_ARGUMENT);
    EXPECT_EQ(clock(), 0u);

    EXPECT_EQ(bus_write_status(bus.get(), 0x000100, 0x42), BUS_OK);
    EXPECT_EQ(bus_read_status(bus.get(), 0x000100, &value), BUS_OK);
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(bus_idle_status(bus.get()), BUS_OK);
    EXPECT_EQ(clock(), 8u + 8u + 6u);
    EXPECT_EQ(bus->timing.counted_cycles, 3);

    bus_set_scheduler(bus.get(), nullptr);
    EXPECT_EQ(bus_idle_status(bus.get()), BUS_TIMING_UNAVAILABLE);
    EXPECT_EQ(bus_write_status(bus.get(), 0x000100, 0x42), BUS_TIMING_UNAVAILABLE);
}

} // namespace
