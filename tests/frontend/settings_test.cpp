// The settings store in a folder of its own under the temporary folder (its
// name is not ASCII, so every file name is a wide path). Hand-written files
// give the values as a user or an older version would leave them; the
// platform's private-profile reader checks what the store wrote; a fake of
// the store's file operations (settings_fake_io.h) fails each step in turn.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "frontend/settings.h"
#include "settings_fake_io.h"
#include "test_files.h"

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
        folder = test_files::make_temp_folder(L"\u00dcn\u00efc\u00f8d\u00e9-\u65e5\u672c");
        ASSERT_TRUE(exists(folder));
        settings = join(folder, L"settings.ini");
    }

    void TearDown() override { test_files::end_temp_folder(folder); }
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

    EXPECT_EQ(settings_save_frontend(&d, nullptr, L""), 0);
    EXPECT_EQ(settings_save_frontend(nullptr, nullptr, settings.c_str()), 0);
    EXPECT_EQ(settings_save_audio(&a, nullptr, nullptr), 0);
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

// The lines of a file as text: UTF-16LE after its mark, else one character a
// byte (the files here are ASCII unless they say otherwise).
std::vector<std::wstring> text_lines(const std::string& bytes)
{
    if (starts_with_bom(bytes)) {
        return utf16_lines(bytes);
    }
    std::vector<std::wstring> lines;
    std::wstring line;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) {
                lines.push_back(line);
            }
            line.clear();
        } else {
            line += static_cast<wchar_t>(static_cast<unsigned char>(c));
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// Whether every line of part stands in whole, in the same order.
bool keeps_in_order(const std::vector<std::wstring>& whole, const std::vector<std::wstring>& part)
{
    size_t at = 0;
    for (const std::wstring& line : whole) {
        at += at < part.size() && line == part[at];
    }
    return at == part.size();
}

// The file a user has before a save: keys of the program, a note, and many
// lines of the user's own, so that a save writes its copy in several pieces.
std::string users_file()
{
    std::string text = "[General]\r\nIntegerScale=1\r\n; the user's own note\r\n[Mine]\r\n";
    for (int i = 0; i < 600; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "Line%03d=kept\r\n", i);
        text += line;
    }
    return text;
}

// Every way a save of settings.ini starts, each as the program makes it on
// the record loaded from the file: on exit (both records, the check boxes
// taken), on an Apply of Settings or Controller Bindings, on the Full screen
// and Auto-Run check boxes, on a snapshot slot, on the Welcome window's first
// close, on Audio Settings' OK, on choosing a ROM (a path outside every ANSI
// code page), and the start-up migration of an older version's audio file
// into a settings.ini without [Audio].
FrontendSettings loaded_frontend(const wchar_t* path)
{
    FrontendSettings f;
    settings_load_frontend(&f, path);
    return f;
}

// Each save is made in two parts: what the program holds when it saves (the
// records as loaded, then changed), and the save itself, which alone the
// failure tables break.
using Save = std::function<int(std::wstring* why)>;

Save save_on_exit(const wchar_t* path)
{
    FrontendSettings f = loaded_frontend(path);
    f.auto_run_on_load = 1;
    f.full_screen_on_play = 1;
    const AudioSettings a = changed_audio();
    const std::wstring p = path;
    return [=](std::wstring* why) { return settings_save_whole(&f, &a, nullptr, p.c_str(), why); };
}

Save save_applied(const wchar_t* path)
{
    const FrontendSettings f = changed_frontend();
    const std::wstring p = path;
    return [=](std::wstring* why) { return settings_save_frontend(&f, nullptr, p.c_str(), why); };
}

// The frontend record as loaded, one field changed, then saved.
Save save_frontend_changed(const wchar_t* path, void (*change)(FrontendSettings*))
{
    FrontendSettings f = loaded_frontend(path);
    change(&f);
    const std::wstring p = path;
    return [=](std::wstring* why) { return settings_save_frontend(&f, nullptr, p.c_str(), why); };
}

Save save_full_screen_box(const wchar_t* path)
{
    return save_frontend_changed(path, [](FrontendSettings* f) { f->full_screen_on_play = !f->full_screen_on_play; });
}

Save save_auto_run_box(const wchar_t* path)
{
    return save_frontend_changed(path, [](FrontendSettings* f) { f->auto_run_on_load = !f->auto_run_on_load; });
}

Save save_snapshot_slot(const wchar_t* path)
{
    return save_frontend_changed(path, [](FrontendSettings* f) { f->snapshot_slot = f->snapshot_slot % 5 + 1; });
}

Save save_welcome_shown(const wchar_t* path)
{
    return save_frontend_changed(path, [](FrontendSettings* f) { f->welcome_shown = 1; });
}

Save save_audio(const wchar_t* path)
{
    const AudioSettings a = changed_audio();
    const std::wstring p = path;
    return [=](std::wstring* why) { return settings_save_audio(&a, nullptr, p.c_str(), why); };
}

const wchar_t kForeignRom[] = L"D:\\\u65e5\u672c\u8a9e \U0001F3AE.sfc";

Save save_rom_path(const wchar_t* path)
{
    const std::wstring p = path;
    return [=](std::wstring* why) { return settings_write_rom_path(p.c_str(), kForeignRom, why); };
}

// The migration's loads are part of it: a load that cannot read gives
// defaults, and the older file must stay until what it held was written.
Save save_migrated(const wchar_t* path)
{
    std::wstring folder = path;
    folder.resize(folder.find_last_of(L'\\'));
    write_bytes(join(folder, L"Portavel-Audio.ini"), "[Audio]\r\nVolumePercent=35\r\n");
    return [=](std::wstring*) {
        FrontendSettings f;
        AudioSettings a;
        return settings_load_startup(&f, &a, folder.c_str());
    };
}

struct SaveCase {
    const char* what;
    Save (*prepare)(const wchar_t* path);
    bool says_why;  // the migration has no one to tell; it keeps the older file

    int save(const wchar_t* path, std::wstring* why) const { return prepare(path)(why); }
};
const SaveCase kSaves[] = {
    {"the exit save", save_on_exit, true},
    {"an Apply", save_applied, true},
    {"the Full screen box", save_full_screen_box, true},
    {"the Auto-Run box", save_auto_run_box, true},
    {"a snapshot slot", save_snapshot_slot, true},
    {"the Welcome window", save_welcome_shown, true},
    {"Audio Settings", save_audio, true},
    {"the ROM path", save_rom_path, true},
    {"the start-up migration", save_migrated, false},
};

