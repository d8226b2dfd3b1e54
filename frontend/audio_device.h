// The output devices that DirectSound enumerates, by index or by
// description. A saved device is always found by the same rule, here for
// opening it and in the Audio Settings window for showing it: the whole
// description compared exactly, case included.
#pragma once

#include <windows.h>

#include <cstdint>

// One enumeration's question and answer. wanted_index is -1 when a
// description (wanted_name) is asked for instead; name and name_capacity
// receive the found entry's description (may be null and 0).
struct AudioDeviceQuery {
    int32_t wanted_index;
    int32_t running_index;
    uint32_t total;
    const wchar_t* wanted_name;
    wchar_t* name;
    uint32_t name_capacity;
    GUID guid;
    int32_t has_guid;   // 0 for the entry without a GUID (the primary driver)
    int32_t found;
};

// 1 when a saved device name names this description: both present and equal
// in every character.
int audio_device_names_match(const wchar_t* saved_name, const wchar_t* description);
// The enumeration callback over an AudioDeviceQuery (the context): counts every
// entry and stops at the first match (by description when one is wanted, else
// by running index), except when neither a description nor an output buffer
// was given.
BOOL CALLBACK audio_device_enum_proc(GUID* guid, const wchar_t* description, const wchar_t* module,
                                     void* context);
// The number of entries DirectSound enumerates (0 when enumeration fails).
uint32_t audio_device_count();
// The description of the entry with that 0-based index, cut to capacity - 1
// characters; 1 when found and not empty.
int audio_device_name(uint32_t index, wchar_t* buffer, uint32_t capacity);
// Look a description up: 1 when an entry has exactly that description, with
// its GUID (has_guid 0 for the entry without one).
int audio_device_find(const wchar_t* name, GUID* guid, int32_t* has_guid);
