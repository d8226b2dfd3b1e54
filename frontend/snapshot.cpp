// Snapshot slots.
#include "frontend/snapshot.h"
#include "frontend/text.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "core/static_core.h"
#include "frontend/audio_output.h"
#include "frontend/settings.h"
#include "recompiler/named_file.h"

namespace {

constexpr uint32_t PATH_CAPACITY = 4096;
constexpr int UTF8_PATH_CAPACITY = 12288;
constexpr uint64_t CORE_ERROR_CAPACITY = 256;

// The slot acted on becomes the current one and is written at once; false
// when it could not be written, with the store's reason in why.
bool take_slot(const SnapshotContext* context, int32_t* slot, std::wstring* why)
{
    if (*slot < 1 || *slot > SNAPSHOT_SLOTS) {
        *slot = 1;
    }
    if (!context->settings) {
        return true;
    }
    context->settings->snapshot_slot = *slot;
    return settings_save_frontend(context->settings, context->settings_on_file, context->settings_path, why) != 0;
}

// A slot number that could not be written is said after the outcome, with
// the file and the reason, when the status has room.
void note_slot_unsaved(bool slot_saved, const std::wstring& why, wchar_t* status, uint32_t capacity)
{
    if (slot_saved || !status || capacity == 0) {
        return;
    }
    const std::wstring note = L" The slot number could not be written to the settings file." +
                              (why.empty() ? std::wstring() : L" " + why);
    size_t used = wcslen(status);
    text_copy(status + used, capacity - static_cast<uint32_t>(used), note.c_str());
}

bool to_utf8(const wchar_t* path, char* out, int capacity)
{
    int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, out, capacity, nullptr, nullptr);
    return written > 0;
}

// The core's UTF-8 text as the status, or the fallback when it is empty.
void core_status(const char* error, const wchar_t* fallback, wchar_t* status, uint32_t capacity)
{
    wchar_t text[CORE_ERROR_CAPACITY];
    if (error[0] && MultiByteToWideChar(CP_UTF8, 0, error, -1, text, static_cast<int>(CORE_ERROR_CAPACITY)) > 0) {
        text_copy(status, capacity, text);
    } else {
        text_copy(status, capacity, fallback);
    }
}

}  // namespace

