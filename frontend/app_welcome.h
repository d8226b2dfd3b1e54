// The Welcome window: the shortcut guide, shown at the first run before the
// main window appears and on F1. It acts modally (the main window is disabled
// while it is open) but is served by the main message loop, which gives it
// its keys: Tab toggles between the text and Close, Enter presses Close,
// Escape closes it.
#pragma once

#include <windows.h>

#include <cstdint>

struct WelcomeState;

inline constexpr wchar_t APP_WELCOME_CLASS[] = L"BrackwynGettingStartedWindow";
inline constexpr int32_t APP_WELCOME_CLOSE_ID = 5400;

// The guide, lines joined by CR LF; a build without the game ends it with
// what that build lacks instead of where to put the ROM.
extern const wchar_t APP_WELCOME_TEXT[];
extern const wchar_t APP_WELCOME_NO_GAME_TEXT[];
// The guide this build shows.
const wchar_t* app_welcome_text();

// Open the Welcome window, or raise it when it is open. first_run 1 saves
// WelcomeShown when it closes and completes start-up.
void app_show_welcome(int32_t first_run);
LRESULT CALLBACK welcome_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Place the title, the text and Close for the window's client size.
void app_welcome_layout(HWND window, WelcomeState* state);
// The window's size for a monitor's work area: 820 x 720 (at 96 dpi), each
// side cut to the work area less 32 when the work area is wider than 352
// (or taller than 392), else kept.
SIZE app_welcome_size(int work_width, int work_height);
// The text's subclass: Ctrl+A selects the whole text without a beep.
LRESULT CALLBACK welcome_edit_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                            UINT_PTR id, DWORD_PTR data);
