// The S-DSP: eight voices that play BRR-compressed samples from ARAM with
// pitch (and pitch modulation), Gaussian interpolation, noise and ADSR or GAIN
// envelopes, mixed into a main and an echo bus; the echo unit (a buffer in
// ARAM, an 8-tap FIR filter and feedback); the final stereo mix with master
// and echo volumes and mute; and the output ring the static core drains.
//
// The unit is modelled clock by clock. One sdsp_step runs one of 32 pipeline
// steps (sdsp_phase 0-31); the APU runs one step per S-SMP cycle, so one
// stereo frame enters the ring every 32 steps (32,040 frames a second). The
// work of the voices is interleaved over the 32 steps in a fixed order, and
// the order is behaviour: the S-SMP reads and writes the registers between
// steps.
//
// The model tracks knowledge instead of stopping on it. Every value built from
// ARAM or from a register carries a known flag; an unknown ARAM byte reads as 0
// with its flag clear, and the flags travel through every sum into the output
// frames. The only stop caused by unknown data is an S-SMP read of a register
// whose known bit is clear; the other stop is a full output ring.
//
// The S-DSP does not own ARAM: sdsp_init is given pointers to the APU's ARAM
// (65,536 bytes) and its known bitmap (8,192 bytes, bit a & 7 of byte a >> 3).
// It reads both, and its echo writes change both.
#pragma once

#include <cstdint>
#include <type_traits>

// Status values of the S-DSP operations. 0 is success; a stop code, once
// recorded in sdsp_stop, is sticky until the next sdsp_init.
enum SdspStatus : uint32_t {
    SDSP_OK = 0,
    SDSP_ARGUMENT = 1,               // null Sdsp or result pointer; never recorded as a stop
    SDSP_STOP_UNKNOWN_REGISTER = 2,  // S-SMP read of a register whose known bit is clear
    SDSP_STOP_RING_FULL = 4,         // a frame was produced while the output ring held 8,192
};

// envelope_mode of a voice.
enum SdspEnvelopeMode : uint8_t {
    ENVELOPE_RELEASE = 0,
    ENVELOPE_ATTACK = 1,
    ENVELOPE_DECAY = 2,
    ENVELOPE_SUSTAIN = 3,
};

// Register numbers. Voice v's registers are v * 16 + the SDSP_VREG_* offset.
inline constexpr uint8_t SDSP_VREG_VOLL = 0x0;
inline constexpr uint8_t SDSP_VREG_VOLR = 0x1;
inline constexpr uint8_t SDSP_VREG_PITCHL = 0x2;
inline constexpr uint8_t SDSP_VREG_PITCHH = 0x3;
inline constexpr uint8_t SDSP_VREG_SRCN = 0x4;
inline constexpr uint8_t SDSP_VREG_ADSR1 = 0x5;
inline constexpr uint8_t SDSP_VREG_ADSR2 = 0x6;
inline constexpr uint8_t SDSP_VREG_GAIN = 0x7;
inline constexpr uint8_t SDSP_VREG_ENVX = 0x8;
inline constexpr uint8_t SDSP_VREG_OUTX = 0x9;

inline constexpr uint8_t SDSP_REG_MVOLL = 0x0C;
inline constexpr uint8_t SDSP_REG_MVOLR = 0x1C;
inline constexpr uint8_t SDSP_REG_EVOLL = 0x2C;
inline constexpr uint8_t SDSP_REG_EVOLR = 0x3C;
inline constexpr uint8_t SDSP_REG_KON = 0x4C;
inline constexpr uint8_t SDSP_REG_KOFF = 0x5C;
inline constexpr uint8_t SDSP_REG_FLG = 0x6C;   // bit 7 soft reset, 6 mute, 5 echo write disable, 4-0 noise rate
inline constexpr uint8_t SDSP_REG_ENDX = 0x7C;
inline constexpr uint8_t SDSP_REG_EFB = 0x0D;
inline constexpr uint8_t SDSP_REG_PMON = 0x2D;
inline constexpr uint8_t SDSP_REG_NON = 0x3D;
inline constexpr uint8_t SDSP_REG_EON = 0x4D;
inline constexpr uint8_t SDSP_REG_DIR = 0x5D;
inline constexpr uint8_t SDSP_REG_ESA = 0x6D;
inline constexpr uint8_t SDSP_REG_EDL = 0x7D;
inline constexpr uint8_t SDSP_REG_C0 = 0x0F;    // FIR coefficient k is at k * 16 + 0x0F

inline constexpr uint32_t SDSP_RING_FRAMES = 8192;   // capacity of the output ring
inline constexpr uint32_t SDSP_STEPS_PER_FRAME = 32;
inline constexpr uint64_t SDSP_FNV1A64_BASIS = 0xcbf29ce484222325ull;
inline constexpr uint64_t SDSP_FNV1A64_PRIME = 0x100000001b3ull;

// One stereo output frame.
struct SdspFrame {
    int16_t left;
    int16_t right;
};

