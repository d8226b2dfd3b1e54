// The shell's folders and start-up: the join rule, directory creation, the
// completion of start-up with its status texts, and the exit save.
#include "app_fixture.h"

#include "frontend/loader.h"
#include "frontend/settings_window.h"
#include "settings_fake_io.h"

#include <cstring>
#include <string>
#include <vector>

using namespace app_test;

namespace {

TEST(AppJoinPath, OneBackslashUnlessTheFolderEndsInASeparator)
{
    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
        uint32_t capacity;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"C:\\Games", L"Rom", 64, L"C:\\Games\\Rom"},
        {L"C:\\Games\\", L"Rom", 64, L"C:\\Games\\Rom"},
        {L"C:/Games/", L"Rom", 64, L"C:/Games/Rom"},
        {L"C:\\", L"Logs", 64, L"C:\\Logs"},
        {L"", L"Saves", 64, L"\\Saves"},
        // Cut at capacity - 1 characters.
        {L"C:\\Games", L"Screenshots", 12, L"C:\\Games\\Sc"},
        {L"C:\\Games", L"Rom", 10, L"C:\\Games\\"},
        {L"C:\\Games", L"Rom", 9, L"C:\\Games"},
    };
    for (const Case& c : cases) {
        wchar_t out[64];
        app_join_path(out, c.capacity, c.folder, c.name);
        EXPECT_STREQ(out, c.expected) << testing::PrintToString(std::wstring(c.folder));
    }
}

TEST(AppCreateDirectoryPath, CreatesEveryMissingLevel)
{
    std::wstring base = make_temp_folder(L"dirs");
    std::wstring deep = base + L"\\a\\b/c";
    EXPECT_TRUE(app_create_directory_path(deep.c_str()));
    DWORD attributes = GetFileAttributesW((base + L"\\a\\b\\c").c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // An existing directory is fine; a file of that name is not.
    EXPECT_TRUE(app_create_directory_path(deep.c_str()));
    write_file(base + L"\\file", "x", 1);
    EXPECT_FALSE(app_create_directory_path((base + L"\\file").c_str()));
    EXPECT_FALSE(app_create_directory_path((base + L"\\file\\below").c_str()));
    EXPECT_FALSE(app_create_directory_path(L""));
    EXPECT_FALSE(app_create_directory_path(nullptr));
    end_temp_folder(base);
}

// A path of one or two characters has no separator to create before its
// end: it is made as it stands, and nothing else appears beside it.
TEST(AppCreateDirectoryPath, ShortRelativePathsStopAtTheirEnd)
{
    std::wstring base = make_temp_folder(L"short");
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(base.c_str()));
    EXPECT_TRUE(app_create_directory_path(L"a"));
    EXPECT_TRUE(app_create_directory_path(L"bc"));
    SetCurrentDirectoryW(previous);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((base + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
            names.push_back(found.cFileName);
            EXPECT_TRUE(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"bc"}));
    end_temp_folder(base);
}

class StartupTest : public AppWindowTest {
protected:
    // The start-up configuration of a program in folder_ (its module name a
    // stand-in there), with the settings file holding settings.
    void start_with(const char* settings)
    {
        if (settings) {
            write_file(g_shell.settings_path, settings, std::strlen(settings));
        }
        // Start-up makes the program's folder the current one; the test's
        // own comes back, so that the folder can be removed afterwards.
        wchar_t previous[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, previous);
        app_load_startup_configuration_for((folder_ + L"\\Portavel.exe").c_str());
        SetCurrentDirectoryW(previous);
    }
    void rom(const wchar_t* name)
    {
        CreateDirectoryW((folder_ + L"\\Rom").c_str(), nullptr);
        write_file(folder_ + L"\\Rom\\" + name, "x", 1);
    }
    std::wstring rom_path() const { return window_text(g_shell.rom_path_edit); }
};