// The names in the folder that are not settings.ini itself nor the legacy
// audio file: what a save may have left behind.
std::vector<std::wstring> left_behind(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(join(folder, L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L".." && name != L"settings.ini" && name != L"Portavel-Audio.ini") {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// The steps of the save made on the file at path, which it changes; empty
// when the save failed.
std::vector<std::string> steps_of(const SaveCase& c, const std::wstring& path)
{
    const Save save = c.prepare(path.c_str());
    SettingsFakeIo files;
    return save(nullptr) == 1 ? files.steps : std::vector<std::string>{};
}

// This program run again to make the save its environment names into the
// file it names, ended at the step it names, before any test runs.
constexpr wchar_t kChildSave[] = L"PORTAVEL_ENDED_SAVE_CASE";
constexpr wchar_t kChildStep[] = L"PORTAVEL_ENDED_SAVE_STEP";
constexpr wchar_t kChildPath[] = L"PORTAVEL_ENDED_SAVE_PATH";
constexpr wchar_t kChildRepeat[] = L"PORTAVEL_REPEATED_SAVE";
constexpr UINT kEndedMidSave = 77;

// A second instance: the exit save with a volume of its own, again and again;
// its exit code is the count of saves that failed.
int repeated_exit_saves(const wchar_t* path, int volume)
{
    int failed = 0;
    for (int i = 0; i < 40; ++i) {
        FrontendSettings f = loaded_frontend(path);
        f.snapshot_slot = volume % 5 + 1;
        AudioSettings a;
        settings_audio_defaults(&a);
        a.volume_percent = volume;
        failed += settings_save_whole(&f, &a, nullptr, path) == 0;
    }
    return failed;
}

struct SaveChild {
    SaveChild()
    {
        wchar_t which[16] = {};
        wchar_t step[16] = {};
        wchar_t path[MAX_PATH] = {};
        if (!GetEnvironmentVariableW(kChildPath, path, MAX_PATH)) {
            return;
        }
        if (GetEnvironmentVariableW(kChildRepeat, which, 16)) {
            ExitProcess(static_cast<UINT>(repeated_exit_saves(path, _wtoi(which))));
        }
        if (!GetEnvironmentVariableW(kChildSave, which, 16) || !GetEnvironmentVariableW(kChildStep, step, 16)) {
            return;
        }
        const Save save = kSaves[_wtoi(which)].prepare(path);
        SettingsFakeIo files;
        files.end_process_at = _wtoi(step);
        files.end_code = kEndedMidSave;
        save(nullptr);
        ExitProcess(0);
    }
};
const SaveChild save_child;

// This program started with the environment given (name=value pairs).
HANDLE start_child(const std::vector<std::pair<const wchar_t*, std::wstring>>& environment)
{
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=-*";
    for (const auto& [name, value] : environment) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    for (const auto& entry : environment) {
        SetEnvironmentVariableW(entry.first, nullptr);
    }
    if (!started) {
        ADD_FAILURE() << "the child process cannot be started (error " << GetLastError() << ")";
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD wait_child(HANDLE process)
{
    if (!process) {
        return static_cast<DWORD>(-1);
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the child process did not end within a minute";
        TerminateProcess(process, 1);
    } else if (!GetExitCodeProcess(process, &code)) {
        ADD_FAILURE() << "the child process's exit code cannot be read (error " << GetLastError() << ")";
    }
    CloseHandle(process);
    return code;
}

}  // namespace

TEST_F(SettingsTest, FrontendSaveWritesEveryKeyInOrder)
{
    FrontendSettings s = changed_frontend();
    ASSERT_EQ(settings_save_frontend(&s, nullptr, settings.c_str()), 1);

    // A new file: UTF-16LE with its mark, the sections and keys in order.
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
    ASSERT_EQ(settings_save_frontend(&s, nullptr, settings.c_str()), 1);
    EXPECT_EQ(read_key(settings, L"General", L"NtscFrameLock"), L"<missing>");
    EXPECT_EQ(read_key(settings, L"General", L"GettingStartedShown"), L"<missing>");
    EXPECT_EQ(read_key(settings, L"Display", L"Widescreen"), L"<missing>");
    EXPECT_EQ(read_key(settings, L"General", L"PalFrameLock"), L"0");
    EXPECT_EQ(read_key(settings, L"General", L"WelcomeShown"), L"1");
}

TEST_F(SettingsTest, AudioSaveWritesEveryKeyInOrderWithBooleansAsOneOrZero)
{
    AudioSettings a;
    settings_audio_defaults(&a);
    a.enabled = 5;  // a nonzero value that bypassed the load
    a.latency_enabled = -1;
    a.volume_percent = 75;
    a.resampler_mode = 2;
    wcscpy(a.device_name, L"Speakers");
    ASSERT_EQ(settings_save_audio(&a, nullptr, settings.c_str()), 1);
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
}

// Text outside the ANSI code page (CJK, Greek, a character outside the Basic
// Multilingual Plane) is kept exactly whatever the file held before: a new
// file and an 8-bit one become UTF-16LE, UTF-8 and UTF-16 stay able to hold
// it; the user's lines stay, and the platform's own reader reads it too.
TEST_F(SettingsTest, TextOutsideTheCodePageIsKeptExactly)
{
    const std::wstring rom = folder + L"\\Rom\\\u65e5\u672c\u8a9e \U0001F3AE \u03a9.sfc";
    const std::wstring device = L"Lautsprecher (Realtek\u00ae) \u2013 \u97f3\u58f0";
    struct Case {
        const char* what;
        std::string before;  // empty: no file
        bool utf8;           // the file stays UTF-8 after its mark
    };
    const std::string ascii = "[Mine]\r\nKept=1\r\n";
    const Case cases[] = {
        {"no file", "", false},
        {"an ASCII file", ascii, false},
        {"a UTF-8 file", "\xEF\xBB\xBF" + ascii, true},
        {"a UTF-16BE file", std::string("\xFE\xFF\0[\0M\0i\0n\0e\0]\0\r\0\n\0K\0e\0p\0t\0=\0\x31\0\r\0\n", 36), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(settings.c_str());
        if (!c.before.empty()) {
            write_bytes(settings, c.before);
        }
        std::wstring why;
        ASSERT_EQ(settings_write_rom_path(settings.c_str(), rom.c_str(), &why), 1) << testing::PrintToString(why);
        AudioSettings a;
        settings_audio_defaults(&a);
        wcscpy(a.device_name, device.c_str());
        ASSERT_EQ(settings_save_audio(&a, nullptr, settings.c_str()), 1);

        const std::string bytes = read_bytes(settings);
        EXPECT_EQ(bytes.compare(0, 3, "\xEF\xBB\xBF") == 0, c.utf8);
        EXPECT_EQ(starts_with_bom(bytes), !c.utf8);
        EXPECT_EQ(bytes.find('?'), std::string::npos);
        wchar_t path[SETTINGS_PATH_CAPACITY];
        settings_read_rom_path(settings.c_str(), path, SETTINGS_PATH_CAPACITY);
        EXPECT_EQ(std::wstring(path), rom);
        AudioSettings back;
        settings_load_audio(&back, settings.c_str());
        EXPECT_EQ(std::wstring(back.device_name), device);
        if (!c.before.empty()) {
            const std::vector<std::wstring> lines = text_lines(bytes);
            EXPECT_NE(std::find(lines.begin(), lines.end(), L"Kept=1"), lines.end());
        }
        if (!c.utf8) {
            EXPECT_EQ(read_key(settings, L"ROM", L"Path"), rom);
        }
    }
}

// Every save keeps the user's own lines in order and changes its keys, and
// writes nothing at all when the file already holds what it would write.
TEST_F(SettingsTest, EverySaveKeepsTheUsersLinesAndWritesOnlyAChange)
{
    const std::string own = users_file();
    const std::vector<std::wstring> own_lines = text_lines(own);
    const std::vector<std::wstring> users_lines(own_lines.begin() + 2, own_lines.end());
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.what);
        write_bytes(settings, own);
        ASSERT_EQ(c.save(settings.c_str(), nullptr), 1);
        const std::string saved = read_bytes(settings);
        EXPECT_NE(saved, own);
        EXPECT_TRUE(keeps_in_order(text_lines(saved), users_lines));
        EXPECT_EQ(read_key(settings, L"Mine", L"Line599"), L"kept");

        // The exit save of what was just loaded changes nothing more.
        const FrontendSettings f = loaded_frontend(settings.c_str());
        AudioSettings a;
        settings_load_audio(&a, settings.c_str());
        ASSERT_EQ(settings_save_whole(&f, &a, nullptr, settings.c_str()), 1);
        const std::string whole = read_bytes(settings);
        SettingsFakeIo files;
        EXPECT_EQ(settings_save_whole(&f, &a, nullptr, settings.c_str()), 1);
        EXPECT_EQ(std::count(files.steps.begin(), files.steps.end(), "create"), 0);
        EXPECT_EQ(read_bytes(settings), whole);
        DeleteFileW(join(folder, L"Portavel-Audio.ini").c_str());
    }
}

// One table: every way a save starts, failed at each of its steps in turn
// (each read, the copy's creation, every write, a short write, the flush,
// the read-back and one that differs, the move): settings.ini is the old
// file byte for byte, no copy is left, and the failure is said with the file.
TEST_F(SettingsTest, ASaveFailedAtAnyStepKeepsTheFileAndSaysSo)
{
    const std::string own = users_file();
    const std::wstring legacy_audio = join(folder, L"Portavel-Audio.ini");
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.what);
        write_bytes(settings, own);
        const std::vector<std::string> steps = steps_of(c, settings);
        ASSERT_GE(std::count(steps.begin(), steps.end(), "write"), 2);
        // The copy is proven before it takes the file's place: written,
        // flushed, closed and read back, then moved.
        const std::vector<std::string> proven = {"read", "create", "write", "flush", "close", "read back", "move"};
        size_t next = 0;
        for (const std::string& step : steps) {
            next += next < proven.size() && step == proven[next];
        }
        EXPECT_EQ(next, proven.size()) << testing::PrintToString(steps);
        const std::string saved = read_bytes(settings);
        for (size_t at = 0; at < steps.size(); ++at) {
            std::vector<SettingsFakeIo::Failure> ways;
            if (steps[at] == "write") {
                ways = {SettingsFakeIo::Failure::error, SettingsFakeIo::Failure::short_write};
            } else if (steps[at] == "read back") {
                ways = {SettingsFakeIo::Failure::error, SettingsFakeIo::Failure::corrupt_read};
            } else if (steps[at] != "close" && steps[at] != "remove") {
                ways = {SettingsFakeIo::Failure::error};
            }
            for (SettingsFakeIo::Failure way : ways) {
                SCOPED_TRACE(testing::Message() << "failing step " << at << " (" << steps[at] << ") as "
                                                << static_cast<int>(way));
                write_bytes(settings, own);
                DeleteFileW(legacy_audio.c_str());
                std::wstring why;
                int result = 0;
                {
                    const Save save = c.prepare(settings.c_str());
                    SettingsFakeIo files;
                    files.fail_at = static_cast<int>(at);
                    files.failure = way;
                    result = save(&why);
                }
                const std::string after = read_bytes(settings);
                if (!c.says_why) {
                    // A load that could not read gives defaults; the file is
                    // then old or new whole, and the older file stays until
                    // what it held was written.
                    EXPECT_TRUE(after == own || after == saved) << "torn";
                    AudioSettings a;
                    settings_load_audio(&a, settings.c_str());
                    EXPECT_TRUE(a.volume_percent == 35 || exists(legacy_audio)) << "the older file's settings lost";
                    continue;
                }
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(after == own) << "not the old file, " << after.size() << " bytes";
                EXPECT_EQ(why.find(settings + L" is kept as it was: "), 0u) << testing::PrintToString(why);
                if (way == SettingsFakeIo::Failure::short_write) {
                    EXPECT_NE(why.find(L" bytes of its new copy were written"), std::wstring::npos);
                }
                EXPECT_EQ(left_behind(folder), std::vector<std::wstring>{});
            }
        }
        // And the next save goes through.
        write_bytes(settings, own);
        EXPECT_EQ(c.save(settings.c_str(), nullptr), 1);
        EXPECT_EQ(read_bytes(settings), saved);
        DeleteFileW(legacy_audio.c_str());
    }
}

// Every refusal: the file is as it was (or still missing), and the failure
// names the file and the reason, for every save that can say it.
TEST_F(SettingsTest, ASaveThatCannotBeMadeIsRefusedWithItsReason)
{
    const std::string own = "[General]\r\nIntegerScale=1\r\n[Mine]\r\nKept=1\r\n";
    struct Refusal {
        const char* what;
        bool file;             // settings.ini exists as a file
        bool read_only;        // and is read-only
        bool folder_instead;   // a folder stands in its place
        const char* fail_step; // every step of this kind fails (the folder or disk refuses)
        DWORD error;
        const wchar_t* said;
    };
    const Refusal refusals[] = {
        {"a read-only file", true, true, false, nullptr, 0, L" is kept as it was: it is read-only."},
        {"a folder in its place", false, false, true, nullptr, 0, L" is kept as it was: it could not be read"},
        {"a file that cannot be read", true, false, false, "read", ERROR_SHARING_VIOLATION,
         L" is kept as it was: it could not be read"},
        {"a folder that takes no new file", true, false, false, "create", ERROR_ACCESS_DENIED,
         L" is kept as it was: its folder does not take a new file beside it"},
        {"no file, and a folder that takes none", false, false, false, "create", ERROR_ACCESS_DENIED,
         L" was not made: its folder does not take a new file beside it"},
        {"a full disk", true, false, false, "write", ERROR_DISK_FULL,
         L" is kept as it was: its new copy could not be written"},
        {"a file held open by another program", true, false, false, "move", ERROR_SHARING_VIOLATION,
         L" is kept as it was: its new copy could not take its place"},
    };
    for (const Refusal& r : refusals) {
        for (const SaveCase& c : kSaves) {
            if (!c.says_why) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << r.what << ", " << c.what);
            SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(settings.c_str());
            RemoveDirectoryW(settings.c_str());
            if (r.file) {
                write_bytes(settings, own);
            }
            if (r.read_only) {
                ASSERT_TRUE(SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_READONLY));
            }
            if (r.folder_instead) {
                ASSERT_TRUE(CreateDirectoryW(settings.c_str(), nullptr));
            }
            std::wstring why;
            int result = 0;
            {
                const Save save = c.prepare(settings.c_str());
                SettingsFakeIo files;
                files.error = r.error;
                files.fail_every = r.fail_step ? r.fail_step : "";
                result = save(&why);
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(why.rfind(settings + r.said, 0), 0u) << testing::PrintToString(why);
            if (r.file) {
                SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_NORMAL);
                EXPECT_EQ(read_bytes(settings), own);
            } else {
                EXPECT_EQ(exists(settings), r.folder_instead);
            }
            EXPECT_EQ(left_behind(folder), std::vector<std::wstring>{});
        }
    }
    SetFileAttributesW(settings.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(settings.c_str());
}

