// Controller ports: pad words, the serial ports $4016/$4017 and the automatic read.
#include "core/joy.h"

#include <gtest/gtest.h>

#include <memory>

#include <vector>

#include "core/bus.h"
#include "core/machine.h"
#include "core/sched.h"

namespace {

// A JoyPorts wired to a zeroed bus whose open-bus byte the test sets by hand.
struct JoyFixture : ::testing::Test {
    std::unique_ptr<Bus> bus = std::make_unique<Bus>();
    JoyPorts joy{};

    void SetUp() override {
        joy_init(&joy, bus.get());
        set_open_bus(0x00);
    }

    void set_open_bus(uint8_t value) {
        bus->open_bus = value;
        bus->open_bus_valid = 1;
    }

    uint8_t read(uint16_t address) {
        uint8_t value = 0xEE;
        EXPECT_EQ(joy_read(&joy, address, &value), BUS_OK);
        return value;
    }

    void strobe() {
        ASSERT_EQ(joy_write(&joy, 0x4016, 1), BUS_OK);
        ASSERT_EQ(joy_write(&joy, 0x4016, 0), BUS_OK);
    }

    // Runs auto-joypad steps first..last with reading enabled.
    void autojoy(uint32_t first, uint32_t last) {
        for (uint32_t step = first; step <= last; ++step) {
            ASSERT_EQ(joy_autojoy_step(&joy, step, 1), 0u) << step;
        }
    }

