// The settings store (see settings.h).
#include "frontend/settings.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/gamepad.h"
#include "frontend/settings_text.h"
#include "frontend/system_error.h"

namespace {

const wchar_t SECTION_ROM[] = L"ROM";
const wchar_t SECTION_GENERAL[] = L"General";
const wchar_t SECTION_INPUT[] = L"Input";
const wchar_t SECTION_AUDIO[] = L"Audio";

bool path_given(const wchar_t* path)
{
    return path && path[0] != 0;
}

const SettingsIo* g_io = nullptr;

const SettingsIo* io()
{
    return g_io ? g_io : settings_io_platform();
}

bool file_exists(const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A file that is not text as a whole is read line by line: a line that
// holds a character no text holds is not read at all, since what it says
// cannot be trusted, and the others are read as they stand.
void drop_damage(SettingsText* text)
{
    if (!settings_text_is_text(text)) {
        settings_text_drop_damaged(text);
    }
}

// The text of the file at path, as drop_damage reads it; empty when it is
// missing or cannot be read, which gives every key its default. result (when
// given) says which.
SettingsText read_text(const wchar_t* path, SettingsReadResult* result = nullptr)
{
    std::vector<unsigned char> bytes;
    bool read_only = false;
    SettingsText text;
    const SettingsReadResult read = io()->read_file(io()->context, path, &bytes, &read_only);
    if (read != SettingsReadResult::read) {
        bytes.clear();
    }
    if (result) {
        *result = read;
    }
    settings_text_decode(&text, bytes.data(), bytes.size());
    drop_damage(&text);
    return text;
}

// A value read as the private-profile functions read one: an optional sign,
// decimal digits (or hex after "0x") up to the first that is not; a missing
// or empty value gives the fallback, text without digits 0. The number is
// taken as the unsigned 32 bits it was written from.
int32_t read_int(const SettingsText& text, const wchar_t* section, const wchar_t* key, int32_t fallback)
{
    std::wstring value;
    if (!settings_text_get(&text, section, key, &value) || value.empty()) {
        return fallback;
    }
    size_t i = 0;
    const bool negative = value[0] == L'-';
    if (value[0] == L'-' || value[0] == L'+') {
        ++i;
    }
    uint32_t number = 0;
    if (i + 2 < value.size() && value[i] == L'0' && (value[i + 1] == L'x' || value[i + 1] == L'X') &&
        std::iswxdigit(value[i + 2])) {
        for (i += 2; i < value.size() && std::iswxdigit(value[i]); ++i) {
            const wchar_t c = value[i];
            const uint32_t digit = c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10;
            number = number * 16u + digit;
        }
    }
    for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) {
        number = number * 10u + static_cast<uint32_t>(value[i] - L'0');
    }
    return static_cast<int32_t>(negative ? 0u - number : number);
}

int32_t read_bool(const SettingsText& text, const wchar_t* section, const wchar_t* key, int32_t fallback)
{
    return read_int(text, section, key, fallback) != 0 ? 1 : 0;
}

int32_t clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// text cut to what fits into out with its NUL.
void copy_cut(const std::wstring& text, wchar_t* out, uint32_t capacity)
{
    const size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), length * sizeof(wchar_t));
    out[length] = 0;
}

void write_int(SettingsText* text, const wchar_t* section, const wchar_t* key, int32_t value)
{
    wchar_t number[32];
    std::swprintf(number, 32, L"%d", static_cast<int>(value));
    settings_text_set(text, section, key, number);
}

const wchar_t* const frontend_legacy_name = L"Portavel-Frontend.ini";
const wchar_t* const audio_legacy_name = L"Portavel-Audio.ini";
const wchar_t* const settings_name = L"settings.ini";

// The fields of FrontendSettings held one to a key (the two binding sets
// apart), in the order they are written, with the older name a key had.
struct FrontendField {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* legacy_key;  // read when the key is missing; deleted by a save
    int32_t FrontendSettings::*field;
};
constexpr FrontendField frontend_fields[] = {
    {SECTION_GENERAL, L"IntegerScale", nullptr, &FrontendSettings::integer_scale},
    {SECTION_GENERAL, L"PauseOnFocusLoss", nullptr, &FrontendSettings::pause_on_focus_loss},
    {SECTION_GENERAL, L"AutoRunOnLoad", nullptr, &FrontendSettings::auto_run_on_load},
    {SECTION_GENERAL, L"FullScreenOnPlay", nullptr, &FrontendSettings::full_screen_on_play},
    {SECTION_GENERAL, L"ShowFpsCounter", nullptr, &FrontendSettings::show_fps_counter},
    {SECTION_GENERAL, L"PalFrameLock", L"NtscFrameLock", &FrontendSettings::pal_frame_lock},
    {SECTION_GENERAL, L"SnapshotSlot", nullptr, &FrontendSettings::snapshot_slot},
    {SECTION_GENERAL, L"WelcomeShown", L"GettingStartedShown", &FrontendSettings::welcome_shown},
    {SECTION_INPUT, L"Source", nullptr, &FrontendSettings::source},
};
static_assert(sizeof(FrontendSettings) == sizeof(int32_t) * (std::size(frontend_fields) + 2 * SNES_CONTROL_COUNT),
              "a field missing from the table would never count as changed");