// Two saves interleaved step by step, as two instances in one folder make
// them: a second save runs whole before each step of the first. Both
// succeed, no copy is left, and settings.ini is whole: the first save's file
// made either on the old one or on the second's (the last save wins).
TEST_F(SettingsTest, TwoSavesInterleavedLeaveOneOfThemWhole)
{
    const std::string own = users_file();
    struct Pair {
        size_t first, second;  // indexes into kSaves
    };
    const Pair pairs[] = {{0, 1}, {6, 0}, {7, 4}, {3, 6}};
    for (const Pair& pair : pairs) {
        const SaveCase& first = kSaves[pair.first];
        const SaveCase& second = kSaves[pair.second];
        SCOPED_TRACE(testing::Message() << first.what << " with " << second.what);
        write_bytes(settings, own);
        ASSERT_EQ(first.save(settings.c_str(), nullptr), 1);
        const std::string first_on_old = read_bytes(settings);
        write_bytes(settings, own);
        ASSERT_EQ(second.save(settings.c_str(), nullptr), 1);
        ASSERT_EQ(first.save(settings.c_str(), nullptr), 1);
        const std::string first_on_second = read_bytes(settings);

        write_bytes(settings, own);
        const size_t steps = steps_of(first, settings).size();
        for (size_t at = 0; at < steps; ++at) {
            SCOPED_TRACE(testing::Message() << "second save before step " << at);
            write_bytes(settings, own);
            int second_result = -1;
            int first_result = -1;
            {
                const Save save = first.prepare(settings.c_str());
                SettingsFakeIo files;
                files.before_at = static_cast<int>(at);
                files.before = [&] { second_result = second.save(settings.c_str(), nullptr); };
                first_result = save(nullptr);
            }
            EXPECT_EQ(first_result, 1);
            EXPECT_EQ(second_result, 1);
            const std::string after = read_bytes(settings);
            EXPECT_TRUE(after == first_on_old || after == first_on_second) << after.size() << " bytes";
            EXPECT_EQ(left_behind(folder), std::vector<std::wstring>{});
        }
    }
}

