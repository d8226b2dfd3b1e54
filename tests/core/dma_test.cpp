// DMA and HDMA: registers, byte timing, transfer modes, A-bus stepping and refusals,
// WRAM-to-WRAM suppression, HDMA table semantics (direct, indirect, repeat, counters),
// HDMA served inside general DMA, and the failure records.
//
// The rig is a real bus and scheduler with the controller as DMA owner and DMA hook,
// the scheduler as CPU_IO owner and a recording fake in place of the PPU. Expected
// clock counts are worked out by hand from the controller's charges: start alignment
// 8 - (clock & 7), 8 per request, 8 per general DMA channel, 8 per transfer unit,
// 8 per HDMA table byte, end alignment to the last access speed.
#include "core/dma.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "core/bus.h"
#include "core/sched.h"

namespace {

constexpr uint32_t LINE = 1364;  // master clocks per line (no interlace)

struct BWrite {
    uint16_t address;
    uint8_t value;
    uint8_t active;  // dma_active_channel when the byte arrived
    bool operator==(const BWrite&) const = default;
};

// Stands in for the PPU on $2100-$213F: records every write and every read, and answers
// a read of $21xx with xx ^ 0x5A.
struct FakePpu {
    const DmaController* dma = nullptr;
    std::vector<BWrite> writes;
    std::vector<uint16_t> reads;

    static BusStatus read(void* user, uint16_t address, uint8_t* out) {
        auto* self = static_cast<FakePpu*>(user);
        self->reads.push_back(address);
        *out = static_cast<uint8_t>((address & 0xFF) ^ 0x5A);
        return BUS_OK;
    }
    static BusStatus write(void* user, uint16_t address, uint8_t value) {
        auto* self = static_cast<FakePpu*>(user);
        self->writes.push_back({address, value, self->dma->dma_active_channel});
        return BUS_OK;
    }
};

struct DmaRig {
    Bus bus;
    Scheduler scheduler;
    DmaController dma;
};

// WRAM contents of the rig: byte i of the 128 KiB, distinct around every boundary used.
uint8_t wram_pattern(uint32_t i) {
    return static_cast<uint8_t>(i * 7 + (i >> 8) * 3 + 1);
}

uint8_t rom_pattern(uint32_t offset) {
    return static_cast<uint8_t>((offset * 11) ^ 0xC3);
}

class DmaTest : public ::testing::Test {
protected:
    std::vector<uint8_t> rom;
    std::unique_ptr<DmaRig> rig;
    FakePpu ppu;
    Bus* bus = nullptr;
    Scheduler* sched = nullptr;
    DmaController* dma = nullptr;

    void SetUp() override { build(POWER_ON_ZERO_WRAM); }

    void build(PowerOnProfile profile) {
        rom.assign(BUS_ROM_SIZE, 0);
        for (uint32_t o = 0; o < rom.size(); ++o) rom[o] = rom_pattern(o);
        rig = std::make_unique<DmaRig>();
        bus = &rig->bus;
        sched = &rig->scheduler;
        dma = &rig->dma;
        ppu = FakePpu{};
        ppu.dma = dma;

        SchedHooks hooks{};
        hooks.dma_request.user = dma;
        hooks.dma_request.dma_request = dma_request;
        sched_init(sched, &hooks);

        BusOwnerTable table{};
        table.ppu = {&ppu, &FakePpu::read, &FakePpu::write};
        table.cpu_io = {sched, sched_cpu_io_read, sched_cpu_io_write};
        table.dma = {dma, dma_reg_read, dma_reg_write};
        ASSERT_EQ(bus_init(bus, rom.data(), rom.size(), &table, profile), BUS_OK);
        bus_set_scheduler(bus, sched);
        dma_init(dma, bus, sched);
        if (profile == POWER_ON_ZERO_WRAM) {
            for (uint32_t i = 0; i < BUS_WRAM_SIZE; ++i) bus->wram[i] = wram_pattern(i);
        }
        sched->last_access_speed = 8;
    }

    // Lets plain ticks run up to line v, position h, and drops the HDMA trigger of line 0
    // that the way there raised, so each test starts with nothing pending.
    void position(uint32_t v, uint32_t h) {
        uint64_t target = uint64_t(v) * LINE + h;
        ASSERT_GE(target, sched->master_clock);
        ASSERT_EQ(sched_advance(sched, static_cast<uint32_t>(target - sched->master_clock)), SCHED_OK);
        ASSERT_EQ(sched->v, v);
        ASSERT_EQ(sched->h, h);
        sched->hdma_init_pending = 0;
        sched->hdma_line_pending = 0;
        sched->dma_hold = 0;
    }

    void reg(uint16_t address, uint8_t value) { ASSERT_EQ(dma_reg_write(dma, address, value), BUS_OK); }

    // Programs channel ch for general DMA through its registers.
    void channel(uint8_t ch, uint8_t dmap, uint8_t bbad, uint32_t a_address, uint16_t count) {
        uint16_t base = static_cast<uint16_t>(0x4300 | (ch << 4));
        reg(base + 0, dmap);
        reg(base + 1, bbad);
        reg(base + 2, static_cast<uint8_t>(a_address));
        reg(base + 3, static_cast<uint8_t>(a_address >> 8));
        reg(base + 4, static_cast<uint8_t>(a_address >> 16));
        reg(base + 5, static_cast<uint8_t>(count));
        reg(base + 6, static_cast<uint8_t>(count >> 8));
    }

