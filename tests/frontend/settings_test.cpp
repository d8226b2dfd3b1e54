// The settings store against the platform's private-profile functions, in a
// folder of its own under the temporary folder (its name is not ASCII, so
// every file name is a wide path). Hand-written files give the values as a
// user or an older version would leave them; a spy in front of
// WritePrivateProfileStringW records every write in order and can make the
// writes of one section fail.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "frontend/settings.h"

// ------------------------------------------------------------ the write spy
// The store calls WritePrivateProfileStringW through the import pointer; the
// test's own definition of that pointer comes first at link time and leads
// here, and the spy calls the platform's function by its address.
namespace {

using WriteProfileFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);

struct ProfileCall {
    std::wstring section, key, value;  // "<null>" for a null argument
};

struct WriteSpy {
    std::vector<ProfileCall> calls;
    std::wstring fail_section;  // writes to this section fail
    // A file looked at before every write and before a move onto it: how
    // often, and how often it was not the bytes it should hold whole.
    std::wstring watched;
    std::string whole;
    int looks = 0;
    int torn = 0;
    // The process ends before its kill_at-th write, or before the move onto
    // the watched file with kill_before_move.
    int kill_at = 0;
    bool kill_before_move = false;
};
WriteSpy spy;

// The exit code of a run ended by the spy.
constexpr UINT kEndedMidSave = 77;

std::string read_bytes(const std::wstring& path);

void look_at_watched()
{
    if (!spy.watched.empty()) {
        ++spy.looks;
        if (read_bytes(spy.watched) != spy.whole) {
            ++spy.torn;
        }
    }
}

std::wstring or_null(LPCWSTR text)
{
    return text ? std::wstring(text) : std::wstring(L"<null>");
}

BOOL WINAPI spy_write(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR path)
{
    look_at_watched();
    spy.calls.push_back({or_null(section), or_null(key), or_null(value)});
    if (spy.kill_at > 0 && spy.calls.size() == static_cast<size_t>(spy.kill_at)) {
        TerminateProcess(GetCurrentProcess(), kEndedMidSave);
    }
    if (section && spy.fail_section == section) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    static WriteProfileFn real = reinterpret_cast<WriteProfileFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WritePrivateProfileStringW")));
    return real(section, key, value, path);
}

using MoveFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

BOOL WINAPI spy_move(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (to && !spy.watched.empty() && spy.watched == to) {
        look_at_watched();
    }
    if (spy.kill_before_move) {
        TerminateProcess(GetCurrentProcess(), kEndedMidSave);
    }
    static MoveFn real = reinterpret_cast<MoveFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "MoveFileExW")));
    return real(from, to, flags);
}

}  // namespace

extern "C" {
WriteProfileFn __imp_WritePrivateProfileStringW = spy_write;
MoveFn __imp_MoveFileExW = spy_move;
}

// ------------------------------------------------------------ files
namespace {

std::wstring join(const std::wstring& folder, const wchar_t* name)
{
    return folder + L"\\" + name;
}

void write_bytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

std::string read_bytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
}

bool starts_with_bom(const std::string& bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xFE;
}

