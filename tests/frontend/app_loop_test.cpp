// The routing of the main loop: hot keys from any window, pad keys while a
// game runs, dialog navigation otherwise, and the Welcome and Information
// windows' own keys.
#include "app_fixture.h"

#include "frontend/app_information.h"
#include "frontend/app_welcome.h"

using namespace app_test;

namespace {

void route(HWND window, UINT message, WPARAM key)
{
    MSG msg = {window, message, key, 0, GetTickCount(), {0, 0}};
    app_route_message(&msg);
}

class LoopTest : public AppWindowTest {
protected:
    void SetUp() override
    {
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
        SetForegroundWindow(main());
    }
};

TEST_F(LoopTest, HotKeysReachTheMainWindowFromItsChildren)
{
    load_core_paused();
    SetFocus(g_shell.play_button);
    route(g_shell.play_button, WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(g_shell.paused, 0);
    route(g_shell.play_button, WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(g_shell.paused, 1);
    EXPECT_TRUE(app_is_hot_key('1'));
    EXPECT_TRUE(app_is_hot_key(VK_F8));
    EXPECT_FALSE(app_is_hot_key(VK_F9));
    EXPECT_FALSE(app_is_hot_key('3'));
}

TEST_F(LoopTest, PadKeysReachThePadWhileRunningAndNeverMoveTheFocus)
{
    load_core_paused();
    app_play();
    SetFocus(main());
    ASSERT_EQ(GetFocus(), main());
    route(main(), WM_KEYDOWN, VK_LEFT);
    EXPECT_EQ(g_shell.pad.held, SNES_PAD_LEFT);
    EXPECT_EQ(g_shell.pad.latched, SNES_PAD_LEFT);
    EXPECT_EQ(GetFocus(), main());
    // Right while Left is latched: the newer direction replaces the latch.
    route(main(), WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(g_shell.pad.held, SNES_PAD_LEFT | SNES_PAD_RIGHT);
    EXPECT_EQ(g_shell.pad.latched, SNES_PAD_RIGHT);
    route(main(), WM_KEYUP, VK_LEFT);
    route(main(), WM_KEYUP, VK_RIGHT);
    EXPECT_EQ(g_shell.pad.held, 0);

    // The same key while paused goes through dialog navigation.
    app_pause(nullptr);
    SetFocus(main());
    route(main(), WM_KEYDOWN, VK_LEFT);
    EXPECT_EQ(g_shell.pad.held, 0);

    // With the focus on a control the key is no pad key either.
    app_play();
    SetFocus(g_shell.play_button);
    route(g_shell.play_button, WM_KEYDOWN, 'D');
    EXPECT_EQ(g_shell.pad.held, 0);
}

TEST_F(LoopTest, TheWelcomeWindowKeepsItsKeys)
{
    app_show_welcome(0);
    HWND welcome = g_shell.welcome_window;
    ASSERT_NE(welcome, nullptr);
    HWND text = g_shell.welcome.text;
    HWND close = g_shell.welcome.close_button;
    EXPECT_EQ(GetFocus(), text);
    route(text, WM_KEYDOWN, VK_TAB);
    EXPECT_EQ(GetFocus(), close);
    route(close, WM_KEYDOWN, VK_TAB);
    EXPECT_EQ(GetFocus(), text);

    // Escape there, with a core loaded and paused, only closes the window:
    // it does not also play the game.
    load_core_paused();
    route(text, WM_KEYDOWN, VK_ESCAPE);
    EXPECT_FALSE(IsWindow(welcome));
    EXPECT_EQ(g_shell.welcome_window, nullptr);
    EXPECT_EQ(g_shell.paused, 1);

    // Enter presses Close.
    app_show_welcome(0);
    welcome = g_shell.welcome_window;
    route(g_shell.welcome.text, WM_KEYDOWN, VK_RETURN);
    EXPECT_FALSE(IsWindow(welcome));
    EXPECT_TRUE(IsWindowEnabled(main()));
}

TEST_F(LoopTest, EscapeClosesTheInformationWindowOnly)
{
    load_core_paused();
    app_show_information(L"About Kestrova", L"text", 520, 320);
    HWND information = g_shell.information_window;
    ASSERT_NE(information, nullptr);
    route(GetDlgItem(information, APP_INFORMATION_TEXT_ID), WM_KEYDOWN, VK_ESCAPE);
    EXPECT_FALSE(IsWindow(information));
    EXPECT_EQ(g_shell.information_window, nullptr);
    // The Escape did not also reach the main window.
    EXPECT_EQ(g_shell.paused, 1);
}

// Enter presses Close from the text (a multi-line edit, which would take the
// key) and from the button.
TEST_F(LoopTest, EnterClosesTheInformationWindow)
{
    for (int id : {APP_INFORMATION_TEXT_ID, APP_INFORMATION_CLOSE_ID}) {
        app_show_information(L"About Kestrova", L"text", 520, 320);
        HWND information = g_shell.information_window;
        ASSERT_NE(information, nullptr);
        route(GetDlgItem(information, id), WM_KEYDOWN, VK_RETURN);
        EXPECT_FALSE(IsWindow(information)) << id;
        EXPECT_EQ(g_shell.information_window, nullptr);
    }
}

}  // namespace
