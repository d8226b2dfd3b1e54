// The main window: the enable rules, the hot keys during a load, the status
// line and its announcements, the layout, the check-box commands, play and
// pause with the game view, Reset, centring and the Information window's Tab
// rule.
#include "app_fixture.h"

#include "frontend/app_information.h"
#include "frontend/audio_settings_window.h"
#include "frontend/loader.h"
#include "frontend/settings_window.h"

using namespace app_test;

namespace {

bool menu_enabled(int32_t command)
{
    UINT state = GetMenuState(g_shell.menu, static_cast<UINT>(command), MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && !(state & (MF_GRAYED | MF_DISABLED));
}

bool menu_checked(int32_t command)
{
    return (GetMenuState(g_shell.menu, static_cast<UINT>(command), MF_BYCOMMAND) & MF_CHECKED) != 0;
}

LPARAM key_lparam(bool repeat)
{
    return repeat ? (1 << 30) : 0;
}

// The client rectangle of a child, in the parent's client coordinates.
RECT child_rect(HWND child)
{
    RECT rect = {};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

class MainWindowTest : public AppWindowTest {};

TEST_F(MainWindowTest, EnableRulesFollowTheCoreTheLoadAndThePath)
{
    // Expected by the table of the rules: toolbar (Browse/Run, Play, Reset,
    // Controls, Audio, Settings, Full screen, Auto-Run) and menu (Browse ROM,
    // Run, Play, Reset ROM, Audio Settings, Settings, Controller Bindings,
    // Exit). Settings follows one rule in both places (F4 too); a core that
    // stopped fail-closed lets a new load in beside Reset. The snapshot and
    // capture items stay enabled in every case: without a game their keys
    // say why nothing happens.
    struct Case {
        const char* what;
        bool core, busy, path;
        bool toolbar[8];
        bool menu[8];
        bool stopped;
    };
    const Case cases[] = {
        {"no core, no path", false, false, false, {1, 0, 0, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 1, 1, 1, 1}, false},
        {"no core, a path", false, false, true, {1, 0, 0, 1, 1, 1, 1, 1}, {1, 1, 0, 0, 1, 1, 1, 1}, false},
        {"a core", true, false, true, {0, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 1, 1, 1, 1}, false},
        {"a stopped core", true, false, true, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, true},
        {"loading, no core", false, true, true, {0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 1}, false},
        {"loading over a core", true, true, true, {0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 1}, false},
    };
    StaticCore* core = make_core();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_shell.current_core = c.core ? core : nullptr;
        g_shell.core_stopped = c.stopped ? 1 : 0;
        InterlockedExchange(&g_shell.loader_busy, c.busy ? 1 : 0);
        SetWindowTextW(g_shell.rom_path_edit, c.path ? L"C:\\rom.sfc" : L"");
        app_update_command_states();
        HWND toolbar[8] = {g_shell.browse_run_button, g_shell.play_button,       g_shell.reset_button,
                           g_shell.controls_button,   g_shell.audio_button,      g_shell.settings_button,
                           g_shell.full_screen_check, g_shell.auto_run_check};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(IsWindowEnabled(toolbar[i]) != FALSE, c.toolbar[i]) << "toolbar control " << i;
        }
        const int32_t menu[8] = {CMD_BROWSE,         CMD_RUN,      CMD_PLAY_PAUSE,          CMD_RESET,
                                 CMD_AUDIO_SETTINGS, CMD_SETTINGS, CMD_CONTROLLER_BINDINGS, CMD_EXIT};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(menu_enabled(menu[i]), c.menu[i]) << "menu item " << menu[i];
        }
        for (int32_t command : {CMD_SAVE_CURRENT_SNAPSHOT, CMD_LOAD_CURRENT_SNAPSHOT, CMD_SAVE_SNAPSHOT_WINDOW,
                                CMD_LOAD_SNAPSHOT_WINDOW, CMD_CAPTURE_FRAME, CMD_ABOUT}) {
            EXPECT_TRUE(menu_enabled(command)) << "menu item " << command;
        }
        EXPECT_EQ(window_text(g_shell.browse_run_button), c.path ? L"&Run" : L"&Browse");
    }
    g_shell.current_core = nullptr;
    g_shell.core_stopped = 0;
    InterlockedExchange(&g_shell.loader_busy, 0);
    core_destroy(core);
}