// Two instances of the program saving at once, again and again, as at a
// log-off: every save goes through and the file is one of theirs whole.
TEST_F(SettingsTest, TwoInstancesSavingAtOnceLeaveTheFileWhole)
{
    write_bytes(settings, users_file());
    HANDLE one = start_child({{kChildPath, settings}, {kChildRepeat, L"11"}});
    HANDLE two = start_child({{kChildPath, settings}, {kChildRepeat, L"22"}});
    EXPECT_EQ(wait_child(one), 0u);
    EXPECT_EQ(wait_child(two), 0u);
    AudioSettings a;
    settings_load_audio(&a, settings.c_str());
    EXPECT_TRUE(a.volume_percent == 11 || a.volume_percent == 22) << a.volume_percent;
    const FrontendSettings f = loaded_frontend(settings.c_str());
    EXPECT_EQ(f.snapshot_slot, a.volume_percent % 5 + 1);
    EXPECT_EQ(read_key(settings, L"Mine", L"Line599"), L"kept");
    EXPECT_EQ(left_behind(folder), std::vector<std::wstring>{});
}

namespace {

// A copy of the program as the store sees it: the records it read from the
// file at path, and what it holds of them.
struct StoreCopy {
    FrontendSettings f;
    AudioSettings a;
    SettingsOnFile held = {};

    explicit StoreCopy(const wchar_t* path)
    {
        settings_load_frontend(&f, path);
        settings_load_audio(&a, path);
        settings_hold_on_file(&held, &f, &a);
    }
};

}  // namespace

// Two copies of the program in one folder, each with the records it read and
// what it holds of them. A save writes what this copy changed onto the file
// as it is then and takes every other key from there, so neither copy undoes
// the other and a copy that changed nothing writes nothing; a binding set goes
// as one; a save that fails keeps its change for the next.
TEST_F(SettingsTest, ACopySavesWhatItChangedOntoTheFileAsItIs)
{
    const wchar_t* path = settings.c_str();
    write_bytes(settings, users_file());
    StoreCopy one(path);
    StoreCopy two(path);

    one.f.show_fps_counter = 1;
    bindings_apply_keyboard_preset(one.f.action, 1);
    one.a.volume_percent = 20;
    wcscpy(one.a.device_name, L"Speakers");
    ASSERT_EQ(settings_save_whole(&one.f, &one.a, &one.held, path), 1);
    two.f.gamepad_action[0] = 5;
    two.a.latency_ms = 10;
    ASSERT_EQ(settings_save_whole(&two.f, &two.a, &two.held, path), 1);
    FrontendSettings f = loaded_frontend(path);
    AudioSettings a;
    settings_load_audio(&a, path);
    EXPECT_EQ(f.show_fps_counter, 1);
    EXPECT_EQ(f.action[4], 'Z');
    EXPECT_EQ(f.gamepad_action[0], 5);
    EXPECT_EQ(f.integer_scale, 1);  // the user's, which neither changed
    EXPECT_EQ(a.volume_percent, 20);
    EXPECT_STREQ(a.device_name, L"Speakers");
    EXPECT_EQ(a.latency_ms, 10);
    EXPECT_EQ(read_key(settings, L"Mine", L"Line599"), L"kept");

    // Saved again with nothing changed since: nothing is written.
    const std::string both = read_bytes(settings);
    {
        SettingsFakeIo files;
        ASSERT_EQ(settings_save_whole(&one.f, &one.a, &one.held, path), 1);
        EXPECT_EQ(files.moves, 0);
    }
    EXPECT_EQ(read_bytes(settings), both);

    // One key of the second copy's keyboard set changed: its whole set goes.
    two.f.action[0] = 'Q';
    ASSERT_EQ(settings_save_frontend(&two.f, &two.held, path), 1);
    EXPECT_EQ(0, std::memcmp(loaded_frontend(path).action, two.f.action, sizeof two.f.action));

    // Both change one key: the later save wins, and the earlier copy's next
    // save leaves it.
    one.a.volume_percent = 30;
    ASSERT_EQ(settings_save_audio(&one.a, &one.held, path), 1);
    two.a.volume_percent = 40;
    ASSERT_EQ(settings_save_audio(&two.a, &two.held, path), 1);
    ASSERT_EQ(settings_save_whole(&one.f, &one.a, &one.held, path), 1);
    settings_load_audio(&a, path);
    EXPECT_EQ(a.volume_percent, 40);

    // A change that could not be saved is still this copy's at its next save.
    one.f.snapshot_slot = 5;
    ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(settings_save_frontend(&one.f, &one.held, path), 0);
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(settings_save_whole(&two.f, &two.a, &two.held, path), 1);
    ASSERT_EQ(settings_save_whole(&one.f, &one.a, &one.held, path), 1);
    EXPECT_EQ(loaded_frontend(path).snapshot_slot, 5);
}

