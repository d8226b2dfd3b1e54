// The S-DSP as the S-SMP and the static core see it: the registers and their
// known bits, the stop codes, the key-on timeline across the pipeline, the
// output ring with its digest, and the known flags of OUTX and ENDX.
#include <cstring>

#include "tests/apu/sdsp_test_fixture.h"

namespace {

class SdspRegisters : public SdspFixture {};

TEST_F(SdspRegisters, PowerOnRegistersReadKnownZeroButFlg)
{
    for (uint32_t r = 0; r < 128; ++r) {
        EXPECT_EQ(read_reg(static_cast<uint8_t>(r)), r == SDSP_REG_FLG ? 0xE0 : 0x00) << r;
    }
    // The register number is taken modulo 128.
    EXPECT_EQ(read_reg(0x80 | SDSP_REG_FLG), 0xE0);
    EXPECT_EQ(dsp->noise_lfsr, 0x4000);
    EXPECT_EQ(dsp->pcm_fnv1a64, SDSP_FNV1A64_BASIS);
    EXPECT_EQ(sdsp_active_voice_mask(dsp), 0);
}

// No register may turn unknown while nothing unknown exists: in particular the
// pipeline's first OUTX and ENDX writes after power-on store known zeros.
TEST_F(SdspRegisters, IdlePipelineKeepsEveryRegisterKnown)
{
    for (int s = 0; s < 3 * 32; ++s) {
        ASSERT_EQ(sdsp_step(dsp), 0);
        for (uint32_t r = 0; r < 128; ++r) {
            ASSERT_TRUE(reg_known(static_cast<uint8_t>(r))) << "register " << r << " after step " << s;
        }
    }
    EXPECT_EQ(read_reg(SDSP_REG_ENDX), 0);
    EXPECT_EQ(read_reg(0x79), 0);   // OUTX of voice 7
}

TEST_F(SdspRegisters, WritesStoreAndEndxAlwaysClears)
{
    reg(0x13, 0xAB);
    EXPECT_EQ(read_reg(0x13), 0xAB);
    reg(0x7E, 0x55);   // plain storage
    EXPECT_EQ(read_reg(0x7E), 0x55);
    reg(SDSP_REG_ENDX, 0xFF);
    EXPECT_EQ(read_reg(SDSP_REG_ENDX), 0);
    EXPECT_EQ(dsp->endx_value, 0);
    reg(SDSP_REG_KON, 0x81);
    EXPECT_EQ(dsp->keyon_request, 0x81);
    reg(0x29, 0x42);   // OUTX of voice 2 becomes the value about to be stored
    EXPECT_EQ(dsp->outx_value, 0x42);
    EXPECT_EQ(dsp->outx_known, 1);
    reg(0x38, 0x17);   // ENVX of voice 3
    EXPECT_EQ(dsp->envx_value, 0x17);
}

TEST_F(SdspRegisters, NullArgumentsAreRefused)
{
    uint8_t out = 0;
    SdspFrame f[1];
    EXPECT_EQ(sdsp_step(nullptr), 1);
    EXPECT_EQ(sdsp_run_steps(nullptr, 1), 1);
    EXPECT_EQ(sdsp_reg_read(nullptr, 0, &out), 1);
    EXPECT_EQ(sdsp_reg_read(dsp, 0, nullptr), 1);
    EXPECT_EQ(sdsp_reg_write(nullptr, 0, 0), 1);
    EXPECT_EQ(sdsp_output_available(nullptr), 0u);
    EXPECT_EQ(sdsp_output_pop(nullptr, f, nullptr, 1), 0u);
    EXPECT_EQ(dsp->sdsp_stop, 0u);   // an argument error is never a stop
    sdsp_init(nullptr, mem->aram, mem->known);
}

// A read of an unknown register stops the S-DSP with code 2; from then on
// every step returns the code without changing anything, a register write is
// refused before it changes the register, and a later read keeps the code.
TEST_F(SdspRegisters, UnknownRegisterReadStopsEverything)
{
    dsp->reg_known[0x19 >> 3] &= static_cast<uint8_t>(~(1u << (0x19 & 7)));   // OUTX of voice 1
    uint8_t out = 0x5A;
    EXPECT_EQ(sdsp_reg_read(dsp, 0x19, &out), SDSP_STOP_UNKNOWN_REGISTER);
    EXPECT_EQ(out, 0x5A);
    EXPECT_EQ(dsp->sdsp_stop, SDSP_STOP_UNKNOWN_REGISTER);

    auto before = std::make_unique<Sdsp>(*dsp);
    EXPECT_EQ(sdsp_step(dsp), SDSP_STOP_UNKNOWN_REGISTER);
    EXPECT_EQ(sdsp_run_steps(dsp, 5), SDSP_STOP_UNKNOWN_REGISTER);
    EXPECT_EQ(sdsp_reg_write(dsp, 0x13, 0x77), SDSP_STOP_UNKNOWN_REGISTER);
    EXPECT_EQ(sdsp_reg_write(dsp, SDSP_REG_KON, 0xFF), SDSP_STOP_UNKNOWN_REGISTER);
    EXPECT_EQ(sdsp_reg_read(dsp, 0x13, &out), SDSP_STOP_UNKNOWN_REGISTER);
    EXPECT_EQ(out, 0x5A);
    EXPECT_EQ(std::memcmp(before.get(), dsp, sizeof *dsp), 0);
}

// ---- Key-on and key-off across the pipeline ----

// Two voices on one looping sample; directory at $0200, block at $0300.
class SdspKeys : public SdspFixture {
protected:
    void SetUp() override
    {
        SdspFixture::SetUp();
        poke16(0x0200, 0x0300);
        poke16(0x0202, 0x0300);
        brr_block(0x0300, 0xB3, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11});
        reg(SDSP_REG_DIR, 0x02);
        reg(SDSP_REG_FLG, 0x20);   // no reset, no mute, echo writes off
        for (uint32_t v = 0; v < 2; ++v) {
            vreg(v, SDSP_VREG_GAIN, 0x7F);   // direct gain: envelope 0x7F0 at every update
            vreg(v, SDSP_VREG_PITCHH, 0x10);
            vreg(v, SDSP_VREG_VOLL, 0x40);
            vreg(v, SDSP_VREG_VOLR, 0x40);
        }
    }
};