// The mended fault: during a load Escape and F6 do what their disabled
// controls would: nothing. F5 (Controls stays enabled) is not blocked.
TEST_F(MainWindowTest, HotKeysDuringALoadFollowTheEnableRules)
{
    load_core_paused();
    InterlockedExchange(&g_shell.loader_busy, 1);
    app_update_command_states();
    {
        BoxWatcher audio_window(0, AUDIO_SETTINGS_CLASS_NAME);
        SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, key_lparam(false));
        SendMessageW(main(), WM_KEYDOWN, VK_F6, key_lparam(false));
        pump(100);
        EXPECT_EQ(g_shell.paused, 1);
        EXPECT_EQ(g_shell.game_view, 0);
        EXPECT_TRUE(audio_window.boxes().empty());
    }

    // The same keys once the load is over.
    InterlockedExchange(&g_shell.loader_busy, 0);
    app_update_command_states();
    {
        BoxWatcher audio_window(0, AUDIO_SETTINGS_CLASS_NAME);
        SendMessageW(main(), WM_KEYDOWN, VK_F6, key_lparam(false));
        ASSERT_EQ(audio_window.boxes().size(), 1u);
        EXPECT_EQ(audio_window.boxes()[0].title, L"Kestrova Audio Settings");
    }
    SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, key_lparam(false));
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_EQ(g_shell.game_view, 1);
}

TEST_F(MainWindowTest, EscapeIgnoresRepeatsAndNeedsACore)
{
    SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, key_lparam(false));
    EXPECT_EQ(g_shell.paused, 1);
    EXPECT_EQ(g_shell.game_view, 0);

    load_core_paused();
    SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, key_lparam(false));
    EXPECT_EQ(g_shell.paused, 0);
    // Holding Escape: the auto-repeats change nothing.
    SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, key_lparam(true));
    SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, key_lparam(true));
    EXPECT_EQ(g_shell.paused, 0);
    SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, key_lparam(false));
    EXPECT_EQ(g_shell.paused, 1);
    EXPECT_EQ(status(), L"Paused. Choose Play or press Escape to continue.");
}

