// The fail-closed road: a real core from the power_on image stops at its
// first instruction (the test program has no page functions), the frame step
// hands over to app_handle_core_stop, which writes the diagnostic log into
// the Logs folder, sets the status and opens the report window.
#include "app_fixture.h"
#include "screen_pixels.h"

#include <cstring>

#include "frontend/app_dpi.h"
#include "frontend/app_failure.h"
#include "frontend/app_information.h"
#include "frontend/app_loop.h"
#include "frontend/frame.h"

using namespace app_test;

namespace {

constexpr wchar_t kOpening[] =
    L"Kestrova stopped because the static-recompiled core reached an execution or hardware state that is not in "
    L"its compiled production authority. No interpreter or emulator fallback was used.";
constexpr wchar_t kKeep[] =
    L"Keep this text file when reporting the problem. It contains the processor state, exact source and target "
    L"contexts, expected successors, recent execution history, timing, audio, PPU and machine-state hashes needed "
    L"to reproduce and repair the gap.";
constexpr wchar_t kNoLog[] =
    L"The Logs folder or diagnostic text file could not be created. Check that this folder is writable, then "
    L"reproduce the error.";

// The log files in the Logs folder.
std::vector<std::wstring> log_files(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\Logs\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                names.push_back(found.cFileName);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return names;
}

// "Static-Core-Failure-YYYYMMDD-HHMMSS-mmm.txt"
bool is_log_name(const std::wstring& name)
{
    const std::wstring prefix = L"Static-Core-Failure-";
    if (name.size() != prefix.size() + 23 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, L".txt") != 0) {
        return false;
    }
    const std::wstring stamp = name.substr(prefix.size(), 19);
    for (size_t i = 0; i < stamp.size(); ++i) {
        bool dash = i == 8 || i == 15;
        if (dash ? stamp[i] != L'-' : !iswdigit(stamp[i])) {
            return false;
        }
    }
    return true;
}

class FailureTest : public AppWindowTest {
protected:
    void SetUp() override
    {
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
        load_core_paused();
        app_play();
    }

    std::wstring report() const
    {
        return window_text(GetDlgItem(g_shell.information_window, APP_INFORMATION_TEXT_ID));
    }
};

TEST_F(FailureTest, AStopWritesTheLogAndOpensTheReport)
{
    EXPECT_FALSE(frame_step());
    EXPECT_EQ(g_shell.paused, 1);
    // The game view stays: no menu, the running title.
    EXPECT_EQ(g_shell.game_view, 1);
    EXPECT_EQ(GetMenu(main()), nullptr);
    EXPECT_EQ(window_text(main()), L"Kestrova (SNES)");

    std::vector<std::wstring> logs = log_files(folder_);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(is_log_name(logs[0])) << testing::PrintToString(logs[0]);
    std::wstring log_path = folder_ + L"\\Logs\\" + logs[0];
    std::vector<uint8_t> log = read_file(log_path);
    std::string log_text(log.begin(), log.end());
    EXPECT_NE(log_text.find("kestrova-machine-diagnostic-v2"), std::string::npos);
    EXPECT_NE(log_text.find("UNKNOWN_SCPU_CONTEXT"), std::string::npos);

    EXPECT_EQ(status(), L"Static core stopped fail-closed. Diagnostic log: " + log_path);
    ASSERT_NE(g_shell.information_window, nullptr);
    EXPECT_EQ(window_text(g_shell.information_window), L"Static Recompilation Error");
    std::wstring stop_text = widen(core_last_error(g_shell.current_core));
    ASSERT_NE(stop_text.find(L"UNKNOWN_SCPU_CONTEXT"), std::wstring::npos);
    EXPECT_EQ(report(), std::wstring(kOpening) + L"\r\n\r\nError details\r\n-------------\r\n" + stop_text +
                            L"\r\n\r\nDiagnostic log\r\n--------------\r\n" + log_path + L"\r\n\r\n" + kKeep);
}

TEST_F(FailureTest, PlayStopsAgainWithANewLogAndANewReport)
{
    EXPECT_FALSE(frame_step());
    HWND first_report = g_shell.information_window;
    Sleep(5);
    // Escape (Play) from the game view: the next step is refused at once.
    SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_FALSE(frame_step());
    EXPECT_FALSE(IsWindow(first_report));
    EXPECT_NE(g_shell.information_window, nullptr);
    EXPECT_EQ(log_files(folder_).size(), 2u);
}

// The picture area as painted now: whether any pixel below the toolbar band
// is not black (the prompt's white text).
bool picture_area_has_text(HWND window)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT client = {};
    GetClientRect(window, &client);
    int top = g_shell.game_view ? 0 : app_dpi_scale(80);
    HDC dc = GetDC(window);
    std::vector<uint32_t> pixels = screen_pixels::copy_pixels(dc, 0, top, client.right, client.bottom - top);
    ReleaseDC(window, dc);
    for (uint32_t pixel : pixels) {
        if (pixel != 0) {
            return true;
        }
    }
    return false;
}