// The ROM of start-up: [ROM] Path when it names a file; a folder or nothing
// there leaves the choice to the Rom folder's first "*.sfc" (by
// case-insensitive name, directories skipped); nothing at all leaves Browse.
TEST_F(StartupTest, TheRomComesFromThePathOrTheRomFolder)
{
    const std::wstring named = folder_ + L"\\Chosen.sfc";
    write_file(named, "x", 1);
    rom(L"b.sfc");
    rom(L"A.SFC");
    CreateDirectoryW((folder_ + L"\\Rom\\0.sfc").c_str(), nullptr);
    struct Case {
        const char* what;
        std::string path;
        std::wstring expected;
    };
    // The temporary folder's name is plain ASCII.
    auto narrow = [](const std::wstring& text) { return std::string(text.begin(), text.end()); };
    const Case cases[] = {
        {"a file", narrow(named), named},
        {"a folder", narrow(folder_ + L"\\Rom"), folder_ + L"\\Rom\\A.SFC"},
        {"nothing", narrow(folder_ + L"\\missing.sfc"), folder_ + L"\\Rom\\A.SFC"},
        {"no key", "", folder_ + L"\\Rom\\A.SFC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetWindowTextW(g_shell.rom_path_edit, L"");
        g_shell.rom_path_known = 0;
        std::string settings = "[General]\r\nWelcomeShown=1\r\n";
        if (!c.path.empty()) {
            settings += "[ROM]\r\nPath=" + c.path + "\r\n";
        }
        start_with(settings.c_str());
        EXPECT_EQ(g_shell.rom_path_known, 1);
        EXPECT_EQ(rom_path(), c.expected);
        EXPECT_EQ(window_text(g_shell.browse_run_button), L"&Run");
        // A path that names nothing leaves the file as it was.
        EXPECT_EQ(test_files::read_text(g_shell.settings_path).find("[ROM]") != std::string::npos, !c.path.empty());
    }

    remove_tree(folder_ + L"\\Rom");
    DeleteFileW(named.c_str());
    SetWindowTextW(g_shell.rom_path_edit, L"");
    g_shell.rom_path_known = 0;
    start_with(("[ROM]\r\nPath=" + narrow(named) + "\r\n").c_str());
    EXPECT_EQ(g_shell.rom_path_known, 0);
    EXPECT_EQ(rom_path(), L"");
    EXPECT_EQ(window_text(g_shell.browse_run_button), L"&Browse");
}

// A remembered ROM that is no usable file, judged as Run judges it: the
// status line says what was found at the path and what to do, nothing runs
// by itself, and settings.ini keeps the path byte for byte. With a ROM in
// the Rom folder that one is chosen and named, and waits for Run even with
// Auto-Run; a remembered file is named as such, never as the Rom folder's.
TEST_F(StartupTest, ARememberedRomThatIsNoFileIsSaidAndKept)
{
    CreateDirectoryW((folder_ + L"\\Chosen.sfc").c_str(), nullptr);
    const std::wstring file = folder_ + L"\\file.sfc";
    write_file(file, "x", 1);
    const std::wstring missing = L"The ROM chosen last time is missing: ";
    const std::wstring unusable = L"The ROM chosen last time cannot be used: ";
    const std::wstring gone = L". Put it back (or plug in its drive), or Browse for the ROM.";
    const std::wstring device = L". It names a device (such as COM1, CON or NUL), not a file. Browse for the ROM.";
    struct Case {
        const char* what;
        std::wstring path;
        std::wstring said;  // the path follows the first part, then the rest
        std::wstring rest;
        bool in_rom_folder;  // Rom holds A.sfc
    };
    std::vector<Case> cases = {
        {"a moved file", folder_ + L"\\moved.sfc", missing, gone, false},
        {"a drive not plugged in", L"Q:\\stick\\Kestrova.sfc", missing, gone, false},
        {"a folder", folder_ + L"\\Chosen.sfc", unusable, L". It is a folder, not a file. Browse for the ROM.", false},
        {"the device namespace", L"\\\\.\\COM3", unusable, device, false},
        {"a device name in a folder", folder_ + L"\\nul.sfc", unusable, device, false},
        {"the host's /dev/zero", L"Z:\\dev\\zero", unusable, device, false},
        {"/dev/zero as written", L"/dev/zero", unusable, device, false},
        {"a moved file, a ROM in Rom", folder_ + L"\\moved.sfc", missing,
         L". ROM found in the Rom folder. Choose Run to start it, or Browse ROM in the File menu for another.", true},
    };
#ifdef PORTAVEL_TEST_FIFO
    cases.push_back({"a FIFO", widen(PORTAVEL_TEST_FIFO), unusable, L". It is a pipe, not a file. Browse for the ROM.",
                     false});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(folder_ + L"\\Rom");
        if (c.in_rom_folder) {
            rom(L"A.sfc");
        }
        SetWindowTextW(g_shell.rom_path_edit, L"");
        g_shell.rom_path_known = 0;
        // Auto-Run would load the Rom folder's ROM, and hide the sentence.
        const std::string path(c.path.begin(), c.path.end());
        const std::string settings = "[General]\r\nWelcomeShown=1\r\nAutoRunOnLoad=1\r\n[ROM]\r\nPath=" + path + "\r\n";
        start_with(settings.c_str());
        g_shell.startup_pending = 1;
        app_complete_startup();
        EXPECT_EQ(status(), c.said + c.path + c.rest);
        EXPECT_FALSE(loader_is_busy());
        EXPECT_EQ(g_shell.rom_path_known, c.in_rom_folder ? 1 : 0);
        EXPECT_EQ(rom_path(), c.in_rom_folder ? folder_ + L"\\Rom\\A.sfc" : L"");
        EXPECT_EQ(window_text(g_shell.browse_run_button), c.in_rom_folder ? L"&Run" : L"&Browse");
        EXPECT_EQ(test_files::read_text(g_shell.settings_path), settings);
        // The exit save keeps it too.
        g_shell.settings_saved = 0;
        settings_save_on_exit();
        wchar_t kept[4096] = {};
        GetPrivateProfileStringW(L"ROM", L"Path", L"", kept, 4096, g_shell.settings_path);
        EXPECT_EQ(std::wstring(kept), c.path);
    }

    // A remembered file (which comes before the Rom folder's), and the Rom
    // folder's: each said as what it is.
    rom(L"A.sfc");
    struct Found {
        const char* what;
        std::string settings;
        const wchar_t* said;
    } found[] = {
        {"remembered", "[ROM]\r\nPath=" + std::string(file.begin(), file.end()) + "\r\n",
         L"The ROM chosen last time is selected. Choose Run to start."},
        {"in Rom", "", L"ROM found in the Rom folder. Choose Run to start."},
    };
    for (const Found& f : found) {
        SCOPED_TRACE(f.what);
        SetWindowTextW(g_shell.rom_path_edit, L"");
        g_shell.rom_path_known = 0;
        start_with(("[General]\r\nWelcomeShown=1\r\n" + f.settings).c_str());
        g_shell.startup_pending = 1;
        app_complete_startup();
        EXPECT_EQ(status(), f.said);
        EXPECT_EQ(window_text(g_shell.browse_run_button), L"&Run");
    }
}

