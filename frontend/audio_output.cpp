// The audio engine: opening and closing the output, the pump from the core's
// FIFO through the resampler into the ring, the queue measures, prebuffering,
// the resume fade, the drift control and the stale-audio recovery.
#include "frontend/audio_output.h"
#include "frontend/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/static_core.h"
#include "frontend/settings.h"

namespace {

constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);
constexpr double kRatioStep = 3.125e-5;   // one eighth of a millisecond's correction

// One reading of the ring's positions and what follows from it. raw_queue is
// the plain distance from the play position to write_cursor; queue_bytes is
// this output's audio still to be played (0 once the device has run past
// write_cursor); safe_bytes the part of it beyond the device's write
// position. stale: the device has overtaken write_cursor, either within the
// stretch it has already committed (write_cursor 1 to 10,000 bytes behind its
// write position) or by playing past it altogether.
struct RingMeasure {
    uint32_t play;
    uint32_t write;
    uint32_t raw_queue;
    uint32_t queue_bytes;
    uint32_t safe_bytes;
    int overtaken;
    int stale;
};

// The distance going forward from one offset to another in a ring of size
// bytes.
uint32_t ring_distance(uint32_t from, uint32_t to, uint32_t size)
{
    from %= size;
    to %= size;
    return to >= from ? to - from : size - from + to;
}

// Reads the positions and classifies write_cursor against them (see
// RingMeasure); also brings unplayed_bytes down to what is left. 0 when the
// position cannot be read.
int ring_measure(AudioOutput* output, RingMeasure* m)
{
    *m = RingMeasure{};
    uint32_t play = 0;
    uint32_t write = 0;
    if (output->ring.ops->get_position(output->ring.user, &play, &write) < 0)
        return 0;
    const uint32_t size = output->ring_bytes;
    m->play = play % size;
    m->write = write % size;
    m->raw_queue = ring_distance(m->play, output->write_cursor, size);
    const uint32_t lead = ring_distance(m->play, m->write, size);
    m->overtaken = m->raw_queue > output->unplayed_bytes;
    if (m->overtaken) {
        output->unplayed_bytes = 0;
        m->queue_bytes = 0;
        m->safe_bytes = 0;
        m->stale = 1;
    } else {
        output->unplayed_bytes = m->raw_queue;
        m->queue_bytes = m->raw_queue;
        m->safe_bytes = m->raw_queue > lead ? m->raw_queue - lead : 0;
        const uint32_t behind = ring_distance(output->write_cursor, m->write, size);
        m->stale = m->raw_queue < lead && behind >= 1 && behind <= AUDIO_STALE_WINDOW_BYTES;
    }
    return 1;
}

// The stale-position rule: one underrun, and with RealignOnUnderrun the
// write cursor jumps to the device's write position (whatever lies between
// the play position and there is the device's already).
void handle_stale(AudioOutput* output, RingMeasure* m)
{
    if (!m->stale)
        return;
    ++output->stats.underruns;
    if (output->realign_on_underrun) {
        output->write_cursor = m->write & ~3u;
        output->unplayed_bytes = ring_distance(m->play, output->write_cursor, output->ring_bytes);
        m->raw_queue = output->unplayed_bytes;
        m->queue_bytes = output->unplayed_bytes;
        m->safe_bytes = 0;
    }
    m->stale = 0;
    m->overtaken = 0;
}

// Frames from the play position to write_cursor, 0 when unreadable.
uint32_t measure_queue_frames(AudioOutput* output)
{
    RingMeasure m;
    return ring_measure(output, &m) ? m.queue_bytes / 4 : 0;
}

// The ring size for a target: twice the target in bytes, at least 64 KiB,
// rounded up to 64 KiB while that cannot overflow, kept within 4 ...
// 0x0FFFFFFF and a multiple of 4.
uint32_t ring_size_for(uint32_t target_frames)
{
    const uint32_t b = target_frames * 8u;
    uint32_t size;
    if (b < 65536u)
        size = 65536u;
    else if (b <= 0x0FFF0000u)
        size = (b + 65535u) & ~65535u;
    else
        size = b;
    if (size < 4u)
        size = 4u;
    if (size > 0x0FFFFFFFu)
        size = 0x0FFFFFFFu;
    return size & ~3u;
}

