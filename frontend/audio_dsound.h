// The DirectSound 8 side of the playback ring: device creation with the
// priority cooperative level, the primary buffer set to the output format
// (16-bit stereo PCM at the output rate) and one looping secondary buffer,
// offered to the audio engine through the ring table of audio_ring.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "frontend/audio_ring.h"

struct IDirectSound8;
struct IDirectSoundBuffer;
struct IDirectSoundBuffer8;

// The objects of one opening; all null while closed.
struct AudioDsound {
    IDirectSound8* device;
    IDirectSoundBuffer* primary_buffer;
    IDirectSoundBuffer8* ring_buffer;
};

static_assert(std::is_standard_layout_v<AudioDsound> && std::is_trivially_copyable_v<AudioDsound>);

// Buffer description flags of the primary buffer and of the ring.
inline constexpr uint32_t AUDIO_DSOUND_PRIMARY_FLAGS = 0x81;   // PRIMARYBUFFER | CTRLVOLUME
inline constexpr uint32_t AUDIO_DSOUND_RING_FLAGS = 0x181A8;   // LOCSOFTWARE | CTRLFREQUENCY | CTRLVOLUME |
                                                               // CTRLPOSITIONNOTIFY | GLOBALFOCUS |
                                                               // GETCURRENTPOSITION2

// The ring operations over an AudioDsound (the user pointer).
extern const AudioRingOps audio_dsound_ring_ops;

// Open a DirectSound ring into dsound (the opener's user pointer): the named
// device when enumeration finds its exact description, else the default
// device. On failure everything made so far is released, dsound is zeroed and
// the failed step's text is in result->failure_text.
int32_t audio_dsound_open(void* dsound, const AudioRingRequest* request, AudioRing* ring,
                          AudioRingOpenResult* result);