// The integer fields of AudioSettings in the order of their keys; DeviceName
// follows them.
struct AudioField {
    const wchar_t* key;
    int32_t AudioSettings::*field;
    bool boolean;  // written as 1 or 0
};
constexpr AudioField audio_fields[] = {
    {L"Enabled", &AudioSettings::enabled, true},
    {L"VolumePercent", &AudioSettings::volume_percent, false},
    {L"LatencyEnabled", &AudioSettings::latency_enabled, true},
    {L"LatencyMs", &AudioSettings::latency_ms, false},
    {L"OutputSampleRate", &AudioSettings::output_sample_rate, false},
    {L"ResamplerMode", &AudioSettings::resampler_mode, false},
    {L"SafetyBufferMs", &AudioSettings::safety_buffer_ms, false},
    {L"RingBufferMs", &AudioSettings::ring_buffer_ms, false},
    {L"DriftCorrectionEnabled", &AudioSettings::drift_correction_enabled, true},
    {L"DriftToleranceMs", &AudioSettings::drift_tolerance_ms, false},
    {L"MaxRateAdjustmentPpm", &AudioSettings::max_rate_adjustment_ppm, false},
    {L"AveragingFrames", &AudioSettings::averaging_frames, false},
    {L"IntegralCorrectionEnabled", &AudioSettings::integral_correction_enabled, true},
    {L"RecoveryEnabled", &AudioSettings::recovery_enabled, true},
    {L"RecoveryThresholdMs", &AudioSettings::recovery_threshold_ms, false},
    {L"RealignOnUnderrun", &AudioSettings::realign_on_underrun, true},
    {L"ClearOnPause", &AudioSettings::clear_on_pause, true},
    {L"ResumeFadeMs", &AudioSettings::resume_fade_ms, false},
};
static_assert(sizeof(AudioSettings) ==
                  sizeof(int32_t) * std::size(audio_fields) + sizeof(wchar_t) * SETTINGS_DEVICE_NAME_CAPACITY,
              "a field missing from the table would never count as changed");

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

namespace {
void frontend_from_text(FrontendSettings* settings, const SettingsText& t);
void audio_from_text(AudioSettings* settings, const SettingsText& t);
}  // namespace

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
    frontend_from_text(settings, read_text(settings_path));
}

namespace {

// [General] and [Input] from the text into a record that holds the defaults.
void frontend_from_text(FrontendSettings* settings, const SettingsText& t)
{
    uint32_t scale = static_cast<uint32_t>(read_int(t, SECTION_GENERAL, L"IntegerScale", 0));
    settings->integer_scale = scale > 4 ? 0 : static_cast<int32_t>(scale);
    settings->pause_on_focus_loss = read_bool(t, SECTION_GENERAL, L"PauseOnFocusLoss", 0);
    settings->auto_run_on_load = read_bool(t, SECTION_GENERAL, L"AutoRunOnLoad", 0);
    settings->full_screen_on_play = read_bool(t, SECTION_GENERAL, L"FullScreenOnPlay", 0);
    settings->show_fps_counter = read_bool(t, SECTION_GENERAL, L"ShowFpsCounter", 0);
    int32_t ntsc_lock = read_int(t, SECTION_GENERAL, L"NtscFrameLock", 1);
    settings->pal_frame_lock = read_bool(t, SECTION_GENERAL, L"PalFrameLock", ntsc_lock);
    int32_t slot = read_int(t, SECTION_GENERAL, L"SnapshotSlot", 1);
    settings->snapshot_slot = slot >= 1 && slot <= 5 ? slot : 1;
    int32_t getting_started = read_int(t, SECTION_GENERAL, L"GettingStartedShown", 0);
    settings->welcome_shown = read_bool(t, SECTION_GENERAL, L"WelcomeShown", getting_started);
    int32_t source = read_int(t, SECTION_INPUT, L"Source", -1);
    settings->source = source == 0 || source == 1 ? source : 0;

    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        wchar_t key[32];
        std::swprintf(key, 32, L"Action%d", static_cast<int>(i));
        settings->action[i] = read_int(t, SECTION_INPUT, key, settings->action[i]);
        std::swprintf(key, 32, L"GamepadAction%d", static_cast<int>(i));
        settings->gamepad_action[i] = read_int(t, SECTION_INPUT, key, settings->gamepad_action[i]);
    }
    if (!bindings_gamepad_valid(settings->gamepad_action)) {
        gamepad_default_bindings(settings->gamepad_action);
    }
    if (!bindings_keys_valid(settings->action)) {
        bindings_apply_keyboard_preset(settings->action, 0);
    }
}

