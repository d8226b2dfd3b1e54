// The S-DSP's echo unit and final mix: buffer addressing and its wrap, ESA and
// EDL timing, the FIR sums with their 16-bit wrap and clamp, feedback and
// echo writes (with their known bits), volumes, and mute.
#include <cstdlib>

#include "tests/apu/sdsp_test_fixture.h"

namespace {

class SdspEcho : public SdspFixture {
protected:
    void SetUp() override
    {
        SdspFixture::SetUp();
        reg(SDSP_REG_FLG, 0x20);   // no reset, no mute, echo writes off
    }
    void fir(std::initializer_list<int8_t> c)
    {
        uint8_t k = 0;
        for (int8_t v : c) {
            reg(static_cast<uint8_t>(k++ * 16 + SDSP_REG_C0), static_cast<uint8_t>(v));
        }
    }
    uint16_t aram16(uint16_t a) const { return static_cast<uint16_t>(mem->aram[a] | (mem->aram[a + 1] << 8)); }
    // The echo pointer formed at step 22 of frame f.
    uint16_t pointer_of_frame(uint64_t f)
    {
        run_until(f, 23);
        return dsp->sdsp_echo_pointer;
    }
};

// EDL 1 is a buffer of 2,048 bytes (512 entries). ESA and the size are taken
// at step 29, so frame 0 still reads at ESA 0; from frame 1 the pointer walks
// the buffer and wraps after 512 entries. A new EDL waits for the next wrap.
TEST_F(SdspEcho, BufferPointerWalksWrapsAndTakesEdlAtTheWrap)
{
    reg(SDSP_REG_EDL, 1);
    reg(SDSP_REG_ESA, 0x40);
    EXPECT_EQ(pointer_of_frame(0), 0x0000);
    for (uint64_t f = 1; f <= 600; ++f) {
        ASSERT_EQ(pointer_of_frame(f), 0x4000 + 4 * (f % 512)) << "frame " << f;
    }
    reg(SDSP_REG_EDL, 2);   // mid-buffer: the size stays 2,048 until the wrap
    EXPECT_EQ(pointer_of_frame(1023), 0x47FC);
    EXPECT_EQ(pointer_of_frame(1024), 0x4000);
    EXPECT_EQ(pointer_of_frame(1535), 0x47FC);
    EXPECT_EQ(pointer_of_frame(1536), 0x4800);
    EXPECT_EQ(pointer_of_frame(2047), 0x4FFC);
    EXPECT_EQ(pointer_of_frame(2048), 0x4000);
}

// With EDL 0 the buffer is the single entry at ESA x 256. An ESA written
// before step 29 is used from the next frame's read, one written after it
// from the frame after that.
TEST_F(SdspEcho, EdlZeroIsOneEntryAndEsaIsTakenAtStep29)
{
    reg(SDSP_REG_ESA, 0x40);
    for (uint64_t f = 1; f < 10; ++f) {
        ASSERT_EQ(pointer_of_frame(f), 0x4000);
    }
    run_until(10, 0);
    reg(SDSP_REG_ESA, 0x50);
    EXPECT_EQ(pointer_of_frame(10), 0x4000);
    EXPECT_EQ(pointer_of_frame(11), 0x5000);
    run_until(11, 30);
    reg(SDSP_REG_ESA, 0x60);
    EXPECT_EQ(pointer_of_frame(12), 0x5000);
    EXPECT_EQ(pointer_of_frame(13), 0x6000);
}

// Eight echo entries, one read per frame, with eight different taps: C0
// weighs the oldest sample read, C7 the newest. History before power-on is
// unknown, so the frames are unknown until all eight taps meet known reads.
TEST_F(SdspEcho, FirSumsOverEightEntries)
{
    const int16_t left[8] = {1000, -2000, 3000, 400, 500, -600, 700, 8000};
    const int16_t right[8] = {-100, 200, -300, 4000, -5000, 6000, -7000, -32768};
    for (uint16_t i = 0; i < 8; ++i) {
        poke16(static_cast<uint16_t>(0x4004 + 4 * i), static_cast<uint16_t>(left[i]));
        poke16(static_cast<uint16_t>(0x4006 + 4 * i), static_cast<uint16_t>(right[i]));
    }
    reg(SDSP_REG_EDL, 1);
    reg(SDSP_REG_ESA, 0x40);
    fir({10, -20, 30, -40, 50, -60, 70, 127});
    reg(SDSP_REG_EVOLL, 0x40);
    reg(SDSP_REG_EVOLR, 0x40);
    reg(SDSP_REG_MVOLL, 0x7F);
    reg(SDSP_REG_MVOLR, 0x7F);
    run_until(9, 0);
    ASSERT_EQ(frames.size(), 9u);
    for (int f = 0; f < 8; ++f) {
        EXPECT_EQ(frame_known[f], 0) << f;
    }
    // Halved samples times the taps, >> 6 each: left 1826 + 7937 = 9763,
    // even 9762; right -9957 - 32512 clamps to -32768. Echo volume 64 halves.
    EXPECT_EQ(dsp->fir_sum[0], 9762);
    EXPECT_EQ(dsp->fir_sum[1], -32768);
    EXPECT_EQ(frame_known[8], 1);
    EXPECT_EQ(frames[8].left, 4881);
    EXPECT_EQ(frames[8].right, -16384);
}

// Stage-level FIR cases: the first seven taps wrap to 16 bits, the last tap
// wraps on its own, and only their sum is clamped.
TEST_F(SdspEcho, FirWrapsBeforeItClamps)
{
    struct Case {
        const char* name;
        int16_t history;   // every entry, already halved
        int16_t newest;
        int8_t c[8];
        int32_t expect;
    };
    const Case cases[] = {
        // 6 x (16383 * 127 >> 6) = 6 x 32510 = 195060 wraps to -1548.
        {"seven taps wrap", 16383, 16383, {127, 127, 127, 127, 127, 127, 0, 0}, -1548},
        // -16384 x -128 >> 6 = 32768 wraps to -32768.
        {"last tap wraps alone", 0, -16384, {0, 0, 0, 0, 0, 0, 0, -128}, -32768},
        // 7 x 32510 = 227570 wraps to 30962; + 32510 clamps to 32767, even 32766.
        {"sum clamps", 16383, 16383, {127, 127, 127, 127, 127, 127, 127, 127}, 32766},
        {"odd result made even", 0, 3, {0, 0, 0, 0, 0, 0, 0, 64}, 2},
    };
    for (const Case& c : cases) {
        SetUp();
        for (int k = 0; k < 8; ++k) {
            dsp->regs[k * 16 + SDSP_REG_C0] = static_cast<uint8_t>(c.c[k]);
            dsp->fir_history[k] = {c.history, c.history};
            dsp->fir_history_known[k] = {1, 1};
        }
        dsp->fir_pos = 5;
        dsp->fir_history[5] = {c.newest, c.newest};
        dsp->fir_sum[0] = dsp->fir_sum[1] = 0;
        sdsp_echo_fir_taps(dsp, 0, 5);
        sdsp_echo_fir_sum(dsp);
        EXPECT_EQ(dsp->fir_sum[0], c.expect) << c.name;
        EXPECT_EQ(dsp->fir_sum[1], c.expect) << c.name;
        EXPECT_EQ(dsp->fir_sum_known[0], 1) << c.name;
    }
}

// An unknown history entry clears a channel's FIR flag only under a nonzero
// coefficient.
TEST_F(SdspEcho, UnknownHistoryMattersOnlyUnderANonzeroTap)
{
    for (int tap = 0; tap < 8; ++tap) {
        for (int8_t coefficient : {0, 1}) {
            SetUp();
            dsp->fir_pos = 2;
            for (int k = 0; k < 8; ++k) {
                dsp->fir_history_known[k] = {1, 1};
                dsp->regs[k * 16 + SDSP_REG_C0] = 0;
            }
            dsp->regs[tap * 16 + SDSP_REG_C0] = static_cast<uint8_t>(coefficient);
            dsp->fir_history_known[(2 + 1 + tap) & 7].right = 0;
            dsp->fir_sum_known[0] = dsp->fir_sum_known[1] = 1;
            sdsp_echo_fir_taps(dsp, 0, 5);
            sdsp_echo_fir_sum(dsp);
            EXPECT_EQ(dsp->fir_sum_known[0], 1) << tap;
            EXPECT_EQ(dsp->fir_sum_known[1], coefficient ? 0 : 1) << "tap " << tap << " coefficient " << int(coefficient);
        }
    }
}

// Feedback through a one-entry buffer: C7 = 64 passes the halved sample, EFB
// 64 halves again, so each frame writes back a quarter of what it read, and
// the echo volume 64 sends half of the FIR result out.
TEST_F(SdspEcho, FeedbackWritesBackIntoTheBuffer)
{
    poke16(0x1000, 0x2000);
    poke16(0x1002, 0xC000);
    reg(SDSP_REG_ESA, 0x10);
    reg(SDSP_REG_FLG, 0x00);   // echo writes on
    fir({0, 0, 0, 0, 0, 0, 0, 64});
    reg(SDSP_REG_EFB, 0x40);
    reg(SDSP_REG_EVOLL, 0x40);
    reg(SDSP_REG_EVOLR, 0x40);
    // Frame 0 reads and writes the entry at ESA 0, whose bytes are unknown.
    run_until(1, 0);
    EXPECT_EQ(frame_known[0], 0);
    EXPECT_EQ(dsp->pcm_fnv1a64, 0x4d25767f9dce13f5ull);   // an unknown {0, 0} is digested too

    const SdspFrame out[3] = {{2048, -4096}, {512, -1024}, {128, -256}};
    const uint16_t left[3] = {0x0800, 0x0200, 0x0080};
    const uint16_t right[3] = {0xF000, 0xFC00, 0xFF00};
    for (int i = 0; i < 3; ++i) {
        run_until(2 + i, 0);
        EXPECT_EQ(frame_known[1 + i], 1) << i;
        EXPECT_EQ(frames[1 + i].left, out[i].left) << i;
        EXPECT_EQ(frames[1 + i].right, out[i].right) << i;
        EXPECT_EQ(aram16(0x1000), left[i]) << i;
        EXPECT_EQ(aram16(0x1002), right[i]) << i;
        if (i == 0) {
            // FNV-1a-64 of 00 00 00 00 00 08 00 F0.
            EXPECT_EQ(dsp->pcm_fnv1a64, 0x637c703200dacc5dull);
        }
    }
    EXPECT_TRUE(aram_known(0x1000) && aram_known(0x1001) && aram_known(0x1002) && aram_known(0x1003));

    // With echo writes off again the buffer keeps its bytes (taken at steps
    // 28 and 29, so the frame in progress may still write).
    reg(SDSP_REG_FLG, 0x20);
    run_until(6, 0);
    uint16_t kept = aram16(0x1000);
    run_until(10, 0);
    EXPECT_EQ(aram16(0x1000), kept);
}

// Stage-level mix: feedback is clamped and made even; the left output is the
// main bus and the echo at their volumes; a zero volume makes its input
// irrelevant to the known flag.
TEST_F(SdspEcho, FeedbackAndLeftOutputMix)
{
    struct Case {
        const char* name;
        int32_t echo, fir, main;
        int8_t efb, mvol, evol;
        uint8_t fir_known, main_known;
        int32_t expect_echo, expect_left;
        uint8_t expect_echo_known, expect_left_known;
    };
    const Case cases[] = {
        {"plain", 1000, 1000, 10000, 64, 64, -128, 1, 1, 1500, 4000, 1, 1},
        // 30000 + (32766 * 127 >> 7) = 62509 clamps; 32767 made even.
        {"feedback clamps", 30000, 32766, 0, 127, 0, 0, 1, 1, 32766, 0, 1, 1},
        {"odd feedback made even", 0, 300, 0, 127, 0, 0, 1, 1, 296, 0, 1, 1},   // 38100 >> 7 = 297
        {"unknown FIR without feedback or echo volume", 0, 0, 0, 0, 64, 0, 0, 1, 0, 0, 1, 1},
        {"unknown FIR under feedback and echo volume", 0, 0, 0, 1, 64, 1, 0, 1, 0, 0, 0, 0},
        {"unknown main bus at master volume 0", 0, 0, 0, 0, 0, 64, 1, 0, 0, 0, 1, 1},
        {"unknown main bus at master volume", 0, 0, 0, 0, 1, 64, 1, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        dsp->echo_sum[0] = c.echo;
        dsp->fir_sum[0] = c.fir;
        dsp->main_sum[0] = c.main;
        dsp->fir_sum_known[0] = c.fir_known;
        dsp->main_known[0] = c.main_known;
        dsp->regs[SDSP_REG_EFB] = static_cast<uint8_t>(c.efb);
        dsp->regs[SDSP_REG_MVOLL] = static_cast<uint8_t>(c.mvol);
        dsp->regs[SDSP_REG_EVOLL] = static_cast<uint8_t>(c.evol);
        sdsp_echo_mix(dsp);
        EXPECT_EQ(dsp->echo_sum[0], c.expect_echo) << c.name;
        EXPECT_EQ(dsp->main_sum[0], c.expect_left) << c.name;
        EXPECT_EQ(dsp->echo_sum_known[0], c.expect_echo_known) << c.name;
        EXPECT_EQ(dsp->main_known[0], c.expect_left_known) << c.name;
    }
}

// A voice playing unknown sample data, mixed only into the echo bus.
class SdspUnknownEcho : public SdspEcho {
protected:
    void SetUp() override
    {
        SdspEcho::SetUp();
        poke16(0x0200, 0x0300);
        poke16(0x0202, 0x0300);
        for (uint16_t a = 0x0300; a < 0x0300 + 9 * 8; ++a) {
            poke_unknown(a, 0x5A);
        }
        for (uint16_t a = 0x1000; a < 0x1004; ++a) {
            poke(a, {0});
        }
        reg(SDSP_REG_DIR, 0x02);
        reg(SDSP_REG_ESA, 0x10);
        reg(SDSP_REG_EON, 0x01);
        reg(SDSP_REG_EVOLL, 0x40);
        reg(SDSP_REG_EVOLR, 0x40);
        vreg(0, SDSP_VREG_GAIN, 0x7F);
        vreg(0, SDSP_VREG_PITCHH, 0x10);
        vreg(0, SDSP_VREG_VOLL, 0x40);
        vreg(0, SDSP_VREG_VOLR, 0x40);
        reg(SDSP_REG_KON, 0x01);
    }
};

// The unknown echo sample makes both bytes of each written word unknown. With
// every tap 0 the read-back does not matter and the frames (main volume 0)
// stay known; with C7 set they turn unknown from the frame that reads it.
TEST_F(SdspUnknownEcho, UnknownEchoWriteClearsKnownBits)
{
    reg(SDSP_REG_FLG, 0x00);
    run_until(20, 0);
    EXPECT_FALSE(aram_known(0x1000));
    EXPECT_FALSE(aram_known(0x1001));
    EXPECT_FALSE(aram_known(0x1002));
    EXPECT_FALSE(aram_known(0x1003));
    EXPECT_EQ(dsp->frames_unknown, 0u);
    reg(0x7F, 0x40);   // C7
    run_until(21, 0);
    EXPECT_EQ(frame_known[20], 0);
}

// Mute gives known silent frames whatever the buses hold; the digest absorbs
// four zero bytes per frame.
TEST_F(SdspUnknownEcho, MuteGivesKnownZeroFrames)
{
    reg(SDSP_REG_MVOLL, 0x7F);
    reg(SDSP_REG_MVOLR, 0x7F);
    reg(SDSP_REG_FLG, 0x60);
    fir({0, 0, 0, 0, 0, 0, 0, 64});
    run_until(50, 0);
    ASSERT_GT(dsp->voices[0].envelope, 0);
    EXPECT_EQ(dsp->main_known[0], 0);   // the main bus really is unknown
    uint64_t digest = SDSP_FNV1A64_BASIS;
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].left, 0);
        ASSERT_EQ(frames[i].right, 0);
        ASSERT_EQ(frame_known[i], 1);
        for (int b = 0; b < 4; ++b) {
            digest *= SDSP_FNV1A64_PRIME;
        }
    }
    EXPECT_EQ(dsp->pcm_fnv1a64, digest);
    EXPECT_EQ(dsp->frames_unknown, 0u);
    // Unmuted, the same state gives unknown frames.
    reg(SDSP_REG_FLG, 0x20);
    run_until(51, 0);
    EXPECT_EQ(frame_known[50], 0);
}