// The folders the program keeps beside itself exist once it has started;
// a module name that is too long leaves the defaults and sets no folder.
TEST_F(StartupTest, StartUpMakesTheFoldersBesideTheProgram)
{
    start_with("[General]\r\nSnapshotSlot=4\r\n");
    EXPECT_EQ(g_shell.frontend_settings.snapshot_slot, 4);
    for (const wchar_t* name : {L"Rom", L"Saves", L"Screenshots", L"Logs"}) {
        DWORD attributes = GetFileAttributesW((folder_ + L"\\" + name).c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            << testing::PrintToString(std::wstring(name));
    }
    EXPECT_EQ(std::wstring(g_shell.exe_folder), folder_);

    g_shell.exe_folder[0] = L'\0';
    app_load_startup_configuration_for(std::wstring(APP_PATH_CAPACITY, L'a').c_str());
    EXPECT_EQ(g_shell.frontend_settings.snapshot_slot, 1);
    EXPECT_EQ(g_shell.exe_folder[0], L'\0');
}

TEST_F(StartupTest, CompletingStartUpShowsTheWindowOnce)
{
    EventRecorder events;
    g_shell.startup_pending = 1;
    app_complete_startup();
    EXPECT_TRUE(IsWindowVisible(main()));
    EXPECT_EQ(g_shell.startup_pending, 0);
    EXPECT_EQ(status(), L"Browse for the required Kestrova ROM.");
    EXPECT_EQ(GetFocus(), g_shell.browse_run_button);
    EXPECT_TRUE(events.saw(EVENT_OBJECT_FOCUS, g_shell.browse_run_button));
    // The frame timer is armed.
    EXPECT_NE(g_shell.pacing.deadline, 0u);

    app_set_status(L"later");
    app_complete_startup();
    EXPECT_EQ(status(), L"later");
}

TEST_F(StartupTest, AFoundRomWaitsForRunOrLoadsWithAutoRun)
{
    SetWindowTextW(g_shell.rom_path_edit, L"Z:\\does-not-matter.sfc");
    g_shell.rom_path_known = 1;
    g_shell.rom_from_rom_folder = 1;
    g_shell.startup_pending = 1;
    app_complete_startup();
    EXPECT_EQ(status(), L"ROM found in the Rom folder. Choose Run to start.");
    EXPECT_EQ(window_text(g_shell.browse_run_button), L"&Run");
    EXPECT_FALSE(loader_is_busy());

    // With AutoRunOnLoad the load starts (and here fails: the path names no
    // file, so its box and status follow).
    BoxWatcher watcher;
    g_shell.frontend_settings.auto_run_on_load = 1;
    g_shell.startup_pending = 1;
    app_complete_startup();
    EXPECT_TRUE(loader_is_busy());
    EXPECT_EQ(status(), L"Loading and verifying the exact Kestrova ROM...");
    ASSERT_TRUE(pump_until([] { return !loader_is_busy(); }));
    // One line: the sentence, the reason and the path.
    const std::wstring shown = status();
    EXPECT_EQ(shown.rfind(L"Unable to open the selected ROM file. ", 0), 0u);
    EXPECT_EQ(shown.find(L'\n'), std::wstring::npos);
    EXPECT_EQ(shown.substr(shown.size() - 22), L"Z:\\does-not-matter.sfc");
}

TEST_F(StartupTest, TheExitSaveRunsOncePerRun)
{
    SendMessageW(g_shell.full_screen_check, BM_SETCHECK, BST_CHECKED, 0);
    settings_save_on_exit();
    EXPECT_EQ(GetPrivateProfileIntW(L"General", L"FullScreenOnPlay", -1, g_shell.settings_path), 1);
    EXPECT_EQ(GetPrivateProfileIntW(L"Audio", L"Enabled", -1, g_shell.settings_path), 0);
    DeleteFileW(g_shell.settings_path);
    settings_save_on_exit();
    EXPECT_FALSE(file_exists(g_shell.settings_path));
    // WM_ENDSESSION and WM_DESTROY after it write nothing more either.
    SendMessageW(main(), WM_ENDSESSION, TRUE, 0);
    EXPECT_FALSE(file_exists(g_shell.settings_path));
}

// A settings.ini that is not text is kept aside at start-up, the defaults
// used, and the user told where it went.
TEST_F(StartupTest, AnUnreadableSettingsFileIsKeptAsideAndNamed)
{
    const std::string noise("\x01\x9C\x00\xFF[General]\x07", 14);
    write_file(g_shell.settings_path, noise.data(), noise.size());
    start_with(nullptr);
    const std::wstring aside = folder_ + L"\\settings.unreadable.ini";
    const std::vector<uint8_t> kept = read_file(aside);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), noise);
    EXPECT_EQ(g_shell.frontend_settings.pal_frame_lock, 1);
    g_shell.startup_pending = 1;
    app_complete_startup();
    EXPECT_NE(status().find(aside), std::wstring::npos) << testing::PrintToString(status());
}

