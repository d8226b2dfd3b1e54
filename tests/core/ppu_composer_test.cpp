// The line composer against the pixel-at-a-time path: for scenes where a
// fault would hide in a picture digest (an unknown byte behind another
// layer, a mosaic block reaching back into the column before a span, an
// offset-per-tile column that cannot be read, a span that starts inside a
// column), every pixel of a span must equal ppu_compose_pixel's, unknown
// pixels included; and so must a line composed after a change that the
// entries kept from the lines before it must not survive.
#include <functional>

#include "tests/core/ppu_scene.h"
#include "tests/core/ppu_test_fixture.h"

namespace {

struct SceneKind {
    const char* name;
    std::function<void(PpuScene&)> scene;
    std::function<void(PpuTest&)> registers;  // after the busy picture's
};

void none(PpuTest&) {}
void no_scene(PpuScene&) {}

// Holes in one byte of every sixth 16-byte block of a range.
void holes(PpuScene& sc, uint32_t first, uint32_t end) {
    for (uint32_t b = first; b < end; b += 96) sc.vram_holes.insert(b + (b / 96) % 16);
}

void scroll(PpuTest& t, uint16_t reg, uint16_t value) {
    t.w(reg, value & 0xFF);
    t.w(reg, static_cast<uint8_t>(value >> 8));
}

const SceneKind kKinds[] = {
    {"busy mode 2: offset-per-tile, 16x16 BG1, sprites", no_scene, none},
    {"mode 3, BG1 in 8 bits per pixel", no_scene, [](PpuTest& t) { t.w(0x2105, 0x13); }},
    {"unknown colours, some only behind another layer or a sprite",
     [](PpuScene& sc) {
         for (uint32_t n : {3u, 21u, 38u, 66u, 90u, 117u, 131u, 170u, 205u, 250u}) sc.color_holes.insert(n);
     },
     none},
    {"unknown colours in mode 3",
     [](PpuScene& sc) {
         for (uint32_t n : {7u, 99u, 160u, 201u}) sc.color_holes.insert(n);
     },
     [](PpuTest& t) { t.w(0x2105, 0x13); }},
    {"unknown character and tilemap bytes",
     [](PpuScene& sc) {
         holes(sc, 0x4000, 0x6000);
         holes(sc, 0x6000, 0x8000);
         holes(sc, 0x2000, 0x2800);
         holes(sc, 0x2800, 0x3000);
     },
     none},
    {"one unknown character byte, far into BG2's characters",
     [](PpuScene& sc) { sc.vram_holes.insert(0x6000 + 138 * 32 + 7 * 2); },  // tile 138, row 7: line 100
     none},
    {"unknown offset-per-tile entries",
     [](PpuScene& sc) {
         for (uint32_t tx : {2u, 3u, 9u, 20u}) sc.vram_holes.insert(0x3000 + 2 * tx);
         for (uint32_t tx : {5u, 17u}) sc.vram_holes.insert(0x3040 + 2 * tx + 1);
     },
     none},
    {"mosaic of 3 on both layers, scrolled", no_scene,
     [](PpuTest& t) {
         t.w(0x2106, 0x23);
         scroll(t, 0x210D, 0x123);
         scroll(t, 0x210E, 0x05);
     }},
    {"mosaic of 5 on BG2 only, with unknown bytes",
     [](PpuScene& sc) {
         holes(sc, 0x6000, 0x8000);
         sc.color_holes.insert(52);
     },
     [](PpuTest& t) { t.w(0x2106, 0x42); }},
    {"mosaic of 16 in mode 3", no_scene,
     [](PpuTest& t) {
         t.w(0x2105, 0x13);
         t.w(0x2106, 0xF3);
     }},
    {"both layers in 16x16 tiles, odd scrolls", no_scene,
     [](PpuTest& t) {
         t.w(0x2105, 0x32);
         scroll(t, 0x210D, 0x3FD);
         scroll(t, 0x210F, 0x007);
         scroll(t, 0x2110, 0x3FF);
         scroll(t, 0x2111, 0x00D);  // the offset-per-tile map scrolled too
         scroll(t, 0x2112, 0x011);
     }},
    {"64x64 maps", no_scene,
     [](PpuTest& t) {
         t.w(0x2107, 0x13);
         t.w(0x2108, 0x17);
         scroll(t, 0x210D, 0x1F3);
         scroll(t, 0x2110, 0x0F9);
     }},
    {"BG2 and sprites only, dimmed", no_scene,
     [](PpuTest& t) {
         t.w(0x212C, 0x12);
         t.w(0x2100, 0x09);
     }},
    {"BG1 alone, sprites off", no_scene, [](PpuTest& t) { t.w(0x212C, 0x01); }},
    {"unknown sprite colours", [](PpuScene& sc) { for (uint32_t n = 140; n < 150; ++n) sc.color_holes.insert(n); },
     none},
    {"unknown backdrop", [](PpuScene& sc) { sc.color_holes.insert(0); }, none},
    {"BG mode 1", no_scene, [](PpuTest& t) { t.w(0x2105, 0x01); }},
};

TEST_F(PpuTest, LineComposerEqualsThePixelPath) {
    const int lines[] = {0, 9, 100, 115, 150, 223};
    // Whole lines, spans from inside a column, and the rest of one column.
    const int spans[][2] = {{0, 255}, {3, 255}, {13, 255}, {250, 255}, {41, 47}, {128, 135}};
    for (const SceneKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        SetUp();
        PpuScene scene;
        ppu_busy_scene(&scene);
        kind.scene(scene);
        ASSERT_TRUE(ppu_scene_load(ppu(), scene));
        ASSERT_TRUE(ppu_busy_registers(ppu()));
        kind.registers(*this);
        for (int y : lines) {
            // An unknown sprite byte ends the evaluation early; both paths
            // then read the same partial sprite lines.
            ppu_evaluate_sprites(ppu(), static_cast<uint16_t>(y));
            for (const auto& span : spans) {
                uint16_t composed[256] = {};
                ASSERT_TRUE(ppu_compose_span(ppu(), span[0], span[1], y, composed));
                for (int x = span[0]; x <= span[1]; ++x) {
                    uint16_t color = 0;
                    const bool known = ppu_compose_pixel(ppu(), x, y, &color);
                    ASSERT_EQ(composed[x], known ? color : PPU_UNKNOWN_PIXEL)
                        << "y=" << y << " x=" << x << " span from " << span[0];
                }
            }
        }
    }
}

// Changes between the lines of one picture: what the composer read on the
// lines before (the layers' tilemap entries, the offset-per-tile columns)
// must not outlive them.
struct LineChange {
    const char* name;
    std::function<void(PpuScene&)> scene;
    std::function<void(PpuTest&)> change;
};

// VRAM words from word on, through the data port with the display on (the
// raster stands where the port is open).
void vram_words(PpuTest& t, uint16_t word, int count, const std::function<uint16_t(int)>& value) {
    t.w(0x2115, 0x80);
    t.w(0x2116, word & 0xFF);
    t.w(0x2117, static_cast<uint8_t>(word >> 8));
    for (int i = 0; i < count; ++i) {
        t.w(0x2118, value(i) & 0xFF);
        t.w(0x2119, static_cast<uint8_t>(value(i) >> 8));
    }
}

// Line y's sprites evaluated and the line composed whole: the first x where
// the composer differs from the pixel path, or -1.
int first_difference(Ppu* ppu, int y) {
    uint16_t composed[256] = {};
    ppu_evaluate_sprites(ppu, static_cast<uint16_t>(y));
    if (!ppu_compose_span(ppu, 0, 255, y, composed)) return 0;
    for (int x = 0; x < 256; ++x) {
        uint16_t color = 0;
        const bool known = ppu_compose_pixel(ppu, x, y, &color);
        if (composed[x] != (known ? color : PPU_UNKNOWN_PIXEL)) return x;
    }
    return -1;
}

const LineChange kChanges[] = {
    {"BG1 and BG2 entries rewritten: tiles, flips, palettes, priorities", no_scene,
     [](PpuTest& t) {
         const auto entry = [](int i) { return static_cast<uint16_t>((i * 11 + 5) & 0xFFFF); };
         vram_words(t, 0x1000, 1024, entry);
         vram_words(t, 0x1400, 1024, entry);
     }},
    {"unknown BG1 entries made known", [](PpuScene& sc) { holes(sc, 0x2000, 0x2800); },
     [](PpuTest& t) { vram_words(t, 0x1000, 1024, [](int i) { return static_cast<uint16_t>(i * 3); }); }},
    {"offset-per-tile entries rewritten", no_scene,
     [](PpuTest& t) {
         vram_words(t, 0x1800, 64, [](int i) { return static_cast<uint16_t>(0x6000 | (i * 40 + 16)); });
     }},
    {"the offset-per-tile map scrolled", no_scene,
     [](PpuTest& t) {
         scroll(t, 0x2111, 0x008);
         scroll(t, 0x2112, 0x3F8);
     }},
    {"the two maps swapped", no_scene,
     [](PpuTest& t) {
         t.w(0x2107, 0x14);
         t.w(0x2108, 0x10);
     }},
    {"mode 3: BG1 without palettes", no_scene, [](PpuTest& t) { t.w(0x2105, 0x13); }},
};

TEST_F(PpuTest, LineComposerFollowsChangesBetweenLines) {
    // The entries read on the line before the change are the ones at stake.
    const int warm[] = {100, 40};
    const int lines[] = {40, 41, 100};
    for (const LineChange& c : kChanges) {
        SetUp();
        PpuScene scene;
        ppu_busy_scene(&scene);
        c.scene(scene);
        ASSERT_TRUE(ppu_scene_load(ppu(), scene));
        ASSERT_TRUE(ppu_busy_registers(ppu()));
        for (int y : warm) first_difference(ppu(), y);
        c.change(*this);
        for (int y : lines) {
            const int x = first_difference(ppu(), y);
            if (x >= 0) {
                ADD_FAILURE() << c.name << ": y=" << y << " x=" << x;
                break;
            }
        }
    }
}

// A reset starts the render epoch again, so the writes after it can bring
// the count back to a stamp that the entries kept from before still carry.
TEST_F(PpuTest, LineComposerForgetsItsEntriesAtReset) {
    PpuScene scene;
    ppu_busy_scene(&scene);
    ASSERT_TRUE(ppu_scene_load(ppu(), scene));
    ASSERT_TRUE(ppu_busy_registers(ppu()));
    ASSERT_EQ(first_difference(ppu(), 40), -1);
    const uint64_t epoch = ppu()->render_epoch;

    ppu_reset(ppu());
    ASSERT_TRUE(ppu_busy_registers(ppu()));
    w(0x2107, 0x14);  // the two maps swapped
    w(0x2108, 0x10);
    while (ppu()->render_epoch < epoch) w(0x212C, 0x13);
    ASSERT_EQ(ppu()->render_epoch, epoch);
    EXPECT_EQ(first_difference(ppu(), 40), -1);
}

TEST_F(PpuTest, LineComposerArguments) {
    uint16_t out[256];
    EXPECT_FALSE(ppu_compose_span(nullptr, 0, 255, 0, out));
    EXPECT_FALSE(ppu_compose_span(ppu(), 0, 255, 0, nullptr));
    EXPECT_FALSE(ppu_compose_span(ppu(), 10, 9, 0, out));
    EXPECT_FALSE(ppu_compose_span(ppu(), 0, 256, 0, out));
    EXPECT_FALSE(ppu_compose_span(ppu(), -1, 5, 0, out));
    EXPECT_FALSE(ppu_compose_span(ppu(), 0, 5, 239, out));
}

}  // namespace