// KON written at power-on: frame 0 closes key-on (alternate_frame 1 -> 0), so
// it is taken at step 30 of frame 1. Voice 0 starts its countdown there,
// voice 1 in its run at step 1 of frame 2. The countdown is 5, 4, 3, 2, 1, 0
// in successive frames; the envelope first updates when it reaches 0, and the
// ENVX register shows it only after one more run and the next ENVX write.
TEST_F(SdspKeys, KeyOnTimeline)
{
    reg(SDSP_REG_KON, 0x03);
    SdspVoice* v0 = &dsp->voices[0];
    SdspVoice* v1 = &dsp->voices[1];

    run_until(1, 30);
    EXPECT_EQ(v0->keyon_countdown, 0);
    run_until(1, 31);
    EXPECT_EQ(v0->keyon_countdown, 5);
    EXPECT_EQ(v0->envelope_mode, ENVELOPE_ATTACK);
    EXPECT_EQ(v0->keyed, 0);
    EXPECT_EQ(v1->keyon_countdown, 0);
    run_until(2, 2);
    EXPECT_EQ(v1->keyon_countdown, 5);

    run_until(2, 31);
    EXPECT_EQ(v0->keyon_countdown, 4);
    EXPECT_EQ(v0->keyed, 1);
    EXPECT_EQ(v0->block_addr, 0x0300);
    EXPECT_EQ(sdsp_active_voice_mask(dsp), 0x01);
    run_until(3, 2);
    EXPECT_EQ(v1->keyon_countdown, 4);
    EXPECT_EQ(sdsp_active_voice_mask(dsp), 0x03);

    // Step 29 of frame 3 opens key-on again and removes the voices taken.
    run_until(3, 30);
    EXPECT_EQ(dsp->keyon_request, 0x00);
    for (uint32_t frame = 3; frame <= 5; ++frame) {
        run_until(frame, 31);
        EXPECT_EQ(v0->keyon_countdown, 6 - frame);
        EXPECT_EQ(v0->envelope, 0);
        EXPECT_EQ(read_reg(0x08), 0);   // ENVX of voice 0
    }
    run_until(6, 30);
    EXPECT_EQ(v0->keyon_countdown, 1);
    EXPECT_EQ(v0->envelope, 0);
    run_until(6, 31);
    EXPECT_EQ(v0->keyon_countdown, 0);
    EXPECT_EQ(v0->envelope, 0x7F0);

    run_until(8, 4);
    EXPECT_EQ(read_reg(0x08), 0);
    run_until(8, 5);
    EXPECT_EQ(read_reg(0x08), 0x7F);
    // The countdown decoded three groups of four samples before it ended.
    EXPECT_EQ(v0->block_offset, 7);
    EXPECT_EQ(v0->decode_pos, 0);
}

