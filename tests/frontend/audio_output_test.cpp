// The audio engine against a scripted ring: opening sizes and failures, the
// prebuffer start, the queue measures across the ring's end, the stale-cursor
// rule, the free-space rule, fades and volume, drift control and recovery.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_fake_ring.h"
#include "core/static_core.h"
#include "frontend/audio_output.h"
#include "frontend/settings.h"

namespace {

constexpr uint32_t kRing = 65536;
constexpr double kEighth = 3.125e-5;

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = std::make_unique<AudioOutput>();
        audio_init(out.get());
        settings_audio_defaults(&settings);
        opener.ring = &ring;
    }
    void TearDown() override { audio_close(out.get()); }

    // Opens through the fake opener; the error text lands in error.
    int open()
    {
        const AudioRingOpener o = opener.opener();
        return audio_open_with(out.get(), &settings, &o, nullptr, error, 512);
    }
    // Output rate 32,040 without drift correction: the resampler's step is
    // exactly 1, so frames reach the ring unchanged and one input frame is one
    // output frame (target 2,883 frames, playback from 1,441).
    void use_passthrough()
    {
        settings.output_sample_rate = 32040;
        settings.drift_correction_enabled = 0;
        settings.volume_percent = 100;
    }
    int pump(FakeSource& source, int drift)
    {
        const AudioSource s = source.source();
        return audio_pump(out.get(), &s, drift);
    }
    int write(uint32_t count, int16_t left = 1000, int16_t right = -1000)
    {
        std::vector<SdspFrame> frames(count, SdspFrame{left, right});
        return audio_write_chunk(out.get(), frames.data(), count);
    }
    // Resume, queue half the target and let the pump start playback.
    void start_playing()
    {
        audio_resume(out.get());
        ASSERT_EQ(write(out->target_frames / 2), 1);
        FakeSource empty;
        pump(empty, 0);
        ASSERT_EQ(out->playing, 1);
    }
    // Put the play position at play and write_cursor queue bytes ahead of it,
    // with the device stopped meanwhile (so no write sees a stale cursor).
    void place(uint32_t play, uint32_t queue)
    {
        ring.playing = false;
        if (play > 0) {
            ASSERT_EQ(write(play / 4), 1);
            ring.advance(play);
            ASSERT_EQ(audio_queued_frames(out.get()), 0u);
        }
        ASSERT_EQ(write(queue / 4), 1);
        ring.playing = true;
    }

    std::unique_ptr<AudioOutput> out;
    FakeRing ring;
    FakeOpener opener;
    AudioSettings settings;
    wchar_t error[512] = {};
};

// ---------------------------------------------------------------- opening

struct OpenSizeCase {
    int32_t rate;
    int32_t latency_enabled;
    int32_t latency_ms;
    int32_t safety_ms;
    uint32_t target;
    uint32_t ring_bytes;
};

