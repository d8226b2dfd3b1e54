// The shell of the program built without the game (linked with the digest
// that every image fails): whatever ROM is at hand, start-up says why
// nothing can run, Browse and Run are disabled on the toolbar and in the
// menu, and F7 says the same in a box without reading anything.
#include "app_fixture.h"

#include <cstring>
#include <string>

#include "frontend/loader.h"

using namespace app_test;

namespace {

class NoImageTest : public AppWindowTest {};

TEST_F(NoImageTest, BrowseAndRunStayDisabledWhateverRomIsAtHand)
{
    ASSERT_EQ(core_program_present(), 0);
    CreateDirectoryW((folder_ + L"\\Rom").c_str(), nullptr);
    write_file(folder_ + L"\\Rom\\A.sfc", "x", 1);
    const std::wstring chosen = folder_ + L"\\Chosen.sfc";
    write_file(chosen, "x", 1);
    const struct {
        const char* what;
        std::string settings;
    } cases[] = {
        {"a ROM in Rom", "[General]\r\nWelcomeShown=1\r\n"},
        {"a remembered ROM, with Auto-Run",
         "[General]\r\nWelcomeShown=1\r\nAutoRunOnLoad=1\r\n[ROM]\r\nPath=" + std::string(chosen.begin(), chosen.end()) +
             "\r\n"},
    };
    ShowWindow(main(), SW_SHOW);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(g_shell.settings_path, c.settings.data(), c.settings.size());
        wchar_t previous[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, previous);
        app_load_startup_configuration_for((folder_ + L"\\Portavel.exe").c_str());
        SetCurrentDirectoryW(previous);
        g_shell.startup_pending = 1;
        app_complete_startup();
        pump();

        EXPECT_FALSE(loader_is_busy());
        EXPECT_EQ(status(), APP_NO_GAME_TEXT);
        EXPECT_EQ(window_text(g_shell.browse_run_button), L"&Run");
        EXPECT_FALSE(IsWindowEnabled(g_shell.browse_run_button));
        for (UINT command : {UINT(CMD_BROWSE), UINT(CMD_RUN)}) {
            EXPECT_TRUE(GetMenuState(g_shell.menu, command, MF_BYCOMMAND) & MF_GRAYED) << command;
        }
        EXPECT_NE(GetFocus(), g_shell.browse_run_button);

        BoxWatcher watcher;
        SendMessageW(main(), WM_KEYDOWN, VK_F7, 0);
        const std::vector<BoxWatcher::Box> boxes = watcher.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, APP_NO_GAME_TEXT);
        EXPECT_EQ(boxes[0].status, APP_NO_GAME_TEXT);
        EXPECT_FALSE(loader_is_busy());
        SetWindowTextW(g_shell.rom_path_edit, L"");
        g_shell.rom_path_known = 0;
    }
}

}  // namespace
