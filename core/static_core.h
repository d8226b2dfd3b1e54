// The static core API: the only door between the frontend and the machine.
// A StaticCore wraps one Machine and a private copy of the verified ROM image
// and offers creation with the exact-image check, power-on and reset, running
// frames with the pad word, the published picture converted for
// presentation, an audio FIFO filled from the S-DSP output ring, the last
// error text and the diagnostic log.
//
// Results are 1 for success and 0 for failure, with the reason as text. Text
// is narrow UTF-8. An operation that takes an error buffer writes its message
// with a truncating "%s" print and stores NUL in the buffer's last byte; a
// null buffer or a capacity of 0 gets nothing; core_create, core_reset and
// core_write_diagnostics write the empty text on success.
//
// Once the machine has stopped fail-closed every run refuses until the next
// power-on (core_reset). Nothing here allocates after core_create, starts a
// thread or takes a lock: core_create may run on any thread, every other call
// belongs to the one thread that owns the handle.
#pragma once

#include <cstdint>
#include <type_traits>

#include "apu/sdsp.h"

struct Machine;

inline constexpr uint32_t CORE_FRAME_WIDTH = 256;
inline constexpr uint32_t CORE_FRAME_HEIGHT = 224;                 // presented lines
inline constexpr uint32_t CORE_PRESENTED_PIXELS = CORE_FRAME_WIDTH * CORE_FRAME_HEIGHT;    // 57,344
inline constexpr uint32_t CORE_AUDIO_FIFO_FRAMES = 8192;
inline constexpr uint32_t CORE_TEXT_CAPACITY = 4096;
inline constexpr uint32_t CORE_STATUS_TEXT_CAPACITY = 192;
inline constexpr uint64_t CORE_ROM_SIZE = 1048576;
// Dispatch steps one frame may take before the run stops.
inline constexpr uint64_t CORE_FRAME_STEP_LIMIT = 10000000;
// The run looks at the S-DSP output ring after every 256th step and drains
// it then when at least 128 frames wait; a drain moves 512 frames a batch.
inline constexpr uint64_t CORE_AUDIO_POLL_STEPS = 256;
inline constexpr uint64_t CORE_AUDIO_POLL_MINIMUM = 128;
inline constexpr uint64_t CORE_AUDIO_DRAIN_BATCH = 512;

// The core. Allocated zeroed by core_create and owned by the caller until
// core_destroy. Invariants: machine and rom are both set for a created core;
// read_index and write_index are below 8,192 and queued at most 8,192, the
// queued frames lying from read_index on (wrapping); while queued is 0,
// write_index equals read_index; frame_valid is 1 only while presentation
// holds a whole converted frame; text is NUL-terminated (at most 4,095
// characters) and holds the last error or stop text.
struct StaticCore {
    Machine* machine;
    Machine* snapshot;  // the machine at the start of the frame being run (may be null)
    uint8_t* rom;                                             // 1,048,576 bytes, the verified image
    uint32_t presentation[CORE_PRESENTED_PIXELS];             // 0xFF000000 | R << 16 | G << 8 | B, top line first
    SdspFrame audio_fifo[CORE_AUDIO_FIFO_FRAMES];
    uint64_t read_index;       // next frame to read
    uint64_t write_index;      // next slot to fill
    uint64_t queued;           // frames in the FIFO
    uint32_t frame_number;     // published-frame counter after the last completed frame, 0xFFFFFFFF once it no longer fits
    uint64_t dispatch_total;   // dispatch steps run since power-on
    uint32_t frame_valid;      // 1 once presentation holds a converted frame
    uint32_t stopped;          // 1 after a fail-closed stop, until the next power-on
    uint32_t overflow;         // 1 after the FIFO dropped frames, until cleared
    uint64_t dropped_frames;   // frames dropped by the FIFO since power-on
    uint32_t reference_mode;   // 1: the machine runs every tick on its own (core_set_reference_mode)
    char text[CORE_TEXT_CAPACITY];
};

static_assert(std::is_standard_layout_v<StaticCore> && std::is_trivially_copyable_v<StaticCore>);

// What a run reports when the caller passes one.
struct FrameStatus {
    uint8_t valid;                  // 1
    uint8_t presented;              // the core's frame_valid
    uint16_t pad_input;             // the pad word of the call
    uint32_t previous_frame_number; // the frame number when the call began
    uint32_t frame_number;          // the frame number after the call
    char text[CORE_STATUS_TEXT_CAPACITY];  // always empty
};