TEST_F(AudioOutputTest, OpeningSizesTargetAndRingAndStartsPausedAndPrebuffering)
{
    const OpenSizeCase cases[] = {
        {48000, 0, 0, 90, 4320, 65536},      // the defaults
        {48000, 0, 40, 90, 4320, 65536},     // latency ignored while its box is off
        {96000, 1, 40, 100, 13440, 131072},  // the largest settings
        {96000, 0, 0, 100, 9600, 131072},    // 76,800 bytes rounded up to 64 KiB steps
        {44100, 1, 40, 100, 6174, 65536},
        {32040, 0, 0, 0, 0, 65536},          // no target at all: the smallest ring
    };
    for (const OpenSizeCase& c : cases) {
        SCOPED_TRACE(c.rate);
        settings.output_sample_rate = c.rate;
        settings.latency_enabled = c.latency_enabled;
        settings.latency_ms = c.latency_ms;
        settings.safety_buffer_ms = c.safety_ms;
        ring.set_position_calls = 0;
        ASSERT_EQ(open(), 1);
        EXPECT_STREQ(error, L"");
        EXPECT_EQ(opener.request.sample_rate, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(opener.request.ring_bytes, c.ring_bytes);
        EXPECT_EQ(out->ring_bytes, c.ring_bytes);
        EXPECT_EQ(out->target_frames, c.target);
        EXPECT_EQ(out->stats.target_frames, c.target);
        EXPECT_EQ(out->stats.output_rate, c.rate);
        EXPECT_EQ(audio_is_open(out.get()), 1);
        EXPECT_EQ(out->paused, 1);
        EXPECT_EQ(out->prebuffering, 1);
        EXPECT_EQ(out->playing, 0);
        EXPECT_EQ(out->write_cursor, 0u);
        EXPECT_EQ(out->rate_ratio, 1.0);
        EXPECT_EQ(out->stats.ratio, 1.0f);
        EXPECT_EQ(ring.volume, 0);
        EXPECT_EQ(ring.frequency, static_cast<uint32_t>(c.rate));
        EXPECT_GE(ring.set_position_calls, 1);
        EXPECT_EQ(ring.play, 0u);
        // The ring was handed over full of 0xAB; opening clears it.
        EXPECT_EQ(std::vector<uint8_t>(ring.bytes.size(), 0), ring.bytes);
        EXPECT_STREQ(out->device_name, L"Default Windows audio device");
        EXPECT_DOUBLE_EQ(out->resampler.step, 32040.0 / c.rate);
    }
    // Each opening released the one before.
    EXPECT_EQ(ring.released, 5);
}

TEST_F(AudioOutputTest, NamedDeviceKeepsItsNameOnlyWhenTheOpenerFoundIt)
{
    std::wcscpy(settings.device_name, L"PulseAudio");
    opener.named = 1;
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(std::wstring(opener.requested_name.data()), L"PulseAudio");
    EXPECT_STREQ(out->device_name, L"PulseAudio");
    opener.named = 0;
    ASSERT_EQ(open(), 1);
    EXPECT_STREQ(out->device_name, L"Default Windows audio device");
}

TEST_F(AudioOutputTest, DisabledAudioOpensNothingAndThePumpDiscardsTheSource)
{
    settings.enabled = 0;
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(opener.calls, 0);
    EXPECT_EQ(audio_is_open(out.get()), 0);
    FakeSource source;
    source.add(10000, 100, 100);
    EXPECT_EQ(pump(source, 1), 1);
    EXPECT_EQ(FakeSource::queued(&source), 0u);
    EXPECT_EQ(out->stats.source_frames, 0u);
    EXPECT_EQ(out->stats.write_failures, 0u);
    EXPECT_EQ(audio_queued_frames(out.get()), 0u);
}

TEST_F(AudioOutputTest, OpeningFailuresNameTheStepAndTheCodeAndLeaveNothingOpen)
{
    opener.fail_code = static_cast<int32_t>(0x88780064u);
    opener.fail_text = L"Unable to create the playback ring buffer";
    EXPECT_EQ(open(), 0);
    EXPECT_STREQ(error, L"Unable to create the playback ring buffer (DirectSound error 0x88780064)");
    EXPECT_EQ(audio_is_open(out.get()), 0);
    EXPECT_STREQ(out->device_name, L"");

    opener.fail_code = 0;
    ring.fail_lock = AUDIO_RING_E_FAIL;
    EXPECT_EQ(open(), 0);
    EXPECT_STREQ(error, L"Unable to clear the playback ring buffer (DirectSound error 0x80004005)");
    EXPECT_EQ(audio_is_open(out.get()), 0);
    EXPECT_EQ(ring.released, 1);
    EXPECT_EQ(out->target_frames, 0u);
}

TEST(AudioFormatError, FormatsTruncatesAndToleratesNull)
{
    wchar_t text[64];
    audio_format_error(text, 64, nullptr, AUDIO_RING_E_FAIL);
    EXPECT_STREQ(text, L"Audio error (DirectSound error 0x80004005)");
    audio_format_error(text, 10, L"Unable to configure the audio device", 0x1);
    EXPECT_STREQ(text, L"Unable to");
    audio_format_error(nullptr, 64, L"x", 0);
    text[0] = L'z';
    audio_format_error(text, 0, L"x", 0);
    EXPECT_EQ(text[0], L'z');
    AudioStats stats;
    std::memset(&stats, 0xFF, sizeof(stats));
    audio_get_stats(nullptr, &stats);
    EXPECT_EQ(stats.underruns, 0u);
    EXPECT_EQ(stats.ratio, 0.0f);
    audio_get_stats(nullptr, nullptr);
}

// ------------------------------------------------------ chunk and volume

TEST_F(AudioOutputTest, PassthroughWritesTheFramesUnchanged)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    FakeSource source;
    for (int i = 0; i < 300; ++i)
        source.frames.push_back(SdspFrame{static_cast<int16_t>(i * 100 - 15000), static_cast<int16_t>(-i)});
    EXPECT_EQ(pump(source, 0), 1);
    EXPECT_EQ(out->stats.source_frames, 300u);
    EXPECT_EQ(out->stats.host_frames, 300u);
    for (int i = 0; i < 300; ++i) {
        const SdspFrame f = ring.frame_at(static_cast<uint32_t>(i) * 4);
        ASSERT_EQ(f.left, i * 100 - 15000) << i;
        ASSERT_EQ(f.right, -i) << i;
    }
    EXPECT_EQ(out->stats.peak, 15000);
    EXPECT_EQ(out->stats.nonzero_samples, 299u + 299u);   // left is 0 at i = 150, right at i = 0
}

