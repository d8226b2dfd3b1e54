// Shared fixture of the PPU tests: a heap Ppu wired to a real Scheduler whose
// raster the tests place by hand, helpers that load the memories through the
// PPU's own data ports (under forced blank), and helpers that drive the dot
// hook over a line or a whole frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/ppu.h"
#include "core/sched.h"

struct PpuRig {
    Scheduler sched;
    Ppu ppu;
};

class PpuTest : public ::testing::Test {
public:
    void SetUp() override {
        rig_ = std::make_unique<PpuRig>();
        sched_init(&rig_->sched, nullptr);
        ppu_init(&rig_->ppu, &rig_->sched);
    }

    Ppu* ppu() { return &rig_->ppu; }
    Scheduler* sched() { return &rig_->sched; }

    void at(uint16_t v, uint16_t h) {
        sched()->v = v;
        sched()->h = h;
    }

    BusStatus write(uint16_t address, uint8_t value) { return ppu_reg_write(ppu(), address, value); }
    void w(uint16_t address, uint8_t value) { ASSERT_EQ(write(address, value), BUS_OK) << std::hex << address; }

    BusStatus read(uint16_t address, uint8_t* out) { return ppu_reg_read(ppu(), address, out); }
    uint8_t r(uint16_t address) {
        uint8_t value = 0xEE;
        EXPECT_EQ(read(address, &value), BUS_OK) << std::hex << address;
        return value;
    }

    // Loads go through the data ports with forced blank on and leave the
    // display register as it was.
    template <typename Body>
    void blanked(Body body) {
        uint8_t inidisp = ppu()->regs[0];
        w(0x2100, 0x80);
        body();
        w(0x2100, inidisp);
    }

    void vram_words(uint16_t word_address, const std::vector<uint16_t>& words) {
        blanked([&] {
            w(0x2115, 0x80);
            w(0x2116, word_address & 0xFF);
            w(0x2117, word_address >> 8);
            for (uint16_t v : words) {
                w(0x2118, v & 0xFF);
                w(0x2119, v >> 8);
            }
        });
    }

    // Only the low bytes of consecutive words (VMAIN steps after the low byte).
    void vram_low_bytes(uint16_t word_address, const std::vector<uint8_t>& bytes) {
        blanked([&] {
            w(0x2115, 0x00);
            w(0x2116, word_address & 0xFF);
            w(0x2117, word_address >> 8);
            for (uint8_t b : bytes) w(0x2118, b);
        });
    }

    void vram_fill(uint16_t word_address, uint32_t words, uint16_t value) {
        vram_words(word_address, std::vector<uint16_t>(words, value));
    }

    void cgram(uint8_t color_number, const std::vector<uint16_t>& colors) {
        blanked([&] {
            w(0x2121, color_number);
            for (uint16_t c : colors) {
                w(0x2122, c & 0xFF);
                w(0x2122, c >> 8);
            }
        });
    }

    // OAM from byte 0 (low table) or 512 (high table).
    void oam(uint16_t byte_address, const std::vector<uint8_t>& bytes) {
        blanked([&] {
            w(0x2102, (byte_address / 2) & 0xFF);
            w(0x2103, (byte_address / 2) >> 8);
            for (uint8_t b : bytes) w(0x2104, b);
        });
    }

    // Every dot of line v that the scheduler would call (H = 4 ... 1,364).
    uint32_t run_line(uint16_t v) {
        for (uint16_t h = 4; h <= 1364; h += 4) {
            at(v, h);
            uint32_t result = ppu_render_dot(ppu(), 0, v, h);
            if (result != SCHED_OK) return result;
        }
        return SCHED_OK;
    }

    // Draw frame line y (that is, line V = y + 1) after starting a frame.
    uint32_t draw_line(uint16_t y) {
        at(0, 4);
        ppu_render_dot(ppu(), 0, 0, 4);
        return run_line(static_cast<uint16_t>(y + 1));
    }

    uint32_t run_frame() {
        for (uint16_t v = 0; v < 312; ++v) {
            uint32_t result = run_line(v);
            if (result != SCHED_OK) return result;
        }
        return SCHED_OK;
    }

    uint16_t work_pixel(int x, int y) { return ppu()->work_frame[y * 256 + x]; }
    bool work_known(int x, int y) { return (ppu()->work_known[y * 32 + x / 8] >> (x & 7)) & 1; }

    std::unique_ptr<PpuRig> rig_;
};

// Write a BGR555 picture as a 24-bit BMP in the working directory; unknown
// pixels (when a bitmap is given) are drawn magenta.
inline void write_bmp(const std::string& name, const uint16_t* pixels, const uint8_t* known, int width,
                      int height) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return;
    const int row_bytes = (width * 3 + 3) & ~3;
    const uint32_t data = static_cast<uint32_t>(row_bytes * height);
    uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(2, 54 + data);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    header[26] = 1;
    header[28] = 24;
    put32(34, data);
    std::fwrite(header, 1, sizeof header, f);
    std::vector<uint8_t> row(static_cast<size_t>(row_bytes), 0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            uint16_t c = pixels[y * width + x];
            bool is_known = !known || ((known[y * 32 + x / 8] >> (x & 7)) & 1);
            auto widen = [](int v) { return static_cast<uint8_t>(v << 3 | v >> 2); };
            row[x * 3 + 0] = is_known ? widen((c >> 10) & 31) : 255;
            row[x * 3 + 1] = is_known ? widen((c >> 5) & 31) : 0;
            row[x * 3 + 2] = is_known ? widen(c & 31) : 255;
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}
