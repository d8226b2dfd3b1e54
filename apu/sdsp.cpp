// The S-DSP record, its registers as the S-SMP sees them, and the 32-step
// pipeline that orders the voice and echo stages (sdsp_voice.cpp,
// sdsp_echo.cpp, sdsp_output.cpp).
#include "apu/sdsp.h"

#include <cstring>

#include "apu/sdsp_internal.h"

// Puts the S-DSP into its power-on state. Everything is zero except what the
// reset defines: all registers known with FLG = $E0 (soft reset, mute, echo
// writes off), noise at 0x4000, key-on open in the first frame, every sum
// known, the digest at its basis and every voice released with a known
// position.
//
// The voice output, the loop bits and the prepared OUTX and ENDX values start
// as known zeros too: they are built from nothing. Were they unknown, the
// pipeline's first ENDX write would mark ENDX unknown, and since every later
// ENDX value is built from the register itself it would stay unknown, and a
// sound program reading it would be stopped on a value that is really 0.
void sdsp_init(Sdsp* dsp, uint8_t* aram, uint8_t* aram_known)
{
    if (!dsp) {
        return;
    }
    std::memset(dsp, 0, sizeof *dsp);
    dsp->aram = aram;
    dsp->aram_known = aram_known;
    std::memset(dsp->reg_known, 0xFF, sizeof dsp->reg_known);
    dsp->regs[SDSP_REG_FLG] = 0xE0;
    dsp->noise_lfsr = 0x4000;
    dsp->alternate_frame = 1;
    for (int c = 0; c < 2; ++c) {
        dsp->main_known[c] = 1;
        dsp->echo_sum_known[c] = 1;
        dsp->fir_sum_known[c] = 1;
    }
    dsp->voice_output_known = 1;
    dsp->loop_bits_known = 1;
    dsp->endx_known = 1;
    dsp->outx_known = 1;
    dsp->pcm_fnv1a64 = SDSP_FNV1A64_BASIS;
    for (SdspVoice& voice : dsp->voices) {
        voice.envelope_mode = ENVELOPE_RELEASE;
        voice.position_known = 1;
    }
}

// S-SMP read of a register. A read of a register whose known bit is clear
// stops the S-DSP, which in turn stops the APU; a stopped S-DSP answers
// nothing and keeps the stop code it has.
int sdsp_reg_read(Sdsp* dsp, uint8_t address, uint8_t* out)
{
    if (!dsp || !out) {
        return SDSP_ARGUMENT;
    }
    if (dsp->sdsp_stop) {
        return static_cast<int>(dsp->sdsp_stop);
    }
    uint32_t r = address & 0x7Fu;
    if (!sdsp_reg_known_bit(dsp, r)) {
        dsp->sdsp_stop = SDSP_STOP_UNKNOWN_REGISTER;
        return SDSP_STOP_UNKNOWN_REGISTER;
    }
    *out = dsp->regs[r];
    return SDSP_OK;
}

// S-SMP write of a register. The write makes the register known. ENVX and
// OUTX writes also replace the value the pipeline is about to store there, a
// KON write becomes the key-on request, and ENDX is cleared by any write. A
// stopped S-DSP refuses before changing anything.
int sdsp_reg_write(Sdsp* dsp, uint8_t address, uint8_t value)
{
    if (!dsp) {
        return SDSP_ARGUMENT;
    }
    if (dsp->sdsp_stop) {
        return static_cast<int>(dsp->sdsp_stop);
    }
    uint32_t r = address & 0x7Fu;
    dsp->regs[r] = value;
    sdsp_set_reg_known(dsp, r, 1);
    if ((r & 0x0F) == SDSP_VREG_ENVX) {
        dsp->envx_value = value;
    } else if ((r & 0x0F) == SDSP_VREG_OUTX) {
        dsp->outx_value = value;
        dsp->outx_known = 1;
    }
    if (r == SDSP_REG_KON) {
        dsp->keyon_request = value;
    } else if (r == SDSP_REG_ENDX) {
        dsp->regs[SDSP_REG_ENDX] = 0;
        dsp->endx_value = 0;
        dsp->endx_known = 1;
    }
    return SDSP_OK;
}