TEST_F(AudioOutputTest, ResumeFadeRampsFromSilenceAndTruncatesTowardZero)
{
    use_passthrough();
    settings.volume_percent = 50;
    settings.resume_fade_ms = 10;   // 320 frames at 32,040 Hz
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(out->fade_length, 320u);
    audio_resume(out.get());
    FakeSource source;
    source.add(400, 10000, -10001);
    pump(source, 0);
    // Frame i of the ramp has volume i x 50 / 320 (integer division).
    EXPECT_EQ(ring.frame_at(0).left, 0);
    EXPECT_EQ(ring.frame_at(6 * 4).left, 0);
    EXPECT_EQ(ring.frame_at(7 * 4).left, 100);
    EXPECT_EQ(ring.frame_at(319 * 4).left, 4900);
    EXPECT_EQ(ring.frame_at(319 * 4).right, -4900);   // -4900.49 toward zero
    EXPECT_EQ(ring.frame_at(320 * 4).left, 5000);
    EXPECT_EQ(ring.frame_at(320 * 4).right, -5000);   // -5000.5 toward zero
    EXPECT_EQ(out->fade_remaining, 0u);
    EXPECT_EQ(out->stats.nonzero_samples, (400u - 7u) * 2u);
    EXPECT_EQ(out->stats.peak, 5000);
    // A pause and resume starts the ramp again.
    audio_pause(out.get());
    audio_resume(out.get());
    EXPECT_EQ(out->fade_remaining, 320u);
}

TEST_F(AudioOutputTest, VolumeZeroIsSilentButPlaybackAndStatisticsGoOn)
{
    use_passthrough();
    settings.volume_percent = 0;
    ASSERT_EQ(open(), 1);
    audio_resume(out.get());
    FakeSource source;
    source.add(2000, 20000, -20000);
    pump(source, 0);
    EXPECT_EQ(out->stats.host_frames, 2000u);
    EXPECT_EQ(out->stats.nonzero_samples, 0u);
    EXPECT_EQ(out->stats.peak, 0);
    EXPECT_EQ(out->playing, 1);
    EXPECT_EQ(ring.frame_at(4).left, 0);
}

TEST_F(AudioOutputTest, AChunkThatResamplesToNoFramesIsNotAFailure)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    // Two input frames per output frame: every other single-frame chunk
    // legitimately produces nothing.
    out->resampler.step = 2.0;
    uint64_t produced_nothing = 0;
    for (int i = 0; i < 6; ++i) {
        const uint64_t host_before = out->stats.host_frames;
        FakeSource source;
        source.add(1, 1000, 1000);
        pump(source, 0);
        if (out->stats.host_frames == host_before)
            ++produced_nothing;
    }
    EXPECT_GE(produced_nothing, 2u);
    EXPECT_EQ(out->stats.write_failures, 0u);
    EXPECT_EQ(out->stats.source_frames, 6u);
}

TEST_F(AudioOutputTest, LostBufferIsRestoredOnceBeforeTheChunkOrTheClear)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    ring.lose_on_lock = true;
    EXPECT_EQ(write(10), 1);
    EXPECT_EQ(ring.restore_calls, 1);
    EXPECT_EQ(out->write_cursor, 40u);

    ring.lose_on_lock = true;
    ring.fail_restore = AUDIO_RING_E_FAIL;
    EXPECT_EQ(write(10), 0);
    EXPECT_EQ(out->write_cursor, 40u);

    ring.fail_restore = 0;
    ring.lost = true;
    ring.fill(0x11);
    EXPECT_EQ(audio_clear_ring(out.get()), 1);
    EXPECT_FALSE(ring.lost);
    EXPECT_EQ(ring.bytes[100], 0);
    EXPECT_EQ(out->write_cursor, 0u);
}