void release_ring(AudioOutput* output)
{
    if (output->ring.ops != nullptr)
        output->ring.ops->release(output->ring.user);
    output->ring = AudioRing{};
}

// Lock count bytes at write_cursor, restoring a lost buffer once.
int32_t lock_at_cursor(AudioOutput* output, uint32_t bytes, AudioRingRegion* region)
{
    const AudioRingOps* ops = output->ring.ops;
    int32_t hr = ops->lock(output->ring.user, output->write_cursor, bytes, 0, region);
    if (hr != AUDIO_RING_BUFFER_LOST)
        return hr;
    uint32_t status = 0;
    hr = ops->get_status(output->ring.user, &status);
    if (hr < 0)
        return hr;
    if (status & AUDIO_RING_STATUS_BUFFER_LOST) {
        hr = ops->restore(output->ring.user);
        if (hr < 0)
            return hr;
    }
    return ops->lock(output->ring.user, output->write_cursor, bytes, 0, region);
}

// A source over the core's audio FIFO.
uint64_t core_source_queued(void* user)
{
    return core_audio_queued(static_cast<StaticCore*>(user));
}

uint64_t core_source_read(void* user, SdspFrame* frames, uint64_t max)
{
    return core_read_audio(static_cast<StaticCore*>(user), frames, max);
}

int32_t abs_sample(int32_t value)
{
    return value < 0 ? -value : value;
}

} // namespace

void audio_init(AudioOutput* output)
{
    if (output != nullptr)
        std::memset(output, 0, sizeof(*output));
}

void audio_format_error(wchar_t* buffer, uint32_t capacity, const wchar_t* text, int32_t code)
{
    if (buffer == nullptr || capacity == 0)
        return;
    wchar_t formatted[AUDIO_ERROR_TEXT_CAPACITY];
    std::swprintf(formatted, AUDIO_ERROR_TEXT_CAPACITY, L"%ls (DirectSound error 0x%08lX)",
                  text != nullptr ? text : L"Audio error", static_cast<unsigned long>(static_cast<uint32_t>(code)));
    formatted[AUDIO_ERROR_TEXT_CAPACITY - 1] = L'\0';
    text_copy(buffer, capacity, formatted);
}

int audio_open(AudioOutput* output, const AudioSettings* settings, void* owner_window, wchar_t* error,
               uint32_t capacity)
{
    if (output == nullptr) {
        text_copy(error, capacity, L"");
        return 0;
    }
    AudioRingOpener opener{&output->dsound, audio_dsound_open};
    return audio_open_with(output, settings, &opener, owner_window, error, capacity);
}

