// Hand-built picture content for the PPU tests and the render benchmark: an
// image of VRAM, CGRAM and OAM with optional holes (bytes left unknown), the
// helpers that place tiles, tilemap entries and sprites in it, and the loader
// that moves it into a Ppu through the PPU's own data ports.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "core/ppu.h"

struct PpuScene {
    std::vector<uint8_t> vram = std::vector<uint8_t>(PPU_VRAM_SIZE, 0);
    std::vector<uint16_t> colors = std::vector<uint16_t>(256, 0);
    std::vector<uint8_t> oam = std::vector<uint8_t>(PPU_OAM_SIZE, 0);
    std::set<uint32_t> vram_holes;   // byte addresses left unknown
    std::set<uint32_t> color_holes;  // colour numbers left unknown
    std::set<uint32_t> oam_holes;    // OAM bytes left unknown (a hole takes its pair of bytes along)

    // Tilemap entry (tx, ty) of a 32x32 screen at the given word address.
    void map_entry(uint32_t map_word, uint32_t tx, uint32_t ty, uint16_t entry) {
        uint32_t b = ((map_word + ty * 32 + tx) * 2) & 0xFFFF;
        vram[b] = entry & 0xFF;
        vram[(b + 1) & 0xFFFF] = entry >> 8;
    }

    // A tile of bpp planes at char_base (bytes) + tile x bpp x 8, its colour
    // index at (px, py) given by index(px, py).
    void tile(uint32_t char_base, uint32_t tile_number, int bpp,
              const std::function<int(int, int)>& index) {
        uint32_t start = char_base + tile_number * bpp * 8;
        for (int py = 0; py < 8; ++py)
            for (int i = 0; i < bpp; ++i) {
                uint8_t byte = 0;
                for (int px = 0; px < 8; ++px)
                    if ((index(px, py) >> i) & 1) byte = static_cast<uint8_t>(byte | (0x80 >> px));
                vram[(start + (i / 2) * 16 + (i & 1) + py * 2) & 0xFFFF] = byte;
            }
    }

    // Sprite n: 9-bit X, Y, tile, attribute byte, 16x16 when large.
    void sprite(int n, int x, int y, uint8_t tile_number, uint8_t attributes, bool large) {
        oam[4 * n + 0] = x & 0xFF;
        oam[4 * n + 1] = static_cast<uint8_t>(y);
        oam[4 * n + 2] = tile_number;
        oam[4 * n + 3] = attributes;
        uint8_t& high = oam[512 + n / 4];
        int shift = 2 * (n % 4);
        high = static_cast<uint8_t>((high & ~(3 << shift)) | (((x >> 8) & 1) << shift) |
                                    ((large ? 1 : 0) << (shift + 1)));
    }
};

// Load a scene through $2115-$2119, $2121/$2122 and $2102-$2104 with forced
// blank on, then restore INIDISP. Holes are skipped by moving the address.
inline bool ppu_scene_load(Ppu* ppu, const PpuScene& scene) {
    bool ok = true;
    auto w = [&](uint16_t address, uint8_t value) { ok = ppu_reg_write(ppu, address, value) == BUS_OK && ok; };
    uint8_t inidisp = ppu->regs[0];
    w(0x2100, 0x80);

    w(0x2115, 0x80);  // step after the high byte
    auto set_vram_address = [&](uint32_t word) {
        w(0x2116, word & 0xFF);
        w(0x2117, (word >> 8) & 0x7F);
    };
    set_vram_address(0);
    for (uint32_t word = 0; word < PPU_VRAM_SIZE / 2; ++word) {
        bool low = !scene.vram_holes.count(2 * word), high = !scene.vram_holes.count(2 * word + 1);
        if (low && high) {
            w(0x2118, scene.vram[2 * word]);
            w(0x2119, scene.vram[2 * word + 1]);
            continue;
        }
        if (low) w(0x2118, scene.vram[2 * word]);
        if (high) w(0x2119, scene.vram[2 * word + 1]);
        set_vram_address(word + 1);
    }

    for (uint32_t n = 0; n < 256; ++n) {
        if (scene.color_holes.count(n)) continue;
        w(0x2121, static_cast<uint8_t>(n));
        w(0x2122, scene.colors[n] & 0xFF);
        w(0x2122, scene.colors[n] >> 8);
    }

    for (uint32_t pair = 0; pair < PPU_OAM_SIZE / 2; ++pair) {
        if (scene.oam_holes.count(2 * pair) || scene.oam_holes.count(2 * pair + 1)) continue;
        w(0x2102, pair & 0xFF);
        w(0x2103, static_cast<uint8_t>(pair >> 8));
        w(0x2104, scene.oam[2 * pair]);
        w(0x2104, scene.oam[2 * pair + 1]);
    }
    w(0x2100, inidisp);
    return ok;
}

