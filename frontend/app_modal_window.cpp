// The runner of the Settings and Controller Bindings windows (see
// app_modal_window.h).
#include "frontend/app_modal_window.h"

#include <cstring>

#include "frontend/app_dpi.h"
#include "frontend/app_main_window.h"
#include "frontend/modal_loop.h"

namespace {

// Style 0, an arrow cursor, the window colour and neither icon nor menu.
void register_class(HINSTANCE instance, const wchar_t* class_name, WNDPROC procedure)
{
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
}

// A key press during a capture: Escape ends it, any other key ends a key
// capture. 1 when the key was taken here; outside a capture the loop's own
// Escape closes the window.
int take_capture_key(void* user, HWND window, WPARAM key)
{
    const ToolWindowState& state = *static_cast<const ToolWindowState*>(user);
    if (state.gamepad_capture >= 0 && key == VK_ESCAPE) {
        SendMessageW(window, WM_APP_CANCEL_GAMEPAD_CAPTURE, 0, 0);
        return 1;
    }
    if (state.key_capture >= 0) {
        if (key == VK_ESCAPE) {
            SendMessageW(window, WM_APP_CANCEL_KEY_CAPTURE, 0, 0);
        } else {
            SendMessageW(window, WM_APP_CAPTURED_KEY, key, 0);
        }
        return 1;
    }
    return 0;
}

}  // namespace

// The window runs over a copy of the live settings; only its Apply writes
// them back. The state lives in this frame, which the modal loop does not
// leave while the window is there.
int app_run_modal_window(HWND owner, HINSTANCE instance, const wchar_t* class_name, const wchar_t* title,
                         WNDPROC procedure, int width, int height, FrontendSettings* live, Gamepad* gamepad)
{
    if (!class_name || !procedure || !live) {
        return 0;
    }
    register_class(instance, class_name, procedure);

    ToolWindowState state;
    std::memset(&state, 0, sizeof state);
    state.settings = *live;
    state.target = live;
    state.owner = owner;
    state.gamepad = gamepad;
    state.gamepad_capture = -1;
    state.key_capture = -1;

    // Laid out small enough for the screen while it is open.
    const uint32_t dpi_before = app_dpi_fit_window(width, height, owner);
    HWND window = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, class_name, title,
                                  WS_VISIBLE | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                                  app_dpi_scale(width), app_dpi_scale(height), owner, nullptr, instance, &state);
    if (!window) {
        app_dpi_set(dpi_before);
        return 0;
    }
    SetWindowTextW(window, title);
    app_center_window(window, owner);
    bool owner_enabled = owner && IsWindowEnabled(owner);
    if (owner) {
        EnableWindow(owner, FALSE);
    }
    HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
    app_focus_control(first ? first : window);

    ModalLoopHooks hooks = {&state, take_capture_key, app_modal_navigation};
    ModalLoopEnd end = modal_loop_run(window, &hooks);
    app_dpi_set(dpi_before);

    if (owner_enabled) {
        EnableWindow(owner, TRUE);
    }
    if (owner) {
        SetForegroundWindow(owner);
    }
    modal_loop_repost_quit(&end);
    return state.applied;
}

int app_modal_navigation(void*, HWND window, MSG* message)
{
    return app_dialog_navigation(window, message) ? 1 : 0;
}

ToolWindowState* app_modal_state(HWND window)
{
    return reinterpret_cast<ToolWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void app_modal_keep_state(HWND window, LPARAM create_lparam)
{
    const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(create_lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create ? create->lpCreateParams : nullptr));
}

HWND app_modal_add_control(HWND parent, const wchar_t* class_name, const wchar_t* text, DWORD extra_style, int x,
                           int y, int width, int height, int id, bool show)
{
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    HWND control = CreateWindowExW(0, class_name, text, WS_CHILD | (show ? WS_VISIBLE : 0) | extra_style,
                                   app_dpi_scale(x), app_dpi_scale(y), app_dpi_scale(width), app_dpi_scale(height),
                                   parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                                   nullptr);
    app_set_default_font(control);
    return control;
}