// Step 29's key-on bookkeeping: every other frame key-on opens, and the
// voices keyed on the time before leave the request.
static void sdsp_toggle_alternate_frame(Sdsp* dsp)
{
    dsp->alternate_frame ^= 1;
    if (dsp->alternate_frame) {
        dsp->keyon_request &= static_cast<uint8_t>(~dsp->keyon_mask);
    }
}

// Step 30's key-on and key-off latch, taken only in the open frame.
static void sdsp_latch_keys(Sdsp* dsp)
{
    if (dsp->alternate_frame) {
        dsp->keyon_mask = dsp->keyon_request;
        dsp->keyoff_mask = dsp->regs[SDSP_REG_KOFF];
    }
}

// The voice stage C for voices 1-7: pitch high, BRR fetch and the voice run in
// one step (voice 0's are spread over steps 22, 25 and 30).
static void sdsp_voice_fetch_and_run(Sdsp* dsp, uint32_t v)
{
    sdsp_voice_read_pitch_high(dsp, v);
    sdsp_voice_read_brr_bytes(dsp, v);
    sdsp_voice_run(dsp, v);
}

// Counts one step of a run off and, when it was the last, stores the phase
// of the step to run next: 1 when the run ends there.
static inline bool sdsp_run_ends(Sdsp* dsp, uint32_t* left, uint8_t next_phase)
{
    if (--*left != 0) {
        return false;
    }
    dsp->sdsp_phase = next_phase;
    return true;
}

