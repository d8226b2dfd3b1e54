// DirectSound's output devices by index or by exact description.
#include "frontend/audio_device.h"

#include <mmsystem.h>
#include <dsound.h>

#include <cwchar>

// Two nulls do not match, so an entry that arrives without a description cannot be picked by name.
int audio_device_names_match(const wchar_t* saved_name, const wchar_t* description)
{
    return saved_name != nullptr && description != nullptr && std::wcscmp(saved_name, description) == 0;
}

// Counts every entry; on the wanted one copies its description and GUID and
// stops the enumeration. A query for an index that has nowhere to put the
// name (audio_device_count) never stops, so every entry is counted.
BOOL CALLBACK audio_device_enum_proc(GUID* guid, const wchar_t* description, const wchar_t*, void* context)
{
    AudioDeviceQuery* query = static_cast<AudioDeviceQuery*>(context);
    if (query == nullptr)
        return FALSE;
    // Counted before the found test, so the total takes in the matched entry and those after it.
    ++query->total;
    // Reached after an index match with no buffer: later entries are only counted, and the first
    // match's GUID stays.
    if (query->found)
        return TRUE;
    const bool match = query->wanted_name != nullptr
                           ? audio_device_names_match(query->wanted_name, description) != 0
                           : query->running_index == query->wanted_index;
    if (match) {
        if (query->name != nullptr && query->name_capacity > 0) {
            const wchar_t* text = description != nullptr ? description : L"";
            const size_t length = std::wcslen(text);
            // One element is kept for the terminator: with capacity 8, a 10-character description
            // is cut to 7 and name[7] ends it.
            const size_t keep = length < query->name_capacity - 1 ? length : query->name_capacity - 1;
            std::wmemcpy(query->name, text, keep);
            query->name[keep] = L'\0';
        }
        // DirectSound passes a null GUID for the primary driver, so has_guid, not the zeroed guid,
        // tells the two cases apart.
        if (guid != nullptr) {
            query->guid = *guid;
            query->has_guid = 1;
        } else {
            query->guid = GUID{};
            query->has_guid = 0;
        }
        query->found = 1;
        if (query->wanted_name != nullptr || query->name != nullptr)
            return FALSE;
    }
    ++query->running_index;
    return TRUE;
}

uint32_t audio_device_count()
{
    AudioDeviceQuery query{};
    // running_index starts at 0 and only grows, so -1 matches no entry and the callback runs
    // through the whole list.
    query.wanted_index = -1;
    if (FAILED(DirectSoundEnumerateW(audio_device_enum_proc, &query)))
        return 0;
    return query.total;
}

int audio_device_name(uint32_t index, wchar_t* buffer, uint32_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return 0;
    buffer[0] = L'\0';
    // A larger value would not fit the signed wanted_index, where a negative number means that no
    // index is wanted.
    if (index > 0x7FFFFFFFu)
        return 0;
    AudioDeviceQuery query{};
    query.wanted_index = static_cast<int32_t>(index);
    query.name = buffer;
    query.name_capacity = capacity;
    if (FAILED(DirectSoundEnumerateW(audio_device_enum_proc, &query)))
        return 0;
    // The enumeration also succeeds when the index lies past the last entry; found tells that
    // apart, and the buffer then stays empty.
    return query.found && buffer[0] != L'\0' ? 1 : 0;
}

int audio_device_find(const wchar_t* name, GUID* guid, int32_t* has_guid)
{
    if (name == nullptr || name[0] == L'\0')
        return 0;
    AudioDeviceQuery query{};
    query.wanted_index = -1;
    query.wanted_name = name;
    // On failure neither output is written, so the caller's own initial values stay in force.
    if (FAILED(DirectSoundEnumerateW(audio_device_enum_proc, &query)) || !query.found)
        return 0;
    if (guid != nullptr)
        *guid = query.guid;
    if (has_guid != nullptr)
        *has_guid = query.has_guid;
    return 1;
}
