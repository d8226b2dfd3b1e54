// The S-DSP's voice stages: source and directory latches, pitch, BRR fetch and
// decoding, Gaussian interpolation, noise, key-on and key-off, the ADSR and
// GAIN envelopes with the global rate counter, and the ENDX, OUTX and ENVX
// register stages. Every value built from ARAM carries a known flag; an
// unknown byte reads as 0 and clears the flags of what is built from it.
#include "apu/sdsp.h"

#include "apu/sdsp_internal.h"

const uint16_t sdsp_counter_rates[32] = {
    65535, 2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64,    48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1,
};

const uint16_t sdsp_counter_offsets[32] = {
    1, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536,
    0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 536, 0, 1040, 0, 0,
};

// A rate fires when the rate counter, shifted by the rate's offset, is a
// multiple of its period. Rate 0's period 65535 is never reached.
int sdsp_rate_fires(const Sdsp* dsp, uint32_t rate)
{
    uint32_t shifted = (static_cast<uint32_t>(dsp->rate_counter) + sdsp_counter_offsets[rate]) & 0xFFFFu;
    return shifted % sdsp_counter_rates[rate] == 0;
}

// Step 30: the global rate counter counts 30719 down to 0 and wraps; the noise
// register shifts right at the noise rate, bit 0 XOR bit 1 entering at bit 14.
void sdsp_rate_counter_and_noise(Sdsp* dsp)
{
    dsp->rate_counter = dsp->rate_counter ? static_cast<uint16_t>(dsp->rate_counter - 1) : 30719;
    if (sdsp_rate_fires(dsp, dsp->regs[SDSP_REG_FLG] & 0x1Fu)) {
        uint32_t n = dsp->noise_lfsr;
        dsp->noise_lfsr = static_cast<uint16_t>((((n ^ (n << 1)) & 2) << 13) ^ (n >> 1));
    }
}

// A: the directory entry of the source latched last, then the new source.
void sdsp_voice_latch_source(Sdsp* dsp, uint32_t v)
{
    dsp->dir_entry_addr = static_cast<uint16_t>(dsp->dir_latch * 256u + dsp->srcn_latch * 4u);
    dsp->srcn_latch = sdsp_vreg(dsp, v, SDSP_VREG_SRCN);
}

// B: reads the start address (during key-on) or the loop address from the
// sample directory, and latches ADSR1 and the low pitch byte.
void sdsp_voice_read_directory(Sdsp* dsp, uint32_t v)
{
    uint16_t entry = dsp->dir_entry_addr;
    if (!dsp->voices[v].keyon_countdown) {
        entry = static_cast<uint16_t>(entry + 2);
    }
    uint8_t known_lo;
    uint8_t known_hi;
    uint8_t lo = sdsp_aram_read(dsp, entry, &known_lo);
    uint8_t hi = sdsp_aram_read(dsp, static_cast<uint16_t>(entry + 1), &known_hi);
    dsp->directory_addr = static_cast<uint16_t>(lo | (hi << 8));
    dsp->directory_addr_known = known_lo & known_hi;
    dsp->adsr1_latch = sdsp_vreg(dsp, v, SDSP_VREG_ADSR1);
    dsp->pitch_latch = sdsp_vreg(dsp, v, SDSP_VREG_PITCHL);
    dsp->pitch_known = 1;
}

// C1: the six pitch bits of PITCHH.
void sdsp_voice_read_pitch_high(Sdsp* dsp, uint32_t v)
{
    dsp->pitch_latch = static_cast<uint16_t>(dsp->pitch_latch | ((sdsp_vreg(dsp, v, SDSP_VREG_PITCHH) & 0x3Fu) << 8));
}

// C2: the header of the voice's current block and the first byte of the next
// data pair; neither is known unless the block address is.
void sdsp_voice_read_brr_bytes(Sdsp* dsp, uint32_t v)
{
    const SdspVoice* voice = &dsp->voices[v];
    uint8_t known;
    dsp->header_latch = sdsp_aram_read(dsp, voice->block_addr, &known);
    dsp->header_known = known & voice->block_addr_known;
    dsp->data_latch = sdsp_aram_read(dsp, static_cast<uint16_t>(voice->block_addr + voice->block_offset), &known);
    dsp->data_known = known & voice->block_addr_known;
}

