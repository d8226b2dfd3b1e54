// The S-DSP's voices: BRR decoding per filter and range with its clamps and
// known flags, Gaussian interpolation, the envelopes against the rate
// counter's firings, pitch stepping and modulation, noise, and whole voices
// through the pipeline (end and loop flags, unknown sample data, a tone).
#include "tests/apu/sdsp_test_fixture.h"

namespace {

// ---- BRR decoding ----

struct BrrCase {
    const char* name;
    uint8_t header;
    uint8_t byte0, byte1;
    int16_t a, b;   // stored history: the sample before the group and the one before that
    int16_t expect[4];
};

// Expected values worked out from the decoding rules by hand.
const BrrCase kBrrCases[] = {
    {"filter 0 shift 12", 0xC0, 0x17, 0x8F, 0, 0, {4096, 28672, -32768, -4096}},
    {"filter 0 shift 0 rounds down", 0x00, 0x17, 0x8F, 0, 0, {0, 6, -8, -2}},
    {"shift 13 keeps only the sign", 0xD0, 0x7F, 0x08, 0, 0, {0, -4096, 0, -4096}},
    {"shift 15 keeps only the sign", 0xF0, 0x7F, 0x08, 0, 0, {0, -4096, 0, -4096}},
    {"filter 0 ignores history", 0xC0, 0x10, 0x00, 2000, 1000, {4096, 0, 0, 0}},
    {"filter 1", 0x04, 0x00, 0x00, 2000, 1000, {1874, 1756, 1646, 1542}},
    {"filter 2", 0x08, 0x00, 0x00, 2000, 1000, {2874, 3602, 4170, 4570}},
    {"filter 3", 0x0C, 0x00, 0x00, 2000, 1000, {2778, 3364, 3786, 4068}},
    // 60926 clamps to 32767, stored doubled as -2; the next sample predicts
    // from that wrapped -1.
    {"clamp high then wrapped store", 0xC8, 0x70, 0x00, 32766, -32768, {-2, -30724, 6968, -23452}},
    // -62976 clamps to -32768, stored doubled as 0.
    {"clamp low then wrapped store", 0xC8, 0x80, 0x00, -32768, 32766, {0, 30720, -6976, 23438}},
};

class SdspBrr : public SdspFixture {
protected:
    // Voice 0 positioned at a block at $1000 with the given history, as the
    // fetch stage leaves it before the advance stage decodes.
    SdspVoice* prepare(uint8_t header, uint8_t byte0, uint8_t byte1, int16_t a, int16_t b, uint8_t decode_pos = 0)
    {
        SdspVoice* voice = &dsp->voices[0];
        voice->block_addr = 0x1000;
        voice->block_addr_known = 1;
        voice->block_offset = 3;
        voice->decode_pos = decode_pos;
        voice->decoded[(decode_pos + 11) % 12] = a;
        voice->decoded[(decode_pos + 10) % 12] = b;
        voice->decoded_known[(decode_pos + 11) % 12] = 1;
        voice->decoded_known[(decode_pos + 10) % 12] = 1;
        poke(0x1000, {header});
        poke(0x1003, {byte0, byte1});
        dsp->header_latch = header;
        dsp->header_known = 1;
        dsp->data_latch = byte0;
        dsp->data_known = 1;
        return voice;
    }
};

TEST_F(SdspBrr, DecodesEachFilterAndRange)
{
    for (const BrrCase& c : kBrrCases) {
        SetUp();
        SdspVoice* voice = prepare(c.header, c.byte0, c.byte1, c.a, c.b);
        sdsp_brr_decode(dsp, 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(voice->decoded[k], c.expect[k]) << c.name << ", sample " << k;
            EXPECT_EQ(voice->decoded_known[k], 1) << c.name << ", sample " << k;
        }
        EXPECT_EQ(voice->decode_pos, 4) << c.name;
    }
}

// The group at the end of the ring takes its history from entries 7 and 6
// and wraps decode_pos back to 0.
TEST_F(SdspBrr, RingWrapsAtTwelve)
{
    SdspVoice* voice = prepare(0x04, 0x00, 0x00, 2000, 1000, 8);
    sdsp_brr_decode(dsp, 0);
    EXPECT_EQ(voice->decoded[8], 1874);
    EXPECT_EQ(voice->decoded[11], 1542);
    EXPECT_EQ(voice->decode_pos, 0);
}

// Each case names what is unknown and whether the four new samples are known.
TEST_F(SdspBrr, KnownFlagsFollowTheBytesAndTheFilterHistory)
{
    struct Case {
        const char* name;
        uint8_t header;
        int unknown;   // 0 nothing, 1 byte 1, 2 data byte, 3 header, 4 block address, 5 sample a, 6 sample b
        uint8_t known;
    };
    const Case cases[] = {
        {"all known", 0x04, 0, 1},
        {"second data byte unknown", 0x00, 1, 0},
        {"first data byte unknown", 0x00, 2, 0},
        {"header unknown", 0x00, 3, 0},
        {"block address unknown", 0x00, 4, 0},
        {"filter 0, history unknown", 0x00, 5, 1},
        {"filter 1, last sample unknown", 0x04, 5, 0},
        {"filter 1, older sample unknown", 0x04, 6, 1},
        {"filter 2, older sample unknown", 0x08, 6, 0},
        {"filter 3, older sample unknown", 0x0C, 6, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        SdspVoice* voice = prepare(c.header, 0x12, 0x34, 2000, 1000);
        switch (c.unknown) {
        case 1: poke_unknown(0x1004, 0x34); break;
        case 2: dsp->data_known = 0; break;
        case 3: dsp->header_known = 0; break;
        case 4: voice->block_addr_known = 0; break;
        case 5: voice->decoded_known[11] = 0; voice->decoded_known[10] = 0; break;
        case 6: voice->decoded_known[10] = 0; break;
        default: break;
        }
        sdsp_brr_decode(dsp, 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(voice->decoded_known[k], c.known) << c.name << ", sample " << k;
        }
    }
}

// ---- Interpolation ----

class SdspInterpolation : public SdspFixture {
protected:
    SdspVoice* voice = nullptr;
    void SetUp() override
    {
        SdspFixture::SetUp();
        voice = &dsp->voices[0];
        for (int i = 0; i < 12; ++i) {
            voice->decoded_known[i] = 1;
        }
    }
    void fill(int16_t s0, int16_t s1, int16_t s2, int16_t s3)
    {
        const int16_t s[4] = {s0, s1, s2, s3};
        for (int i = 0; i < 4; ++i) {
            voice->decoded[(voice->decode_pos + (voice->sample_pos >> 12) + i) % 12] = s[i];
        }
    }
};

TEST_F(SdspInterpolation, WeighsFourSamplesByPhase)
{
    struct Case {
        const char* name;
        uint32_t sample_pos;
        uint8_t decode_pos;
        int16_t s[4];
        int32_t expect;
    };
    const Case cases[] = {
        // (370*1000 >> 11) + (1305*1000 >> 11) + (374*1000 >> 11) = 180 + 637 + 182
        {"flat at phase 0", 0x0000, 0, {1000, 1000, 1000, 1000}, 998},
        {"oldest weight at phase 0x80", 0x0800, 0, {16384, 0, 0, 0}, 448},    // G[127] = 56
        {"second weight at phase 0x80", 0x0800, 0, {0, 16384, 0, 0}, 7720},   // G[383] = 965
        {"third weight at phase 0x80", 0x0800, 0, {0, 0, 16384, 0}, 7752},    // G[384] = 969
        {"newest weight at phase 0x80", 0x0800, 0, {0, 0, 0, 16384}, 464},    // G[128] = 58
        {"whole samples of the position skip ahead", 0x2800, 4, {0, 0, 0, 16384}, 464},
        {"index wraps past the ring end", 0x3800, 8, {0, 16384, 0, 0}, 7720},
        // The first three products add to 32780, which wraps to -32756.
        {"first three wrap to 16 bits", 0x0000, 0, {32766, 32766, 32766, 32766}, -32756},
        // 26861 + 5919 clamps to 32767, then the low bit is dropped.
        {"last product clamps", 0x0FF0, 0, {0, 32766, 32766, 32766}, 32766},
    };
    for (const Case& c : cases) {
        SetUp();
        voice->sample_pos = c.sample_pos;
        voice->decode_pos = c.decode_pos;
        fill(c.s[0], c.s[1], c.s[2], c.s[3]);
        uint8_t known = 0;
        EXPECT_EQ(sdsp_interpolate(voice, &known), c.expect) << c.name;
        EXPECT_EQ(known, 1) << c.name;
    }
}

// An unknown sample spoils the result only where its weight is nonzero:
// G[0..15] are 0, so the oldest sample is weightless from phase 0xF0 on and
// the newest up to phase 0x0F.
TEST_F(SdspInterpolation, UnknownSamplesMatterOnlyWithWeight)
{
    struct Case {
        uint32_t phase;
        int unknown_index;
        uint8_t known;
    };
    const Case cases[] = {
        {0xF0, 0, 1}, {0xEF, 0, 0}, {0x0F, 3, 1}, {0x10, 3, 0}, {0x00, 1, 0}, {0xFF, 2, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        voice->sample_pos = c.phase << 4;
        voice->decoded_known[c.unknown_index] = 0;
        uint8_t known = 9;
        sdsp_interpolate(voice, &known);
        EXPECT_EQ(known, c.known) << "phase " << c.phase << ", sample " << c.unknown_index;
    }
    SetUp();
    voice->position_known = 0;
    uint8_t known = 9;
    sdsp_interpolate(voice, &known);
    EXPECT_EQ(known, 0);
}

// The written-out kernel: rising from 0 to 1305, and for every phase the four
// weights add up to about 2048 (a gain of one after >> 11).
TEST(SdspGaussTable, RisesAndSumsToUnity)
{
    EXPECT_EQ(sdsp_gauss_table[0], 0);
    EXPECT_EQ(sdsp_gauss_table[511], 1305);
    for (int i = 0; i < 511; ++i) {
        EXPECT_LE(sdsp_gauss_table[i], sdsp_gauss_table[i + 1]) << i;
    }
    for (int f = 0; f < 256; ++f) {
        int sum = sdsp_gauss_table[255 - f] + sdsp_gauss_table[511 - f] + sdsp_gauss_table[256 + f] +
                  sdsp_gauss_table[f];
        EXPECT_GE(sum, 2047) << f;
        EXPECT_LE(sum, 2049) << f;
    }
}

// ---- Envelopes ----

// Drives one voice's envelope frame by frame as step 30 does: the rate
// counter moves (30719 at the first frame after power-on, then down by one),
// then the update runs.
class SdspEnvelope : public SdspFixture {
protected:
    SdspVoice* voice = nullptr;
    void SetUp() override
    {
        SdspFixture::SetUp();
        voice = &dsp->voices[0];
        voice->envelope_mode = ENVELOPE_ATTACK;
    }
    void frame()
    {
        sdsp_rate_counter_and_noise(dsp);
        sdsp_envelope(dsp, 0);
    }
};

// ADSR1 $FF (attack 31, decay rate 30 = every even counter value) and ADSR2
// $DF (sustain level 6, sustain rate 31). Attack adds 1024 and overflows into
// decay at frame 2; decay takes 1 + ((e - 1) >> 8) = 8 off at every even
// counter, so the level is 2047 - 8k at frame 2 + 2k; at frame 65 the new
// value 1791 reaches the sustain level (1791 >> 8 = 6) and the mode changes
// although the odd counter does not fire; sustain then falls every frame.
// Release takes 8 a frame.
TEST_F(SdspEnvelope, AdsrShapeFollowsTheCounterFirings)
{
    dsp->adsr1_latch = 0xFF;
    vreg(0, SDSP_VREG_ADSR2, 0xDF);
    std::vector<int16_t> pcm;
    struct Check {
        int frame;
        int32_t level;
        uint8_t mode;
    };
    const Check checks[] = {
        {1, 1024, ENVELOPE_ATTACK}, {2, 2047, ENVELOPE_DECAY}, {3, 2047, ENVELOPE_DECAY},
        {4, 2039, ENVELOPE_DECAY},  {5, 2039, ENVELOPE_DECAY}, {6, 2031, ENVELOPE_DECAY},
        {63, 1807, ENVELOPE_DECAY}, {64, 1799, ENVELOPE_DECAY}, {65, 1799, ENVELOPE_SUSTAIN},
        {66, 1791, ENVELOPE_SUSTAIN}, {67, 1784, ENVELOPE_SUSTAIN}, {68, 1777, ENVELOPE_SUSTAIN},
    };
    int frame_no = 0;
    for (const Check& c : checks) {
        while (frame_no < c.frame) {
            frame();
            ++frame_no;
            pcm.push_back(static_cast<int16_t>(voice->envelope * 16));
        }
        EXPECT_EQ(voice->envelope, c.level) << "frame " << c.frame;
        EXPECT_EQ(voice->envelope_mode, c.mode) << "frame " << c.frame;
    }
    voice->envelope_mode = ENVELOPE_RELEASE;   // as key-off does
    int32_t level = voice->envelope;
    while (voice->envelope > 0) {
        frame();
        level = level - 8 < 0 ? 0 : level - 8;
        ASSERT_EQ(voice->envelope, level);
        pcm.push_back(static_cast<int16_t>(voice->envelope * 16));
    }
    write_wav("sdsp_envelope_adsr.wav", pcm.data(), pcm.size(), 1);
}

// Attack rate 14 gives rate 29 (period 3, offset 1040): it fires when the
// counter + 1040 is a multiple of 3, first at frame 2 and then every third.
// The raw value moves every frame, the level only when the rate fires.
TEST_F(SdspEnvelope, SlowAttackStepsOnlyWhenItsRateFires)
{
    dsp->adsr1_latch = 0x8E;
    const int32_t levels[] = {0, 32, 32, 32, 64, 64, 64, 96};
    const int32_t raws[] = {32, 32, 64, 64, 64, 96, 96, 96};
    for (int i = 0; i < 8; ++i) {
        frame();
        EXPECT_EQ(voice->envelope, levels[i]) << "frame " << i + 1;
        EXPECT_EQ(voice->raw_envelope, raws[i]) << "frame " << i + 1;
    }
}

// Attack rate 0 gives rate 1, period 2048 with no offset: the counter starts
// at 30719 and first reaches a multiple of 2048 (28672) at frame 2048.
TEST_F(SdspEnvelope, SlowestAttackFiresAtFrame2048)
{
    dsp->adsr1_latch = 0x80;
    for (int i = 1; i < 2048; ++i) {
        frame();
    }
    EXPECT_EQ(voice->envelope, 0);
    frame();
    EXPECT_EQ(voice->envelope, 32);
}

TEST_F(SdspEnvelope, GainModes)
{
    struct Case {
        const char* name;
        uint8_t gain;
        int32_t start;
        int32_t start_raw;
        std::vector<int32_t> levels;
    };
    const Case cases[] = {
        {"direct", 0x40, 0, 0, {1024, 1024}},
        {"direct full", 0x7F, 100, 100, {0x7F0}},
        {"linear decrease", 0x9F, 100, 100, {68, 36, 4, 0, 0}},
        {"exponential decrease", 0xBF, 258, 258, {256, 255, 254}},
        {"exponential decrease from the top", 0xBF, 2047, 2047, {2039, 2031}},
        {"linear increase clamps", 0xDF, 2000, 2000, {2032, 2047, 2047}},
        // +32 while the raw value is below 0x600, +8 from there on.
        {"bent increase", 0xFF, 1500, 1500, {1532, 1564, 1572, 1580}},
        // Rate 30 fires at even counter values; the first frame's 30719 is odd.
        {"linear increase at rate 30", 0xDE, 0, 0, {0, 32, 32, 64}},
        {"rate 0 never fires", 0x80, 500, 500, {500, 500, 500}},
    };
    for (const Case& c : cases) {
        SetUp();
        dsp->adsr1_latch = 0x00;
        vreg(0, SDSP_VREG_GAIN, c.gain);
        voice->envelope = c.start;
        voice->raw_envelope = c.start_raw;
        for (size_t i = 0; i < c.levels.size(); ++i) {
            frame();
            EXPECT_EQ(voice->envelope, c.levels[i]) << c.name << ", frame " << i + 1;
        }
    }
}

// Over one whole cycle of the counter (30,720 frames) every rate r > 0 fires
// 30720 / period times, and rate 0 never.
TEST_F(SdspEnvelope, EveryRateFiresAtItsPeriodOverACounterCycle)
{
    uint32_t fired[32] = {};
    for (int i = 0; i < 30720; ++i) {
        sdsp_rate_counter_and_noise(dsp);
        for (uint32_t r = 0; r < 32; ++r) {
            fired[r] += sdsp_rate_fires(dsp, r) ? 1 : 0;
        }
    }
    EXPECT_EQ(dsp->rate_counter, 0);
    EXPECT_EQ(fired[0], 0u);
    for (uint32_t r = 1; r < 32; ++r) {
        EXPECT_EQ(fired[r], 30720u / sdsp_counter_rates[r]) << "rate " << r;
    }
}

// ---- Pitch ----

class SdspPitch : public SdspFixture {};

// The advance stage adds the pitch to the fraction and decodes a group each
// time the position has passed 0x4000; pitch 0x1800 does so every 8/3 frames.
TEST_F(SdspPitch, AdvanceStepsThePosition)
{
    SdspVoice* voice = &dsp->voices[0];
    voice->keyed = 1;
    voice->block_addr = 0x2000;
    voice->block_addr_known = 1;
    voice->block_offset = 1;
    dsp->pitch_latch = 0x1800;
    dsp->pitch_known = 1;
    const uint32_t positions[] = {0x1800, 0x3000, 0x4800, 0x2000, 0x3800, 0x5000, 0x2800, 0x4000};
    const uint16_t offsets[] = {1, 1, 1, 3, 3, 3, 5, 5};
    for (int i = 0; i < 8; ++i) {
        sdsp_voice_advance(dsp, 0);
        EXPECT_EQ(voice->sample_pos, positions[i]) << i;
        EXPECT_EQ(voice->block_offset, offsets[i]) << i;
    }
    // The position never exceeds 0x7FFF, even with a modulated pitch.
    voice->sample_pos = 0x3FFF;
    dsp->pitch_latch = 0x7FFF;
    sdsp_voice_advance(dsp, 0);
    EXPECT_EQ(voice->sample_pos, 0x7FFFu);
    // An unknown pitch makes the position unknown.
    dsp->pitch_known = 0;
    sdsp_voice_advance(dsp, 0);
    EXPECT_EQ(voice->position_known, 0);
}

// Pitch modulation scales voice 1's pitch by the output of the voice before:
// pitch + ((pitch * (out >> 5)) >> 10), kept to 15 bits.
TEST_F(SdspPitch, ModulationFromThePreviousVoice)
{
    struct Case {
        uint16_t pitch;
        int32_t previous_output;
        uint16_t expect;
    };
    const Case cases[] = {
        {0x1000, 0x4000, 0x1800},    // 512 * 4096 >> 10 = 2048
        {0x1000, -0x4000, 0x0800},
        {0x3FFF, 32766, 0x7FEE},     // 16383 + (16383 * 1023 >> 10) = 16383 + 16367
        {0x0010, -32768, 0x0000},    // 16 + (16 * -1024 >> 10)
    };
    for (const Case& c : cases) {
        SetUp();
        dsp->pmon_latch = 0x02;
        dsp->pitch_latch = c.pitch;
        dsp->pitch_known = 1;
        dsp->voice_output = c.previous_output;
        dsp->voice_output_known = 1;
        sdsp_voice_run(dsp, 1);
        EXPECT_EQ(dsp->pitch_latch, c.expect) << std::hex << c.pitch << " " << c.previous_output;
        EXPECT_EQ(dsp->pitch_known, 1);
    }
    // Voice 0 has no voice before it: PMON bit 0 is dropped at step 27.
    SetUp();
    reg(SDSP_REG_PMON, 0xFF);
    ASSERT_EQ(sdsp_run_steps(dsp, 28), 0);
    EXPECT_EQ(dsp->pmon_latch, 0xFE);
}

// Modulation from an unknown output makes the position unknown, and it stays
// so through later frames until the voice is keyed on again.
TEST_F(SdspPitch, UnknownModulationLastsUntilKeyOn)
{
    SdspVoice* voice = &dsp->voices[1];
    voice->keyed = 1;
    voice->block_addr_known = 1;
    dsp->pmon_latch = 0x02;
    dsp->pitch_latch = 0x1000;
    dsp->pitch_known = 1;
    dsp->voice_output = 0x100;
    dsp->voice_output_known = 0;
    sdsp_voice_run(dsp, 1);
    EXPECT_EQ(dsp->pitch_known, 0);
    sdsp_voice_advance(dsp, 1);
    EXPECT_EQ(voice->position_known, 0);

    // A later frame with known data keeps it unknown.
    dsp->pmon_latch = 0;
    sdsp_voice_read_directory(dsp, 1);
    sdsp_voice_run(dsp, 1);
    sdsp_voice_advance(dsp, 1);
    EXPECT_EQ(voice->position_known, 0);

    voice->keyon_countdown = 5;
    sdsp_voice_run(dsp, 1);
    EXPECT_EQ(voice->position_known, 1);
}

// ---- Noise ----

// Bit 0 XOR bit 1 enters at bit 14 as the register shifts right: the first
// values from 0x4000, then the full period of the 15-bit sequence.
TEST(SdspNoise, SequenceAndPeriod)
{
    auto memory = std::make_unique<SdspTestMemory>();
    Sdsp* dsp = &memory->dsp;
    sdsp_init(dsp, memory->aram, memory->known);
    dsp->regs[SDSP_REG_FLG] = 0x1F;   // noise rate 31: every frame
    const uint16_t first[] = {0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100, 0x0080, 0x0040,
                              0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x4001, 0x6000, 0x3000};
    for (uint16_t expect : first) {
        sdsp_rate_counter_and_noise(dsp);
        ASSERT_EQ(dsp->noise_lfsr, expect);
    }
    sdsp_init(dsp, memory->aram, memory->known);
    dsp->regs[SDSP_REG_FLG] = 0x1F;
    uint32_t period = 0;
    do {
        sdsp_rate_counter_and_noise(dsp);
        ++period;
        ASSERT_NE(dsp->noise_lfsr, 0);
        ASSERT_LT(dsp->noise_lfsr, 0x8000);
    } while (dsp->noise_lfsr != 0x4000 && period < 40000);
    EXPECT_EQ(period, 32767u);

    // Noise rate 29 (period 3, offset 1040) first shifts at frame 2.
    sdsp_init(dsp, memory->aram, memory->known);
    dsp->regs[SDSP_REG_FLG] = 0x1D;
    sdsp_rate_counter_and_noise(dsp);
    EXPECT_EQ(dsp->noise_lfsr, 0x4000);
    sdsp_rate_counter_and_noise(dsp);
    EXPECT_EQ(dsp->noise_lfsr, 0x2000);
}

// ---- Whole voices through the pipeline ----

// Directory at $0200 (entry 0: start $0300, loop $0300); voice 0 at direct
// gain, pitch 0x1000 (one sample a frame), volumes up, no soft reset, echo
// writes off.
class SdspVoicePipeline : public SdspFixture {
protected:
    void SetUp() override
    {
        SdspFixture::SetUp();
        poke16(0x0200, 0x0300);
        poke16(0x0202, 0x0300);
        reg(SDSP_REG_DIR, 0x02);
        reg(SDSP_REG_FLG, 0x20);
        reg(SDSP_REG_MVOLL, 0x7F);
        reg(SDSP_REG_MVOLR, 0x7F);
        vreg(0, SDSP_VREG_GAIN, 0x7F);
        vreg(0, SDSP_VREG_PITCHH, 0x10);
        vreg(0, SDSP_VREG_VOLL, 0x7F);
        vreg(0, SDSP_VREG_VOLR, 0x7F);
    }
    bool all_known(size_t from, size_t to) const
    {
        for (size_t i = from; i < to; ++i) {
            if (!frame_known[i]) {
                return false;
            }
        }
        return true;
    }
};

// A sine of 32 samples in two looping blocks, shift 12, filter 0: at pitch
// 0x1000 the voice plays one sample a frame, so once it runs the output
// repeats exactly every 32 frames (1,001 Hz).
TEST_F(SdspVoicePipeline, LoopingToneRepeatsWithItsPeriod)
{
    sine_sample(0x0300);
    reg(SDSP_REG_KON, 0x01);
    run_frames(16020);   // half a second
    write_frames_wav("sdsp_voice_tone.wav");

    ASSERT_EQ(frames.size(), 16020u);
    EXPECT_TRUE(all_known(0, frames.size()));
    int16_t peak = 0;
    for (size_t i = 100; i < frames.size(); ++i) {
        peak = std::max<int16_t>(peak, frames[i].left);
        ASSERT_EQ(frames[i].left, frames[i - 32].left) << i;
        ASSERT_EQ(frames[i].right, frames[i].left) << i;
    }
    EXPECT_GT(peak, 8000);
    EXPECT_EQ(read_reg(SDSP_REG_ENDX) & 1, 1);
}

// A block with the end flag and no loop flag releases the voice to envelope 0
// as soon as its header is fetched (the frame after the key-on frame), and
// the voice stays silent.
TEST_F(SdspVoicePipeline, EndWithoutLoopSilences)
{
    brr_block(0x0300, 0xC1, {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77});
    reg(SDSP_REG_KON, 0x01);
    run_until(2, 31);   // key-on frame: countdown 5 -> 4, header latch cleared
    EXPECT_EQ(dsp->voices[0].envelope_mode, ENVELOPE_ATTACK);
    run_until(3, 31);
    EXPECT_EQ(dsp->voices[0].envelope_mode, ENVELOPE_RELEASE);
    run_until(40, 0);
    EXPECT_EQ(dsp->voices[0].envelope, 0);
    for (const SdspFrame& f : frames) {
        ASSERT_EQ(f.left, 0);
        ASSERT_EQ(f.right, 0);
    }
    EXPECT_TRUE(all_known(0, frames.size()));
}

// Sample data in unknown ARAM makes the frames unknown exactly while the
// voice sounds: silent during the key-on countdown, unknown once the envelope
// is up, known again once key-off has released it to 0. With both voice
// volumes 0 (and echo off) the same voice leaves every frame known.
TEST_F(SdspVoicePipeline, UnknownSampleDataGivesUnknownFramesWhileAudible)
{
    for (uint16_t a = 0x0300; a < 0x0300 + 9 * 8; ++a) {
        poke_unknown(a, 0x5A);
    }
    reg(SDSP_REG_KON, 0x01);
    // The envelope is up from the update at step 30 of frame 6; the voice's
    // output is first unknown in frame 7's run, which frame 8 carries.
    run_until(20, 0);
    EXPECT_TRUE(all_known(0, 8));
    for (size_t i = 8; i < 20; ++i) {
        EXPECT_EQ(frame_known[i], 0) << i;
    }
    EXPECT_EQ(dsp->frames_unknown, 12u);
    EXPECT_EQ(dsp->frames_produced, 20u);

    reg(SDSP_REG_KOFF, 0x01);
    run_until(300, 0);   // 0x7F0 / 8 = 254 frames of release
    EXPECT_EQ(dsp->voices[0].envelope, 0);
    EXPECT_TRUE(all_known(290, 300));

    reg(SDSP_REG_KOFF, 0x00);
    reg(SDSP_REG_KON, 0x01);
    vreg(0, SDSP_VREG_VOLL, 0);
    vreg(0, SDSP_VREG_VOLR, 0);
    run_until(340, 0);
    EXPECT_GT(dsp->voices[0].envelope, 0);
    EXPECT_TRUE(all_known(300, 340));
}

// A noise voice's source is always known, whatever its sample data: its
// output is the noise register doubled as a signed value, times the envelope.
TEST_F(SdspVoicePipeline, NoiseVoiceIsKnownOverUnknownData)
{
    for (uint16_t a = 0x0300; a < 0x0300 + 9 * 8; ++a) {
        poke_unknown(a, 0x5A);
    }
    reg(SDSP_REG_NON, 0x01);
    reg(SDSP_REG_FLG, 0x20 | 0x1A);   // noise rate 26: every sixth counter value
    reg(SDSP_REG_KON, 0x01);
    run_frames(16020);
    write_frames_wav("sdsp_voice_noise.wav");
    EXPECT_TRUE(all_known(0, frames.size()));
    EXPECT_EQ(dsp->frames_unknown, 0u);

    // The phase is back at 0: the last voice run was voice 0's at step 30,
    // right after the noise register moved.
    int32_t sample = static_cast<int16_t>(static_cast<uint16_t>(dsp->noise_lfsr * 2));
    EXPECT_EQ(dsp->voice_output, ((sample * 0x7F0) >> 11) & ~1);
    EXPECT_EQ(dsp->voice_output_known, 1);
}

}  // namespace