    // Programs channel ch for HDMA: table at a_address, indirect data bank dasb.
    void hdma_channel(uint8_t ch, uint8_t dmap, uint8_t bbad, uint32_t table, uint8_t dasb = 0x7E) {
        channel(ch, dmap, bbad, table, 0);
        reg(static_cast<uint16_t>(0x4307 | (ch << 4)), dasb);
    }

    void put_wram(uint32_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) bus->wram[address++ & 0x1FFFF] = b;
    }

    // Runs one request as the scheduler would call it and returns the master clocks it took.
    uint64_t run(uint32_t kind, uint8_t mask, uint32_t expected_result = 0) {
        uint64_t start = sched->master_clock;
        EXPECT_EQ(dma_request(dma, kind, mask), expected_result);
        return sched->master_clock - start;
    }

    uint64_t general(uint8_t mask) {
        reg(0x420B, mask);
        return run(SCHED_DMA_GENERAL, mask);
    }
};

// ---------------------------------------------------------------------------------------
// Registers

TEST_F(DmaTest, RegistersStartAtFFAndReadBack) {
    bus->open_bus = 0x3C;
    bus->open_bus_valid = 1;
    for (uint16_t a = 0x4300; a <= 0x437F; ++a) {
        uint8_t value = 0;
        ASSERT_EQ(dma_reg_read(dma, a, &value), BUS_OK) << std::hex << a;
        uint32_t r = a & 0xF;
        EXPECT_EQ(value, (r >= 0xC && r <= 0xE) ? 0x3C : 0xFF) << std::hex << a;
    }
    EXPECT_EQ(dma->dma_active_channel, 0xFF);

    reg(0x4375, 0x34);
    reg(0x4376, 0x12);
    EXPECT_EQ(dma->channels[7].das, 0x1234);
    reg(0x4372, 0x78);
    reg(0x4373, 0x56);
    reg(0x4378, 0xBC);
    reg(0x4379, 0x9A);
    EXPECT_EQ(dma->channels[7].a1t, 0x5678);
    EXPECT_EQ(dma->channels[7].a2a, 0x9ABC);
    uint8_t value = 0;
    ASSERT_EQ(dma_reg_read(dma, 0x4375, &value), BUS_OK);
    EXPECT_EQ(value, 0x34);
    ASSERT_EQ(dma_reg_read(dma, 0x4379, &value), BUS_OK);
    EXPECT_EQ(value, 0x9A);

    // $43xB and $43xF are one spare byte; $43xC-$43xE take no writes.
    reg(0x431B, 0x5A);
    ASSERT_EQ(dma_reg_read(dma, 0x431F, &value), BUS_OK);
    EXPECT_EQ(value, 0x5A);
    reg(0x431F, 0x77);
    ASSERT_EQ(dma_reg_read(dma, 0x431B, &value), BUS_OK);
    EXPECT_EQ(value, 0x77);
    reg(0x431C, 0x00);
    ASSERT_EQ(dma_reg_read(dma, 0x431C, &value), BUS_OK);
    EXPECT_EQ(value, 0x3C);

    bus->open_bus_valid = 0;
    EXPECT_EQ(dma_reg_read(dma, 0x430C, &value), BUS_UNKNOWN_OPEN_BUS);
    EXPECT_EQ(dma_reg_read(dma, 0x4300, &value), BUS_OK);
}

TEST_F(DmaTest, RequestAndEnableRegisters) {
    reg(0x420B, 0x00);
    for (const DmaChannel& c : dma->channels) EXPECT_EQ(c.request, 0);
    reg(0x420B, 0x81);
    reg(0x420B, 0x02);  // adds channel 1, clears nothing
    for (int ch = 0; ch < 8; ++ch) {
        EXPECT_EQ(dma->channels[ch].request, (ch == 0 || ch == 1 || ch == 7) ? 1 : 0) << ch;
    }
    reg(0x420C, 0x55);
    EXPECT_EQ(dma->dma_hdma_enable, 0x55);
}

TEST_F(DmaTest, RefusedRegisterAccesses) {
    uint8_t value = 0;
    EXPECT_EQ(dma_reg_read(dma, 0x4380, &value), BUS_DMA_UNAVAILABLE);
    EXPECT_EQ(dma_reg_read(dma, 0x42FF, &value), BUS_DMA_UNAVAILABLE);
    EXPECT_EQ(dma_reg_read(dma, 0x420B, &value), BUS_DMA_UNAVAILABLE);
    EXPECT_EQ(dma_reg_read(dma, 0x4300, nullptr), BUS_DMA_UNAVAILABLE);
    EXPECT_EQ(dma_reg_read(nullptr, 0x4300, &value), BUS_DMA_UNAVAILABLE);
    EXPECT_EQ(dma_reg_write(dma, 0x4380, 0), BUS_DMA_UNAVAILABLE);
    EXPECT_EQ(dma_reg_write(dma, 0x420A, 0), BUS_DMA_UNAVAILABLE);
    EXPECT_EQ(dma_reg_write(nullptr, 0x4300, 0), BUS_DMA_UNAVAILABLE);
}

// ---------------------------------------------------------------------------------------
// General DMA timing