// The non-empty lines of a file written as UTF-16LE after its byte-order mark.
std::vector<std::wstring> utf16_lines(const std::string& bytes)
{
    std::vector<std::wstring> lines;
    std::wstring line;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (c == L'\r' || c == L'\n') {
            if (!line.empty()) {
                lines.push_back(line);
            }
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring read_key(const std::wstring& path, const wchar_t* section, const wchar_t* key)
{
    wchar_t value[512];
    GetPrivateProfileStringW(section, key, L"<missing>", value, 512, path.c_str());
    return value;
}

const int32_t standard_keys[12] = {38, 40, 37, 39, 'D', 'F', 'A', 'S', 'E', 'R', 'G', 'T'};
const int32_t default_controls[12] = {1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 17, 18};

// A fresh folder for each test, with a name outside every ANSI code page.
class SettingsTest : public ::testing::Test {
protected:
    std::wstring folder;
    std::wstring settings;

    void SetUp() override
    {
        static int counter = 0;
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        wchar_t name[128];
        std::swprintf(name, 128, L"portavel-\u00dcn\u00efc\u00f8d\u00e9-\u65e5\u672c-%lu-%d",
                      GetCurrentProcessId(), counter++);
        folder = std::wstring(temp) + name;
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(exists(folder));
        settings = join(folder, L"settings.ini");
        spy = WriteSpy{};
    }

    void TearDown() override
    {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(join(folder, L"*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring path = join(folder, found.cFileName);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    if (found.cFileName[0] != L'.') {
                        RemoveDirectoryW(path.c_str());
                    }
                } else {
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(folder.c_str());
    }
};

}  // namespace

// ------------------------------------------------------------ loading
TEST_F(SettingsTest, FrontendKeysLoadWithTheirDefaultsAndRules)
{
    struct Case {
        const char* file;
        int32_t FrontendSettings::*field;
        int32_t expected;
    };
    using F = FrontendSettings;
    const Case cases[] = {
        {"", &F::integer_scale, 0},
        {"[General]\r\nIntegerScale=3\r\n", &F::integer_scale, 3},
        {"[General]\r\nIntegerScale=4\r\n", &F::integer_scale, 4},
        {"[General]\r\nIntegerScale=5\r\n", &F::integer_scale, 0},
        {"[General]\r\nIntegerScale=-1\r\n", &F::integer_scale, 0},
        {"[General]\r\nIntegerScale=0x2\r\n", &F::integer_scale, 2},    // hex, as the platform reads it
        {"[General]\r\nIntegerScale=3abc\r\n", &F::integer_scale, 3},   // digits up to the junk
        {"[General]\r\nIntegerScale=abc\r\n", &F::integer_scale, 0},    // junk reads as 0
        {"", &F::pause_on_focus_loss, 0},
        {"[General]\r\nPauseOnFocusLoss=5\r\n", &F::pause_on_focus_loss, 1},
        {"[General]\r\nPauseOnFocusLoss=-7\r\n", &F::pause_on_focus_loss, 1},
        {"[General]\r\nPauseOnFocusLoss=0\r\n", &F::pause_on_focus_loss, 0},
        {"[General]\r\nAutoRunOnLoad=2\r\n", &F::auto_run_on_load, 1},
        {"[General]\r\nFullScreenOnPlay=1\r\n", &F::full_screen_on_play, 1},
        {"[General]\r\nShowFpsCounter=0x10\r\n", &F::show_fps_counter, 1},
        {"[General]\r\nShowFpsCounter=junk\r\n", &F::show_fps_counter, 0},
        {"", &F::pal_frame_lock, 1},
        {"[General]\r\nNtscFrameLock=0\r\n", &F::pal_frame_lock, 0},
        {"[General]\r\nNtscFrameLock=3\r\n", &F::pal_frame_lock, 1},
        {"[General]\r\nNtscFrameLock=0\r\nPalFrameLock=1\r\n", &F::pal_frame_lock, 1},
        {"[General]\r\nPalFrameLock=0\r\n", &F::pal_frame_lock, 0},
        {"", &F::snapshot_slot, 1},
        {"[General]\r\nSnapshotSlot=0\r\n", &F::snapshot_slot, 1},
        {"[General]\r\nSnapshotSlot=6\r\n", &F::snapshot_slot, 1},
        {"[General]\r\nSnapshotSlot=-3\r\n", &F::snapshot_slot, 1},
        {"[General]\r\nSnapshotSlot=5\r\n", &F::snapshot_slot, 5},
        {"[General]\r\nSnapshotSlot=3\r\n", &F::snapshot_slot, 3},
        {"", &F::welcome_shown, 0},
        {"[General]\r\nGettingStartedShown=1\r\n", &F::welcome_shown, 1},
        {"[General]\r\nGettingStartedShown=1\r\nWelcomeShown=0\r\n", &F::welcome_shown, 0},
        {"[General]\r\nWelcomeShown=9\r\n", &F::welcome_shown, 1},
        {"", &F::source, 0},
        {"[Input]\r\nSource=1\r\n", &F::source, 1},
        {"[Input]\r\nSource=0\r\n", &F::source, 0},
        {"[Input]\r\nSource=2\r\n", &F::source, 0},
        {"[Input]\r\nSource=-1\r\n", &F::source, 0},
        {"[General]\r\nSource=1\r\n", &F::source, 0},  // only [Input] counts
    };
    for (const Case& c : cases) {
        write_bytes(settings, c.file);
        FrontendSettings loaded;
        settings_load_frontend(&loaded, settings.c_str());
        EXPECT_EQ(loaded.*c.field, c.expected) << c.file;
    }
}

TEST_F(SettingsTest, AudioKeysLoadWithTheirDefaultsAndClamps)
{
    struct Case {
        const char* line;  // one [Audio] line, or "" for none
        int32_t AudioSettings::*field;
        int32_t expected;
    };
    using A = AudioSettings;
    const Case cases[] = {
        {"", &A::enabled, 1}, {"Enabled=5", &A::enabled, 1}, {"Enabled=0", &A::enabled, 0},
        {"", &A::volume_percent, 50}, {"VolumePercent=150", &A::volume_percent, 100},
        {"VolumePercent=-5", &A::volume_percent, 0}, {"VolumePercent=0x20", &A::volume_percent, 32},
        {"VolumePercent=junk", &A::volume_percent, 0},
        {"", &A::latency_enabled, 0}, {"LatencyEnabled=3", &A::latency_enabled, 1},
        {"", &A::latency_ms, 0}, {"LatencyMs=41", &A::latency_ms, 40}, {"LatencyMs=-1", &A::latency_ms, 0},
        {"LatencyMs=40", &A::latency_ms, 40},
        {"", &A::output_sample_rate, 48000}, {"OutputSampleRate=22050", &A::output_sample_rate, 48000},
        {"OutputSampleRate=32040", &A::output_sample_rate, 32040},
        {"OutputSampleRate=44100", &A::output_sample_rate, 44100},
        {"OutputSampleRate=96000", &A::output_sample_rate, 96000},
        {"OutputSampleRate=96001", &A::output_sample_rate, 48000},
        {"", &A::resampler_mode, 0}, {"ResamplerMode=7", &A::resampler_mode, 2},
        {"ResamplerMode=-1", &A::resampler_mode, 0}, {"ResamplerMode=1", &A::resampler_mode, 1},
        {"", &A::safety_buffer_ms, 90}, {"SafetyBufferMs=101", &A::safety_buffer_ms, 100},
        {"SafetyBufferMs=-2", &A::safety_buffer_ms, 0},
        {"", &A::ring_buffer_ms, 250}, {"RingBufferMs=10", &A::ring_buffer_ms, 50},
        {"RingBufferMs=2000", &A::ring_buffer_ms, 1000}, {"RingBufferMs=50", &A::ring_buffer_ms, 50},
        {"", &A::drift_correction_enabled, 1}, {"DriftCorrectionEnabled=0", &A::drift_correction_enabled, 0},
        {"", &A::drift_tolerance_ms, 3}, {"DriftToleranceMs=21", &A::drift_tolerance_ms, 20},
        {"DriftToleranceMs=-1", &A::drift_tolerance_ms, 0},
        {"", &A::max_rate_adjustment_ppm, 2500},
        {"MaxRateAdjustmentPpm=10001", &A::max_rate_adjustment_ppm, 10000},
        {"MaxRateAdjustmentPpm=-1", &A::max_rate_adjustment_ppm, 0},
        {"", &A::averaging_frames, 60}, {"AveragingFrames=0", &A::averaging_frames, 1},
        {"AveragingFrames=-5", &A::averaging_frames, 1}, {"AveragingFrames=61", &A::averaging_frames, 60},
        {"AveragingFrames=1", &A::averaging_frames, 1},
        {"", &A::integral_correction_enabled, 1},
        {"IntegralCorrectionEnabled=0", &A::integral_correction_enabled, 0},
        {"", &A::recovery_enabled, 1}, {"RecoveryEnabled=0", &A::recovery_enabled, 0},
        {"", &A::recovery_threshold_ms, 50}, {"RecoveryThresholdMs=5", &A::recovery_threshold_ms, 10},
        {"RecoveryThresholdMs=9", &A::recovery_threshold_ms, 10},
        {"RecoveryThresholdMs=10", &A::recovery_threshold_ms, 10},
        {"RecoveryThresholdMs=501", &A::recovery_threshold_ms, 500},
        {"", &A::realign_on_underrun, 1}, {"RealignOnUnderrun=0", &A::realign_on_underrun, 0},
        {"", &A::clear_on_pause, 0}, {"ClearOnPause=-1", &A::clear_on_pause, 1},
        {"", &A::resume_fade_ms, 0}, {"ResumeFadeMs=101", &A::resume_fade_ms, 100},
        {"ResumeFadeMs=-4", &A::resume_fade_ms, 0},
    };
    for (const Case& c : cases) {
        write_bytes(settings, std::string("[Audio]\r\n") + c.line + "\r\n");
        AudioSettings loaded;
        settings_load_audio(&loaded, settings.c_str());
        EXPECT_EQ(loaded.*c.field, c.expected) << c.line;
    }
}

TEST_F(SettingsTest, DeviceNameIsCutTo127Characters)
{
    std::string name(200, 'x');
    name[126] = 'y';
    name[127] = 'z';
    write_bytes(settings, "[Audio]\r\nDeviceName=" + name + "\r\n");
    AudioSettings loaded;
    settings_load_audio(&loaded, settings.c_str());
    EXPECT_EQ(std::wstring(loaded.device_name), std::wstring(126, L'x') + L"y");

    write_bytes(settings, "[Audio]\r\nVolumePercent=20\r\n");
    settings_load_audio(&loaded, settings.c_str());
    EXPECT_EQ(loaded.device_name[0], L'\0');
}

TEST_F(SettingsTest, BindingSetsAreValidatedEachAsAWhole)
{
    const int32_t classic[12] = {38, 40, 37, 39, 'Z', 'X', 'A', 'S', 'E', 'R', 13, 32};
    const int32_t custom_controls[12] = {5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 19, 20};
    struct Case {
        const char* what;
        int action4;          // 0 leaves Action4 as Classic's 'Z'
        int action0;          // 0 leaves Action0 as Classic's Up
        int gamepad7;         // -1 leaves GamepadAction7 as 12
        int gamepad0;         // -1 leaves GamepadAction0 as 5
        bool keys_reset;
        bool controls_reset;
    };
    const Case cases[] = {
        {"a valid custom set", 0, 0, -1, -1, false, false},
        {"Escape", 27, 0, -1, -1, true, false},
        {"'1'", 49, 0, -1, -1, true, false},
        {"'2'", 50, 0, -1, -1, true, false},
        {"F1", 112, 0, -1, -1, true, false},
        {"F8", 119, 0, -1, -1, true, false},
        {"F9 is free", 120, 0, -1, -1, false, false},
        {"0", -100, 0, -1, -1, true, false},
        {"255", 255, 0, -1, -1, true, false},
        {"254 is usable", 254, 0, -1, -1, false, false},
        {"Action0 equal to Action6", 0, 'A', -1, -1, true, false},
        {"GamepadAction7 0", 0, 0, 0, -1, false, true},
        {"GamepadAction7 21", 0, 0, 21, -1, false, true},
        {"GamepadAction7 20", 0, 0, 20, -1, false, false},
        {"equal gamepad controls are accepted", 0, 0, -1, 6, false, false},
    };
    for (const Case& c : cases) {
        int32_t keys[12];
        int32_t controls[12];
        for (int i = 0; i < 12; ++i) {
            keys[i] = classic[i];
            controls[i] = custom_controls[i];
        }
        if (c.action4 != 0) {
            keys[4] = c.action4 == -100 ? 0 : c.action4;
        }
        if (c.action0 != 0) {
            keys[0] = c.action0;
        }
        if (c.gamepad7 >= 0) {
            controls[7] = c.gamepad7;
        }
        if (c.gamepad0 >= 0) {
            controls[0] = c.gamepad0;
        }
        std::string file = "[Input]\r\n";
        char line[64];
        for (int i = 0; i < 12; ++i) {
            std::snprintf(line, sizeof line, "Action%d=%d\r\nGamepadAction%d=%d\r\n", i, keys[i], i, controls[i]);
            file += line;
        }
        write_bytes(settings, file);
        FrontendSettings loaded;
        settings_load_frontend(&loaded, settings.c_str());
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(loaded.action[i], c.keys_reset ? standard_keys[i] : keys[i]) << c.what << " key " << i;
            EXPECT_EQ(loaded.gamepad_action[i], c.controls_reset ? default_controls[i] : controls[i])
                << c.what << " control " << i;
        }
    }
}

TEST_F(SettingsTest, DefaultsWithoutAFileOrPath)
{
    FrontendSettings f;
    settings_load_frontend(&f, join(folder, L"none.ini").c_str());
    FrontendSettings d;
    settings_frontend_defaults(&d);
    EXPECT_EQ(0, std::memcmp(&f, &d, sizeof f));
    EXPECT_EQ(d.pal_frame_lock, 1);
    EXPECT_EQ(d.snapshot_slot, 1);
    EXPECT_EQ(d.integer_scale + d.pause_on_focus_loss + d.auto_run_on_load + d.full_screen_on_play +
                  d.show_fps_counter + d.source + d.welcome_shown,
              0);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(d.action[i], standard_keys[i]);
        EXPECT_EQ(d.gamepad_action[i], default_controls[i]);
    }
    settings_load_frontend(&f, nullptr);
    EXPECT_EQ(0, std::memcmp(&f, &d, sizeof f));

    AudioSettings a;
    settings_load_audio(&a, L"");
    EXPECT_EQ(a.enabled, 1);
    EXPECT_EQ(a.output_sample_rate, 48000);
    EXPECT_EQ(a.device_name[0], L'\0');

    EXPECT_EQ(settings_save_frontend(&d, L""), 0);
    EXPECT_EQ(settings_save_frontend(nullptr, settings.c_str()), 0);
    EXPECT_EQ(settings_save_audio(&a, nullptr), 0);
    EXPECT_TRUE(spy.calls.empty());
    EXPECT_FALSE(exists(settings));
    settings_frontend_defaults(nullptr);
    settings_audio_defaults(nullptr);
}

