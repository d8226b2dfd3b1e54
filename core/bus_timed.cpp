// The timed S-CPU bus cycles. Each cycle takes its access speed in master
// clocks through the scheduler (which first serves any DMA that is due, with
// the S-CPU held), steps the multiply/divide unit once and makes the untimed
// access. A read samples its byte 4 master clocks before the end of its cycle;
// a write takes effect at the end of its cycle.
#include "core/bus.h"
#include "core/bus_map.h"
#include "core/sched.h"

namespace {

constexpr uint32_t kInternalCycleClocks = 6;
constexpr uint32_t kReadSampleLead = 4;

// The scheduler could not give the cycle its time: TIMING_UNAVAILABLE at the
// access address. It overwrites whatever a DMA transfer inside the cycle
// recorded, so the failure is named at the S-CPU's access.
int timing_failure(Bus* bus, uint32_t address, uint8_t value)
{
    bus->bus_stop = BUS_TIMING_UNAVAILABLE;
    bus->bus_failure_address = address & 0xFFFFFF;
    bus->bus_failure_value = value;
    return 0;
}

// A failed cycle as a status. Every failure of a timed cycle records
// bus_stop; should one ever not, the failure is still not reported as success.
BusStatus failed_status(const Bus* bus)
{
    return bus->bus_stop != BUS_OK ? bus->bus_stop : BUS_TIMING_UNAVAILABLE;
}

// Serve due DMA when any is due: most accesses find nothing to do and skip the call.
inline SchedStatus service_dma(Scheduler* scheduler)
{
    return sched_dma_due(scheduler) ? sched_service_dma(scheduler) : SCHED_OK;
}

// The multiply/divide unit's step of the cycle; an idle unit has nothing to step.
inline void math_step(BusMath* math)
{
    if ((math->multiply_steps | math->divide_steps) != 0)
        bus_math_step(math);
}


} // namespace

// One timed read: serve due DMA, advance all but the last 4 master clocks,
// step the multiply/divide unit, read, advance the last 4. The byte goes to
// *out only when the whole cycle succeeded. A read of ROM or known WRAM
// whose cycle nothing can observe takes the cycle's time in one move: its
// byte is the same at the sample point as at the end.
int bus_timed_read(Bus* bus, uint32_t address, uint8_t* out)
{
    if (bus == nullptr || out == nullptr)
        return 0;
    Scheduler* scheduler = bus->scheduler;
    uint32_t speed = 0;
    uint8_t value = 0;
    speed = bus_map_speed(bus, address);
    const bool fixed = bus_map_peek(bus, address, &value);
    if (fixed && scheduler != nullptr && sched_advance_unobserved(scheduler, speed)) {
        // What bus_read does for these bytes: they drive the open bus.
        math_step(&bus->math);
        bus->open_bus = value;
        bus->open_bus_valid = 1;
        bus->timing.counted_cycles++;
        bus_log_read(bus, address, value);
        *out = value;
        return 1;
    }
    if (scheduler == nullptr || service_dma(scheduler) != SCHED_OK ||
        sched_advance_cpu(scheduler, speed - kReadSampleLead) != SCHED_OK)
        return timing_failure(bus, address, 0);
    math_step(&bus->math);
    if (bus_read(bus, address, &value) != BUS_OK)
        return 0;
    if (sched_advance_cpu(scheduler, kReadSampleLead) != SCHED_OK)
        return timing_failure(bus, address, 0);
    bus->timing.counted_cycles++;
    *out = value;
    return 1;
}

// One timed write: the scheduler records the speed, serves due DMA and
// advances the whole cycle; then the unit steps and the byte is written.
int bus_timed_write(Bus* bus, uint32_t address, uint8_t value)
{
    if (bus == nullptr)
        return 0;
    Scheduler* scheduler = bus->scheduler;
    const uint32_t speed = bus_access_speed(bus, address);
    if (scheduler == nullptr || sched_cpu_access(scheduler, speed) != SCHED_OK)
        return timing_failure(bus, address, value);
    math_step(&bus->math);
    if (bus_write(bus, address, value) != BUS_OK)
        return 0;
    bus->timing.counted_cycles++;
    return 1;
}

// One internal (I/O) cycle of 6 master clocks, with no access.
int bus_internal_cycle(Bus* bus)
{
    if (bus == nullptr)
        return 0;
    Scheduler* scheduler = bus->scheduler;
    if (scheduler == nullptr || sched_cpu_internal(scheduler, kInternalCycleClocks) != SCHED_OK)
        return timing_failure(bus, 0, 0);
    math_step(&bus->math);
    bus->timing.counted_cycles++;
    return 1;
}

BusStatus bus_idle_status(Bus* bus)
{
    if (bus == nullptr)
        return BUS_ARGUMENT;
    return bus_internal_cycle(bus) ? BUS_OK : failed_status(bus);
}

BusStatus bus_read_status(Bus* bus, uint32_t address, uint8_t* out)
{
    if (bus == nullptr || out == nullptr)
        return BUS_ARGUMENT;
    return bus_timed_read(bus, address, out) ? BUS_OK : failed_status(bus);
}

BusStatus bus_write_status(Bus* bus, uint32_t address, uint8_t value)
{
    if (bus == nullptr)
        return BUS_ARGUMENT;
    return bus_timed_write(bus, address, value) ? BUS_OK : failed_status(bus);
}