// A busy picture for the benchmark and for looking at: mode 2 with BG1 in
// 16x16 tiles and BG2 in 8x8 tiles, both scrolled, offset-per-tile in every
// other column, and all 128 sprites in 16x16 (the first 40 crowded onto
// lines 100-115, so that the sprite limits are met there).
inline void ppu_busy_scene(PpuScene* scene) {
    PpuScene& s = *scene;
    for (int n = 0; n < 256; ++n) {
        int r = (n & 15) * 2, g = ((n >> 4) & 7) * 4 + 2, b = 31 - (n & 15) * 2;
        if (n >= 128) std::swap(r, b);
        s.colors[n] = static_cast<uint16_t>(r | g << 5 | b << 10);
    }
    s.colors[0] = 0x2108;
    for (int t = 0; t < 256; ++t) {
        s.tile(0x4000, t, 4, [t](int px, int py) { return ((px + py + t) & 4) ? 0 : 1 + (px + t) % 15; });
        s.tile(0x6000, t, 4, [t](int px, int py) { return (px * py + t) % 16 == 0 ? 0 : 1 + (px / 2 + py / 2 + t) % 15; });
        s.tile(0x8000, t, 4, [t](int px, int py) {
            int dx = 2 * px - 7, dy = 2 * py - 7;
            return dx * dx + dy * dy < 40 + (t & 7) * 4 ? 1 + ((t + px + py) % 15) : 0;
        });
    }
    for (int ty = 0; ty < 32; ++ty)
        for (int tx = 0; tx < 32; ++tx) {
            uint16_t e1 = static_cast<uint16_t>(((tx * 3 + ty * 5) & 0x3F) | ((tx + ty) & 7) << 10 |
                                                ((tx ^ ty) & 1) << 13 | ((tx & 2) ? 0x4000 : 0) |
                                                ((ty & 4) ? 0x8000 : 0));
            uint16_t e2 = static_cast<uint16_t>(((tx * 7 + ty) & 0xFF) | ((tx * ty) & 7) << 10 |
                                                ((tx + ty) % 3 == 0) << 13);
            s.map_entry(0x1000, tx, ty, e1);
            s.map_entry(0x1400, tx, ty, e2);
        }
    for (int tx = 0; tx < 32; ++tx) {
        uint16_t shift = (tx & 1) ? static_cast<uint16_t>(0x2000 | 0x4000 | ((tx * 8) & 0x3F8)) : 0;
        uint16_t down = (tx & 1) ? static_cast<uint16_t>(0x2000 | (tx * 3)) : 0;
        s.map_entry(0x1800, tx, 0, shift);
        s.map_entry(0x1800, tx, 1, down);
    }
    for (int n = 0; n < 128; ++n) {
        int x = n < 40 ? n * 6 : (n * 29) % 272;
        int y = n < 40 ? 100 : (n * 53) % 224;
        uint8_t attributes = static_cast<uint8_t>((n & 7) << 1 | (n & 3) << 4 | (n & 8 ? 0x40 : 0) |
                                                  (n & 16 ? 0x80 : 0));
        s.sprite(n, x, y, static_cast<uint8_t>(n * 2), attributes, true);
    }
}

// The registers of the busy picture, written with the display on.
inline bool ppu_busy_registers(Ppu* ppu) {
    bool ok = true;
    auto w = [&](uint16_t address, uint8_t value) { ok = ppu_reg_write(ppu, address, value) == BUS_OK && ok; };
    w(0x2101, 0x04);        // sprite tiles at byte 0x8000
    w(0x2105, 0x12);        // mode 2, BG1 16x16
    w(0x2107, 0x10);        // BG1 map at word 0x1000
    w(0x2108, 0x14);        // BG2 map at word 0x1400
    w(0x2109, 0x18);        // offset-per-tile map at word 0x1800
    w(0x210B, 0x32);        // BG1 chars at 0x4000, BG2 at 0x6000
    w(0x210D, 0x1B); w(0x210D, 0x00);  // BG1 scroll 27, 9
    w(0x210E, 0x09); w(0x210E, 0x00);
    w(0x210F, 0x40); w(0x210F, 0x01);  // BG2 scroll 0x140, 3
    w(0x2110, 0x03); w(0x2110, 0x00);
    w(0x212C, 0x13);        // BG1, BG2 and sprites
    w(0x2100, 0x0F);
    return ok;
}