// Another copy's save made at any step of this one's before its last look
// at the file, just before its move, is kept: this save starts again on the
// file as that left it.
TEST_F(SettingsTest, AnotherCopysSaveDuringThisOneIsKept)
{
    const wchar_t* path = settings.c_str();
    write_bytes(settings, users_file());
    std::vector<std::string> steps;
    {
        StoreCopy probe(path);
        probe.a.volume_percent = 20;
        SettingsFakeIo files;
        ASSERT_EQ(settings_save_audio(&probe.a, &probe.held, path), 1);
        steps = files.steps;
    }
    const size_t last_look = std::find(steps.rbegin(), steps.rend(), "read").base() - 1 - steps.begin();
    ASSERT_EQ(steps[last_look + 1], "move") << testing::PrintToString(steps);
    for (size_t at = 0; at <= last_look; ++at) {
        SCOPED_TRACE(testing::Message() << "the other save before step " << at << " (" << steps[at] << ")");
        write_bytes(settings, users_file());
        StoreCopy one(path);
        StoreCopy two(path);
        one.a.volume_percent = 20;
        two.f.snapshot_slot = 3;
        int other = -1;
        {
            SettingsFakeIo files;
            files.before_at = static_cast<int>(at);
            files.before = [&] { other = settings_save_frontend(&two.f, &two.held, path); };
            ASSERT_EQ(settings_save_audio(&one.a, &one.held, path), 1);
        }
        EXPECT_EQ(other, 1);
        AudioSettings a;
        settings_load_audio(&a, path);
        EXPECT_EQ(a.volume_percent, 20);
        EXPECT_EQ(loaded_frontend(path).snapshot_slot, 3);
        EXPECT_EQ(read_key(settings, L"Mine", L"Line599"), L"kept");
        EXPECT_EQ(left_behind(folder), std::vector<std::wstring>{});
    }
}

// Every save, its process ended at its copy's creation, its last write, or
// its move, leaves the old file byte for byte; the next save goes through.
TEST_F(SettingsTest, ASaveEndedPartWayLeavesTheOldFile)
{
    const std::string own = users_file();
    const std::wstring legacy_audio = join(folder, L"Portavel-Audio.ini");
    for (size_t which = 0; which < std::size(kSaves); ++which) {
        const SaveCase& c = kSaves[which];
        SCOPED_TRACE(c.what);
        write_bytes(settings, own);
        const std::vector<std::string> steps = steps_of(c, settings);
        ASSERT_FALSE(steps.empty());
        const std::string saved = read_bytes(settings);
        const auto first_create = std::find(steps.begin(), steps.end(), "create") - steps.begin();
        const auto last_write = std::find(steps.rbegin(), steps.rend(), "write").base() - 1 - steps.begin();
        const auto last_move = std::find(steps.rbegin(), steps.rend(), "move").base() - 1 - steps.begin();
        for (auto step : {first_create, last_write, last_move}) {
            SCOPED_TRACE(testing::Message() << "ended at step " << step << " (" << steps[step] << ")");
            write_bytes(settings, own);
            DeleteFileW(legacy_audio.c_str());
            HANDLE child = start_child({{kChildPath, settings},
                                        {kChildSave, std::to_wstring(which)},
                                        {kChildStep, std::to_wstring(step)}});
            EXPECT_EQ(wait_child(child), kEndedMidSave);
            EXPECT_EQ(read_bytes(settings), own);
            // The ended save's copy, once made, is left; the next start
            // removes it.
            EXPECT_EQ(left_behind(folder).size(), step == first_create ? 0u : 1u);
            EXPECT_EQ(settings_remove_leftover_copies(settings.c_str()), step == first_create ? 0 : 1);
            EXPECT_EQ(left_behind(folder), std::vector<std::wstring>{});
            DeleteFileW(legacy_audio.c_str());
            EXPECT_EQ(c.save(settings.c_str(), nullptr), 1);
            EXPECT_EQ(read_bytes(settings), saved);
        }
        DeleteFileW(legacy_audio.c_str());
    }
}