bool snapshot_slot_path(const wchar_t* saves_folder, int32_t slot, wchar_t* out, uint32_t capacity)
{
    if (!out || capacity == 0) {
        return false;
    }
    out[0] = L'\0';
    if (!saves_folder || slot < 1 || slot > SNAPSHOT_SLOTS) {
        return false;
    }
    if (!CreateDirectoryW(saves_folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    DWORD attributes = GetFileAttributesW(saves_folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    wchar_t path[PATH_CAPACITY];
    swprintf(path, PATH_CAPACITY, L"%ls\\snapshot-slot-%d.scsnap", saves_folder, slot);
    path[PATH_CAPACITY - 1] = L'\0';
    text_copy(out, capacity, path);
    return true;
}

namespace {

// What a slot's path names, judged from its name and its handle's type
// without reading it, so that nothing waits on a pipe or a device.
enum SlotKind { SLOT_EMPTY, SLOT_FILE, SLOT_NOT_A_FILE };

SlotKind slot_kind(const wchar_t* path, NamedFileKind* kind)
{
    NamedFile file = {};
    named_file_open_wide(&file, path, UINT64_MAX);
    named_file_close(&file);
    *kind = file.kind;
    switch (file.result) {
    case NAMED_FILE_MISSING:
        return SLOT_EMPTY;
    case NAMED_FILE_NOT_A_FILE:
        return SLOT_NOT_A_FILE;
    default:
        // A regular file, also one that cannot be opened now (another
        // program holds it): its load says why.
        return SLOT_FILE;
    }
}

// What a slot that is not a file is, as a noun: "a folder", "a pipe", ...
const wchar_t* not_a_file_noun(NamedFileKind kind)
{
    switch (kind) {
    case NAMED_FILE_DIRECTORY:
        return L"a folder";
    case NAMED_FILE_PIPE:
        return L"a pipe";
    case NAMED_FILE_DEVICE:
        return L"a device";
    default:
        return L"not a file";
    }
}

}  // namespace

bool snapshot_slot_exists(const wchar_t* saves_folder, int32_t slot)
{
    wchar_t path[PATH_CAPACITY];
    NamedFileKind kind = NAMED_FILE_OTHER;
    return snapshot_slot_path(saves_folder, slot, path, PATH_CAPACITY) && slot_kind(path, &kind) == SLOT_FILE;
}

// The date and time are the file's last write in local time, in the user's
// short date and hours-and-minutes formats. The static core writes no
// snapshot file (it refuses every save), so a file found in a slot is not a
// snapshot of this program, whatever its bytes: it is listed as unreadable,
// with its date so that the user can tell which file it is, and never as
// saved. What is not a file at all (a folder, a pipe) is said to be none,
// without a date: nothing was written there.
void snapshot_describe_slot(const wchar_t* saves_folder, int32_t slot, bool with_loaded_state, int32_t loaded_slot,
                            wchar_t* out, uint32_t capacity)
{
    wchar_t path[PATH_CAPACITY];
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    wchar_t text[256];
    const bool named = snapshot_slot_path(saves_folder, slot, path, PATH_CAPACITY);
    NamedFileKind kind = NAMED_FILE_OTHER;
    const SlotKind found = named ? slot_kind(path, &kind) : SLOT_EMPTY;
    const wchar_t* loaded = slot == loaded_slot ? L" - Loaded" : L" - Not loaded";
    if (found == SLOT_NOT_A_FILE) {
        std::wstring said = L"Not a snapshot file";
        if (kind != NAMED_FILE_OTHER) {
            said = said + L" (" + not_a_file_noun(kind) + L")";
        }
        if (with_loaded_state) {
            said += loaded;
        }
        text_copy(text, 256, said.c_str());
    } else if (found == SLOT_FILE) {
        wchar_t date[64] = L"Date unavailable";
        wchar_t time[64] = L"";
        FILETIME local_file = {};
        SYSTEMTIME local = {};
        if (GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
            FileTimeToLocalFileTime(&data.ftLastWriteTime, &local_file) && FileTimeToSystemTime(&local_file, &local)) {
            if (!GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, 64)) {
                text_copy(date, 64, L"Date unavailable");
            }
            if (!GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &local, nullptr, time, 64)) {
                time[0] = L'\0';
            }
        }
        swprintf(text, 256, L"Unreadable: not a snapshot of this program, written %ls %ls%ls", date, time,
                 with_loaded_state ? loaded : L"");
        text[255] = L'\0';
    } else {
        text_copy(text, 256, with_loaded_state ? L"Empty slot - Not loaded" : L"Empty slot");
    }
    text_copy(out, capacity, text);
}

namespace {

bool save_slot(const SnapshotContext* c, int32_t slot, wchar_t* status, uint32_t capacity)
{
    wchar_t path[PATH_CAPACITY];
    if (!snapshot_slot_path(c->saves_folder, slot, path, PATH_CAPACITY)) {
        text_copy(status, capacity, L"The Saves folder could not be created beside Portavel.exe.");
        return false;
    }
    char utf8[UTF8_PATH_CAPACITY];
    if (!to_utf8(path, utf8, UTF8_PATH_CAPACITY)) {
        text_copy(status, capacity, L"The snapshot path could not be converted to UTF-8.");
        return false;
    }
    char error[CORE_ERROR_CAPACITY] = {};
    if (!core_save_state(c->core, utf8, error, CORE_ERROR_CAPACITY)) {
        core_status(error, L"Snapshot save failed.", status, capacity);
        return false;
    }
    if (status && capacity > 0) {
        wchar_t prefix[96];
        swprintf(prefix, 96, L"Snapshot slot %d saved at frame %u: ", slot, core_frame_number(c->core));
        text_copy(status, capacity, prefix);
        size_t used = wcslen(status);
        text_copy(status + used, capacity - static_cast<uint32_t>(used), path);
    }
    return true;
}

// Sound of the state before the load is thrown away on both sides of it.
bool load_slot(const SnapshotContext* c, int32_t slot, wchar_t* status, uint32_t capacity)
{
    wchar_t path[PATH_CAPACITY];
    NamedFileKind kind = NAMED_FILE_OTHER;
    const SlotKind found = snapshot_slot_path(c->saves_folder, slot, path, PATH_CAPACITY) ? slot_kind(path, &kind)
                                                                                          : SLOT_EMPTY;
    if (found != SLOT_FILE) {
        wchar_t text[64];
        if (found == SLOT_EMPTY) {
            swprintf(text, 64, L"Snapshot slot %d is empty.", slot);
            text_copy(status, capacity, text);
        } else {
            swprintf(text, 64, L"Snapshot slot %d is not a snapshot file: ", slot);
            const std::wstring said = text + std::wstring(path) + L" is " + not_a_file_noun(kind) + L".";
            text_copy(status, capacity, said.c_str());
        }
        MessageBeep(MB_ICONWARNING);
        return false;
    }
    char utf8[UTF8_PATH_CAPACITY];
    if (!to_utf8(path, utf8, UTF8_PATH_CAPACITY)) {
        text_copy(status, capacity, L"The snapshot path could not be converted to UTF-8.");
        return false;
    }
    audio_pause(c->audio);
    audio_flush(c->audio);
    if (c->core) {
        core_clear_audio_queue(c->core);
    }
    char error[CORE_ERROR_CAPACITY] = {};
    if (!core_load_state(c->core, utf8, error, CORE_ERROR_CAPACITY)) {
        core_status(error, L"Snapshot load failed.", status, capacity);
        return false;
    }
    if (c->core) {
        core_clear_audio_queue(c->core);
    }
    audio_flush(c->audio);
    audio_pause(c->audio);
    wchar_t text[96];
    swprintf(text, 96, L"Snapshot slot %d loaded at frame %u.", slot, core_frame_number(c->core));
    text_copy(status, capacity, text);
    return true;
}

}  // namespace

bool snapshot_save_slot(const SnapshotContext* context, int32_t slot, wchar_t* status, uint32_t capacity)
{
    SnapshotContext none = {};
    const SnapshotContext* c = context ? context : &none;
    std::wstring why;
    const bool slot_saved = take_slot(c, &slot, &why);
    const bool saved = save_slot(c, slot, status, capacity);
    note_slot_unsaved(slot_saved, why, status, capacity);
    return saved;
}

bool snapshot_load_slot(const SnapshotContext* context, int32_t slot, wchar_t* status, uint32_t capacity)
{
    SnapshotContext none = {};
    const SnapshotContext* c = context ? context : &none;
    std::wstring why;
    const bool slot_saved = take_slot(c, &slot, &why);
    const bool loaded = load_slot(c, slot, status, capacity);
    note_slot_unsaved(slot_saved, why, status, capacity);
    return loaded;
}