// Every key in its fixed order into the text, the legacy keys dropped.
void write_frontend_keys(const FrontendSettings* settings, SettingsText* p)
{
    for (const FrontendField& f : frontend_fields) {
        write_int(p, f.section, f.key, settings->*f.field);
        if (f.legacy_key) {
            settings_text_set(p, f.section, f.legacy_key, nullptr);
        }
    }
    settings_text_set(p, L"Display", L"Widescreen", nullptr);
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        wchar_t key[32];
        std::swprintf(key, 32, L"Action%d", static_cast<int>(i));
        write_int(p, SECTION_INPUT, key, settings->action[i]);
        std::swprintf(key, 32, L"GamepadAction%d", static_cast<int>(i));
        write_int(p, SECTION_INPUT, key, settings->gamepad_action[i]);
    }
}

// The record a save writes: the file's values, with each field this copy
// changed since it held the record taken from the copy. A binding set counts
// as one field: its keys are chosen and checked as a set, and keys of two
// sets mixed could bind one key twice.
FrontendSettings merged_frontend(const FrontendSettings& mine, const FrontendSettings& held,
                                 const FrontendSettings& file)
{
    FrontendSettings out = file;
    for (const FrontendField& f : frontend_fields) {
        if (mine.*f.field != held.*f.field) {
            out.*f.field = mine.*f.field;
        }
    }
    if (std::memcmp(mine.action, held.action, sizeof mine.action) != 0) {
        std::memcpy(out.action, mine.action, sizeof out.action);
    }
    if (std::memcmp(mine.gamepad_action, held.gamepad_action, sizeof mine.gamepad_action) != 0) {
        std::memcpy(out.gamepad_action, mine.gamepad_action, sizeof out.gamepad_action);
    }
    return out;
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
    audio_from_text(settings, read_text(settings_path));
}