// A process that is made and ended (or left suspended, so that it runs)
// for its id.
struct OtherProcess {
    PROCESS_INFORMATION process = {};
    explicit OtherProcess(bool ends)
    {
        wchar_t program[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=-*";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, ends ? 0 : CREATE_SUSPENDED, nullptr,
                            nullptr, &startup, &process)) {
            process = {};
            return;
        }
        if (ends) {
            WaitForSingleObject(process.hProcess, 60000);
        }
    }
    ~OtherProcess()
    {
        if (process.hProcess) {
            TerminateProcess(process.hProcess, 0);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
};

// Start-up removes the copies that ended saves left, and nothing else: a
// copy whose process no longer runs (whether or not anything still holds
// the process), or that is more than a minute old, goes unless it is held
// open; a younger copy of a running process (another instance's save now)
// stays, as does every name that is not exactly such a copy, a folder and a
// read-only file of that name.
TEST_F(SettingsTest, StartUpRemovesOnlyTheCopiesNoRunningSaveOwns)
{
    OtherProcess ended(true);
    OtherProcess running(false);
    ASSERT_NE(ended.process.hProcess, nullptr);
    ASSERT_NE(running.process.hProcess, nullptr);
    DWORD gone = 0;
    {
        OtherProcess gone_process(true);
        gone = gone_process.process.dwProcessId;
    }
    const std::wstring ended_id = std::to_wstring(ended.process.dwProcessId);
    const std::wstring gone_id = std::to_wstring(gone);
    const std::wstring running_id = std::to_wstring(running.process.dwProcessId);
    const std::wstring own_id = std::to_wstring(GetCurrentProcessId());
    enum Kind { FILE_KIND, READ_ONLY, FOLDER, HELD_OPEN };
    struct Case {
        std::wstring name;
        Kind kind;
        bool old;  // last written two minutes ago
        bool removed;
    } cases[] = {
        {L"settings.ini." + ended_id + L"-1.new", FILE_KIND, false, true},
        {L"settings.ini." + gone_id + L"-7.new", FILE_KIND, false, true},
        {L"settings.ini." + gone_id + L"-0012.new", FILE_KIND, true, true},
        {L"settings.ini.4000000000-1.new", FILE_KIND, false, true},  // an id no process has
        {L"settings.ini." + running_id + L"-1.new", FILE_KIND, false, false},
        {L"settings.ini." + own_id + L"-1.new", FILE_KIND, false, false},
        {L"settings.ini." + running_id + L"-2.new", FILE_KIND, true, true},
        {L"settings.ini." + own_id + L"-2.new", FILE_KIND, true, true},
        {L"settings.ini." + gone_id + L"-2.new", HELD_OPEN, true, false},
        {L"settings.ini." + running_id + L"-3.new", HELD_OPEN, true, false},
        {L"settings.ini." + gone_id + L"-3.new", READ_ONLY, true, false},
        {L"settings.ini." + gone_id + L"-4.new", FOLDER, true, false},
        {L"settings.ini", FILE_KIND, true, false},
        {L"settings.ini.new", FILE_KIND, true, false},
        {L"settings.ini." + gone_id + L".new", FILE_KIND, true, false},
        {L"settings.ini." + gone_id + L"-.new", FILE_KIND, true, false},
        {L"settings.ini.-1.new", FILE_KIND, true, false},
        {L"settings.ini." + gone_id + L"-1-2.new", FILE_KIND, true, false},
        {L"settings.ini." + gone_id + L"-1x.new", FILE_KIND, true, false},
        {L"settings.ini. " + gone_id + L"-1.new", FILE_KIND, true, false},
        {L"settings.ini." + gone_id + L"-1.new.bak", FILE_KIND, true, false},
        {L"settings.ini." + gone_id + L"-1.newer", FILE_KIND, true, false},
        {L"settings.ini.99999999999-1.new", FILE_KIND, true, false},
        {L"settings.ini.1-99999999999.new", FILE_KIND, true, false},
        {L"settings.ini." + gone_id + L"-1.NEW", FILE_KIND, true, false},
        {L"Settings.ini." + gone_id + L"-1.new", FILE_KIND, true, false},
        {L"xsettings.ini." + gone_id + L"-1.new", FILE_KIND, true, false},
        {L"settings.ini" + gone_id + L"-1.new", FILE_KIND, true, false},
        {L"other.ini." + gone_id + L"-1.new", FILE_KIND, true, false},
        {L"settings.unreadable.ini", FILE_KIND, true, false},
        {L"settings.ini.bak", FILE_KIND, true, false},
    };
    // Names that differ only in case would be one file: each case has a
    // folder and a start-up of its own.
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER earlier = {};
    earlier.LowPart = now.dwLowDateTime;
    earlier.HighPart = now.dwHighDateTime;
    earlier.QuadPart -= 120ull * 10000000ull;
    const FILETIME two_minutes_ago = {earlier.LowPart, earlier.HighPart};
    int removed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        const std::wstring path = join(folder, c.name.c_str());
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.kind == FOLDER) {
            ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        } else {
            write_bytes(path, "[General]\r\n");
            HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            if (c.old) {
                EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &two_minutes_ago));
            }
            CloseHandle(file);
            if (c.kind == READ_ONLY) {
                ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
            }
            if (c.kind == HELD_OPEN) {
                // As a save holds its copy while it writes it.
                held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                ASSERT_NE(held, INVALID_HANDLE_VALUE);
            }
        }
        FrontendSettings f;
        AudioSettings a;
        settings_load_startup(&f, &a, folder.c_str());
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES, c.removed);
        if (c.kind != FOLDER && attributes != INVALID_FILE_ATTRIBUTES && c.name != L"settings.ini") {
            EXPECT_EQ(read_bytes(path), "[General]\r\n");
        }
        removed += c.removed;
        TearDown();
        SetUp();
    }
    EXPECT_GT(removed, 0);
}

// What a call answers: how many it removed, none without a path.
TEST_F(SettingsTest, LeftoverCopiesRemovedAreCounted)
{
    const std::wstring gone_id = [] {
        OtherProcess gone_process(true);
        return std::to_wstring(gone_process.process.dwProcessId);
    }();
    for (const wchar_t* count : {L"1", L"2", L"3"}) {
        write_bytes(join(folder, (L"settings.ini." + gone_id + L"-" + count + L".new").c_str()), "x");
    }
    EXPECT_EQ(settings_remove_leftover_copies(nullptr), 0);
    EXPECT_EQ(settings_remove_leftover_copies(L""), 0);
    EXPECT_EQ(settings_remove_leftover_copies(settings.c_str()), 3);
    EXPECT_EQ(left_behind(folder), std::vector<std::wstring>{});
    EXPECT_EQ(settings_remove_leftover_copies(settings.c_str()), 0);
}

