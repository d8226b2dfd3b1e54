// The audio output: moves the static core's 32,040 Hz stereo frames through
// the resampler into one looping playback ring (a DirectSound 8 secondary
// buffer), written at the output's own write cursor. It prebuffers before
// playback starts, keeps the queued audio near a target by bending the
// resampling ratio slowly (drift control), fades in after a resume, notices
// when the device has overtaken the write cursor, restores lost buffers and
// recovers from stale audio. There is one AudioOutput (in the shell state);
// only the UI thread uses it.
//
// Positions in the ring are byte offsets; every distance between two of them
// is taken modulo the ring's size, and frame counts are byte distances / 4.
// The output never writes over audio that the device has not played yet: a
// chunk that does not fit into the free part of the ring is refused.
#pragma once

#include <cstdint>
#include <type_traits>

#include "apu/sdsp.h"
#include "frontend/audio_dsound.h"
#include "frontend/audio_ring.h"
#include "frontend/resampler.h"

struct AudioSettings;
struct StaticCore;

inline constexpr uint32_t AUDIO_SOURCE_RATE = 32040;
inline constexpr uint32_t AUDIO_LATENCY_WINDOW = 60;
inline constexpr uint32_t AUDIO_READ_FRAMES = 4096;       // frames taken from the core per chunk
inline constexpr uint32_t AUDIO_CHUNK_FRAMES = 16384;     // output frames per chunk at most
inline constexpr uint32_t AUDIO_STALE_WINDOW_BYTES = 10000;
inline constexpr int32_t AUDIO_INTEGRAL_LIMIT = 3600;
inline constexpr uint32_t AUDIO_DEVICE_NAME_CAPACITY = 128;
inline constexpr uint32_t AUDIO_ERROR_TEXT_CAPACITY = 384;
inline constexpr wchar_t AUDIO_DEFAULT_DEVICE_NAME[] = L"Default Windows audio device";
// The status line's text after a pump that left the output stopped because
// a recovery could not clear the ring (audio_pump_frame returned 0).
inline constexpr wchar_t AUDIO_FAILURE_STATUS[] =
    L"Audio failure: the output could not recover from stale audio and has stopped. "
    L"Pause and play again to restart it.";

// The output's statistics, copied out whole by audio_get_stats. Zeroed by
// audio_open and audio_close.
struct AudioStats {
    uint64_t source_frames;     // core frames taken and written (per successful chunk)
    uint64_t host_frames;       // output-rate frames written into the ring
    uint64_t nonzero_samples;   // written samples (each channel) that are not 0
    uint64_t underruns;         // empty queue seen while playing, or a stale write cursor
    uint64_t write_failures;    // refused or failed chunks, failed Play calls, failed recovery clears
    uint64_t recoveries;        // stale-audio recoveries performed
    uint64_t dropped_frames;    // always 0
    uint64_t device_reopens;    // always 0
    uint32_t queue_frames;      // last measured frames from the play position to write_cursor
    uint32_t safe_frames;       // last measured frames from the device's write position to write_cursor
    uint32_t max_queue_frames;  // largest queue_frames since opening
    uint32_t target_frames;     // the target queue of this opening
    int32_t peak;               // largest absolute sample written (32768 for -32768)
    float ratio;                // current resampling ratio
    float average_latency_ms;   // last averaged queue in milliseconds
    int32_t output_rate;        // output rate of this opening
};

// Invariants while open (ring.ops set): ring_bytes is a multiple of 4;
// write_cursor < ring_bytes and a multiple of 4; unplayed_bytes < ring_bytes;
// window_index < averaging_frames; window_filled <= averaging_frames;
// -3600 <= integral <= 3600. Everything is zero while closed.
struct AudioOutput {
    AudioDsound dsound;            // the DirectSound objects behind ring when audio_open opened it
    AudioRing ring;                // the playback ring; the output is open exactly while ring.ops is set
    Resampler resampler;
    uint32_t ring_bytes;
    uint32_t write_cursor;         // byte offset where the next chunk goes
    // Bytes of this output's audio that the device has not played yet, as far
    // as the last measure knows. Between writes the queue can only shrink, so
    // a measured queue above this means the play position has run past
    // write_cursor (a stall longer than the queue): that audio is stale.
    uint32_t unplayed_bytes;
    uint32_t target_frames;
    uint32_t latency_window[AUDIO_LATENCY_WINDOW];
    uint32_t window_index;
    uint32_t window_filled;
    int32_t integral;              // slow-correction counter, -3600 ... 3600
    int32_t paused;
    int32_t playing;
    int32_t prebuffering;
    // Set when a recovery could not clear the ring and left the output
    // stopped; cleared by audio_resume, audio_flush and audio_open.
    int32_t failed;
    // Copies of the settings taken at opening.
    int32_t volume_percent;
    int32_t latency_enabled;
    int32_t output_sample_rate;
    int32_t drift_correction_enabled;
    int32_t drift_tolerance_ms;
    int32_t max_rate_adjustment_ppm;
    int32_t averaging_frames;      // 1 ... 60
    int32_t integral_correction_enabled;
    int32_t recovery_enabled;
    int32_t recovery_threshold_ms;
    int32_t realign_on_underrun;
    int32_t clear_on_pause;        // copied, never acted on
    uint32_t fade_remaining;       // output frames of the resume fade still to go
    uint32_t fade_length;
    int32_t queue_was_empty;       // 1 while the last measured queue was 0
    double rate_ratio;             // current resampling ratio, 1.0 nominal
    wchar_t device_name[AUDIO_DEVICE_NAME_CAPACITY];
    AudioStats stats;
};