// A short tone into a long echo with feedback: the tail goes on after the
// voice has stopped, decaying, and every frame stays known. As a sound
// program does, the buffer is cleared and the FIR history filled from it
// (16 frames with echo writes off) before feedback writes begin; otherwise
// the unknown history of power-on would be fed back into the buffer. The
// voice sounds from frame 23 and is silent again about 254 frames after its
// key-off at frame 1617; each echo comes back 2,048 + 7 frames later (the
// buffer length, then C0 weighs the oldest history entry).
TEST_F(SdspEcho, EchoTailOfAShortTone)
{
    poke16(0x0200, 0x0300);
    poke16(0x0202, 0x0300);
    sine_sample(0x0300);
    for (uint32_t a = 0x4000; a < 0x4000 + 4 * 2048; ++a) {
        poke(static_cast<uint16_t>(a), {0});
    }
    reg(SDSP_REG_DIR, 0x02);
    reg(SDSP_REG_ESA, 0x40);
    reg(SDSP_REG_EDL, 4);   // 8,192 bytes: 2,048 frames of delay
    reg(SDSP_REG_EON, 0x01);
    reg(SDSP_REG_EFB, 0x50);
    fir({0x7F, 0, 0, 0, 0, 0, 0, 0});
    reg(SDSP_REG_MVOLL, 0x7F);
    reg(SDSP_REG_MVOLR, 0x7F);
    reg(SDSP_REG_EVOLL, 0x50);
    reg(SDSP_REG_EVOLR, 0x50);
    vreg(0, SDSP_VREG_GAIN, 0x7F);
    vreg(0, SDSP_VREG_PITCHH, 0x10);
    vreg(0, SDSP_VREG_VOLL, 0x60);
    vreg(0, SDSP_VREG_VOLR, 0x60);
    run_until(16, 0);
    reg(SDSP_REG_FLG, 0x00);
    reg(SDSP_REG_KON, 0x01);
    run_until(1616, 0);
    reg(SDSP_REG_KOFF, 0x01);
    run_until(32040, 0);
    write_frames_wav("sdsp_echo_tail.wav");

    ASSERT_EQ(frames.size(), 32040u);
    for (size_t i = 8; i < frames.size(); ++i) {
        ASSERT_EQ(frame_known[i], 1) << i;
    }
    auto peak = [this](size_t from, size_t to) {
        int p = 0;
        for (size_t i = from; i < to; ++i) {
            p = std::max(p, std::abs(static_cast<int>(frames[i].left)));
        }
        return p;
    };
    EXPECT_EQ(peak(8, 23), 0);            // nothing before the voice
    EXPECT_GT(peak(1016, 1216), 8000);    // the tone
    EXPECT_EQ(peak(1896, 2056), 0);       // released, the echo not yet back
    EXPECT_GT(peak(2116, 2316), 1000);    // the first echo
    EXPECT_EQ(peak(3956, 4106), 0);       // the gap after it
    EXPECT_GT(peak(4216, 4416), 0);       // the second echo, weaker
    EXPECT_LT(peak(4216, 4416), peak(2116, 2316));
}

}  // namespace
