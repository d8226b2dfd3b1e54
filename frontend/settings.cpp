// The settings store (see settings.h).
#include "frontend/settings.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "frontend/gamepad.h"

namespace {

const wchar_t SECTION_ROM[] = L"ROM";
const wchar_t SECTION_GENERAL[] = L"General";
const wchar_t SECTION_INPUT[] = L"Input";
const wchar_t SECTION_AUDIO[] = L"Audio";

bool path_given(const wchar_t* path)
{
    return path && path[0] != 0;
}

bool file_exists(const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The private-profile functions answer an unsigned number; the store works
// with it as the signed 32-bit value it was written from.
int32_t read_int(const wchar_t* section, const wchar_t* key, int32_t fallback, const wchar_t* path)
{
    return static_cast<int32_t>(GetPrivateProfileIntW(section, key, fallback, path));
}

int32_t read_bool(const wchar_t* section, const wchar_t* key, int32_t fallback, const wchar_t* path)
{
    return read_int(section, key, fallback, path) != 0 ? 1 : 0;
}

int32_t clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// The private-profile functions write a file they create in the ANSI code
// page, which cannot hold every path or device name. A file that starts with
// the UTF-16LE byte-order mark is kept in UTF-16 by them, so a missing file
// is created that way before anything is written to it.
void prepare_file(const wchar_t* path)
{
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
        return;
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;  // the writes that follow fail and say so
    }
    const unsigned char bom[2] = {0xFF, 0xFE};
    DWORD written = 0;
    WriteFile(file, bom, sizeof bom, &written, nullptr);
    CloseHandle(file);
    if (written != sizeof bom) {
        DeleteFileW(path);
    }
}

int write_text(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path)
{
    return WritePrivateProfileStringW(section, key, value, path) ? 1 : 0;
}

int write_int(const wchar_t* section, const wchar_t* key, int32_t value, const wchar_t* path)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%d", static_cast<int>(value));
    return write_text(section, key, text, path);
}

int delete_key(const wchar_t* section, const wchar_t* key, const wchar_t* path)
{
    return write_text(section, key, nullptr, path);
}

// The flush call (three null arguments) answers FALSE whatever happens, so
// its answer says nothing. A save counts as flushed when the file stands
// afterwards as a file that can be written: a read-only settings.ini (whose
// writes may even have gone through for a privileged user) is reported as
// not saved.
int flush_file(const wchar_t* path)
{
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, path);
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

const wchar_t* const frontend_legacy_name = L"Portavel-Frontend.ini";
const wchar_t* const audio_legacy_name = L"Portavel-Audio.ini";
const wchar_t* const settings_name = L"settings.ini";

}  // namespace

int settings_build_path(const wchar_t* folder, const wchar_t* file_name, wchar_t* out, uint32_t capacity)
{
    if (!out || capacity == 0) {
        return 0;
    }
    out[0] = 0;
    if (!path_given(folder) || !file_name) {
        return 0;
    }
    size_t folder_length = wcslen(folder);
    size_t name_length = wcslen(file_name);
    if (folder_length + 1 + name_length + 1 > capacity) {
        return 0;
    }
    std::memcpy(out, folder, folder_length * sizeof(wchar_t));
    out[folder_length] = L'\\';
    std::memcpy(out + folder_length + 1, file_name, (name_length + 1) * sizeof(wchar_t));
    return 1;
}

void settings_frontend_defaults(FrontendSettings* settings)
{
    if (!settings) {
        return;
    }
    std::memset(settings, 0, sizeof *settings);
    settings->pal_frame_lock = 1;
    settings->snapshot_slot = 1;
    bindings_apply_keyboard_preset(settings->action, 0);
    gamepad_default_bindings(settings->gamepad_action);
}

