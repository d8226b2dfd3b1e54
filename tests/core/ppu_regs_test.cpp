// PPU registers and memories: access windows, address steps, latches, the
// multiplier, the counters and the status registers.
#include "tests/core/ppu_test_fixture.h"

namespace {

using PpuRegs = PpuTest;

TEST_F(PpuRegs, PowerOnState) {
    Ppu* p = ppu();
    EXPECT_EQ(p->regs[0], 0x80);
    EXPECT_EQ(p->ppu_forced_blank, 1);
    EXPECT_EQ(p->ppu_brightness, 0);
    EXPECT_EQ(p->vram_increment, 1);
    EXPECT_EQ(p->ppu_stop, 0u);
    EXPECT_EQ(p->open_bus_valid, 0);
    for (uint8_t b : p->vram_known) ASSERT_EQ(b, 0);
    int16_t width;
    uint16_t height;
    uint64_t counter;
    std::vector<uint16_t> pixels(PPU_FRAME_PIXELS);
    std::vector<uint8_t> known(PPU_BITMAP_BYTES);
    EXPECT_FALSE(ppu_copy_published_frame(p, pixels.data(), known.data(), PPU_FRAME_PIXELS, &width,
                                          &height, &counter));
}

TEST_F(PpuRegs, ResetTellsTheSchedulerNoOverscan) {
    sched()->vblank_line = 240;
    sched()->overscan = 1;
    ppu_init(ppu(), sched());
    EXPECT_EQ(sched()->vblank_line, 225);
    EXPECT_EQ(sched()->overscan, 0);
}

TEST_F(PpuRegs, ArgumentRefusalsLeaveTheStopAlone) {
    uint8_t v;
    EXPECT_EQ(ppu_reg_read(nullptr, 0x2134, &v), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(ppu_reg_write(nullptr, 0x2100, 0), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(read(0x2134, nullptr), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(read(0x20FF, &v), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(read(0x2140, &v), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(write(0x2140, 0), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(ppu()->ppu_stop, 0u);
    EXPECT_EQ(ppu()->open_bus_valid, 0);
}

TEST_F(PpuRegs, WriteOnlyReadBeforeAnyBusByteStops) {
    uint8_t v;
    EXPECT_EQ(read(0x2100, &v), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(ppu()->ppu_stop, BUS_PPU_UNAVAILABLE);
}

TEST_F(PpuRegs, SlhvBeforeAnyBusByteStopsAndLatchesNothing) {
    sched()->dot_counter = 77;
    uint8_t v;
    EXPECT_EQ(read(0x2137, &v), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(ppu()->ppu_stop, BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(ppu()->counters_latched, 0);
    EXPECT_EQ(ppu()->latched_hcounter, 0);
}

// The PPU open bus: every write and the reads of $2100-$213A carry a byte;
// reads of $213B-$213F do not.
TEST_F(PpuRegs, OpenBusFollowsTheRightAccesses) {
    w(0x2105, 0x5A);
    EXPECT_EQ(r(0x2100), 0x5A);
    EXPECT_EQ(r(0x213F) & 0x3F, 0x13);
    EXPECT_EQ(r(0x2118), 0x5A);  // $213F did not change the bus
    w(0x211B, 0x00);
    w(0x211B, 0x01);  // M7A = 0x0100
    w(0x211C, 0x00);
    w(0x211C, 0x03);  // M7B high byte 3: product 0x000300
    EXPECT_EQ(r(0x2135), 0x03);
    EXPECT_EQ(r(0x2133), 0x03);  // the product byte crossed the bus
    EXPECT_EQ(ppu()->regs[0x33], 0x00);  // the mirror keeps the last write, not the read
    w(0x213F, 0x77);  // bus only, no mirror
    EXPECT_EQ(ppu()->regs[0x3F], 0);
    EXPECT_EQ(r(0x2101), 0x77);
}

struct WindowCase {
    const char* name;
    uint16_t v;
    uint16_t h;
    uint8_t inidisp;
    uint8_t setini;
    bool open;
};

// The data-port window: closed on the lines before vertical blank from H = 4
// to H = 1,096 with the display on.
TEST_F(PpuRegs, VramWriteWindow) {
    const WindowCase cases[] = {
        {"line 0, H=4", 0, 4, 0x0F, 0, false},
        {"line 0, H=2", 0, 2, 0x0F, 0, true},
        {"line 0, H=0", 0, 0, 0x0F, 0, true},
        {"line 100, H=1096", 100, 1096, 0x0F, 0, false},
        {"line 100, H=1098", 100, 1098, 0x0F, 0, true},
        {"line 0, H=1100", 0, 1100, 0x0F, 0, true},
        {"line 224, H=600", 224, 600, 0x0F, 0, false},
        {"vblank line 225", 225, 600, 0x0F, 0, true},
        {"line 311", 311, 600, 0x0F, 0, true},
        {"forced blank", 100, 600, 0x8F, 0, true},
        {"brightness 0 is not blank", 100, 600, 0x00, 0, false},
        {"overscan: line 230", 230, 600, 0x0F, 0x04, false},
        {"overscan: vblank line 240", 240, 600, 0x0F, 0x04, true},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        w(0x2133, c.setini);
        w(0x2100, c.inidisp);
        at(c.v, c.h);
        EXPECT_EQ(ppu_vram_window_open(ppu()), c.open);
        EXPECT_EQ(write(0x2118, 0x42), c.open ? BUS_OK : BUS_PPU_UNAVAILABLE);
        EXPECT_EQ(ppu()->ppu_stop, c.open ? 0u : uint32_t(BUS_PPU_UNAVAILABLE));
        EXPECT_EQ((ppu()->vram_known[0] & 1) != 0, c.open);
        // A refused write still reaches the mirror and the open bus.
        EXPECT_EQ(ppu()->regs[0x18], 0x42);
        EXPECT_EQ(ppu()->open_bus, 0x42);
    }
}

TEST_F(PpuRegs, NoSchedulerMeansTheWindowIsOpen) {
    ppu_init(ppu(), nullptr);
    w(0x2100, 0x0F);
    EXPECT_TRUE(ppu_vram_window_open(ppu()));
    w(0x2118, 1);
}

// Every data port refuses during active display; other registers do not.
TEST_F(PpuRegs, EveryDataPortRefusesDuringActiveDisplay) {
    struct Port {
        uint16_t address;
        bool is_read;
    };
    const Port ports[] = {{0x2104, false}, {0x2118, false}, {0x2119, false}, {0x2138, true},
                          {0x2139, true},  {0x213A, true},  {0x213B, true}};
    for (const Port& port : ports) {
        SCOPED_TRACE(port.address);
        SetUp();
        // Make every byte the port could reach known, so only the window refuses.
        vram_words(0, {0x1234});
        cgram(0, {0x1234});
        oam(0, {1, 2});
        w(0x2116, 0);  // prefetch the known word
        w(0x2102, 0);
        w(0x2121, 0);
        w(0x2100, 0x0F);
        at(50, 500);
        uint8_t v;
        BusStatus status = port.is_read ? read(port.address, &v) : write(port.address, 0x99);
        EXPECT_EQ(status, BUS_PPU_UNAVAILABLE);
        EXPECT_EQ(ppu()->ppu_stop, uint32_t(BUS_PPU_UNAVAILABLE));
    }
    SetUp();
    w(0x2100, 0x0F);
    at(50, 500);
    for (uint16_t a : {0x2105, 0x210D, 0x2115, 0x2116, 0x2121, 0x212C, 0x2133}) w(a, 0);
    EXPECT_EQ(ppu()->ppu_stop, 0u);
}

TEST_F(PpuRegs, CgramFirstByteIsAcceptedDuringActiveDisplaySecondStops) {
    w(0x2100, 0x0F);
    at(10, 500);
    w(0x2121, 5);
    EXPECT_EQ(write(0x2122, 0x34), BUS_OK);
    EXPECT_EQ(write(0x2122, 0x12), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(ppu()->ppu_stop, uint32_t(BUS_PPU_UNAVAILABLE));
    EXPECT_EQ(ppu()->cgram_known[1], 0);
}

TEST_F(PpuRegs, CgramWriteAndReadBack) {
    w(0x2121, 0x10);
    w(0x2122, 0x34);
    w(0x2122, 0xFF);  // bit 7 of the high byte is dropped
    w(0x2122, 0x78);
    w(0x2122, 0x56);
    EXPECT_EQ(ppu()->ppu_cgram_address, 0x12);
    EXPECT_EQ(ppu()->cgram[0x20], 0x34);
    EXPECT_EQ(ppu()->cgram[0x21], 0x7F);
    w(0x2121, 0x10);
    EXPECT_EQ(r(0x213B), 0x34);
    EXPECT_EQ(ppu()->ppu_cgram_address, 0x10);
    EXPECT_EQ(r(0x213B), 0x7F);
    EXPECT_EQ(ppu()->ppu_cgram_address, 0x11);
    EXPECT_EQ(r(0x213B), 0x78);
    EXPECT_EQ(r(0x213B), 0x56);
    // Colour 0x12 was never written.
    uint8_t v;
    EXPECT_EQ(read(0x213B, &v), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(ppu()->ppu_stop, uint32_t(BUS_PPU_UNAVAILABLE));
}

TEST_F(PpuRegs, CgramAddressWrapsAt256) {
    w(0x2121, 0xFF);
    w(0x2122, 1);
    w(0x2122, 2);
    EXPECT_EQ(ppu()->ppu_cgram_address, 0);
    EXPECT_EQ(ppu()->cgram[510], 1);
    EXPECT_EQ(ppu()->cgram[511], 2);
}

TEST_F(PpuRegs, CgramReadAndWriteShareTheFlipFlop) {
    cgram(0, {0x1111, 0x2222});
    w(0x2121, 0);
    EXPECT_EQ(r(0x213B), 0x11);  // low byte read: next access is the high byte
    w(0x2122, 0x55);             // taken as a high byte: colour 0 = latch | 0x55 << 8
    EXPECT_EQ(ppu()->ppu_cgram_address, 1);
    EXPECT_EQ(ppu()->cgram[1], 0x55);
}

TEST_F(PpuRegs, OamHighTableIsWrittenByteByByte) {
    w(0x2102, 0x00);
    w(0x2103, 0x01);  // word 0x100: byte 0x200
    EXPECT_EQ(ppu()->ppu_oam_address, 0x200);
    w(0x2104, 0xA1);
    EXPECT_EQ(ppu()->ppu_oam_address, 0x201);
    w(0x2104, 0xB2);  // 0x201 written at once, alone
    EXPECT_EQ(ppu()->oam[0x200], 0xA1);
    EXPECT_EQ(ppu()->oam[0x201], 0xB2);
    EXPECT_EQ(ppu()->oam_known[0x40], 0x03);
    // The high table repeats every 32 bytes up to 0x3FF, then the address wraps.
    ppu()->ppu_oam_address = 0x3FF;
    w(0x2104, 0xC3);
    EXPECT_EQ(ppu()->oam[0x21F], 0xC3);
    EXPECT_EQ(ppu()->ppu_oam_address, 0);
}

TEST_F(PpuRegs, OamLowTableIsWrittenInPairs) {
    w(0x2102, 0);
    w(0x2103, 0);
    w(0x2104, 0x11);
    EXPECT_EQ(ppu()->ppu_oam_write_pending, 1);
    EXPECT_EQ(ppu()->oam_known[0], 0);  // the even byte waits
    w(0x2104, 0x22);
    EXPECT_EQ(ppu()->oam[0], 0x11);
    EXPECT_EQ(ppu()->oam[1], 0x22);
    EXPECT_EQ(ppu()->oam_known[0], 0x03);
    w(0x2104, 0x55);  // byte 2 waits in the latch
    w(0x2102, 0);     // drops the pending pair
    EXPECT_EQ(ppu()->ppu_oam_write_pending, 0);
    EXPECT_EQ(r(0x2138), 0x11);
    EXPECT_EQ(ppu()->ppu_oam_address, 1);
    w(0x2104, 0x33);  // odd address: the old latch goes to byte 0 anyway
    EXPECT_EQ(ppu()->oam[0], 0x55);
    EXPECT_EQ(ppu()->oam[1], 0x33);
    EXPECT_EQ(ppu()->oam_known[0] & 0x04, 0);  // byte 2 never committed
}

TEST_F(PpuRegs, OamAddressRegistersAndReads) {
    w(0x2103, 0x81);  // bit 0: reload bit 8, bit 7 stays in the mirror
    w(0x2102, 0x05);
    EXPECT_EQ(ppu()->oam_reload_address, 0x105);
    EXPECT_EQ(ppu()->ppu_oam_address, 0x20A);
    EXPECT_EQ(ppu()->regs[3], 0x81);
    uint8_t v;
    EXPECT_EQ(read(0x2138, &v), BUS_PPU_UNAVAILABLE);  // high byte 0x20A unknown
    SetUp();
    oam(0x200, {0x10, 0x20, 0x30});
    ppu()->ppu_oam_address = 0x221;  // high-table image 0x200 + 1
    EXPECT_EQ(r(0x2138), 0x20);
    EXPECT_EQ(ppu()->ppu_oam_address, 0x222);
    EXPECT_EQ(r(0x2138), 0x30);
}

TEST_F(PpuRegs, VramAddressSteps) {
    struct Case {
        uint8_t vmain;
        uint16_t after_low;
        uint16_t after_high;
    };
    const Case cases[] = {
        {0x00, 0x1001, 0x1001},  // step 1 after the low byte
        {0x80, 0x1000, 0x1001},  // step 1 after the high byte only
        {0x81, 0x1000, 0x1020},  // 32
        {0x82, 0x1000, 0x1080},  // 128
        {0x83, 0x1000, 0x1080},  // 128
        {0x03, 0x1080, 0x1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vmain);
        w(0x2115, c.vmain);
        w(0x2116, 0x00);
        w(0x2117, 0x10);
        w(0x2118, 0xAA);
        EXPECT_EQ(ppu()->ppu_vram_address, c.after_low);
        w(0x2119, 0xBB);
        EXPECT_EQ(ppu()->ppu_vram_address, c.after_high);
    }
    w(0x2115, 0x80);
    w(0x2116, 0xFF);
    w(0x2117, 0xFF);  // bit 7 dropped
    EXPECT_EQ(ppu()->ppu_vram_address, 0x7FFF);
    w(0x2118, 0x01);
    w(0x2119, 0x02);
    EXPECT_EQ(ppu()->ppu_vram_address, 0x0000);
    EXPECT_EQ(ppu()->vram[0xFFFE], 0x01);
    EXPECT_EQ(ppu()->vram[0xFFFF], 0x02);
}

TEST_F(PpuRegs, VramRemap) {
    struct Case {
        uint8_t vmain;
        uint16_t address;
        uint16_t remapped;
    };
    const Case cases[] = {
        {0x00, 0x1234, 0x1234},
        {0x04, 0x1234, 0x12A1},
        {0x08, 0x1234, 0x13A0},
        {0x0C, 0x1234, 0x11A4},
        {0x04, 0x00FF, 0x00FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        w(0x2115, c.vmain | 0x80);
        w(0x2116, c.address & 0xFF);
        w(0x2117, c.address >> 8);
        EXPECT_EQ(ppu_vram_remap(ppu()), c.remapped);
        w(0x2118, 0x5A);
        EXPECT_EQ(ppu()->vram[c.remapped * 2u], 0x5A);
        // The address itself steps unremapped.
        w(0x2119, 0xA5);
        EXPECT_EQ(ppu()->vram[c.remapped * 2u + 1], 0xA5);
        EXPECT_EQ(ppu()->ppu_vram_address, c.address + 1);
    }
}

TEST_F(PpuRegs, VramReadNeedsAKnownPrefetchedWord) {
    w(0x2116, 0x00);
    w(0x2117, 0x20);
    uint8_t v;
    EXPECT_EQ(read(0x2139, &v), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(ppu()->ppu_stop, uint32_t(BUS_PPU_UNAVAILABLE));

    SetUp();
    w(0x2116, 0x00);
    w(0x2117, 0x20);
    vram_words(0x2000, {0xBEEF, 0xCAFE});
    EXPECT_EQ(ppu()->vram_prefetch_valid, 0);  // no prefetch after a write
    w(0x2115, 0x00);
    w(0x2116, 0x00);
    w(0x2117, 0x20);
    EXPECT_EQ(r(0x213A), 0xBE);  // high byte: no step with VMAIN bit 7 clear
    EXPECT_EQ(ppu()->ppu_vram_address, 0x2000);
    EXPECT_EQ(r(0x2139), 0xEF);  // low byte: step and prefetch the next word
    EXPECT_EQ(ppu()->ppu_vram_address, 0x2001);
    EXPECT_EQ(r(0x2139), 0xFE);
    // 0x2002 is unknown: the prefetch is invalid and the next read stops.
    EXPECT_EQ(read(0x213A, &v), BUS_PPU_UNAVAILABLE);
}

TEST_F(PpuRegs, VramReadWithStepOnHigh) {
    vram_words(0x0100, {0x1122, 0x3344});
    w(0x2115, 0x80);
    w(0x2116, 0x00);
    w(0x2117, 0x01);
    EXPECT_EQ(r(0x2139), 0x22);
    EXPECT_EQ(ppu()->ppu_vram_address, 0x0100);
    EXPECT_EQ(r(0x213A), 0x11);
    EXPECT_EQ(ppu()->ppu_vram_address, 0x0101);
    EXPECT_EQ(r(0x213A), 0x33);
}

TEST_F(PpuRegs, VramWordReadsTwoKnownBytes) {
    vram_low_bytes(0x7FFF, {0x12});  // byte 0xFFFE only
    uint16_t word = 0;
    EXPECT_FALSE(ppu_vram_word(ppu(), 0xFFFE, &word));
    vram_low_bytes(0x0000, {0x34});  // byte 0: the partner of 0xFFFF
    EXPECT_FALSE(ppu_vram_word(ppu(), 0xFFFF, &word));
    vram_words(0x7FFF, {0x5612});
    EXPECT_TRUE(ppu_vram_word(ppu(), 0xFFFF, &word));
    EXPECT_EQ(word, 0x3456);
    EXPECT_TRUE(ppu_vram_word(ppu(), 0xFFFE, &word));
    EXPECT_EQ(word, 0x5612);
}

TEST_F(PpuRegs, ScrollLatches) {
    w(0x210D, 0xAB);
    EXPECT_EQ(ppu()->bg_hscroll[0], 0x300);  // 0xAB << 8, ten bits
    w(0x210E, 0xCD);
    w(0x210D, 0x02);  // high 0x02, bits 3-7 of the last scroll byte, bits 0-2 of the last horizontal byte
    EXPECT_EQ(ppu()->bg_hscroll[0], 0x2CB);
    w(0x2110, 0x34);
    w(0x2110, 0x01);
    EXPECT_EQ(ppu()->bg_vscroll[1], 0x134);
    w(0x2113, 0xFF);
    w(0x2113, 0x03);
    EXPECT_EQ(ppu()->bg_hscroll[3], 0x3FF);
    w(0x2111, 0x07);
    w(0x2112, 0x07);
    EXPECT_EQ(ppu()->bg_hscroll[2], 0x303);
    EXPECT_EQ(ppu()->bg_vscroll[2], 0x307);
}

TEST_F(PpuRegs, Multiplier) {
    struct Case {
        uint8_t m7a_low, m7a_high, m7b_high;
        uint8_t low, mid, high;
    };
    const Case cases[] = {
        {0x00, 0x80, 0x02, 0x00, 0x00, 0xFF},  // -32768 x 2
        {0x34, 0x12, 0xFE, 0x98, 0xDB, 0xFF},  // 0x1234 x -2 = -0x2468
        {0xFF, 0x7F, 0x7F, 0x81, 0x7F, 0x3F},  // 32767 x 127 = 0x3F7F81
        {0x00, 0x80, 0x80, 0x00, 0x00, 0x40},  // -32768 x -128 = 0x400000
    };
    for (const Case& c : cases) {
        w(0x211B, c.m7a_low);
        w(0x211B, c.m7a_high);
        w(0x211C, 0x55);  // the low byte of M7B takes no part
        w(0x211C, c.m7b_high);
        EXPECT_EQ(r(0x2134), c.low);
        EXPECT_EQ(r(0x2135), c.mid);
        EXPECT_EQ(r(0x2136), c.high);
    }
}

TEST_F(PpuRegs, ModeSevenLatchIsSharedWithBg1Scroll) {
    w(0x210D, 0x12);
    w(0x211B, 0x56);
    EXPECT_EQ(ppu()->m7a, 0x5612);
    w(0x210F, 0x99);  // BG2 scroll does not touch the mode-7 latch
    w(0x211C, 0x01);
    EXPECT_EQ(ppu()->m7b, 0x0156);
    w(0x2120, 0x77);
    w(0x211B, 0x00);
    EXPECT_EQ(ppu()->m7a, 0x0077);
}

TEST_F(PpuRegs, CountersLatchAndRead) {
    w(0x2100, 0x80);  // the PPU bus holds a byte
    sched()->dot_counter = 0x155;
    sched()->line_counter = 0x123;
    EXPECT_EQ(r(0x2137), 0x80);
    sched()->dot_counter = 0;
    sched()->line_counter = 0;
    EXPECT_EQ(r(0x213C), 0x55);
    EXPECT_EQ(r(0x213C), 0x01);
    EXPECT_EQ(r(0x213C), 0x55);  // the flip-flop toggles
    EXPECT_EQ(r(0x213D), 0x23);
    EXPECT_EQ(r(0x213F), 0x53);
    EXPECT_EQ(r(0x213F), 0x13);
    // Not latched: the live counters, and $213F has reset both flip-flops.
    sched()->dot_counter = 0x1AB;
    EXPECT_EQ(r(0x213C), 0xAB);
    sched()->dot_counter = 0x0CD;
    EXPECT_EQ(r(0x213C), 0x00);  // bit 8 of the live counter
    sched()->scheduler_field = 1;
    EXPECT_EQ(r(0x213F), 0x93);
    EXPECT_EQ(r(0x2100), 0x80);  // $213C-$213F left the bus alone
}

TEST_F(PpuRegs, Stat77ReportsTheSpriteFlags) {
    struct Case {
        uint8_t range_over, time_over, value;
    };
    for (const Case& c : {Case{0, 0, 0x01}, Case{1, 0, 0x81}, Case{0, 1, 0x41}, Case{1, 1, 0xC1}}) {
        ppu()->range_over = c.range_over;
        ppu()->time_over = c.time_over;
        EXPECT_EQ(r(0x213E), c.value);
    }
}

TEST_F(PpuRegs, InidispAndSetini) {
    w(0x2100, 0x8A);
    EXPECT_EQ(ppu()->ppu_forced_blank, 1);
    EXPECT_EQ(ppu()->ppu_brightness, 0x0A);
    w(0x2100, 0x4F);
    EXPECT_EQ(ppu()->ppu_forced_blank, 0);
    EXPECT_EQ(ppu()->ppu_brightness, 0x0F);
    w(0x2133, 0x05);
    EXPECT_EQ(ppu()->overscan, 1);
    EXPECT_EQ(sched()->vblank_line, 240);
    EXPECT_EQ(sched()->interlace, 1);
    w(0x2133, 0x00);
    EXPECT_EQ(sched()->vblank_line, 225);
    EXPECT_EQ(sched()->interlace, 0);
}

TEST_F(PpuRegs, StopIsKeptUntilPowerOn) {
    uint8_t v;
    EXPECT_EQ(read(0x2100, &v), BUS_PPU_UNAVAILABLE);
    EXPECT_EQ(ppu()->ppu_stop, uint32_t(BUS_PPU_UNAVAILABLE));
    EXPECT_EQ(ppu_render_dot(ppu(), 0, 0, 4), uint32_t(SCHED_DOMAIN_CALLBACK));
    ppu_init(ppu(), sched());
    EXPECT_EQ(ppu()->ppu_stop, 0u);
}

}  // namespace
