// A scripted playback ring behind the audio engine's ring table: a byte
// buffer with a play position the test moves by hand, a device write
// position a fixed lead ahead of it while playing, a lost flag, and failures
// to order for each operation. Also a scripted frame source and an opener.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "apu/sdsp.h"
#include "frontend/audio_output.h"
#include "frontend/audio_ring.h"

struct FakeRing {
    std::vector<uint8_t> bytes;
    uint32_t play = 0;
    uint32_t lead = 1920;   // device write position - play position while playing
    bool playing = false;
    bool lost = false;
    bool lose_on_lock = false;   // the next lock of a stretch answers BUFFER_LOST once
    int32_t volume = 12345;
    uint32_t frequency = 0;
    int released = 0;
    int play_calls = 0;
    int stop_calls = 0;
    int restore_calls = 0;
    int set_position_calls = 0;
    int lock_calls = 0;
    // Failures to answer (0 = succeed).
    int32_t fail_status = 0;
    int32_t fail_restore = 0;
    int32_t fail_lock = 0;
    int32_t fail_unlock = 0;
    int32_t fail_position = 0;
    int32_t fail_play = 0;
    int32_t fail_stop = 0;

    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    uint32_t write_position() const { return playing ? (play + lead) % size() : play; }
    // The device plays on by this many bytes.
    void advance(uint32_t count) { play = static_cast<uint32_t>((uint64_t{play} + count) % size()); }
    // The frame stored at a byte offset.
    SdspFrame frame_at(uint32_t offset) const
    {
        SdspFrame frame;
        std::memcpy(&frame, &bytes[offset % size()], sizeof(frame));
        return frame;
    }
    void fill(uint8_t value) { std::memset(bytes.data(), value, bytes.size()); }
};

namespace fake_ring {

inline FakeRing* of(void* user)
{
    return static_cast<FakeRing*>(user);
}

inline int32_t get_status(void* user, uint32_t* status)
{
    FakeRing* r = of(user);
    if (r->fail_status)
        return r->fail_status;
    *status = (r->playing ? 0x1u : 0u) | (r->lost ? AUDIO_RING_STATUS_BUFFER_LOST : 0u);
    return 0;
}

inline int32_t restore(void* user)
{
    FakeRing* r = of(user);
    ++r->restore_calls;
    if (r->fail_restore)
        return r->fail_restore;
    r->lost = false;
    return 0;
}

inline int32_t lock(void* user, uint32_t offset, uint32_t bytes, int entire, AudioRingRegion* region)
{
    FakeRing* r = of(user);
    ++r->lock_calls;
    *region = AudioRingRegion{};
    if (r->fail_lock)
        return r->fail_lock;
    if (r->lose_on_lock && !entire) {
        r->lose_on_lock = false;
        r->lost = true;
    }
    if (r->lost)
        return AUDIO_RING_BUFFER_LOST;
    if (entire) {
        region->first = r->bytes.data();
        region->first_bytes = r->size();
        return 0;
    }
    if (offset >= r->size() || bytes > r->size())
        return AUDIO_RING_E_FAIL;
    const uint32_t first = bytes < r->size() - offset ? bytes : r->size() - offset;
    region->first = r->bytes.data() + offset;
    region->first_bytes = first;
    if (bytes > first) {
        region->second = r->bytes.data();
        region->second_bytes = bytes - first;
    }
    return 0;
}

inline int32_t unlock(void* user, const AudioRingRegion*)
{
    return of(user)->fail_unlock;
}

inline int32_t get_position(void* user, uint32_t* play, uint32_t* write)
{
    FakeRing* r = of(user);
    if (r->fail_position)
        return r->fail_position;
    *play = r->play;
    *write = r->write_position();
    return 0;
}

inline int32_t set_position(void* user, uint32_t play)
{
    FakeRing* r = of(user);
    ++r->set_position_calls;
    r->play = play;
    return 0;
}

inline int32_t play_looping(void* user)
{
    FakeRing* r = of(user);
    ++r->play_calls;
    if (r->fail_play)
        return r->fail_play;
    r->playing = true;
    return 0;
}

inline int32_t stop(void* user)
{
    FakeRing* r = of(user);
    ++r->stop_calls;
    if (r->fail_stop)
        return r->fail_stop;
    r->playing = false;
    return 0;
}

inline int32_t set_frequency(void* user, uint32_t rate)
{
    of(user)->frequency = rate;
    return 0;
}

inline int32_t set_volume(void* user, int32_t volume)
{
    of(user)->volume = volume;
    return 0;
}

inline void release(void* user)
{
    ++of(user)->released;
}

inline const AudioRingOps ops = {get_status, restore,   lock,          unlock,          get_position, set_position,
                                 play_looping, stop, set_frequency, set_volume, release};

} // namespace fake_ring

// Opens the fake ring at the requested size (filled with 0xAB so that the
// engine's clear shows), or fails with a code and text of the test's choice.
struct FakeOpener {
    FakeRing* ring = nullptr;
    int32_t fail_code = 0;
    const wchar_t* fail_text = nullptr;
    int named = 0;
    int calls = 0;
    AudioRingRequest request{};
    std::vector<wchar_t> requested_name;

    static int32_t open(void* user, const AudioRingRequest* request, AudioRing* ring, AudioRingOpenResult* result)
    {
        FakeOpener* o = static_cast<FakeOpener*>(user);
        ++o->calls;
        o->request = *request;
        o->requested_name.assign(request->device_name, request->device_name + std::wcslen(request->device_name) + 1);
        if (o->fail_code) {
            result->failure_text = o->fail_text;
            return o->fail_code;
        }
        o->ring->bytes.assign(request->ring_bytes, 0xAB);
        o->ring->play = 0;
        o->ring->playing = false;
        ring->user = o->ring;
        ring->ops = &fake_ring::ops;
        result->named_device = o->named;
        return 0;
    }
    AudioRingOpener opener() { return AudioRingOpener{this, &FakeOpener::open}; }
};

// Frames offered to the pump; read takes them in order.
struct FakeSource {
    std::vector<SdspFrame> frames;
    size_t next = 0;

    void add(uint64_t count, int16_t left, int16_t right)
    {
        for (uint64_t i = 0; i < count; ++i)
            frames.push_back(SdspFrame{left, right});
    }
    static uint64_t queued(void* user)
    {
        FakeSource* s = static_cast<FakeSource*>(user);
        return s->frames.size() - s->next;
    }
    static uint64_t read(void* user, SdspFrame* out, uint64_t max)
    {
        FakeSource* s = static_cast<FakeSource*>(user);
        uint64_t n = s->frames.size() - s->next;
        if (n > max)
            n = max;
        for (uint64_t i = 0; i < n; ++i)
            out[i] = s->frames[s->next + i];
        s->next += n;
        return n;
    }
    AudioSource source() { return AudioSource{this, &FakeSource::queued, &FakeSource::read}; }
};