// Opening: close what is open, copy the settings, size the target and the
// ring, let the opener make the ring, then clear it and start paused and
// prebuffering.
int audio_open_with(AudioOutput* output, const AudioSettings* settings, const AudioRingOpener* opener,
                    void* owner_window, wchar_t* error, uint32_t capacity)
{
    text_copy(error, capacity, L"");
    if (output == nullptr || settings == nullptr)
        return 0;
    audio_close(output);

    output->volume_percent = settings->volume_percent;
    output->latency_enabled = settings->latency_enabled;
    output->output_sample_rate = settings->output_sample_rate;
    output->drift_correction_enabled = settings->drift_correction_enabled;
    output->drift_tolerance_ms = settings->drift_tolerance_ms;
    output->max_rate_adjustment_ppm = settings->max_rate_adjustment_ppm;
    // The averaging window indexes a 60-entry array and divides by its
    // length: kept within 1 ... 60 whatever the record holds.
    output->averaging_frames = settings->averaging_frames < 1    ? 1
                               : settings->averaging_frames > 60 ? 60
                                                                 : settings->averaging_frames;
    output->integral_correction_enabled = settings->integral_correction_enabled;
    output->recovery_enabled = settings->recovery_enabled;
    output->recovery_threshold_ms = settings->recovery_threshold_ms;
    output->realign_on_underrun = settings->realign_on_underrun;
    output->clear_on_pause = settings->clear_on_pause;
    const int64_t rate = settings->output_sample_rate;
    const int64_t fade = rate * settings->resume_fade_ms / 1000;
    output->fade_length = fade > 0 ? static_cast<uint32_t>(fade) : 0;

    if (!settings->enabled)
        return 1;
    // A rate the output format cannot carry is refused before any device is
    // touched (every rate the settings store admits is positive).
    if (rate <= 0) {
        audio_format_error(error, capacity, L"Unable to set the selected stereo output rate", kInvalidArgument);
        audio_init(output);
        return 0;
    }
    if (opener == nullptr || opener->open == nullptr) {
        audio_format_error(error, capacity, L"Unable to open the selected audio device", AUDIO_RING_E_FAIL);
        audio_init(output);
        return 0;
    }

    const int64_t latency = settings->latency_enabled ? settings->latency_ms : 0;
    const int64_t target_wide = (latency + settings->safety_buffer_ms) * rate / 1000;
    const uint32_t target = target_wide > 0 ? static_cast<uint32_t>(target_wide) : 0;
    const uint32_t ring_bytes = ring_size_for(target);

    AudioRingRequest request{settings->device_name, owner_window, static_cast<uint32_t>(rate), ring_bytes};
    AudioRing ring{};
    AudioRingOpenResult result{};
    const int32_t hr = opener->open(opener->user, &request, &ring, &result);
    if (hr < 0 || ring.ops == nullptr) {
        audio_format_error(error, capacity, result.failure_text, hr < 0 ? hr : AUDIO_RING_E_FAIL);
        if (ring.ops != nullptr)
            ring.ops->release(ring.user);
        audio_init(output);
        return 0;
    }
    output->ring = ring;
    output->ring_bytes = ring_bytes;
    output->target_frames = target;
    text_copy(output->device_name, AUDIO_DEVICE_NAME_CAPACITY,
              result.named_device ? settings->device_name : AUDIO_DEFAULT_DEVICE_NAME);

    output->ring.ops->set_volume(output->ring.user, 0);
    output->ring.ops->set_frequency(output->ring.user, static_cast<uint32_t>(rate));
    if (!audio_clear_ring(output)) {
        audio_format_error(error, capacity, L"Unable to clear the playback ring buffer", AUDIO_RING_E_FAIL);
        audio_close(output);
        return 0;
    }

    output->write_cursor = 0;
    output->unplayed_bytes = 0;
    resampler_set_rates(&output->resampler, AUDIO_SOURCE_RATE, static_cast<double>(rate));
    resampler_set_mode(&output->resampler, settings->resampler_mode);
    resampler_reset(&output->resampler);
    output->paused = 1;
    output->prebuffering = 1;
    output->rate_ratio = 1.0;
    output->fade_remaining = output->fade_length;
    output->stats.target_frames = target;
    output->stats.output_rate = static_cast<int32_t>(rate);
    output->stats.ratio = 1.0f;
    return 1;
}

void audio_close(AudioOutput* output)
{
    if (output == nullptr)
        return;
    release_ring(output);
    audio_init(output);
}

int audio_is_open(const AudioOutput* output)
{
    return output != nullptr && output->ring.ops != nullptr ? 1 : 0;
}

void audio_pause(AudioOutput* output)
{
    if (!audio_is_open(output) || output->paused)
        return;
    if (output->ring.ops->stop(output->ring.user) < 0)
        return;
    output->paused = 1;
    output->playing = 0;
}