// Every key with the table's default, the range rules, then the two binding
// sets, each reset to its defaults as a whole when it cannot be used.
void settings_load_frontend(FrontendSettings* settings, const wchar_t* settings_path)
{
    if (!settings) {
        return;
    }
    settings_frontend_defaults(settings);
    if (!path_given(settings_path)) {
        return;
    }
    const wchar_t* p = settings_path;
    uint32_t scale = static_cast<uint32_t>(read_int(SECTION_GENERAL, L"IntegerScale", 0, p));
    settings->integer_scale = scale > 4 ? 0 : static_cast<int32_t>(scale);
    settings->pause_on_focus_loss = read_bool(SECTION_GENERAL, L"PauseOnFocusLoss", 0, p);
    settings->auto_run_on_load = read_bool(SECTION_GENERAL, L"AutoRunOnLoad", 0, p);
    settings->full_screen_on_play = read_bool(SECTION_GENERAL, L"FullScreenOnPlay", 0, p);
    settings->show_fps_counter = read_bool(SECTION_GENERAL, L"ShowFpsCounter", 0, p);
    int32_t ntsc_lock = read_int(SECTION_GENERAL, L"NtscFrameLock", 1, p);
    settings->pal_frame_lock = read_bool(SECTION_GENERAL, L"PalFrameLock", ntsc_lock, p);
    int32_t slot = read_int(SECTION_GENERAL, L"SnapshotSlot", 1, p);
    settings->snapshot_slot = slot >= 1 && slot <= 5 ? slot : 1;
    int32_t getting_started = read_int(SECTION_GENERAL, L"GettingStartedShown", 0, p);
    settings->welcome_shown = read_bool(SECTION_GENERAL, L"WelcomeShown", getting_started, p);
    int32_t source = read_int(SECTION_INPUT, L"Source", -1, p);
    settings->source = source == 0 || source == 1 ? source : 0;

    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        wchar_t key[32];
        std::swprintf(key, 32, L"Action%d", static_cast<int>(i));
        settings->action[i] = read_int(SECTION_INPUT, key, settings->action[i], p);
        std::swprintf(key, 32, L"GamepadAction%d", static_cast<int>(i));
        settings->gamepad_action[i] = read_int(SECTION_INPUT, key, settings->gamepad_action[i], p);
    }
    if (!bindings_gamepad_valid(settings->gamepad_action)) {
        gamepad_default_bindings(settings->gamepad_action);
    }
    if (!bindings_keys_valid(settings->action)) {
        bindings_apply_keyboard_preset(settings->action, 0);
    }
}

namespace {

// Writes every key in its fixed order into the file at p, each step even
// after a failure, and drops the legacy keys. The flush counts as much as
// each write.
int write_frontend_keys(const FrontendSettings* settings, const wchar_t* p)
{
    prepare_file(p);
    int ok = 1;
    ok &= write_int(SECTION_GENERAL, L"IntegerScale", settings->integer_scale, p);
    ok &= write_int(SECTION_GENERAL, L"PauseOnFocusLoss", settings->pause_on_focus_loss, p);
    ok &= write_int(SECTION_GENERAL, L"AutoRunOnLoad", settings->auto_run_on_load, p);
    ok &= write_int(SECTION_GENERAL, L"FullScreenOnPlay", settings->full_screen_on_play, p);
    ok &= write_int(SECTION_GENERAL, L"ShowFpsCounter", settings->show_fps_counter, p);
    ok &= write_int(SECTION_GENERAL, L"PalFrameLock", settings->pal_frame_lock, p);
    ok &= delete_key(SECTION_GENERAL, L"NtscFrameLock", p);
    ok &= delete_key(L"Display", L"Widescreen", p);
    ok &= write_int(SECTION_GENERAL, L"SnapshotSlot", settings->snapshot_slot, p);
    ok &= write_int(SECTION_GENERAL, L"WelcomeShown", settings->welcome_shown, p);
    ok &= delete_key(SECTION_GENERAL, L"GettingStartedShown", p);
    ok &= write_int(SECTION_INPUT, L"Source", settings->source, p);
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        wchar_t key[32];
        std::swprintf(key, 32, L"Action%d", static_cast<int>(i));
        ok &= write_int(SECTION_INPUT, key, settings->action[i], p);
        std::swprintf(key, 32, L"GamepadAction%d", static_cast<int>(i));
        ok &= write_int(SECTION_INPUT, key, settings->gamepad_action[i], p);
    }
    ok &= flush_file(p);
    return ok;
}

}  // namespace