// Every save on a small disk (a tmpfs the test's script mounts, named in
// PORTAVEL_SMALL_DISK) with 0 to 16 KiB left: each either goes through whole
// or keeps the old file byte for byte and says so; at least the fullest disk
// refuses, so the short writes were met.
TEST_F(SettingsTest, SavesOnANearlyFullDiskLeaveTheFileWhole)
{
    wchar_t disk[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"PORTAVEL_SMALL_DISK", disk, MAX_PATH)) {
        GTEST_SKIP() << "runs on the small disk its script mounts";
    }
    const std::wstring path = std::wstring(disk) + L"\\settings.ini";
    const std::wstring filler = std::wstring(disk) + L"\\filler";
    const std::string own = users_file();
    auto clear_disk = [&] {
        DeleteFileW(filler.c_str());
        for (const std::wstring& name : left_behind(disk)) {
            DeleteFileW((std::wstring(disk) + L"\\" + name).c_str());
        }
        DeleteFileW(path.c_str());
        DeleteFileW((std::wstring(disk) + L"\\Portavel-Audio.ini").c_str());
    };
    // Fills the disk until at most left bytes are free.
    auto fill_to = [&](uint64_t left) {
        ULARGE_INTEGER free_bytes = {};
        ASSERT_TRUE(GetDiskFreeSpaceExW(disk, &free_bytes, nullptr, nullptr));
        HANDLE file = CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const std::string block(1024, 'f');
        uint64_t free_now = free_bytes.QuadPart;
        while (free_now > left) {
            DWORD written = 0;
            if (!WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) || written == 0) {
                break;
            }
            FlushFileBuffers(file);
            ASSERT_TRUE(GetDiskFreeSpaceExW(disk, &free_bytes, nullptr, nullptr));
            free_now = free_bytes.QuadPart;
        }
        CloseHandle(file);
    };
    int refused = 0;
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.what);
        clear_disk();
        write_bytes(path, own);
        ASSERT_EQ(c.save(path.c_str(), nullptr), 1);
        const std::string saved = read_bytes(path);
        for (uint64_t left = 0; left <= 16384; left += 2048) {
            SCOPED_TRACE(testing::Message() << left << " bytes left");
            clear_disk();
            write_bytes(path, own);
            const Save save = c.prepare(path.c_str());
            fill_to(left);
            std::wstring why;
            const int result = save(&why);
            const std::string after = read_bytes(path);
            if (result == 1) {
                EXPECT_EQ(after, saved);
                continue;
            }
            ++refused;
            EXPECT_TRUE(after == own) << "not the old file, " << after.size() << " bytes";
            if (c.says_why) {
                EXPECT_EQ(why.find(path + L" is kept as it was: "), 0u) << testing::PrintToString(why);
            } else {
                EXPECT_TRUE(exists(std::wstring(disk) + L"\\Portavel-Audio.ini"));
            }
            std::vector<std::wstring> left_over = left_behind(disk);
            left_over.erase(std::remove(left_over.begin(), left_over.end(), L"filler"), left_over.end());
            EXPECT_EQ(left_over, std::vector<std::wstring>{});
        }
    }
    clear_disk();
    EXPECT_GT(refused, 0);
}

