// The main window: controls, menu, commands, keys, play and pause, the enable
// rules and the shared window functions.
#include "frontend/app_main_window.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "core/static_core.h"
#include "frontend/app_audio.h"
#include "frontend/app_dpi.h"
#include "frontend/app_dialogs.h"
#include "frontend/app_information.h"
#include "frontend/app_screenshot.h"
#include "frontend/app_snapshot.h"
#include "frontend/app_shell.h"
#include "frontend/app_welcome.h"
#include "frontend/audio_settings_window.h"
#include "frontend/bindings.h"
#include "frontend/frame.h"
#include "frontend/loader.h"

namespace {

// One toolbar control of the table: its rectangle, class, text and style.
struct ControlSpec {
    int32_t id;
    const wchar_t* class_name;
    const wchar_t* text;
    DWORD style;
    int x, y, width, height;
    HWND ShellState::*handle;
};

// The toolbar's access keys are its own: none is a menu's (F, S) and no two
// controls share one, so Alt+F and Alt+S open the menus.
constexpr ControlSpec kControls[] = {
    {CMD_BROWSE_OR_RUN, L"BUTTON", L"&Browse", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 8, 8, 92, 30,
     &ShellState::browse_run_button},
    {CMD_PLAY_PAUSE, L"BUTTON", L"&Play", WS_VISIBLE | WS_TABSTOP, 106, 8, 72, 30, &ShellState::play_button},
    {CMD_RESET, L"BUTTON", L"R&eset", WS_VISIBLE | WS_TABSTOP, 184, 8, 66, 30, &ShellState::reset_button},
    {CMD_AUDIO_SETTINGS, L"BUTTON", L"&Audio", WS_VISIBLE | WS_TABSTOP, 256, 8, 66, 30, &ShellState::audio_button},
    {CMD_SETTINGS, L"BUTTON", L"Se&ttings", WS_VISIBLE | WS_TABSTOP, 328, 8, 82, 30, &ShellState::settings_button},
    {CMD_CONTROLLER_BINDINGS, L"BUTTON", L"&Controls", WS_VISIBLE | WS_TABSTOP, 416, 8, 62, 30,
     &ShellState::controls_button},
    {CMD_FULL_SCREEN, L"BUTTON", L"F&ull screen", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 488, 10, 112, 26,
     &ShellState::full_screen_check},
    {CMD_AUTO_RUN, L"BUTTON", L"Auto-Ru&n", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 610, 10, 88, 26,
     &ShellState::auto_run_check},
    {IDC_ROM_PATH, L"EDIT", L"", ES_AUTOHSCROLL, 0, 0, 1, 1, &ShellState::rom_path_edit},
    // A status too long for the line shows an ellipsis where it is cut, and
    // keeps the end of a path, where a file's name is.
    {IDC_STATUS, L"STATIC", L"Browse for the required Kestrova ROM.",
     WS_VISIBLE | SS_NOPREFIX | SS_CENTERIMAGE | SS_PATHELLIPSIS, 12,
     48, 1000, 24,
     &ShellState::status_line},
};
// The first eight entries are the toolbar that the game view hides.
constexpr int kToolbarControls = 8;

constexpr wchar_t kAboutText[] =
    L"F1 - Open the Welcome window\r\n"
    L"\r\n"
    L"Kestrova (SNES) Static Recompilation\r\n"
    L"Version 1.0.0\r\n"
    L"\r\n"
    L"Title: Kestrova\r\n"
    L"Region: Europe PAL\r\n"
    L"File type: .sfc";

bool core_loaded()
{
    return g_shell.current_core != nullptr;
}

bool rom_path_has_text()
{
    return g_shell.rom_path_edit && GetWindowTextLengthW(g_shell.rom_path_edit) > 0;
}

bool is_checked(HWND check_box)
{
    return check_box && SendMessageW(check_box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void set_check(HWND check_box, bool checked)
{
    if (check_box) {
        SendMessageW(check_box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

// Set a button's label and announce the change of its name.
void set_label(HWND control, const wchar_t* text)
{
    if (!control) {
        return;
    }
    SetWindowTextW(control, text);
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

void enable_control(HWND control, bool enabled)
{
    if (control) {
        EnableWindow(control, enabled ? TRUE : FALSE);
    }
}

void enable_menu_item(int32_t command, bool enabled)
{
    if (g_shell.menu) {
        EnableMenuItem(g_shell.menu, static_cast<UINT>(command), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    }
}

void check_menu_item(int32_t command, bool checked)
{
    if (g_shell.menu) {
        CheckMenuItem(g_shell.menu, static_cast<UINT>(command), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    }
}

// Whether a new load may replace what is loaded: nothing is, or the core
// stopped fail-closed and only a new load or Reset can make it run again.
bool load_allowed()
{
    return !core_loaded() || g_shell.core_stopped;
}

// Whether Browse and Run can lead anywhere: a build without the game runs
// no ROM, so they stay disabled there (F7 still says why).
bool can_run_a_rom()
{
    return core_program_present() != 0;
}

// The toolbar's enable rules (the buttons and check boxes).
bool toolbar_enabled(int32_t id)
{
    bool busy = loader_is_busy();
    switch (id) {
    case CMD_BROWSE_OR_RUN:
        return !busy && load_allowed() && can_run_a_rom();
    case CMD_PLAY_PAUSE:
    case CMD_RESET:
        return !busy && core_loaded();
    case CMD_CONTROLLER_BINDINGS:
        return true;
    case CMD_AUDIO_SETTINGS:
    case CMD_SETTINGS:
    case CMD_FULL_SCREEN:
    case CMD_AUTO_RUN:
        return !busy;
    default:
        return true;
    }
}

// The menu's enable rules; every item not named here is always enabled.
bool menu_item_enabled(int32_t command)
{
    bool busy = loader_is_busy();
    switch (command) {
    case CMD_BROWSE:
        return !busy && load_allowed() && can_run_a_rom();
    case CMD_RUN:
        return !busy && rom_path_has_text() && load_allowed() && can_run_a_rom();
    case CMD_PLAY_PAUSE:
    case CMD_RESET:
        return !busy && core_loaded();
    case CMD_AUDIO_SETTINGS:
    case CMD_SETTINGS:
        return !busy;
    default:
        return true;
    }
}

// Every command of the menu bar.
constexpr int32_t kMenuCommands[] = {
    CMD_BROWSE,        CMD_RUN,          CMD_PLAY_PAUSE,         CMD_RESET,
    CMD_SAVE_CURRENT_SNAPSHOT, CMD_LOAD_CURRENT_SNAPSHOT, CMD_SAVE_SNAPSHOT_WINDOW, CMD_LOAD_SNAPSHOT_WINDOW,
    CMD_CAPTURE_FRAME, CMD_EXIT,         CMD_SETTINGS,           CMD_CONTROLLER_BINDINGS,
    CMD_AUDIO_SETTINGS, CMD_FULL_SCREEN, CMD_AUTO_RUN,           CMD_ABOUT,
};

void create_controls(HWND window)
{
    for (const ControlSpec& spec : kControls) {
        HWND control = CreateWindowExW(0, spec.class_name, spec.text, WS_CHILD | spec.style, app_dpi_scale(spec.x),
                                       app_dpi_scale(spec.y), app_dpi_scale(spec.width),
                                       app_dpi_scale(spec.height), window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), g_shell.instance,
                                       nullptr);
        g_shell.*spec.handle = control;
        app_set_default_font(control);
    }
    set_check(g_shell.full_screen_check, false);
    set_check(g_shell.auto_run_check, false);
}

// WM_SIZE outside the game view: the toolbar back to its rectangles, the
// Auto-Run box wider when there is room, the status line across the window.
void layout_controls(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    int width = client.right - client.left;
    auto s = app_dpi_scale;
    for (int i = 0; i < kToolbarControls; ++i) {
        const ControlSpec& spec = kControls[i];
        HWND control = g_shell.*spec.handle;
        int control_width = spec.width;
        if (spec.id == CMD_AUTO_RUN) {
            control_width = width > s(820) ? 88 : 82;
        }
        if (control) {
            MoveWindow(control, s(spec.x), s(spec.y), s(control_width), s(spec.height), TRUE);
        }
    }
    if (g_shell.status_line) {
        MoveWindow(g_shell.status_line, s(12), s(48), width - s(24), s(24), TRUE);
    }
}

void toggle_play()
{
    if (g_shell.paused) {
        app_play();
    } else {
        app_pause(APP_PAUSED_TEXT);
    }
}

// Reset: power the loaded machine on again and play from the cold-reset
// state; a failure keeps the core loaded and paused.
void reset_core()
{
    if (!core_loaded()) {
        return;
    }
    app_pause(nullptr);
    audio_close(&g_shell.audio);
    core_clear_audio_queue(g_shell.current_core);
    char error[256] = {};
    if (!core_reset(g_shell.current_core, error, sizeof error)) {
        if (error[0]) {
            app_set_status_utf8(error);
        } else {
            app_set_status(L"Unable to reset the ROM.");
        }
        MessageBoxW(g_shell.main_window, L"The ROM could not be reset.", APP_MESSAGE_TITLE, MB_ICONERROR);
        app_restart_audio(app_audio_shell(), 1);
        app_update_command_states();
        return;
    }
    app_restart_audio(app_audio_shell(), 1);
    g_shell.core_stopped = 0;
    g_shell.loaded_slot = -1;
    frame_clear_statistics();
    app_set_status(L"ROM returned to the real cold-reset frame.");
    InvalidateRect(g_shell.main_window, nullptr, TRUE);
    app_play();
}

// Full screen and Auto-Run: a menu click flips the check box first (a click
// on the box has flipped it already); the setting follows the box and is
// written.
void toggle_option(int32_t command, LPARAM lparam)
{
    HWND check_box = command == CMD_FULL_SCREEN ? g_shell.full_screen_check : g_shell.auto_run_check;
    if (lparam == 0) {
        set_check(check_box, !is_checked(check_box));
    }
    bool checked = is_checked(check_box);
    if (command == CMD_FULL_SCREEN) {
        g_shell.frontend_settings.full_screen_on_play = checked ? 1 : 0;
        std::wstring why;
        if (!settings_save_frontend(&g_shell.frontend_settings, &g_shell.settings_on_file, g_shell.settings_path,
                                    &why)) {
            app_set_status((L"Full screen changed, but the settings file could not be written. " + why).c_str());
        }
        app_update_command_states();
    } else {
        g_shell.frontend_settings.auto_run_on_load = checked ? 1 : 0;
        std::wstring why;
        if (!settings_save_frontend(&g_shell.frontend_settings, &g_shell.settings_on_file, g_shell.settings_path,
                                    &why)) {
            app_set_status((L"Auto-Run changed, but the settings file could not be written. " + why).c_str());
        } else {
            app_set_status(checked ? L"Auto-Run enabled for the next launch."
                                   : L"Auto-Run disabled. Adjacent ROMs will load and wait for Play.");
        }
        app_update_command_states();
    }
}

LRESULT on_command(HWND window, WPARAM wparam, LPARAM lparam)
{
    int32_t command = LOWORD(wparam);
    switch (command) {
    case CMD_BROWSE_OR_RUN:
        if (rom_path_has_text()) {
            loader_start();
        } else {
            loader_browse_for_rom();
        }
        return 0;
    case CMD_RUN:
        if (load_allowed()) {
            loader_start();
        }
        return 0;
    case CMD_PLAY_PAUSE:
        if (core_loaded()) {
            toggle_play();
        }
        return 0;
    case CMD_CONTROLLER_BINDINGS:
        app_run_bindings_dialog();
        return 0;
    case CMD_AUDIO_SETTINGS:
        audio_dialog_run(app_audio_shell());
        return 0;
    case CMD_EXIT:
        SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    case CMD_ABOUT:
        if (g_shell.information_window) {
            DestroyWindow(g_shell.information_window);
        }
        app_show_information(L"About Kestrova", kAboutText, 520, 320);
        return 0;
    case CMD_SETTINGS:
        app_run_settings_dialog();
        return 0;
    case CMD_SAVE_SNAPSHOT_WINDOW:
        snapshot_window_run(1);
        return 0;
    case CMD_LOAD_SNAPSHOT_WINDOW:
        snapshot_window_run(0);
        return 0;
    case CMD_RESET:
        reset_core();
        return 0;
    case CMD_BROWSE:
        loader_browse_for_rom();
        return 0;
    case CMD_FULL_SCREEN:
    case CMD_AUTO_RUN:
        toggle_option(command, lparam);
        return 0;
    case CMD_CAPTURE_FRAME:
        screenshot_capture();
        return 0;
    case CMD_SAVE_CURRENT_SNAPSHOT:
        snapshot_save_current();
        return 0;
    case CMD_LOAD_CURRENT_SNAPSHOT:
        snapshot_load_current();
        return 0;
    default:
        return DefWindowProcW(window, WM_COMMAND, wparam, lparam);
    }
}

// Whether the keyboard drives the pad right now: a running game with the
// focus on the main window itself.
bool pad_keys_active(HWND window)
{
    return core_loaded() && !g_shell.paused && GetFocus() == window &&
           pad_keyboard_allowed(&g_shell.frontend_settings, &g_shell.gamepad);
}

// The opposite direction of a pad bit, none for the buttons.
uint16_t opposite_direction(uint16_t bit)
{
    switch (bit) {
    case SNES_PAD_UP:
        return SNES_PAD_DOWN;
    case SNES_PAD_DOWN:
        return SNES_PAD_UP;
    case SNES_PAD_LEFT:
        return SNES_PAD_RIGHT;
    case SNES_PAD_RIGHT:
        return SNES_PAD_LEFT;
    default:
        return 0;
    }
}

// WM_KEYDOWN: the hot keys first (each acts only while the command it stands
// for is enabled, so a load in progress blocks the same keys as the
// controls), then the pad.
LRESULT on_key_down(HWND window, WPARAM wparam, LPARAM lparam)
{
    bool repeat = (lparam & (1 << 30)) != 0;
    switch (wparam) {
    case VK_ESCAPE:
        if (!repeat && core_loaded() && app_command_enabled(CMD_PLAY_PAUSE)) {
            toggle_play();
        }
        return 0;
    case VK_F1:
        app_show_welcome(0);
        return 0;
    case VK_F2:
        if (app_command_enabled(CMD_SAVE_SNAPSHOT_WINDOW)) {
            snapshot_window_run(1);
        }
        return 0;
    case VK_F3:
        if (app_command_enabled(CMD_LOAD_SNAPSHOT_WINDOW)) {
            snapshot_window_run(0);
        }
        return 0;
    case VK_F4:
        if (app_command_enabled(CMD_SETTINGS)) {
            app_run_settings_dialog();
        }
        return 0;
    case VK_F5:
        if (app_command_enabled(CMD_CONTROLLER_BINDINGS)) {
            app_run_bindings_dialog();
        }
        return 0;
    case VK_F6:
        if (app_command_enabled(CMD_AUDIO_SETTINGS)) {
            audio_dialog_run(app_audio_shell());
        }
        return 0;
    case VK_F7:
        if (load_allowed()) {
            loader_start();
        }
        return 0;
    case VK_F8:
        screenshot_capture();
        return 0;
    case '1':
        snapshot_save_current();
        return 0;
    case '2':
        snapshot_load_current();
        return 0;
    default:
        break;
    }
    if (pad_keys_active(window)) {
        uint16_t bit = bindings_key_to_pad_bit(&g_shell.frontend_settings, static_cast<int32_t>(wparam));
        if (bit) {
            pad_press(&g_shell.pad, bit, opposite_direction(bit), repeat ? 1 : 0);
            return 0;
        }
    }
    return DefWindowProcW(window, WM_KEYDOWN, wparam, lparam);
}

LRESULT on_key_up(HWND window, WPARAM wparam, LPARAM lparam)
{
    if (pad_keys_active(window)) {
        uint16_t bit = bindings_key_to_pad_bit(&g_shell.frontend_settings, static_cast<int32_t>(wparam));
        if (bit) {
            pad_release(&g_shell.pad, bit);
            return 0;
        }
    }
    return DefWindowProcW(window, WM_KEYUP, wparam, lparam);
}

// WM_CLOSE: deferred while a load runs; otherwise the exit save and the
// window's end.
void on_close(HWND window)
{
    if (loader_is_busy()) {
        g_shell.close_pending = 1;
        app_set_status(L"Closing after the current ROM load finishes...");
        app_update_command_states();
        // A load that does not finish soon must not keep the program open.
        SetTimer(window, LOADER_CLOSE_TIMER, LOADER_CLOSE_WAIT_MS, nullptr);
        return;
    }
    g_shell.closing = 1;
    settings_save_on_exit();
    DestroyWindow(window);
}

// WM_DESTROY: the shutdown in its order.
void on_destroy()
{
    settings_save_on_exit();
    if (g_shell.frame_timer) {
        CancelWaitableTimer(g_shell.frame_timer);
    }
    if (g_shell.main_window) {
        KillTimer(g_shell.main_window, FRAME_PACING_FALLBACK_TIMER);
    }
    app_stop_audio(app_audio_shell());
    KillTimer(g_shell.main_window, LOADER_CLOSE_TIMER);
    if (g_shell.loader_thread) {
        // Not for ever: a loader still reading after this is left to end
        // with the process (its post then fails and it frees its result).
        WaitForSingleObject(g_shell.loader_thread, LOADER_END_WAIT_MS);
        CloseHandle(g_shell.loader_thread);
        g_shell.loader_thread = nullptr;
    }
    core_destroy(g_shell.current_core);
    g_shell.current_core = nullptr;
    gamepad_shutdown(&g_shell.gamepad);
    PostQuitMessage(0);
}

// The failure shown over the game is gone: the title and the picture lose it.
void clear_notice()
{
    g_shell.notice[0] = L'\0';
    frame_update_title();
    if (g_shell.main_window && g_shell.game_view) {
        InvalidateRect(g_shell.main_window, nullptr, FALSE);
    }
}

// A control of the main window that can take the focus.
bool focusable_control(HWND control)
{
    HWND main = g_shell.main_window;
    return control && main && IsChild(main, control) && IsWindowEnabled(control) && IsWindowVisible(control);
}

// The game runs with the keyboard focus on the main window itself (the pad
// reads it there); at any other time the focus belongs on a control.
bool game_takes_keys()
{
    return core_loaded() && !g_shell.paused;
}

// The control the main window's focus goes to when it has none of its own:
// the last one focused, else Browse/Run, else Play; null while none of them
// can take it (a load disables them; the command states that follow it
// place the focus then).
HWND default_focus_control()
{
    for (HWND control : {g_shell.main_focus, g_shell.browse_run_button, g_shell.play_button}) {
        if (focusable_control(control)) {
            return control;
        }
    }
    return nullptr;
}

// Outside the game, a focus left on nothing, on the main window itself or on
// a control just disabled goes on to the default control; only while the
// main window is the active one, so no other window loses the focus.
void settle_focus()
{
    HWND main = g_shell.main_window;
    if (!main || g_shell.closing || game_takes_keys() || GetActiveWindow() != main) {
        return;
    }
    HWND focus = GetFocus();
    if (focus && focus != main && (!IsChild(main, focus) || IsWindowEnabled(focus))) {
        return;
    }
    if (HWND control = default_focus_control()) {
        app_focus_control(control);
    }
}

// The pause itself; with take_focus false (the user switched to another
// program) nothing in it activates the main window or takes the focus back.
void pause_game(const wchar_t* text, bool take_focus)
{
    audio_pause(&g_shell.audio);
    g_shell.paused = 1;
    pad_clear(&g_shell.pad);
    g_shell.gamepad_pad = 0;

    HWND window = g_shell.main_window;
    if (g_shell.game_view && window) {
        if (g_shell.borderless) {
            SetWindowLongW(window, GWL_STYLE, g_shell.saved_style);
            SetWindowLongW(window, GWL_EXSTYLE, g_shell.saved_ex_style);
            SetWindowPos(window, nullptr, 0, 0, 0, 0,
                         SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
            g_shell.borderless = 0;
        }
        WINDOWPLACEMENT placement = g_shell.saved_placement;
        if (!take_focus) {
            // The normal and maximised show commands both activate.
            placement.showCmd = placement.showCmd == SW_SHOWMAXIMIZED ? SW_SHOWNA : SW_SHOWNOACTIVATE;
        }
        SetWindowPlacement(window, &placement);
        SetMenu(window, g_shell.menu);
        app_show_controls(true);
        g_shell.game_view = 0;
        DrawMenuBar(window);
        InvalidateRect(window, nullptr, TRUE);
    }

    if (window) {
        SetWindowTextW(window, APP_MAIN_TITLE);
    }
    // A failure shown over the game stays in sight on the status line, in
    // place of the pause's own text, until the next outcome replaces it.
    if (g_shell.notice[0]) {
        app_set_status(g_shell.notice);
        g_shell.notice[0] = L'\0';
    } else if (text) {
        app_set_status(text);
    }
    app_update_command_states();
    if (take_focus) {
        app_focus_control(g_shell.play_button);
    } else if (window && GetFocus() == window) {
        // Back in this program, the main window's own focus moves on to Play.
        g_shell.main_focus = g_shell.play_button;
    }
}

}  // namespace

bool app_command_enabled(int32_t command)
{
    return menu_item_enabled(command) && toolbar_enabled(command);
}

LRESULT CALLBACK main_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CREATE:
        g_shell.main_window = window;
        create_controls(window);
        app_update_command_states();
        return 0;
    case WM_SIZE:
        if (!g_shell.game_view) {
            layout_controls(window);
        }
        // The picture's size and place follow the client area, also while
        // paused, when no new frame would repaint it.
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_GETMINMAXINFO: {
        // No larger than the work area: at a high DPI on a small screen the
        // scaled minimum would push the frame off it.
        MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const RECT work = app_work_area(window);
        info->ptMinTrackSize.x = std::min<LONG>(app_dpi_scale(820), work.right - work.left);
        info->ptMinTrackSize.y = std::min<LONG>(app_dpi_scale(580), work.bottom - work.top);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        frame_paint(window);
        return 0;
    case WM_KILLFOCUS:
        pad_clear(&g_shell.pad);
        g_shell.gamepad_pad = 0;
        if (g_shell.frontend_settings.pause_on_focus_loss && core_loaded() && !g_shell.paused) {
            pause_game(L"Paused because the portavel lost keyboard focus.", false);
        }
        return 0;
    case WM_SETFOCUS:
        // Outside the game the main window itself takes no keys (Enter and
        // Space would do nothing): its focus goes on to a control.
        if (!game_takes_keys() && GetFocus() == window) {
            if (HWND control = default_focus_control()) {
                app_focus_control(control);
            }
        }
        return 0;
    case WM_ACTIVATE:
        // The control that had the focus gets it back on return.
        if (LOWORD(wparam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(window, focus)) {
                g_shell.main_focus = focus;
            }
        }
        break;
    case WM_GETOBJECT:
        if (core_loaded() && !g_shell.paused) {
            return 0;
        }
        break;
    case WM_KEYDOWN:
        return on_key_down(window, wparam, lparam);
    case WM_KEYUP:
        return on_key_up(window, wparam, lparam);
    case WM_COMMAND:
        return on_command(window, wparam, lparam);
    case WM_CLOSE:
        on_close(window);
        return 0;
    case WM_ENDSESSION:
        if (wparam) {
            settings_save_on_exit();
        }
        return 0;
    case WM_DESTROY:
        on_destroy();
        return 0;
    case WM_TIMER:
        // The window timer that stands in when the frame timer cannot be set.
        if (wparam == FRAME_PACING_FALLBACK_TIMER) {
            KillTimer(window, FRAME_PACING_FALLBACK_TIMER);
            frame_tick();
            return 0;
        }
        if (wparam == LOADER_CLOSE_TIMER) {
            KillTimer(window, LOADER_CLOSE_TIMER);
            loader_give_up_for_close();
            return 0;
        }
        break;
    case WM_APP_LOADER_RESULT:
        loader_handle_result(reinterpret_cast<LoadResult*>(lparam));
        return 0;
    case WM_APP_CONTINUE_STARTUP:
        app_complete_startup();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HMENU app_build_menu()
{
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    HMENU settings = CreatePopupMenu();
    if (!bar || !file || !settings) {
        return bar;
    }
    AppendMenuW(file, MF_STRING, CMD_BROWSE, L"&Browse ROM...");
    AppendMenuW(file, MF_STRING, CMD_RUN, L"&Run\tF7");
    AppendMenuW(file, MF_STRING, CMD_PLAY_PAUSE, L"&Play\tEscape");
    AppendMenuW(file, MF_STRING, CMD_RESET, L"&Reset ROM");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, CMD_SAVE_CURRENT_SNAPSHOT, L"Save Current Snapshot\t1");
    AppendMenuW(file, MF_STRING, CMD_LOAD_CURRENT_SNAPSHOT, L"Load Current Snapshot\t2");
    AppendMenuW(file, MF_STRING, CMD_SAVE_SNAPSHOT_WINDOW, L"Save Snapshot...\tF2");
    AppendMenuW(file, MF_STRING, CMD_LOAD_SNAPSHOT_WINDOW, L"Load Snapshot...\tF3");
    AppendMenuW(file, MF_STRING, CMD_CAPTURE_FRAME, L"Capture Game Frame\tF8");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, CMD_EXIT, L"E&xit\tAlt+F4");
    AppendMenuW(settings, MF_STRING, CMD_SETTINGS, L"&Settings...\tF4");
    AppendMenuW(settings, MF_STRING, CMD_CONTROLLER_BINDINGS, L"&Controller Bindings...\tF5");
    AppendMenuW(settings, MF_STRING, CMD_AUDIO_SETTINGS, L"&Audio Settings...\tF6");
    AppendMenuW(settings, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(settings, MF_STRING, CMD_FULL_SCREEN, L"Use &Full Screen When Playing");
    AppendMenuW(settings, MF_STRING, CMD_AUTO_RUN, L"&Auto-Run at Startup");
    AppendMenuW(settings, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(settings, MF_STRING, CMD_ABOUT, L"&About");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(settings), L"&Settings");
    return bar;
}

void app_pause(const wchar_t* text)
{
    pause_game(text, true);
}

void app_play()
{
    if (!core_loaded()) {
        return;
    }
    g_shell.paused = 0;
    frame_update_title();
    pad_clear(&g_shell.pad);
    g_shell.gamepad_pad = 0;
    audio_resume(&g_shell.audio);
    frame_reset_deadline();

    app_set_status(audio_is_open(&g_shell.audio)
                       ? L"Kestrova is running."
                       : L"Running generated static code. Audio output is disabled in Audio Settings.");
    app_update_command_states();

    HWND window = g_shell.main_window;
    if (window && !g_shell.game_view) {
        g_shell.saved_style = GetWindowLongW(window, GWL_STYLE);
        g_shell.saved_ex_style = GetWindowLongW(window, GWL_EXSTYLE);
        g_shell.saved_placement.length = sizeof g_shell.saved_placement;
        GetWindowPlacement(window, &g_shell.saved_placement);
        app_show_controls(false);
        SetMenu(window, nullptr);
        g_shell.game_view = 1;
        if (is_checked(g_shell.full_screen_check)) {
            MONITORINFO monitor = {};
            monitor.cbSize = sizeof monitor;
            HMONITOR handle = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
            if (handle && GetMonitorInfoW(handle, &monitor)) {
                SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
                SetWindowLongW(window, GWL_EXSTYLE, g_shell.saved_ex_style & ~WS_EX_WINDOWEDGE);
                const RECT& area = monitor.rcMonitor;
                SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                             SWP_SHOWWINDOW | SWP_FRAMECHANGED);
                g_shell.borderless = 1;
            }
        } else {
            ShowWindow(window, SW_MAXIMIZE);
        }
        InvalidateRect(window, nullptr, TRUE);
    }
    app_restore_focus(window);
}

void app_update_command_states()
{
    enable_control(g_shell.browse_run_button, toolbar_enabled(CMD_BROWSE_OR_RUN));
    enable_control(g_shell.play_button, toolbar_enabled(CMD_PLAY_PAUSE));
    enable_control(g_shell.reset_button, toolbar_enabled(CMD_RESET));
    enable_control(g_shell.controls_button, toolbar_enabled(CMD_CONTROLLER_BINDINGS));
    enable_control(g_shell.audio_button, toolbar_enabled(CMD_AUDIO_SETTINGS));
    enable_control(g_shell.settings_button, toolbar_enabled(CMD_SETTINGS));
    enable_control(g_shell.full_screen_check, toolbar_enabled(CMD_FULL_SCREEN));
    enable_control(g_shell.auto_run_check, toolbar_enabled(CMD_AUTO_RUN));

    for (int32_t command : kMenuCommands) {
        enable_menu_item(command, menu_item_enabled(command));
    }

    set_label(g_shell.browse_run_button, rom_path_has_text() ? L"&Run" : L"&Browse");
    set_label(g_shell.play_button, L"&Play");
    check_menu_item(CMD_FULL_SCREEN, is_checked(g_shell.full_screen_check));
    check_menu_item(CMD_AUTO_RUN, is_checked(g_shell.auto_run_check));
    if (!g_shell.game_view && g_shell.main_window) {
        DrawMenuBar(g_shell.main_window);
        // The picture's prompt follows the state.
        InvalidateRect(g_shell.main_window, nullptr, FALSE);
    }
    settle_focus();
}

bool app_destroy_on_close(HWND window, UINT message, WPARAM wparam, int32_t close_id)
{
    bool close = message == WM_CLOSE || (message == WM_KEYDOWN && wparam == VK_ESCAPE) ||
                 (message == WM_COMMAND && LOWORD(wparam) == close_id);
    if (close) {
        DestroyWindow(window);
    }
    return close;
}

void app_focus_control(HWND control)
{
    if (!control) {
        return;
    }
    if (g_shell.main_window && IsChild(g_shell.main_window, control)) {
        g_shell.main_focus = control;
    }
    SetFocus(control);
    NotifyWinEvent(EVENT_OBJECT_FOCUS, control, OBJID_CLIENT, CHILDID_SELF);
}

void app_restore_focus(HWND window)
{
    HWND main = g_shell.main_window;
    if (g_shell.closing || !main) {
        return;
    }
    SetForegroundWindow(main);
    SetActiveWindow(main);
    HWND target = main;
    if (window && (window == main || IsChild(main, window)) && IsWindowEnabled(window) && IsWindowVisible(window)) {
        target = window;
    }
    if (target == main && !game_takes_keys()) {
        if (HWND control = default_focus_control()) {
            target = control;
        }
    }
    app_focus_control(target);
}

RECT app_work_area(HWND window)
{
    return app_dpi_work_area(window);
}

namespace {

// The access key of a control's text: the character after its first lone
// '&' ("&&" is a literal ampersand), upper-cased; 0 when it has none.
wchar_t access_key_of(HWND control)
{
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    for (const wchar_t* c = text; c[0] && c[1]; ++c) {
        if (c[0] == L'&') {
            if (c[1] != L'&') {
                return static_cast<wchar_t>(std::towupper(c[1]));
            }
            ++c;
        }
    }
    return 0;
}

// A text that only names the control after it: a static text that shows
// its '&' as an access key, or a group box.
bool is_label(HWND control)
{
    const LRESULT code = SendMessageW(control, WM_GETDLGCODE, 0, 0);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    if (code & DLGC_STATIC) {
        return (style & SS_NOPREFIX) == 0;
    }
    return (code & DLGC_BUTTON) && (style & BS_TYPEMASK) == BS_GROUPBOX;
}

// The child of window that holds the focus, or null.
HWND focused_child(HWND window)
{
    HWND focus = GetFocus();
    while (focus && GetParent(focus) != window) {
        focus = IsChild(window, focus) ? GetParent(focus) : nullptr;
    }
    return focus;
}

// A label's access key moves the focus to the control it names, the next
// tab stop after it, as the dialog manager does: the window system's own
// search moves it only in a dialog box, which these windows are not. The
// search starts after the focused control and wraps, so labels that share
// a key take turns. A button's key is left to the dialog manager, which
// clicks it. True when a label took the key.
bool label_access_key(HWND window, wchar_t key)
{
    key = static_cast<wchar_t>(std::towupper(key));
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    const size_t count = children.size();
    const HWND start = focused_child(window);
    size_t after = 0;
    while (after < count && children[after] != start) {
        ++after;
    }
    // From the control after the focused one (the first when none is
    // focused), through every child once.
    for (size_t step = 1; step <= count; ++step) {
        HWND control = children[(after + step) % count];
        if (!IsWindowVisible(control) || !IsWindowEnabled(control) || access_key_of(control) != key) {
            continue;
        }
        if (!is_label(control)) {
            return false;
        }
        HWND target = GetNextDlgTabItem(window, control, FALSE);
        if (target && target != control) {
            app_focus_control(target);
        }
        return true;
    }
    return false;
}

// Whether a character message may be an access key: Alt with a key, or a
// plain key while the focused control takes no characters itself.
bool may_be_access_key(const MSG* message)
{
    if (message->message == WM_SYSCHAR) {
        return true;
    }
    if (message->message != WM_CHAR || message->wParam < L' ') {
        return false;
    }
    HWND focus = GetFocus();
    return focus && (SendMessageW(focus, WM_GETDLGCODE, message->wParam, reinterpret_cast<LPARAM>(message)) &
                     (DLGC_WANTCHARS | DLGC_WANTMESSAGE)) == 0;
}

}  // namespace

bool app_dialog_navigation(HWND window, const MSG* message)
{
    if (!window || !message) {
        return false;
    }
    if (message->message == WM_KEYDOWN && message->wParam == VK_TAB && IsWindow(window) && IsWindowVisible(window) &&
        IsWindowEnabled(window)) {
        HWND focus = GetFocus();
        bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        HWND target = nullptr;
        if (window == g_shell.information_window) {
            HWND text = GetDlgItem(window, APP_INFORMATION_TEXT_ID);
            HWND close = GetDlgItem(window, APP_INFORMATION_CLOSE_ID);
            if (text && close) {
                if (focus == text) {
                    target = close;
                } else if (focus == close) {
                    target = text;
                } else {
                    target = shift ? text : close;
                }
            }
        } else if (focus && (focus == window || IsChild(window, focus))) {
            // GetNextDlgTabItem starts from the first or last tab stop when
            // the window itself has the focus.
            target = GetNextDlgTabItem(window, focus == window ? nullptr : focus, shift ? TRUE : FALSE);
        }
        if (!target || target == focus) {
            return false;
        }
        app_focus_control(target);
        return true;
    }
    if (may_be_access_key(message) && IsWindow(window) && (message->hwnd == window || IsChild(window, message->hwnd)) &&
        label_access_key(window, static_cast<wchar_t>(message->wParam))) {
        return true;
    }
    return IsDialogMessageW(window, const_cast<MSG*>(message)) != FALSE;
}

void app_set_default_font(HWND control)
{
    if (control) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(app_dpi_control_font()), TRUE);
    }
}

void app_set_status(const wchar_t* text)
{
    if (!g_shell.status_line) {
        return;
    }
    SetWindowTextW(g_shell.status_line, text ? text : L"");
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, g_shell.status_line, OBJID_CLIENT, CHILDID_SELF);
    // A newer outcome takes the place of a failure still shown over the game.
    if (g_shell.notice[0] && (!text || std::wcscmp(text, g_shell.notice) != 0)) {
        clear_notice();
    }
}

void app_report_failure(const wchar_t* text)
{
    app_set_status(text);
    if (!text || !text[0] || g_shell.paused || !g_shell.current_core) {
        return;
    }
    app_copy_text(g_shell.notice, sizeof g_shell.notice / sizeof g_shell.notice[0], text);
    frame_update_title();
    if (g_shell.main_window) {
        InvalidateRect(g_shell.main_window, nullptr, FALSE);
    }
}

const wchar_t* app_current_notice()
{
    return g_shell.notice[0] ? g_shell.notice : nullptr;
}

void app_set_status_utf8(const char* text)
{
    constexpr int kCapacity = 512;
    wchar_t status[kCapacity] = {};
    if (text && text[0]) {
        int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
        if (needed > 0 && needed <= kCapacity) {
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, status, kCapacity);
        } else if (needed > kCapacity) {
            // A long text is cut at 511 characters rather than lost; the cut
            // never separates the two halves of a surrogate pair.
            wchar_t* whole = static_cast<wchar_t*>(std::calloc(static_cast<size_t>(needed), sizeof(wchar_t)));
            if (whole && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, whole, needed) > 0) {
                int length = kCapacity - 1;
                if (whole[length - 1] >= 0xD800 && whole[length - 1] <= 0xDBFF) {
                    --length;
                }
                std::wmemcpy(status, whole, static_cast<size_t>(length));
                status[length] = L'\0';
            }
            std::free(whole);
        }
    }
    app_set_status(status);
}

void app_show_controls(bool show)
{
    for (int i = 0; i < kToolbarControls; ++i) {
        HWND control = g_shell.*kControls[i].handle;
        if (control) {
            ShowWindow(control, show ? SW_SHOW : SW_HIDE);
        }
    }
    if (g_shell.status_line) {
        ShowWindow(g_shell.status_line, show ? SW_SHOW : SW_HIDE);
    }
}

void app_center_window(HWND window, HWND owner)
{
    RECT rectangle = {};
    if (!window || !GetWindowRect(window, &rectangle)) {
        return;
    }
    RECT reference = {};
    bool has_owner = owner && GetWindowRect(owner, &reference);
    if (!has_owner) {
        reference = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    int width = rectangle.right - rectangle.left;
    int height = rectangle.bottom - rectangle.top;
    int x = reference.left + ((reference.right - reference.left) - width) / 2;
    int y = reference.top + ((reference.bottom - reference.top) - height) / 2;

    // The left and top edges win for a window larger than the work area, so
    // its title bar stays on the screen.
    const RECT work = app_work_area(has_owner ? owner : window);
    if (x + width > work.right) {
        x = work.right - width;
    }
    if (y + height > work.bottom) {
        y = work.bottom - height;
    }
    if (x < work.left) {
        x = work.left;
    }
    if (y < work.top) {
        y = work.top;
    }
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
}