TEST_F(MainWindowTest, StatusUtf8IsCutAt511CharactersNotBlanked)
{
    struct Case {
        const char* what;
        std::string text;
        std::wstring expected;
    };
    std::string pair = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    const Case cases[] = {
        {"600 characters", std::string(600, 'x'), std::wstring(511, L'x')},
        {"512 characters", std::string(512, 'y'), std::wstring(511, L'y')},
        {"511 characters", std::string(511, 'z'), std::wstring(511, L'z')},
        // A cut that would split a surrogate pair drops the whole pair.
        {"pair at the cut", std::string(510, 'p') + pair, std::wstring(510, L'p')},
        {"pair before the cut", std::string(509, 'q') + pair + "r",
         std::wstring(509, L'q') + L"\U0001F600"},
        {"accented", "Caf\xC3\xA9", L"Caf\u00E9"},
        {"invalid UTF-8", "bad \xFF byte", L""},
        {"empty", "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_set_status(L"previous");
        app_set_status_utf8(c.text.c_str());
        EXPECT_EQ(status(), c.expected);
    }
    app_set_status(L"previous");
    app_set_status_utf8(nullptr);
    EXPECT_EQ(status(), L"");
}

TEST_F(MainWindowTest, StatusChangesAndLabelsAreAnnounced)
{
    EventRecorder events;
    ASSERT_TRUE(events.hooked());
    app_set_status(L"Something happened.");
    EXPECT_TRUE(events.saw(EVENT_OBJECT_VALUECHANGE, g_shell.status_line));
    events.clear();
    app_update_command_states();
    EXPECT_TRUE(events.saw(EVENT_OBJECT_NAMECHANGE, g_shell.browse_run_button));
    EXPECT_TRUE(events.saw(EVENT_OBJECT_NAMECHANGE, g_shell.play_button));

    // app_pause focuses Play and says so.
    ShowWindow(main(), SW_SHOW);
    events.clear();
    load_core_paused();
    app_pause(L"Paused.");
    EXPECT_EQ(GetFocus(), g_shell.play_button);
    EXPECT_TRUE(events.saw(EVENT_OBJECT_FOCUS, g_shell.play_button));
}

TEST_F(MainWindowTest, SizeMovesTheToolbarOutsideTheGameView)
{
    auto resize_client = [&](int client_width) {
        RECT outer = {0, 0, client_width, 700};
        AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(main(), GWL_STYLE)), TRUE,
                           static_cast<DWORD>(GetWindowLongW(main(), GWL_EXSTYLE)));
        SetWindowPos(main(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client = {};
        GetClientRect(main(), &client);
        return client.right;
    };
    ASSERT_EQ(resize_client(821), 821);
    RECT auto_run = child_rect(g_shell.auto_run_check);
    EXPECT_EQ(auto_run.left, 610);
    EXPECT_EQ(auto_run.right - auto_run.left, 88);
    RECT status_rect = child_rect(g_shell.status_line);
    EXPECT_EQ(status_rect.right - status_rect.left, 821 - 24);

    ASSERT_EQ(resize_client(820), 820);
    auto_run = child_rect(g_shell.auto_run_check);
    EXPECT_EQ(auto_run.right - auto_run.left, 82);

    // In the game view the hidden controls stay where they are.
    g_shell.game_view = 1;
    resize_client(1000);
    auto_run = child_rect(g_shell.auto_run_check);
    EXPECT_EQ(auto_run.right - auto_run.left, 82);
    g_shell.game_view = 0;
}

// A size change repaints the whole picture area, also while paused, when no
// new frame would: the WM_SIZE of a resize, a maximise or a restore, in and
// out of the game view, leaves the whole client area to be painted, whatever
// part the system itself repaints; so does leaving the game view.
TEST_F(MainWindowTest, EverySizeChangeRepaintsTheWholeClientArea)
{
    load_core_paused();
    ShowWindow(main(), SW_SHOW);
    auto whole_client_invalid = [&] {
        RECT client = {};
        RECT update = {};
        GetClientRect(main(), &client);
        bool whole = GetUpdateRect(main(), &update, FALSE) && EqualRect(&update, &client);
        ValidateRect(main(), nullptr);
        return whole;
    };
    auto size_message_repaints_all = [&](WPARAM kind) {
        ValidateRect(main(), nullptr);
        RECT client = {};
        GetClientRect(main(), &client);
        SendMessageW(main(), WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
        return whole_client_invalid();
    };
    for (int width : {900, 1100}) {
        SCOPED_TRACE(width);
        SetWindowPos(main(), nullptr, 0, 0, width, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        EXPECT_TRUE(size_message_repaints_all(SIZE_RESTORED));
    }
    ShowWindow(main(), SW_MAXIMIZE);
    EXPECT_TRUE(size_message_repaints_all(SIZE_MAXIMIZED));
    ShowWindow(main(), SW_RESTORE);
    EXPECT_TRUE(size_message_repaints_all(SIZE_RESTORED));
    app_play();
    EXPECT_TRUE(size_message_repaints_all(SIZE_MAXIMIZED));
    ValidateRect(main(), nullptr);
    app_pause(nullptr);
    EXPECT_TRUE(whole_client_invalid());
}

// Alt+F and Alt+S open the menu bar's menus: no toolbar control takes their
// access keys, and no two controls share one.
TEST_F(MainWindowTest, AltLetterOpensTheMenusNotAToolbarControl)
{
    std::vector<wchar_t> keys;
    for (HWND control : {g_shell.browse_run_button, g_shell.play_button, g_shell.reset_button, g_shell.audio_button,
                         g_shell.settings_button, g_shell.controls_button, g_shell.full_screen_check,
                         g_shell.auto_run_check}) {
        std::wstring text = window_text(control);
        size_t amp = text.find(L'&');
        ASSERT_NE(amp, std::wstring::npos) << testing::PrintToString(text);
        keys.push_back(static_cast<wchar_t>(towupper(text[amp + 1])));
    }
    keys.push_back(L'R');  // the Browse/Run button's other label, "&Run"
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_NE(keys[i], L'F');
        EXPECT_NE(keys[i], L'S');
        for (size_t j = i + 1; j < keys.size(); ++j) {
            EXPECT_NE(keys[i], keys[j]) << "controls " << i << " and " << j;
        }
    }

    ShowWindow(main(), SW_SHOW);
    SetForegroundWindow(main());
    struct Opened {
        HMENU menu = nullptr;
    };
    static Opened opened;
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        opened = Opened{};
        app_focus_control(g_shell.controls_button);
        bool full_screen_before = SendMessageW(g_shell.full_screen_check, BM_GETCHECK, 0, 0) == BST_CHECKED;
        // Alt held, then the letter, as the keyboard sends them.
        const LPARAM alt = 1 << 29;
        PostMessageW(g_shell.controls_button, WM_SYSKEYDOWN, VK_MENU, alt);
        PostMessageW(g_shell.controls_button, WM_SYSKEYDOWN, index == 0 ? 'F' : 'S', alt);
        // The menu runs a loop of its own: a thread timer sees which pop-up
        // it shows and closes it.
        UINT_PTR timer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
            if (HWND popup = FindWindowW(L"#32768", nullptr)) {
                opened.menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
                EndMenu();
            }
        });
        pump_until([] { return opened.menu != nullptr; }, 3000);
        KillTimer(nullptr, timer);
        pump(50);
        EXPECT_EQ(opened.menu, GetSubMenu(g_shell.menu, index));
        EXPECT_EQ(SendMessageW(g_shell.full_screen_check, BM_GETCHECK, 0, 0) == BST_CHECKED, full_screen_before);
    }
    EXPECT_EQ(FindWindowW(SETTINGS_WINDOW_CLASS_NAME, nullptr), nullptr);
}

