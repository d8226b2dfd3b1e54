// The S-DSP's output: the right half of the final mix, mute, and the output
// ring of 8,192 frames with one known flag each, which the static core drains.
// Every frame put into the ring is also folded into an FNV-1a-64 digest.
#include "apu/sdsp.h"

#include "apu/sdsp_internal.h"

// Folds the four bytes of a frame (left low, left high, right low, right
// high) into the digest.
static uint64_t sdsp_digest_frame(uint64_t digest, SdspFrame frame)
{
    uint16_t left = static_cast<uint16_t>(frame.left);
    uint16_t right = static_cast<uint16_t>(frame.right);
    const uint8_t bytes[4] = {static_cast<uint8_t>(left & 0xFF), static_cast<uint8_t>(left >> 8),
                              static_cast<uint8_t>(right & 0xFF), static_cast<uint8_t>(right >> 8)};
    for (uint8_t byte : bytes) {
        digest = (digest ^ byte) * SDSP_FNV1A64_PRIME;
    }
    return digest;
}

// Step 27: forms the right output, applies mute (known silence whatever the
// buses held), clears the main buses for the next frame and puts the frame
// into the ring. A full ring stops the S-DSP: the frame is lost and the ring
// and digest stay as they were.
int sdsp_output_sample(Sdsp* dsp)
{
    int32_t mvol = sdsp_sreg(dsp, SDSP_REG_MVOLR);
    int32_t evol = sdsp_sreg(dsp, SDSP_REG_EVOLR);
    int32_t right = sdsp_clamp16(((dsp->main_sum[1] * mvol) >> 7) + ((dsp->fir_sum[1] * evol) >> 7));
    uint8_t right_known =
        static_cast<uint8_t>(((mvol == 0) | dsp->main_known[1]) & ((evol == 0) | dsp->fir_sum_known[1]));
    SdspFrame frame;
    uint8_t known;
    if (dsp->regs[SDSP_REG_FLG] & 0x40) {
        frame = {0, 0};
        known = 1;
    } else {
        frame = {static_cast<int16_t>(sdsp_clamp16(dsp->main_sum[0])), static_cast<int16_t>(right)};
        known = dsp->main_known[0] & right_known;
    }
    for (int c = 0; c < 2; ++c) {
        dsp->main_sum[c] = 0;
        dsp->main_known[c] = 1;
    }
    if (dsp->out_count >= SDSP_RING_FRAMES) {
        dsp->sdsp_stop = SDSP_STOP_RING_FULL;
        return SDSP_STOP_RING_FULL;
    }
    dsp->out_frames[dsp->out_write] = frame;
    dsp->out_known[dsp->out_write] = known;
    dsp->out_write = (dsp->out_write + 1) & (SDSP_RING_FRAMES - 1);
    dsp->out_count++;
    dsp->pcm_fnv1a64 = sdsp_digest_frame(dsp->pcm_fnv1a64, frame);
    dsp->frames_produced++;
    dsp->frames_unknown += known ? 0 : 1;
    return SDSP_OK;
}

uint64_t sdsp_output_available(const Sdsp* dsp)
{
    return dsp ? dsp->out_count : 0;
}

// Moves up to max frames out of the ring, oldest first. The static core is
// the only caller that removes frames.
uint64_t sdsp_output_pop(Sdsp* dsp, SdspFrame* frames, uint8_t* known, uint64_t max)
{
    if (!dsp || !frames) {
        return 0;
    }
    uint64_t moved = 0;
    while (moved < max && dsp->out_count > 0) {
        frames[moved] = dsp->out_frames[dsp->out_read];
        if (known) {
            known[moved] = dsp->out_known[dsp->out_read];
        }
        dsp->out_read = (dsp->out_read + 1) & (SDSP_RING_FRAMES - 1);
        dsp->out_count--;
        moved++;
    }
    return moved;
}
