// Tests of the dispatch step with the empty program: the stop at the reset
// vector, the register-domain check, the trace ring, STP and WAI, NMI and IRQ
// entry into an unadmitted target in both modes, a failed entry, and the
// instruction owners' refusals when there is no admitted row.
#include "core/machine.h"
#include "core/scpu_step.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "power_on_image.h"

namespace {

// The power-on image: reset at $00:8123, every interrupt vector at $00:8125.
constexpr uint32_t kReset = 0x008123;
constexpr uint32_t kInterrupt = 0x008125;

std::vector<uint8_t> load_image()
{
    std::ifstream in(power_on_image_path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScpuStepTest : public ::testing::Test {
protected:
    std::vector<uint8_t> rom = load_image();
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    ScpuRegisters& r = machine->scpu.regs;
    BusOwnerTable owners{};
    SchedHooks hooks{};

    void SetUp() override { construct(POWER_ON_ZERO_WRAM); }
    void construct(PowerOnProfile profile)
    {
        ASSERT_EQ(rom.size(), BUS_ROM_SIZE);
        ASSERT_EQ(machine_construct(machine.get(), rom.data(), rom.size(), &owners, &hooks, profile), BUS_OK);
    }
    uint8_t wram(uint32_t offset) const { return machine->bus.wram[offset]; }
    void expect_stop(const char* reason, uint32_t address, uint32_t key)
    {
        EXPECT_EQ(machine->scpu.stop_flag, 1);
        EXPECT_STREQ(machine->scpu.reason, reason);
        EXPECT_EQ(machine->scpu.scpu_failure_address, address);
        EXPECT_EQ(machine->scpu.scpu_failure_context, key);
    }
};

TEST_F(ScpuStepTest, EmptyProgramStopsAtTheResetVector)
{
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("UNKNOWN_SCPU_CONTEXT", kReset, scpu_make_context(kReset, SCPU_MODE_E));
    EXPECT_EQ(scpu_find_admitted_context(scpu_make_context(kReset, SCPU_MODE_E)), nullptr);

    // The step that stopped is in the trace.
    ASSERT_EQ(machine->trace.count, 1u);
    EXPECT_EQ(machine->trace.write_index, 1u);
    const ScpuTraceEntry& entry = machine->trace.entries[0];
    EXPECT_EQ(entry.master_clock, 186u);
    EXPECT_EQ(entry.scpu_address, kReset);
    EXPECT_EQ(entry.scpu_context, scpu_make_context(kReset, SCPU_MODE_E));
    EXPECT_EQ(entry.S, 0x01FF);
    EXPECT_EQ(entry.P, 0x34);
    EXPECT_EQ(entry.E, 1);
    EXPECT_EQ(machine->scpu.scpu_completed_cycles, 0u);
}

TEST_F(ScpuStepTest, DomainCheckRefusesStatesOutsideTheAdmittedOnes)
{
    struct Case {
        const char* name;
        uint8_t e;
        uint8_t p;
        uint16_t s;
        uint16_t x;
        uint16_t y;
        bool admitted;
    };
    const Case cases[] = {
        {"emulation with X = 0", 1, 0x24, 0x01FF, 0, 0, false},
        {"emulation with M = 0", 1, 0x14, 0x01FF, 0, 0, false},
        {"emulation with S = $0200", 1, 0x34, 0x0200, 0, 0, false},
        {"emulation with S = $00FF", 1, 0x34, 0x00FF, 0, 0, false},
        {"8-bit index with X = $0100", 0, 0x10, 0x1FFF, 0x0100, 0, false},
        {"8-bit index with Y = $8000", 0, 0x30, 0x1FFF, 0, 0x8000, false},
        {"E = 2", 2, 0x34, 0x01FF, 0, 0, false},
        {"native 16-bit index with X = $0100", 0, 0x00, 0x1FFF, 0x0100, 0xFFFF, true},
        {"native S anywhere", 0, 0x30, 0x0200, 0x00FF, 0x00FF, true},
        {"emulation at the bottom of the stack page", 1, 0x34, 0x0100, 0x00FF, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        construct(POWER_ON_ZERO_WRAM);
        r.E = c.e;
        r.P = c.p;
        r.S = c.s;
        r.X = c.x;
        r.Y = c.y;
        EXPECT_EQ(scpu_state_domain_ok(machine.get()), c.admitted ? 1 : 0);
        EXPECT_EQ(machine_step(machine.get()), 2);
        EXPECT_STREQ(machine->scpu.reason, c.admitted ? "UNKNOWN_SCPU_CONTEXT" : "INVALID_SCPU_STATE_DOMAIN");
        EXPECT_EQ(machine->scpu.scpu_failure_address, c.admitted ? kReset : 0u);
    }
}

TEST_F(ScpuStepTest, TraceKeepsTheLast64Steps)
{
    // While WAI waits with nothing pending, every step passes 2 master clocks.
    machine->scpu.wai_waiting = 1;
    sched_set_wai(&machine->scheduler);
    for (int step = 0; step < 70; ++step)
        ASSERT_EQ(machine_step(machine.get()), 0);
    EXPECT_EQ(machine->trace.count, 64u);
    EXPECT_EQ(machine->trace.write_index, 70u & 63u);
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t step = 6 + i;  // the oldest kept step is the seventh
        EXPECT_EQ(machine->trace.entries[step & 63].master_clock, 186u + 2u * step);
    }
    EXPECT_EQ(machine->scpu.stop_flag, 0);
    EXPECT_EQ(machine->scheduler.master_clock, 186u + 2u * 70u);
}

TEST_F(ScpuStepTest, StpStopsEveryStep)
{
    machine->scpu.stp_stopped = 1;
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("STP_REQUIRES_RESET", kReset, scpu_make_context(kReset, SCPU_MODE_E));
    EXPECT_EQ(machine->trace.count, 1u);
}

TEST_F(ScpuStepTest, WaiSchedulerFailureStops)
{
    machine->scpu.wai_waiting = 1;
    sched_set_wai(&machine->scheduler);
    sched_set_stp(&machine->scheduler);  // the idle step now fails
    EXPECT_EQ(machine_step(machine.get()), 2);
    expect_stop("WAI_SCHEDULER_FAILURE", kReset, scpu_make_context(kReset, SCPU_MODE_E));
}

// A pending NMI ends the wait and is entered in the same step; the target
// has no admitted context, so the entry stops after its pushes.
TEST_F(ScpuStepTest, NmiEndsWaiAndEntersInEmulationMode)
{
    machine->scpu.wai_waiting = 1;
    sched_set_wai(&machine->scheduler);
    machine->scheduler.nmi_pending = 1;
    r.P = 0x3D;  // M, X, D, I, C
    const int32_t cycles_before = machine->bus.timing.counted_cycles;

    EXPECT_EQ(machine_step(machine.get()), 2);
    EXPECT_EQ(machine->scpu.wai_waiting, 0);
    EXPECT_EQ(machine->scheduler.nmi_pending, 0);
    EXPECT_EQ(wram(0x01FF), 0x81);  // PC high
    EXPECT_EQ(wram(0x01FE), 0x23);  // PC low
    EXPECT_EQ(wram(0x01FD), 0x2D);  // P with bit 5 set and the break bit clear
    EXPECT_EQ(r.S, 0x01FC);
    EXPECT_EQ(r.P, 0x35);  // D cleared, I set
    EXPECT_EQ(r.PC, kInterrupt & 0xFFFF);
    EXPECT_EQ(r.PBR, 0);
    EXPECT_EQ(machine->bus.timing.counted_cycles - cycles_before, 7);
    expect_stop("UNADMITTED_INTERRUPT_TARGET", kInterrupt, scpu_make_context(kInterrupt, SCPU_MODE_E));
    EXPECT_EQ(machine->scpu.scpu_completed_cycles, 0u);  // not entered
}

TEST_F(ScpuStepTest, NmiInNativeModePushesPbrAndKeepsTheWidths)
{
    r.E = 0;
    r.P = 0x28;  // M8/X16 with D
    r.PBR = 0x04;
    r.PC = 0x9ABC;
    r.S = 0x1FFF;
    machine->scheduler.nmi_pending = 1;
    const int32_t cycles_before = machine->bus.timing.counted_cycles;

    EXPECT_EQ(machine_step(machine.get()), 2);
    EXPECT_EQ(wram(0x1FFF), 0x04);  // PBR
    EXPECT_EQ(wram(0x1FFE), 0x9A);
    EXPECT_EQ(wram(0x1FFD), 0xBC);
    EXPECT_EQ(wram(0x1FFC), 0x28);  // P unchanged
    EXPECT_EQ(r.S, 0x1FFB);
    EXPECT_EQ(r.P, 0x24);
    EXPECT_EQ(r.PBR, 0);
    EXPECT_EQ(r.PC, kInterrupt & 0xFFFF);
    EXPECT_EQ(machine->bus.timing.counted_cycles - cycles_before, 8);
    expect_stop("UNADMITTED_INTERRUPT_TARGET", kInterrupt, scpu_make_context(kInterrupt, SCPU_MODE_M8_X16));
}

TEST_F(ScpuStepTest, IrqIsTakenOnlyWithIClear)
{
    machine->scheduler.scheduler_irq_line = 1;
    EXPECT_EQ(machine_step(machine.get()), 2);  // P.I is set at power-on
    EXPECT_STREQ(machine->scpu.reason, "UNKNOWN_SCPU_CONTEXT");
    EXPECT_EQ(r.S, 0x01FF);

    construct(POWER_ON_ZERO_WRAM);
    machine->scheduler.scheduler_irq_line = 1;
    r.P = 0x30;
    EXPECT_EQ(machine_step(machine.get()), 2);
    EXPECT_EQ(r.S, 0x01FC);
    EXPECT_EQ(wram(0x01FD), 0x20);
    EXPECT_EQ(r.P, 0x34);
    expect_stop("UNADMITTED_INTERRUPT_TARGET", kInterrupt, scpu_make_context(kInterrupt, SCPU_MODE_E));
}

TEST_F(ScpuStepTest, NmiComesBeforeIrq)
{
    r.E = 0;
    r.P = 0x00;
    r.S = 0x1FFF;
    machine->scheduler.nmi_pending = 1;
    machine->scheduler.scheduler_irq_line = 1;
    EXPECT_EQ(machine_step(machine.get()), 2);
    EXPECT_EQ(machine->scheduler.nmi_pending, 0);
    EXPECT_STREQ(machine->scpu.reason, "UNADMITTED_INTERRUPT_TARGET");
}

// An entry whose first bus cycle fails leaves only the bus's record.
TEST_F(ScpuStepTest, FailedEntryLeavesOnlyTheBusRecord)
{
    construct(POWER_ON_UNKNOWN_WRAM);
    r.PC = 0x1000;  // unknown WRAM: the discarded read fails
    machine->scheduler.nmi_pending = 1;
    EXPECT_EQ(machine_step(machine.get()), 2);
    EXPECT_EQ(machine->scpu.stop_flag, 0);
    EXPECT_STREQ(machine->scpu.reason, "");
    EXPECT_EQ(machine->bus.bus_stop, BUS_UNKNOWN_WRAM);
    EXPECT_EQ(machine->bus.bus_failure_address, 0x001000u);
    EXPECT_EQ(r.S, 0x01FF);
    EXPECT_EQ(machine->scpu.scpu_completed_cycles, 0u);
}

// Without an admitted row every instruction owner refuses.
TEST_F(ScpuStepTest, OwnersRefuseWithoutAnAdmittedRow)
{
    ScpuOps ops{};
    bus_make_scpu_ops(&ops, &machine->bus);
    const uint8_t bytes[] = {0x80, 0xFE};
    EXPECT_EQ(scpu_guard_source(machine.get(), &ops, kReset, bytes, 2), 2);
    EXPECT_STREQ(machine->scpu.reason, "SOURCE_BYTE_GUARD_MISMATCH");
    EXPECT_EQ(machine->bus.bus_stop, BUS_TIMING_UNAVAILABLE);
    EXPECT_EQ(machine->bus.bus_failure_address, kReset);
    EXPECT_EQ(machine->bus.bus_failure_value, 0x80);

    // Nothing is open: reads, writes and the timing owner refuse with no bus record.
    machine->bus.bus_stop = BUS_OK;
    uint8_t value = 0;
    uint32_t cycles = 0;
    EXPECT_EQ(bus_instruction_read8(&machine->bus, machine.get(), 0x000000, &value), 0);
    EXPECT_EQ(bus_instruction_write8(&machine->bus, machine.get(), 0x000000, 1), 0);
    EXPECT_EQ(bus_confirm_timing(&machine->bus, machine.get(), &cycles), 0);
    EXPECT_EQ(machine->bus.bus_stop, BUS_OK);
    EXPECT_EQ(scpu_read8(machine.get(), &ops, 0x000000, &value), 2);
    EXPECT_STREQ(machine->scpu.reason, "UNOWNED_OR_FAILED_READ8");
    EXPECT_EQ(scpu_charge_timing(machine.get(), &ops, 2), 2);
    EXPECT_STREQ(machine->scpu.reason, "TIMING_PLAN_MISMATCH_OR_UNAVAILABLE");
    EXPECT_EQ(machine->scpu.scpu_completed_cycles, 0u);
}

} // namespace