// ------------------------------------------------------------ saving
namespace {

std::vector<std::wstring> expected_frontend_lines()
{
    std::vector<std::wstring> lines = {
        L"[General]", L"IntegerScale=2", L"PauseOnFocusLoss=1", L"AutoRunOnLoad=0", L"FullScreenOnPlay=1",
        L"ShowFpsCounter=0", L"PalFrameLock=0", L"SnapshotSlot=4", L"WelcomeShown=1",
        L"[Input]", L"Source=1",
    };
    const wchar_t* keys[12] = {L"38", L"40", L"37", L"39", L"90", L"88", L"65", L"83", L"69", L"82", L"13", L"32"};
    const wchar_t* controls[12] = {L"1", L"2", L"3", L"4", L"9", L"10", L"11", L"12", L"13", L"14", L"17", L"20"};
    for (int i = 0; i < 12; ++i) {
        lines.push_back(L"Action" + std::to_wstring(i) + L"=" + keys[i]);
        lines.push_back(L"GamepadAction" + std::to_wstring(i) + L"=" + controls[i]);
    }
    return lines;
}

FrontendSettings changed_frontend()
{
    FrontendSettings s;
    settings_frontend_defaults(&s);
    s.integer_scale = 2;
    s.pause_on_focus_loss = 1;
    s.full_screen_on_play = 1;
    s.pal_frame_lock = 0;
    s.snapshot_slot = 4;
    s.welcome_shown = 1;
    s.source = 1;
    bindings_apply_keyboard_preset(s.action, 1);
    s.gamepad_action[11] = 20;
    return s;
}

AudioSettings changed_audio()
{
    AudioSettings a;
    settings_audio_defaults(&a);
    a.volume_percent = 35;
    return a;
}

// The saves of settings.ini, each as the program makes it: on exit, on an
// Apply (Settings, Controller Bindings, the Full screen and Auto-Run boxes,
// the Welcome window and the snapshot slot save the same record), on Audio
// Settings' OK, on choosing a ROM, and the start-up migration of an older
// version's audio file into a settings.ini without [Audio].
int save_on_exit(const wchar_t* path)
{
    const FrontendSettings f = changed_frontend();
    const AudioSettings a = changed_audio();
    return settings_save_whole(&f, &a, path);
}

int save_applied(const wchar_t* path)
{
    const FrontendSettings f = changed_frontend();
    return settings_save_frontend(&f, path);
}

int save_audio(const wchar_t* path)
{
    const AudioSettings a = changed_audio();
    return settings_save_audio(&a, path);
}

int save_rom_path(const wchar_t* path)
{
    return settings_write_rom_path(path, L"D:\\Games\\Kestrov\u00e1.sfc");
}

int save_migrated(const wchar_t* path)
{
    std::wstring folder = path;
    folder.resize(folder.find_last_of(L'\\'));
    write_bytes(join(folder, L"Portavel-Audio.ini"), "[Audio]\r\nVolumePercent=35\r\n");
    FrontendSettings f;
    AudioSettings a;
    return settings_load_startup(&f, &a, folder.c_str());
}

struct SaveCase {
    const char* what;
    int (*save)(const wchar_t* path);
};
const SaveCase kSaves[] = {
    {"the exit save", save_on_exit},        {"an Apply", save_applied},
    {"Audio Settings", save_audio},         {"the ROM path", save_rom_path},
    {"the start-up migration", save_migrated},
};

// This program run again to make the save its environment names into the
// file it names, and ended by the spy at the step it names (0: before the
// move), before any test runs.
constexpr wchar_t kChildSave[] = L"PORTAVEL_ENDED_SAVE_CASE";
constexpr wchar_t kChildStep[] = L"PORTAVEL_ENDED_SAVE_STEP";
constexpr wchar_t kChildPath[] = L"PORTAVEL_ENDED_SAVE_PATH";

struct EndedSaveChild {
    EndedSaveChild()
    {
        wchar_t which[16] = {};
        wchar_t step[16] = {};
        wchar_t path[MAX_PATH] = {};
        if (!GetEnvironmentVariableW(kChildSave, which, 16) || !GetEnvironmentVariableW(kChildStep, step, 16) ||
            !GetEnvironmentVariableW(kChildPath, path, MAX_PATH)) {
            return;
        }
        spy.kill_at = _wtoi(step);
        spy.kill_before_move = spy.kill_at == 0;
        kSaves[_wtoi(which)].save(path);
        ExitProcess(0);
    }
};
const EndedSaveChild ended_save_child;

// The exit code of a child run making save kSaves[which] into path, ended at
// step.
DWORD run_ended_save(size_t which, int step, const std::wstring& path)
{
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=-*";
    SetEnvironmentVariableW(kChildSave, std::to_wstring(which).c_str());
    SetEnvironmentVariableW(kChildStep, std::to_wstring(step).c_str());
    SetEnvironmentVariableW(kChildPath, path.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(kChildSave, nullptr);
    SetEnvironmentVariableW(kChildStep, nullptr);
    SetEnvironmentVariableW(kChildPath, nullptr);
    if (!started) {
        return static_cast<DWORD>(-1);
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace

TEST_F(SettingsTest, FrontendSaveWritesEveryKeyInOrder)
{
    FrontendSettings s = changed_frontend();
    ASSERT_EQ(settings_save_frontend(&s, settings.c_str()), 1);

    // The calls, deletions of the legacy keys and the flush included.
    std::vector<std::wstring> calls;
    for (const ProfileCall& c : spy.calls) {
        calls.push_back(c.section + L"/" + c.key + L"=" + c.value);
    }
    std::vector<std::wstring> expected = {
        L"General/IntegerScale=2", L"General/PauseOnFocusLoss=1", L"General/AutoRunOnLoad=0",
        L"General/FullScreenOnPlay=1", L"General/ShowFpsCounter=0", L"General/PalFrameLock=0",
        L"General/NtscFrameLock=<null>", L"Display/Widescreen=<null>", L"General/SnapshotSlot=4",
        L"General/WelcomeShown=1", L"General/GettingStartedShown=<null>", L"Input/Source=1",
    };
    std::vector<std::wstring> file = expected_frontend_lines();
    for (size_t i = 11; i < file.size(); ++i) {
        expected.push_back(L"Input/" + file[i]);
    }
    expected.push_back(L"<null>/<null>=<null>");
    EXPECT_EQ(calls, expected);

    // The file: UTF-16LE with its mark, the sections and keys in that order.
    std::string bytes = read_bytes(settings);
    EXPECT_TRUE(starts_with_bom(bytes));
    EXPECT_EQ(utf16_lines(bytes), expected_frontend_lines());

    FrontendSettings back;
    settings_load_frontend(&back, settings.c_str());
    EXPECT_EQ(0, std::memcmp(&back, &s, sizeof s));
}

TEST_F(SettingsTest, FrontendSaveDropsTheLegacyKeys)
{
    write_bytes(settings, "[General]\r\nNtscFrameLock=0\r\nGettingStartedShown=1\r\n[Display]\r\nWidescreen=1\r\n");
    FrontendSettings s;
    settings_load_frontend(&s, settings.c_str());
    EXPECT_EQ(s.pal_frame_lock, 0);
    EXPECT_EQ(s.welcome_shown, 1);
    ASSERT_EQ(settings_save_frontend(&s, settings.c_str()), 1);
    EXPECT_EQ(read_key(settings, L"General", L"NtscFrameLock"), L"<missing>");
    EXPECT_EQ(read_key(settings, L"General", L"GettingStartedShown"), L"<missing>");
    EXPECT_EQ(read_key(settings, L"Display", L"Widescreen"), L"<missing>");
    EXPECT_EQ(read_key(settings, L"General", L"PalFrameLock"), L"0");
    EXPECT_EQ(read_key(settings, L"General", L"WelcomeShown"), L"1");
}

TEST_F(SettingsTest, AudioSaveWritesEveryKeyInOrderWithBooleansAsOneOrZero)
{
    write_bytes(settings, "[Audio]\r\nEnabled=5\r\n");
    AudioSettings a;
    settings_load_audio(&a, settings.c_str());
    DeleteFileW(settings.c_str());
    a.enabled = 5;  // a nonzero value that bypassed the load
    a.latency_enabled = -1;
    a.volume_percent = 75;
    a.resampler_mode = 2;
    wcscpy(a.device_name, L"Speakers");
    ASSERT_EQ(settings_save_audio(&a, settings.c_str()), 1);
    const std::vector<std::wstring> expected = {
        L"[Audio]", L"Enabled=1", L"VolumePercent=75", L"LatencyEnabled=1", L"LatencyMs=0",
        L"OutputSampleRate=48000", L"ResamplerMode=2", L"SafetyBufferMs=90", L"RingBufferMs=250",
        L"DriftCorrectionEnabled=1", L"DriftToleranceMs=3", L"MaxRateAdjustmentPpm=2500",
        L"AveragingFrames=60", L"IntegralCorrectionEnabled=1", L"RecoveryEnabled=1",
        L"RecoveryThresholdMs=50", L"RealignOnUnderrun=1", L"ClearOnPause=0", L"ResumeFadeMs=0",
        L"DeviceName=Speakers",
    };
    std::string bytes = read_bytes(settings);
    EXPECT_TRUE(starts_with_bom(bytes));
    EXPECT_EQ(utf16_lines(bytes), expected);
    EXPECT_EQ(spy.calls.back().section, L"<null>");  // flushed last
    EXPECT_EQ(spy.calls.size(), expected.size());     // 19 keys and the flush
}

// Text outside the ANSI code page (here CJK, Greek and a character outside
// the Basic Multilingual Plane) survives in a new file, because the file is
// made UTF-16LE before the first write.
TEST_F(SettingsTest, NonAsciiTextRoundTripsThroughANewFile)
{
    const std::wstring rom = folder + L"\\Rom\\Kestrov\u00e1 \u03a9 \u65e5\u672c \U0001F600.sfc";
    const std::wstring device = L"Lautsprecher (Realtek\u00ae) \u2013 \u97f3\u58f0";
    ASSERT_EQ(settings_write_rom_path(settings.c_str(), rom.c_str()), 1);
    AudioSettings a;
    settings_audio_defaults(&a);
    wcscpy(a.device_name, device.c_str());
    ASSERT_EQ(settings_save_audio(&a, settings.c_str()), 1);

    std::string bytes = read_bytes(settings);
    ASSERT_TRUE(starts_with_bom(bytes));
    std::vector<std::wstring> lines = utf16_lines(bytes);
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Path=" + rom), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"DeviceName=" + device), lines.end());

    wchar_t path[SETTINGS_PATH_CAPACITY];
    settings_read_rom_path(settings.c_str(), path, SETTINGS_PATH_CAPACITY);
    EXPECT_EQ(std::wstring(path), rom);
    AudioSettings back;
    settings_load_audio(&back, settings.c_str());
    EXPECT_EQ(std::wstring(back.device_name), device);
}

// A read-only settings.ini: every key is still attempted, and the save is
// reported as failed rather than as saved, by every writer. (Whether the
// platform lets the writes through depends on the user's privileges.)
TEST_F(SettingsTest, ReadOnlyFileIsReportedAndEveryKeyAttempted)
{
    write_bytes(settings, "[General]\r\nIntegerScale=1\r\n");
    ASSERT_TRUE(SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_READONLY));
    FrontendSettings s = changed_frontend();
    EXPECT_EQ(settings_save_frontend(&s, settings.c_str()), 0);
    // 9 keys of [General] and Source, 3 deletions, 24 bindings and the flush.
    EXPECT_EQ(spy.calls.size(), 37u);
    AudioSettings a;
    settings_audio_defaults(&a);
    EXPECT_EQ(settings_save_audio(&a, settings.c_str()), 0);
    EXPECT_EQ(settings_write_rom_path(settings.c_str(), L"C:\\x.sfc"), 0);

    ASSERT_TRUE(SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(settings_save_frontend(&s, settings.c_str()), 1);
}

// Every key is tried after a failed one, on the copy: the file stays as it
// was and the copy goes.
TEST_F(SettingsTest, AFailedWriteFailsTheSaveAfterEveryStep)
{
    const std::string own = "[General]\r\nIntegerScale=1\r\n";
    write_bytes(settings, own);
    FrontendSettings s;
    settings_frontend_defaults(&s);
    for (const wchar_t* section : {L"Input", L"General"}) {
        SCOPED_TRACE(testing::Message() << "failing " << section);
        spy.fail_section = section;
        spy.calls.clear();
        EXPECT_EQ(settings_save_frontend(&s, settings.c_str()), 0);
        EXPECT_EQ(spy.calls.size(), 37u);
        EXPECT_EQ(read_bytes(settings), own);
        EXPECT_FALSE(exists(settings + L".new"));
    }
}

// A whole save: the user's own lines kept, nothing written when nothing
// changed, and the file byte for byte as it was after a failed write.
TEST_F(SettingsTest, AWholeSaveReplacesTheFileOnlyWithACompleteCopy)
{
    const std::string own = "[General]\r\nIntegerScale=1\r\n[Mine]\r\nKept=1\r\n";
    write_bytes(settings, own);
    FrontendSettings f = changed_frontend();
    AudioSettings a;
    settings_audio_defaults(&a);
    const std::wstring copy = settings + L".new";

    spy.fail_section = L"Audio";
    EXPECT_EQ(settings_save_whole(&f, &a, settings.c_str()), 0);
    EXPECT_EQ(read_bytes(settings), own);
    EXPECT_FALSE(exists(copy));

    spy.fail_section.clear();
    EXPECT_EQ(settings_save_whole(&f, &a, settings.c_str()), 1);
    EXPECT_EQ(read_key(settings, L"Mine", L"Kept"), L"1");
    EXPECT_EQ(read_key(settings, L"Audio", L"VolumePercent"), L"50");
    EXPECT_FALSE(exists(copy));
    const std::string saved = read_bytes(settings);
    WIN32_FILE_ATTRIBUTE_DATA before = {};
    ASSERT_TRUE(GetFileAttributesExW(settings.c_str(), GetFileExInfoStandard, &before));
    Sleep(50);
    EXPECT_EQ(settings_save_whole(&f, &a, settings.c_str()), 1);
    WIN32_FILE_ATTRIBUTE_DATA after = {};
    ASSERT_TRUE(GetFileAttributesExW(settings.c_str(), GetFileExInfoStandard, &after));
    EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0);
    EXPECT_EQ(read_bytes(settings), saved);
}

// Every save, ended part way, leaves the file whole: looked at before each of
// the save's writes and before the move onto it, it is the old file byte for
// byte, and the new one after; this program run again and ended from inside
// before its first, middle and last write and before the move leaves the old
// file, and the next save goes through.
TEST_F(SettingsTest, ASaveEndedAtAnyStepLeavesTheOldFileOrTheNewWhole)
{
    const std::string own = "[General]\r\nIntegerScale=1\r\n[Mine]\r\nKept=1\r\n";
    const std::wstring legacy_audio = join(folder, L"Portavel-Audio.ini");
    for (size_t which = 0; which < std::size(kSaves); ++which) {
        const SaveCase& c = kSaves[which];
        SCOPED_TRACE(c.what);
        write_bytes(settings, own);
        spy.calls.clear();
        ASSERT_EQ(c.save(settings.c_str()), 1);
        const std::string saved = read_bytes(settings);
        ASSERT_NE(saved, own);
        EXPECT_EQ(read_key(settings, L"Mine", L"Kept"), L"1");
        const int writes = static_cast<int>(spy.calls.size());
        ASSERT_GE(writes, 2);

        write_bytes(settings, own);
        spy.calls.clear();
        spy.watched = settings;
        spy.whole = own;
        EXPECT_EQ(c.save(settings.c_str()), 1);
        EXPECT_EQ(spy.looks, writes + 1);
        EXPECT_EQ(spy.torn, 0);
        EXPECT_EQ(read_bytes(settings), saved);
        spy = WriteSpy{};

        for (int step : {1, writes / 2, writes, 0}) {
            SCOPED_TRACE(testing::Message() << "ended at step " << step);
            write_bytes(settings, own);
            EXPECT_EQ(run_ended_save(which, step, settings), kEndedMidSave);
            EXPECT_EQ(read_bytes(settings), own);
            EXPECT_EQ(c.save(settings.c_str()), 1);
            EXPECT_EQ(read_bytes(settings), saved);
        }
        DeleteFileW(legacy_audio.c_str());
    }
}

// A file that is not text is moved aside before anything is written over
// it; text, in either encoding, stays.
TEST_F(SettingsTest, AnUnreadableFileIsSetAside)
{
    std::string noise(65536, '\0');
    uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    const std::string wide("\xFF\xFE[\0G\0]\0\r\0\n\0", 12);
    struct Case {
        const char* what;
        std::string bytes;
        int set_aside;
    };
    const Case cases[] = {
        {"random bytes", noise, 1},
        {"a NUL in 8-bit text", std::string("[General]\r\nA=\0\r\n", 16), 1},
        {"8-bit text", "[General]\r\n\tIntegerScale=1\r\n", 0},
        {"UTF-16LE text", wide, 0},
        {"an empty file", "", 0},
    };
    const std::wstring aside = join(folder, L"settings.unreadable.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(aside.c_str());
        write_bytes(settings, c.bytes);
        wchar_t kept[MAX_PATH] = L"junk";
        EXPECT_EQ(settings_set_aside_unreadable(settings.c_str(), kept, MAX_PATH), c.set_aside);
        EXPECT_EQ(exists(settings), c.set_aside == 0);
        if (c.set_aside) {
            EXPECT_EQ(read_bytes(aside), c.bytes);
            EXPECT_EQ(std::wstring(kept), aside);
        } else {
            EXPECT_STREQ(kept, L"");
        }
    }
}

// ------------------------------------------------------------ start-up and migration
TEST_F(SettingsTest, FirstRunWithoutAnyFileWritesEveryKeyOfBothRecords)
{
    FrontendSettings f;
    AudioSettings a;
    EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 1);
    FrontendSettings df;
    settings_frontend_defaults(&df);
    EXPECT_EQ(0, std::memcmp(&f, &df, sizeof f));
    EXPECT_EQ(a.volume_percent, 50);
    std::vector<std::wstring> lines = utf16_lines(read_bytes(settings));
    // 8 [General] keys, Source, 24 bindings, 19 [Audio] keys and 3 headers.
    EXPECT_EQ(lines.size(), 8u + 1u + 24u + 19u + 3u);
    EXPECT_EQ(read_key(settings, L"ROM", L"Path"), L"<missing>");
}

TEST_F(SettingsTest, ExistingSettingsWinAndLegacyFilesStay)
{
    const std::wstring legacy_frontend = join(folder, L"Portavel-Frontend.ini");
    const std::wstring legacy_audio = join(folder, L"Portavel-Audio.ini");
    write_bytes(settings, "[General]\r\nSnapshotSlot=2\r\n[Audio]\r\nVolumePercent=10\r\n");
    write_bytes(legacy_frontend, "[General]\r\nSnapshotSlot=4\r\n");
    write_bytes(legacy_audio, "[Audio]\r\nVolumePercent=90\r\n");
    FrontendSettings f;
    AudioSettings a;
    EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 1);
    EXPECT_EQ(f.snapshot_slot, 2);
    EXPECT_EQ(a.volume_percent, 10);
    EXPECT_TRUE(exists(legacy_frontend));
    EXPECT_TRUE(exists(legacy_audio));
    EXPECT_TRUE(spy.calls.empty());
}

TEST_F(SettingsTest, LegacyFilesAreMigratedOnceAndDeleted)
{
    const std::wstring legacy_frontend = join(folder, L"Portavel-Frontend.ini");
    const std::wstring legacy_audio = join(folder, L"Portavel-Audio.ini");
    write_bytes(legacy_frontend,
                "[ROM]\r\nPath=D:\\Games\\Kestrova.sfc\r\n[General]\r\nNtscFrameLock=0\r\nIntegerScale=3\r\n"
                "GettingStartedShown=1\r\n[Input]\r\nAction4=90\r\n");
    write_bytes(legacy_audio, "[Audio]\r\nVolumePercent=70\r\nDeviceName=USB Audio\r\n");
    FrontendSettings f;
    AudioSettings a;
    EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 1);
    EXPECT_EQ(f.pal_frame_lock, 0);
    EXPECT_EQ(f.integer_scale, 3);
    EXPECT_EQ(f.welcome_shown, 1);
    EXPECT_EQ(f.action[4], 90);
    EXPECT_EQ(a.volume_percent, 70);
    EXPECT_FALSE(exists(legacy_frontend));
    EXPECT_FALSE(exists(legacy_audio));