TEST_F(DmaTest, GeneralDmaTiming) {
    struct Case {
        uint32_t h;          // start position on line 1 (line 1 starts at clock 1,364)
        uint32_t speed;      // last S-CPU access speed
        uint8_t channels;    // this many channels, 0 upwards
        uint16_t bytes;      // per channel
        uint64_t expected;   // master clocks of the whole request
    };
    const Case cases[] = {
        {604, 8, 1, 1, 40},   // clock 1,968 = 0 mod 8: 8 + 8 + 8 + 8 = 32, end 8
        {606, 8, 1, 1, 32},   // 2 mod 8: 6 + 8 + 8 + 8 = 30, end 2
        {608, 8, 1, 1, 32},   // 4 mod 8: 4 + 24 = 28, end 4
        {604, 6, 1, 2, 42},   // 8 + 8 + 8 + 16 = 40, end to 6: 2
        {604, 6, 1, 1, 36},   // 32, end to 6: 4
        {604, 12, 1, 1, 36},  // 32, end to 12: 4
        {604, 0, 1, 1, 40},   // speed not 6, 8 or 12: align to 8
        {604, 8, 2, 1, 56},   // 8 + 8 + 2 x (8 + 8) = 48, end 8
        {604, 8, 1, 16, 160}, // 8 + 8 + 8 + 128 = 152, end 8
    };
    for (const Case& c : cases) {
        build(POWER_ON_ZERO_WRAM);
        position(1, c.h);
        sched->last_access_speed = c.speed;
        for (uint8_t ch = 0; ch < c.channels; ++ch) channel(ch, 0x00, 0x18, 0x7E1000, c.bytes);
        uint64_t taken = general(static_cast<uint8_t>((1u << c.channels) - 1));
        EXPECT_EQ(taken, c.expected) << "h " << c.h << " speed " << c.speed;
        EXPECT_EQ(dma->dma_transfer_master_clocks, c.expected);
        EXPECT_EQ(dma->dma_transfer_bytes, uint64_t(c.channels) * c.bytes);
        EXPECT_EQ(ppu.writes.size(), size_t(c.channels) * c.bytes);
        EXPECT_EQ(dma->dma_active_channel, 0xFF);
        EXPECT_EQ(dma->dma_servicing, 0);
    }
}

// A refresh inside DMA delays it by 40 master clocks, which the end alignment does not
// see: with speed 6 the request then lasts 130 clocks, not a multiple of 6.
TEST_F(DmaTest, RefreshInsideDmaStallsWithoutMovingTheEndAlignment) {
    for (uint32_t speed : {8u, 6u}) {
        build(POWER_ON_ZERO_WRAM);
        position(2, 504);  // line 2 starts at 2,728 (0 mod 8): refresh at H = 538
        sched->last_access_speed = speed;
        channel(0, 0x00, 0x18, 0x7E1000, 8);
        uint64_t taken = general(0x01);
        // 8 + 8 + 8 + 64 = 88 counted; end 8 (speed 8) or 2 (speed 6); plus the stall.
        uint64_t counted = speed == 8 ? 96 : 90;
        EXPECT_EQ(dma->dma_transfer_master_clocks, counted);
        EXPECT_EQ(taken, counted + 40) << speed;
    }
}

// ---------------------------------------------------------------------------------------
// Transfer modes and A-bus stepping

TEST_F(DmaTest, TransferModesGiveTheirBBusSequence) {
    const uint16_t expected[8][8] = {
        {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18},
        {0x18, 0x19, 0x18, 0x19, 0x18, 0x19, 0x18, 0x19},
        {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18},
        {0x18, 0x18, 0x19, 0x19, 0x18, 0x18, 0x19, 0x19},
        {0x18, 0x19, 0x1A, 0x1B, 0x18, 0x19, 0x1A, 0x1B},
        {0x18, 0x19, 0x18, 0x19, 0x18, 0x19, 0x18, 0x19},
        {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18},
        {0x18, 0x18, 0x19, 0x19, 0x18, 0x18, 0x19, 0x19},
    };
    for (uint8_t mode = 0; mode < 8; ++mode) {
        build(POWER_ON_ZERO_WRAM);
        position(1, 604);
        channel(3, mode, 0x18, 0x7E1000, 8);
        general(0x08);
        ASSERT_EQ(ppu.writes.size(), 8u) << int(mode);
        for (uint32_t n = 0; n < 8; ++n) {
            EXPECT_EQ(ppu.writes[n], (BWrite{uint16_t(0x2100 | expected[mode][n]), wram_pattern(0x1000 + n), 3}))
                << "mode " << int(mode) << " byte " << n;
        }
    }
}

TEST_F(DmaTest, BBusAddressWrapsWithinThePage) {
    position(1, 604);
    channel(0, 0x04, 0xFE, 0x7E1000, 4);  // $21FE, $21FF (unmapped), $2100, $2101
    general(0x01);
    std::vector<BWrite> expected = {{0x2100, wram_pattern(0x1002), 0}, {0x2101, wram_pattern(0x1003), 0}};
    EXPECT_EQ(ppu.writes, expected);
    EXPECT_EQ(dma->dma_transfer_bytes, 4u);
}

