// The static core's audio FIFO: 8,192 stereo frames filled from the S-DSP
// output ring by the run and emptied by the caller. When a batch does not
// fit, the oldest queued frames give way and the overflow is recorded; an
// unknown sample stops the core before any frame of its batch is queued.
#include "core/static_core.h"

#include "core/machine.h"

namespace {

constexpr char kUnknownSampleMessage[] = "Kestrova produced an unknown PCM sample.";

} // namespace

// Batches of up to 512 frames, each checked whole before any of it is
// queued; a batch that does not fit pushes out the oldest queued frames.
int core_drain_audio(StaticCore* core)
{
    if (core == nullptr || core->machine == nullptr)
        return 0;
    SdspFrame batch[CORE_AUDIO_DRAIN_BATCH];
    uint8_t known[CORE_AUDIO_DRAIN_BATCH];
    while (machine_audio_available(core->machine) != 0) {
        const uint64_t n = machine_audio_read(core->machine, batch, known, CORE_AUDIO_DRAIN_BATCH);
        if (n == 0)
            break;
        for (uint64_t i = 0; i < n; ++i) {
            if (!known[i]) {
                core->stopped = 1;
                core_set_stop_text(core, kUnknownSampleMessage);
                return 0;
            }
        }
        const uint64_t space = CORE_AUDIO_FIFO_FRAMES - core->queued;
        if (n > space) {
            const uint64_t excess = n - space;
            core->read_index = (core->read_index + excess) % CORE_AUDIO_FIFO_FRAMES;
            core->queued -= excess;
            core->dropped_frames += excess;
            core->overflow = 1;
        }
        for (uint64_t i = 0; i < n; ++i)
            core->audio_fifo[(core->write_index + i) % CORE_AUDIO_FIFO_FRAMES] = batch[i];
        core->queued += n;
        core->write_index = (core->write_index + n) % CORE_AUDIO_FIFO_FRAMES;
    }
    return 1;
}

// Oldest first; an emptied FIFO starts again where it was read up to.
uint64_t core_read_audio(StaticCore* core, SdspFrame* frames, uint64_t max)
{
    if (core == nullptr || frames == nullptr || max == 0)
        return 0;
    const uint64_t n = core->queued < max ? core->queued : max;
    for (uint64_t i = 0; i < n; ++i)
        frames[i] = core->audio_fifo[(core->read_index + i) % CORE_AUDIO_FIFO_FRAMES];
    core->read_index = (core->read_index + n) % CORE_AUDIO_FIFO_FRAMES;
    core->queued -= n;
    if (core->queued == 0)
        core->write_index = core->read_index;
    return n;
}

uint64_t core_audio_queued(const StaticCore* core)
{
    return core != nullptr ? core->queued : 0;
}

uint64_t core_clear_audio_queue(StaticCore* core)
{
    if (core == nullptr)
        return 0;
    const uint64_t discarded = core->queued;
    core->queued = 0;
    core->read_index = 0;
    core->write_index = 0;
    return discarded;
}

uint32_t core_audio_overflowed(const StaticCore* core)
{
    return core != nullptr ? core->overflow : 0;
}

void core_clear_audio_overflow(StaticCore* core)
{
    if (core != nullptr)
        core->overflow = 0;
}

uint64_t core_dropped_audio_frames(const StaticCore* core)
{
    return core != nullptr ? core->dropped_frames : 0;
}