void audio_resume(AudioOutput* output)
{
    if (!audio_is_open(output) || !output->paused)
        return;
    output->paused = 0;
    output->failed = 0;
    output->fade_remaining = output->fade_length;
    const uint32_t queue = measure_queue_frames(output);
    output->prebuffering = queue < output->target_frames / 2 ? 1 : 0;
    if (!output->prebuffering) {
        if (output->ring.ops->play_looping(output->ring.user) < 0)
            ++output->stats.write_failures;
        else
            output->playing = 1;
    }
}

void audio_flush(AudioOutput* output)
{
    if (!audio_is_open(output))
        return;
    output->ring.ops->stop(output->ring.user);
    output->playing = 0;
    audio_clear_ring(output);
    output->prebuffering = 1;
    output->failed = 0;
    output->queue_was_empty = 0;
    audio_drift_reset(output);
    output->stats.queue_frames = 0;
}

void audio_get_stats(const AudioOutput* output, AudioStats* stats)
{
    if (stats == nullptr)
        return;
    if (output == nullptr) {
        *stats = AudioStats{};
        return;
    }
    *stats = output->stats;
}

uint32_t audio_queued_frames(AudioOutput* output)
{
    if (!audio_is_open(output))
        return 0;
    return measure_queue_frames(output);
}

int audio_clear_ring(AudioOutput* output)
{
    if (!audio_is_open(output))
        return 0;
    const AudioRingOps* ops = output->ring.ops;
    void* user = output->ring.user;
    uint32_t status = 0;
    if (ops->get_status(user, &status) < 0)
        return 0;
    if ((status & AUDIO_RING_STATUS_BUFFER_LOST) && ops->restore(user) < 0)
        return 0;
    AudioRingRegion region{};
    if (ops->lock(user, 0, 0, 1, &region) < 0)
        return 0;
    if (region.first != nullptr)
        std::memset(region.first, 0, region.first_bytes);
    if (region.second != nullptr)
        std::memset(region.second, 0, region.second_bytes);
    if (ops->unlock(user, &region) < 0)
        return 0;
    ops->set_position(user, 0);
    output->write_cursor = 0;
    output->unplayed_bytes = 0;
    return 1;
}

// The chunk goes in at write_cursor only into the free part of the ring:
// after the stale test (which may move write_cursor), the chunk must leave at
// least one frame between its end and the audio not yet played, or it is
// refused whole.
int audio_write_chunk(AudioOutput* output, const SdspFrame* frames, uint32_t count)
{
    if (!audio_is_open(output) || frames == nullptr || count == 0)
        return 0;
    if (count > output->ring_bytes / 4)
        return 0;
    const uint32_t bytes = count * 4;
    RingMeasure m;
    if (!ring_measure(output, &m))
        return 0;
    handle_stale(output, &m);
    if (static_cast<uint64_t>(output->unplayed_bytes) + bytes >= output->ring_bytes)
        return 0;

    AudioRingRegion region{};
    if (lock_at_cursor(output, bytes, &region) < 0)
        return 0;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(frames);
    uint32_t first = region.first != nullptr ? region.first_bytes : 0;
    if (first > bytes)
        first = bytes;
    if (first > 0)
        std::memcpy(region.first, source, first);
    uint32_t second = region.second != nullptr ? region.second_bytes : 0;
    if (second > bytes - first)
        second = bytes - first;
    if (second > 0)
        std::memcpy(region.second, source + first, second);
    if (output->ring.ops->unlock(output->ring.user, &region) < 0)
        return 0;
    output->write_cursor = (output->write_cursor + bytes) % output->ring_bytes;
    output->unplayed_bytes += bytes;
    return 1;
}

void audio_drift_reset(AudioOutput* output)
{
    if (output == nullptr)
        return;
    output->window_index = 0;
    output->window_filled = 0;
    output->integral = 0;
    std::memset(output->latency_window, 0, sizeof(output->latency_window));
    output->rate_ratio = 1.0;
    output->stats.ratio = 1.0f;
    if (output->output_sample_rate > 0)
        output->resampler.step = AUDIO_SOURCE_RATE / static_cast<double>(output->output_sample_rate);
    resampler_reset(&output->resampler);
}

