// The Controller Bindings window: the input source used for gameplay and the
// twelve keyboard and gamepad bindings, with a capture of the next key
// pressed (a key button) or of the next gamepad control pressed (a Change
// button, polled by timer 1). It runs modally through app_run_modal_window,
// whose loop delivers the key presses of a capture as private messages.
// Apply refuses a table with two equal entries; Cancel, Escape outside a
// capture and the close box discard every edit.
#pragma once

#include <windows.h>

#include <cstdint>

struct FrontendSettings;
struct Gamepad;
struct ToolWindowState;

inline constexpr wchar_t BINDINGS_WINDOW_CLASS_NAME[] = L"BrackwynControls";
inline constexpr wchar_t BINDINGS_WINDOW_TITLE[] = L"Kestrova Controller Bindings";
inline constexpr int BINDINGS_WINDOW_WIDTH = 760;
inline constexpr int BINDINGS_WINDOW_HEIGHT = 640;
// The gamepad capture's poll: this timer id, every 16 ms.
inline constexpr UINT_PTR BINDINGS_CAPTURE_TIMER = 1;
inline constexpr UINT BINDINGS_CAPTURE_PERIOD_MS = 16;

// Control ids; the key button and the Change button of row i are the base
// plus i.
enum BindingsWindowControlId : int {
    IDC_BINDINGS_KEY_BUTTON = 3200,
    IDC_BINDINGS_SOURCE = 3300,
    IDC_BINDINGS_STANDARD = 3301,
    IDC_BINDINGS_CLASSIC = 3302,
    IDC_BINDINGS_SNES_LAYOUT = 3303,
    IDC_BINDINGS_APPLY = 3304,
    IDC_BINDINGS_CANCEL = 3305,
    IDC_BINDINGS_STATUS = 3306,
    IDC_BINDINGS_CHANGE_BUTTON = 3400,
};

// Runs the window over owner with the live settings and the one gamepad; 1
// when the settings were applied.
int bindings_show(HWND owner, HINSTANCE instance, FrontendSettings* settings, Gamepad* gamepad);
// The procedure of class "BrackwynControls".
LRESULT CALLBACK bindings_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Shows the rows, headers, help and preset buttons of the mode the source
// list selects (keyboard or gamepad), their texts and enables; outside a
// capture also the status text for the mode and the gamepad's presence.
void bindings_refresh(ToolWindowState* state);
// The key's name for display: the platform's name of its scan code (arrow
// keys as extended keys), "VK %u" when it has none.
void bindings_key_name(int32_t virtual_key, wchar_t* buffer, uint32_t capacity);