namespace {

// Every [Audio] key from the text into a record that holds the defaults.
void audio_from_text(AudioSettings* settings, const SettingsText& t)
{
    AudioSettings& a = *settings;
    a.enabled = read_bool(t, SECTION_AUDIO, L"Enabled", a.enabled);
    a.volume_percent = clamp(read_int(t, SECTION_AUDIO, L"VolumePercent", a.volume_percent), 0, 100);
    a.latency_enabled = read_bool(t, SECTION_AUDIO, L"LatencyEnabled", a.latency_enabled);
    a.latency_ms = clamp(read_int(t, SECTION_AUDIO, L"LatencyMs", a.latency_ms), 0, 40);
    int32_t rate = read_int(t, SECTION_AUDIO, L"OutputSampleRate", a.output_sample_rate);
    a.output_sample_rate = rate == 32040 || rate == 44100 || rate == 48000 || rate == 96000 ? rate : 48000;
    a.resampler_mode = clamp(read_int(t, SECTION_AUDIO, L"ResamplerMode", a.resampler_mode), 0, 2);
    a.safety_buffer_ms = clamp(read_int(t, SECTION_AUDIO, L"SafetyBufferMs", a.safety_buffer_ms), 0, 100);
    a.ring_buffer_ms = clamp(read_int(t, SECTION_AUDIO, L"RingBufferMs", a.ring_buffer_ms), 50, 1000);
    a.drift_correction_enabled = read_bool(t, SECTION_AUDIO, L"DriftCorrectionEnabled", a.drift_correction_enabled);
    a.drift_tolerance_ms = clamp(read_int(t, SECTION_AUDIO, L"DriftToleranceMs", a.drift_tolerance_ms), 0, 20);
    a.max_rate_adjustment_ppm =
        clamp(read_int(t, SECTION_AUDIO, L"MaxRateAdjustmentPpm", a.max_rate_adjustment_ppm), 0, 10000);
    a.averaging_frames = clamp(read_int(t, SECTION_AUDIO, L"AveragingFrames", a.averaging_frames), 1, 60);
    a.integral_correction_enabled =
        read_bool(t, SECTION_AUDIO, L"IntegralCorrectionEnabled", a.integral_correction_enabled);
    a.recovery_enabled = read_bool(t, SECTION_AUDIO, L"RecoveryEnabled", a.recovery_enabled);
    a.recovery_threshold_ms =
        clamp(read_int(t, SECTION_AUDIO, L"RecoveryThresholdMs", a.recovery_threshold_ms), 10, 500);
    a.realign_on_underrun = read_bool(t, SECTION_AUDIO, L"RealignOnUnderrun", a.realign_on_underrun);
    a.clear_on_pause = read_bool(t, SECTION_AUDIO, L"ClearOnPause", a.clear_on_pause);
    a.resume_fade_ms = clamp(read_int(t, SECTION_AUDIO, L"ResumeFadeMs", a.resume_fade_ms), 0, 100);
    std::wstring device;
    settings_text_get(&t, SECTION_AUDIO, L"DeviceName", &device);
    copy_cut(device, a.device_name, SETTINGS_DEVICE_NAME_CAPACITY);
}

// One [Audio] key as "%d" into the text.
void settings_write_audio_int(const wchar_t* key, int32_t value, SettingsText* text)
{
    write_int(text, SECTION_AUDIO, key, value);
}

// Every [Audio] key in the order of the record into the text, booleans as 1
// or 0.
void write_audio_keys(const AudioSettings* settings, SettingsText* p)
{
    for (const AudioField& f : audio_fields) {
        const int32_t value = settings->*f.field;
        settings_write_audio_int(f.key, f.boolean ? value != 0 : value, p);
    }
    wchar_t device[SETTINGS_DEVICE_NAME_CAPACITY];
    std::memcpy(device, settings->device_name, sizeof device);
    device[SETTINGS_DEVICE_NAME_CAPACITY - 1] = 0;
    settings_text_set(p, SECTION_AUDIO, L"DeviceName", device);
}

// As merged_frontend, for the [Audio] record.
AudioSettings merged_audio(const AudioSettings& mine, const AudioSettings& held, const AudioSettings& file)
{
    AudioSettings out = file;
    for (const AudioField& f : audio_fields) {
        if (mine.*f.field != held.*f.field) {
            out.*f.field = mine.*f.field;
        }
    }
    if (std::wcsncmp(mine.device_name, held.device_name, SETTINGS_DEVICE_NAME_CAPACITY) != 0) {
        std::memcpy(out.device_name, mine.device_name, sizeof out.device_name);
    }
    return out;
}

// The keys of both records that the text lacks, for a sentence: "every
// [Audio] key" for a section without any, else each name; "every key" for a
// text without one, empty for a text with all of them.
std::wstring keys_lacking(const SettingsText& text)
{
    struct Section {
        const wchar_t* name;
        size_t keys;
        std::vector<std::wstring> lacking;
    };
    Section sections[] = {{SECTION_GENERAL, 0, {}}, {SECTION_INPUT, 0, {}}, {SECTION_AUDIO, 0, {}}};
    auto note = [&text](Section& section, const std::wstring& key, const wchar_t* legacy_key) {
        section.keys += 1;
        if (!settings_text_get(&text, section.name, key.c_str(), nullptr) &&
            !(legacy_key && settings_text_get(&text, section.name, legacy_key, nullptr))) {
            section.lacking.push_back(key);
        }
    };
    for (const FrontendField& f : frontend_fields) {
        note(f.section == SECTION_GENERAL ? sections[0] : sections[1], f.key, f.legacy_key);
    }
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        note(sections[1], L"Action" + std::to_wstring(i), nullptr);
        note(sections[1], L"GamepadAction" + std::to_wstring(i), nullptr);
    }
    for (const AudioField& f : audio_fields) {
        note(sections[2], f.key, nullptr);
    }
    note(sections[2], L"DeviceName", nullptr);

    std::vector<std::wstring> parts;
    size_t keys = 0;
    size_t lacking = 0;
    for (const Section& section : sections) {
        keys += section.keys;
        lacking += section.lacking.size();
        if (section.lacking.size() == section.keys) {
            parts.push_back(L"every [" + std::wstring(section.name) + L"] key");
        } else {
            parts.insert(parts.end(), section.lacking.begin(), section.lacking.end());
        }
    }
    if (lacking == 0) {
        return L"";
    }
    if (lacking == keys) {
        return L"every key";
    }
    std::wstring list;
    for (size_t i = 0; i < parts.size(); ++i) {
        list += (i == 0 ? L"" : i + 1 == parts.size() ? L" and " : L", ") + parts[i];
    }
    return list;
}