TEST_F(AudioOutputTest, ChunksAreRefusedWhenClosedEmptyOrUnreadable)
{
    std::vector<SdspFrame> frames(16, SdspFrame{1, 1});
    EXPECT_EQ(audio_write_chunk(out.get(), frames.data(), 16), 0);   // closed
    use_passthrough();
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(audio_write_chunk(out.get(), nullptr, 16), 0);
    EXPECT_EQ(audio_write_chunk(out.get(), frames.data(), 0), 0);
    EXPECT_EQ(write(kRing / 4 + 1), 0);   // larger than the ring
    ring.fail_position = AUDIO_RING_E_FAIL;
    EXPECT_EQ(write(16), 0);
    EXPECT_EQ(audio_queued_frames(out.get()), 0u);
    ring.fail_position = 0;
    EXPECT_EQ(write(16), 1);
    EXPECT_EQ(audio_write_chunk(nullptr, frames.data(), 16), 0);
}

// ------------------------------------------------------ ring arithmetic

TEST_F(AudioOutputTest, PlaybackStartsOnceHalfTheTargetIsQueued)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    ASSERT_EQ(out->target_frames, 2883u);   // 90 ms at 32,040 Hz

    // Still paused after opening: a full prebuffer does not start it.
    FakeSource early;
    early.add(1500, 1, 1);
    pump(early, 1);
    EXPECT_EQ(ring.play_calls, 0);
    audio_flush(out.get());

    audio_resume(out.get());
    EXPECT_EQ(out->prebuffering, 1);
    FakeSource source;
    source.add(1440, 1, 1);
    pump(source, 1);
    EXPECT_EQ(out->stats.queue_frames, 1440u);
    EXPECT_EQ(ring.play_calls, 0);
    EXPECT_EQ(out->playing, 0);

    ring.fail_play = AUDIO_RING_E_FAIL;
    source.add(1, 1, 1);
    pump(source, 1);
    EXPECT_EQ(ring.play_calls, 1);
    EXPECT_EQ(out->stats.write_failures, 1u);
    EXPECT_EQ(out->prebuffering, 1);

    ring.fail_play = 0;
    pump(source, 1);
    EXPECT_EQ(ring.play_calls, 2);
    EXPECT_EQ(out->playing, 1);
    EXPECT_EQ(out->prebuffering, 0);
}

TEST_F(AudioOutputTest, QueueAndSafeMeasuresReachAcrossTheRingEnd)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    place(36000, 4000);          // play at 36,000, write_cursor at 40,000
    std::vector<SdspFrame> frames;
    for (int k = 0; k < 7000; ++k)
        frames.push_back(SdspFrame{static_cast<int16_t>(k), static_cast<int16_t>(k / 2)});
    ASSERT_EQ(audio_write_chunk(out.get(), frames.data(), 7000), 1);
    EXPECT_EQ(out->write_cursor, (40000u + 28000u) % kRing);   // 2,464
    // 4,000 + 28,000 bytes from the play position, across the end.
    EXPECT_EQ(audio_queued_frames(out.get()), 8000u);
    FakeSource empty;
    pump(empty, 0);
    EXPECT_EQ(out->stats.queue_frames, 8000u);
    EXPECT_EQ(out->stats.safe_frames, (32000u - 1920u) / 4u);
    EXPECT_EQ(out->stats.max_queue_frames, 8000u);
    // The chunk runs to the ring's last frame and on from its first.
    EXPECT_EQ(ring.frame_at(65532).left, 6383);
    EXPECT_EQ(ring.frame_at(0).left, 6384);
    EXPECT_EQ(ring.frame_at(2460).left, 6999);
}

struct StaleCase {
    const char* name;
    uint32_t play;
    uint32_t lead;
    uint32_t queue;   // bytes written ahead of the play position
    uint32_t stall;   // bytes the device plays on before the chunk
    bool stale;
    uint32_t realigned_at;   // where the chunk goes with RealignOnUnderrun
};