TEST_F(DmaTest, ABusAddressStepsWithinItsBank) {
    struct Case {
        uint8_t dmap;
        uint16_t start;
        uint16_t addresses[3];
        uint16_t final_a1t;
    };
    const Case cases[] = {
        {0x00, 0x1000, {0x1000, 0x1001, 0x1002}, 0x1003},  // increment
        {0x10, 0x1000, {0x1000, 0x0FFF, 0x0FFE}, 0x0FFD},  // decrement
        {0x08, 0x1000, {0x1000, 0x1000, 0x1000}, 0x1000},  // fixed
        {0x18, 0x1000, {0x1000, 0x1000, 0x1000}, 0x1000},  // fixed wins over decrement
        {0x00, 0xFFFF, {0xFFFF, 0x0000, 0x0001}, 0x0002},  // the bank never changes
    };
    for (const Case& c : cases) {
        build(POWER_ON_ZERO_WRAM);
        position(1, 604);
        channel(0, c.dmap, 0x18, 0x7E0000 | c.start, 3);
        general(0x01);
        ASSERT_EQ(ppu.writes.size(), 3u);
        for (int n = 0; n < 3; ++n) EXPECT_EQ(ppu.writes[n].value, wram_pattern(c.addresses[n])) << n;
        EXPECT_EQ(dma->channels[0].a1t, c.final_a1t);
        EXPECT_EQ(dma->channels[0].a1b, 0x7E);
        EXPECT_EQ(dma->channels[0].das, 0);
        EXPECT_EQ(dma->channels[0].request, 0);
    }
}

TEST_F(DmaTest, CountOfZeroMoves65536Bytes) {
    position(1, 604);
    channel(0, 0x00, 0x18, 0x7E2000, 0);
    general(0x01);
    EXPECT_EQ(ppu.writes.size(), 65536u);
    EXPECT_EQ(dma->dma_transfer_bytes, 65536u);
    EXPECT_EQ(dma->channels[0].das, 0);
    EXPECT_EQ(dma->channels[0].a1t, 0x2000);  // went round the bank once
    EXPECT_EQ(ppu.writes[65535].value, wram_pattern(0x1FFF));
}

// The A bus cannot read the B bus, $420B/$420C or the DMA registers in banks that map
// them: those reads give the open-bus byte and touch no owner.
TEST_F(DmaTest, RefusedABusReadsGiveOpenBus) {
    struct Case {
        uint32_t address;
        uint8_t expected;
    };
    const Case cases[] = {
        {0x002118, 0x77},
        {0x8021FF, 0x77},
        {0x00420B, 0x77},
        {0xBF420C, 0x77},
        {0x3F4300, 0x77},  // the bus would give channel 0's DMAP, 0xFF
        {0x00437F, 0x77},
        {0x402118, rom_pattern(0x2118)},   // bank bit 6 set: ROM
        {0x7E2118, wram_pattern(0x2118)},  // WRAM
        {0x004380, 0x77},                  // plain open bus through the bus
    };
    for (const Case& c : cases) {
        bus->open_bus = 0x77;
        bus->open_bus_valid = 1;
        uint64_t start = sched->master_clock;
        uint8_t value = 0;
        ASSERT_EQ(dma_abus_read(dma, c.address, &value), BUS_OK) << std::hex << c.address;
        EXPECT_EQ(value, c.expected) << std::hex << c.address;
        EXPECT_EQ(sched->master_clock - start, 4u);
    }
    EXPECT_TRUE(ppu.reads.empty());
}

TEST_F(DmaTest, GeneralDmaFromPpuAddressSendsOpenBus) {
    position(1, 604);
    bus->open_bus = 0xA5;
    bus->open_bus_valid = 1;
    channel(0, 0x08, 0x18, 0x002118, 2);
    general(0x01);
    std::vector<BWrite> expected = {{0x2118, 0xA5, 0}, {0x2118, 0xA5, 0}};
    EXPECT_EQ(ppu.writes, expected);
    EXPECT_TRUE(ppu.reads.empty());
}

TEST_F(DmaTest, RefusedABusWriteStoresNothingButDrivesOpenBus) {
    position(1, 604);
    channel(0, 0x88, 0x18, 0x004312, 1);  // B->A, fixed, into channel 1's A1T low byte
    general(0x01);
    EXPECT_EQ(ppu.reads, std::vector<uint16_t>{0x2118});
    EXPECT_EQ(dma->channels[1].a1t, 0xFFFF);
    EXPECT_EQ(bus->open_bus, 0x18 ^ 0x5A);
    EXPECT_EQ(bus->open_bus_valid, 1);
}

TEST_F(DmaTest, BToATransferReadsTheBBus) {
    position(1, 604);
    channel(0, 0x81, 0x38, 0x7E3000, 4);
    general(0x01);
    std::vector<uint16_t> expected_reads = {0x2138, 0x2139, 0x2138, 0x2139};
    EXPECT_EQ(ppu.reads, expected_reads);
    EXPECT_EQ(bus->wram[0x3000], 0x38 ^ 0x5A);
    EXPECT_EQ(bus->wram[0x3001], 0x39 ^ 0x5A);
    EXPECT_EQ(bus->wram[0x3002], 0x38 ^ 0x5A);
    EXPECT_EQ(bus->wram[0x3003], 0x39 ^ 0x5A);
}

// ---------------------------------------------------------------------------------------
// WRAM to WRAM through $2180

TEST_F(DmaTest, WramToWramPortIsSuppressed) {
    for (uint32_t source : {0x7E0100u, 0x000100u, 0x7F0100u}) {
        build(POWER_ON_ZERO_WRAM);
        position(1, 604);
        ASSERT_EQ(bus_write(bus, 0x002181, 0x00), BUS_OK);
        ASSERT_EQ(bus_write(bus, 0x002182, 0x05), BUS_OK);
        channel(0, 0x00, 0x80, source, 4);
        uint64_t taken = general(0x01);
        EXPECT_EQ(taken, 64u);  // 8 + 8 + 8 + 4 x 8 = 56, end 8
        EXPECT_EQ(dma->dma_transfer_bytes, 4u);
        EXPECT_EQ(bus->wram_port_address, 0x0500u);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(bus->wram[0x500 + i], wram_pattern(0x500 + i));
    }
}

