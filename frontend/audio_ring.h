// The playback ring as the audio engine sees it: one looping buffer of
// interleaved stereo 16-bit frames with a play position, a device write
// position and the operations the engine needs (status, restore, lock,
// unlock, positions, play, stop, frequency, volume, release). The real ring
// is a DirectSound 8 secondary buffer (audio_dsound.h); tests put a fake of
// their own behind the same table, so the engine's arithmetic runs the same
// against both.
//
// Every operation answers an HRESULT-style code: 0 (or any value >= 0) for
// success, a negative code for failure. The ring is opened by an
// AudioRingOpener, which also chooses the device.
#pragma once

#include <cstdint>

inline constexpr int32_t AUDIO_RING_OK = 0;
inline constexpr int32_t AUDIO_RING_E_FAIL = static_cast<int32_t>(0x80004005u);
// The buffer's memory was lost and must be restored before it can be locked.
inline constexpr int32_t AUDIO_RING_BUFFER_LOST = static_cast<int32_t>(0x88780096u);
// Status flag of a lost buffer.
inline constexpr uint32_t AUDIO_RING_STATUS_BUFFER_LOST = 0x2;

// The two parts of a locked stretch: the part up to the ring's end and the
// part that wraps to its start (second is null and second_bytes 0 when the
// stretch does not wrap).
struct AudioRingRegion {
    void* first;
    uint32_t first_bytes;
    void* second;
    uint32_t second_bytes;
};

struct AudioRingOps {
    int32_t (*get_status)(void* user, uint32_t* status);
    int32_t (*restore)(void* user);
    // Lock bytes at offset; entire = 1 locks the whole buffer (offset and
    // bytes are then ignored).
    int32_t (*lock)(void* user, uint32_t offset, uint32_t bytes, int entire, AudioRingRegion* region);
    int32_t (*unlock)(void* user, const AudioRingRegion* region);
    // Byte offsets of the play position and of the device's write position.
    int32_t (*get_position)(void* user, uint32_t* play, uint32_t* write);
    int32_t (*set_position)(void* user, uint32_t play);
    int32_t (*play_looping)(void* user);
    int32_t (*stop)(void* user);
    int32_t (*set_frequency)(void* user, uint32_t rate);
    int32_t (*set_volume)(void* user, int32_t volume);
    // Stop and let go of the ring and whatever stands behind it (device,
    // primary buffer). The table is not used again afterwards.
    void (*release)(void* user);
};

// An open ring: ops is null while there is none.
struct AudioRing {
    void* user;
    const AudioRingOps* ops;
};

// What the engine asks of an opener.
struct AudioRingRequest {
    const wchar_t* device_name;   // the wanted device's exact description; empty or null = default
    void* owner_window;           // window for the cooperative level (HWND), null = the desktop
    uint32_t sample_rate;         // output rate: 16-bit stereo PCM at this rate
    uint32_t ring_bytes;          // size of the looping buffer
};

// What an opener reports besides the ring.
struct AudioRingOpenResult {
    int32_t named_device;          // 1 when the wanted device was found and opened
    const wchar_t* failure_text;   // the failed step's message (null on success)
};

// Opens a ring for a request: 0 with *ring set, or a negative code with the
// failed step's text in result->failure_text and nothing left open.
struct AudioRingOpener {
    void* user;
    int32_t (*open)(void* user, const AudioRingRequest* request, AudioRing* ring,
                    AudioRingOpenResult* result);
};
