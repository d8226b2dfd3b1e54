// Shared fixture of the S-DSP tests: a 64 KiB ARAM with its known bitmap (all
// unknown until a test stores bytes), an S-DSP on the heap, helpers to run the
// pipeline frame by frame while draining the output ring, a small BRR block
// writer, and a WAV writer so that waveforms can be listened to or plotted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "apu/sdsp.h"

struct SdspTestMemory {
    uint8_t aram[65536];
    uint8_t known[8192];
    Sdsp dsp;
};

class SdspFixture : public ::testing::Test {
protected:
    std::unique_ptr<SdspTestMemory> mem = std::make_unique<SdspTestMemory>();
    Sdsp* dsp = &mem->dsp;
    std::vector<SdspFrame> frames;       // every frame drained so far
    std::vector<uint8_t> frame_known;

    void SetUp() override
    {
        std::memset(mem->aram, 0, sizeof mem->aram);
        std::memset(mem->known, 0, sizeof mem->known);
        sdsp_init(dsp, mem->aram, mem->known);
    }

    bool aram_known(uint16_t a) const { return (mem->known[a >> 3] >> (a & 7)) & 1; }

    // Stores known bytes into ARAM.
    void poke(uint16_t a, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes) {
            mem->aram[a] = b;
            mem->known[a >> 3] = static_cast<uint8_t>(mem->known[a >> 3] | (1u << (a & 7)));
            a = static_cast<uint16_t>(a + 1);
        }
    }
    void poke16(uint16_t a, uint16_t w) { poke(a, {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)}); }

    // Stores a byte whose known bit is clear (the value is noise the S-DSP must
    // not trust).
    void poke_unknown(uint16_t a, uint8_t b)
    {
        mem->aram[a] = b;
        mem->known[a >> 3] = static_cast<uint8_t>(mem->known[a >> 3] & ~(1u << (a & 7)));
    }

    // One BRR block: header and eight data bytes.
    void brr_block(uint16_t a, uint8_t header, std::initializer_list<uint8_t> data)
    {
        poke(a, {header});
        poke(static_cast<uint16_t>(a + 1), data);
    }

    // A 32-sample sine (amplitude 7 nybbles, shift 12, filter 0) in two blocks
    // at `at`, the second with the end and loop flags.
    void sine_sample(uint16_t at)
    {
        uint8_t data[16] = {};
        for (int i = 0; i < 32; ++i) {
            int n = static_cast<int>(std::lround(7.0 * std::sin(2.0 * 3.14159265358979 * i / 32.0)));
            uint8_t nyb = static_cast<uint8_t>(n & 0xF);
            data[i / 2] = (i % 2 == 0) ? static_cast<uint8_t>(nyb << 4) : static_cast<uint8_t>(data[i / 2] | nyb);
        }
        brr_block(at, 0xC0, {data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]});
        brr_block(static_cast<uint16_t>(at + 9), 0xC3,
                  {data[8], data[9], data[10], data[11], data[12], data[13], data[14], data[15]});
    }

    void reg(uint8_t r, uint8_t v) { ASSERT_EQ(sdsp_reg_write(dsp, r, v), 0); }
    void vreg(uint32_t v, uint8_t n, uint8_t value) { reg(static_cast<uint8_t>(v * 16 + n), value); }
    uint8_t read_reg(uint8_t r)
    {
        uint8_t out = 0xEE;
        EXPECT_EQ(sdsp_reg_read(dsp, r, &out), 0) << "register " << int(r);
        return out;
    }
    bool reg_known(uint8_t r) const { return (dsp->reg_known[r >> 3] >> (r & 7)) & 1; }

    uint64_t steps_run = 0;   // steps run through the helpers since sdsp_init

    // Runs until frame `frame`, step `phase` (counted from sdsp_init) is the
    // next step to run, draining the ring as it goes.
    void run_until(uint64_t frame, uint32_t phase)
    {
        uint64_t target = frame * 32 + phase;
        ASSERT_GE(target, steps_run);
        while (steps_run < target) {
            ASSERT_EQ(sdsp_step(dsp), 0) << "step " << steps_run;
            ++steps_run;
            if (dsp->out_count >= 4096) {
                drain();
            }
        }
        drain();
    }

    void drain()
    {
        SdspFrame buf[256];
        uint8_t k[256];
        uint64_t n;
        while ((n = sdsp_output_pop(dsp, buf, k, 256)) > 0) {
            frames.insert(frames.end(), buf, buf + n);
            frame_known.insert(frame_known.end(), k, k + n);
        }
    }

    // Runs n whole frames of 32 steps from the current phase, draining.
    void run_frames(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(sdsp_run_steps(dsp, 32), 0);
            steps_run += 32;
            drain();
        }
    }

    // Writes 16-bit PCM at 32,040 Hz into the test's working directory.
    static void write_wav(const char* name, const int16_t* samples, size_t count, uint16_t channels)
    {
        FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr) << name;
        auto u32 = [f](uint32_t v) {
            uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            std::fwrite(b, 1, 4, f);
        };
        auto u16 = [f](uint16_t v) {
            uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
            std::fwrite(b, 1, 2, f);
        };
        const uint32_t rate = 32040;
        uint32_t bytes = static_cast<uint32_t>(count * 2);
        std::fwrite("RIFF", 1, 4, f);
        u32(36 + bytes);
        std::fwrite("WAVEfmt ", 1, 8, f);
        u32(16);
        u16(1);
        u16(channels);
        u32(rate);
        u32(rate * channels * 2);
        u16(static_cast<uint16_t>(channels * 2));
        u16(16);
        std::fwrite("data", 1, 4, f);
        u32(bytes);
        for (size_t i = 0; i < count; ++i) {
            u16(static_cast<uint16_t>(samples[i]));
        }
        std::fclose(f);
    }
    void write_frames_wav(const char* name)
    {
        std::vector<int16_t> pcm;
        for (const SdspFrame& fr : frames) {
            pcm.push_back(fr.left);
            pcm.push_back(fr.right);
        }
        write_wav(name, pcm.data(), pcm.size(), 2);
    }
};
