// The dot renderer: lines drawn from hand-built VRAM, CGRAM and OAM compared
// pixel by pixel with colours worked out from the tiles, the priority order,
// sprite limits, brightness, unknown bytes, and frame publication.
#include <array>

#include "tests/core/ppu_scene.h"
#include "tests/core/ppu_test_fixture.h"

namespace {

// Layout shared by the cases: maps at words 0x1000 (BG1), 0x1400 (BG2),
// 0x1800 (offset-per-tile), characters at bytes 0x4000 (BG1) and 0x6000 (BG2),
// sprite tiles at 0x8000 (0x9000 with the name-select bit).
constexpr uint32_t kMap1 = 0x1000, kMap2 = 0x1400, kMap3 = 0x1800;
// Bases are byte offsets into VRAM, while the map bases above are word addresses, so a map word
// doubles to give its byte: entry 3 of kMap2 starts at byte (0x1400 + 3) * 2. The cases below that
// punch holes in VRAM rely on this conversion.
constexpr uint32_t kChars1 = 0x4000, kChars2 = 0x6000, kSprites = 0x8000, kSprites2 = 0x9000;

// Spacing colours by 7 keeps 256 palette entries distinct and within 15 bits: the last is 0x2000 +
// 255 * 7 = 0x26F9. A pixel value therefore identifies exactly one CGRAM index, which lets a
// failed comparison be traced back to palette and tile index.
uint16_t c(int n) { return static_cast<uint16_t>(0x2000 + n * 7); }  // distinct colours
const uint16_t kBackdrop = c(0);

// Colour index patterns, never 0.
int f(int px, int py) { return 1 + (px + 3 * py) % 15; }
// The largest value is 16 * 7 + 7 + 1 = 120, so the index fits 8 bits, differs at each of the 64
// positions and never becomes the transparent 0.
int g(int px, int py) { return 16 * px + py + 1; }  // 8 bits per pixel
// Stepping by 2 makes the eight pixels of a row differ, since 2 * px runs from 0 to 14 before the
// modulo by 15. A mirrored sprite row therefore cannot pass for an unmirrored one.
int s(int px, int py) { return 1 + (2 * px + py) % 15; }
// Returns a tile painter that ignores the position. It suits cases where only the choice of tile
// matters, because the whole 8x8 area then carries one recognisable index.
auto solid(int index) {
    return [index](int, int) { return index; };
}

// Every sprite parked below the picture, every colour distinct.
PpuScene base_scene() {
    PpuScene scene;
    // Filling the whole palette means no colour is unknown by accident. A case that wants the PPU
    // to stop on a colour has to add that hole itself.
    for (int n = 0; n < 256; ++n) scene.colors[n] = c(n);
    for (int n = 0; n < 128; ++n) scene.sprite(n, 0, 0xF0, 0, 0, false);
    return scene;
}

// Fixture for the drawing tests. A case edits a PpuScene, passes it to prepare, adds its own
// register writes, draws with draw_line or the dot hook, and then compares the work frame. The
// helpers return void because a fatal ASSERT needs that; such an assertion leaves only the
// function it stands in.
class PpuRender : public PpuTest {
protected:
    // Load the scene, set the common layout, then the case's registers.
    void prepare(const PpuScene& scene, uint8_t mode, uint8_t tm) {
        // Loading comes first, while the PPU is still in the forced blank of power-on. Changes
        // made to the scene object after this call do not belong to the picture being tested.
        ASSERT_TRUE(ppu_scene_load(ppu(), scene));
        w(0x2101, 0x04);
        w(0x2105, mode);
        // The map registers hold the base in bits 2-7 in units of 1,024 words and the size in bits
        // 0-1. 0x10 is 4 * 1,024 = word 0x1000 with a 32x32 map; 0x14 and 0x18 give 0x1400 and
        // 0x1800 in the same way.
        w(0x2107, 0x10);
        w(0x2108, 0x14);
        w(0x2109, 0x18);
        // One nibble per background, in steps of 0x1000 words: the low nibble 2 puts BG1
        // characters at word 0x2000, byte 0x4000, and the high nibble 3 puts BG2 characters at
        // word 0x3000, byte 0x6000.
        w(0x210B, 0x32);
        w(0x212C, tm);
        // Turning the display on comes last. From here the data ports refuse accesses on picture
        // lines between H = 4 and H = 1,096, so a case that writes VRAM, CGRAM or OAM afterwards
        // must choose its position in the line.
        w(0x2100, 0x0F);
    }

