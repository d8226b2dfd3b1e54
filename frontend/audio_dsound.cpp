// The playback ring on DirectSound 8: opening the device, the primary buffer
// and the looping secondary buffer, and the ring operations over them.
#include "frontend/audio_dsound.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include "frontend/audio_device.h"

#if defined(_WIN64)
// Both buffer descriptions are the 40-byte DSBUFFERDESC of 64-bit Windows.
static_assert(sizeof(DSBUFFERDESC) == 40);
#endif

namespace {

// The ring operations pass user through here without a null check, so they may run only between a
// successful open and the release.
IDirectSoundBuffer8* ring_of(void* user)
{
    return static_cast<AudioDsound*>(user)->ring_buffer;
}

int32_t ring_get_status(void* user, uint32_t* status)
{
    DWORD flags = 0;
    const HRESULT hr = ring_of(user)->GetStatus(&flags);
    // A failed query reports no flags at all, so callers must look at the returned code before
    // trusting a zero status.
    if (status != nullptr)
        *status = SUCCEEDED(hr) ? static_cast<uint32_t>(flags) : 0;
    return hr;
}

// Restoring brings back the buffer's memory but not its sound, so the contents have to be written
// again afterwards.
int32_t ring_restore(void* user)
{
    return ring_of(user)->Restore();
}

int32_t ring_lock(void* user, uint32_t offset, uint32_t bytes, int entire, AudioRingRegion* region)
{
    void* first = nullptr;
    void* second = nullptr;
    DWORD first_bytes = 0;
    DWORD second_bytes = 0;
    // A range that passes the end comes back in two parts: in a 65536-byte ring, 1000 bytes at
    // offset 65000 give 536 at the end and 464 at the start. With DSBLOCK_ENTIREBUFFER the byte
    // count is ignored, which is why audio_clear_ring can pass 0.
    const HRESULT hr = ring_of(user)->Lock(offset, bytes, &first, &first_bytes, &second, &second_bytes,
                                           entire ? DSBLOCK_ENTIREBUFFER : 0);
    *region = AudioRingRegion{};
    if (SUCCEEDED(hr)) {
        region->first = first;
        region->first_bytes = first_bytes;
        region->second = second;
        region->second_bytes = second != nullptr ? second_bytes : 0;
    }
    return hr;
}

int32_t ring_unlock(void* user, const AudioRingRegion* region)
{
    // DirectSound needs the very pointers that Lock returned, so the region must come back with
    // its pointers unchanged.
    return ring_of(user)->Unlock(region->first, region->first_bytes, region->second, region->second_bytes);
}

int32_t ring_get_position(void* user, uint32_t* play, uint32_t* write)
{
    DWORD play_position = 0;
    DWORD write_position = 0;
    const HRESULT hr = ring_of(user)->GetCurrentPosition(&play_position, &write_position);
    *play = play_position;
    *write = write_position;
    return hr;
}

int32_t ring_set_position(void* user, uint32_t play)
{
    return ring_of(user)->SetCurrentPosition(play);
}

int32_t ring_play_looping(void* user)
{
    // Looping makes the play position wrap at the end of the buffer, so playback goes on until
    // Stop, even over data that was not refreshed.
    return ring_of(user)->Play(0, 0, DSBPLAY_LOOPING);
}

int32_t ring_stop(void* user)
{
    return ring_of(user)->Stop();
}

int32_t ring_set_frequency(void* user, uint32_t rate)
{
    return ring_of(user)->SetFrequency(rate);
}

int32_t ring_set_volume(void* user, int32_t volume)
{
    // DirectSound counts volume in hundredths of a decibel of attenuation, with 0 as full level.
    // audio_open_with sets 0 and audio_pump scales the samples by the percentage instead.
    return ring_of(user)->SetVolume(volume);
}

// Stops and releases the ring, then the primary buffer and the device, and
// zeroes the record.
void release_all(AudioDsound* dsound)
{
    // Each pointer is tested because fail also comes here after a partial opening. The buffers go
    // before the device that created them.
    if (dsound->ring_buffer != nullptr) {
        dsound->ring_buffer->Stop();
        dsound->ring_buffer->Release();
    }
    if (dsound->primary_buffer != nullptr)
        dsound->primary_buffer->Release();
    if (dsound->device != nullptr)
        dsound->device->Release();
    *dsound = AudioDsound{};
}

// Gives up the device and primary buffer too, not just the ring; the AudioDsound record itself
// stays with its owner, zeroed for another opening.
void ring_release(void* user)
{
    release_all(static_cast<AudioDsound*>(user));
}

// Records a failed step and releases whatever the opening made so far.
int32_t fail(AudioDsound* dsound, IDirectSoundBuffer* temporary, AudioRingOpenResult* result,
             const wchar_t* text, HRESULT hr)
{
    // The temporary interface is not stored in dsound, so release_all cannot reach it.
    if (temporary != nullptr)
        temporary->Release();
    release_all(dsound);
    result->failure_text = text;
    // A step can fail with a success code, as when the query yields a null pointer; E_FAIL then
    // keeps the result negative for the caller's hr < 0 test.
    return FAILED(hr) ? hr : E_FAIL;
}

} // namespace