// The platform's words for an error code, as " (words, error n)"; empty for
// no code.
std::wstring error_words(DWORD error)
{
    if (error == ERROR_SUCCESS) {
        return L"";
    }
    wchar_t words[512];
    app_system_error_text(error, words, 512);
    std::wstring text = words;
    while (!text.empty() && (text.back() == L'.' || static_cast<unsigned>(text.back()) <= 0x20)) {
        text.pop_back();
    }
    return L" (" + text + (text.empty() ? L"" : L", ") + L"error " + std::to_wstring(error) + L")";
}

// A failed save: the file as it was, said with the step and its reason.
int refuse(std::wstring* why, const wchar_t* path, bool existed, const std::wstring& reason)
{
    if (why) {
        *why = std::wstring(path) + (existed ? L" is kept as it was: " : L" was not made: ") + reason + L".";
    }
    return 0;
}

}  // namespace

namespace {

// What one save writes: each record or the ROM path that is not null, each
// record merged with the file's values by what on_file holds of it (null:
// the records are written whole).
struct SettingsWrites {
    const FrontendSettings* frontend;
    const AudioSettings* audio;
    const wchar_t* rom_path;
    const SettingsOnFile* on_file;
};

// The copy's name, its own to this process and this save, so that two
// instances (or two saves) never write into, or delete, each other's.
std::wstring copy_name(const wchar_t* settings_path)
{
    static uint32_t count = 0;
    return std::wstring(settings_path) + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++count) + L".new";
}

// The process named by a copy's file name when that name is exactly
// "<file name>.<process>-<count>.new" (both numbers decimal digits, the
// process one that fits in 32 bits); false for any other name.
bool copy_owner(const std::wstring& name, const std::wstring& file_name, DWORD* process)
{
    if (name.size() <= file_name.size() + 1 || name.compare(0, file_name.size(), file_name) != 0 ||
        name[file_name.size()] != L'.') {
        return false;
    }
    const std::wstring rest = name.substr(file_name.size() + 1);
    const size_t dash = rest.find(L'-');
    if (dash == std::wstring::npos || rest.size() < 4 || rest.compare(rest.size() - 4, 4, L".new") != 0) {
        return false;
    }
    const std::wstring owner = rest.substr(0, dash);
    const std::wstring count = rest.substr(dash + 1, rest.size() - 4 - dash - 1);
    auto digits = [](const std::wstring& text) {
        return !text.empty() && text.size() <= 10 &&
               text.find_first_not_of(L"0123456789") == std::wstring::npos;
    };
    if (!digits(owner) || !digits(count)) {
        return false;
    }
    const unsigned long long value = std::wcstoull(owner.c_str(), nullptr, 10);
    if (value > 0xFFFFFFFFull) {
        return false;
    }
    *process = static_cast<DWORD>(value);
    return true;
}

// Whether a process of that id runs now. One that exists but may not be
// asked (another user's) counts as running.
bool process_runs(DWORD process)
{
    if (process == GetCurrentProcessId()) {
        return true;
    }
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) {
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    const bool runs = !GetExitCodeProcess(handle, &code) || code == STILL_ACTIVE;
    CloseHandle(handle);
    return runs;
}

}  // namespace