    // Compares one row of the work frame, with y counted from the top of the picture. The known
    // bit is checked before the colour so that an undrawn pixel is reported as such, and the fatal
    // assertions end the row at its first wrong pixel instead of reporting up to 256.
    void expect_line(int y, const std::function<uint16_t(int)>& expected) {
        for (int x = 0; x < 256; ++x) {
            ASSERT_TRUE(work_known(x, y)) << "x=" << x;
            ASSERT_EQ(work_pixel(x, y), expected(x)) << "x=" << x;
        }
    }
};

// One table row for a single-line test. scene edits the base scene before it is loaded, registers
// runs after the common layout so it can override it, and expected gives the colour for an x
// position on picture line y.
struct LineCase {
    const char* name;
    uint8_t mode;  // $2105
    uint8_t tm;
    int y;
    std::function<void(PpuScene&)> scene;
    std::function<void(PpuTest&)> registers;  // after the layout
    std::function<uint16_t(int)> expected;
};

// Stands in where a case has nothing to write. Calling an empty std::function throws
// std::bad_function_call, and the loops call these members without testing them first.
void no_registers(PpuTest&) {}

// Puts tile 1 with palette 2 in the top left map cell, so its pixels are colours 32 + f.
// entry_bits adds the upper bits of the map entry: 0x4000 flips horizontally, 0x8000 vertically.
// The other cells keep tile 0, which stays blank and lets the backdrop through.
void bg1_tile(PpuScene& sc, uint16_t entry_bits) {
    sc.tile(kChars1, 1, 4, f);
    sc.map_entry(kMap1, 0, 0, static_cast<uint16_t>(1 | 2 << 10 | entry_bits));
}
// The BG2 counterpart uses palette 3, so its pixels are colours 48 + f and cannot be confused with
// BG1, which uses 32 + f.
void bg2_tile(PpuScene& sc) {
    sc.tile(kChars2, 1, 4, f);
    sc.map_entry(kMap2, 0, 0, 1 | 3 << 10);
}

TEST_F(PpuRender, BackgroundLinesPixelByPixel) {
    const LineCase cases[] = {
        {"BG1 4 bpp", 0x02, 0x01, 5, [](PpuScene& sc) { bg1_tile(sc, 0); }, no_registers,
         [](int x) { return x < 8 ? c(32 + f(x, 5)) : kBackdrop; }},
        {"BG1 horizontal flip", 0x02, 0x01, 5, [](PpuScene& sc) { bg1_tile(sc, 0x4000); }, no_registers,
         [](int x) { return x < 8 ? c(32 + f(7 - x, 5)) : kBackdrop; }},
        {"BG1 vertical flip", 0x02, 0x01, 5, [](PpuScene& sc) { bg1_tile(sc, 0x8000); }, no_registers,
         [](int x) { return x < 8 ? c(32 + f(x, 2)) : kBackdrop; }},
        {"BG1 8 bpp in mode 3 ignores the palette", 0x03, 0x01, 5,
         [](PpuScene& sc) {
             sc.tile(kChars1, 1, 8, g);
             // Palette 5 is set on purpose and must have no effect: an 8 bpp index already covers
             // 256 colours, so the expected colour is c(g) with no palette offset.
             sc.map_entry(kMap1, 0, 0, 1 | 5 << 10);
         },
         no_registers, [](int x) { return x < 8 ? c(g(x, 5)) : kBackdrop; }},
        {"BG2 4 bpp in mode 2", 0x02, 0x02, 5, bg2_tile, no_registers,
         [](int x) { return x < 8 ? c(48 + f(x, 5)) : kBackdrop; }},
        {"BG2 4 bpp in mode 3", 0x03, 0x02, 5, bg2_tile, no_registers,
         [](int x) { return x < 8 ? c(48 + f(x, 5)) : kBackdrop; }},
        {"BG1 16x16 tiles, lower half", 0x12, 0x01, 12,
         [](PpuScene& sc) {
             sc.tile(kChars1, 2, 4, solid(1));
             sc.tile(kChars1, 3, 4, solid(2));
             sc.tile(kChars1, 18, 4, solid(3));
             sc.tile(kChars1, 19, 4, solid(4));
             sc.map_entry(kMap1, 0, 0, 2 | 1 << 10);
         },
         no_registers, [](int x) { return x < 8 ? c(19) : x < 16 ? c(20) : kBackdrop; }},
        {"BG1 16x16 tiles flipped both ways", 0x12, 0x01, 12,
         [](PpuScene& sc) {
             sc.tile(kChars1, 2, 4, solid(1));
             sc.tile(kChars1, 3, 4, solid(2));
             sc.tile(kChars1, 18, 4, solid(3));
             sc.tile(kChars1, 19, 4, solid(4));
             sc.map_entry(kMap1, 0, 0, 2 | 1 << 10 | 0xC000);
         },
         no_registers, [](int x) { return x < 8 ? c(18) : x < 16 ? c(17) : kBackdrop; }},
        {"BG1 horizontal scroll wraps around the map", 0x02, 0x01, 5, [](PpuScene& sc) { bg1_tile(sc, 0); },
         [](PpuTest& t) {
             // Scroll registers take two writes, low byte then high byte. Scroll 3 shows map pixel
             // x + 3 at x, so the tile loses its first three columns on the left, and they return
             // at x = 253-255, where x + 3 passes 256.
             t.w(0x210D, 3);
             t.w(0x210D, 0);
         },
         [](int x) { return x < 5 ? c(32 + f(x + 3, 5)) : x >= 253 ? c(32 + f(x - 253, 5)) : kBackdrop; }},
        {"BG1 vertical scroll", 0x02, 0x01, 5, [](PpuScene& sc) { bg1_tile(sc, 0); },
         [](PpuTest& t) {
             t.w(0x210E, 2);
             t.w(0x210E, 0);
         },
         [](int x) { return x < 8 ? c(32 + f(x, 7)) : kBackdrop; }},
        {"BG1 mosaic of 4", 0x02, 0x01, 5, [](PpuScene& sc) { bg1_tile(sc, 0); },
         [](PpuTest& t) { t.w(0x2106, 0x31); },
         [](int x) { return x < 8 ? c(32 + f(x - x % 4, 4)) : kBackdrop; }},
        {"mosaic on BG2 leaves BG1 alone", 0x02, 0x01, 5, [](PpuScene& sc) { bg1_tile(sc, 0); },
         [](PpuTest& t) { t.w(0x2106, 0x32); },
         [](int x) { return x < 8 ? c(32 + f(x, 5)) : kBackdrop; }},
        {"offset-per-tile moves a BG1 column", 0x02, 0x01, 5,
         [](PpuScene& sc) {
             bg1_tile(sc, 0);
             // Row 0 of the BG3 map holds horizontal offsets, and bit 13 applies one to BG1. The
             // offset 0xF8 = 248 in column 1 makes x = 8 read map pixel 8 + 248 = 256, which wraps
             // to 0, so the tile appears a second time at x = 8-15.
             sc.map_entry(kMap3, 1, 0, 0x2000 | 0x00F8);
         },
         no_registers,
         [](int x) { return x < 8 ? c(32 + f(x, 5)) : x < 16 ? c(32 + f(x - 8, 5)) : kBackdrop; }},
        {"offset-per-tile moves a BG1 column down", 0x02, 0x01, 5,
         [](PpuScene& sc) {
             bg1_tile(sc, 0);
             sc.map_entry(kMap3, 0, 1, 0x2000 | 2);
         },
         no_registers, [](int x) { return x < 8 ? c(32 + f(x, 7)) : kBackdrop; }},
        {"BG1 ignores the BG2 offset bit", 0x02, 0x01, 5,
         [](PpuScene& sc) {
             bg1_tile(sc, 0);
             // Bit 14 addresses BG2, so the same offset that moves the BG1 column when bit 13 is
             // set must leave BG1 where it is.
             sc.map_entry(kMap3, 1, 0, 0x4000 | 0x00F8);
         },
         no_registers, [](int x) { return x < 8 ? c(32 + f(x, 5)) : kBackdrop; }},
        {"offset-per-tile moves a BG2 column", 0x02, 0x02, 5,
         [](PpuScene& sc) {
             bg2_tile(sc);
             sc.map_entry(kMap3, 1, 0, 0x4000 | 0x00F8);
         },
         no_registers,
         [](int x) { return x < 8 ? c(48 + f(x, 5)) : x < 16 ? c(48 + f(x - 8, 5)) : kBackdrop; }},
        {"mode 3 has no offset-per-tile", 0x03, 0x02, 5,
         [](PpuScene& sc) {
             bg2_tile(sc);
             sc.map_entry(kMap3, 1, 0, 0x4000 | 0x00F8);
         },
         no_registers, [](int x) { return x < 8 ? c(48 + f(x, 5)) : kBackdrop; }},
        {"BG3 horizontal scroll picks the offset column", 0x02, 0x01, 5,
         [](PpuScene& sc) {
             sc.tile(kChars1, 1, 4, f);
             // The tile sits in map column 31, so it is visible at x = 248-255 without any offset.
             // Screen column 0 picks up the offset entry in column 1 because of the BG3 scroll,
             // and x + 248 then lands in column 31 too, giving a second copy at the left edge.
             sc.map_entry(kMap1, 31, 0, 1 | 2 << 10);
             sc.map_entry(kMap3, 1, 0, 0x2000 | 0x00F8);
         },
         [](PpuTest& t) {
             t.w(0x2111, 0x0C);  // BG3 horizontal scroll 12: columns read map column x / 8 + 1
             t.w(0x2111, 0x00);
         },
         [](int x) { return x < 8 ? c(32 + f(x, 5)) : x >= 248 ? c(32 + f(x - 248, 5)) : kBackdrop; }},
        {"BG1 64x64 map scrolled into its fourth screen", 0x02, 0x01, 5,
         [](PpuScene& sc) {
             sc.tile(kChars1, 1, 4, f);
             // The fourth screen starts 3 * 1,024 words after the map base, at word 0x1C00. A
             // scroll of 256 in both directions brings its first cell to the top left corner of
             // the picture.
             sc.map_entry(kMap1 + 3 * 1024, 0, 0, 1 | 2 << 10);
         },
         [](PpuTest& t) {
             t.w(0x2107, 0x13);
             t.w(0x210D, 0x00);
             t.w(0x210D, 0x01);  // 256
             t.w(0x210E, 0x00);
             t.w(0x210E, 0x01);  // 256
         },
         [](int x) { return x < 8 ? c(32 + f(x, 5)) : kBackdrop; }},
        {"no layer enabled shows the backdrop", 0x02, 0x00, 5, [](PpuScene& sc) { bg1_tile(sc, 0); },
         no_registers, [](int) { return kBackdrop; }},
    };
    for (const LineCase& lc : cases) {
        SCOPED_TRACE(lc.name);
        // A fresh PPU for each case keeps latches, memories and a stop from leaking into the next
        // one. The order that follows matters: scene edits before the load, then the common
        // layout, then the case's registers, which may replace layout values such as the BG1 map
        // register.
        SetUp();
        PpuScene scene = base_scene();
        lc.scene(scene);
        prepare(scene, lc.mode, lc.tm);
        lc.registers(*this);
        ASSERT_EQ(draw_line(static_cast<uint16_t>(lc.y)), uint32_t(SCHED_OK));
        expect_line(lc.y, lc.expected);
    }
}

TEST_F(PpuRender, SpriteLinesPixelByPixel) {
    const LineCase cases[] = {
        {"8x8 sprite", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, s);
             sc.sprite(0, 10, 2, 1, 5 << 1, false);
         },
         no_registers, [](int x) { return x >= 10 && x < 18 ? c(128 + 80 + s(x - 10, 3)) : kBackdrop; }},
        {"horizontal flip", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, s);
             sc.sprite(0, 10, 2, 1, 5 << 1 | 0x40, false);
         },
         no_registers, [](int x) { return x >= 10 && x < 18 ? c(128 + 80 + s(17 - x, 3)) : kBackdrop; }},
        {"vertical flip", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, s);
             sc.sprite(0, 10, 2, 1, 5 << 1 | 0x80, false);
         },
         no_registers, [](int x) { return x >= 10 && x < 18 ? c(128 + 80 + s(x - 10, 4)) : kBackdrop; }},
        {"wraps from the bottom to the top", 0x02, 0x10, 1,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, s);
             sc.sprite(0, 10, 250, 1, 0, false);
         },
         no_registers, [](int x) { return x >= 10 && x < 18 ? c(128 + s(x - 10, 7)) : kBackdrop; }},
        {"16x16 sprite, lower half", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.tile(kSprites, 2, 4, solid(2));
             sc.tile(kSprites, 17, 4, solid(3));
             sc.tile(kSprites, 18, 4, solid(4));
             // Y = 249 gives row (5 - 249) modulo 256 = 12, in the lower half. That half uses
             // tiles 17 and 18, 16 after the tiles of the upper half.
             sc.sprite(0, 20, 249, 1, 0, true);  // row 12 of line 5
         },
         no_registers,
         [](int x) { return x >= 20 && x < 28 ? c(131) : x >= 28 && x < 36 ? c(132) : kBackdrop; }},
        {"16x16 sprite flipped horizontally swaps its slivers", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.tile(kSprites, 2, 4, solid(2));
             // Flipping a large sprite exchanges its two 8-pixel slivers as well as mirroring
             // them, so tile 2 is on the left and tile 1 on the right.
             sc.sprite(0, 20, 5, 1, 0x40, true);
         },
         no_registers,
         [](int x) { return x >= 20 && x < 28 ? c(130) : x >= 28 && x < 36 ? c(129) : kBackdrop; }},
        {"16x16 at X = 504 draws its second sliver at x = 0-7", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.tile(kSprites, 2, 4, solid(2));
             // X has nine bits, and 504 stands for 504 - 512 = -8. The first sliver covers -8 to
             // -1 and is off the picture; the second begins at x = 0.
             sc.sprite(0, 504, 5, 1, 0, true);
         },
         no_registers, [](int x) { return x < 8 ? c(130) : kBackdrop; }},
        {"X = 505 shows its last column at x = 0", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, s);
             // 505 stands for -7, so columns 0-6 fall left of the picture and only column 7 is
             // visible, at x = 0.
             sc.sprite(0, 505, 5, 1, 0, false);
         },
         no_registers, [](int x) { return x == 0 ? c(128 + s(7, 0)) : kBackdrop; }},
        {"X = 256 draws nothing", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.sprite(0, 256, 5, 1, 0, true);
         },
         no_registers, [](int) { return kBackdrop; }},
        {"name select uses the second table", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.tile(kSprites2, 1, 4, solid(7));
             sc.sprite(0, 10, 5, 1, 0x01, false);
         },
         no_registers, [](int x) { return x >= 10 && x < 18 ? c(135) : kBackdrop; }},
        {"the sprite found first is in front", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.tile(kSprites, 2, 4, solid(2));
             sc.sprite(0, 10, 5, 1, 0, false);
             // The sprites overlap at x = 14-17. Palette 1 gives sprite 1 colour 128 + 16 + 2 =
             // 146, so the change of colour at x = 18 shows where sprite 0 stops covering it.
             sc.sprite(1, 14, 5, 2, 1 << 1, false);
         },
         no_registers,
         [](int x) { return x >= 10 && x < 18 ? c(129) : x >= 18 && x < 22 ? c(146) : kBackdrop; }},
        {"a transparent front pixel shows the sprite behind", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             // Index 0 is transparent for sprites as well. The front sprite therefore decides only
             // its right half, and its left half must fall through to sprite 1 rather than to the
             // backdrop.
             sc.tile(kSprites, 3, 4, [](int px, int) { return px < 4 ? 0 : 1; });
             sc.tile(kSprites, 2, 4, solid(2));
             sc.sprite(0, 10, 5, 3, 0, false);
             sc.sprite(1, 10, 5, 2, 1 << 1, false);
         },
         no_registers,
         [](int x) { return x >= 10 && x < 14 ? c(146) : x >= 14 && x < 18 ? c(129) : kBackdrop; }},
        {"without rotation sprite 64 is in front of 65", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.tile(kSprites, 2, 4, solid(2));
             sc.sprite(64, 10, 5, 1, 0, false);
             sc.sprite(65, 10, 5, 2, 1 << 1, false);
         },
         no_registers, [](int x) { return x >= 10 && x < 18 ? c(129) : kBackdrop; }},
        {"rotation with OAM address 0x104 starts at sprite 65", 0x02, 0x10, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.tile(kSprites, 2, 4, solid(2));
             sc.sprite(64, 10, 5, 1, 0, false);
             sc.sprite(65, 10, 5, 2, 1 << 1, false);
         },
         [](PpuTest& t) {
             // Bit 7 of $2103 turns rotation on. The word address 0x82 is byte 0x104, and with
             // four bytes per sprite that is sprite 0x104 / 4 = 65, which is found first and so
             // covers sprite 64.
             t.w(0x2103, 0x80);
             t.w(0x2102, 0x82);
         },
         [](int x) { return x >= 10 && x < 18 ? c(146) : kBackdrop; }},
        {"sprites off in TM draw nothing", 0x02, 0x00, 5,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.sprite(0, 10, 5, 1, 0, false);
         },
         no_registers, [](int) { return kBackdrop; }},
    };
    for (const LineCase& lc : cases) {
        SCOPED_TRACE(lc.name);
        SetUp();
        PpuScene scene = base_scene();
        lc.scene(scene);
        prepare(scene, lc.mode, lc.tm);
        lc.registers(*this);
        ASSERT_EQ(draw_line(static_cast<uint16_t>(lc.y)), uint32_t(SCHED_OK));
        expect_line(lc.y, lc.expected);
    }
}

