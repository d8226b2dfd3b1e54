// The shell's folders and start-up: the join rule, directory creation, the
// completion of start-up with its status texts, and the exit save.
#include "app_fixture.h"

#include "frontend/loader.h"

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
    remove_tree(base);
}

class StartupTest : public AppWindowTest {};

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
    EXPECT_EQ(status(), L"Unable to open the selected ROM file.");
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

}  // namespace