    EXPECT_EQ(read_key(settings, L"ROM", L"Path"), L"D:\\Games\\Kestrova.sfc");
    EXPECT_EQ(read_key(settings, L"General", L"PalFrameLock"), L"0");
    EXPECT_EQ(read_key(settings, L"General", L"NtscFrameLock"), L"<missing>");
    EXPECT_EQ(read_key(settings, L"General", L"WelcomeShown"), L"1");
    EXPECT_EQ(read_key(settings, L"Audio", L"DeviceName"), L"USB Audio");

    // The next start reads settings.ini and writes nothing.
    spy.calls.clear();
    FrontendSettings again;
    AudioSettings again_audio;
    EXPECT_EQ(settings_load_startup(&again, &again_audio, folder.c_str()), 1);
    EXPECT_EQ(0, std::memcmp(&again, &f, sizeof f));
    EXPECT_EQ(0, std::memcmp(&again_audio, &a, sizeof a));
    EXPECT_TRUE(spy.calls.empty());
}

TEST_F(SettingsTest, EachLegacyFileMigratesOnItsOwn)
{
    const std::wstring legacy_audio = join(folder, L"Portavel-Audio.ini");
    write_bytes(legacy_audio, "[Audio]\r\nResamplerMode=1\r\n");
    FrontendSettings f;
    AudioSettings a;
    EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 1);
    EXPECT_EQ(a.resampler_mode, 1);
    EXPECT_EQ(f.snapshot_slot, 1);
    EXPECT_FALSE(exists(legacy_audio));
    EXPECT_EQ(read_key(settings, L"Audio", L"ResamplerMode"), L"1");

    TearDown();
    SetUp();
    const std::wstring legacy_frontend = join(folder, L"Portavel-Frontend.ini");
    write_bytes(legacy_frontend, "[General]\r\nSnapshotSlot=5\r\n");
    EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 1);
    EXPECT_EQ(f.snapshot_slot, 5);
    EXPECT_EQ(a.resampler_mode, 0);
    EXPECT_FALSE(exists(legacy_frontend));
    EXPECT_EQ(read_key(settings, L"General", L"SnapshotSlot"), L"5");
    EXPECT_EQ(read_key(settings, L"ROM", L"Path"), L"<missing>");
}