// The tilemap rule: 32 or 64 tiles each way, four 32x32 screens in the
// order left-top, right-top, left-bottom, right-bottom, 8 or 16 pixel tiles.
TEST_F(PpuRender, TilemapEntryAddresses) {
    struct Case {
        uint8_t sc;
        int lx, ly, tile_size;
        uint16_t word;
    };
    // Tile coordinates are taken modulo the map size, then split into a screen and a position
    // within it. Pixel 8 * 37 is tile 37: on a 32-wide map that is column 5 again, on a 64-wide
    // map column 5 of the second screen, 1,024 words further on.
    const Case cases[] = {
        {0x10, 8 * 5, 8 * 3, 8, 0x1000 + 3 * 32 + 5},
        {0x10, 8 * 37, 8 * 3, 8, 0x1000 + 3 * 32 + 5},           // 32 across: wraps
        {0x11, 8 * 37, 8 * 3, 8, 0x1000 + 1024 + 3 * 32 + 5},    // 64 across: second screen
        {0x11, 8 * 5, 8 * 35, 8, 0x1000 + 3 * 32 + 5},           // 32 down: wraps
        {0x12, 8 * 5, 8 * 35, 8, 0x1000 + 1024 + 3 * 32 + 5},    // 64 down, 32 across: second screen
        {0x13, 8 * 5, 8 * 35, 8, 0x1000 + 2048 + 3 * 32 + 5},    // 64 by 64: third screen
        {0x13, 8 * 63 + 7, 8 * 63 + 7, 8, 0x1000 + 3072 + 31 * 32 + 31},
        {0x13, 16 * 40, 16 * 2, 16, 0x1000 + 1024 + 2 * 32 + 8},  // 16-pixel tiles
        {0x13, 16 * 64 + 16, 0, 16, 0x1000 + 1},                  // 64 x 16 pixels wrap
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(tc.sc) << " " << tc.lx << "," << tc.ly);
        SetUp();
        // Only the expected word is made known, on a freshly set up PPU. A wrong address would
        // therefore read unknown bytes and make the lookup return false, rather than find some
        // other plausible value.
        vram_words(tc.word, {0xA55A});
        w(0x2107, tc.sc);
        uint16_t entry = 0;
        ASSERT_TRUE(ppu_tilemap_entry(ppu(), 0, tc.lx, tc.ly, tc.tile_size, &entry));
        EXPECT_EQ(entry, 0xA55A);
    }
    uint16_t entry;
    // The last case wrote only word 0x1001, so the entry for pixel 0,0 at word 0x1000 is still
    // unknown and the lookup has to refuse it.
    EXPECT_FALSE(ppu_tilemap_entry(ppu(), 0, 0, 0, 8, &entry));  // not written: unknown
}