// Runs n pipeline steps, stopping at the first failure. Each step is a fixed
// sequence of stage calls, left to right as the hardware orders them; the
// letters name the stages: A source latch, B directory read, C
// pitch/fetch/run, D advance and left mix, E right mix and ENDX value, F OUTX
// latch, G ENDX write, H OUTX write, I ENVX write. Step 27 emits the frame; a
// full ring stops the S-DSP there and leaves the phase at 27.
//
// The stages are small and steps run about 20,000 times a frame, often many
// at once: every call inside is inlined, so that each case works on its
// voice's fixed registers without the calls, one call runs them all, and
// each step falls through into the next (the phase is stored when the run
// ends or stops).
[[gnu::flatten]] int sdsp_run_steps(Sdsp* dsp, uint32_t n)
{
    if (!dsp) {
        return SDSP_ARGUMENT;
    }
    if (n > 0 && dsp->sdsp_stop) {
        return static_cast<int>(dsp->sdsp_stop);
    }
    uint32_t left = n;
    while (left > 0) {
        switch (dsp->sdsp_phase) {
        case 0:
            sdsp_voice_output_right(dsp, 0);
            sdsp_voice_read_directory(dsp, 1);
            if (sdsp_run_ends(dsp, &left, 1)) return SDSP_OK;
            [[fallthrough]];
        case 1:
            sdsp_voice_latch_outx(dsp, 0);
            sdsp_voice_fetch_and_run(dsp, 1);
            if (sdsp_run_ends(dsp, &left, 2)) return SDSP_OK;
            [[fallthrough]];
        case 2:
            sdsp_write_endx(dsp, 0);
            sdsp_voice_advance(dsp, 1);
            sdsp_voice_latch_source(dsp, 3);
            if (sdsp_run_ends(dsp, &left, 3)) return SDSP_OK;
            [[fallthrough]];
        case 3:
            sdsp_write_outx(dsp, 0);
            sdsp_voice_output_right(dsp, 1);
            sdsp_voice_read_directory(dsp, 2);
            if (sdsp_run_ends(dsp, &left, 4)) return SDSP_OK;
            [[fallthrough]];
        case 4:
            sdsp_write_envx(dsp, 0);
            sdsp_voice_latch_outx(dsp, 1);
            sdsp_voice_fetch_and_run(dsp, 2);
            if (sdsp_run_ends(dsp, &left, 5)) return SDSP_OK;
            [[fallthrough]];
        case 5:
            sdsp_write_endx(dsp, 1);
            sdsp_voice_advance(dsp, 2);
            sdsp_voice_latch_source(dsp, 4);
            if (sdsp_run_ends(dsp, &left, 6)) return SDSP_OK;
            [[fallthrough]];
        case 6:
            sdsp_write_outx(dsp, 1);
            sdsp_voice_output_right(dsp, 2);
            sdsp_voice_read_directory(dsp, 3);
            if (sdsp_run_ends(dsp, &left, 7)) return SDSP_OK;
            [[fallthrough]];
        case 7:
            sdsp_write_envx(dsp, 1);
            sdsp_voice_latch_outx(dsp, 2);
            sdsp_voice_fetch_and_run(dsp, 3);
            if (sdsp_run_ends(dsp, &left, 8)) return SDSP_OK;
            [[fallthrough]];
        case 8:
            sdsp_write_endx(dsp, 2);
            sdsp_voice_advance(dsp, 3);
            sdsp_voice_latch_source(dsp, 5);
            if (sdsp_run_ends(dsp, &left, 9)) return SDSP_OK;
            [[fallthrough]];
        case 9:
            sdsp_write_outx(dsp, 2);
            sdsp_voice_output_right(dsp, 3);
            sdsp_voice_read_directory(dsp, 4);
            if (sdsp_run_ends(dsp, &left, 10)) return SDSP_OK;
            [[fallthrough]];
        case 10:
            sdsp_write_envx(dsp, 2);
            sdsp_voice_latch_outx(dsp, 3);
            sdsp_voice_fetch_and_run(dsp, 4);
            if (sdsp_run_ends(dsp, &left, 11)) return SDSP_OK;
            [[fallthrough]];
        case 11:
            sdsp_write_endx(dsp, 3);
            sdsp_voice_advance(dsp, 4);
            sdsp_voice_latch_source(dsp, 6);
            if (sdsp_run_ends(dsp, &left, 12)) return SDSP_OK;
            [[fallthrough]];
        case 12:
            sdsp_write_outx(dsp, 3);
            sdsp_voice_output_right(dsp, 4);
            sdsp_voice_read_directory(dsp, 5);
            if (sdsp_run_ends(dsp, &left, 13)) return SDSP_OK;
            [[fallthrough]];
        case 13:
            sdsp_write_envx(dsp, 3);
            sdsp_voice_latch_outx(dsp, 4);
            sdsp_voice_fetch_and_run(dsp, 5);
            if (sdsp_run_ends(dsp, &left, 14)) return SDSP_OK;
            [[fallthrough]];
        case 14:
            sdsp_write_endx(dsp, 4);
            sdsp_voice_advance(dsp, 5);
            sdsp_voice_latch_source(dsp, 7);
            if (sdsp_run_ends(dsp, &left, 15)) return SDSP_OK;
            [[fallthrough]];
        case 15:
            sdsp_write_outx(dsp, 4);
            sdsp_voice_output_right(dsp, 5);
            sdsp_voice_read_directory(dsp, 6);
            if (sdsp_run_ends(dsp, &left, 16)) return SDSP_OK;
            [[fallthrough]];
        case 16:
            sdsp_write_envx(dsp, 4);
            sdsp_voice_latch_outx(dsp, 5);
            sdsp_voice_fetch_and_run(dsp, 6);
            if (sdsp_run_ends(dsp, &left, 17)) return SDSP_OK;
            [[fallthrough]];
        case 17:
            sdsp_voice_latch_source(dsp, 0);
            sdsp_write_endx(dsp, 5);
            sdsp_voice_advance(dsp, 6);
            if (sdsp_run_ends(dsp, &left, 18)) return SDSP_OK;
            [[fallthrough]];
        case 18:
            sdsp_write_outx(dsp, 5);
            sdsp_voice_output_right(dsp, 6);
            sdsp_voice_read_directory(dsp, 7);
            if (sdsp_run_ends(dsp, &left, 19)) return SDSP_OK;
            [[fallthrough]];
        case 19:
            sdsp_write_envx(dsp, 5);
            sdsp_voice_latch_outx(dsp, 6);
            sdsp_voice_fetch_and_run(dsp, 7);
            if (sdsp_run_ends(dsp, &left, 20)) return SDSP_OK;
            [[fallthrough]];
        case 20:
            sdsp_voice_latch_source(dsp, 1);
            sdsp_write_endx(dsp, 6);
            sdsp_voice_advance(dsp, 7);
            if (sdsp_run_ends(dsp, &left, 21)) return SDSP_OK;
            [[fallthrough]];
        case 21:
            sdsp_write_outx(dsp, 6);
            sdsp_voice_output_right(dsp, 7);
            sdsp_voice_read_directory(dsp, 0);
            if (sdsp_run_ends(dsp, &left, 22)) return SDSP_OK;
            [[fallthrough]];
        case 22:
            sdsp_voice_read_pitch_high(dsp, 0);
            sdsp_write_envx(dsp, 6);
            sdsp_voice_latch_outx(dsp, 7);
            sdsp_echo_read_left(dsp);
            if (sdsp_run_ends(dsp, &left, 23)) return SDSP_OK;
            [[fallthrough]];
        case 23:
            sdsp_write_endx(dsp, 7);
            sdsp_echo_read_right(dsp);
            if (sdsp_run_ends(dsp, &left, 24)) return SDSP_OK;
            [[fallthrough]];
        case 24:
            sdsp_write_outx(dsp, 7);
            sdsp_echo_fir_taps(dsp, 3, 5);
            if (sdsp_run_ends(dsp, &left, 25)) return SDSP_OK;
            [[fallthrough]];
        case 25:
            sdsp_voice_read_brr_bytes(dsp, 0);
            sdsp_write_envx(dsp, 7);
            sdsp_echo_fir_sum(dsp);
            if (sdsp_run_ends(dsp, &left, 26)) return SDSP_OK;
            [[fallthrough]];
        case 26:
            sdsp_echo_mix(dsp);
            if (sdsp_run_ends(dsp, &left, 27)) return SDSP_OK;
            [[fallthrough]];
        case 27:
            dsp->pmon_latch = static_cast<uint8_t>(dsp->regs[SDSP_REG_PMON] & 0xFE);
            if (const int status = sdsp_output_sample(dsp)) {
                dsp->sdsp_phase = 27;
                return status;
            }
            if (sdsp_run_ends(dsp, &left, 28)) return SDSP_OK;
            [[fallthrough]];
        case 28:
            dsp->non_latch = dsp->regs[SDSP_REG_NON];
            dsp->eon_latch = dsp->regs[SDSP_REG_EON];
            dsp->dir_latch = dsp->regs[SDSP_REG_DIR];
            dsp->echo_write_enabled = (dsp->regs[SDSP_REG_FLG] & 0x20) ? 0 : 1;
            if (sdsp_run_ends(dsp, &left, 29)) return SDSP_OK;
            [[fallthrough]];
        case 29:
            sdsp_toggle_alternate_frame(dsp);
            sdsp_echo_step29(dsp);
            if (sdsp_run_ends(dsp, &left, 30)) return SDSP_OK;
            [[fallthrough]];
        case 30:
            sdsp_latch_keys(dsp);
            sdsp_rate_counter_and_noise(dsp);
            sdsp_voice_run(dsp, 0);
            sdsp_echo_step30(dsp);
            if (sdsp_run_ends(dsp, &left, 31)) return SDSP_OK;
            [[fallthrough]];
        default:   // 31
            sdsp_voice_advance(dsp, 0);
            sdsp_voice_latch_source(dsp, 2);
            dsp->sdsp_phase = 0;
            --left;
            break;
        }
    }
    return SDSP_OK;
}

int sdsp_step(Sdsp* dsp)
{
    return sdsp_run_steps(dsp, 1);
}

// The first step that can fail is the step 27 that finds the ring full: the
// ring gains one frame at each step 27 and loses none while the steps run.
uint64_t sdsp_steps_before_stop(const Sdsp* dsp)
{
    if (!dsp || dsp->sdsp_stop) {
        return 0;
    }
    const uint64_t room = dsp->out_count < SDSP_RING_FRAMES ? SDSP_RING_FRAMES - dsp->out_count : 0;
    const uint64_t to_first_output = ((27u - dsp->sdsp_phase) & 31u) + 1;
    return to_first_output + SDSP_STEPS_PER_FRAME * room - 1;
}

uint8_t sdsp_active_voice_mask(const Sdsp* dsp)
{
    if (!dsp) {
        return 0;
    }
    uint8_t mask = 0;
    for (uint32_t v = 0; v < 8; ++v) {
        mask = static_cast<uint8_t>(mask | ((dsp->voices[v].keyed ? 1u : 0u) << v));
    }
    return mask;
}