TEST_F(DmaTest, RomToWramPortIsNotSuppressed) {
    position(1, 604);
    ASSERT_EQ(bus_write(bus, 0x002181, 0x00), BUS_OK);
    ASSERT_EQ(bus_write(bus, 0x002182, 0x05), BUS_OK);
    channel(0, 0x00, 0x80, 0x008000, 4);
    general(0x01);
    EXPECT_EQ(bus->wram_port_address, 0x0504u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(bus->wram[0x500 + i], rom_pattern(i));
}

TEST_F(DmaTest, PortToWramWritesFF) {
    position(1, 604);
    ASSERT_EQ(bus_write(bus, 0x002181, 0x40), BUS_OK);
    channel(0, 0x80, 0x80, 0x7E2000, 3);
    uint64_t taken = general(0x01);
    EXPECT_EQ(taken, 56u);  // 8 + 8 + 8 + 3 x (4 + 4) = 48, end 8
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(bus->wram[0x2000 + i], 0xFF);
    EXPECT_EQ(bus->wram[0x2003], wram_pattern(0x2003));
    EXPECT_EQ(bus->wram_port_address, 0x0040u);  // $2180 was never read
    EXPECT_EQ(bus->open_bus, 0xFF);
}

// ---------------------------------------------------------------------------------------
// HDMA

// Direct table, mode 1 to $2118/$2119: $03 covers three lines with one transfer, $83
// three lines with a transfer on each, and 0 ends the channel.
TEST_F(DmaTest, HdmaDirectTableLineCountsAndRepeat) {
    position(1, 604);
    hdma_channel(2, 0x01, 0x18, 0x7E4000);
    put_wram(0x4000, {0x03, 0x11, 0x12, 0x83, 0x21, 0x22, 0x31, 0x32, 0x41, 0x42, 0x00});

    EXPECT_EQ(run(SCHED_DMA_HDMA_INIT, 0x04), 32u);  // 8 + 8 + 8 (line counter), end 8
    EXPECT_EQ(dma->channels[2].nltr, 0x03);
    EXPECT_EQ(dma->channels[2].a2a, 0x4001);

    struct Line {
        std::vector<uint8_t> bytes;  // written to $2118, $2119
        uint64_t clocks;
    };
    const Line lines[] = {
        {{0x11, 0x12}, 40},  // 8 + 8 + 16, end 8
        {{}, 24},            // 8 + 8, end 8
        {{}, 32},            // counter ran out: next entry $83 read (8)
        {{0x21, 0x22}, 40},
        {{0x31, 0x32}, 40},
        {{0x41, 0x42}, 48},  // transfer and the terminating entry
        {{}, 24},
        {{}, 24},
    };
    for (size_t i = 0; i < std::size(lines); ++i) {
        ppu.writes.clear();
        EXPECT_EQ(run(SCHED_DMA_HDMA_LINE, 0x04), lines[i].clocks) << "line " << i;
        std::vector<BWrite> expected;
        for (size_t j = 0; j < lines[i].bytes.size(); ++j) {
            expected.push_back({uint16_t(0x2118 + j), lines[i].bytes[j], 0x82});
        }
        EXPECT_EQ(ppu.writes, expected) << "line " << i;
        EXPECT_EQ(dma->dma_active_channel, 0xFF);
    }
    EXPECT_EQ(dma->channels[2].terminated, 1);
    EXPECT_EQ(dma->channels[2].a2a, 0x400B);
    EXPECT_EQ(dma->dma_transfer_bytes, 8u);

    // The next frame's initialisation starts the table again.
    run(SCHED_DMA_HDMA_INIT, 0x04);
    EXPECT_EQ(dma->channels[2].terminated, 0);
    ppu.writes.clear();
    run(SCHED_DMA_HDMA_LINE, 0x04);
    EXPECT_EQ(ppu.writes.size(), 2u);
}

TEST_F(DmaTest, HdmaEntry80Covers128LinesWithOneTransfer) {
    position(1, 604);
    hdma_channel(0, 0x00, 0x22, 0x7E4000);
    put_wram(0x4000, {0x80, 0x99, 0x00});
    run(SCHED_DMA_HDMA_INIT, 0x01);
    for (int line = 1; line <= 127; ++line) run(SCHED_DMA_HDMA_LINE, 0x01);
    EXPECT_EQ(dma->channels[0].terminated, 0);
    run(SCHED_DMA_HDMA_LINE, 0x01);
    EXPECT_EQ(dma->channels[0].terminated, 1);
    EXPECT_EQ(ppu.writes, (std::vector<BWrite>{{0x2122, 0x99, 0x80}}));
}

// Two indirect channels whose tables end on the same line: channel 0 still sees channel
// 1 running and reads two address bytes; channel 1, the last one running, reads one.
TEST_F(DmaTest, HdmaIndirectAddressesAndTheirEnd) {
    position(1, 604);
    hdma_channel(0, 0x40, 0x22, 0x7E5000, 0x7E);
    hdma_channel(1, 0x40, 0x21, 0x7E5100, 0x7E);
    put_wram(0x5000, {0x82, 0x00, 0x60, 0x00, 0x34, 0x12});
    put_wram(0x5100, {0x02, 0x00, 0x61, 0x00, 0x56, 0x78});
    put_wram(0x6000, {0xD0, 0xD1});
    put_wram(0x6100, {0xE0});

    // 8 + 8 + two channels x (counter 8 + two address bytes 16) = 64, end 8
    EXPECT_EQ(run(SCHED_DMA_HDMA_INIT, 0x03), 72u);
    EXPECT_EQ(dma->channels[0].das, 0x6000);
    EXPECT_EQ(dma->channels[1].das, 0x6100);

    EXPECT_EQ(run(SCHED_DMA_HDMA_LINE, 0x03), 40u);  // 8 + 8 + two units 16, end 8
    EXPECT_EQ(ppu.writes, (std::vector<BWrite>{{0x2122, 0xD0, 0x80}, {0x2121, 0xE0, 0x81}}));

    ppu.writes.clear();
    // 8 + 8 + channel 0's unit 8 + its end (8 + 16) + channel 1's end (8 + 8) = 64, end 8
    EXPECT_EQ(run(SCHED_DMA_HDMA_LINE, 0x03), 72u);
    EXPECT_EQ(ppu.writes, (std::vector<BWrite>{{0x2122, 0xD1, 0x80}}));
    EXPECT_EQ(dma->channels[0].terminated, 1);
    EXPECT_EQ(dma->channels[0].das, 0x1234);
    EXPECT_EQ(dma->channels[0].a2a, 0x5006);
    EXPECT_EQ(dma->channels[1].terminated, 1);
    EXPECT_EQ(dma->channels[1].das, 0x5600);
    EXPECT_EQ(dma->channels[1].a2a, 0x5105);
}

TEST_F(DmaTest, HdmaIndirectTableEndingAtOnceReadsOneAddressByte) {
    position(1, 604);
    hdma_channel(3, 0x40, 0x22, 0x7E5000);
    put_wram(0x5000, {0x00, 0x9A, 0xBC});
    EXPECT_EQ(run(SCHED_DMA_HDMA_INIT, 0x08), 40u);  // 8 + 8 + 8 + 8, end 8
    EXPECT_EQ(dma->channels[3].terminated, 1);
    EXPECT_EQ(dma->channels[3].das, 0x9A00);
    EXPECT_EQ(dma->channels[3].a2a, 0x5002);
    EXPECT_EQ(run(SCHED_DMA_HDMA_LINE, 0x08), 24u);
    EXPECT_TRUE(ppu.writes.empty());
}

TEST_F(DmaTest, HdmaInitResetsEveryChannelAndLoadsOnlyEnabledOnes) {
    position(1, 604);
    for (DmaChannel& c : dma->channels) {
        c.terminated = 1;
        c.do_transfer = 0;
    }
    hdma_channel(5, 0x00, 0x22, 0x7E4000);
    put_wram(0x4000, {0x05});
    dma->channels[5].request = 1;
    dma->channels[6].request = 1;
    run(SCHED_DMA_HDMA_INIT, 0x20);
    for (int ch = 0; ch < 8; ++ch) {
        EXPECT_EQ(dma->channels[ch].terminated, 0) << ch;
        EXPECT_EQ(dma->channels[ch].do_transfer, 1) << ch;
    }
    EXPECT_EQ(dma->channels[5].nltr, 0x05);
    EXPECT_EQ(dma->channels[5].request, 0);
    EXPECT_EQ(dma->channels[6].request, 1);
    EXPECT_EQ(dma->channels[6].a2a, 0xFFFF);  // not enabled: untouched
}

TEST_F(DmaTest, HdmaLineWithEmptyMaskStillCostsItsFrame) {
    position(1, 604);
    EXPECT_EQ(run(SCHED_DMA_HDMA_LINE, 0x00), 24u);  // 8 + 8, end 8
    build(POWER_ON_ZERO_WRAM);
    position(1, 606);
    sched->last_access_speed = 6;
    EXPECT_EQ(run(SCHED_DMA_HDMA_LINE, 0x00), 18u);  // 6 + 8 = 14, end to 6: 4
}

// ---------------------------------------------------------------------------------------
// HDMA inside general DMA

// General DMA of 100 bytes from line 1, H = 604 (clock 1,968). Units end at H = 636 + 8n;
// the HDMA line trigger at H = 1,104 falls inside unit 59, the hold skips the check after
// it, and channel 7's line runs after unit 60, without alignment.
TEST_F(DmaTest, HdmaLineRunsInsideGeneralDmaAtTheSecondCheck) {
    position(1, 572);
    hdma_channel(7, 0x00, 0x22, 0x7E4800);
    put_wram(0x4800, {0x85, 0x99});
    sched->scheduler_hdma_enable_mask = 0x80;
    ASSERT_EQ(run(SCHED_DMA_HDMA_INIT, 0x80), 32u);
    ASSERT_EQ(sched->h, 604);

    channel(0, 0x00, 0x18, 0x7E7000, 100);
    uint64_t taken = general(0x01);
    // 8 + 8 + 8 + 800 + nested line (8 + 8) = 840, end 8
    EXPECT_EQ(taken, 848u);
    ASSERT_EQ(ppu.writes.size(), 101u);
    for (size_t i = 0; i < 101; ++i) {
        if (i == 61) {
            EXPECT_EQ(ppu.writes[i], (BWrite{0x2122, 0x99, 0x87}));
        } else {
            size_t n = i < 61 ? i : i - 1;
            EXPECT_EQ(ppu.writes[i], (BWrite{0x2118, wram_pattern(uint32_t(0x7000 + n)), 0})) << i;
        }
    }
    EXPECT_EQ(dma->channels[7].nltr, 0x84);
    EXPECT_EQ(sched->hdma_line_pending, 0);
    EXPECT_EQ(sched->dma_hold, 0);
    EXPECT_EQ(dma->dma_active_channel, 0xFF);
}

// A trigger that falls into the last unit is still served before the request ends.
TEST_F(DmaTest, HdmaPendingAtTheEndOfGeneralDmaIsServedBeforeItEnds) {
    position(1, 1052);
    hdma_channel(7, 0x00, 0x22, 0x7E4800);
    put_wram(0x4800, {0x85, 0x99});
    sched->scheduler_hdma_enable_mask = 0x80;
    ASSERT_EQ(run(SCHED_DMA_HDMA_INIT, 0x80), 32u);
    ASSERT_EQ(sched->h, 1084);

    channel(0, 0x00, 0x18, 0x7E7000, 1);
    // 8 + 8 + 8 (trigger at 1,104 here) + 8, hold skipped, nested line 16 = 48, end 8
    EXPECT_EQ(general(0x01), 56u);
    std::vector<BWrite> expected = {{0x2118, wram_pattern(0x7000), 0}, {0x2122, 0x99, 0x87}};
    EXPECT_EQ(ppu.writes, expected);
    EXPECT_EQ(sched->hdma_line_pending, 0);
}

// HDMA initialisation of the channel that is running general DMA withdraws its request:
// the transfer stops after the unit during which the initialisation ran.
TEST_F(DmaTest, HdmaInitOfTheSameChannelEndsItsGeneralDma) {
    position(311, 1300);  // clock 425,504; line 0 of the next frame starts at 425,568
    ASSERT_EQ(sched->master_clock & 7, 0u);
    sched->scheduler_hdma_enable_mask = 0x01;
    channel(0, 0x00, 0x18, 0x7E7000, 100);
    put_wram(0x7007, {0x00});  // the table byte the initialisation will meet
    // Units end at 425,536 + 8n; the HDMA-init trigger at 425,580 falls in unit 6, the
    // check after unit 7 runs the initialisation (8 + 8) with A1T at $7007.
    uint64_t taken = general(0x01);
    EXPECT_EQ(taken, 112u);  // 8 + 8 + 8 + 64 + 16 = 104, end 8
    EXPECT_EQ(ppu.writes.size(), 8u);
    EXPECT_EQ(dma->channels[0].das, 92);
    EXPECT_EQ(dma->channels[0].a1t, 0x7008);
    EXPECT_EQ(dma->channels[0].request, 0);
    EXPECT_EQ(dma->channels[0].terminated, 1);
    EXPECT_EQ(dma->channels[0].a2a, 0x7008);
}

// ---------------------------------------------------------------------------------------
// Through the scheduler and the timed S-CPU accesses

TEST_F(DmaTest, DmaStartsAtTheSecondAccessAfter420B) {
    position(1, 600);
    channel(0, 0x00, 0x18, 0x7E1000, 2);
    ASSERT_EQ(bus_timed_write(bus, 0x00420B, 0x01), 1);
    EXPECT_EQ(dma->channels[0].request, 1);
    ASSERT_EQ(bus_timed_write(bus, 0x000010, 0x00), 1);
    EXPECT_TRUE(ppu.writes.empty());
    ASSERT_EQ(bus_timed_write(bus, 0x000011, 0x00), 1);
    EXPECT_EQ(ppu.writes.size(), 2u);
    EXPECT_EQ(dma->channels[0].request, 0);
    EXPECT_EQ(sched->scheduler_stop, 0u);
}

// A never-written DMA source byte: the bus first records UNKNOWN_WRAM at the source, the
// scheduler DMA_UNAVAILABLE with the mask, and the S-CPU access that ran the DMA ends as
// TIMING_UNAVAILABLE at its own address. Later channels are not served.
TEST_F(DmaTest, FailureRecordsOfAnUnknownSourceByte) {
    build(POWER_ON_UNKNOWN_WRAM);
    position(1, 600);
    channel(2, 0x00, 0x18, 0x7E1234, 4);
    channel(3, 0x00, 0x18, 0x008000, 4);
    reg(0x420B, 0x0C);
    sched->scheduler_dma_pending_mask = 0x0C;
    EXPECT_EQ(sched_service_dma(sched), static_cast<SchedStatus>(SCHED_DMA_UNAVAILABLE));
    EXPECT_EQ(sched->scheduler_stop, uint32_t(SCHED_DMA_UNAVAILABLE));
    EXPECT_EQ(sched->scheduler_failure_value, 0x0C);
    EXPECT_EQ(bus->bus_stop, BUS_UNKNOWN_WRAM);
    EXPECT_EQ(bus->bus_failure_address, 0x7E1234u);
    EXPECT_TRUE(ppu.writes.empty());
    EXPECT_EQ(dma->channels[3].request, 1);
    EXPECT_EQ(dma->dma_servicing, 0);

    build(POWER_ON_UNKNOWN_WRAM);
    position(1, 600);
    channel(2, 0x00, 0x18, 0x7E1234, 4);
    ASSERT_EQ(bus_timed_write(bus, 0x00420B, 0x04), 1);
    ASSERT_EQ(bus_timed_write(bus, 0x000010, 0x00), 1);
    EXPECT_EQ(bus_timed_write(bus, 0x000011, 0x00), 0);
    EXPECT_EQ(bus->bus_stop, BUS_TIMING_UNAVAILABLE);
    EXPECT_EQ(bus->bus_failure_address, 0x000011u);
    EXPECT_EQ(sched->scheduler_stop, uint32_t(SCHED_DMA_UNAVAILABLE));
    EXPECT_EQ(sched->scheduler_failure_value, 0x04);
}

TEST_F(DmaTest, FailingBBusWriteIsRecordedWithItsAddressAndValue) {
    position(1, 604);
    channel(0, 0x00, 0x40, 0x7E1000, 1);  // $2140: no APU port owner in the rig
    reg(0x420B, 0x01);
    run(SCHED_DMA_GENERAL, 0x01, SCHED_DMA_UNAVAILABLE);
    EXPECT_EQ(bus->bus_stop, BUS_APUIO_UNAVAILABLE);
    EXPECT_EQ(bus->bus_failure_address, 0x002140u);
    EXPECT_EQ(bus->bus_failure_value, wram_pattern(0x1000));
    EXPECT_EQ(dma->dma_transfer_bytes, 0u);
}

TEST_F(DmaTest, RefusedReadWithoutOpenBusFailsWithoutABusRecord) {
    build(POWER_ON_UNKNOWN_WRAM);
    position(1, 604);
    ASSERT_EQ(bus->open_bus_valid, 0);
    uint8_t value = 0;
    EXPECT_EQ(dma_abus_read(dma, 0x002118, &value), BUS_UNKNOWN_OPEN_BUS);
    channel(0, 0x00, 0x18, 0x002118, 1);
    reg(0x420B, 0x01);
    run(SCHED_DMA_GENERAL, 0x01, SCHED_DMA_UNAVAILABLE);
    EXPECT_EQ(bus->bus_stop, BUS_OK);
    EXPECT_TRUE(ppu.writes.empty());
}

TEST_F(DmaTest, SchedulerFailureBecomesTimingUnavailable) {
    position(1, 604);
    sched->hooks.ppu_dot.user = nullptr;
    sched->hooks.ppu_dot.ppu_dot = [](void*, uint64_t, uint16_t, uint16_t) -> uint32_t { return 4; };
    channel(0, 0x00, 0x18, 0x7E1000, 1);
    reg(0x420B, 0x01);
    EXPECT_EQ(dma_run_general(dma, 0x01), BUS_TIMING_UNAVAILABLE);
}

TEST_F(DmaTest, HdmaStillPendingAfterGeneralDmaFails) {
    position(1, 604);
    channel(0, 0x00, 0x18, 0x7E1000, 1);
    reg(0x420B, 0x01);
    sched->hdma_line_pending = 1;
    sched->dma_hold = 10;  // more skips than the four checks at the end can use up
    EXPECT_EQ(dma_run_general(dma, 0x01), BUS_TIMING_UNAVAILABLE);
}

TEST_F(DmaTest, RefusedRequests) {
    position(1, 604);
    uint64_t start = sched->master_clock;
    for (uint32_t kind : {0u, 4u, 0xFFu}) {
        EXPECT_EQ(dma_request(dma, kind, 0x01), uint32_t(SCHED_DMA_UNAVAILABLE)) << kind;
        EXPECT_EQ(dma->dma_servicing, 0);
    }
    dma->dma_servicing = 1;
    EXPECT_EQ(dma_request(dma, SCHED_DMA_GENERAL, 0x01), uint32_t(SCHED_DMA_UNAVAILABLE));
    EXPECT_EQ(dma->dma_servicing, 1);
    EXPECT_EQ(sched->master_clock, start);
    EXPECT_EQ(dma_request(nullptr, SCHED_DMA_GENERAL, 0x01), uint32_t(SCHED_DMA_UNAVAILABLE));

    DmaController unlinked;
    dma_init(&unlinked, nullptr, nullptr);
    EXPECT_EQ(dma_request(&unlinked, SCHED_DMA_HDMA_LINE, 0x01), uint32_t(SCHED_DMA_UNAVAILABLE));
    EXPECT_EQ(dma_run_general(&unlinked, 0x01), BUS_DMA_UNAVAILABLE);
    dma_init(nullptr, bus, sched);  // ignored
}

// Channels in the mask without a request flag, and requested channels outside the mask,
// do not transfer.
TEST_F(DmaTest, GeneralDmaNeedsBothMaskAndRequestFlag) {
    position(1, 604);
    channel(0, 0x00, 0x18, 0x7E1000, 1);
    channel(1, 0x00, 0x19, 0x7E1000, 1);
    channel(2, 0x00, 0x1A, 0x7E1000, 1);
    dma->channels[1].request = 1;
    dma->channels[2].request = 1;
    EXPECT_EQ(run(SCHED_DMA_GENERAL, 0x03), 40u);  // only channel 1: 8 + 8 + 8 + 8, end 8
    EXPECT_EQ(ppu.writes, (std::vector<BWrite>{{0x2119, wram_pattern(0x1000), 1}}));
    EXPECT_EQ(dma->channels[2].request, 1);
}

}  // namespace
