// The S-DSP's mixing and echo: each voice's contribution to the main and echo
// buses, the echo buffer in ARAM with its 8-tap FIR filter and feedback, and
// the left half of the final mix. Known flags travel through every sum: a sum
// is unknown as soon as anything unknown reached it with a nonzero weight.
#include "apu/sdsp.h"

#include "apu/sdsp_internal.h"

// Mixes voice v's output, scaled by its volume for the channel, into the main
// bus and, when the voice has echo on, into the echo bus.
void sdsp_voice_output(Sdsp* dsp, uint32_t v, uint32_t channel)
{
    // A known 0 changes no sum (they are always within 16 bits) and no flag.
    if (dsp->voice_output == 0 && dsp->voice_output_known) {
        return;
    }
    int32_t volume = static_cast<int8_t>(sdsp_vreg(dsp, v, static_cast<uint8_t>(SDSP_VREG_VOLL + channel)));
    int32_t amp = (dsp->voice_output * volume) >> 7;
    uint8_t known = static_cast<uint8_t>((volume == 0) | dsp->voice_output_known);
    dsp->main_sum[channel] = sdsp_clamp16(dsp->main_sum[channel] + amp);
    dsp->main_known[channel] &= known;
    if (dsp->eon_latch & (1u << v)) {
        dsp->echo_sum[channel] = sdsp_clamp16(dsp->echo_sum[channel] + amp);
        dsp->echo_sum_known[channel] &= known;
    }
}

// Reads the little-endian echo word at address into the newest FIR history
// entry of one channel, halved; unknown bytes read as 0 and make it unknown.
static void sdsp_echo_read(Sdsp* dsp, uint16_t address, int16_t* sample, uint8_t* known)
{
    uint8_t known_lo;
    uint8_t known_hi;
    uint8_t lo = sdsp_aram_read(dsp, address, &known_lo);
    uint8_t hi = sdsp_aram_read(dsp, static_cast<uint16_t>(address + 1), &known_hi);
    *sample = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))) >> 1);
    *known = known_lo & known_hi;
}

// Adds FIR tap k to both channels' sums. The tap weighs history entry
// fir_pos + 1 + k, so C0 meets the oldest sample and C7 the newest.
static void sdsp_echo_tap(Sdsp* dsp, uint32_t k)
{
    int32_t coefficient = sdsp_sreg(dsp, k * 16 + SDSP_REG_C0);
    uint32_t at = (dsp->fir_pos + 1 + k) & 7;
    const SdspEchoPair& sample = dsp->fir_history[at];
    const SdspEchoKnown& known = dsp->fir_history_known[at];
    uint8_t weightless = coefficient == 0;
    dsp->fir_sum[0] += (sample.left * coefficient) >> 6;
    dsp->fir_sum[1] += (sample.right * coefficient) >> 6;
    dsp->fir_sum_known[0] &= static_cast<uint8_t>(known.left | weightless);
    dsp->fir_sum_known[1] &= static_cast<uint8_t>(known.right | weightless);
}

void sdsp_echo_fir_taps(Sdsp* dsp, uint32_t first, uint32_t last)
{
    for (uint32_t k = first; k <= last; ++k) {
        sdsp_echo_tap(dsp, k);
    }
}

// Step 22: the FIR history moves on by one entry, the echo pointer is formed
// from the latched ESA and the buffer index, and the left echo sample is read.
// The FIR sums restart with tap C0.
void sdsp_echo_read_left(Sdsp* dsp)
{
    dsp->fir_pos = static_cast<uint8_t>((dsp->fir_pos + 1) & 7);
    dsp->sdsp_echo_pointer = static_cast<uint16_t>(dsp->esa_latch * 256u + dsp->echo_index);
    sdsp_echo_read(dsp, dsp->sdsp_echo_pointer, &dsp->fir_history[dsp->fir_pos].left,
                   &dsp->fir_history_known[dsp->fir_pos].left);
    dsp->fir_sum_known[0] = 1;
    dsp->fir_sum_known[1] = 1;
    dsp->fir_sum[0] = 0;
    dsp->fir_sum[1] = 0;
    sdsp_echo_tap(dsp, 0);
}

// Step 23: the right echo sample, then taps C1 and C2.
void sdsp_echo_read_right(Sdsp* dsp)
{
    sdsp_echo_read(dsp, static_cast<uint16_t>(dsp->sdsp_echo_pointer + 2), &dsp->fir_history[dsp->fir_pos].right,
                   &dsp->fir_history_known[dsp->fir_pos].right);
    sdsp_echo_fir_taps(dsp, 1, 2);
}