TEST_F(MainWindowTest, CheckBoxCommandsFlipOnceAndSaveTheSetting)
{
    auto saved = [&](const wchar_t* key) {
        return GetPrivateProfileIntW(L"General", key, -1, g_shell.settings_path);
    };
    // From the menu (lParam 0) the box is flipped first.
    SendMessageW(main(), WM_COMMAND, CMD_FULL_SCREEN, 0);
    EXPECT_EQ(SendMessageW(g_shell.full_screen_check, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(g_shell.frontend_settings.full_screen_on_play, 1);
    EXPECT_EQ(saved(L"FullScreenOnPlay"), 1);
    EXPECT_TRUE(menu_checked(CMD_FULL_SCREEN));

    // A click on the box itself has flipped it already.
    SendMessageW(g_shell.full_screen_check, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(g_shell.full_screen_check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(saved(L"FullScreenOnPlay"), 0);
    EXPECT_FALSE(menu_checked(CMD_FULL_SCREEN));

    SendMessageW(main(), WM_COMMAND, CMD_AUTO_RUN, 0);
    EXPECT_EQ(saved(L"AutoRunOnLoad"), 1);
    EXPECT_EQ(status(), L"Auto-Run enabled for the next launch.");
    SendMessageW(g_shell.auto_run_check, BM_CLICK, 0, 0);
    EXPECT_EQ(saved(L"AutoRunOnLoad"), 0);
    EXPECT_EQ(status(), L"Auto-Run disabled. Adjacent ROMs will load and wait for Play.");

    // A settings file that cannot be written: the box still flips, the file
    // stays as it was and the status line says so.
    const std::string before = test_files::read_text(g_shell.settings_path);
    ASSERT_TRUE(SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_READONLY));
    SendMessageW(main(), WM_COMMAND, CMD_FULL_SCREEN, 0);
    EXPECT_EQ(g_shell.frontend_settings.full_screen_on_play, 1);
    const std::wstring kept = std::wstring(g_shell.settings_path) + L" is kept as it was: it is read-only.";
    EXPECT_EQ(status(), L"Full screen changed, but the settings file could not be written. " + kept);
    SendMessageW(main(), WM_COMMAND, CMD_AUTO_RUN, 0);
    EXPECT_EQ(g_shell.frontend_settings.auto_run_on_load, 1);
    EXPECT_EQ(status(), L"Auto-Run changed, but the settings file could not be written. " + kept);
    SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(test_files::read_text(g_shell.settings_path), before);
}

TEST_F(MainWindowTest, PlayEntersTheGameViewAndPauseRestoresTheWindow)
{
    ShowWindow(main(), SW_SHOWNORMAL);
    RECT before = {};
    GetWindowRect(main(), &before);
    load_core_paused();

    app_play();
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_EQ(g_shell.game_view, 1);
    EXPECT_EQ(GetMenu(main()), nullptr);
    EXPECT_FALSE(IsWindowVisible(g_shell.play_button));
    EXPECT_FALSE(IsWindowVisible(g_shell.status_line));
    EXPECT_TRUE(IsZoomed(main()));
    EXPECT_EQ(window_text(main()), L"Kestrova (SNES)");
    EXPECT_EQ(status(), L"Running generated static code. Audio output is disabled in Audio Settings.");

    app_pause(APP_PAUSED_TEXT);
    EXPECT_EQ(g_shell.game_view, 0);
    EXPECT_EQ(GetMenu(main()), g_shell.menu);
    EXPECT_TRUE(IsWindowVisible(g_shell.play_button));
    EXPECT_FALSE(IsZoomed(main()));
    RECT after = {};
    GetWindowRect(main(), &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(window_text(main()), L"Portavel");
    EXPECT_EQ(GetFocus(), g_shell.play_button);
}

TEST_F(MainWindowTest, FullScreenPlayCoversTheMonitorAndEscapeRestoresTheFrame)
{
    ShowWindow(main(), SW_SHOWNORMAL);
    LONG style = GetWindowLongW(main(), GWL_STYLE);
    RECT before = {};
    GetWindowRect(main(), &before);
    SendMessageW(g_shell.full_screen_check, BM_SETCHECK, BST_CHECKED, 0);
    load_core_paused();

    SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(g_shell.borderless, 1);
    EXPECT_EQ(GetWindowLongW(main(), GWL_STYLE) & (WS_POPUP | WS_CAPTION), WS_POPUP);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(main(), MONITOR_DEFAULTTONEAREST), &monitor);
    RECT covered = {};
    GetWindowRect(main(), &covered);
    EXPECT_EQ(covered.left, monitor.rcMonitor.left);
    EXPECT_EQ(covered.top, monitor.rcMonitor.top);
    EXPECT_EQ(covered.right, monitor.rcMonitor.right);
    EXPECT_EQ(covered.bottom, monitor.rcMonitor.bottom);

    SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(g_shell.borderless, 0);
    EXPECT_EQ(GetWindowLongW(main(), GWL_STYLE) & WS_OVERLAPPEDWINDOW, style & WS_OVERLAPPEDWINDOW);
    RECT after = {};
    GetWindowRect(main(), &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
}

TEST_F(MainWindowTest, ResetPowersOnAgainAndPlays)
{
    load_core_paused();
    ASSERT_TRUE(core_run_frame(g_shell.current_core, 0, 1, nullptr, nullptr, nullptr) == 0);
    ASSERT_EQ(g_shell.current_core->stopped, 1u);
    g_shell.loaded_slot = 2;
    g_shell.presented_count = 5;
    SendMessageW(main(), WM_COMMAND, CMD_RESET, 0);
    EXPECT_EQ(g_shell.current_core->stopped, 0u);
    EXPECT_EQ(g_shell.loaded_slot, -1);
    EXPECT_EQ(g_shell.presented_count, 0u);
    EXPECT_EQ(g_shell.paused, 0);
    // app_play's text follows the reset's own.
    EXPECT_EQ(status(), L"Running generated static code. Audio output is disabled in Audio Settings.");
}

TEST_F(MainWindowTest, FocusLossPausesOnlyWhenAsked)
{
    ShowWindow(main(), SW_SHOW);
    load_core_paused();
    app_play();
    SendMessageW(main(), WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(g_shell.paused, 0);
    g_shell.frontend_settings.pause_on_focus_loss = 1;
    g_shell.pad.held = SNES_PAD_B;
    SendMessageW(main(), WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(g_shell.paused, 1);
    EXPECT_EQ(g_shell.pad.held, 0);
    EXPECT_EQ(status(), L"Paused because the portavel lost keyboard focus.");
}

TEST_F(MainWindowTest, CloseSavesTheSettingsOnceAndEndsTheWindow)
{
    SendMessageW(g_shell.auto_run_check, BM_SETCHECK, BST_CHECKED, 0);
    HWND window = main();
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(g_shell.settings_saved, 1);
    EXPECT_EQ(GetPrivateProfileIntW(L"General", L"AutoRunOnLoad", -1, g_shell.settings_path), 1);
    MSG message = {};
    EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 0u);
}

TEST_F(MainWindowTest, CenterWindowKeepsInsideTheWorkArea)
{
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(main(), MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;

    HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, work.left + 100, work.top + 100, 400, 300, nullptr,
                                 nullptr, nullptr, nullptr);
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    app_center_window(window, owner);
    RECT rect = {};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, work.left + 150);
    EXPECT_EQ(rect.top, work.top + 150);

    // Centred over an owner at the corner it would start outside: raised.
    SetWindowPos(owner, nullptr, work.left, work.top, 100, 100, SWP_NOZORDER);
    app_center_window(window, owner);
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, work.left);
    EXPECT_EQ(rect.top, work.top);

    // Larger than the work area: the left and top edges win, so the title
    // bar stays on the screen.
    int wide = (work.right - work.left) + 200;
    int tall = (work.bottom - work.top) + 90;
    SetWindowPos(window, nullptr, 0, 0, wide, tall, SWP_NOMOVE | SWP_NOZORDER);
    app_center_window(window, owner);
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, work.left);
    EXPECT_EQ(rect.top, work.top);
    DestroyWindow(window);
    DestroyWindow(owner);
}

TEST_F(MainWindowTest, TabInTheInformationWindowAlternatesTextAndClose)
{
    ShowWindow(main(), SW_SHOW);
    app_show_information(L"About Kestrova", L"text", 520, 320);
    HWND information = g_shell.information_window;
    ASSERT_NE(information, nullptr);
    HWND text = GetDlgItem(information, APP_INFORMATION_TEXT_ID);
    HWND close = GetDlgItem(information, APP_INFORMATION_CLOSE_ID);
    MSG tab = {information, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};

    BYTE keys[256] = {};
    auto set_shift = [&](bool down) {
        GetKeyboardState(keys);
        keys[VK_SHIFT] = down ? 0x80 : 0;
        SetKeyboardState(keys);
    };
    // The focus nowhere inside it: Tab goes to Close, Shift+Tab to the text.
    // (Without a window manager another top-level window cannot keep the
    // focus from this one, so "nowhere" is no focus at all.)
    SetFocus(nullptr);
    set_shift(false);
    EXPECT_TRUE(app_dialog_navigation(information, &tab));
    EXPECT_EQ(GetFocus(), close);
    EXPECT_TRUE(app_dialog_navigation(information, &tab));
    EXPECT_EQ(GetFocus(), text);
    SetFocus(nullptr);
    set_shift(true);
    EXPECT_TRUE(app_dialog_navigation(information, &tab));
    EXPECT_EQ(GetFocus(), text);
    // From the text, Shift+Tab still goes to Close.
    EXPECT_TRUE(app_dialog_navigation(information, &tab));
    EXPECT_EQ(GetFocus(), close);
    set_shift(false);
}

}  // namespace