TEST_F(SdspKeys, KeyOffReleasesAndKeyOnWinsOverKeyOff)
{
    reg(SDSP_REG_KON, 0x01);
    run_until(8, 0);
    ASSERT_EQ(dsp->voices[0].envelope, 0x7F0);

    // Key-off is taken at step 30 of an open frame (frame 9: frames 1, 3, 5,
    // 7, 9 open key-on) and releases by 8 per frame, without the rate.
    reg(SDSP_REG_KOFF, 0x01);
    run_until(9, 31);
    EXPECT_EQ(dsp->voices[0].envelope_mode, ENVELOPE_RELEASE);
    EXPECT_EQ(dsp->voices[0].envelope, 0x7F0 - 8);
    run_until(12, 31);
    EXPECT_EQ(dsp->voices[0].envelope, 0x7F0 - 4 * 8);

    // KON and KOFF together: key-off is applied first, then key-on.
    reg(SDSP_REG_KON, 0x01);
    run_until(13, 31);
    EXPECT_EQ(dsp->voices[0].keyon_countdown, 5);
    EXPECT_EQ(dsp->voices[0].envelope_mode, ENVELOPE_ATTACK);
}

// A looping block raises the voice's ENDX bit; a new key-on clears it while
// its countdown is 5.
TEST_F(SdspKeys, LoopSetsEndxAndKeyOnClearsIt)
{
    reg(SDSP_REG_KON, 0x01);
    run_until(7, 0);
    EXPECT_EQ(read_reg(SDSP_REG_ENDX), 0x00);
    // After the countdown the fourth pair ends the one-block loop: pitch 0x1000
    // reaches 0x4000 in frame 10's advance, and the decode in frame 11's.
    run_until(11, 31);
    EXPECT_EQ(read_reg(SDSP_REG_ENDX), 0x00);
    EXPECT_EQ(dsp->voices[0].block_offset, 7);
    run_until(12, 0);
    EXPECT_EQ(dsp->voices[0].block_offset, 1);
    EXPECT_EQ(dsp->voices[0].block_addr, 0x0300);
    run_until(12, 2);
    EXPECT_EQ(read_reg(SDSP_REG_ENDX), 0x00);
    run_until(12, 3);
    EXPECT_EQ(read_reg(SDSP_REG_ENDX), 0x01);

    reg(SDSP_REG_KON, 0x01);   // taken at step 30 of frame 13
    run_until(14, 2);
    EXPECT_EQ(read_reg(SDSP_REG_ENDX), 0x01);
    run_until(14, 3);
    EXPECT_EQ(read_reg(SDSP_REG_ENDX), 0x00);
}

// ---- The output ring and its digest ----