static_assert(std::is_standard_layout_v<AudioStats> && std::is_trivially_copyable_v<AudioStats>);
static_assert(std::is_standard_layout_v<AudioOutput> && std::is_trivially_copyable_v<AudioOutput>);

// Where the pump takes its frames from: the core's audio FIFO in the
// program, a scripted source in tests.
struct AudioSource {
    void* user;
    uint64_t (*queued)(void* user);
    uint64_t (*read)(void* user, SdspFrame* frames, uint64_t max);
};

// Every operation takes the output first and does nothing (or answers 0) for
// null.

// Zero the whole object.
void audio_init(AudioOutput* output);
// Open the DirectSound output for the settings: 1 on success, and also when
// audio is disabled (nothing is opened then); 0 with the error text
// ("<step> (DirectSound error 0x........)") on failure, everything closed.
// A new output is paused and prebuffering; audio_resume starts it.
int audio_open(AudioOutput* output, const AudioSettings* settings, void* owner_window, wchar_t* error,
               uint32_t capacity);
// audio_open with another opener of the ring (tests use a fake ring).
int audio_open_with(AudioOutput* output, const AudioSettings* settings, const AudioRingOpener* opener,
                    void* owner_window, wchar_t* error, uint32_t capacity);
// Stop and release the ring and what stands behind it, then zero the object
// (statistics included).
void audio_close(AudioOutput* output);
int audio_is_open(const AudioOutput* output);
// When open and not paused: Stop; paused only when Stop succeeded.
void audio_pause(AudioOutput* output);
// When open and paused: unpause, restart the fade, and Play at once when half
// the target is queued, else leave it to the pump.
void audio_resume(AudioOutput* output);
// When open: stop, clear the ring and prebuffer again; paused is kept.
void audio_flush(AudioOutput* output);

// Drain the source into the ring and do the bookkeeping; with drift, also
// the second stale test and the drift control. A null source only checks for
// an empty queue. Returns 0 when this pump left the output stopped by a
// failed recovery (the caller shows AUDIO_FAILURE_STATUS), else 1.
int audio_pump(AudioOutput* output, const AudioSource* source, int drift);
// The end-of-frame pump with drift control, from the core's FIFO. Returns as
// audio_pump.
int audio_pump_frame(AudioOutput* output, StaticCore* core);
// The in-frame pump without drift control; frame_audio_callback calls it.
void audio_pump_samples(AudioOutput* output, StaticCore* core);

// Copy the statistics; a null output gives zeros, a null destination nothing.
void audio_get_stats(const AudioOutput* output, AudioStats* stats);
// Frames of this output's audio still to be played; 0 when closed or when the
// position cannot be read (and 0 once the device has run past write_cursor).
uint32_t audio_queued_frames(AudioOutput* output);
// Restore a lost ring, zero it, put the play position and write_cursor at 0.
// 1 on success.
int audio_clear_ring(AudioOutput* output);
// Write count interleaved stereo frames at write_cursor. Refused (0) when
// closed, for no frames, when the chunk is larger than the free part of the
// ring, or when the position cannot be read. A write cursor that the device
// has overtaken counts an underrun and, with RealignOnUnderrun, moves to the
// device's write position first. 1 on success.
int audio_write_chunk(AudioOutput* output, const SdspFrame* frames, uint32_t count);
// One step of the drift control with the queue just measured (frames):
// averaging window, ratio, integral and stale-audio recovery.
void audio_drift_control(AudioOutput* output, uint32_t queue_frames);
// Forget the drift state: window, integral, ratio 1.0, resampler reset.
void audio_drift_reset(AudioOutput* output);
// "<text> (DirectSound error 0x%08lX)" ("Audio error" for null text), cut
// to the buffer; nothing for a null buffer or a capacity of 0.
void audio_format_error(wchar_t* buffer, uint32_t capacity, const wchar_t* text, int32_t code);