// A settings.ini damaged in places keeps its readable settings, and the
// status line says where the damaged file went and which settings it lost.
TEST_F(StartupTest, ADamagedSettingsFileKeepsWhatCanBeReadAndSaysWhatWasLost)
{
    std::string noise(64, '\x01');
    for (size_t i = 0; i < noise.size(); i += 3) {
        noise[i] = static_cast<char>(0x80 + i);
    }
    const std::string general = "[General]\r\nSnapshotSlot=4\r\n";
    const std::string audio = "[Audio]\r\nEnabled=0\r\nVolumePercent=20\r\n";
    const std::wstring aside = folder_ + L"\\settings.unreadable.ini";
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring said;  // after "settings.ini ": where it went, and what it lost
        int32_t slot;
        bool kept_aside = true;  // else its moves fail
    };
    std::string all_general = "[General]\r\n";
    for (const char* key : {"IntegerScale", "PauseOnFocusLoss", "AutoRunOnLoad", "FullScreenOnPlay", "ShowFpsCounter",
                            "PalFrameLock", "WelcomeShown"}) {
        all_general += std::string(key) + "=0\r\n";
    }
    all_general += "SnapshotSlot=4\r\n";
    std::string all_audio = audio;
    for (const char* key : {"LatencyEnabled", "LatencyMs", "OutputSampleRate", "ResamplerMode", "SafetyBufferMs",
                            "RingBufferMs", "DriftCorrectionEnabled", "DriftToleranceMs", "MaxRateAdjustmentPpm",
                            "AveragingFrames", "IntegralCorrectionEnabled", "RecoveryEnabled",
                            "RecoveryThresholdMs", "RealignOnUnderrun", "ClearOnPause", "ResumeFadeMs",
                            "DeviceName"}) {
        all_audio += std::string(key) + "=0\r\n";
    }
    const Case cases[] = {
        {"noise after one setting of each section", general + "[Input]\r\nSource=0\r\n" + audio + noise,
         L"was damaged and is kept as " + aside +
             L"; its readable settings are used. Not readable, so back to their defaults: IntegerScale, "
             L"PauseOnFocusLoss, AutoRunOnLoad, FullScreenOnPlay, ShowFpsCounter, PalFrameLock, WelcomeShown, "
             L"Action0, GamepadAction0, Action1, GamepadAction1, Action2, GamepadAction2, Action3, GamepadAction3, "
             L"Action4, GamepadAction4, Action5, GamepadAction5, Action6, GamepadAction6, Action7, GamepadAction7, "
             L"Action8, GamepadAction8, Action9, GamepadAction9, Action10, GamepadAction10, Action11, "
             L"GamepadAction11, LatencyEnabled, LatencyMs, OutputSampleRate, ResamplerMode, SafetyBufferMs, "
             L"RingBufferMs, DriftCorrectionEnabled, DriftToleranceMs, MaxRateAdjustmentPpm, AveragingFrames, "
             L"IntegralCorrectionEnabled, RecoveryEnabled, RecoveryThresholdMs, RealignOnUnderrun, ClearOnPause, "
             L"ResumeFadeMs and DeviceName.",
         4},
        {"noise where [General] and [Input] were", noise + "\r\n" + all_audio,
         L"was damaged and is kept as " + aside +
             L"; its readable settings are used. Not readable, so back to their defaults: every [General] key "
             L"and every [Input] key.",
         1},
        {"noise alone", noise, L"could not be read as settings and is kept as " + aside + L"; the defaults are used.",
         1},
        {"noise after every setting, the file not movable", all_general + audio + noise,
         L"was damaged and could not be kept aside, so it stays as it is; its readable settings are used. Not "
         L"readable, so back to their defaults: every [Input] key, LatencyEnabled, LatencyMs, "
         L"OutputSampleRate, ResamplerMode, SafetyBufferMs, RingBufferMs, DriftCorrectionEnabled, "
         L"DriftToleranceMs, MaxRateAdjustmentPpm, AveragingFrames, IntegralCorrectionEnabled, RecoveryEnabled, "
         L"RecoveryThresholdMs, RealignOnUnderrun, ClearOnPause, ResumeFadeMs and DeviceName.",
         4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(aside.c_str());
        write_file(g_shell.settings_path, c.bytes.data(), c.bytes.size());
        {
            SettingsFakeIo files;
            files.fail_every = c.kept_aside ? "" : "move";
            start_with(nullptr);
        }
        const std::vector<uint8_t> kept = read_file(c.kept_aside ? aside : std::wstring(g_shell.settings_path));
        EXPECT_EQ(std::string(kept.begin(), kept.end()), c.bytes);
        EXPECT_EQ(g_shell.frontend_settings.snapshot_slot, c.slot);
        g_shell.startup_pending = 1;
        app_complete_startup();
        EXPECT_EQ(status(), L"settings.ini " + c.said);
    }
}