// A write_cursor that the device has overtaken is found by distances taken
// modulo the ring size, also across its end and after a stall longer than the
// queue; a cursor legitimately far ahead is never taken for a stale one.
TEST_F(AudioOutputTest, StaleCursorIsFoundModuloTheRingSize)
{
    const StaleCase cases[] = {
        {"well ahead of the device", 10000, 1920, 17280, 0, false, 27280},
        {"2,000 bytes behind the write position", 10000, 4000, 2000, 0, true, 14000},
        {"behind it across the ring's end", 64000, 1920, 1400, 0, true, 384},
        {"more than 10,000 bytes behind", 10000, 12000, 1000, 0, false, 11000},
        {"nearly a whole ring ahead", 10000, 1920, 62000, 0, false, 6464},
        {"overtaken after a stall", 10000, 1920, 17280, 40000, true, 51920},
    };
    for (int realign = 0; realign <= 1; ++realign) {
        for (const StaleCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (realign ? " (realign)" : " (no realign)"));
            use_passthrough();
            settings.realign_on_underrun = realign;
            ASSERT_EQ(open(), 1);
            ring.lead = c.lead;
            place(c.play, c.queue);
            ring.advance(c.stall);
            const uint32_t cursor = (c.play + c.queue) % kRing;
            ASSERT_EQ(out->write_cursor, cursor);
            ASSERT_EQ(write(100, 777, -777), 1);
            EXPECT_EQ(out->stats.underruns, c.stale ? 1u : 0u);
            const uint32_t at = c.stale && realign ? c.realigned_at : cursor;
            EXPECT_EQ(ring.frame_at(at).left, 777);
            EXPECT_EQ(ring.frame_at(at + 396).left, 777);
            EXPECT_EQ(out->write_cursor, (at + 400) % kRing);
        }
    }
}

TEST_F(AudioOutputTest, NeverWritesOverAudioNotYetPlayed)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    ASSERT_EQ(write(16000, 5, 5), 1);   // 64,000 of 65,536 bytes queued, device stopped
    // 400 frames would run into the unplayed audio at the play position.
    EXPECT_EQ(write(400, 9, 9), 0);
    EXPECT_EQ(out->write_cursor, 64000u);
    EXPECT_EQ(ring.frame_at(0).left, 5);
    FakeSource source;
    source.add(400, 9, 9);
    pump(source, 0);
    EXPECT_EQ(out->stats.write_failures, 1u);
    EXPECT_EQ(out->stats.source_frames, 0u);
    EXPECT_EQ(ring.frame_at(0).left, 5);
    // One frame must stay free: 383 frames fit, then nothing more.
    EXPECT_EQ(write(383, 9, 9), 1);
    EXPECT_EQ(write(1, 9, 9), 0);
    EXPECT_EQ(ring.frame_at(0).left, 5);
    // Once the device has played some, there is room again.
    ring.playing = true;
    ring.advance(8000);
    EXPECT_EQ(write(1, 9, 9), 1);
    EXPECT_EQ(ring.frame_at(65532).left, 9);
}

TEST_F(AudioOutputTest, AfterAStallNewAudioIsPlayedNextNotARingLater)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    audio_resume(out.get());
    FakeSource source;
    source.add(2000, 3, 3);
    pump(source, 1);
    ASSERT_EQ(out->playing, 1);
    // The window is dragged: the device plays 30,000 bytes beyond the 8,000
    // that were queued.
    ring.advance(38000);
    EXPECT_EQ(audio_queued_frames(out.get()), 0u);
    source.add(500, 8, 8);
    EXPECT_EQ(pump(source, 1), 1);
    // The empty queue and the stale write cursor each count.
    EXPECT_EQ(out->stats.underruns, 2u);
    const uint32_t device_write = (38000u + 1920u) % kRing;
    EXPECT_EQ(ring.frame_at(device_write).left, 8);
    EXPECT_EQ(out->write_cursor, device_write + 2000u);
    EXPECT_EQ(out->stats.queue_frames, (1920u + 2000u) / 4u);
    EXPECT_EQ(out->stats.write_failures, 0u);
}

