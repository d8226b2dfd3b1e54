// The runner of the two modal tool windows that edit FrontendSettings (the
// Settings and Controller Bindings windows): it registers the window's class,
// creates the window over a private copy of the settings, centres it on its
// owner, disables the owner and runs it in the modal loop (modal_loop.h)
// until the window is gone. While the Controller Bindings window captures a
// key or a gamepad control, the key presses go to the window as private
// messages instead of being dispatched.
//
// UI thread only. During a run the main loop does not run, so no frame tick
// steps the game or polls the gamepad.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

#include "frontend/bindings.h"
#include "frontend/settings.h"

struct Gamepad;

// Private messages from the runner to the window it runs.
inline constexpr UINT WM_APP_CANCEL_GAMEPAD_CAPTURE = 0x8029;  // Escape during a gamepad capture
inline constexpr UINT WM_APP_CANCEL_KEY_CAPTURE = 0x802A;      // Escape during a key capture
inline constexpr UINT WM_APP_CAPTURED_KEY = 0x802B;            // wParam = the virtual key pressed

// The private state of one run, the window's creation parameter and user
// data; it lives in the runner's frame and so never outlives the window.
// settings is the copy the window edits; target is the live record, replaced
// by the copy only on Apply (then applied = 1). The control handles belong to
// the Controller Bindings window (the Settings window finds its few controls
// by id). Only one capture runs at a time: gamepad_capture and key_capture
// are the captured row or -1, and awaiting_release is 1 only while a gamepad
// capture waits for every control to be let go.
struct ToolWindowState {
    FrontendSettings settings;
    FrontendSettings* target;
    int32_t applied;
    HWND owner;
    HWND key_buttons[SNES_CONTROL_COUNT];
    HWND gamepad_labels[SNES_CONTROL_COUNT];
    HWND change_buttons[SNES_CONTROL_COUNT];
    HWND source_list;
    HWND status_label;
    HWND input_header;
    HWND change_header;
    HWND keyboard_help_group;
    HWND keyboard_help_text;
    HWND gamepad_help_group;
    HWND gamepad_help_text;
    HWND standard_button;
    HWND classic_button;
    HWND snes_layout_button;
    Gamepad* gamepad;  // the one Gamepad; null for the Settings window
    int32_t gamepad_capture;
    int32_t awaiting_release;
    int32_t key_capture;
};

static_assert(std::is_standard_layout_v<ToolWindowState> && std::is_trivially_copyable_v<ToolWindowState>);

// Runs one modal window of class_name (registered here, a repeated
// registration failing harmlessly) over a copy of live; owner is disabled
// meanwhile and enabled again afterwards when it was enabled before. A
// WM_QUIT that ends the loop is posted again. Result: 1 when the window
// applied its copy to live, 0 otherwise (also when it could not be created).
int app_run_modal_window(HWND owner, HINSTANCE instance, const wchar_t* class_name, const wchar_t* title,
                         WNDPROC procedure, int width, int height, FrontendSettings* live, Gamepad* gamepad);

// The shell's dialog navigation (app_dialog_navigation) as the navigation
// of a ModalLoopHooks or AudioShell table; user is not used.
int app_modal_navigation(void* user, HWND window, MSG* message);
// The state of a window run by app_run_modal_window (its user data).
ToolWindowState* app_modal_state(HWND window);
// WM_NCCREATE of such a window: keeps the creation parameter as user data.
void app_modal_keep_state(HWND window, LPARAM create_lparam);
// A visible child control with the controls' font; extra_style adds to
// WS_CHILD | WS_VISIBLE (hidden with show = false). The rectangle is given
// for 96 dpi, like the window's size, and scaled to the windows' DPI.
HWND app_modal_add_control(HWND parent, const wchar_t* class_name, const wchar_t* text, DWORD extra_style, int x,
                           int y, int width, int height, int id, bool show = true);