// Once the report closes, the main window shows its paused layout with the
// stop on the status line; Reset (focused) and a new load are the ways on,
// and Reset works from the keyboard. The prompt to browse is gone while a ROM
// is chosen.
TEST_F(FailureTest, ClosingTheReportShowsThePausedLayoutWithTheWaysOn)
{
    SetWindowTextW(g_shell.rom_path_edit, L"C:\\Kestrova.sfc");
    EXPECT_FALSE(frame_step());
    const std::wstring stop_status = status();
    ASSERT_NE(g_shell.information_window, nullptr);
    EXPECT_EQ(g_shell.game_view, 1);

    // Escape in the report closes it, through the program's own routing.
    PostMessageW(GetDlgItem(g_shell.information_window, APP_INFORMATION_TEXT_ID), WM_KEYDOWN, VK_ESCAPE, 0);
    pump(50);
    EXPECT_EQ(g_shell.information_window, nullptr);
    EXPECT_EQ(g_shell.game_view, 0);
    EXPECT_EQ(GetMenu(main()), g_shell.menu);
    EXPECT_EQ(window_text(main()), L"Portavel");
    EXPECT_TRUE(IsWindowVisible(g_shell.status_line));
    EXPECT_EQ(status(), stop_status);
    EXPECT_EQ(GetFocus(), g_shell.reset_button);
    for (int32_t command : {CMD_RESET, CMD_BROWSE_OR_RUN, CMD_BROWSE, CMD_RUN}) {
        EXPECT_TRUE(app_command_enabled(command)) << command;
    }
    EXPECT_TRUE(IsWindowEnabled(g_shell.reset_button));
    EXPECT_FALSE(picture_area_has_text(main()));
    SetWindowTextW(g_shell.rom_path_edit, L"");
    EXPECT_TRUE(picture_area_has_text(main()));

    // Space on the focused Reset powers the core on again and plays it.
    PostMessageW(g_shell.reset_button, WM_KEYDOWN, VK_SPACE, 0);
    PostMessageW(g_shell.reset_button, WM_KEYUP, VK_SPACE, 0xC0000001);
    pump(50);
    EXPECT_EQ(g_shell.core_stopped, 0);
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_EQ(g_shell.game_view, 1);
}

TEST_F(FailureTest, ALogThatCannotBeWrittenGivesTheSecondReport)
{
    // A file where the Logs folder should be.
    std::wstring logs = folder_ + L"\\Logs";
    write_file(logs, "x", 1);
    EXPECT_FALSE(frame_step());
    EXPECT_EQ(status(), L"Static core stopped fail-closed, but its diagnostic log could not be written.");
    std::wstring stop_text = widen(core_last_error(g_shell.current_core));
    EXPECT_EQ(report(),
              std::wstring(kOpening) + L"\r\n\r\nError details\r\n-------------\r\n" + stop_text + L"\r\n\r\n" + kNoLog);
}

TEST_F(FailureTest, AnEmptyStopTextIsNamedInTheReport)
{
    EXPECT_FALSE(frame_step());
    g_shell.current_core->text[0] = '\0';
    app_handle_core_stop();
    EXPECT_NE(report().find(L"Error details\r\n-------------\r\nThe static core stopped without a text description.\r\n"),
              std::wstring::npos);
}

TEST_F(FailureTest, TheReportShowsTheErrorIconAndEnterClosesIt)
{
    EXPECT_FALSE(frame_step());
    app_handle_core_stop();
    HWND report_window = g_shell.information_window;
    ASSERT_NE(report_window, nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(report_window, WM_GETICON, ICON_BIG, 0)),
              LoadIconW(nullptr, IDI_ERROR));
    MSG enter = {GetDlgItem(report_window, APP_INFORMATION_TEXT_ID), WM_KEYDOWN, VK_RETURN, 0, GetTickCount(), {0, 0}};
    app_route_message(&enter);
    EXPECT_FALSE(IsWindow(report_window));
}

TEST_F(FailureTest, WriteFailureLogNeedsACoreAndAFolder)
{
    wchar_t out[APP_PATH_CAPACITY] = L"junk";
    StaticCore* core = g_shell.current_core;
    g_shell.current_core = nullptr;
    EXPECT_FALSE(app_write_failure_log(out, APP_PATH_CAPACITY));
    EXPECT_STREQ(out, L"");
    g_shell.current_core = core;
    g_shell.exe_folder[0] = L'\0';
    EXPECT_FALSE(app_write_failure_log(out, APP_PATH_CAPACITY));
}

}  // namespace
