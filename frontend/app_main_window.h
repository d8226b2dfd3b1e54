// The main window "Portavel": its menu, toolbar and status line, every command
// and key, play and pause with the game view, the enable rules, and the small
// window functions every tool window shares (status text, focus, dialog
// navigation, default font, centring).
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr wchar_t APP_MAIN_WINDOW_CLASS[] = L"BrackwynStaticRecompWindow";

// Control and command ids. A button and the menu item of the same command
// share its id.
enum AppCommand : int32_t {
    CMD_BROWSE_OR_RUN = 1001,
    CMD_RUN = 1002,
    CMD_PLAY_PAUSE = 1003,
    CMD_CONTROLLER_BINDINGS = 1004,
    CMD_AUDIO_SETTINGS = 1005,
    IDC_ROM_PATH = 1006,
    IDC_STATUS = 1007,
    CMD_EXIT = 1010,
    CMD_ABOUT = 1011,
    CMD_SETTINGS = 1012,
    CMD_SAVE_SNAPSHOT_WINDOW = 1013,
    CMD_LOAD_SNAPSHOT_WINDOW = 1014,
    CMD_RESET = 1018,
    CMD_BROWSE = 1019,
    CMD_FULL_SCREEN = 1020,
    CMD_CAPTURE_FRAME = 1021,
    CMD_AUTO_RUN = 1022,
    CMD_SAVE_CURRENT_SNAPSHOT = 1024,
    CMD_LOAD_CURRENT_SNAPSHOT = 1025,
};

inline constexpr wchar_t APP_PAUSED_TEXT[] = L"Paused. Choose Play or press Escape to continue.";

LRESULT CALLBACK main_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The menu bar with its File and Settings pop-ups (built once).
HMENU app_build_menu();

// Stop the game and leave the game view; text (or NULL) becomes the status.
void app_pause(const wchar_t* text);
// Run the game and enter the game view; nothing without a core.
void app_play();
// Enable, check and label the controls and menu items by the enable rules.
void app_update_command_states();
// The enable rule of one command (a toolbar control or a menu item) as
// app_update_command_states applies it; the hot keys follow the same rule.
// For a command that is both a toolbar control and a menu item, both rules
// must allow it.
bool app_command_enabled(int32_t command);
// Bring the main window forward and focus window when it is an enabled,
// visible part of it, else the main window itself.
void app_restore_focus(HWND window);
// Tab navigation and dialog keys for window; true when the message was
// handled.
bool app_dialog_navigation(HWND window, const MSG* message);
// WM_SETFONT with the controls' font (the default GUI font's face at 8 points
// for the windows' DPI), redraw on.
void app_set_default_font(HWND control);
// The three ways to close the Welcome and Information windows: WM_CLOSE,
// Escape and a WM_COMMAND from their Close button close_id each destroy
// window. True when message was one of them (and window is gone).
bool app_destroy_on_close(HWND window, UINT message, WPARAM wparam, int32_t close_id);
// The status line: set and announced with EVENT_OBJECT_VALUECHANGE.
void app_set_status(const wchar_t* text);
// A failed action: on the status line, and while the game plays in the
// title bar and over the top of the picture too (the status line is hidden
// then), until the game pauses, when the status line shows it in place of
// the pause's text, or a newer status replaces it.
void app_report_failure(const wchar_t* text);
// The failure app_report_failure shows over the running game; null when
// there is none.
const wchar_t* app_current_notice();
// The status line from UTF-8 text. NULL, an empty text or a failed
// conversion give an empty status; a text longer than 511 characters is cut
// there (at a whole character).
void app_set_status_utf8(const char* text);
// Show or hide the toolbar controls and the status line.
void app_show_controls(bool show);
// Centre window over owner (or the screen), kept inside the monitor's work
// area; neither resized nor activated.
void app_center_window(HWND window, HWND owner);
// The work area of the monitor nearest window (the primary monitor's for
// null): where every window must fit whatever the DPI.
RECT app_work_area(HWND window);
// SetFocus and announce the move with EVENT_OBJECT_FOCUS.
void app_focus_control(HWND control);