// Every combination of BG1 and BG2 (off, low, high priority) and a sprite
// (none, priority 0-3) against the fixed order, front to back: BG1 high,
// sprite 3, BG2 high, sprite 2, sprite 1, BG1 low, sprite 0, BG2 low, backdrop.
TEST_F(PpuRender, PriorityOrder) {
    // The declaration order is the priority order, front first. The expected colour is found by
    // comparing these values as numbers, so moving an enumerator changes what the test demands.
    enum Source { BG1_HIGH, SPRITE3, BG2_HIGH, SPRITE2, SPRITE1, BG1_LOW, SPRITE0, BG2_LOW, BACKDROP };
    const Source sprite_source[4] = {SPRITE0, SPRITE1, SPRITE2, SPRITE3};
    // Three different palettes with tile index 1 make the winning layer readable from the colour:
    // 17 for BG1, 33 for BG2 and 129 for the sprite.
    const uint16_t bg1_color = c(16 + 1), bg2_color = c(32 + 1), sprite_color = c(128 + 1);
    for (int bg1 = 0; bg1 < 3; ++bg1)          // 0 off, 1 low, 2 high
        for (int bg2 = 0; bg2 < 3; ++bg2)
            for (int sprite = -1; sprite < 4; ++sprite) {
                SCOPED_TRACE(testing::Message() << "bg1=" << bg1 << " bg2=" << bg2 << " sprite=" << sprite);
                SetUp();
                PpuScene scene = base_scene();
                scene.tile(kChars1, 1, 4, solid(1));
                scene.tile(kChars2, 1, 4, solid(1));
                scene.tile(kSprites, 1, 4, solid(1));
                for (int tx = 0; tx < 32; ++tx) {
                    // Bit 13 of a map entry is its priority. The whole map row is filled, so that
                    // both backgrounds are present under the sprite and also away from it at x =
                    // 100.
                    scene.map_entry(kMap1, tx, 0, static_cast<uint16_t>(1 | 1 << 10 | (bg1 == 2) << 13));
                    scene.map_entry(kMap2, tx, 0, static_cast<uint16_t>(1 | 2 << 10 | (bg2 == 2) << 13));
                }
                // The priority goes in attribute bits 4-5, with palette 0. The sprite covers x =
                // 0-7, so one drawn line provides a sample with the sprite at x = 4 and one
                // without it at x = 100.
                if (sprite >= 0) scene.sprite(0, 0, 5, 1, static_cast<uint8_t>(sprite << 4), false);
                uint8_t tm = static_cast<uint8_t>((bg1 ? 1 : 0) | (bg2 ? 2 : 0) | 0x10);
                prepare(scene, 0x02, tm);
                ASSERT_EQ(draw_line(5), uint32_t(SCHED_OK));

                // Works out the answer independently of the renderer: it starts from the backdrop,
                // the largest enumerator, and keeps the smallest source that is present.
                auto expected_color = [&](bool with_sprite) {
                    Source front = BACKDROP;
                    auto consider = [&](bool present, Source source) {
                        if (present && source < front) front = source;
                    };
                    consider(bg1 == 2, BG1_HIGH);
                    consider(bg1 == 1, BG1_LOW);
                    consider(bg2 == 2, BG2_HIGH);
                    consider(bg2 == 1, BG2_LOW);
                    if (with_sprite && sprite >= 0) consider(true, sprite_source[sprite]);
                    return front == BG1_HIGH || front == BG1_LOW   ? bg1_color
                           : front == BG2_HIGH || front == BG2_LOW ? bg2_color
                           : front == BACKDROP                     ? kBackdrop
                                                                   : sprite_color;
                };
                EXPECT_EQ(work_pixel(4, 5), expected_color(true));
                // Away from the sprite the backgrounds alone decide.
                EXPECT_EQ(work_pixel(100, 5), expected_color(false));
            }
}

TEST_F(PpuRender, ThirtyThreeSpritesInRangeSetRangeOver) {
    PpuScene scene = base_scene();
    scene.tile(kSprites, 1, 4, solid(1));
    scene.sprite(0, 256, 5, 1, 0, false);  // counts, draws nothing
    // Sprites 1 to 31 stand 7 pixels apart and together with sprite 0 fill the limit of 32. With
    // one sliver each, 32 stays below the sliver limit of 34, so only the range flag may be set.
    for (int n = 1; n < 32; ++n) scene.sprite(n, 7 * n, 5, 1, 0, false);
    scene.sprite(32, 240, 5, 1, 0, false);  // the 33rd in range
    scene.sprite(33, 248, 5, 1, 0, false);
    prepare(scene, 0x02, 0x10);
    ASSERT_EQ(draw_line(5), uint32_t(SCHED_OK));
    EXPECT_EQ(ppu()->range_over, 1);
    EXPECT_EQ(ppu()->time_over, 0);
    EXPECT_EQ(r(0x213E), 0x81);
    EXPECT_EQ(work_pixel(7, 5), c(129));
    // x = 224 is the last column of sprite 31, which starts at 217. It shows that the 32nd sprite
    // in range is still drawn, while sprites 32 and 33 leave the backdrop.
    EXPECT_EQ(work_pixel(7 * 31 + 7, 5), c(129));
    EXPECT_EQ(work_pixel(240, 5), kBackdrop);
    EXPECT_EQ(work_pixel(250, 5), kBackdrop);
    // Line 13 has no sprites: the flags follow the last evaluated line.
    ASSERT_EQ(run_line(14), uint32_t(SCHED_OK));
    EXPECT_EQ(r(0x213E), 0x01);
}