class SdspRing : public SdspFixture {};

TEST_F(SdspRing, DigestOfOneKnownSilentFrame)
{
    // Power-on mutes, so the frame of step 27 is a known {0, 0}.
    ASSERT_EQ(sdsp_run_steps(dsp, 27), 0);
    EXPECT_EQ(sdsp_output_available(dsp), 0u);
    ASSERT_EQ(sdsp_run_steps(dsp, 1), 0);
    ASSERT_EQ(sdsp_output_available(dsp), 1u);
    EXPECT_EQ(dsp->pcm_fnv1a64, 0x4d25767f9dce13f5ull);   // FNV-1a-64 of four zero bytes
    SdspFrame f{7, 7};
    uint8_t k = 0;
    EXPECT_EQ(sdsp_output_pop(dsp, &f, &k, 4), 1u);
    EXPECT_EQ(f.left, 0);
    EXPECT_EQ(f.right, 0);
    EXPECT_EQ(k, 1);
    EXPECT_EQ(dsp->frames_produced, 1u);
    EXPECT_EQ(dsp->frames_unknown, 0u);
}

TEST_F(SdspRing, PopMovesOldestFirstAndHonoursItsLimits)
{
    SdspFrame f[8];
    uint8_t k[8];
    EXPECT_EQ(sdsp_output_pop(dsp, f, k, 8), 0u);   // empty
    ASSERT_EQ(sdsp_run_steps(dsp, 5 * 32), 0);
    EXPECT_EQ(sdsp_output_available(dsp), 5u);
    EXPECT_EQ(sdsp_output_pop(dsp, f, k, 0), 0u);
    EXPECT_EQ(sdsp_output_pop(dsp, nullptr, k, 8), 0u);
    EXPECT_EQ(sdsp_output_available(dsp), 5u);
    EXPECT_EQ(sdsp_output_pop(dsp, f, nullptr, 2), 2u);   // frames without flags
    EXPECT_EQ(dsp->out_read, 2u);
    EXPECT_EQ(sdsp_output_pop(dsp, f, k, 8), 3u);
    EXPECT_EQ(sdsp_output_available(dsp), 0u);
    EXPECT_EQ(dsp->out_read, dsp->out_write);
}

// 8,192 frames fill the ring; the next step 27 stops the S-DSP with code 4,
// loses that frame, leaves the ring and digest alone and keeps the phase at
// 27. The frames in the ring can still be taken.
TEST_F(SdspRing, FullRingStopsAtStep27)
{
    ASSERT_EQ(sdsp_run_steps(dsp, SDSP_RING_FRAMES * 32), 0);
    ASSERT_EQ(sdsp_output_available(dsp), SDSP_RING_FRAMES);
    ASSERT_EQ(sdsp_run_steps(dsp, 27), 0);
    uint64_t digest = dsp->pcm_fnv1a64;
    EXPECT_EQ(sdsp_step(dsp), SDSP_STOP_RING_FULL);
    EXPECT_EQ(dsp->sdsp_stop, SDSP_STOP_RING_FULL);
    EXPECT_EQ(dsp->sdsp_phase, 27);
    EXPECT_EQ(dsp->pcm_fnv1a64, digest);
    EXPECT_EQ(dsp->frames_produced, SDSP_RING_FRAMES);
    EXPECT_EQ(sdsp_step(dsp), SDSP_STOP_RING_FULL);
    EXPECT_EQ(dsp->sdsp_phase, 27);
    EXPECT_EQ(sdsp_output_available(dsp), SDSP_RING_FRAMES);

    // A stop is sticky: an unknown-register read afterwards keeps code 4.
    dsp->reg_known[0] &= 0xFE;
    uint8_t out;
    EXPECT_EQ(sdsp_reg_read(dsp, 0x00, &out), SDSP_STOP_RING_FULL);
    EXPECT_EQ(dsp->sdsp_stop, SDSP_STOP_RING_FULL);

    std::vector<SdspFrame> all(SDSP_RING_FRAMES);
    EXPECT_EQ(sdsp_output_pop(dsp, all.data(), nullptr, SDSP_RING_FRAMES + 10), SDSP_RING_FRAMES);
    EXPECT_EQ(sdsp_step(dsp), SDSP_STOP_RING_FULL);   // draining does not resume it
}

