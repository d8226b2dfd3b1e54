// The static core API: creation with the exact-image check, power-on and
// reset, running frames, the presentation frame and the texts. The audio FIFO
// is in core_audio.cpp, the summary and the log behind the stop text and
// core_write_diagnostics in diag.cpp.
#include "core/static_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/diag.h"
#include "core/expected_digest.h"
#include "core/machine.h"
#include "core/scpu_step.h"
#include "core/sha256.h"

namespace {

constexpr char kWrongSizeMessage[] = "Select the exact supported 1 MiB Kestrova Europe ROM.";
constexpr char kWrongDigestMessage[] = "The ROM SHA-256 does not match the supported Kestrova Europe image.";
constexpr char kOutOfMemoryMessage[] = "Out of memory creating the static core.";
constexpr char kPowerOnMessage[] = "Kestrova static core could not power on.";
constexpr char kNoCoreMessage[] = "No Kestrova static core is loaded.";
constexpr char kStepLimitMessage[] = "Kestrova exceeded the per-frame static dispatch limit.";
constexpr char kStepFailedMessage[] = "Kestrova static core stopped before the next frame.";
constexpr char kIncompleteFrameMessage[] = "Kestrova did not publish a complete 256x224 frame.";
constexpr char kUnknownPixelMessage[] = "Kestrova published an unknown visible pixel.";
constexpr char kNotExposedMessage[] = "This operation is not exposed by the Kestrova static core.";

// A fail-closed stop of the run: stopped first, then the stop text.
int stop_run(StaticCore* core, const char* message)
{
    core->stopped = 1;
    core_set_stop_text(core, message);
    return 0;
}

// The image must hash to the build's expected digest.
bool image_is_supported(const uint8_t* rom, uint64_t size)
{
    uint8_t digest[SHA256_DIGEST_SIZE];
    if (!sha256_digest(rom, size, digest))
        return false;
    return expected_digest_present != 0 &&
           std::memcmp(digest, expected_digest_sha256, EXPECTED_DIGEST_SIZE) == 0;
}

// A BGR555 pixel for display: each 5-bit channel v widened to
// (v << 3) | (v >> 2), bit 15 ignored.
uint32_t present_pixel(uint16_t pixel)
{
    const uint32_t r = pixel & 0x1F;
    const uint32_t g = (pixel >> 5) & 0x1F;
    const uint32_t b = (pixel >> 10) & 0x1F;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

// Convert the published frame's 224 visible lines, read where the PPU keeps
// it. Every visible pixel's known bit is checked before anything is
// converted, so a refused frame leaves the previous presentation frame whole.
int present_frame(StaticCore* core)
{
    const uint8_t* known = nullptr;
    int16_t width = 0;
    uint16_t height = 0;
    uint64_t counter = 0;
    const uint16_t* pixels = machine_published_frame(core->machine, &known, &width, &height, &counter);
    if (pixels == nullptr || width != static_cast<int16_t>(CORE_FRAME_WIDTH) || height < CORE_FRAME_HEIGHT)
        return stop_run(core, kIncompleteFrameMessage);
    // All 256 pixels of a line use all 32 bitmap bytes of that line.
    for (uint32_t i = 0; i < CORE_FRAME_HEIGHT * (CORE_FRAME_WIDTH / 8); ++i) {
        if (known[i] != 0xFF)
            return stop_run(core, kUnknownPixelMessage);
    }
    for (uint32_t i = 0; i < CORE_PRESENTED_PIXELS; ++i)
        core->presentation[i] = present_pixel(pixels[i]);
    core->frame_number = counter > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(counter);
    core->frame_valid = 1;
    return 1;
}

// The S-DSP's frames that a poll drained before: taken off the output ring
// again, as the drain took them, but not queued a second time.
void drop_drained_audio(Machine* machine)
{
    SdspFrame batch[CORE_AUDIO_DRAIN_BATCH];
    uint8_t known[CORE_AUDIO_DRAIN_BATCH];
    while (machine_audio_available(machine) != 0 &&
           machine_audio_read(machine, batch, known, CORE_AUDIO_DRAIN_BATCH) != 0) {
    }
}

enum FrameRun { FRAME_RUN_DONE, FRAME_RUN_STOPPED, FRAME_RUN_DRAIN_FAILED, FRAME_RUN_AGAIN };

// The dispatch steps of one frame until the PPU publishes, feeding the audio
// FIFO along the way. While the APU catches up, it is caught up at every
// poll and at the end; a catch-up that finds the APU stopped answers
// FRAME_RUN_AGAIN, and nothing the caller can see has changed but what the
// polls drained. Polls that drained in such a run (*drains) drop their
// frames when the frame runs again.
FrameRun run_frame_steps(StaticCore* core, CoreAudioCallback callback, void* user, bool catching_up,
                         uint32_t* drains, uint32_t replayed, uint64_t* steps, const char** stop)
{
    Machine* machine = core->machine;
    const uint64_t start_counter = machine->ppu.published_counter;
    FrameRun outcome = FRAME_RUN_DONE;
    for (;;) {
        const int result = machine_step(machine);
        if (catching_up && machine->apu.catch_up_failed)
            return FRAME_RUN_AGAIN;
        if (result != 0) {
            *stop = kStepFailedMessage;
            outcome = FRAME_RUN_STOPPED;
            break;
        }
        ++*steps;
        if (machine->ppu.published_counter != start_counter)
            break;
        if (*steps % CORE_AUDIO_POLL_STEPS == 0) {
            if (catching_up && !apu_catch_up(&machine->apu))
                return FRAME_RUN_AGAIN;
            if (machine_audio_available(machine) >= CORE_AUDIO_POLL_MINIMUM) {
                if (*drains < replayed) {
                    drop_drained_audio(machine);
                } else {
                    if (!core_drain_audio(core)) {
                        outcome = FRAME_RUN_DRAIN_FAILED;
                        break;
                    }
                    if (callback != nullptr)
                        callback(core, user);
                }
                ++*drains;
            }
        }
        if (*steps >= CORE_FRAME_STEP_LIMIT) {
            *stop = kStepLimitMessage;
            outcome = FRAME_RUN_STOPPED;
            break;
        }
        // A proven spin passes its repetitions at once, short of the next
        // audio poll and of the step limit, which then come at their own steps.
        if (machine->spin.proven) {
            const uint64_t to_poll = CORE_AUDIO_POLL_STEPS - 1 - *steps % CORE_AUDIO_POLL_STEPS;
            *steps += scpu_spin_pass(machine, std::min(to_poll, CORE_FRAME_STEP_LIMIT - 1 - *steps));
        }
    }
    if (catching_up && !apu_end_catch_up(&machine->apu))
        return FRAME_RUN_AGAIN;
    return outcome;
}

// Run one frame: dispatch steps until the PPU publishes, feeding the audio
// FIFO along the way; then drain once more and present the frame. 0 after a
// stop, with the stop text set.
//
// The APU is caught up only where it can be seen (its ports, the audio polls,
// the end of the frame), so that the S-CPU's time passes in long unobserved
// moves instead of stopping for every S-SMP cycle. A cycle that stops the APU is
// found only at the next catch-up, after its tick: then the machine is put
// back as it was at the start of the frame and the frame runs again with
// every APU callback at its own tick, as if it had never caught up.
int run_one_frame(StaticCore* core, uint16_t pad, CoreAudioCallback callback, void* user)
{
    Machine* machine = core->machine;
    machine_set_pad(machine, 0, pad);
    // The reference mode runs every APU callback at its own tick.
    bool catching_up = core->snapshot != nullptr && core->reference_mode == 0;
    if (catching_up) {
        std::memcpy(core->snapshot, machine, sizeof *machine);
        apu_begin_catch_up(&machine->apu);
    }
    uint32_t replayed = 0;
    uint64_t steps = 0;
    const char* stop = nullptr;
    FrameRun outcome;
    for (;;) {
        uint32_t drains = 0;
        steps = 0;
        stop = nullptr;
        outcome = run_frame_steps(core, callback, user, catching_up, &drains, replayed, &steps, &stop);
        if (outcome != FRAME_RUN_AGAIN)
            break;
        std::memcpy(machine, core->snapshot, sizeof *machine);
        catching_up = false;
        replayed = drains;
    }
    core->dispatch_total += steps;
    if (outcome == FRAME_RUN_DRAIN_FAILED)
        return 0;
    if (stop != nullptr)
        return stop_run(core, stop);
    if (!core_drain_audio(core))
        return 0;
    if (callback != nullptr)
        callback(core, user);
    return present_frame(core);
}

} // namespace

void core_write_error(char* error, uint64_t capacity, const char* message)
{
    if (error == nullptr || capacity == 0)
        return;
    const size_t size = capacity > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(capacity);
    std::snprintf(error, size, "%s", message != nullptr ? message : "");
    error[size - 1] = '\0';
}

// Creation checks the image before allocating anything, so a wrong image
// costs only the hash; everything allocated is freed again when power-on
// fails.
int core_create(StaticCore** out, const uint8_t* rom, uint64_t size, char* error, uint64_t capacity)
{
    if (out != nullptr)
        *out = nullptr;
    if (out == nullptr || rom == nullptr) {
        core_write_error(error, capacity, kWrongSizeMessage);
        return 0;
    }
    // Without the game no image can be right, so the size is not the user's
    // problem either.
    if (!core_program_present()) {
        core_write_error(error, capacity, CORE_NO_PROGRAM_MESSAGE);
        return 0;
    }
    if (size != CORE_ROM_SIZE) {
        core_write_error(error, capacity, kWrongSizeMessage);
        return 0;
    }
    if (!image_is_supported(rom, size)) {
        core_write_error(error, capacity, kWrongDigestMessage);
        return 0;
    }
    StaticCore* core = static_cast<StaticCore*>(std::calloc(1, sizeof(StaticCore)));
    // new keeps the Machine's cache-line alignment, which calloc does not.
    Machine* machine = core != nullptr ? new (std::nothrow) Machine{} : nullptr;
    uint8_t* copy = machine != nullptr ? static_cast<uint8_t*>(std::malloc(CORE_ROM_SIZE)) : nullptr;
    if (copy == nullptr) {
        delete machine;
        std::free(core);
        core_write_error(error, capacity, kOutOfMemoryMessage);
        return 0;
    }
    core->machine = machine;
    core->rom = copy;
    // Without room for the copy the APU runs at every tick (see run_one_frame).
    core->snapshot = new (std::nothrow) Machine;
    std::memcpy(copy, rom, CORE_ROM_SIZE);
    if (!core_power_on(core)) {
        core_write_error(error, capacity, core->text);
        core_destroy(core);
        return 0;
    }
    *out = core;
    core_write_error(error, capacity, "");
    return 1;
}

int core_program_present()
{
    return expected_digest_present != 0 ? 1 : 0;
}

void core_destroy(StaticCore* core)
{
    if (core == nullptr)
        return;
    delete core->machine;
    delete core->snapshot;
    std::free(core->rom);
    std::free(core);
}

// Build the machine from the ROM copy with zeroed WRAM and clear the run
// state. The FIFO contents, the frame copy and the presentation frame stay;
// the cleared indexes and frame_valid make them unreachable.
int core_power_on(StaticCore* core)
{
    if (core == nullptr || core->machine == nullptr || core->rom == nullptr)
        return 0;
    BusOwnerTable owners{};
    SchedHooks hooks{};
    if (machine_construct(core->machine, core->rom, CORE_ROM_SIZE, &owners, &hooks, POWER_ON_ZERO_WRAM) != BUS_OK) {
        core->stopped = 1;
        core_set_stop_text(core, kPowerOnMessage);
        return 0;
    }
    core->machine->scheduler.reference_mode = core->reference_mode != 0;
    core->read_index = 0;
    core->write_index = 0;
    core->queued = 0;
    core->frame_number = 0;
    core->dispatch_total = 0;
    core->frame_valid = 0;
    core->stopped = 0;
    core->overflow = 0;
    core->dropped_frames = 0;
    core->text[0] = '\0';
    return 1;
}

void core_set_reference_mode(StaticCore* core, int on)
{
    if (core == nullptr)
        return;
    core->reference_mode = on != 0;
    if (core->machine != nullptr) {
        core->machine->scheduler.reference_mode = on != 0;
        sched_forget_unobserved(&core->machine->scheduler);
    }
}

int core_reset(StaticCore* core, char* error, uint64_t capacity)
{
    if (core == nullptr) {
        core_write_error(error, capacity, kNoCoreMessage);
        return 0;
    }
    if (core->machine == nullptr || core->rom == nullptr || !core_power_on(core)) {
        core_write_error(error, capacity, core->text);
        return 0;
    }
    core_write_error(error, capacity, "");
    return 1;
}

int core_run_frame(StaticCore* core, uint16_t pad, uint32_t count, CoreAudioCallback callback,
                   void* user, FrameStatus* status)
{
    if (core == nullptr || core->machine == nullptr || core->stopped)
        return 0;
    const uint32_t previous_frame_number = core->frame_number;
    for (uint32_t i = 0; i < count; ++i) {
        if (!run_one_frame(core, pad, callback, user))
            return 0;
    }
    if (status != nullptr) {
        std::memset(status, 0, sizeof *status);
        status->valid = 1;
        status->presented = static_cast<uint8_t>(core->frame_valid);
        status->pad_input = pad;
        status->previous_frame_number = previous_frame_number;
        status->frame_number = core->frame_number;
    }
    return 1;
}

uint32_t core_frame_number(const StaticCore* core)
{
    return core != nullptr ? core->frame_number : 0;
}

const uint32_t* core_frame_pixels(const StaticCore* core)
{
    if (core == nullptr || !core->frame_valid)
        return nullptr;
    return core->presentation;
}

uint32_t core_frame_width()
{
    return CORE_FRAME_WIDTH;
}

const char* core_last_error(const StaticCore* core)
{
    return core != nullptr ? core->text : kNoCoreMessage;
}

int core_save_state(StaticCore*, const char*, char* error, uint64_t capacity)
{
    core_write_error(error, capacity, kNotExposedMessage);
    return 0;
}

int core_load_state(StaticCore*, const char*, char* error, uint64_t capacity)
{
    core_write_error(error, capacity, kNotExposedMessage);
    return 0;
}

int core_write_diagnostics(StaticCore* core, const char* path, char* error, uint64_t capacity)
{
    return diag_write_log(core, path, error, capacity);
}

// The stop text is formatted into a buffer of its own before it replaces the
// core's text, so a message taken from the core's text stays intact.
void core_set_stop_text(StaticCore* core, const char* message)
{
    if (core == nullptr)
        return;
    char text[CORE_TEXT_CAPACITY];
    DiagnosticSummary summary;
    const bool have_summary = core->machine != nullptr && diag_collect_summary(core->machine, &summary);
    diag_format_stop_text(have_summary ? &summary : nullptr, message, text, sizeof text);
    std::memcpy(core->text, text, sizeof text);
}