// Two copies of the program in one folder, both started on the file, one of
// them (or both, the first before the second) changing settings: by an Apply
// in Settings, by the Auto-Run box, by choosing a ROM, or by the Full screen
// box its exit save takes; then both are closed, in either order. What one
// saved the other never undoes, and of two changes to one key the later one
// stays. The test's one shell plays each copy in turn.
TEST_F(StartupTest, TwoCopiesInOneFolderKeepWhatTheOtherSaved)
{
    struct Copy {
        FrontendSettings frontend;
        AudioSettings audio;
        SettingsOnFile on_file;
        int32_t saved;
        int32_t auto_run_box;
        int32_t full_screen_box;
    };
    auto box = [](HWND check) { return SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0; };
    auto leave = [&box](Copy* copy) {
        *copy = {g_shell.frontend_settings, g_shell.audio_settings, g_shell.settings_on_file, g_shell.settings_saved,
                 box(g_shell.auto_run_check), box(g_shell.full_screen_check)};
    };
    auto become = [](const Copy& copy) {
        g_shell.frontend_settings = copy.frontend;
        g_shell.audio_settings = copy.audio;
        g_shell.settings_on_file = copy.on_file;
        g_shell.settings_saved = copy.saved;
        SendMessageW(g_shell.auto_run_check, BM_SETCHECK, copy.auto_run_box ? BST_CHECKED : BST_UNCHECKED, 0);
        SendMessageW(g_shell.full_screen_check, BM_SETCHECK, copy.full_screen_box ? BST_CHECKED : BST_UNCHECKED, 0);
    };
    using Change = std::function<void()>;
    const Change nothing = [] {};
    const Change auto_run = [this] { SendMessageW(main(), WM_COMMAND, MAKEWPARAM(CMD_AUTO_RUN, 0), 0); };
    const Change full_screen_at_exit = [] { SendMessageW(g_shell.full_screen_check, BM_SETCHECK, BST_CHECKED, 0); };
    auto apply_scale = [this](int scale) {
        return Change([this, scale] {
            window_script::Script script;
            script.steps = {window_script::with_window(SETTINGS_WINDOW_CLASS_NAME,
                                                       [scale](HWND window) {
                                                           SendMessageW(GetDlgItem(window, IDC_SETTINGS_SCALE),
                                                                        CB_SETCURSEL, scale, 0);
                                                       }),
                            window_script::click(SETTINGS_WINDOW_CLASS_NAME, IDC_SETTINGS_APPLY)};
            script.window_class = SETTINGS_WINDOW_CLASS_NAME;
            window_script::run_scripted(script,
                                        [this] { SendMessageW(main(), WM_COMMAND, MAKEWPARAM(CMD_SETTINGS, 0), 0); });
        });
    };
    const std::wstring first_rom = folder_ + L"\\first.sfc";
    const std::wstring second_rom = folder_ + L"\\second.sfc";
    write_file(first_rom, "x", 1);
    write_file(second_rom, "x", 1);
    auto choose_rom = [](const std::wstring& rom) {
        return Change([rom] {
            window_script::Script script;
            script.steps = {window_script::open_file(rom)};
            script.window_class = L"#32770";
            bool chosen = false;
            window_script::run_scripted(script, [&chosen] { chosen = loader_browse_for_rom(); });
            EXPECT_TRUE(chosen);
        });
    };
    auto twice = [](Change one, Change two) { return Change([one, two] { one(); two(); }); };
    struct Key {
        const wchar_t* section;
        const wchar_t* name;
        std::wstring value;
    };
    struct Case {
        const char* what;
        Change first, second;  // the first copy's change, then the second's
        std::vector<Key> keys;
    };
    const Case cases[] = {
        {"Auto-Run, then nothing", auto_run, nothing, {{L"General", L"AutoRunOnLoad", L"1"}}},
        {"an Apply, then nothing", apply_scale(2), nothing, {{L"General", L"IntegerScale", L"2"}}},
        {"a ROM, then nothing", choose_rom(first_rom), nothing, {{L"ROM", L"Path", first_rom}}},
        {"Full screen at exit, then nothing", full_screen_at_exit, nothing,
         {{L"General", L"FullScreenOnPlay", L"1"}}},
        {"Auto-Run, then an Apply", auto_run, apply_scale(3),
         {{L"General", L"AutoRunOnLoad", L"1"}, {L"General", L"IntegerScale", L"3"}}},
        {"a ROM, then Full screen at exit", choose_rom(first_rom), full_screen_at_exit,
         {{L"ROM", L"Path", first_rom}, {L"General", L"FullScreenOnPlay", L"1"}}},
        {"an Apply, then another", apply_scale(2), apply_scale(3), {{L"General", L"IntegerScale", L"3"}}},
        {"Auto-Run on, then on and off", auto_run, twice(auto_run, auto_run),
         {{L"General", L"AutoRunOnLoad", L"0"}}},
        {"a ROM, then another", choose_rom(first_rom), choose_rom(second_rom), {{L"ROM", L"Path", second_rom}}},
    };
    for (const Case& c : cases) {
        for (const bool first_closes_first : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what
                                            << (first_closes_first ? "; closed in turn" : "; closed the other way"));
            FrontendSettings frontend;
            settings_frontend_defaults(&frontend);
            AudioSettings audio;
            settings_audio_defaults(&audio);
            audio.enabled = 0;
            DeleteFileW(g_shell.settings_path);
            ASSERT_EQ(settings_save_whole(&frontend, &audio, nullptr, g_shell.settings_path), 1);
            Copy first;
            Copy second;
            g_shell.settings_saved = 0;  // as in a process of its own
            start_with(nullptr);
            leave(&first);
            start_with(nullptr);
            leave(&second);

            become(first);
            c.first();
            leave(&first);
            become(second);
            c.second();
            leave(&second);
            for (const Copy* closing : {first_closes_first ? &first : &second, first_closes_first ? &second : &first}) {
                become(*closing);
                settings_save_on_exit();
            }
            for (const Key& key : c.keys) {
                wchar_t value[APP_PATH_CAPACITY] = {};
                GetPrivateProfileStringW(key.section, key.name, L"<missing>", value, APP_PATH_CAPACITY,
                                         g_shell.settings_path);
                EXPECT_EQ(std::wstring(value), key.value) << testing::PrintToString(std::wstring(key.name));
            }
        }
    }
}