void settings_audio_defaults(AudioSettings* settings)
{
    if (!settings) {
        return;
    }
    std::memset(settings, 0, sizeof *settings);
    settings->enabled = 1;
    settings->volume_percent = 50;
    settings->latency_enabled = 0;
    settings->latency_ms = 0;
    settings->output_sample_rate = 48000;
    settings->resampler_mode = 0;
    settings->safety_buffer_ms = 90;
    settings->ring_buffer_ms = 250;
    settings->drift_correction_enabled = 1;
    settings->drift_tolerance_ms = 3;
    settings->max_rate_adjustment_ppm = 2500;
    settings->averaging_frames = 60;
    settings->integral_correction_enabled = 1;
    settings->recovery_enabled = 1;
    settings->recovery_threshold_ms = 50;
    settings->realign_on_underrun = 1;
    settings->clear_on_pause = 0;
    settings->resume_fade_ms = 0;
}

void settings_load_audio(AudioSettings* settings, const wchar_t* settings_path)
{
    if (!settings) {
        return;
    }
    settings_audio_defaults(settings);
    if (!path_given(settings_path)) {
        return;
    }
    const wchar_t* p = settings_path;
    AudioSettings& a = *settings;
    a.enabled = read_bool(SECTION_AUDIO, L"Enabled", a.enabled, p);
    a.volume_percent = clamp(read_int(SECTION_AUDIO, L"VolumePercent", a.volume_percent, p), 0, 100);
    a.latency_enabled = read_bool(SECTION_AUDIO, L"LatencyEnabled", a.latency_enabled, p);
    a.latency_ms = clamp(read_int(SECTION_AUDIO, L"LatencyMs", a.latency_ms, p), 0, 40);
    int32_t rate = read_int(SECTION_AUDIO, L"OutputSampleRate", a.output_sample_rate, p);
    a.output_sample_rate = rate == 32040 || rate == 44100 || rate == 48000 || rate == 96000 ? rate : 48000;
    a.resampler_mode = clamp(read_int(SECTION_AUDIO, L"ResamplerMode", a.resampler_mode, p), 0, 2);
    a.safety_buffer_ms = clamp(read_int(SECTION_AUDIO, L"SafetyBufferMs", a.safety_buffer_ms, p), 0, 100);
    a.ring_buffer_ms = clamp(read_int(SECTION_AUDIO, L"RingBufferMs", a.ring_buffer_ms, p), 50, 1000);
    a.drift_correction_enabled = read_bool(SECTION_AUDIO, L"DriftCorrectionEnabled", a.drift_correction_enabled, p);
    a.drift_tolerance_ms = clamp(read_int(SECTION_AUDIO, L"DriftToleranceMs", a.drift_tolerance_ms, p), 0, 20);
    a.max_rate_adjustment_ppm =
        clamp(read_int(SECTION_AUDIO, L"MaxRateAdjustmentPpm", a.max_rate_adjustment_ppm, p), 0, 10000);
    a.averaging_frames = clamp(read_int(SECTION_AUDIO, L"AveragingFrames", a.averaging_frames, p), 1, 60);
    a.integral_correction_enabled =
        read_bool(SECTION_AUDIO, L"IntegralCorrectionEnabled", a.integral_correction_enabled, p);
    a.recovery_enabled = read_bool(SECTION_AUDIO, L"RecoveryEnabled", a.recovery_enabled, p);
    a.recovery_threshold_ms =
        clamp(read_int(SECTION_AUDIO, L"RecoveryThresholdMs", a.recovery_threshold_ms, p), 10, 500);
    a.realign_on_underrun = read_bool(SECTION_AUDIO, L"RealignOnUnderrun", a.realign_on_underrun, p);
    a.clear_on_pause = read_bool(SECTION_AUDIO, L"ClearOnPause", a.clear_on_pause, p);
    a.resume_fade_ms = clamp(read_int(SECTION_AUDIO, L"ResumeFadeMs", a.resume_fade_ms, p), 0, 100);
    GetPrivateProfileStringW(SECTION_AUDIO, L"DeviceName", L"", a.device_name, SETTINGS_DEVICE_NAME_CAPACITY, p);
    a.device_name[SETTINGS_DEVICE_NAME_CAPACITY - 1] = 0;
}