TEST_F(AudioOutputTest, EmptyQueueUnderrunCountsOncePerDryOut)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    start_playing();
    ring.advance(out->write_cursor);   // played exactly up to write_cursor
    audio_pump(out.get(), nullptr, 1);
    EXPECT_EQ(out->stats.underruns, 1u);
    audio_pump(out.get(), nullptr, 1);
    EXPECT_EQ(out->stats.underruns, 1u);
    // New audio arrives, then runs dry again.
    ASSERT_EQ(write(2000), 1);
    FakeSource empty;
    pump(empty, 1);
    EXPECT_EQ(out->queue_was_empty, 0);
    const uint32_t underruns = static_cast<uint32_t>(out->stats.underruns);
    ring.advance(audio_queued_frames(out.get()) * 4);
    audio_pump(out.get(), nullptr, 1);
    EXPECT_EQ(out->stats.underruns, underruns + 1u);
}

TEST_F(AudioOutputTest, PauseResumeAndFlush)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    start_playing();
    ring.fail_stop = AUDIO_RING_E_FAIL;
    audio_pause(out.get());
    EXPECT_EQ(out->paused, 0);
    EXPECT_EQ(out->playing, 1);
    ring.fail_stop = 0;
    audio_pause(out.get());
    EXPECT_EQ(out->paused, 1);
    EXPECT_EQ(out->playing, 0);

    // Half the target is still queued: resume plays at once.
    ring.fail_play = AUDIO_RING_E_FAIL;
    audio_resume(out.get());
    EXPECT_EQ(out->paused, 0);
    EXPECT_EQ(out->prebuffering, 0);
    EXPECT_EQ(out->playing, 0);
    EXPECT_EQ(out->stats.write_failures, 1u);
    audio_pause(out.get());
    ring.fail_play = 0;
    audio_resume(out.get());
    EXPECT_EQ(out->playing, 1);

    audio_pause(out.get());
    ring.fill(0x33);
    audio_flush(out.get());
    EXPECT_EQ(out->paused, 1);
    EXPECT_EQ(out->playing, 0);
    EXPECT_EQ(out->prebuffering, 1);
    EXPECT_EQ(out->write_cursor, 0u);
    EXPECT_EQ(ring.bytes[1000], 0);
    EXPECT_EQ(out->stats.queue_frames, 0u);
    // Resume with an empty ring waits for the prebuffer.
    const int plays = ring.play_calls;
    audio_resume(out.get());
    EXPECT_EQ(out->prebuffering, 1);
    EXPECT_EQ(ring.play_calls, plays);
}

TEST_F(AudioOutputTest, PumpFrameDrainsTheCoresFifo)
{
    use_passthrough();
    ASSERT_EQ(open(), 1);
    auto core = std::make_unique<StaticCore>();
    for (uint32_t i = 0; i < 100; ++i)
        core->audio_fifo[i] = SdspFrame{static_cast<int16_t>(i + 1), 0};
    core->queued = 100;
    core->write_index = 100;
    EXPECT_EQ(audio_pump_frame(out.get(), core.get()), 1);
    EXPECT_EQ(core_audio_queued(core.get()), 0u);
    EXPECT_EQ(out->stats.source_frames, 100u);
    EXPECT_EQ(ring.frame_at(99 * 4).left, 100);
    core->audio_fifo[100] = SdspFrame{55, 0};
    core->queued = 1;
    core->write_index = 101;
    audio_pump_samples(out.get(), core.get());
    EXPECT_EQ(core_audio_queued(core.get()), 0u);
    EXPECT_EQ(ring.frame_at(100 * 4).left, 55);
}

// ---------------------------------------------------------------- drift

class AudioDriftTest : public AudioOutputTest {
protected:
    // 48,000 Hz with the default target (4,320 frames, 90 ms), a window of
    // one frame and no recovery unless a test asks for it.
    void open_playing(int32_t recovery = 0)
    {
        settings.averaging_frames = 1;
        settings.recovery_enabled = recovery;
        ASSERT_EQ(open(), 1);
        start_playing();
    }
    static uint32_t queue_for_ms(double ms) { return static_cast<uint32_t>(ms * 48.0); }
};

struct DriftCase {
    const char* name;
    double err_ms;
    int32_t max_ppm;
    int32_t integral_enabled;
    double ratio_without_term;   // the expected ratio less the integral term
    int32_t integral;
};