// The exit save writes the file whole or not at all: the user's own lines
// stay, an unchanged session leaves the file untouched, and a save that
// cannot be made (here its copy cannot be written) keeps the file byte for
// byte and says so.
TEST_F(StartupTest, TheExitSaveKeepsTheFileWholeAndSaysWhenItFails)
{
    const std::string own = "[General]\r\nFullScreenOnPlay=0\r\n; the user's own note\r\n[Mine]\r\nKept=1\r\n";
    write_file(g_shell.settings_path, own.data(), own.size());
    SendMessageW(g_shell.full_screen_check, BM_SETCHECK, BST_CHECKED, 0);
    settings_save_on_exit();
    EXPECT_EQ(GetPrivateProfileIntW(L"General", L"FullScreenOnPlay", -1, g_shell.settings_path), 1);
    EXPECT_EQ(GetPrivateProfileIntW(L"Mine", L"Kept", -1, g_shell.settings_path), 1);

    // Nothing changed since: nothing is written.
    WIN32_FILE_ATTRIBUTE_DATA first = {};
    ASSERT_TRUE(GetFileAttributesExW(g_shell.settings_path, GetFileExInfoStandard, &first));
    const std::vector<uint8_t> saved = read_file(g_shell.settings_path);
    Sleep(50);
    g_shell.settings_saved = 0;
    settings_save_on_exit();
    WIN32_FILE_ATTRIBUTE_DATA second = {};
    ASSERT_TRUE(GetFileAttributesExW(g_shell.settings_path, GetFileExInfoStandard, &second));
    EXPECT_EQ(CompareFileTime(&first.ftLastWriteTime, &second.ftLastWriteTime), 0);

    // A change whose copy cannot be written (the disk is full): the file as
    // it was, and a box that says so, where and why.
    SendMessageW(g_shell.full_screen_check, BM_SETCHECK, BST_UNCHECKED, 0);
    g_shell.settings_saved = 0;
    {
        SettingsFakeIo files;
        files.fail_every = "write";
        BoxWatcher watcher;
        settings_save_on_exit();
        const std::vector<BoxWatcher::Box> boxes = watcher.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        const std::wstring said = L"The settings could not be saved.\n" + std::wstring(g_shell.settings_path) +
                                  L" is kept as it was: its new copy could not be written (";
        EXPECT_EQ(boxes[0].text.rfind(said, 0), 0u) << testing::PrintToString(boxes[0].text);
        EXPECT_NE(boxes[0].text.find(L"error 112)."), std::wstring::npos);
    }
    EXPECT_EQ(read_file(g_shell.settings_path), saved);
}

}  // namespace