namespace {

// One [Audio] key as "%d" into the file at path.
int settings_write_audio_int(const wchar_t* key, int32_t value, const wchar_t* settings_path)
{
    return write_int(SECTION_AUDIO, key, value, settings_path);
}

// Every [Audio] key in the order of the record into the file at p, booleans
// as 1 or 0, then the flush.
int write_audio_keys(const AudioSettings* settings, const wchar_t* p)
{
    const AudioSettings& a = *settings;
    prepare_file(p);
    int ok = 1;
    ok &= settings_write_audio_int(L"Enabled", a.enabled != 0, p);
    ok &= settings_write_audio_int(L"VolumePercent", a.volume_percent, p);
    ok &= settings_write_audio_int(L"LatencyEnabled", a.latency_enabled != 0, p);
    ok &= settings_write_audio_int(L"LatencyMs", a.latency_ms, p);
    ok &= settings_write_audio_int(L"OutputSampleRate", a.output_sample_rate, p);
    ok &= settings_write_audio_int(L"ResamplerMode", a.resampler_mode, p);
    ok &= settings_write_audio_int(L"SafetyBufferMs", a.safety_buffer_ms, p);
    ok &= settings_write_audio_int(L"RingBufferMs", a.ring_buffer_ms, p);
    ok &= settings_write_audio_int(L"DriftCorrectionEnabled", a.drift_correction_enabled != 0, p);
    ok &= settings_write_audio_int(L"DriftToleranceMs", a.drift_tolerance_ms, p);
    ok &= settings_write_audio_int(L"MaxRateAdjustmentPpm", a.max_rate_adjustment_ppm, p);
    ok &= settings_write_audio_int(L"AveragingFrames", a.averaging_frames, p);
    ok &= settings_write_audio_int(L"IntegralCorrectionEnabled", a.integral_correction_enabled != 0, p);
    ok &= settings_write_audio_int(L"RecoveryEnabled", a.recovery_enabled != 0, p);
    ok &= settings_write_audio_int(L"RecoveryThresholdMs", a.recovery_threshold_ms, p);
    ok &= settings_write_audio_int(L"RealignOnUnderrun", a.realign_on_underrun != 0, p);
    ok &= settings_write_audio_int(L"ClearOnPause", a.clear_on_pause != 0, p);
    ok &= settings_write_audio_int(L"ResumeFadeMs", a.resume_fade_ms, p);
    wchar_t device[SETTINGS_DEVICE_NAME_CAPACITY];
    std::memcpy(device, a.device_name, sizeof device);
    device[SETTINGS_DEVICE_NAME_CAPACITY - 1] = 0;
    ok &= write_text(SECTION_AUDIO, L"DeviceName", device, p);
    ok &= flush_file(p);
    return ok;
}

// [ROM] Path into the file at p, then the flush.
int write_rom_path_key(const wchar_t* rom_path, const wchar_t* p)
{
    prepare_file(p);
    int ok = write_text(SECTION_ROM, L"Path", rom_path, p);
    ok &= flush_file(p);
    return ok;
}

// The whole content of a file; false when it cannot be read.
bool read_whole(const wchar_t* path, std::vector<unsigned char>* out)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size = {};
    bool ok = GetFileSizeEx(file, &size) != 0 && size.QuadPart < (64ll << 20);
    if (ok) {
        out->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        ok = out->empty() || (ReadFile(file, out->data(), static_cast<DWORD>(out->size()), &got, nullptr) != 0 &&
                              got == out->size());
    }
    CloseHandle(file);
    return ok;
}

// The file's bytes on the disk before it takes the place of another.
bool flush_to_disk(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return ok;
}

}  // namespace