TEST_F(AudioDriftTest, RatioStepsByEighthsOfAMillisecondBeyondTheTolerance)
{
    const DriftCase cases[] = {
        {"5 ms long", 5.0, 2500, 1, 1.0 - 16 * kEighth, -1},
        {"5 ms short", -5.0, 2500, 1, 1.0 + 16 * kEighth, 1},
        {"2.5 ms: within tolerance, ratio kept", 2.5, 2500, 1, 1.0, -1},
        {"0.5 ms: back to nominal", 0.5, 2500, 1, 1.0, -1},
        {"30 ms: limited to 2,500 ppm", 30.0, 2500, 1, 1.0 - 0.0025, -1},
        {"30 ms short: limited to 100 ppm", -30.0, 100, 1, 1.0 + 0.0001, 1},
        {"no correction allowed, 5 ms", 5.0, 0, 1, 1.0, -1},
        {"no correction allowed, 0.5 ms", 0.5, 0, 1, 1.0, -1},
        {"without the integral", 5.0, 2500, 0, 1.0 - 16 * kEighth, 0},
    };
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings.max_rate_adjustment_ppm = c.max_ppm;
        settings.integral_correction_enabled = c.integral_enabled;
        open_playing();
        audio_drift_control(out.get(), queue_for_ms(90.0 + c.err_ms));
        const double term = c.integral * kEighth / 180.0;
        const double expected = c.ratio_without_term == 1.0 && std::fabs(c.err_ms) >= 1.0 ? 1.0  // kept
                                                                                          : c.ratio_without_term + term;
        EXPECT_EQ(out->integral, c.integral);
        EXPECT_NEAR(out->rate_ratio, expected, 1e-12);
        EXPECT_NEAR(out->resampler.step, 32040.0 / (48000.0 * expected), 1e-12);
        EXPECT_FLOAT_EQ(out->stats.ratio, static_cast<float>(expected));
        EXPECT_FLOAT_EQ(out->stats.average_latency_ms, static_cast<float>(90.0 + c.err_ms));
        EXPECT_EQ(ring.frequency, 48000u);
    }
}

TEST_F(AudioDriftTest, WithinToleranceTheLastRatioIsKept)
{
    open_playing();
    audio_drift_control(out.get(), queue_for_ms(95.0));
    const double first = out->rate_ratio;
    EXPECT_NEAR(first, 1.0 - 16 * kEighth - kEighth / 180.0, 1e-12);
    audio_drift_control(out.get(), queue_for_ms(92.5));
    EXPECT_EQ(out->rate_ratio, first);
    EXPECT_EQ(out->integral, -2);
}

TEST_F(AudioDriftTest, CorrectionStepsStayWithinMaxRateAdjustment)
{
    for (int32_t max_ppm : {0, 100, 1000, 2500, 10000}) {
        settings.max_rate_adjustment_ppm = max_ppm;
        settings.integral_correction_enabled = 0;
        open_playing();
        for (double err = -45.0; err <= 45.0; err += 0.25) {
            audio_drift_control(out.get(), queue_for_ms(90.0 + err));
            ASSERT_LE(std::fabs(out->rate_ratio - 1.0), max_ppm / 1e6 + 1e-12) << max_ppm << " " << err;
        }
    }
}

TEST_F(AudioDriftTest, NoCorrectionUntilTheWindowIsFullThenTheAverageCounts)
{
    settings.recovery_enabled = 0;
    ASSERT_EQ(open(), 1);   // AveragingFrames 60
    start_playing();
    for (int i = 0; i < 59; ++i)
        audio_drift_control(out.get(), i % 2 ? 4320 : 4800);
    EXPECT_EQ(out->rate_ratio, 1.0);
    EXPECT_EQ(out->stats.average_latency_ms, 0.0f);
    EXPECT_EQ(out->window_filled, 59u);
    audio_drift_control(out.get(), 4320);
    // 30 x 4,320 and 30 x 4,800 frames: 95 ms on average, 5 ms long.
    EXPECT_FLOAT_EQ(out->stats.average_latency_ms, 95.0f);
    EXPECT_NEAR(out->rate_ratio, 1.0 - 16 * kEighth - kEighth / 180.0, 1e-12);
    EXPECT_EQ(out->window_index, 0u);
}

