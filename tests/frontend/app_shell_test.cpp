// The shell's folders and start-up: the join rule, directory creation, the
// completion of start-up with its status texts, and the exit save.
#include "app_fixture.h"

#include "frontend/loader.h"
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
