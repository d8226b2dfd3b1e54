// The Settings window over a real main window: its controls, the values it
// shows, what Apply writes to [General] and to the main window's check boxes,
// Close, Escape and the close box that discard the edits, pausing a running
// game around it, a save that fails, and F4 with its enable rule. The modal
// loop is driven by a script of steps run inside it.
#include "app_fixture.h"
#include "window_script.h"

#include "frontend/app_dialogs.h"
#include "frontend/loader.h"
#include "frontend/settings_window.h"

using namespace app_test;
using namespace window_script;

namespace {

// Searches the top-level windows by class and gives null when there is none, which is how the
// tests confirm after a run that the window has really gone.
HWND settings_window()
{
    return FindWindowW(SETTINGS_WINDOW_CLASS_NAME, nullptr);
}

bool checked(HWND window, int id)
{
    return SendMessageW(GetDlgItem(window, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// BM_SETCHECK changes the box without sending BN_CLICKED to the parent, so an edit made here
// reaches the settings only if the window reads its boxes on Apply.
void set_checked(HWND window, int id, bool on)
{
    SendMessageW(GetDlgItem(window, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Builds a step for a script and presses nothing itself. The call inside has to be qualified,
// because this one-argument function hides the two-argument one from the unnamed namespace.
std::function<bool()> click(int id)
{
    return window_script::click(SETTINGS_WINDOW_CLASS_NAME, id);
}

std::function<bool()> with_window(std::function<void(HWND)> check)
{
    return window_script::with_window(SETTINGS_WINDOW_CLASS_NAME, check);
}

// The ids are plain numbers on purpose of the check: a renumbered IDC constant shows up as a
// mismatch. The numbers after each text read as left, top, width and height, so Apply starts at
// 350, is 80 wide and ends 10 short of Close at 440.
const std::vector<ControlRow> kControls = {
    {GROUP, 0, L"General", 14, 12, 512, 112, true},
    {CHECK, 3103, L"Start a valid ROM automatically when the portavel opens", 32, 42, 455, 24, true},
    {CHECK, 3102, L"Pause the game when the app loses keyboard focus", 32, 76, 455, 24, true},
    {GROUP, 0, L"Display", 14, 134, 512, 172, true},
    {LABEL, 0, L"Game image scale:", 32, 166, 150, 22, true},
    {LIST, 3101, L"*", 190, 162, 180, 160, true},
    {CHECK, 3110, L"Use full screen when Play starts", 32, 202, 320, 24, true},
    {CHECK, 3111, L"Show live FPS counter in the game title bar", 32, 234, 390, 24, true},
    {CHECK, 3112, L"Lock game speed to natural PAL (50.0070 FPS)", 32, 266, 410, 24, true},
    {DEFAULT_PUSH, 3108, L"Apply", 350, 324, 80, 30, true},
    {PUSH, 3109, L"Close", 440, 324, 80, 30, true},
};

class SettingsWindowTest : public AppWindowTest {
protected:
    // The base set-up has to come first, since ShowWindow needs the window that main() returns.
    void SetUp() override
    {
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
    }

    // Opens the window by a direct call, and the modal loop runs inside that call, so code after
    // run() sees the state once the window has closed. A script passed here therefore ends with a
    // step that closes the window.
    void run(Script& script)
    {
        script.window_class = SETTINGS_WINDOW_CLASS_NAME;
        run_scripted(script, [] { app_run_settings_dialog(); });
    }

    // Reads the section from the file at each call, so it shows what was saved and not what the
    // live record holds.
    std::vector<std::wstring> general() const { return section_lines(g_shell.settings_path, L"General"); }
};

TEST_F(SettingsWindowTest, OpensCentredOverTheDisabledMainWindowWithEveryControl)
{
    RECT owner = {};
    GetWindowRect(main(), &owner);
    Script script;
    script.steps = {with_window([&](HWND window) {
                        EXPECT_EQ(text_of(window), L"Kestrova Settings");
                        RECT r = {};
                        GetWindowRect(window, &r);
                        EXPECT_EQ(r.right - r.left, 560);
                        EXPECT_EQ(r.bottom - r.top, 414);
                        // Half of the spare width goes on the left: an owner at 100 that is 960
                        // wide puts the window at 100 + (960 - 560) / 2 = 300. The division drops
                        // an odd pixel, so the window has to round the same way.
                        EXPECT_EQ(r.left, owner.left + ((owner.right - owner.left) - 560) / 2);
                        EXPECT_EQ(r.top, owner.top + ((owner.bottom - owner.top) - 414) / 2);
                        LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
                        LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
                        // Compared with the whole mask and not just with zero, because WS_CAPTION
                        // is itself two bits and one of them alone would give a non-zero result.
                        EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_VISIBLE), WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
                        EXPECT_EQ(ex_style & (WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME),
                                  WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME);
                        EXPECT_EQ(GetWindow(window, GW_OWNER), main());
                        EXPECT_FALSE(IsWindowEnabled(main()));
                        // GetFocus reports only the focus of the calling thread, so this check
                        // depends on the step running on the thread that owns the window.
                        EXPECT_EQ(GetFocus(), GetDlgItem(window, 3103));
                        expect_controls(window, kControls);
                        HWND list = GetDlgItem(window, 3101);
                        // A failed ASSERT returns from this lambda only, not from the test, so the
                        // Close step is still there to end the modal loop.
                        ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 5);
                        const wchar_t* entries[] = {L"Automatic (fit window)", L"1x integer scale", L"2x integer scale",
                                                    L"3x integer scale", L"4x integer scale"};
                        // The order is part of the contract, because the list index is the stored
                        // integer_scale: 0 is automatic and 3 is 3x. CB_GETLBTEXT takes no buffer
                        // size; the longest expected entry has 22 characters, well within 64.
                        for (int i = 0; i < 5; ++i) {
                            wchar_t text[64] = {};
                            SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
                            EXPECT_STREQ(text, entries[i]);
                        }
                    }),
                    click(IDC_SETTINGS_CLOSE)};
    run(script);
    EXPECT_EQ(settings_window(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(main()));
}

// Every value shown comes from the live record; Apply takes every control,
// writes [General] (the keys it does not edit as they were) and sets the
// main window's Full screen and Auto-Run boxes.
TEST_F(SettingsWindowTest, ApplyWritesEveryEditedValueAndTheMainWindowBoxesFollow)
{
    // A reference to the global record, so these values are in place before the window opens and
    // the checks after the run see what Apply left there. The snapshot slot and the welcome flag
    // have no control in the window; they are set to non-zero values to show that saving carries
    // them through.
    FrontendSettings& live = g_shell.frontend_settings;
    live.integer_scale = 3;
    live.pause_on_focus_loss = 1;
    live.show_fps_counter = 1;
    live.snapshot_slot = 4;
    live.welcome_shown = 1;
    Script script;
    script.steps = {with_window([](HWND window) {
                        EXPECT_EQ(SendMessageW(GetDlgItem(window, 3101), CB_GETCURSEL, 0, 0), 3);
                        EXPECT_FALSE(checked(window, 3103));
                        EXPECT_TRUE(checked(window, 3102));
                        EXPECT_FALSE(checked(window, 3110));
                        EXPECT_TRUE(checked(window, 3111));
                        EXPECT_TRUE(checked(window, 3112));
                        // Each control is moved away from the value it was just seen to show
                        // (scale 3 to 0, each box to its opposite), so a control that Apply failed
                        // to read would leave its old value in the file.
                        SendMessageW(GetDlgItem(window, 3101), CB_SETCURSEL, 0, 0);
                        set_checked(window, 3103, true);
                        set_checked(window, 3102, false);
                        set_checked(window, 3110, true);
                        set_checked(window, 3111, false);
                        set_checked(window, 3112, false);
                    }),
                    click(IDC_SETTINGS_APPLY)};
    run(script);
    EXPECT_EQ(settings_window(), nullptr);
    EXPECT_EQ(status(), L"Settings changed and saved.");
    // The vectors are compared element by element, so the order of the keys in the section is
    // checked as well as their values.
    const std::vector<std::wstring> expected = {
        L"IntegerScale=0",   L"PauseOnFocusLoss=0", L"AutoRunOnLoad=1", L"FullScreenOnPlay=1",
        L"ShowFpsCounter=0", L"PalFrameLock=0",     L"SnapshotSlot=4",  L"WelcomeShown=1",
    };
    EXPECT_EQ(general(), expected);
    EXPECT_EQ(live.integer_scale, 0);
    EXPECT_EQ(live.auto_run_on_load, 1);
    EXPECT_EQ(live.pal_frame_lock, 0);
    EXPECT_EQ(SendMessageW(g_shell.full_screen_check, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(g_shell.auto_run_check, BM_GETCHECK, 0, 0), BST_CHECKED);
    // The menu items carry the same two settings as the boxes and must be ticked with them. The
    // mask drops the other state flags that GetMenuState returns.
    EXPECT_EQ(GetMenuState(g_shell.menu, CMD_FULL_SCREEN, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(GetMenuState(g_shell.menu, CMD_AUTO_RUN, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
}

TEST_F(SettingsWindowTest, CloseEscapeAndTheCloseBoxDiscardTheEdits)
{
    struct Way {
        const char* name;
        std::function<void(HWND)> close;
    };
    // The Close command is sent and is handled before the step returns. Escape is posted to a
    // child control so that the modal loop fetches it as it would a real key press; sent directly,
    // it would go straight to the check box's window procedure.
    const Way ways[] = {
        {"Close", [](HWND window) { SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_SETTINGS_CLOSE, BN_CLICKED), 0); }},
        {"Escape", [](HWND window) { PostMessageW(GetDlgItem(window, 3112), WM_KEYDOWN, VK_ESCAPE, 0); }},
        {"close box", [](HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // A marker text: finding it unchanged after the run shows that discarding the edits
        // reports nothing in the status.
        app_set_status(L"before");
        Script script;
        // Both boxes are moved away from the live values, PAL lock from 1 to off and full screen
        // from 0 to on, so an edit that leaked through would show in the record below.
        script.steps = {with_window([&way](HWND window) {
            set_checked(window, 3112, false);
            set_checked(window, 3110, true);
            way.close(window);
        })};
        run(script);
        EXPECT_EQ(settings_window(), nullptr);
        EXPECT_EQ(g_shell.frontend_settings.pal_frame_lock, 1);
        EXPECT_EQ(g_shell.frontend_settings.full_screen_on_play, 0);
        EXPECT_EQ(SendMessageW(g_shell.full_screen_check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_EQ(status(), L"before");
        // The file must not exist at all, so a save that wrote unchanged values would fail here
        // too.
        EXPECT_FALSE(file_exists(g_shell.settings_path));
        EXPECT_TRUE(IsWindowEnabled(main()));
    }
}

// The dialog keys: Enter on a check box presses the default button (Apply),
// Enter on Close presses Close; Escape with the scale list dropped down
// closes the list and leaves the window open, and a second Escape closes it.
TEST_F(SettingsWindowTest, EnterPressesTheDefaultButtonAndEscapeClosesAnOpenListFirst)
{
    // Enter with the focus on a control: the FPS box checked or unchecked
    // before, what the setting is once the window has closed.
    struct Press {
        int focus;
        bool checked;
        int32_t setting_after;
    };
    // The order of the rows matters. The first checks the FPS box and Enter applies it, giving 1;
    // the second unchecks it and Enter on Close drops the edit, so the 1 from the first round must
    // still be there.
    for (const Press& press : {Press{IDC_SETTINGS_FPS_COUNTER, true, 1}, Press{IDC_SETTINGS_CLOSE, false, 1}}) {
        SCOPED_TRACE(press.focus);
        Script script;
        script.steps = {with_window([&press](HWND window) {
            HWND focus = GetDlgItem(window, press.focus);
            set_checked(window, IDC_SETTINGS_FPS_COUNTER, press.checked);
            SetFocus(focus);
            PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
        })};
        run(script);
        EXPECT_EQ(settings_window(), nullptr);
        EXPECT_EQ(g_shell.frontend_settings.show_fps_counter, press.setting_after);
    }

    // Escape on an open list closes the list, not the window, and puts back
    // the item selected when it opened.
    LRESULT selected_when_opened = CB_ERR;
    // Starts at CB_ERR, like the value it is compared with, and the flags start false, so steps
    // that never ran cannot pass the checks at the end.
    LRESULT selected_after_escape = CB_ERR;
    bool open_after_first_escape = false;
    bool list_closed = false;
    Script script;
    script.steps = {with_window([&](HWND window) {
                        HWND list = GetDlgItem(window, IDC_SETTINGS_SCALE);
                        SetFocus(list);
                        SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
                        EXPECT_TRUE(SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0));
                        selected_when_opened = SendMessageW(list, CB_GETCURSEL, 0, 0);
                    }),
                    with_window([](HWND window) {
                        HWND list = GetDlgItem(window, IDC_SETTINGS_SCALE);
                        const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
                        const LRESULT now = SendMessageW(list, CB_GETCURSEL, 0, 0);
                        // Moves the selection to another entry, wrapping at the end: with five
                        // entries 0 becomes 1 and 4 becomes 0. Without this move the selection
                        // would match afterwards even if Escape restored nothing.
                        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>((now + 1) % count), 0);
                        PostMessageW(list, WM_KEYDOWN, VK_ESCAPE, 0);
                    }),
                    with_window([&](HWND window) {
                        // Reached only with the window still open, so the flag itself records that
                        // the first Escape did not close it.
                        open_after_first_escape = true;
                        HWND list = GetDlgItem(window, IDC_SETTINGS_SCALE);
                        list_closed = !SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0);
                        selected_after_escape = SendMessageW(list, CB_GETCURSEL, 0, 0);
                        PostMessageW(list, WM_KEYDOWN, VK_ESCAPE, 0);
                    })};
    run(script);
    EXPECT_TRUE(open_after_first_escape);
    EXPECT_TRUE(list_closed);
    EXPECT_NE(selected_when_opened, CB_ERR);
    EXPECT_EQ(selected_after_escape, selected_when_opened);
    EXPECT_EQ(settings_window(), nullptr);
}

// F4 while the game runs: paused with its text while the window is open,
// running again afterwards. During a load F4 opens nothing (the Settings
// button is disabled then).
TEST_F(SettingsWindowTest, F4PausesARunningGameAndFollowsTheEnableRule)
{
    load_core_paused();
    // The flag is raised by hand, with no load under way, and the command states are then
    // recomputed from it before F4 is tried.
    InterlockedExchange(&g_shell.loader_busy, 1);
    app_update_command_states();
    {
        // The inner scope ends the watcher before the second F4, which is meant to open the
        // window. The pump gives a window opened by mistake time to appear.
        BoxWatcher watcher(0, SETTINGS_WINDOW_CLASS_NAME);
        SendMessageW(main(), WM_KEYDOWN, VK_F4, 0);
        pump(50);
        EXPECT_TRUE(watcher.boxes().empty());
    }
    InterlockedExchange(&g_shell.loader_busy, 0);
    app_play();
    // Stops the test here if the game is not running, since seeing it paused inside the window
    // would then prove nothing.
    ASSERT_EQ(g_shell.paused, 0);
    SeenInside inside = seen_inside_window(SETTINGS_WINDOW_CLASS_NAME, IDC_SETTINGS_APPLY,
                                           [this] { SendMessageW(main(), WM_KEYDOWN, VK_F4, 0); });
    EXPECT_TRUE(inside.paused);
    EXPECT_EQ(inside.status, L"Paused while Settings is open.");
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_EQ(g_shell.game_view, 1);
    // The window was closed through Apply, so the section has been written and its first line can
    // be read.
    EXPECT_EQ(general()[0], L"IntegerScale=0");
}

// A settings file that cannot be written: the status says so and the live
// record keeps what was applied.
TEST_F(SettingsWindowTest, ASaveThatFailsIsReportedAndTheAppliedValuesStay)
{
    // The file has to exist before it can be made read-only, so a first save creates it; 1 is the
    // success result.
    ASSERT_EQ(settings_save_frontend(&g_shell.frontend_settings, nullptr, g_shell.settings_path), 1);
    SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_READONLY);
    Script script;
    script.steps = {with_window([](HWND window) { set_checked(window, 3111, true); }), click(IDC_SETTINGS_APPLY)};
    // Set here because this test does not go through run(): it opens the window with the main
    // window's Settings command instead of the direct call.
    script.window_class = SETTINGS_WINDOW_CLASS_NAME;
    run_scripted(script, [this] { SendMessageW(main(), WM_COMMAND, MAKEWPARAM(CMD_SETTINGS, 0), 0); });
    EXPECT_EQ(status(), L"Settings changed, but the settings file could not be written. " +
                            std::wstring(g_shell.settings_path) + L" is kept as it was: it is read-only.");
    EXPECT_EQ(g_shell.frontend_settings.show_fps_counter, 1);
    // Windows refuses to delete or overwrite a read-only file, so the attribute is taken off
    // again. The checks above are EXPECT, which lets the test reach this line even when one of
    // them fails.
    SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