// One echo sample pair of the FIR history, and its known flags.
struct SdspEchoPair {
    int16_t left;
    int16_t right;
};
struct SdspEchoKnown {
    uint8_t left;
    uint8_t right;
};

// One voice. decoded is a ring of 12 BRR samples, each stored as twice the
// 15-bit sample (so always even); decode_pos (0, 4 or 8) is where the next
// group of four goes, which is also the oldest group. block_offset is 1, 3, 5
// or 7. sample_pos has 12 fraction bits and never exceeds 0x7FFF. envelope
// stays in 0..0x7FF; raw_envelope is the last value computed before clamping.
// keyed is set at the first key-on and never cleared: only a keyed voice
// decodes BRR.
struct SdspVoice {
    int16_t decoded[12];
    uint8_t decoded_known[12];
    uint16_t block_addr;
    uint16_t block_offset;
    uint8_t block_addr_known;
    uint32_t sample_pos;
    uint8_t position_known;
    int32_t envelope;
    int32_t raw_envelope;
    uint8_t decode_pos;
    uint8_t keyon_countdown;   // 5 at key-on, one less each frame down to 0
    uint8_t envelope_mode;     // SdspEnvelopeMode
    uint8_t keyed;
    uint8_t envx_level;        // envelope >> 4 as of the voice's last run
};

// The S-DSP. Field order is fixed. Shared latches (srcn_latch to outx_value,
// pitch_latch, voice_output) hold the state of whichever voice the pipeline is
// working on; the step table keeps the voices from overlapping in them.
struct Sdsp {
    uint8_t* aram;         // the APU's ARAM, 65,536 bytes
    uint8_t* aram_known;   // its known bitmap, 8,192 bytes
    uint8_t regs[128];
    uint8_t reg_known[16];   // bit r & 7 of byte r >> 3; only OUTX and ENDX ever become unknown
    SdspVoice voices[8];

    uint8_t sdsp_phase;        // step to run next, 0-31
    uint8_t alternate_frame;   // toggled at step 29; key-on and key-off are taken only while 1
    uint8_t keyon_mask;        // voices to key on, taken at step 30
    uint8_t keyon_request;     // last KON value less the voices already being keyed on
    uint8_t keyoff_mask;       // KOFF taken at step 30
    uint8_t pmon_latch;        // PMON & 0xFE, step 27
    uint8_t non_latch;         // NON, step 28
    uint8_t eon_latch;         // EON, step 28
    uint8_t dir_latch;         // DIR, step 28
    uint8_t esa_latch;         // ESA, step 29
    uint8_t echo_write_enabled;   // FLG bit 5 clear, taken at steps 28 and 29
    uint8_t srcn_latch;
    uint8_t adsr1_latch;
    uint8_t header_latch;
    uint8_t header_known;
    uint8_t data_latch;
    uint8_t data_known;
    uint8_t loop_bits;         // the voice's bit when its block ended with the end flag, else 0
    uint8_t loop_bits_known;
    uint8_t endx_value;
    uint8_t endx_known;
    uint8_t envx_value;
    uint8_t outx_value;
    uint8_t outx_known;
    uint16_t rate_counter;     // 30719 down to 0, stepped at step 30
    uint16_t noise_lfsr;       // 15 bits
    uint16_t dir_entry_addr;
    uint16_t directory_addr;
    uint8_t directory_addr_known;
    uint16_t pitch_latch;
    uint8_t pitch_known;
    int32_t voice_output;      // output of the voice run last
    uint8_t voice_output_known;

    // Mix and echo state. main_sum[0] holds the final left output after step
    // 26. fir_history holds the last eight echo samples read, each halved;
    // fir_pos is the newest. echo_index is a multiple of 4 below echo_size
    // (or 0), echo_size is EDL x 2048 as taken when echo_index was last 0.
    int32_t main_sum[2];
    uint8_t main_known[2];
    int32_t echo_sum[2];
    uint8_t echo_sum_known[2];
    SdspEchoPair fir_history[8];
    SdspEchoKnown fir_history_known[8];
    uint8_t fir_pos;
    int32_t fir_sum[2];
    uint8_t fir_sum_known[2];
    uint16_t sdsp_echo_pointer;
    uint16_t echo_index;
    uint16_t echo_size;

    // The output ring: out_count frames wait from out_read on; out_write is the
    // next free slot. Indexes wrap with & 0x1FFF.
    SdspFrame out_frames[SDSP_RING_FRAMES];
    uint8_t out_known[SDSP_RING_FRAMES];
    uint64_t out_read;
    uint64_t out_write;
    uint64_t out_count;

    uint64_t pcm_fnv1a64;       // FNV-1a-64 over every frame put into the ring
    uint64_t frames_produced;   // frames put into the ring since sdsp_init
    uint64_t frames_unknown;    // of those, the frames whose known flag is clear
    uint32_t sdsp_stop;         // 0 while running; SdspStatus stop code, sticky
};

static_assert(std::is_standard_layout_v<Sdsp> && std::is_trivially_copyable_v<Sdsp>);
static_assert(std::is_standard_layout_v<SdspVoice> && std::is_trivially_copyable_v<SdspVoice>);