    uint16_t result_word(uint16_t low_address) {
        return static_cast<uint16_t>(read(low_address) | (read(low_address + 1) << 8));
    }
};

TEST_F(JoyFixture, SetPadClearsLowNibbleCountsAndIgnoresOtherPorts) {
    joy_set_pad(&joy, 0, 0x80FF);
    EXPECT_EQ(joy.input_live_pad[0], 0x80F0);
    joy_set_pad(&joy, 1, 0xFFFF);
    EXPECT_EQ(joy.input_live_pad[1], 0xFFF0);
    EXPECT_EQ(joy.input_report_sequence, 2u);

    joy_set_pad(&joy, 2, 0x1230);
    joy_set_pad(nullptr, 0, 0x1230);
    EXPECT_EQ(joy.input_live_pad[0], 0x80F0);
    EXPECT_EQ(joy.input_live_pad[1], 0xFFF0);
    EXPECT_EQ(joy.input_report_sequence, 2u);
}

// Sixteen reads give the pad word from bit 15 down (B, Y, Select, Start, Up, Down, Left,
// Right, A, X, L, R, four 0 bits), then every further read gives 1.
TEST_F(JoyFixture, SerialReadShiftsPadWordMostSignificantBitFirst) {
    struct Case {
        uint16_t address;
        uint32_t port;
        uint16_t pad;
    };
    const Case cases[] = {
        {0x4016, 0, SNES_PAD_B},
        {0x4016, 0, SNES_PAD_R},
        {0x4016, 0, SNES_PAD_START | SNES_PAD_LEFT | SNES_PAD_X},
        {0x4017, 1, SNES_PAD_Y | SNES_PAD_A | SNES_PAD_L},
        {0x4017, 1, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        joy_set_pad(&joy, c.port, c.pad);
        strobe();
        for (int i = 0; i < 20; ++i) {
            uint8_t expected = i < 16 ? (c.pad >> (15 - i)) & 1 : 1;
            EXPECT_EQ(read(c.address) & 1, expected) << "pad " << c.pad << " read " << i;
        }
    }
}

TEST_F(JoyFixture, PortsAreIndependent) {
    joy_set_pad(&joy, 0, SNES_PAD_B);
    joy_set_pad(&joy, 1, SNES_PAD_Y);
    strobe();
    EXPECT_EQ(read(0x4016) & 1, 1);  // port 1: B
    EXPECT_EQ(read(0x4016) & 1, 0);  // port 1: Y
    EXPECT_EQ(read(0x4017) & 1, 0);  // port 2: B
    EXPECT_EQ(read(0x4017) & 1, 1);  // port 2: Y
}

TEST_F(JoyFixture, SerialPortsMergeOpenBusBits) {
    joy_set_pad(&joy, 0, SNES_PAD_B);
    joy_set_pad(&joy, 1, SNES_PAD_B);
    strobe();
    set_open_bus(0xFF);
    EXPECT_EQ(read(0x4016), 0xFD);  // B pressed
    EXPECT_EQ(read(0x4016), 0xFC);  // Y released
    EXPECT_EQ(read(0x4017), 0xFD);  // bits 2-4 forced high on top of 0xFC
    EXPECT_EQ(read(0x4017), 0xFC);
    set_open_bus(0x00);
    EXPECT_EQ(read(0x4016), 0x00);
    EXPECT_EQ(read(0x4017), 0x1C);
    set_open_bus(0xA3);
    EXPECT_EQ(read(0x4016), 0xA0);
    EXPECT_EQ(read(0x4017), 0xBC);
}

TEST_F(JoyFixture, SerialReadWithoutOpenBusFailsAndShiftsNothing) {
    joy_set_pad(&joy, 0, SNES_PAD_B);
    strobe();
    bus->open_bus_valid = 0;
    uint8_t value = 0x5A;
    EXPECT_EQ(joy_read(&joy, 0x4016, &value), BUS_UNKNOWN_OPEN_BUS);
    EXPECT_EQ(joy_read(&joy, 0x4017, &value), BUS_UNKNOWN_OPEN_BUS);
    EXPECT_EQ(value, 0x5A);
    set_open_bus(0);
    EXPECT_EQ(read(0x4016) & 1, 1);  // still the B bit
}

TEST_F(JoyFixture, HeldStrobeReturnsTheLiveBButtonOnEveryRead) {
    joy_set_pad(&joy, 0, SNES_PAD_B | SNES_PAD_Y);
    ASSERT_EQ(joy_write(&joy, 0x4016, 1), BUS_OK);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(read(0x4016) & 1, 1);
    joy_set_pad(&joy, 0, SNES_PAD_Y);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(read(0x4016) & 1, 0);
    EXPECT_EQ(joy.input_serial_shift[0], SNES_PAD_Y);
    // Only bit 0 of the write is the strobe.
    ASSERT_EQ(joy_write(&joy, 0x4016, 0xFE), BUS_OK);
    EXPECT_EQ(read(0x4016) & 1, 0);  // B, released
    EXPECT_EQ(read(0x4016) & 1, 1);  // Y
}

TEST_F(JoyFixture, AutoReadLatchesBothPadWords) {
    joy_set_pad(&joy, 0, SNES_PAD_B | SNES_PAD_A);  // 0x8080
    joy_set_pad(&joy, 1, 0x5A30);
    autojoy(0, 34);
    EXPECT_EQ(read(0x4218), 0x80);
    EXPECT_EQ(read(0x4219), 0x80);
    EXPECT_EQ(result_word(0x421A), 0x5A30);
    EXPECT_EQ(result_word(0x421C), 0);
    EXPECT_EQ(result_word(0x421E), 0);
    // Steps past 34 change nothing.
    autojoy(35, 40);
    EXPECT_EQ(result_word(0x4218), 0x8080);
    // The shift registers are spent: a manual read now sees 1s.
    EXPECT_EQ(read(0x4016) & 1, 1);
}

TEST_F(JoyFixture, AutoReadResultsGrowOneBitPerAppendStep) {
    joy_set_pad(&joy, 0, 0xA000);  // B, Select
    joy.input_auto_result[0] = 0xFFFF;
    autojoy(0, 1);
    EXPECT_EQ(joy.input_auto_result[0], 0);
    autojoy(2, 3);  // release and the first sample: nothing appended yet
    EXPECT_EQ(joy.input_auto_result[0], 0);
    autojoy(4, 4);
    EXPECT_EQ(joy.input_auto_result[0], 0x1);
    autojoy(5, 10);
    EXPECT_EQ(joy.input_auto_result[0], 0xA);  // four bits: B, Y, Select, Start
}

TEST_F(JoyFixture, HeldStrobeDuringAutoReadSamplesBOnly) {
    ASSERT_EQ(joy_write(&joy, 0x4016, 1), BUS_OK);
    joy_set_pad(&joy, 0, SNES_PAD_B);
    autojoy(0, 34);
    EXPECT_EQ(joy.input_auto_result[0], 0xFFFF);
    joy_set_pad(&joy, 0, SNES_PAD_Y | SNES_PAD_R);
    autojoy(0, 34);
    EXPECT_EQ(joy.input_auto_result[0], 0x0000);
}

// The latch is held from step 0 to step 2: a pad change inside that window is what the
// read reports; one after the release is not.
TEST_F(JoyFixture, PadChangeDuringLatchWindowIsReported) {
    joy_set_pad(&joy, 0, SNES_PAD_B);
    autojoy(0, 1);
    joy_set_pad(&joy, 0, SNES_PAD_START);
    autojoy(2, 34);
    EXPECT_EQ(joy.input_auto_result[0], SNES_PAD_START);

    joy_set_pad(&joy, 0, SNES_PAD_B);
    autojoy(0, 2);
    joy_set_pad(&joy, 0, SNES_PAD_START);
    autojoy(3, 34);
    EXPECT_EQ(joy.input_auto_result[0], SNES_PAD_B);
}

TEST_F(JoyFixture, DisabledStepsOnlyReleaseTheLatch) {
    joy_set_pad(&joy, 0, SNES_PAD_B);
    autojoy(0, 34);
    ASSERT_EQ(joy.input_auto_result[0], SNES_PAD_B);
    joy_set_pad(&joy, 0, SNES_PAD_A);
    EXPECT_EQ(joy_autojoy_step(&joy, 0, 0), 0u);
    EXPECT_EQ(joy_autojoy_step(&joy, 1, 0), 0u);
    EXPECT_EQ(joy.input_auto_result[0], SNES_PAD_B);  // not cleared, not latched
    EXPECT_EQ(joy.input_strobes[JOY_STROBE_AUTO_LATCH], 0);
    EXPECT_EQ(joy.input_strobes[JOY_STROBE_LATCH_LINE], 0);

    // A read switched off in mid-latch releases it, leaving the $4016 strobe in charge.
    autojoy(0, 0);
    EXPECT_EQ(joy.input_strobes[JOY_STROBE_LATCH_LINE], 1);
    EXPECT_EQ(joy_autojoy_step(&joy, 1, 0), 0u);
    EXPECT_EQ(joy.input_strobes[JOY_STROBE_LATCH_LINE], 0);
}

TEST_F(JoyFixture, AutoResultReadsHaveNoSideEffect) {
    joy_set_pad(&joy, 0, SNES_PAD_B);
    strobe();
    for (uint16_t address = 0x4218; address <= 0x421F; ++address) read(address);
    EXPECT_EQ(joy.input_serial_shift[0], SNES_PAD_B);
    EXPECT_EQ(read(0x4016) & 1, 1);
}

TEST_F(JoyFixture, RefusedAddressesAndNullArguments) {
    uint8_t value = 0;
    EXPECT_EQ(joy_write(&joy, 0x4017, 1), BUS_INPUT_UNAVAILABLE);
    EXPECT_EQ(joy_write(&joy, 0x4218, 1), BUS_INPUT_UNAVAILABLE);
    EXPECT_EQ(joy_read(&joy, 0x4015, &value), BUS_INPUT_UNAVAILABLE);
    EXPECT_EQ(joy_read(&joy, 0x4220, &value), BUS_INPUT_UNAVAILABLE);
    EXPECT_EQ(joy_read(nullptr, 0x4016, &value), BUS_ARGUMENT);
    EXPECT_EQ(joy_read(&joy, 0x4016, nullptr), BUS_ARGUMENT);
    EXPECT_EQ(joy_write(nullptr, 0x4016, 1), BUS_ARGUMENT);
    EXPECT_EQ(joy_autojoy_step(nullptr, 0, 1), static_cast<uint32_t>(SCHED_INPUT_UNAVAILABLE));

    JoyPorts unlinked{};
    joy_init(&unlinked, nullptr);
    EXPECT_EQ(joy_read(&unlinked, 0x4016, &value), BUS_ARGUMENT);
}

// The whole road on a constructed machine: the pad word set through the machine, the
// automatic read enabled at $4200 and run by the scheduler after the vertical blank,
// the result read back through the bus at $4218/$4219.
TEST(JoyMachineTest, AutoReadAfterVerticalBlankReportsThePadWord) {
    std::vector<uint8_t> rom(1 << 20, 0xEA);
    rom[0x7FFC] = 0x00;  // reset vector $8000
    rom[0x7FFD] = 0x80;
    auto machine = std::make_unique<Machine>();
    BusOwnerTable owners{};
    SchedHooks hooks{};
    ASSERT_EQ(machine_construct(machine.get(), rom.data(), rom.size(), &owners, &hooks, POWER_ON_ZERO_WRAM),
              BUS_OK);
    machine_set_pad(machine.get(), 0, SNES_PAD_B | SNES_PAD_A | 0x000F);
    machine_set_pad(machine.get(), 2, 0xFFFF);  // no such port
    ASSERT_EQ(bus_write(&machine->bus, 0x004200, 0x01), BUS_OK);

    // Line 225 begins at 306,900; the 35 steps take 4,352 clocks from the first one,
    // which comes within 256 clocks of the line start.
    Scheduler* sched = &machine->scheduler;
    ASSERT_EQ(sched_advance(sched, static_cast<uint32_t>(225 * 1364 + 256 + 4352 + 2 - sched->master_clock)),
              SCHED_OK);
    uint8_t low = 0, high = 0, joy2 = 0xEE;
    ASSERT_EQ(bus_read(&machine->bus, 0x004218, &low), BUS_OK);
    ASSERT_EQ(bus_read(&machine->bus, 0x004219, &high), BUS_OK);
    ASSERT_EQ(bus_read(&machine->bus, 0x00421A, &joy2), BUS_OK);
    EXPECT_EQ(low, 0x80);
    EXPECT_EQ(high, 0x80);
    EXPECT_EQ(joy2, 0x00);
    EXPECT_EQ(machine->joy.input_report_sequence, 1u);
}

}  // namespace
