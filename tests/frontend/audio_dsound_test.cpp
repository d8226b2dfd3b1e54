// The audio output on real DirectSound 8 (under Wine, a PulseAudio null
// sink): device enumeration, opening with the sizes the settings give, a
// second of audio written in real time and measured, and the fallback to
// the default device for a name that no device has.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cmath>
#include <cwctype>
#include <memory>
#include <string>

#include "audio_fake_ring.h"
#include "frontend/audio_device.h"
#include "frontend/audio_output.h"
#include "frontend/settings.h"

namespace {

// Whether DirectSound can open the default output device at all here.
bool device_available(std::string* why)
{
    IDirectSound8* device = nullptr;
    const HRESULT hr = DirectSoundCreate8(nullptr, &device, nullptr);
    if (FAILED(hr)) {
        char text[128];
        std::snprintf(text, sizeof(text),
                      "DirectSound cannot open an output device here (DirectSoundCreate8 0x%08lX); "
                      "is a PulseAudio server with a sink running?",
                      static_cast<unsigned long>(hr));
        *why = text;
        return false;
    }
    device->Release();
    return true;
}

std::string narrow(const wchar_t* text)
{
    std::string result;
    for (; *text; ++text)
        result.push_back(*text < 128 ? static_cast<char>(*text) : '?');
    return result;
}

class AudioDsoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!device_available(&why))
            GTEST_SKIP() << why;
        out = std::make_unique<AudioOutput>();
        audio_init(out.get());
        settings_audio_defaults(&settings);
    }
    void TearDown() override
    {
        if (out)
            audio_close(out.get());
    }
    int open()
    {
        error[0] = L'\0';
        return audio_open(out.get(), &settings, nullptr, error, 512);
    }
    // The index of the first enumerated device that has a GUID (not the
    // primary driver), or -1.
    static int32_t first_real_device(wchar_t* name, uint32_t capacity)
    {
        const uint32_t count = audio_device_count();
        for (uint32_t i = 0; i < count; ++i) {
            GUID guid{};
            int32_t has_guid = 0;
            if (audio_device_name(i, name, capacity) && audio_device_find(name, &guid, &has_guid) && has_guid)
                return static_cast<int32_t>(i);
        }
        return -1;
    }

    std::unique_ptr<AudioOutput> out;
    AudioSettings settings;
    wchar_t error[512] = {};
};

TEST_F(AudioDsoundTest, EnumerationNamesEveryEntryAndFindsOnlyTheExactDescription)
{
    const uint32_t count = audio_device_count();
    ASSERT_GE(count, 1u);
    wchar_t name[AUDIO_DEVICE_NAME_CAPACITY];
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(audio_device_name(i, name, AUDIO_DEVICE_NAME_CAPACITY), 1) << i;
        EXPECT_EQ(audio_device_find(name, nullptr, nullptr), 1) << narrow(name);
    }
    EXPECT_EQ(audio_device_name(count, name, AUDIO_DEVICE_NAME_CAPACITY), 0);
    EXPECT_STREQ(name, L"");

    ASSERT_EQ(audio_device_name(0, name, AUDIO_DEVICE_NAME_CAPACITY), 1);
    const std::wstring full = name;
    wchar_t cut[4];
    audio_device_name(0, cut, 4);
    EXPECT_EQ(std::wstring(cut), full.substr(0, 3));

    // The same description in another case is another name.
    std::wstring other = full;
    for (wchar_t& c : other)
        c = std::iswupper(c) ? std::towlower(c) : std::towupper(c);
    if (other != full) {
        EXPECT_EQ(audio_device_find(other.c_str(), nullptr, nullptr), 0);
    }
    EXPECT_EQ(audio_device_find(L"No Such Output Device", nullptr, nullptr), 0);

    // An index query without a name buffer counts every entry.
    AudioDeviceQuery query{};
    query.wanted_index = 0;
    ASSERT_TRUE(SUCCEEDED(DirectSoundEnumerateW(audio_device_enum_proc, &query)));
    EXPECT_EQ(query.found, 1);
    EXPECT_EQ(query.total, count);
}

TEST_F(AudioDsoundTest, OpensAt48kHzWithTheDefaultSizes)
{
    ASSERT_EQ(open(), 1) << narrow(error);
    EXPECT_EQ(audio_is_open(out.get()), 1);
    EXPECT_EQ(out->target_frames, 4320u);
    EXPECT_EQ(out->ring_bytes, 65536u);
    EXPECT_STREQ(out->device_name, L"Default Windows audio device");
    ASSERT_NE(out->dsound.device, nullptr);
    ASSERT_NE(out->dsound.primary_buffer, nullptr);
    ASSERT_NE(out->dsound.ring_buffer, nullptr);

    DSBCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_TRUE(SUCCEEDED(out->dsound.ring_buffer->GetCaps(&caps)));
    EXPECT_EQ(caps.dwBufferBytes, 65536u);
    EXPECT_TRUE(caps.dwFlags & DSBCAPS_CTRLFREQUENCY);
    EXPECT_TRUE(caps.dwFlags & DSBCAPS_CTRLVOLUME);
    EXPECT_TRUE(caps.dwFlags & DSBCAPS_GETCURRENTPOSITION2);
    WAVEFORMATEX format{};
    DWORD written = 0;
    ASSERT_TRUE(SUCCEEDED(out->dsound.ring_buffer->GetFormat(&format, sizeof(format), &written)));
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, 4);
    DWORD frequency = 0;
    ASSERT_TRUE(SUCCEEDED(out->dsound.ring_buffer->GetFrequency(&frequency)));
    EXPECT_EQ(frequency, 48000u);
    EXPECT_EQ(audio_queued_frames(out.get()), 0u);
}