// Compiled-in tables. sdsp_counter_rates[r] is the period of rate r in frames
// (rate 0 never fires); sdsp_counter_offsets[r] shifts its phase against the
// global rate counter. sdsp_gauss_table is the interpolation kernel, rising
// from 0 to 1305.
extern const uint16_t sdsp_counter_rates[32];
extern const uint16_t sdsp_counter_offsets[32];
extern const int16_t sdsp_gauss_table[512];

// ---- The unit's operations (validate their arguments) ----

// Resets the S-DSP: all registers known 0 but FLG = $E0, no voice keyed, all
// voices released at envelope 0, the ring empty and the digest at the basis.
// Stores the ARAM pointers. Nothing for a null Sdsp.
void sdsp_init(Sdsp* dsp, uint8_t* aram, uint8_t* aram_known);

// Runs sdsp_step n times; returns the first nonzero result at once, else 0.
int sdsp_run_steps(Sdsp* dsp, uint32_t n);

// How many steps can run from here before one fails, as long as nothing but
// the steps touches the S-DSP (no register access, no frame taken out of the
// ring): 0 for a stopped S-DSP (or a null one).
uint64_t sdsp_steps_before_stop(const Sdsp* dsp);

// Runs pipeline step sdsp_phase and advances the phase. A stopped S-DSP does
// nothing and returns its stop code; a full ring at step 27 stops it there.
int sdsp_step(Sdsp* dsp);

// S-SMP access to register address & 0x7F (through $F2/$F3). A read of a
// register whose known bit is clear records SDSP_STOP_UNKNOWN_REGISTER. On a
// stopped S-DSP both return the stop code and change nothing.
int sdsp_reg_read(Sdsp* dsp, uint8_t address, uint8_t* out);
int sdsp_reg_write(Sdsp* dsp, uint8_t address, uint8_t value);

// Frames waiting in the output ring (0 for a null Sdsp).
uint64_t sdsp_output_available(const Sdsp* dsp);

// Moves up to max frames out of the ring, oldest first, into frames (and their
// known flags into known unless it is null). Returns the number moved.
uint64_t sdsp_output_pop(Sdsp* dsp, SdspFrame* frames, uint8_t* known, uint64_t max);

// The keyed-voice mask for the diagnostics: bit v set when voice v is keyed.
uint8_t sdsp_active_voice_mask(const Sdsp* dsp);

// ---- Pipeline stages ----
// Called by the step table of sdsp_step with a valid Sdsp and voice 0-7; they
// do not validate. Exposed so that the unit's tests can drive one stage.

int sdsp_rate_fires(const Sdsp* dsp, uint32_t rate);            // rate 0-31 fires at the current rate counter
void sdsp_rate_counter_and_noise(Sdsp* dsp);                     // step 30: counter down, noise shift
void sdsp_voice_latch_source(Sdsp* dsp, uint32_t v);            // A
void sdsp_voice_read_directory(Sdsp* dsp, uint32_t v);          // B
void sdsp_voice_read_pitch_high(Sdsp* dsp, uint32_t v);         // C1
void sdsp_voice_read_brr_bytes(Sdsp* dsp, uint32_t v);          // C2
void sdsp_voice_run(Sdsp* dsp, uint32_t v);                     // C3
void sdsp_voice_advance(Sdsp* dsp, uint32_t v);                 // D
void sdsp_voice_output_right(Sdsp* dsp, uint32_t v);            // E
void sdsp_voice_latch_outx(Sdsp* dsp, uint32_t v);              // F
void sdsp_write_endx(Sdsp* dsp, uint32_t v);                    // G
void sdsp_write_outx(Sdsp* dsp, uint32_t v);                    // H
void sdsp_write_envx(Sdsp* dsp, uint32_t v);                    // I
void sdsp_brr_decode(Sdsp* dsp, uint32_t v);                    // four samples into voice v's ring
int32_t sdsp_interpolate(const SdspVoice* voice, uint8_t* known);  // source sample at sample_pos
void sdsp_envelope(Sdsp* dsp, uint32_t v);                      // ADSR/GAIN/release update

void sdsp_voice_output(Sdsp* dsp, uint32_t v, uint32_t channel);   // mix voice v into channel 0 (left) or 1
void sdsp_echo_read_left(Sdsp* dsp);    // step 22
void sdsp_echo_read_right(Sdsp* dsp);   // step 23
void sdsp_echo_fir_taps(Sdsp* dsp, uint32_t first, uint32_t last);   // adds taps first..last to both sums
void sdsp_echo_fir_sum(Sdsp* dsp);      // step 25
void sdsp_echo_mix(Sdsp* dsp);          // step 26
void sdsp_echo_step29(Sdsp* dsp);       // step 29: buffer index, left echo write, ESA latch
void sdsp_echo_step30(Sdsp* dsp);       // step 30: right echo write
int sdsp_output_sample(Sdsp* dsp);      // step 27: the output frame into the ring
void sdsp_echo_write(Sdsp* dsp, uint16_t address, int32_t value, uint8_t known);