// Decodes the next four BRR samples of voice v (one data byte pair) into its
// ring. Each sample is the shifted nybble plus the filter's prediction from
// the two samples before it, clamped to 16 bits and stored doubled (wrapping,
// as the hardware's 15-bit store does). A sample is known only when the block,
// its header, both data bytes and every earlier sample the filter uses are.
void sdsp_brr_decode(Sdsp* dsp, uint32_t v)
{
    SdspVoice* voice = &dsp->voices[v];
    uint8_t known1;
    uint8_t byte1 = sdsp_aram_read(dsp, static_cast<uint16_t>(voice->block_addr + voice->block_offset + 1), &known1);
    uint8_t base_known = voice->block_addr_known & dsp->header_known & dsp->data_known & known1;
    uint32_t shift = dsp->header_latch >> 4;
    uint32_t filter = (dsp->header_latch >> 2) & 3;
    uint32_t nybbles = (static_cast<uint32_t>(dsp->data_latch) << 8) | byte1;
    uint32_t pos = voice->decode_pos;
    uint32_t ia = (pos + 11) % 12;
    uint32_t ib = (pos + 10) % 12;
    for (uint32_t k = 0; k < 4; ++k) {
        int32_t n = static_cast<int32_t>((nybbles >> (12 - 4 * k)) & 0xF);
        n = n >= 8 ? n - 16 : n;
        int32_t s = shift <= 12 ? (n * (1 << shift)) >> 1 : (n < 0 ? -2048 : 0);
        int32_t a = voice->decoded[ia] >> 1;
        int32_t b = voice->decoded[ib] >> 1;
        uint8_t known = base_known;
        switch (filter) {
        case 1:
            s += a + ((-a) >> 4);
            known &= voice->decoded_known[ia];
            break;
        case 2:
            s += 2 * a - b + (b >> 4) + ((-3 * a) >> 5);
            known &= voice->decoded_known[ia] & voice->decoded_known[ib];
            break;
        case 3:
            s += 2 * a - b + ((3 * b) >> 4) + ((-13 * a) >> 6);
            known &= voice->decoded_known[ia] & voice->decoded_known[ib];
            break;
        default:
            break;
        }
        uint32_t at = (pos + k) % 12;
        voice->decoded[at] = static_cast<int16_t>(static_cast<uint16_t>(sdsp_clamp16(s) * 2));
        voice->decoded_known[at] = known;
        ib = ia;
        ia = at;
    }
    voice->decode_pos = static_cast<uint8_t>((pos + 4) % 12);
}

// The Gaussian interpolation of the four samples around sample_pos. The sum of
// the first three weighted samples wraps to 16 bits before the fourth is added
// and the result clamped, as on the hardware. The result is known when the
// position is and every sample with a nonzero weight is.
int32_t sdsp_interpolate(const SdspVoice* voice, uint8_t* known)
{
    uint32_t f = (voice->sample_pos >> 4) & 0xFF;
    // decode_pos (0, 4 or 8) plus the whole samples of the position (0-7)
    // stays below 16, so one subtraction brings each index into the ring.
    auto ring = [](uint32_t i) { return i >= 12 ? i - 12 : i; };
    uint32_t i0 = ring(voice->decode_pos + (voice->sample_pos >> 12));
    uint32_t i1 = ring(i0 + 1);
    uint32_t i2 = ring(i0 + 2);
    uint32_t i3 = ring(i0 + 3);
    int32_t g0 = sdsp_gauss_table[255 - f];
    int32_t g1 = sdsp_gauss_table[511 - f];
    int32_t g2 = sdsp_gauss_table[256 + f];
    int32_t g3 = sdsp_gauss_table[f];
    int32_t t = ((g0 * voice->decoded[i0]) >> 11) + ((g1 * voice->decoded[i1]) >> 11) +
                ((g2 * voice->decoded[i2]) >> 11);
    t = sdsp_wrap16(t);
    int32_t out = sdsp_clamp16(t + ((g3 * voice->decoded[i3]) >> 11)) & ~1;
    uint8_t k = voice->position_known;
    k &= static_cast<uint8_t>(voice->decoded_known[i0] | (g0 == 0));
    k &= static_cast<uint8_t>(voice->decoded_known[i1] | (g1 == 0));
    k &= static_cast<uint8_t>(voice->decoded_known[i2] | (g2 == 0));
    k &= static_cast<uint8_t>(voice->decoded_known[i3] | (g3 == 0));
    *known = k;
    return out;
}