// Step 25: taps C6 and C7 close the sums. The first seven taps wrap to 16
// bits, the last is added to that and the result clamped, as on the hardware.
void sdsp_echo_fir_sum(Sdsp* dsp)
{
    int32_t c6 = sdsp_sreg(dsp, 6 * 16 + SDSP_REG_C0);
    int32_t c7 = sdsp_sreg(dsp, 7 * 16 + SDSP_REG_C0);
    uint32_t at6 = (dsp->fir_pos + 7) & 7;
    uint32_t at7 = dsp->fir_pos;   // (fir_pos + 8) & 7, the newest entry
    const SdspEchoPair* h = dsp->fir_history;
    const SdspEchoKnown* hk = dsp->fir_history_known;
    int32_t six[2] = {h[at6].left, h[at6].right};
    int32_t seven[2] = {h[at7].left, h[at7].right};
    uint8_t six_known[2] = {hk[at6].left, hk[at6].right};
    uint8_t seven_known[2] = {hk[at7].left, hk[at7].right};
    for (int c = 0; c < 2; ++c) {
        int32_t x = sdsp_wrap16(dsp->fir_sum[c] + ((six[c] * c6) >> 6));
        int32_t y = sdsp_wrap16((seven[c] * c7) >> 6);
        dsp->fir_sum[c] = sdsp_clamp16(x + y) & ~1;
        dsp->fir_sum_known[c] &= static_cast<uint8_t>((six_known[c] | (c6 == 0)) & (seven_known[c] | (c7 == 0)));
    }
}

// Step 26: the FIR result is fed back into the echo bus, and the left output
// is formed from the main bus and the echo at their volumes.
void sdsp_echo_mix(Sdsp* dsp)
{
    int32_t efb = sdsp_sreg(dsp, SDSP_REG_EFB);
    for (int c = 0; c < 2; ++c) {
        dsp->echo_sum[c] = sdsp_clamp16(dsp->echo_sum[c] + ((dsp->fir_sum[c] * efb) >> 7)) & ~1;
        dsp->echo_sum_known[c] &= static_cast<uint8_t>((efb == 0) | dsp->fir_sum_known[c]);
    }
    int32_t mvol = sdsp_sreg(dsp, SDSP_REG_MVOLL);
    int32_t evol = sdsp_sreg(dsp, SDSP_REG_EVOLL);
    dsp->main_sum[0] = sdsp_clamp16(((dsp->main_sum[0] * mvol) >> 7) + ((dsp->fir_sum[0] * evol) >> 7));
    dsp->main_known[0] = static_cast<uint8_t>(((mvol == 0) | dsp->main_known[0]) & ((evol == 0) | dsp->fir_sum_known[0]));
}

// Stores one echo sample into ARAM as an even 16-bit little-endian word; its
// two bytes become known or unknown with the sample. This is the S-DSP's own
// write, not an S-SMP access.
void sdsp_echo_write(Sdsp* dsp, uint16_t address, int32_t value, uint8_t known)
{
    uint16_t w = static_cast<uint16_t>(sdsp_clamp16(value)) & 0xFFFE;
    uint16_t next = static_cast<uint16_t>(address + 1);
    dsp->aram[address] = static_cast<uint8_t>(w & 0xFF);
    dsp->aram[next] = static_cast<uint8_t>(w >> 8);
    sdsp_aram_set_known(dsp, address, known);
    sdsp_aram_set_known(dsp, next, known);
}

// Step 29 (after the key-on toggle): the buffer index moves on, taking a new
// buffer size from EDL whenever it is back at the start; the left echo sample
// is written when echo writes are on; ESA and the echo-write switch are taken.
void sdsp_echo_step29(Sdsp* dsp)
{
    if (dsp->echo_index == 0) {
        dsp->echo_size = static_cast<uint16_t>((dsp->regs[SDSP_REG_EDL] & 0x0Fu) * 2048u);
    }
    uint32_t index = dsp->echo_index + 4u;
    if (dsp->echo_size == 0 || index >= dsp->echo_size) {
        index = 0;
    }
    dsp->echo_index = static_cast<uint16_t>(index);
    if (dsp->echo_write_enabled) {
        sdsp_echo_write(dsp, dsp->sdsp_echo_pointer, dsp->echo_sum[0], dsp->echo_sum_known[0]);
    }
    dsp->echo_sum[0] = 0;
    dsp->echo_sum_known[0] = 1;
    dsp->esa_latch = dsp->regs[SDSP_REG_ESA];
    dsp->echo_write_enabled = (dsp->regs[SDSP_REG_FLG] & 0x20) ? 0 : 1;
}

// Step 30 (after voice 0's run): the right echo sample is written.
void sdsp_echo_step30(Sdsp* dsp)
{
    if (dsp->echo_write_enabled) {
        sdsp_echo_write(dsp, static_cast<uint16_t>(dsp->sdsp_echo_pointer + 2), dsp->echo_sum[1],
                        dsp->echo_sum_known[1]);
    }
    dsp->echo_sum[1] = 0;
    dsp->echo_sum_known[1] = 1;
}