TEST_F(AudioDriftTest, IntegralIsBoundedEitherWay)
{
    open_playing();
    for (int i = 0; i < 3700; ++i)
        audio_drift_control(out.get(), queue_for_ms(89.5));
    EXPECT_EQ(out->integral, 3600);
    EXPECT_NEAR(out->rate_ratio, 1.000625, 1e-12);   // 625 ppm at most
    for (int i = 0; i < 7300; ++i)
        audio_drift_control(out.get(), queue_for_ms(90.5));
    EXPECT_EQ(out->integral, -3600);
    EXPECT_NEAR(out->rate_ratio, 0.999375, 1e-12);
}

TEST_F(AudioDriftTest, DisabledDriftCorrectionHoldsTheNominalStep)
{
    settings.drift_correction_enabled = 0;
    open_playing();
    audio_drift_control(out.get(), queue_for_ms(95.0));
    EXPECT_EQ(out->integral, 0);
    EXPECT_EQ(out->rate_ratio, 1.0);
    EXPECT_DOUBLE_EQ(out->resampler.step, 32040.0 / 48000.0);
}

TEST_F(AudioDriftTest, NothingIsAveragedWhilePrebufferingOrPaused)
{
    settings.averaging_frames = 1;
    ASSERT_EQ(open(), 1);
    ring.frequency = 0;
    audio_drift_control(out.get(), 20000);
    EXPECT_EQ(ring.frequency, 48000u);   // the rate is set in any case
    EXPECT_EQ(out->window_filled, 0u);
    EXPECT_EQ(out->stats.recoveries, 0u);
}

TEST_F(AudioDriftTest, RecoveryClearsAndPrebuffersAgain)
{
    settings.recovery_threshold_ms = 50;
    open_playing(1);
    audio_drift_control(out.get(), queue_for_ms(90.0 + 40.0));   // below the limit
    EXPECT_EQ(out->stats.recoveries, 0u);
    EXPECT_EQ(out->playing, 1);

    ring.fill(0x55);
    const int stops = ring.stop_calls;
    audio_drift_control(out.get(), queue_for_ms(90.0 + 150.0));
    EXPECT_EQ(ring.stop_calls, stops + 1);
    EXPECT_EQ(out->stats.recoveries, 1u);
    EXPECT_EQ(out->playing, 0);
    EXPECT_EQ(out->prebuffering, 1);
    EXPECT_EQ(out->write_cursor, 0u);
    EXPECT_EQ(ring.play, 0u);
    EXPECT_EQ(ring.bytes[12345], 0);
    EXPECT_EQ(out->rate_ratio, 1.0);
    EXPECT_EQ(out->window_filled, 0u);
    EXPECT_EQ(out->integral, 0);
    EXPECT_EQ(out->stats.queue_frames, 0u);
    // The pump starts it again once half the target is back.
    ASSERT_EQ(write(2160), 1);
    FakeSource empty;
    pump(empty, 1);
    EXPECT_EQ(out->playing, 1);
}

// A recovery whose clear fails leaves the output stopped: the pump says so
// once (the caller puts AUDIO_FAILURE_STATUS on the status line), and a pause
// and resume starts it again.
TEST_F(AudioDriftTest, FailedRecoveryIsReportedAsAnAudioFailure)
{
    settings.averaging_frames = 1;
    settings.recovery_threshold_ms = 50;
    ASSERT_EQ(open(), 1);
    audio_resume(out.get());
    ASSERT_EQ(write(queue_for_ms(240.0)), 1);   // 150 ms beyond the target
    FakeSource empty;
    pump(empty, 0);
    ASSERT_EQ(out->playing, 1);

    ring.fail_lock = AUDIO_RING_E_FAIL;
    EXPECT_EQ(pump(empty, 1), 0);
    EXPECT_EQ(out->failed, 1);
    EXPECT_EQ(out->playing, 0);
    EXPECT_EQ(out->prebuffering, 0);
    EXPECT_EQ(out->stats.write_failures, 1u);
    EXPECT_EQ(out->stats.recoveries, 0u);
    EXPECT_EQ(pump(empty, 1), 1);   // reported once
    EXPECT_NE(std::wstring(AUDIO_FAILURE_STATUS).find(L"Audio failure"), std::wstring::npos);

    ring.fail_lock = 0;
    audio_pause(out.get());
    audio_resume(out.get());
    EXPECT_EQ(out->failed, 0);
    EXPECT_EQ(out->playing, 1);
}

} // namespace