// The envelope update of a voice past its key-on countdown. Release falls by
// 8 every frame; the other modes form a new level and a rate, make their mode
// changes every frame, and take the clamped level only when the rate fires.
void sdsp_envelope(Sdsp* dsp, uint32_t v)
{
    SdspVoice* voice = &dsp->voices[v];
    int32_t env = voice->envelope;
    if (voice->envelope_mode == ENVELOPE_RELEASE) {
        env -= 8;
        voice->envelope = env < 0 ? 0 : env;
        return;
    }
    int32_t e;
    uint32_t rate;
    uint8_t adsr1 = dsp->adsr1_latch;
    if (adsr1 & 0x80) {
        uint8_t adsr2 = sdsp_vreg(dsp, v, SDSP_VREG_ADSR2);
        if (voice->envelope_mode == ENVELOPE_ATTACK) {
            rate = (adsr1 & 0x0Fu) * 2 + 1;
            e = env + (rate == 31 ? 1024 : 32);
        } else {
            e = env - 1 - ((env - 1) >> 8);
            if (voice->envelope_mode == ENVELOPE_DECAY) {
                rate = 16 + ((adsr1 >> 4) & 7u) * 2;
                if ((e >> 8) == (adsr2 >> 5)) {
                    voice->envelope_mode = ENVELOPE_SUSTAIN;
                }
            } else {
                rate = adsr2 & 0x1Fu;
            }
        }
    } else {
        uint8_t gain = sdsp_vreg(dsp, v, SDSP_VREG_GAIN);
        if (!(gain & 0x80)) {
            e = gain * 16;
            rate = 31;
        } else {
            rate = gain & 0x1Fu;
            switch ((gain >> 5) & 3) {
            case 0:
                e = env - 32;
                break;
            case 1:
                e = env - 1 - ((env - 1) >> 8);
                break;
            case 2:
                e = env + 32;
                break;
            default:
                e = env + (voice->raw_envelope < 0x600 ? 32 : 8);
                break;
            }
        }
    }
    voice->raw_envelope = e;
    int32_t c = e < 0 ? 0 : (e > 0x7FF ? 0x7FF : e);
    if (e > 0x7FF && voice->envelope_mode == ENVELOPE_ATTACK) {
        voice->envelope_mode = ENVELOPE_DECAY;
    }
    if (sdsp_rate_fires(dsp, rate)) {
        voice->envelope = c;
    }
}

// C3: the voice's run for this frame: pitch modulation from the voice before,
// key-on progress, the source sample (interpolated or noise) scaled by the
// envelope, the end-of-sample and soft-reset silencing, the key latches of
// the open frame, and the envelope update.
void sdsp_voice_run(Sdsp* dsp, uint32_t v)
{
    SdspVoice* voice = &dsp->voices[v];
    uint32_t bit = 1u << v;

    if (v > 0 && (dsp->pmon_latch & bit)) {
        int32_t pitch = dsp->pitch_latch;
        pitch = (pitch + ((pitch * (dsp->voice_output >> 5)) >> 10)) & 0x7FFF;
        dsp->pitch_latch = static_cast<uint16_t>(pitch);
        dsp->pitch_known &= dsp->voice_output_known;
    }

    if (voice->keyon_countdown) {
        if (voice->keyon_countdown == 5) {
            voice->block_addr = dsp->directory_addr;
            voice->block_addr_known = dsp->directory_addr_known;
            voice->block_offset = 1;
            voice->decode_pos = 0;
            dsp->header_latch = 0;
            dsp->header_known = 1;
            voice->keyed = 1;
        }
        voice->keyon_countdown--;
        voice->envelope = 0;
        voice->raw_envelope = 0;
        voice->position_known = 1;
        voice->sample_pos = (voice->keyon_countdown & 3) ? 0x4000 : 0;
        dsp->pitch_latch = 0;
    }

    // At envelope 0 the output is a known 0 whatever the source sample is, so
    // a silent voice (most of them, most of the time) skips the interpolation.
    if (voice->envelope == 0) {
        dsp->voice_output = 0;
        dsp->voice_output_known = 1;
    } else {
        uint8_t sample_known;
        int32_t sample = sdsp_interpolate(voice, &sample_known);
        if (dsp->non_latch & bit) {
            sample = static_cast<int16_t>(static_cast<uint16_t>(dsp->noise_lfsr * 2u));
            sample_known = 1;
        }
        dsp->voice_output = ((sample * voice->envelope) >> 11) & ~1;
        dsp->voice_output_known = sample_known;
    }
    voice->envx_level = static_cast<uint8_t>(voice->envelope >> 4);

    if ((dsp->regs[SDSP_REG_FLG] & 0x80) || (dsp->header_known && (dsp->header_latch & 3) == 1)) {
        voice->envelope_mode = ENVELOPE_RELEASE;
        voice->envelope = 0;
    }

    if (dsp->alternate_frame) {
        if (dsp->keyoff_mask & bit) {
            voice->envelope_mode = ENVELOPE_RELEASE;
        }
        if (dsp->keyon_mask & bit) {
            voice->keyon_countdown = 5;
            voice->envelope_mode = ENVELOPE_ATTACK;
        }
    }

    if (!voice->keyon_countdown) {
        sdsp_envelope(dsp, v);
    }
}