// Once per stepped frame: average the queue over the window, bend the ratio
// toward the target in steps of 3.125e-5 per started eighth of a millisecond
// beyond the tolerance (at most MaxRateAdjustmentPpm), add the slow integral
// term, and recover from an average far off the target.
void audio_drift_control(AudioOutput* output, uint32_t queue_frames)
{
    if (!audio_is_open(output))
        return;
    const int32_t rate = output->output_sample_rate;
    output->ring.ops->set_frequency(output->ring.user, static_cast<uint32_t>(rate));
    if (output->prebuffering || output->paused || !output->playing)
        return;

    const uint32_t frames = static_cast<uint32_t>(output->averaging_frames);
    output->latency_window[output->window_index] = queue_frames;
    output->window_index = (output->window_index + 1) % frames;
    if (output->window_filled < frames)
        ++output->window_filled;
    if (output->window_filled < frames)
        return;

    double sum = 0.0;
    for (uint32_t i = 0; i < frames; ++i)
        sum += output->latency_window[i];
    const double average_ms = (sum / frames) * 1000.0 / rate;
    const double target_ms = static_cast<double>(output->target_frames) * 1000.0 / rate;
    const double err = average_ms - target_ms;
    const double tolerance = output->drift_tolerance_ms;
    output->stats.average_latency_ms = static_cast<float>(average_ms);

    if (!output->drift_correction_enabled) {
        output->integral = 0;
        output->rate_ratio = 1.0;
        output->resampler.step = AUDIO_SOURCE_RATE / static_cast<double>(rate);
        output->stats.ratio = 1.0f;
    }

    double step_size = std::ceil((std::fabs(err) - tolerance) * 8.0) * kRatioStep;
    const double step_limit = output->max_rate_adjustment_ppm / 1000000.0;
    if (step_size < 0.0)
        step_size = 0.0;
    if (step_size > step_limit)
        step_size = step_limit;

    if (!output->drift_correction_enabled || !output->integral_correction_enabled)
        output->integral = 0;
    else if (err < 0.0 && output->integral < AUDIO_INTEGRAL_LIMIT)
        ++output->integral;
    else if (err > 0.0 && output->integral >= -(AUDIO_INTEGRAL_LIMIT - 1))
        --output->integral;

    if (output->drift_correction_enabled) {
        const double term = output->integral * kRatioStep / 180.0;
        double ratio = output->rate_ratio;
        if (step_size > 0.0) {
            if (err > tolerance)
                ratio = 1.0 - step_size + term;
            else if (err < -tolerance)
                ratio = 1.0 + step_size + term;
        } else if (std::fabs(err) < 1.0) {
            ratio = 1.0 + term;
        }
        output->rate_ratio = ratio;
        output->resampler.step = AUDIO_SOURCE_RATE / (static_cast<double>(rate) * ratio);
        output->stats.ratio = static_cast<float>(ratio);
    }

    if (output->recovery_enabled && average_ms > 0.0 && std::fabs(err) > output->recovery_threshold_ms) {
        output->ring.ops->stop(output->ring.user);
        output->playing = 0;
        if (audio_clear_ring(output)) {
            ++output->stats.recoveries;
            output->prebuffering = 1;
            output->queue_was_empty = 0;
            audio_drift_reset(output);
            output->stats.queue_frames = 0;
            output->stats.safe_frames = 0;
        } else {
            ++output->stats.write_failures;
            output->failed = 1;
        }
    }
}