TEST_F(AudioDsoundTest, LargestSettingsGiveTheLargerRing)
{
    settings.output_sample_rate = 96000;
    settings.latency_enabled = 1;
    settings.latency_ms = 40;
    settings.safety_buffer_ms = 100;
    ASSERT_EQ(open(), 1) << narrow(error);
    EXPECT_EQ(out->target_frames, 13440u);
    DSBCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_TRUE(SUCCEEDED(out->dsound.ring_buffer->GetCaps(&caps)));
    EXPECT_EQ(caps.dwBufferBytes, 131072u);
}

// A second of a 441 Hz tone is fed at the core's pace (641 frames every 20
// ms) and pumped with drift control; the device must start once half the
// target is queued and keep consuming what was written.
TEST_F(AudioDsoundTest, ASecondOfAudioIsWrittenAndPlayed)
{
    settings.volume_percent = 100;
    ASSERT_EQ(open(), 1) << narrow(error);
    audio_resume(out.get());
    EXPECT_EQ(out->prebuffering, 1);
    FakeSource source;
    const AudioSource pump_source = source.source();
    uint32_t queue_at_start = 0;
    uint64_t sample = 0;
    for (int tick = 0; tick < 50; ++tick) {
        for (int i = 0; i < 641; ++i, ++sample) {
            const double value = 12000.0 * std::sin(2.0 * 3.14159265358979 * 441.0 * sample / 32040.0);
            source.frames.push_back(SdspFrame{static_cast<int16_t>(value), static_cast<int16_t>(-value)});
        }
        const int was_playing = out->playing;
        EXPECT_EQ(audio_pump(out.get(), &pump_source, 1), 1);
        if (!was_playing && out->playing)
            queue_at_start = out->stats.queue_frames;
        Sleep(20);
    }
    const AudioStats stats = out->stats;
    EXPECT_EQ(stats.source_frames, 50u * 641u);
    // 32,050 frames at 32,040 Hz make about 48,015 frames at 48 kHz (the
    // drift control bends this by at most 0.25 %).
    EXPECT_NEAR(static_cast<double>(stats.host_frames), 48015.0, 48015.0 * 0.003);
    EXPECT_EQ(stats.write_failures, 0u);
    EXPECT_EQ(out->playing, 1);
    EXPECT_EQ(out->prebuffering, 0);
    EXPECT_GE(queue_at_start, 2160u);
    EXPECT_GT(stats.nonzero_samples, 90000u);
    EXPECT_GE(stats.peak, 11000);
    EXPECT_LE(stats.peak, 12100);
    EXPECT_GE(stats.max_queue_frames, 2160u);
    EXPECT_LT(stats.max_queue_frames, 65536u / 4u);

    // The device plays on: the queue shrinks while nothing is written.
    const uint32_t before = audio_queued_frames(out.get());
    Sleep(150);
    const uint32_t after = audio_queued_frames(out.get());
    EXPECT_LT(after, before);

    audio_pause(out.get());
    EXPECT_EQ(out->paused, 1);
    EXPECT_EQ(out->playing, 0);
    audio_close(out.get());
    EXPECT_EQ(audio_is_open(out.get()), 0);
    EXPECT_EQ(out->stats.host_frames, 0u);
}

TEST_F(AudioDsoundTest, AMissingDeviceNameFallsBackToTheDefaultDevice)
{
    std::wcscpy(settings.device_name, L"No Such Output Device");
    ASSERT_EQ(open(), 1) << narrow(error);
    EXPECT_STREQ(out->device_name, L"Default Windows audio device");

    wchar_t name[AUDIO_DEVICE_NAME_CAPACITY];
    if (first_real_device(name, AUDIO_DEVICE_NAME_CAPACITY) < 0)
        GTEST_SKIP() << "no enumerated device with a GUID";
    std::wcscpy(settings.device_name, name);
    ASSERT_EQ(open(), 1) << narrow(error);
    EXPECT_STREQ(out->device_name, name);

    // Opening matches the description exactly, as the window does.
    std::wstring other = name;
    for (wchar_t& c : other)
        c = std::iswupper(c) ? std::towlower(c) : std::towupper(c);
    if (other != name) {
        std::wcscpy(settings.device_name, other.c_str());
        ASSERT_EQ(open(), 1) << narrow(error);
        EXPECT_STREQ(out->device_name, L"Default Windows audio device");
    }
}

} // namespace