TEST_F(SettingsTest, MigrationThatCannotWriteKeepsBothLegacyFiles)
{
    const std::wstring legacy_frontend = join(folder, L"Portavel-Frontend.ini");
    const std::wstring legacy_audio = join(folder, L"Portavel-Audio.ini");
    write_bytes(legacy_frontend, "[General]\r\nSnapshotSlot=3\r\n");
    write_bytes(legacy_audio, "[Audio]\r\nVolumePercent=70\r\n");
    // A folder in the way of settings.ini: nothing can be written there.
    ASSERT_TRUE(CreateDirectoryW(settings.c_str(), nullptr));
    FrontendSettings f;
    AudioSettings a;
    EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 0);
    EXPECT_EQ(f.snapshot_slot, 3);
    EXPECT_EQ(a.volume_percent, 70);
    EXPECT_TRUE(exists(legacy_frontend));
    EXPECT_TRUE(exists(legacy_audio));
}

// The audio record could not be written although the frontend record was:
// "Portavel-Audio.ini" still holds the only copy of the audio settings.
TEST_F(SettingsTest, MigrationKeepsTheAudioFileWhenItsWriteFailed)
{
    const std::wstring legacy_frontend = join(folder, L"Portavel-Frontend.ini");
    const std::wstring legacy_audio = join(folder, L"Portavel-Audio.ini");
    write_bytes(legacy_frontend, "[General]\r\nSnapshotSlot=3\r\n");
    write_bytes(legacy_audio, "[Audio]\r\nVolumePercent=70\r\n");
    spy.fail_section = L"Audio";
    FrontendSettings f;
    AudioSettings a;
    EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 0);
    EXPECT_TRUE(exists(settings));
    EXPECT_FALSE(exists(legacy_frontend));
    EXPECT_TRUE(exists(legacy_audio));
    EXPECT_EQ(read_bytes(legacy_audio), "[Audio]\r\nVolumePercent=70\r\n");

    // The next start takes the audio record from the file that kept it,
    // writes it and only then lets the file go; the frontend record stays.
    spy.fail_section.clear();
    EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 1);
    EXPECT_EQ(a.volume_percent, 70);
    EXPECT_EQ(f.snapshot_slot, 3);
    EXPECT_EQ(read_key(settings, L"Audio", L"VolumePercent"), L"70");
    EXPECT_FALSE(exists(legacy_audio));
}

TEST_F(SettingsTest, StartupWithoutAFolderKeepsTheDefaults)
{
    FrontendSettings f;
    AudioSettings a;
    f.snapshot_slot = 9;
    a.volume_percent = 9;
    EXPECT_EQ(settings_load_startup(&f, &a, L""), 0);
    EXPECT_EQ(f.snapshot_slot, 1);
    EXPECT_EQ(a.volume_percent, 50);
    EXPECT_EQ(settings_load_startup(&f, &a, nullptr), 0);
    EXPECT_TRUE(spy.calls.empty());

    wchar_t out[16];
    EXPECT_EQ(settings_build_path(L"C:\\a", L"b.ini", out, 16), 1);
    EXPECT_EQ(std::wstring(out), L"C:\\a\\b.ini");
    EXPECT_EQ(settings_build_path(L"C:\\abcdef", L"settings.ini", out, 16), 0);
    EXPECT_EQ(out[0], L'\0');
}