TEST_F(PpuRender, ThirtyFifthSliverSetsTimeOverAndIsNotDrawn) {
    PpuScene scene = base_scene();
    scene.tile(kSprites, 1, 4, solid(1));
    scene.tile(kSprites, 2, 4, solid(1));
    // Drawing runs from sprite 17 back to sprite 0: 34 slivers for sprites
    // 17 to 1, so sprite 0's first sliver is the 35th. Sprite 17 sits at
    // X = 256: it draws nothing but its slivers count.
    scene.sprite(0, 200, 5, 1, 1 << 1, true);
    for (int n = 1; n < 17; ++n) scene.sprite(n, 10 * (n - 1), 5, 1, 0, true);
    scene.sprite(17, 256, 5, 1, 0, true);
    prepare(scene, 0x02, 0x10);
    ASSERT_EQ(draw_line(5), uint32_t(SCHED_OK));
    EXPECT_EQ(ppu()->range_over, 0);
    EXPECT_EQ(ppu()->time_over, 1);
    EXPECT_EQ(r(0x213E), 0x41);
    for (int x = 200; x < 216; ++x) EXPECT_EQ(work_pixel(x, 5), kBackdrop) << x;
    EXPECT_EQ(work_pixel(0, 5), c(129));
    // Sprite 16 starts at 10 * 15 = 150 and ends at 165, so this pixel and the next pin down its
    // right edge.
    EXPECT_EQ(work_pixel(165, 5), c(129));
    EXPECT_EQ(work_pixel(166, 5), kBackdrop);
}

TEST_F(PpuRender, ThirtyFourSliversAreAllDrawn) {
    PpuScene scene = base_scene();
    scene.tile(kSprites, 1, 4, solid(1));
    scene.tile(kSprites, 2, 4, solid(1));
    scene.sprite(0, 200, 5, 1, 1 << 1, true);
    // Without the sprite at X = 256 the count is 17 sprites * 2 slivers = 34, exactly the limit.
    // The last column of sprite 0, at x = 215, must then be drawn in colour 128 + 16 + 1 = 145.
    for (int n = 1; n < 17; ++n) scene.sprite(n, 10 * (n - 1), 5, 1, 0, true);
    prepare(scene, 0x02, 0x10);
    ASSERT_EQ(draw_line(5), uint32_t(SCHED_OK));
    EXPECT_EQ(ppu()->time_over, 0);
    EXPECT_EQ(work_pixel(215, 5), c(145));
}

TEST_F(PpuRender, Brightness) {
    struct Case {
        uint8_t brightness;
        uint16_t in, out;
    };
    auto rgb = [](int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); };
    // Each channel is scaled by brightness / 15 and rounded down. At brightness 8, 31 * 8 / 15 is
    // 16 and 14 * 8 / 15 is 7; at brightness 14 a channel of 1 drops to 0.
    const Case cases[] = {
        {15, rgb(31, 15, 14), rgb(31, 15, 14)},
        {1, rgb(31, 15, 14), rgb(2, 1, 0)},
        {8, rgb(31, 15, 14), rgb(16, 8, 7)},
        {14, rgb(31, 1, 30), rgb(28, 0, 28)},
    };
    for (const Case& bc : cases) {
        SCOPED_TRACE(bc.brightness);
        SetUp();
        PpuScene scene = base_scene();
        scene.colors[0] = bc.in;
        // With no layer enabled the whole line is colour 0, so the one colour under test covers
        // all 256 pixels.
        prepare(scene, 0x02, 0x00);
        w(0x2100, bc.brightness);
        ASSERT_EQ(draw_line(0), uint32_t(SCHED_OK));
        expect_line(0, [&](int) { return bc.out; });
    }
}

struct StopCase {
    const char* name;
    uint8_t mode;
    uint8_t tm;
    std::function<void(PpuScene&)> scene;
    int stop_x;  // the pixel whose dot stops the PPU, -1 for none
};

// Which unknown bytes a line depends on. The scene has BG1 and BG2 (both
// mostly transparent) and sprites; each case adds content and one hole.
TEST_F(PpuRender, UnknownBytesStopAtTheirPixel) {
    // Address of one bitplane byte of a 4 bpp tile. Planes are stored in pairs of 16 bytes, two
    // bytes per row: tile 5, row 5, plane 2 from 0x4000 is 0x4000 + 160 + 16 + 10 = 0x40BA.
    auto plane_byte = [](uint32_t chars, int tile, int row, int plane) {
        return chars + tile * 32 + (plane / 2) * 16 + (plane & 1) + row * 2;
    };
    // Background bytes and colours are needed at the pixel that uses them, while sprite data is
    // needed at the first dot of the line, so a missing OAM or sprite plane byte stops at x = 0.
    // Bytes of a disabled layer, and offset entries in mode 3, are not needed at all.
    const StopCase cases[] = {
        {"everything known", 0x02, 0x13, [](PpuScene&) {}, -1},
        {"backdrop colour", 0x02, 0x13, [](PpuScene& sc) { sc.color_holes.insert(0); }, 0},
        {"plane byte of a transparent BG1 tile row", 0x02, 0x13,
         [&](PpuScene& sc) {
             // Tile 5 has no pattern, so its pixels are transparent. Its plane bytes must still be
             // known, because transparency can only be decided after reading them; map column 2
             // puts the stop at x = 16.
             sc.map_entry(kMap1, 2, 0, 5);
             sc.vram_holes.insert(plane_byte(kChars1, 5, 5, 2));
         },
         16},
        {"plane byte of another row", 0x02, 0x13,
         [&](PpuScene& sc) {
             sc.map_entry(kMap1, 2, 0, 5);
             sc.vram_holes.insert(plane_byte(kChars1, 5, 3, 2));
         },
         -1},
        {"plane byte 7 of an 8 bpp tile", 0x03, 0x13,
         [&](PpuScene& sc) {
             sc.map_entry(kMap1, 2, 0, 5);
             // An 8 bpp tile takes 64 bytes, and plane 7 is the odd byte of the fourth pair, which
             // gives 3 * 16 + 1. The last term selects row 5.
             sc.vram_holes.insert(kChars1 + 5 * 64 + 3 * 16 + 1 + 5 * 2);
         },
         16},
        {"plane byte of a disabled layer", 0x02, 0x12,
         [&](PpuScene& sc) {
             sc.map_entry(kMap1, 2, 0, 5);
             sc.vram_holes.insert(plane_byte(kChars1, 5, 5, 2));
         },
         -1},
        {"BG2 tilemap entry", 0x02, 0x13, [](PpuScene& sc) { sc.vram_holes.insert((kMap2 + 3) * 2 + 1); }, 24},
        {"colour of a BG2 pixel hidden by BG1", 0x02, 0x13,
         [](PpuScene& sc) {
             sc.tile(kChars1, 1, 4, solid(1));
             sc.tile(kChars2, 1, 4, solid(1));
             sc.map_entry(kMap1, 5, 0, 1 | 1 << 13);
             sc.map_entry(kMap2, 5, 0, 1 | 4 << 10);
             // Colour 65 is palette 4, index 1. BG1 hides this pixel, yet the colour is still
             // required, unlike that of a hidden sprite pixel in the next case.
             sc.color_holes.insert(65);
         },
         40},
        {"colour of a sprite pixel hidden by BG1", 0x02, 0x13,
         [](PpuScene& sc) {
             sc.tile(kChars1, 1, 4, solid(1));
             sc.tile(kSprites, 1, 4, solid(1));
             sc.map_entry(kMap1, 5, 0, 1 | 1 << 13);
             // Even priority 3 lies behind a high-priority BG1 tile, so the sprite is hidden
             // completely and its unknown colour 241 must not stop the PPU.
             sc.sprite(0, 40, 5, 1, 7 << 1 | 3 << 4, false);
             sc.color_holes.insert(128 + 112 + 1);
         },
         -1},
        {"colour of a visible sprite pixel", 0x02, 0x13,
         [](PpuScene& sc) {
             sc.tile(kSprites, 1, 4, solid(1));
             sc.sprite(0, 40, 5, 1, 7 << 1, false);
             sc.color_holes.insert(128 + 112 + 1);
         },
         40},
        {"OAM byte of a sprite that is nowhere near", 0x02, 0x13, [](PpuScene& sc) { sc.oam_holes.insert(4 * 100); },
         0},
        {"OAM high-table byte", 0x02, 0x13, [](PpuScene& sc) { sc.oam_holes.insert(512 + 31); }, 0},
        {"OAM byte with sprites off", 0x02, 0x03, [](PpuScene& sc) { sc.oam_holes.insert(4 * 100); }, -1},
        {"plane byte of a drawn sprite sliver", 0x02, 0x13,
         [&](PpuScene& sc) {
             sc.sprite(3, 60, 5, 9, 0, false);
             sc.vram_holes.insert(plane_byte(kSprites, 9, 0, 3));
         },
         0},
        {"plane byte of a skipped sprite sliver", 0x02, 0x13,
         [&](PpuScene& sc) {
             // Tile 9 belongs to the first sliver only. The second sliver uses tile 10 and is
             // visible at x = 0-7, so the line still has sprite data to fetch, and none of it is
             // missing.
             sc.sprite(3, 504, 5, 9, 0, true);  // the sliver at x = 504-511 is skipped
             sc.vram_holes.insert(plane_byte(kSprites, 9, 0, 3));
         },
         -1},
        {"offset-per-tile entry in mode 2", 0x02, 0x13, [](PpuScene& sc) { sc.vram_holes.insert((kMap3 + 32 + 4) * 2); },
         32},
        {"offset-per-tile entry in mode 3", 0x03, 0x13, [](PpuScene& sc) { sc.vram_holes.insert((kMap3 + 32 + 4) * 2); },
         -1},
    };
    for (const StopCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        SetUp();
        PpuScene scene = base_scene();
        sc.scene(scene);
        prepare(scene, sc.mode, sc.tm);
        uint32_t result = draw_line(5);
        if (sc.stop_x < 0) {
            EXPECT_EQ(result, uint32_t(SCHED_OK));
            EXPECT_EQ(ppu()->ppu_stop, 0u);
            continue;
        }
        EXPECT_EQ(result, uint32_t(SCHED_DOMAIN_CALLBACK));
        EXPECT_EQ(ppu()->ppu_stop, uint32_t(BUS_PPU_UNAVAILABLE));
        // Pixel x is drawn at H = 88 + 4 * x, and the scheduler position stays at the failing dot.
        // Pixels before it are known; the failing one and those after it are not.
        EXPECT_EQ(sched()->h, 88 + 4 * sc.stop_x);
        for (int x = 0; x < 256; ++x) EXPECT_EQ(work_known(x, 5), x < sc.stop_x) << x;
    }
}

