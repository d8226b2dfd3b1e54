// What the user is told: a failure while the game plays, in the framed and
// in the full-screen game view, is seen over the picture, says why and
// where, and stays on the status line until the user acts; F8 with no game
// says why; a status too long for its line keeps the file name at its end;
// the picture's prompt follows the state.
#include "app_fixture.h"

#include "frontend/frame.h"
#include "screen_pixels.h"

using namespace app_test;

namespace {

// The pixels of a window's client area, as the screen shows them once
// painted.
std::vector<uint32_t> shown_pixels(HWND window)
{
    UpdateWindow(window);
    return screen_pixels::client_pixels(window);
}

// The pixels a control draws of itself, asked to paint into a bitmap.
std::vector<uint32_t> drawn_pixels(HWND control)
{
    RECT client = {};
    GetClientRect(control, &client);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
    std::vector<uint32_t> pixels = screen_pixels::copy_pixels(memory, 0, 0, client.right, client.bottom);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// The colour of the strip a failure shows over the game.
constexpr uint32_t kNoticeRed = 0x800000;

bool strip_shown(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    const std::vector<uint32_t> pixels = shown_pixels(window);
    // Left of the text, inside the strip.
    const size_t at = static_cast<size_t>(app_dpi_scale(4)) * static_cast<size_t>(client.right) + 2;
    return at < pixels.size() && pixels[at] == kNoticeRed;
}

class StatusTest : public AppWindowTest {
protected:
    void SetUp() override
    {
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
        pump();
    }

    // A file where the named folder beside the program should be.
    void block_folder(const wchar_t* name)
    {
        FILE* file = _wfopen((folder_ + L"\\" + name).c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
};

TEST_F(StatusTest, AFailureWhilePlayingIsSeenAndStaysUntilTheUserActs)
{
    block_folder(L"Screenshots");
    const std::wstring screenshots = folder_ + L"\\Screenshots";
    struct Failure {
        const char* name;
        WPARAM key;
        bool full_screen;
        std::wstring text;  // its start
    };
    const Failure failures[] = {
        {"F8 before the first picture", VK_F8, false,
         L"Unable to save the current game-frame screenshot. The game has not shown a picture yet."},
        {"F8 with the folder blocked", VK_F8, true,
         L"Unable to save the fullscreen screenshot. The folder " + screenshots + L" could not be made: "},
        {"loading an empty slot", '2', false, L"Snapshot slot 1 is empty."},
        {"loading an empty slot", '2', true, L"Snapshot slot 1 is empty."},
    };
    load_core_paused();
    for (const Failure& failure : failures) {
        SCOPED_TRACE(testing::Message() << failure.name << (failure.full_screen ? ", full screen" : ", framed"));
        SendMessageW(g_shell.full_screen_check, BM_SETCHECK, failure.full_screen ? BST_CHECKED : BST_UNCHECKED, 0);
        app_play();
        pump(20);
        ASSERT_EQ(g_shell.borderless, failure.full_screen ? 1 : 0);
        EXPECT_FALSE(strip_shown(main()));

        SendMessageW(main(), WM_KEYDOWN, failure.key, 0);
        pump(20);
        ASSERT_EQ(g_shell.paused, 0);
        const std::wstring text = status();
        EXPECT_EQ(text.substr(0, failure.text.size()), failure.text);
        // Seen in either view: over the picture, and in the title.
        EXPECT_TRUE(strip_shown(main()));
        EXPECT_NE(window_text(main()).find(text), std::wstring::npos);

        // However long the game runs on, Escape shows it on the status line.
        for (int i = 0; i < 3; ++i) {
            frame_update_title();
            pump(5);
        }
        SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, 0);
        pump(20);
        EXPECT_EQ(g_shell.paused, 1);
        EXPECT_EQ(status(), text);
        EXPECT_TRUE(IsWindowVisible(g_shell.status_line));

        // The user plays on: the failure is done with.
        app_play();
        pump(20);
        EXPECT_FALSE(strip_shown(main()));
        EXPECT_EQ(window_text(main()).find(text), std::wstring::npos);
        app_pause(L"Paused. Choose Play or press Escape to continue.");
        EXPECT_EQ(status(), L"Paused. Choose Play or press Escape to continue.");
    }
}

// A later success while the game plays takes the failure's place.
TEST_F(StatusTest, ALaterOutcomeReplacesTheFailureOverTheGame)
{
    load_core_paused();
    app_play();
    pump(20);
    app_report_failure(L"Snapshot slot 1 is empty.");
    ASSERT_NE(app_current_notice(), nullptr);
    app_set_status(L"Snapshot slot 1 saved at frame 3: C:\\Saves\\snapshot-slot-1.scsnap");
    EXPECT_EQ(app_current_notice(), nullptr);
    EXPECT_EQ(window_text(main()).find(L"empty"), std::wstring::npos);
    app_pause(L"Paused. Choose Play or press Escape to continue.");
    EXPECT_EQ(status(), L"Paused. Choose Play or press Escape to continue.");
}

TEST_F(StatusTest, F8WithNoGameSaysWhy)
{
    SendMessageW(main(), WM_KEYDOWN, VK_F8, 0);
    EXPECT_EQ(status(), L"Unable to save the current game-frame screenshot. No game is loaded: load and run the ROM "
                        L"first.");
}

// Two saved screenshots' statuses, too long for the line, that differ only
// in the file name at their end: the line shows the difference.
TEST_F(StatusTest, ALongStatusKeepsTheFileNameInSight)
{
    std::wstring folder = L"C:\\";
    while (folder.size() < 400) {
        folder += L"a rather long folder name\\";
    }
    const auto shown = [&](const wchar_t* name) {
        app_set_status((L"Screenshot saved at frame 7: " + folder + name).c_str());
        return drawn_pixels(g_shell.status_line);
    };
    const std::vector<uint32_t> first = shown(L"brackwyn-frame-00000007-A.bmp");
    const std::vector<uint32_t> second = shown(L"brackwyn-frame-00000007-W.bmp");
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
}

// Browse while no ROM is chosen, Run once one is, nothing once it is loaded
// or while it loads; each change repaints the picture area.
TEST_F(StatusTest, ThePromptFollowsTheState)
{
    EXPECT_STREQ(frame_prompt(), L"Browse for the exact Kestrova Europe PAL ROM and choose Run.");
    ValidateRect(main(), nullptr);
    SetWindowTextW(g_shell.rom_path_edit, L"C:\\Rom\\kestrova.sfc");
    app_update_command_states();
    EXPECT_STREQ(frame_prompt(), L"ROM selected. Choose Run or press F7 to start Kestrova.");
    EXPECT_TRUE(GetUpdateRect(main(), nullptr, FALSE));
    InterlockedExchange(&g_shell.loader_busy, 1);
    EXPECT_EQ(frame_prompt(), nullptr);
    InterlockedExchange(&g_shell.loader_busy, 0);
    load_core_paused();
    EXPECT_EQ(frame_prompt(), nullptr);
}

}  // namespace