// Called by a run after each move of S-DSP frames into the audio FIFO, so
// that the caller can take them out with core_read_audio. It must not change
// the machine: a frame in which the APU stops is run again from its start
// (see run_one_frame in core.cpp), and the callbacks already made are not
// made again.
using CoreAudioCallback = void (*)(StaticCore* core, void* user);

// Verify the image (exactly 1,048,576 bytes whose SHA-256 is the build's
// expected digest), allocate the core, its Machine and its ROM copy, and power
// on. *out is set to null first (when out is given). A failed creation leaves
// nothing allocated.
int core_create(StaticCore** out, const uint8_t* rom, uint64_t size, char* error, uint64_t capacity);
// Free the Machine, the ROM copy and the core; null is ignored.
void core_destroy(StaticCore* core);
// 1 when this build holds the game's recompiled program and the digest of the
// image it was made from; 0 in a build without the game, which refuses every
// image with CORE_NO_PROGRAM_MESSAGE however right the image is.
int core_program_present();
// The refusal of a build without the game: says what the build lacks and how
// to make one that plays, never that the user's image is wrong.
inline constexpr char CORE_NO_PROGRAM_MESSAGE[] =
    "This program was built without the game, so it cannot run any ROM. "
    "Build it from your image with: bash scripts/run.sh /path/to/image";
// Power the Machine on from the ROM copy and clear the run state (internal to
// core_create and core_reset). 0, with the stop text, when construction failed.
int core_power_on(StaticCore* core);
// Power on again: the only way back from a stop.
int core_reset(StaticCore* core, char* error, uint64_t capacity);
// The reference mode (1) or the fast paths (0, the default) from now on, kept
// across power-on: in the reference mode no time passes unobserved, not even
// in part, so every tick runs on its own; the APU runs cycle by cycle, the
// PPU composes every pixel afresh and the code guard searches every row.
// What the machine does is the same in both; the reference mode is there to
// show it. Null is ignored.
void core_set_reference_mode(StaticCore* core, int on);

// Run count frames with the pad word on port 0. 0 without a core or while
// stopped (text unchanged), and 0 after a stop in this run (the stop text in
// the core's text); else 1, with status filled when given.
int core_run_frame(StaticCore* core, uint16_t pad, uint32_t count, CoreAudioCallback callback,
                   void* user, FrameStatus* status);

// Move the waiting S-DSP output frames into the FIFO, 512 at a time, the
// oldest FIFO frames giving way when a batch does not fit. 0 after a stop
// (an unknown sample refuses its whole batch), else 1; 0 for a null core.
int core_drain_audio(StaticCore* core);
// Move up to max frames out of the FIFO, oldest first; returns how many.
uint64_t core_read_audio(StaticCore* core, SdspFrame* frames, uint64_t max);
uint64_t core_audio_queued(const StaticCore* core);
// Empty the FIFO; returns the number of frames discarded.
uint64_t core_clear_audio_queue(StaticCore* core);
uint32_t core_audio_overflowed(const StaticCore* core);
void core_clear_audio_overflow(StaticCore* core);
uint64_t core_dropped_audio_frames(const StaticCore* core);

uint32_t core_frame_number(const StaticCore* core);
// The presentation frame (256 x 224), or null for a null core or until a frame
// has been converted since power-on.
const uint32_t* core_frame_pixels(const StaticCore* core);
uint32_t core_frame_width();

// The core's text, or "No Kestrova static core is loaded." for a null core.
const char* core_last_error(const StaticCore* core);

// Snapshots are not offered: both always answer 0 with their fixed message.
int core_save_state(StaticCore* core, const char* path, char* error, uint64_t capacity);
int core_load_state(StaticCore* core, const char* path, char* error, uint64_t capacity);

// Write the diagnostic log to a UTF-8 path (diag_write_log).
int core_write_diagnostics(StaticCore* core, const char* path, char* error, uint64_t capacity);

// Replace the core's text with the stop text: the message and a summary of the
// machine, or the message alone without a Machine. Nothing for a null core.
void core_set_stop_text(StaticCore* core, const char* message);

// The error-text convention: message into error by a truncating "%s" print,
// NUL in the last byte; nothing for a null buffer or a capacity of 0.
void core_write_error(char* error, uint64_t capacity, const char* message);