TEST_F(PpuRender, ModeOtherThanTwoOrThreeStopsAtTheFirstVisibleDot) {
    prepare(base_scene(), 0x01, 0x01);
    at(0, 4);
    EXPECT_EQ(ppu_render_dot(ppu(), 0, 0, 4), uint32_t(SCHED_OK));
    at(1, 84);
    EXPECT_EQ(ppu_render_dot(ppu(), 0, 1, 84), uint32_t(SCHED_OK));
    at(1, 88);
    EXPECT_EQ(ppu_render_dot(ppu(), 0, 1, 88), uint32_t(SCHED_DOMAIN_CALLBACK));
    EXPECT_EQ(ppu()->ppu_stop, uint32_t(BUS_PPU_UNAVAILABLE));
    // Stopped: nothing more is drawn or published.
    EXPECT_EQ(ppu_render_dot(ppu(), 0, 225, 4), uint32_t(SCHED_DOMAIN_CALLBACK));
    EXPECT_EQ(ppu()->published_valid, 0);
}

TEST_F(PpuRender, ForcedBlankNeedsNothingKnown) {
    // Nothing loaded at all: every memory is unknown, the mode is 0.
    w(0x212C, 0x13);
    ASSERT_EQ(run_frame(), uint32_t(SCHED_OK));
    // The pixels start as 0xFFFF and the bitmap as 0, so the black pixels and set bits checked
    // below can only have come from the copy.
    std::vector<uint16_t> pixels(PPU_FRAME_PIXELS, 0xFFFF);
    std::vector<uint8_t> known(PPU_BITMAP_BYTES, 0);
    int16_t width;
    uint16_t height;
    uint64_t counter;
    ASSERT_TRUE(ppu_copy_published_frame(ppu(), pixels.data(), known.data(), PPU_FRAME_PIXELS, &width,
                                         &height, &counter));
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 224);
    EXPECT_EQ(counter, 1u);
    for (uint32_t i = 0; i < 224 * 256; ++i) ASSERT_EQ(pixels[i], 0) << i;
    for (uint32_t i = 0; i < 224 * 32; ++i) ASSERT_EQ(known[i], 0xFF) << i;
    EXPECT_EQ(known[224 * 32], 0);  // beyond the published height nothing was copied
}

TEST_F(PpuRender, BrightnessZeroIsBlackWithTheDisplayOn) {
    // No scene is loaded, so the memories are unknown and the mode is 0, which would otherwise
    // stop the PPU. Brightness 0 must give known black pixels without consulting either.
    w(0x2100, 0x00);
    ASSERT_EQ(draw_line(10), uint32_t(SCHED_OK));
    expect_line(10, [](int) { return uint16_t(0); });
}

// With the real scheduler driving the hook: the frame appears at the first
// dot of line 225 (master clock 225 x 1,364 + 4 from power-on) and the
// counter rises by one per frame.
TEST_F(PpuRender, PublishedAtTheFirstDotOfVerticalBlank) {
    SchedHooks hooks{};
    hooks.ppu_dot.user = ppu();
    hooks.ppu_dot.ppu_dot = ppu_render_dot;
    // Initialising the scheduler comes before the scene and the register writes, so that these act
    // on the scheduler that goes on to drive the hook.
    sched_init(sched(), &hooks);
    PpuScene scene = base_scene();
    bg1_tile(scene, 0);
    prepare(scene, 0x02, 0x01);

    const uint32_t first_dot_of_vblank = 225 * 1364 + 4;
    ASSERT_EQ(sched_advance(sched(), first_dot_of_vblank - 2), SCHED_OK);
    EXPECT_EQ(ppu()->published_counter, 0u);
    ASSERT_EQ(sched_advance(sched(), 2), SCHED_OK);
    EXPECT_EQ(ppu()->published_counter, 1u);
    EXPECT_EQ(ppu()->published_height, 224);

    std::vector<uint16_t> pixels(PPU_FRAME_PIXELS);
    std::vector<uint8_t> known(PPU_BITMAP_BYTES);
    int16_t width;
    uint16_t height;
    uint64_t counter;
    ASSERT_TRUE(ppu_copy_published_frame(ppu(), pixels.data(), known.data(), PPU_FRAME_PIXELS, &width,
                                         &height, &counter));
    EXPECT_EQ(counter, 1u);
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 256; ++x) {
            // The known bitmap has 32 bytes per row, and bit 0 of a byte is its leftmost pixel: x
            // = 10 is bit 2 of byte 1.
            ASSERT_TRUE((known[y * 32 + x / 8] >> (x & 7)) & 1);
            uint16_t expected = y < 8 && x < 8 ? c(32 + f(x, y)) : kBackdrop;
            ASSERT_EQ(pixels[y * 256 + x], expected) << x << "," << y;
        }

    // A frame is 312 lines * 1,364 clocks = 425,568, so two more frames bring the counter to 3.
    ASSERT_EQ(sched_advance(sched(), 2 * 425568), SCHED_OK);
    EXPECT_EQ(ppu()->published_counter, 3u);
}