// A save takes well under a second from making its copy to moving it; a
// copy a minute old that nobody holds open belongs to no save still running,
// even when its process id has since been given to another process.
int settings_remove_leftover_copies(const wchar_t* settings_path)
{
    if (!path_given(settings_path)) {
        return 0;
    }
    const std::wstring path = settings_path;
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = path.substr(0, slash == std::wstring::npos ? 0 : slash + 1);
    const std::wstring file_name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    if (file_name.empty()) {
        return 0;
    }
    WIN32_FIND_DATAW found = {};
    HANDLE find = FindFirstFileW((path + L".*-*.new").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    FILETIME now_time = {};
    GetSystemTimeAsFileTime(&now_time);
    const ULONGLONG now = (static_cast<ULONGLONG>(now_time.dwHighDateTime) << 32) | now_time.dwLowDateTime;
    constexpr ULONGLONG minute = 60ull * 10000000ull;  // in 100 ns units
    int removed = 0;
    do {
        DWORD process = 0;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !copy_owner(found.cFileName, file_name, &process)) {
            continue;
        }
        const ULONGLONG written =
            (static_cast<ULONGLONG>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
        const bool old = written < now && now - written > minute;
        if (process_runs(process) && !old) {
            continue;
        }
        // Opened with no sharing it is deleted as it closes; while anyone
        // else holds it open the open fails and the copy stays.
        const std::wstring copy = folder + found.cFileName;
        HANDLE file = CreateFileW(copy.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            removed += 1;
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return removed;
}

namespace {

// The new bytes into a copy of their own beside the file, each write's
// count checked, flushed, read back and compared; the copy's name into copy.
// An empty answer is success, else the reason.
std::wstring write_copy(const SettingsIo* files, const wchar_t* settings_path, const std::vector<unsigned char>& bytes,
                        std::wstring* copy)
{
    void* file = nullptr;
    for (int tries = 0; !file && tries < 16; ++tries) {
        *copy = copy_name(settings_path);
        file = files->create_new(files->context, copy->c_str());
        const DWORD error = GetLastError();
        if (!file && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            copy->clear();
            return L"its folder does not take a new file beside it" + error_words(error);
        }
    }
    if (!file) {
        copy->clear();
        return L"no unused name for a new file was found beside it";
    }
    constexpr size_t piece = 4096;
    std::wstring failure;
    for (size_t at = 0; failure.empty() && at < bytes.size(); at += piece) {
        const uint32_t size = static_cast<uint32_t>(bytes.size() - at < piece ? bytes.size() - at : piece);
        uint32_t written = 0;
        SetLastError(ERROR_SUCCESS);
        if (!files->write(files->context, file, bytes.data() + at, size, &written)) {
            failure = L"its new copy could not be written" + error_words(GetLastError());
        } else if (written != size) {
            failure = L"only " + std::to_wstring(at + written) + L" of the " + std::to_wstring(bytes.size()) +
                      L" bytes of its new copy were written" + error_words(GetLastError());
        }
    }
    if (failure.empty() && !files->flush(files->context, file)) {
        failure = L"its new copy could not be flushed to the disk" + error_words(GetLastError());
    }
    files->close(files->context, file);
    if (!failure.empty()) {
        return failure;
    }
    std::vector<unsigned char> back;
    bool read_only = false;
    if (files->read_file(files->context, copy->c_str(), &back, &read_only) != SettingsReadResult::read) {
        return L"its new copy could not be read back" + error_words(GetLastError());
    }
    if (back != bytes) {
        return L"its new copy read back " + std::to_wstring(back.size()) + L" bytes that differ from the " +
               std::to_wstring(bytes.size()) + L" written";
    }
    return L"";
}

// The copy into the file's place. While another program (or another
// instance reading it) holds the file open, the platform refuses the move for
// a moment; it is tried again for a little while before the save gives up.
bool put_in_place(const SettingsIo* files, const wchar_t* copy, const wchar_t* settings_path)
{
    for (int tries = 1;; ++tries) {
        if (files->move(files->context, copy, settings_path, true)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (tries == 10 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
            SetLastError(error);
            return false;
        }
        Sleep(10);
    }
}

// The file's new bytes: the writes made on its text as it is now.
std::vector<unsigned char> merged_bytes(const SettingsWrites& writes, const std::vector<unsigned char>& old_bytes,
                                        bool existed)
{
    SettingsText text;
    settings_text_decode(&text, old_bytes.data(), old_bytes.size());
    if (!existed) {
        text.encoding = SettingsEncoding::utf16le;
    }
    // The file's values as a load reads them, for the keys this copy left;
    // a file that is not there has none, and gets the records whole.
    SettingsText values = text;
    drop_damage(&values);
    const SettingsOnFile* held = existed ? writes.on_file : nullptr;
    if (writes.frontend) {
        FrontendSettings out = *writes.frontend;
        if (held && held->frontend_known) {
            FrontendSettings file;
            settings_frontend_defaults(&file);
            frontend_from_text(&file, values);
            out = merged_frontend(*writes.frontend, held->frontend, file);
        }
        write_frontend_keys(&out, &text);
    }
    if (writes.rom_path) {
        settings_text_set(&text, SECTION_ROM, L"Path", writes.rom_path);
    }
    if (writes.audio) {
        AudioSettings out = *writes.audio;
        if (held && held->audio_known) {
            AudioSettings file;
            settings_audio_defaults(&file);
            audio_from_text(&file, values);
            out = merged_audio(*writes.audio, held->audio, file);
        }
        write_audio_keys(&out, &text);
    }
    return settings_text_encode(&text);
}

// Every save of settings.ini goes this way. The file is read whole (a file
// that exists but cannot be read is not written over: its lines would be
// lost), the writes are made on its text in memory (merged_bytes), and the
// new bytes go into a copy that is proven (write_copy) before it takes the
// file's place in one step. Nothing is written when the bytes are those the
// file holds. 1 saved or unchanged; 0 with the file as it was and why said.
int save_through_copy(const SettingsWrites& writes, const wchar_t* settings_path, std::wstring* why)
{
    const SettingsIo* files = io();
    // Another copy's save between this one's read and its move would be
    // undone by it, so the file is read again just before the move; when it
    // changed meanwhile the save starts again on what it holds now. After a
    // few rounds the last save wins whole.
    for (int round = 1;; ++round) {
        std::vector<unsigned char> old_bytes;
        bool read_only = false;
        const SettingsReadResult old = files->read_file(files->context, settings_path, &old_bytes, &read_only);
        if (old == SettingsReadResult::failed) {
            return refuse(why, settings_path, true, L"it could not be read" + error_words(GetLastError()));
        }
        const bool existed = old == SettingsReadResult::read;
        const std::vector<unsigned char> bytes = merged_bytes(writes, old_bytes, existed);
        if (existed && bytes == old_bytes) {
            return 1;
        }
        if (read_only) {
            return refuse(why, settings_path, existed, L"it is read-only");
        }
        std::wstring copy;
        std::wstring failure = write_copy(files, settings_path, bytes, &copy);
        if (failure.empty()) {
            std::vector<unsigned char> now;
            bool now_read_only = false;
            const SettingsReadResult again = files->read_file(files->context, settings_path, &now, &now_read_only);
            if (again == SettingsReadResult::failed) {
                failure = L"it could not be read again before its new copy took its place" +
                          error_words(GetLastError());
            } else if (round < 4 && (again != old || now != old_bytes)) {
                files->remove(files->context, copy.c_str());
                continue;
            }
        }
        if (failure.empty() && !put_in_place(files, copy.c_str(), settings_path)) {
            failure = L"its new copy could not take its place" + error_words(GetLastError());
        }
        if (failure.empty()) {
            return 1;
        }
        if (!copy.empty()) {
            files->remove(files->context, copy.c_str());
        }
        return refuse(why, settings_path, existed, failure);
    }
}

}  // namespace

void settings_hold_on_file(SettingsOnFile* on_file, const FrontendSettings* frontend, const AudioSettings* audio)
{
    if (!on_file) {
        return;
    }
    if (frontend) {
        on_file->frontend = *frontend;
        on_file->frontend_known = 1;
    }
    if (audio) {
        on_file->audio = *audio;
        on_file->audio_known = 1;
    }
}

int settings_save_frontend(const FrontendSettings* settings, SettingsOnFile* on_file, const wchar_t* settings_path,
                           std::wstring* why)
{
    if (!settings || !path_given(settings_path)) {
        return 0;
    }
    if (!save_through_copy({settings, nullptr, nullptr, on_file}, settings_path, why)) {
        return 0;
    }
    settings_hold_on_file(on_file, settings, nullptr);
    return 1;
}

int settings_save_audio(const AudioSettings* settings, SettingsOnFile* on_file, const wchar_t* settings_path,
                        std::wstring* why)
{
    if (!settings || !path_given(settings_path)) {
        return 0;
    }
    if (!save_through_copy({nullptr, settings, nullptr, on_file}, settings_path, why)) {
        return 0;
    }
    settings_hold_on_file(on_file, nullptr, settings);
    return 1;
}

int settings_write_rom_path(const wchar_t* settings_path, const wchar_t* rom_path, std::wstring* why)
{
    if (!path_given(settings_path) || !rom_path) {
        return 0;
    }
    return save_through_copy({nullptr, nullptr, rom_path, nullptr}, settings_path, why);
}

int settings_save_whole(const FrontendSettings* frontend, const AudioSettings* audio, SettingsOnFile* on_file,
                        const wchar_t* settings_path, std::wstring* why)
{
    if (!frontend || !audio || !path_given(settings_path)) {
        return 0;
    }
    if (!save_through_copy({frontend, audio, nullptr, on_file}, settings_path, why)) {
        return 0;
    }
    settings_hold_on_file(on_file, frontend, audio);
    return 1;
}

// The damaged file is replaced in the order that never leaves the folder
// without one of the two: the new file is proven as a copy first, then the
// damaged one moves aside under a name no earlier kept file has, then the
// copy takes its place; a step that fails puts back what moved.
int settings_set_aside_unreadable(const wchar_t* settings_path, wchar_t* kept, uint32_t capacity,
                                  std::wstring* lost)
{
    if (kept && capacity) {
        kept[0] = 0;
    }
    if (lost) {
        lost->clear();
    }
    const SettingsIo* files = io();
    std::vector<unsigned char> bytes;
    bool read_only = false;
    if (!path_given(settings_path) ||
        files->read_file(files->context, settings_path, &bytes, &read_only) != SettingsReadResult::read) {
        return 0;
    }
    SettingsText text;
    settings_text_decode(&text, bytes.data(), bytes.size());
    if (settings_text_is_text(&text)) {
        return 0;
    }
    settings_text_drop_damaged(&text);
    const std::wstring lacking = keys_lacking(text);
    if (lost) {
        *lost = lacking;
    }
    std::wstring copy;
    if (lacking != L"every key" || settings_text_get(&text, SECTION_ROM, L"Path", nullptr)) {
        const std::wstring failure = write_copy(files, settings_path, settings_text_encode(&text), &copy);
        if (!failure.empty()) {
            if (!copy.empty()) {
                files->remove(files->context, copy.c_str());
            }
            return -1;
        }
    }
    std::wstring folder = settings_path;
    const size_t slash = folder.find_last_of(L'\\');
    folder = folder.substr(0, slash == std::wstring::npos ? 0 : slash + 1);
    std::wstring aside;
    for (int n = 1; aside.empty() && n <= 100; ++n) {
        const std::wstring name =
            folder + (n == 1 ? std::wstring(L"settings.unreadable.ini")
                             : L"settings.unreadable-" + std::to_wstring(n) + L".ini");
        if (files->move(files->context, settings_path, name.c_str(), false)) {
            aside = name;
            continue;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (aside.empty()) {
        if (!copy.empty()) {
            files->remove(files->context, copy.c_str());
        }
        return -1;
    }
    if (!copy.empty() && !files->move(files->context, copy.c_str(), settings_path, false)) {
        files->remove(files->context, copy.c_str());
        if (files->move(files->context, aside.c_str(), settings_path, false)) {
            return -1;
        }
        // Kept aside all the same, and nothing read from it.
        if (lost) {
            *lost = L"every key";
        }
    }
    if (kept && capacity && aside.size() < capacity) {
        std::wcscpy(kept, aside.c_str());
    }
    return 1;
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
    const SettingsText text = read_text(settings_path);
    std::wstring path;
    settings_text_get(&text, SECTION_ROM, L"Path", &path);
    copy_cut(path, out, capacity);
}

void settings_use_io(const SettingsIo* files)
{
    g_io = files;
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
    settings_remove_leftover_copies(settings_path);
    // settings.ini read once. One that is there but cannot be read is not
    // written over by a migration, whose records would hide the user's; this
    // run uses what the legacy files hold.
    SettingsReadResult settings_read = SettingsReadResult::missing;
    const SettingsText settings_text = read_text(settings_path, &settings_read);
    const bool settings_unread = settings_read == SettingsReadResult::failed;
    const bool settings_exist = settings_read == SettingsReadResult::read;
    // A legacy file is taken only when it could be read; one that is there
    // but could not be read stays for the next start, and its record is not
    // written now, so that the defaults never take the place of what it holds.
    SettingsReadResult frontend_read = SettingsReadResult::missing;
    SettingsReadResult audio_read = SettingsReadResult::missing;
    SettingsText frontend_text;
    SettingsText audio_text;
    if (!settings_exist || !settings_text_has_keys(&settings_text, SECTION_GENERAL)) {
        frontend_text = read_text(frontend_legacy, &frontend_read);
    }
    if (!settings_exist || !settings_text_has_keys(&settings_text, SECTION_AUDIO)) {
        audio_text = read_text(audio_legacy, &audio_read);
    }
    const bool frontend_from_legacy = frontend_read == SettingsReadResult::read;
    const bool audio_from_legacy = audio_read == SettingsReadResult::read;
    frontend_from_text(frontend, frontend_from_legacy ? frontend_text : settings_text);
    audio_from_text(audio, audio_from_legacy ? audio_text : settings_text);
    const bool legacy_unread =
        frontend_read == SettingsReadResult::failed || audio_read == SettingsReadResult::failed;
    if (settings_unread) {
        return 0;
    }
    if (settings_exist && !frontend_from_legacy && !audio_from_legacy) {
        return legacy_unread ? 0 : 1;
    }

    // A new settings.ini gets both records; an existing one only what it
    // lacked and a legacy file still had.
    int frontend_saved = 1;
    if ((!settings_exist && frontend_read != SettingsReadResult::failed) || frontend_from_legacy) {
        std::wstring rom_path;
        if (frontend_from_legacy) {
            settings_text_get(&frontend_text, SECTION_ROM, L"Path", &rom_path);
        }
        const wchar_t* path_read = rom_path.empty() ? nullptr : rom_path.c_str();
        frontend_saved = save_through_copy({frontend, nullptr, path_read, nullptr}, settings_path, nullptr);
    }
    // Each record is put in place on its own, so that one written stays
    // written when the other fails.
    int audio_saved = 1;
    if ((!settings_exist && audio_read != SettingsReadResult::failed) || audio_from_legacy) {
        audio_saved = save_through_copy({nullptr, audio, nullptr, nullptr}, settings_path, nullptr);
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
    return frontend_saved && audio_saved && !legacy_unread ? 1 : 0;
}