// ------------------------------------------------------------ reading what is there
namespace {

// ASCII text as UTF-16 of either byte order, with or without the mark.
std::string utf16(const std::string& ascii, bool big_endian, bool mark)
{
    std::string out = mark ? (big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : std::string();
    for (char c : ascii) {
        out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return out;
}

std::string utf16_of(const std::wstring& text)
{
    std::string out("\xFF\xFE");
    for (wchar_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
    }
    return out;
}

std::string random_bytes(size_t size)
{
    std::string noise(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return noise;
}

}  // namespace

// One table of settings files: what is read from each, whether it is kept
// aside (and under which name: never over an earlier kept one), and that a
// later save keeps the keys it does not own.
TEST_F(SettingsTest, EveryFileIsReadForWhatItHolds)
{
    const std::string audio = "[Audio]\r\nVolumePercent=77\r\n";
    const std::wstring foreign = L"D:\\\u65e5\u672c\u8a9e \U0001F3AE.sfc";
    std::string foreign_utf8;
    for (unsigned char c : std::string("D:\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x8E\xAE.sfc")) {
        foreign_utf8 += static_cast<char>(c);
    }
    struct Case {
        const char* what;
        std::string bytes;
        int32_t volume;             // as read
        std::wstring rom;           // [ROM] Path as read
        const wchar_t* kept_as;     // the name it is kept aside as, or null
        bool earlier_kept = false;  // settings.unreadable.ini is there already
        bool folder = false;        // a folder stands in the file's place
    };
    const Case cases[] = {
        {"random bytes", random_bytes(65536), 50, L"", L"settings.unreadable.ini"},
        {"random bytes, one kept before", random_bytes(4096), 50, L"", L"settings.unreadable-2.ini", true},
        {"a form feed", "[Audio]\r\n\fVolumePercent=77\r\n", 77, L"", nullptr},
        {"a NUL", std::string("[Audio]\r\nVolumePercent=77\r\nX=\0\r\n", 29), 77, L"", nullptr},
        {"an ESC", "[Audio]\x1b\r\nVolumePercent=77\r\n", 77, L"", nullptr},
        {"UTF-16LE with its mark", utf16(audio, false, true), 77, L"", nullptr},
        {"UTF-16LE without a mark", utf16(audio, false, false), 77, L"", nullptr},
        {"UTF-16LE of odd length", utf16(audio, false, true) + "x", 77, L"", nullptr},
        {"UTF-16BE with its mark", utf16(audio, true, true), 77, L"", nullptr},
        {"UTF-16BE without a mark", utf16(audio, true, false), 77, L"", nullptr},
        {"UTF-16BE of odd length", utf16(audio, true, false) + "x", 77, L"", nullptr},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + audio, 77, L"", nullptr},
        {"empty", "", 50, L"", nullptr},
        {"a folder", "", 50, L"", nullptr, false, true},
        {"a non-ANSI ROM path in UTF-16", utf16_of(L"[ROM]\r\nPath=" + foreign + L"\r\n"), 50, foreign, nullptr},
        {"a non-ANSI ROM path in UTF-8", "[ROM]\r\nPath=" + foreign_utf8 + "\r\n" + audio, 77, foreign, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::wstring earlier = join(folder, L"settings.unreadable.ini");
        if (c.folder) {
            ASSERT_TRUE(CreateDirectoryW(settings.c_str(), nullptr));
        } else {
            write_bytes(settings, c.bytes);
        }
        if (c.earlier_kept) {
            write_bytes(earlier, "earlier");
        }
        wchar_t kept[MAX_PATH] = L"junk";
        EXPECT_EQ(settings_set_aside_unreadable(settings.c_str(), kept, MAX_PATH), c.kept_as ? 1 : 0);
        AudioSettings a;
        settings_load_audio(&a, settings.c_str());
        EXPECT_EQ(a.volume_percent, c.volume);
        wchar_t rom[SETTINGS_PATH_CAPACITY];
        settings_read_rom_path(settings.c_str(), rom, SETTINGS_PATH_CAPACITY);
        EXPECT_EQ(std::wstring(rom), c.rom);
        if (c.kept_as) {
            EXPECT_EQ(std::wstring(kept), join(folder, c.kept_as));
            EXPECT_EQ(read_bytes(join(folder, c.kept_as)), c.bytes);
            EXPECT_FALSE(exists(settings));
            if (c.earlier_kept) {
                EXPECT_EQ(read_bytes(earlier), "earlier");
            }
            continue;
        }
        EXPECT_STREQ(kept, L"");
        EXPECT_EQ(exists(settings), true);
        if (c.folder) {
            continue;
        }
        EXPECT_EQ(read_bytes(settings), c.bytes);  // reading writes nothing
        // A save of the other record keeps what it does not own.
        const FrontendSettings f = changed_frontend();
        ASSERT_EQ(settings_save_frontend(&f, nullptr, settings.c_str()), 1);
        settings_load_audio(&a, settings.c_str());
        EXPECT_EQ(a.volume_percent, c.volume);
        settings_read_rom_path(settings.c_str(), rom, SETTINGS_PATH_CAPACITY);
        EXPECT_EQ(std::wstring(rom), c.rom);
        EXPECT_EQ(loaded_frontend(settings.c_str()).snapshot_slot, 4);
    }
}

// A settings.ini that random bytes have damaged in places is kept aside whole
// and replaced by its lines that they missed, which start-up reads; the keys
// of the records those lines lack are named. With no key left it only moves
// aside; when a step of that fails it stays in place, read by its lines.
TEST_F(SettingsTest, ADamagedFileKeepsEveryLineTheDamageMissed)
{
    // The records as the store writes them onto an ANSI file of the user's.
    write_bytes(settings, "[Mine]\r\nKept=1\r\n");
    const FrontendSettings f = changed_frontend();
    AudioSettings a = changed_audio();
    wcscpy(a.device_name, L"Speakers");
    ASSERT_EQ(settings_save_whole(&f, &a, nullptr, settings.c_str()), 1);
    const std::string good = read_bytes(settings);
    ASSERT_FALSE(starts_with_bom(good));
    ASSERT_EQ(good.substr(good.size() - 21), "DeviceName=Speakers\r\n");
    // Noise that runs on from the last line; its first character no text
    // holds (noise that happens to look like text reads as text).
    const std::string run_on = good.substr(0, good.size() - 2) + "\x01";
    const size_t cut_from = good.find("Action4=");
    const size_t cut_to = good.find("Action5=");
    ASSERT_NE(cut_to, std::string::npos);
    const std::string noise = random_bytes(400);
    struct Case {
        const char* what;
        std::string bytes;
        const char* failing;  // the step of every kind that fails, or null
        int result;
        const wchar_t* lost;
        bool keys_read;  // the good lines' values are what start-up reads
    };
    const Case cases[] = {
        {"good lines, then noise", good + noise, nullptr, 1, L"", true},
        {"noise in the place of two lines", good.substr(0, cut_from) + noise + "\r\n" + good.substr(cut_to),
         nullptr, 1, L"Action4 and GamepadAction4", true},
        {"noise running on from a line", run_on + noise, nullptr, 1, L"DeviceName", true},
        {"noise alone", noise, nullptr, 1, L"every key", false},
        {"its new copy cannot be made", good + noise, "create", -1, L"", true},
        {"it cannot be moved aside", run_on + noise, "move", -1, L"DeviceName", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        write_bytes(settings, c.bytes);
        wchar_t kept[MAX_PATH] = L"junk";
        std::wstring lost = L"junk";
        int result = 0;
        {
            SettingsFakeIo files;
            if (c.failing) {
                files.fail_every = c.failing;
            }
            result = settings_set_aside_unreadable(settings.c_str(), kept, MAX_PATH, &lost);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(lost, c.lost);
        const std::wstring aside = join(folder, L"settings.unreadable.ini");
        if (c.result == 1) {
            EXPECT_EQ(std::wstring(kept), aside);
            EXPECT_EQ(read_bytes(aside), c.bytes);
            EXPECT_EQ(exists(settings), c.keys_read);
        } else {
            EXPECT_STREQ(kept, L"");
            EXPECT_FALSE(exists(aside));
            EXPECT_EQ(read_bytes(settings), c.bytes);
        }
        const std::vector<std::wstring> left = left_behind(folder);
        EXPECT_EQ(left, c.result == 1 ? std::vector<std::wstring>{L"settings.unreadable.ini"}
                                      : std::vector<std::wstring>{});

        FrontendSettings started;
        AudioSettings started_audio;
        settings_load_startup(&started, &started_audio, folder.c_str());
        EXPECT_EQ(started.snapshot_slot, c.keys_read ? 4 : 1);
        EXPECT_EQ(started.gamepad_action[11], c.keys_read ? 20 : 18);
        EXPECT_EQ(started.action[5], c.keys_read ? 'X' : 'F');
        // A damaged line is not read at all, its key back to the default.
        const bool action4_read = c.keys_read && !std::wcsstr(c.lost, L"Action4");
        const bool device_read = c.keys_read && !std::wcsstr(c.lost, L"DeviceName");
        EXPECT_EQ(started.action[4], action4_read ? 'Z' : 'D');
        EXPECT_EQ(started_audio.volume_percent, c.keys_read ? 35 : 50);
        EXPECT_STREQ(started_audio.device_name, device_read ? L"Speakers" : L"");
        if (c.keys_read) {
            EXPECT_EQ(read_key(settings, L"Mine", L"Kept"), L"1");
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
    SettingsFakeIo files;
    EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 1);
    EXPECT_EQ(f.snapshot_slot, 2);
    EXPECT_EQ(a.volume_percent, 10);
    EXPECT_TRUE(exists(legacy_frontend));
    EXPECT_TRUE(exists(legacy_audio));
    EXPECT_EQ(std::count(files.steps.begin(), files.steps.end(), "create"), 0);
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
    SettingsFakeIo files;
    FrontendSettings again;
    AudioSettings again_audio;
    EXPECT_EQ(settings_load_startup(&again, &again_audio, folder.c_str()), 1);
    EXPECT_EQ(0, std::memcmp(&again, &f, sizeof f));
    EXPECT_EQ(0, std::memcmp(&again_audio, &a, sizeof a));
    EXPECT_EQ(std::count(files.steps.begin(), files.steps.end(), "create"), 0);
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
    FrontendSettings f;
    AudioSettings a;
    {
        SettingsFakeIo files;
        files.fail_writes_holding = std::string("[\0A\0u\0d\0i\0o\0]\0", 14);
        EXPECT_EQ(settings_load_startup(&f, &a, folder.c_str()), 0);
    }
    EXPECT_TRUE(exists(settings));
    EXPECT_FALSE(exists(legacy_frontend));
    EXPECT_TRUE(exists(legacy_audio));
    EXPECT_EQ(read_bytes(legacy_audio), "[Audio]\r\nVolumePercent=70\r\n");

    // The next start takes the audio record from the file that kept it,
    // writes it and only then lets the file go; the frontend record stays.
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

    wchar_t out[16];
    EXPECT_EQ(settings_build_path(L"C:\\a", L"b.ini", out, 16), 1);
    EXPECT_EQ(std::wstring(out), L"C:\\a\\b.ini");
    EXPECT_EQ(settings_build_path(L"C:\\abcdef", L"settings.ini", out, 16), 0);
    EXPECT_EQ(out[0], L'\0');
}