// The entries are matched by position, so their order must follow the members of AudioRingOps.
const AudioRingOps audio_dsound_ring_ops = {
    ring_get_status, ring_restore,      ring_lock,          ring_unlock,     ring_get_position, ring_set_position,
    ring_play_looping, ring_stop, ring_set_frequency, ring_set_volume, ring_release,
};

// Device, cooperative level, primary buffer with the output format, then the
// ring queried for IDirectSoundBuffer8, in this order; each failure has its
// own text.
int32_t audio_dsound_open(void* user, const AudioRingRequest* request, AudioRing* ring,
                          AudioRingOpenResult* result)
{
    AudioDsound* dsound = static_cast<AudioDsound*>(user);
    // Returns before anything is written, so the outputs keep their old contents in this case
    // only.
    if (dsound == nullptr || request == nullptr || ring == nullptr || result == nullptr)
        return E_INVALIDARG;
    *dsound = AudioDsound{};
    *ring = AudioRing{};
    *result = AudioRingOpenResult{};

    GUID guid{};
    int32_t has_guid = 0;
    // A name that is not found is no error: has_guid stays 0, the default device is opened, and
    // named_device stays 0 so that audio_open_with records the default name.
    if (request->device_name != nullptr && request->device_name[0] != L'\0' &&
        audio_device_find(request->device_name, &guid, &has_guid))
        result->named_device = 1;

    // A null GUID selects the default playback device. The primary driver's entry, which has no
    // GUID, takes this path even when it was found by name.
    HRESULT hr = DirectSoundCreate8(has_guid ? &guid : nullptr, &dsound->device, nullptr);
    if (FAILED(hr)) {
        dsound->device = nullptr;
        return fail(dsound, nullptr, result, L"Unable to open the selected audio device", hr);
    }
    HWND owner = static_cast<HWND>(request->owner_window);
    // A window is required here, so the desktop stands in when there is no owner. The priority
    // level is what permits SetFormat on the primary buffer below.
    hr = dsound->device->SetCooperativeLevel(owner != nullptr ? owner : GetDesktopWindow(), DSSCL_PRIORITY);
    if (FAILED(hr))
        return fail(dsound, nullptr, result, L"Unable to configure the audio device", hr);

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = request->sample_rate;
    // One frame is 2 channels of 2 bytes, so 4 bytes: a rate of 48000 gives 192000 bytes per
    // second. nBlockAlign must agree with this.
    format.nAvgBytesPerSec = request->sample_rate * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;

    // A primary buffer must be described with zero bytes and no format, which the zeroed record
    // provides; its format is set separately afterwards.
    DSBUFFERDESC primary{};
    primary.dwSize = sizeof(primary);
    primary.dwFlags = AUDIO_DSOUND_PRIMARY_FLAGS;
    hr = dsound->device->CreateSoundBuffer(&primary, &dsound->primary_buffer, nullptr);
    if (FAILED(hr)) {
        dsound->primary_buffer = nullptr;
        return fail(dsound, nullptr, result, L"Unable to create the primary audio buffer", hr);
    }
    hr = dsound->primary_buffer->SetFormat(&format);
    if (FAILED(hr))
        return fail(dsound, nullptr, result, L"Unable to set the selected stereo output rate", hr);

    // The ring shares the format given to the primary buffer, and its size is taken from the
    // request because audio_output.cpp wraps its cursor at that same number.
    DSBUFFERDESC secondary{};
    secondary.dwSize = sizeof(secondary);
    secondary.dwFlags = AUDIO_DSOUND_RING_FLAGS;
    secondary.dwBufferBytes = request->ring_bytes;
    secondary.lpwfxFormat = &format;
    IDirectSoundBuffer* temporary = nullptr;
    hr = dsound->device->CreateSoundBuffer(&secondary, &temporary, nullptr);
    if (FAILED(hr))
        return fail(dsound, nullptr, result, L"Unable to create the playback ring buffer", hr);
    void* queried = nullptr;
    // The successful query adds its own reference, so releasing temporary afterwards leaves the
    // buffer alive, held by ring_buffer alone.
    hr = temporary->QueryInterface(IID_IDirectSoundBuffer8, &queried);
    if (FAILED(hr) || queried == nullptr)
        return fail(dsound, temporary, result, L"Unable to initialize DirectSound 8 playback", hr);
    temporary->Release();
    dsound->ring_buffer = static_cast<IDirectSoundBuffer8*>(queried);

    // Filled in only once every step has succeeded. The ring borrows dsound, so that record must
    // stay in place until release is called.
    ring->user = dsound;
    ring->ops = &audio_dsound_ring_ops;
    return S_OK;
}
