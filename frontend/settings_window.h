// The Settings window: the display and behaviour options of
// FrontendSettings (automatic start, pausing on focus loss, the picture's
// scale, full screen on Play, the FPS counter and the PAL frame lock). It
// runs modally through app_run_modal_window; Apply replaces the live record
// with the edited copy and closes, Close and the close box discard the edits.
#pragma once

#include <windows.h>

#include <cstdint>

struct FrontendSettings;

inline constexpr wchar_t SETTINGS_WINDOW_CLASS_NAME[] = L"BrackwynFrontendSettings";
inline constexpr wchar_t SETTINGS_WINDOW_TITLE[] = L"Kestrova Settings";
inline constexpr int SETTINGS_WINDOW_WIDTH = 560;
inline constexpr int SETTINGS_WINDOW_HEIGHT = 414;

// Control ids (3104 to 3107 are not used).
enum SettingsWindowControlId : int {
    IDC_SETTINGS_SCALE = 3101,
    IDC_SETTINGS_PAUSE_ON_FOCUS_LOSS = 3102,
    IDC_SETTINGS_AUTO_RUN = 3103,
    IDC_SETTINGS_APPLY = 3108,
    IDC_SETTINGS_CLOSE = 3109,
    IDC_SETTINGS_FULL_SCREEN = 3110,
    IDC_SETTINGS_FPS_COUNTER = 3111,
    IDC_SETTINGS_PAL_LOCK = 3112,
};

// Runs the window over owner with the live settings; 1 when they were applied.
int settings_window_show(HWND owner, HINSTANCE instance, FrontendSettings* settings);
// The procedure of class "BrackwynFrontendSettings".
LRESULT CALLBACK settings_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