TEST_F(PpuRender, OverscanPublishes239LinesAtLine240) {
    PpuScene scene = base_scene();
    prepare(scene, 0x02, 0x00);
    w(0x2133, 0x04);
    for (uint16_t v = 0; v < 240; ++v) ASSERT_EQ(run_line(v), uint32_t(SCHED_OK));
    EXPECT_EQ(ppu()->published_valid, 0);
    at(240, 4);
    ASSERT_EQ(ppu_render_dot(ppu(), 0, 240, 4), uint32_t(SCHED_OK));
    EXPECT_EQ(ppu()->published_height, 239);
    EXPECT_EQ(ppu()->published_counter, 1u);
    // Row 238 is the last of the 239 rows, and byte 31 covers its pixels 248-255, so this and the
    // following check reach the bottom right corner.
    EXPECT_EQ(ppu()->published_known[238 * 32 + 31], 0xFF);
    EXPECT_EQ(ppu()->published_frame[238 * 256 + 255], kBackdrop);
}

TEST_F(PpuRender, OnlyPixelsDrawnThisFrameAreKnown) {
    PpuScene scene = base_scene();
    prepare(scene, 0x02, 0x00);
    // Start in the middle of a frame: lines 0-98 of it are never drawn.
    for (uint16_t v = 100; v < 312; ++v) ASSERT_EQ(run_line(v), uint32_t(SCHED_OK));
    EXPECT_EQ(ppu()->published_counter, 1u);
    EXPECT_EQ(ppu()->published_known[98 * 32], 0x00);
    EXPECT_EQ(ppu()->published_known[99 * 32], 0xFF);
    ASSERT_EQ(run_frame(), uint32_t(SCHED_OK));
    EXPECT_EQ(ppu()->published_counter, 2u);
    for (uint32_t i = 0; i < 224 * 32; ++i) ASSERT_EQ(ppu()->published_known[i], 0xFF) << i;
}

TEST_F(PpuRender, CopyNeedsRoomForTheWholeFrame) {
    ASSERT_EQ(run_frame(), uint32_t(SCHED_OK));
    std::vector<uint16_t> pixels(PPU_FRAME_PIXELS);
    std::vector<uint8_t> known(PPU_BITMAP_BYTES);
    int16_t width;
    uint16_t height;
    uint64_t counter;
    // 224 * 256 = 57,344 pixels are needed: one fewer must be refused, and the exact number
    // accepted.
    EXPECT_FALSE(ppu_copy_published_frame(ppu(), pixels.data(), known.data(), 57343, &width, &height, &counter));
    EXPECT_TRUE(ppu_copy_published_frame(ppu(), pixels.data(), known.data(), 57344, &width, &height, &counter));
    EXPECT_FALSE(ppu_copy_published_frame(ppu(), nullptr, known.data(), 57344, &width, &height, &counter));
    EXPECT_FALSE(ppu_copy_published_frame(ppu(), pixels.data(), nullptr, 57344, &width, &height, &counter));
    EXPECT_FALSE(ppu_copy_published_frame(ppu(), pixels.data(), known.data(), 57344, nullptr, &height, &counter));
    EXPECT_FALSE(ppu_copy_published_frame(nullptr, pixels.data(), known.data(), 57344, &width, &height, &counter));
}

TEST_F(PpuRender, HookArguments) {
    EXPECT_EQ(ppu_render_dot(nullptr, 0, 1, 88), uint32_t(SCHED_ARGUMENT));
    // A PPU without a scheduler accepts register accesses, but drawing a dot is refused as an
    // argument error.
    ppu_init(ppu(), nullptr);
    EXPECT_EQ(ppu_render_dot(ppu(), 0, 1, 88), uint32_t(SCHED_ARGUMENT));
}

// A write in the middle of a line takes effect from the next dot: the
// renderer's derived state never lags behind the registers and memories.
// Scroll and brightness may change anywhere; CGRAM and VRAM only once the
// data-port window opens at H = 1,098, which still leaves pixels 253-255.
TEST_F(PpuRender, MidLineWritesTakeEffectAtTheNextDot) {
    PpuScene scene = base_scene();
    scene.tile(kChars1, 1, 4, f);
    for (int tx = 0; tx < 32; ++tx) scene.map_entry(kMap1, tx, 0, 1 | 2 << 10);
    prepare(scene, 0x02, 0x01);
    // Steps the VRAM address after the high byte, so that the pair of data writes later in the
    // line fills both halves of the same word.
    w(0x2115, 0x80);
    at(0, 4);
    ppu_render_dot(ppu(), 0, 0, 4);
    for (int x = 0; x < 256; ++x) {
        uint16_t h = static_cast<uint16_t>(88 + 4 * x);
        // The position is set before the writes because the data-port window is judged from it.
        // The writes then precede the dot, so the pixel at x is the first that may show them.
        at(1, h);
        if (x == 100) {
            w(0x210D, 1);  // BG1 scroll 1
            w(0x210D, 0);
        }
        if (x == 200) w(0x2100, 0x07);  // brightness 7
        if (x == 253) {                 // H = 1,100: colour 39 (pixel 253) becomes white
            w(0x2121, 39);
            w(0x2122, 0xFF);
            w(0x2122, 0x7F);
        }
        if (x == 254) {  // H = 1,104: map column 31 (pixel 254) becomes tile 0
            w(0x2116, (kMap1 + 31) & 0xFF);
            w(0x2117, (kMap1 + 31) >> 8);
            w(0x2118, 0);
            w(0x2119, 0);
        }
        ASSERT_EQ(ppu_render_dot(ppu(), 0, 1, h), uint32_t(SCHED_OK)) << x;
    }
    auto dim = [](uint16_t color) {
        // Brightness 7 scales each channel separately and rounds down: the white written at pixel
        // 253 becomes 31 * 7 / 15 = 14 in each channel.
        auto ch = [&](int shift) { return ((color >> shift) & 31) * 7 / 15; };
        return static_cast<uint16_t>(ch(0) | ch(5) << 5 | ch(10) << 10);
    };
    for (int x = 0; x < 256; ++x) {
        // Scroll 1 moves pixel 253 to tile column 254 & 7 = 6, where f gives 7 and the colour is
        // 32 + 7 = 39, the entry rewritten above. Pixel 254 reads map pixel 255, in column 31, and
        // pixel 255 has already wrapped to column 0.
        uint16_t expected = c(32 + f((x + (x >= 100 ? 1 : 0)) & 7, 0));
        if (x == 253) expected = 0x7FFF;
        if (x == 254) expected = kBackdrop;
        if (x >= 200) expected = dim(expected);
        ASSERT_EQ(work_pixel(x, 0), expected) << x;
    }
}