// D: decodes the next four samples once the position has passed a group,
// moves to the next data pair or block (the loop address after a block with
// the end flag, which also raises the voice's loop bit), steps the position
// by the pitch, and mixes the voice into the left buses.
void sdsp_voice_advance(Sdsp* dsp, uint32_t v)
{
    SdspVoice* voice = &dsp->voices[v];
    dsp->loop_bits = 0;
    dsp->loop_bits_known = 1;
    if (voice->keyed && voice->sample_pos >= 0x4000) {
        sdsp_brr_decode(dsp, v);
        if (voice->block_offset < 7) {
            voice->block_offset = static_cast<uint16_t>(voice->block_offset + 2);
        } else {
            if (dsp->header_known && (dsp->header_latch & 1)) {
                voice->block_addr = dsp->directory_addr;
                voice->block_addr_known = dsp->directory_addr_known;
                dsp->loop_bits = static_cast<uint8_t>(1u << v);
            } else {
                voice->block_addr = static_cast<uint16_t>(voice->block_addr + 9);
                if (!dsp->header_known) {
                    voice->block_addr_known = 0;
                    dsp->loop_bits_known = 0;
                }
            }
            voice->block_offset = 1;
        }
    }
    uint32_t pos = (voice->sample_pos & 0x3FFFu) + dsp->pitch_latch;
    voice->sample_pos = pos > 0x7FFF ? 0x7FFF : pos;
    voice->position_known &= dsp->pitch_known;
    sdsp_voice_output(dsp, v, 0);
}

// E: mixes the voice into the right buses and prepares the ENDX value: the
// register with the voice's loop bit added, its bit held clear while the
// voice is at the start of its key-on.
void sdsp_voice_output_right(Sdsp* dsp, uint32_t v)
{
    sdsp_voice_output(dsp, v, 1);
    uint8_t endx = static_cast<uint8_t>(dsp->regs[SDSP_REG_ENDX] | dsp->loop_bits);
    if (dsp->voices[v].keyon_countdown == 5) {
        endx = static_cast<uint8_t>(endx & ~(1u << v));
    }
    dsp->endx_value = endx;
    dsp->endx_known = sdsp_reg_known_bit(dsp, SDSP_REG_ENDX) & dsp->loop_bits_known;
}

// F: the high byte of the voice's output, for OUTX.
void sdsp_voice_latch_outx(Sdsp* dsp, uint32_t v)
{
    (void)v;
    dsp->outx_value = static_cast<uint8_t>((dsp->voice_output >> 8) & 0xFF);
    dsp->outx_known = dsp->voice_output_known;
}

// G: stores the prepared ENDX with its known flag and prepares ENVX.
void sdsp_write_endx(Sdsp* dsp, uint32_t v)
{
    dsp->regs[SDSP_REG_ENDX] = dsp->endx_value;
    sdsp_set_reg_known(dsp, SDSP_REG_ENDX, dsp->endx_known);
    dsp->envx_value = dsp->voices[v].envx_level;
}

// H: stores the prepared OUTX of voice v with its known flag.
void sdsp_write_outx(Sdsp* dsp, uint32_t v)
{
    uint32_t r = v * 16 + SDSP_VREG_OUTX;
    dsp->regs[r] = dsp->outx_value;
    sdsp_set_reg_known(dsp, r, dsp->outx_known);
}

// I: stores the prepared ENVX of voice v; the envelope is always known.
void sdsp_write_envx(Sdsp* dsp, uint32_t v)
{
    uint32_t r = v * 16 + SDSP_VREG_ENVX;
    dsp->regs[r] = dsp->envx_value;
    sdsp_set_reg_known(dsp, r, 1);
}