// ---- Known flags of OUTX and ENDX follow the data ----

// A voice whose directory is known but whose sample block lies in unknown
// ARAM. Voice 7's OUTX and the ENDX written after it are stored between the
// echo unit's steps, and they too must carry the flags that the data gives.
class SdspUnknownVoice : public SdspFixture {
protected:
    void start_voice(uint32_t v)
    {
        poke16(0x0200, 0x0400);
        poke16(0x0202, 0x0400);
        for (uint16_t a = 0x0400; a < 0x0400 + 9 * 4; ++a) {
            poke_unknown(a, 0x77);
        }
        reg(SDSP_REG_DIR, 0x02);
        reg(SDSP_REG_FLG, 0x20);
        vreg(v, SDSP_VREG_GAIN, 0x7F);
        vreg(v, SDSP_VREG_PITCHH, 0x3F);
        reg(SDSP_REG_KON, static_cast<uint8_t>(1u << v));
    }
    // Steps until register r turns unknown; returns false if it never does.
    bool run_until_unknown(uint8_t r, uint32_t max_frames)
    {
        for (uint32_t s = 0; s < max_frames * 32; ++s) {
            EXPECT_EQ(sdsp_step(dsp), 0);
            ++steps_run;
            if (!reg_known(r)) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(SdspUnknownVoice, Voice7OutxTurnsUnknownAndItsReadStops)
{
    start_voice(7);
    ASSERT_TRUE(run_until_unknown(0x79, 20));
    EXPECT_EQ(dsp->sdsp_phase, 25);   // stored by the OUTX write of step 24
    EXPECT_GT(dsp->voices[7].envelope, 0);
    uint8_t out;
    EXPECT_EQ(sdsp_reg_read(dsp, 0x79, &out), SDSP_STOP_UNKNOWN_REGISTER);
    EXPECT_EQ(sdsp_step(dsp), SDSP_STOP_UNKNOWN_REGISTER);
}

TEST_F(SdspUnknownVoice, Voice7EndxTurnsUnknownAtAnUnknownBlockEnd)
{
    start_voice(7);
    ASSERT_TRUE(run_until_unknown(SDSP_REG_ENDX, 20));
    EXPECT_EQ(dsp->sdsp_phase, 24);   // stored by the ENDX write of step 23
    EXPECT_EQ(dsp->voices[7].block_addr_known, 0);
    uint8_t out;
    EXPECT_EQ(sdsp_reg_read(dsp, SDSP_REG_ENDX, &out), SDSP_STOP_UNKNOWN_REGISTER);
}

// ENDX unknown stays unknown (every later value is built from it) until the
// S-SMP writes it, which makes it a known 0 again.
TEST_F(SdspUnknownVoice, EndxWriteMakesItKnownAgain)
{
    start_voice(3);
    ASSERT_TRUE(run_until_unknown(SDSP_REG_ENDX, 20));
    run_frames(3);
    EXPECT_FALSE(reg_known(SDSP_REG_ENDX));
    reg(SDSP_REG_ENDX, 0x00);
    EXPECT_EQ(read_reg(SDSP_REG_ENDX), 0);
}

// The same voice with envelope 0 (never keyed) stays known: a silent voice's
// output is a known 0 whatever its data.
TEST_F(SdspUnknownVoice, SilentVoiceStaysKnown)
{
    start_voice(7);
    reg(SDSP_REG_KON, 0x00);
    EXPECT_FALSE(run_until_unknown(0x79, 20));
    EXPECT_FALSE(run_until_unknown(SDSP_REG_ENDX, 1));
}

}  // namespace