// The pump: empty-queue check, drain of the source (discarded while closed)
// through resampler, volume and fade into the ring, then with drift the
// second stale test; the queue statistics; the prebuffer start; and with
// drift the drift control.
int audio_pump(AudioOutput* output, const AudioSource* source, int drift)
{
    if (output == nullptr)
        return 1;
    const int failed_before = output->failed;
    const bool open = audio_is_open(output) != 0;
    if (open && !output->paused && output->playing) {
        const uint32_t queue = measure_queue_frames(output);
        if (queue == 0 && !output->queue_was_empty)
            ++output->stats.underruns;
        output->queue_was_empty = queue == 0 ? 1 : 0;
    }
    if (source == nullptr || source->queued == nullptr || source->read == nullptr)
        return 1;

    SdspFrame input[AUDIO_READ_FRAMES];
    SdspFrame chunk[AUDIO_CHUNK_FRAMES];
    while (source->queued(source->user) > 0) {
        const uint64_t read = source->read(source->user, input, AUDIO_READ_FRAMES);
        if (read == 0)
            break;
        if (!open)
            continue;
        const uint64_t produced =
            resampler_process(&output->resampler, input, read, chunk, AUDIO_CHUNK_FRAMES);
        const int32_t volume_percent = output->volume_percent;
        uint64_t nonzero = 0;
        int32_t peak = 0;
        for (uint64_t i = 0; i < produced; ++i) {
            int32_t volume = volume_percent;
            if (output->fade_remaining != 0 && output->fade_length != 0) {
                volume = static_cast<int32_t>(static_cast<int64_t>(output->fade_length - output->fade_remaining) *
                                              volume_percent / output->fade_length);
                --output->fade_remaining;
            }
            const int32_t left = chunk[i].left * volume / 100;
            const int32_t right = chunk[i].right * volume / 100;
            chunk[i].left = static_cast<int16_t>(left);
            chunk[i].right = static_cast<int16_t>(right);
            nonzero += (left != 0) + (right != 0);
            if (abs_sample(left) > peak)
                peak = abs_sample(left);
            if (abs_sample(right) > peak)
                peak = abs_sample(right);
        }
        // Input that resamples to no output at all (a short chunk at a
        // step above 1) was taken in whole: nothing to write, nothing failed.
        if (produced == 0) {
            output->stats.source_frames += read;
            continue;
        }
        if (audio_write_chunk(output, chunk, static_cast<uint32_t>(produced))) {
            output->stats.source_frames += read;
            output->stats.host_frames += produced;
            output->stats.nonzero_samples += nonzero;
            if (peak > output->stats.peak)
                output->stats.peak = peak;
        } else {
            ++output->stats.write_failures;
        }
    }
    if (!open)
        return 1;

    RingMeasure m;
    if (drift && ring_measure(output, &m))
        handle_stale(output, &m);
    uint32_t queue = 0;
    uint32_t safe = 0;
    if (ring_measure(output, &m)) {
        queue = m.queue_bytes / 4;
        safe = m.safe_bytes / 4;
    }
    output->stats.queue_frames = queue;
    output->stats.safe_frames = safe;
    if (queue > output->stats.max_queue_frames)
        output->stats.max_queue_frames = queue;

    if (output->prebuffering && !output->paused && queue >= output->target_frames / 2) {
        if (output->ring.ops->play_looping(output->ring.user) < 0) {
            ++output->stats.write_failures;
        } else {
            output->playing = 1;
            output->prebuffering = 0;
        }
    }
    if (drift && !output->paused && !output->prebuffering && output->playing) {
        if (queue > 0)
            output->queue_was_empty = 0;
        audio_drift_control(output, queue);
    }
    return output->failed && !failed_before ? 0 : 1;
}

int audio_pump_frame(AudioOutput* output, StaticCore* core)
{
    if (core == nullptr)
        return audio_pump(output, nullptr, 1);
    const AudioSource source{core, core_source_queued, core_source_read};
    return audio_pump(output, &source, 1);
}

void audio_pump_samples(AudioOutput* output, StaticCore* core)
{
    if (core == nullptr) {
        audio_pump(output, nullptr, 0);
        return;
    }
    const AudioSource source{core, core_source_queued, core_source_read};
    audio_pump(output, &source, 0);
}