int settings_set_aside_unreadable(const wchar_t* settings_path, wchar_t* kept, uint32_t capacity)
{
    if (kept && capacity) {
        kept[0] = 0;
    }
    std::vector<unsigned char> bytes;
    if (!path_given(settings_path) || !read_whole(settings_path, &bytes)) {
        return 0;
    }
    // Text has no control characters but tab and the line ends, read as
    // UTF-16LE after its byte-order mark, else byte by byte.
    const bool wide = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    bool text = !wide || bytes.size() % 2 == 0;
    const size_t step = wide ? 2 : 1;
    for (size_t i = wide ? 2 : 0; text && i + step <= bytes.size(); i += step) {
        const unsigned unit = wide ? bytes[i] | (unsigned(bytes[i + 1]) << 8) : bytes[i];
        text = unit >= 0x20 || unit == L'\t' || unit == L'\r' || unit == L'\n';
    }
    if (text) {
        return 0;
    }
    std::wstring aside = settings_path;
    const size_t slash = aside.find_last_of(L'\\');
    aside = aside.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"settings.unreadable.ini";
    if (!MoveFileExW(settings_path, aside.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    if (kept && capacity && aside.size() < capacity) {
        std::wcscpy(kept, aside.c_str());
    }
    return 1;
}

namespace {

// What one save writes: each record or the ROM path that is not null.
struct SettingsWrites {
    const FrontendSettings* frontend;
    const AudioSettings* audio;
    const wchar_t* rom_path;
};

// Every save of settings.ini goes this way, so that the file is never left
// torn: the writes run on a copy beside it (settings.ini.new, the user's own
// lines carried over), the copy is flushed to the disk, then put in the
// file's place in one step. Nothing is written when the copy holds what the
// file holds. 1 saved or unchanged; 0 when a step failed or the file is
// read-only, with the file as it was and the copy removed.
int save_through_copy(const SettingsWrites& writes, const wchar_t* settings_path)
{
    std::wstring copy = std::wstring(settings_path) + L".new";
    const DWORD attributes = GetFileAttributesW(settings_path);
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    const bool writable = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(copy.c_str());  // left by a save that was ended
    bool ok = !exists || CopyFileW(settings_path, copy.c_str(), FALSE) != 0;
    // The copy takes the file's attributes; a read-only file fails below,
    // after its writes were tried, and its copy must still go.
    ok = ok && (!exists || SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL) != 0);
    if (ok && writes.frontend) {
        ok = write_frontend_keys(writes.frontend, copy.c_str()) != 0;
    }
    if (ok && writes.rom_path) {
        ok = write_rom_path_key(writes.rom_path, copy.c_str()) != 0;
    }
    if (ok && writes.audio) {
        ok = write_audio_keys(writes.audio, copy.c_str()) != 0;
    }
    ok = ok && flush_to_disk(copy.c_str());
    std::vector<unsigned char> before;
    std::vector<unsigned char> after;
    if (ok && exists && read_whole(settings_path, &before) && read_whole(copy.c_str(), &after) && before == after) {
        DeleteFileW(copy.c_str());  // nothing changed: nothing is written
        return 1;
    }
    ok = ok && writable;
    ok = ok && MoveFileExW(copy.c_str(), settings_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        DeleteFileW(copy.c_str());
    }
    return ok ? 1 : 0;
}

}  // namespace

int settings_save_frontend(const FrontendSettings* settings, const wchar_t* settings_path)
{
    if (!settings || !path_given(settings_path)) {
        return 0;
    }
    return save_through_copy({settings, nullptr, nullptr}, settings_path);
}

int settings_save_audio(const AudioSettings* settings, const wchar_t* settings_path)
{
    if (!settings || !path_given(settings_path)) {
        return 0;
    }
    return save_through_copy({nullptr, settings, nullptr}, settings_path);
}

int settings_write_rom_path(const wchar_t* settings_path, const wchar_t* rom_path)
{
    if (!path_given(settings_path) || !rom_path) {
        return 0;
    }
    return save_through_copy({nullptr, nullptr, rom_path}, settings_path);
}

int settings_save_whole(const FrontendSettings* frontend, const AudioSettings* audio, const wchar_t* settings_path)
{
    if (!frontend || !audio || !path_given(settings_path)) {
        return 0;
    }
    return save_through_copy({frontend, audio, nullptr}, settings_path);
}

void settings_read_rom_path(const wchar_t* settings_path, wchar_t* out, uint32_t capacity)
{
    if (!out || capacity == 0) {
        return;
    }
    out[0] = 0;
    if (!path_given(settings_path)) {
        return;
    }
    GetPrivateProfileStringW(SECTION_ROM, L"Path", L"", out, capacity, settings_path);
    out[capacity - 1] = 0;
}

// Whether section holds at least one key in the file at path.
static bool has_section(const wchar_t* section, const wchar_t* path)
{
    wchar_t names[4] = {};
    return GetPrivateProfileStringW(section, nullptr, L"", names, 4, path) > 0;
}

// The one-time migration into settings.ini. A record comes from its legacy
// file while settings.ini does not hold it yet (no settings.ini, or a first
// migration that could not write that record), so a write that failed is
// tried again at the next start rather than lost. A legacy file is deleted
// only when what it held has been written: the frontend file after the
// frontend record and its ROM path, the audio file after the audio record,
// and never before settings.ini exists. With both records in settings.ini
// the legacy files are ignored and kept.
int settings_load_startup(FrontendSettings* frontend, AudioSettings* audio, const wchar_t* folder)
{
    settings_audio_defaults(audio);
    settings_frontend_defaults(frontend);
    if (!frontend || !audio || !path_given(folder)) {
        return 0;
    }
    wchar_t settings_path[SETTINGS_PATH_CAPACITY];
    wchar_t frontend_legacy[SETTINGS_PATH_CAPACITY];
    wchar_t audio_legacy[SETTINGS_PATH_CAPACITY];
    if (!settings_build_path(folder, settings_name, settings_path, SETTINGS_PATH_CAPACITY) ||
        !settings_build_path(folder, frontend_legacy_name, frontend_legacy, SETTINGS_PATH_CAPACITY) ||
        !settings_build_path(folder, audio_legacy_name, audio_legacy, SETTINGS_PATH_CAPACITY)) {
        return 0;
    }
    bool settings_exist = file_exists(settings_path);
    bool frontend_missing = !settings_exist || !has_section(SECTION_GENERAL, settings_path);
    bool audio_missing = !settings_exist || !has_section(SECTION_AUDIO, settings_path);
    bool frontend_from_legacy = frontend_missing && file_exists(frontend_legacy);
    bool audio_from_legacy = audio_missing && file_exists(audio_legacy);
    settings_load_frontend(frontend, frontend_from_legacy ? frontend_legacy : settings_path);
    settings_load_audio(audio, audio_from_legacy ? audio_legacy : settings_path);
    if (settings_exist && !frontend_from_legacy && !audio_from_legacy) {
        return 1;
    }

    // A new settings.ini gets both records; an existing one only what it
    // lacked and a legacy file still had.
    int frontend_saved = 1;
    if (!settings_exist || frontend_from_legacy) {
        wchar_t rom_path[SETTINGS_PATH_CAPACITY];
        rom_path[0] = 0;
        if (frontend_from_legacy) {
            settings_read_rom_path(frontend_legacy, rom_path, SETTINGS_PATH_CAPACITY);
        }
        frontend_saved = save_through_copy({frontend, nullptr, rom_path[0] != 0 ? rom_path : nullptr}, settings_path);
    }
    // Each record is put in place on its own, so that one written stays
    // written when the other fails.
    int audio_saved = 1;
    if (!settings_exist || audio_from_legacy) {
        audio_saved = save_through_copy({nullptr, audio, nullptr}, settings_path);
    }
    if (!file_exists(settings_path)) {
        return 0;
    }
    if (frontend_saved && frontend_from_legacy) {
        DeleteFileW(frontend_legacy);
    }
    if (audio_saved && audio_from_legacy) {
        DeleteFileW(audio_legacy);
    }
    return frontend_saved && audio_saved ? 1 : 0;
}