// The renderer composes eight pixels at once, yet every pixel must come out
// as if it were fetched at its own dot: a byte that becomes known between
// the first dot of a column and a later pixel's dot counts for that pixel,
// an unknown byte stops the PPU at the dot of the pixel that uses it (not at
// the first dot of its column), and a register change inside a column holds
// from the next dot on. Sprites are the exception by rule: they are
// evaluated once, at the first dot of the line.
//
// BG1 shows tile 1 (index f) with palette 2 in map columns 0-30 and palette
// 5 in column 31, so line y, pixel x < 248 is colour 32 + f(x & 7, y) and
// x >= 248 colour 80 + f(x & 7, y). Each case writes once, just before the
// dot of pixel write_x on frame line 0 (x = 253 is H = 1,100, where the
// data-port window has opened), and lines 0 and 1 are drawn.
TEST_F(PpuRender, ChangesInsideAColumnCountFromTheirOwnDot) {
    auto bg = [](int x, int y) { return c((x < 248 ? 32 : 80) + f(x & 7, y)); };
    struct Case {
        const char* name;
        std::function<void(PpuScene&)> scene;
        std::function<void(PpuTest&)> registers;
        int write_x;  // -1: no write
        std::function<void(PpuTest&)> write;
        int stop_x;   // the pixel of line 0 whose dot stops the PPU, -1 for none
        std::function<uint16_t(int, int)> expected;  // pixel x of line y
    };
    const Case cases[] = {
        {"an unknown colour stops at its own pixel inside the column",
         [](PpuScene& sc) { sc.color_holes.insert(87); },  // line 0: pixel 254 only
         no_registers, -1, no_registers, 254, nullptr},
        {"a colour written before its pixel's dot is used",
         [](PpuScene& sc) { sc.color_holes.insert(87); }, no_registers, 253,
         [](PpuTest& t) {
             t.w(0x2121, 87);
             t.w(0x2122, 0xFF);
             t.w(0x2122, 0x7F);
         },
         -1, [&](int x, int y) { return bg(x, y) == c(87) ? uint16_t(0x7FFF) : bg(x, y); }},
        // A 64-tile-wide map scrolled by 2: pixels 254 and 255 take their
        // entry from the second screen (word 0x1400), left unknown.
        {"a tilemap entry written before its pixel's dot is used",
         [](PpuScene& sc) {
             // Word 0x1400 occupies bytes 0x2800 and 0x2801. Scrolled by 2, pixel 254 reads map
             // pixel 256, which is column 0 of the second screen.
             sc.vram_holes.insert(0x2800);
             sc.vram_holes.insert(0x2801);
         },
         [](PpuTest& t) {
             t.w(0x2107, 0x11);
             t.w(0x210D, 2);
             t.w(0x210D, 0);
         },
         253,
         [](PpuTest& t) {
             t.w(0x2115, 0x80);
             t.w(0x2116, 0x00);
             t.w(0x2117, 0x14);
             t.w(0x2118, 0x01);  // tile 1, palette 6
             // Together the two bytes form the entry 0x1801: tile 1 with 6 << 10 for the palette,
             // so the expected colours start at 96.
             t.w(0x2119, 0x18);
         },
         -1,
         [](int x, int y) {
             if (x >= 254) return c(96 + f(x - 254, y));
             return c((x + 2 < 248 ? 32 : 80) + f((x + 2) & 7, y));
         }},
        {"a BG mode change inside a column stops at that dot", [](PpuScene&) {}, no_registers, 100,
         [](PpuTest& t) { t.w(0x2105, 0x01); }, 100, nullptr},
        {"a sprite moved onto the line in mid-line shows from the next line",
         [](PpuScene& sc) { sc.tile(kSprites, 0, 4, solid(1)); }, no_registers, 253,
         [](PpuTest& t) {
             t.w(0x2102, 0);
             t.w(0x2103, 0);
             // The write falls after the sprites of picture row 0 were evaluated. With Y = 0 the
             // sprite also covers row 1, where the new evaluation finds it and draws it from x =
             // 250.
             for (uint8_t b : {250, 0, 0, 0x30}) t.w(0x2104, b);  // sprite 0: X 250, Y 0, priority 3
         },
         -1, [&](int x, int y) { return y == 1 && x >= 250 ? c(129) : bg(x, y); }},
        {"sprite lines evaluated again in mid-line count from the next dot",
         [](PpuScene& sc) { sc.tile(kSprites, 0, 4, solid(1)); }, no_registers, 253,
         [](PpuTest& t) {
             t.w(0x2102, 0);
             t.w(0x2103, 0);
             for (uint8_t b : {250, 0, 0, 0x30}) t.w(0x2104, b);
             // An explicit evaluation for row 0 replaces the sprite line in use. Pixels 250-252 of
             // that row are already drawn and keep the background, so the sprite begins at x = 253
             // there and at x = 250 on row 1.
             ASSERT_TRUE(ppu_evaluate_sprites(t.ppu(), 0));
         },
         -1, [&](int x, int y) { return x >= (y == 0 ? 253 : 250) ? c(129) : bg(x, y); }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        SetUp();
        PpuScene scene = base_scene();
        scene.tile(kChars1, 1, 4, f);
        for (int tx = 0; tx < 32; ++tx)
            scene.map_entry(kMap1, tx, 0, static_cast<uint16_t>(1 | (tx == 31 ? 5 : 2) << 10));
        tc.scene(scene);
        prepare(scene, 0x02, 0x11);
        tc.registers(*this);
        at(0, 4);
        ppu_render_dot(ppu(), 0, 0, 4);
        uint32_t result = SCHED_OK;
        for (uint16_t v = 1; v <= 2 && result == SCHED_OK; ++v)
            for (uint16_t h = 4; h <= 1364 && result == SCHED_OK; h += 4) {
                at(v, h);
                // For write_x = -1 the sum is 84, a dot the loop does visit, so write is called in
                // those cases too. That is why they pass a function that does nothing rather than
                // an empty one.
                if (v == 1 && h == 88 + 4 * tc.write_x) tc.write(*this);
                result = ppu_render_dot(ppu(), 0, v, h);
            }
        if (tc.stop_x >= 0) {
            EXPECT_EQ(result, uint32_t(SCHED_DOMAIN_CALLBACK));
            EXPECT_EQ(sched()->v, 1);
            EXPECT_EQ(sched()->h, 88 + 4 * tc.stop_x);
            for (int x = 0; x < 256; ++x) EXPECT_EQ(work_known(x, 0), x < tc.stop_x) << x;
            // Cases that stop carry no expected function, so the pixel comparison below has to be
            // skipped for them.
            continue;
        }
        ASSERT_EQ(result, uint32_t(SCHED_OK));
        for (int y = 0; y < 2; ++y) expect_line(y, [&](int x) { return tc.expected(x, y); });
    }
}

TEST_F(PpuRender, BusySceneIsFullyKnownAndWrittenAsBmp) {
    PpuScene scene;
    ppu_busy_scene(&scene);
    ASSERT_TRUE(ppu_scene_load(ppu(), scene));
    ASSERT_TRUE(ppu_busy_registers(ppu()));
    ASSERT_EQ(run_frame(), uint32_t(SCHED_OK));
    ASSERT_EQ(ppu()->published_counter, 1u);
    for (uint32_t i = 0; i < 224 * 32; ++i) ASSERT_EQ(ppu()->published_known[i], 0xFF) << i;
    write_bmp("ppu_busy_scene.bmp", ppu()->published_frame, ppu()->published_known, 256, 224);
    // Lines 100-115 carry 40 sprites.
    PpuTest::SetUp();
    ASSERT_TRUE(ppu_scene_load(ppu(), scene));
    ASSERT_TRUE(ppu_busy_registers(ppu()));
    ASSERT_EQ(draw_line(100), uint32_t(SCHED_OK));
    EXPECT_EQ(ppu()->range_over, 1);
}

}  // namespace
