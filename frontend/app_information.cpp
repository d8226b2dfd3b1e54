// The Information window.
#include "frontend/app_information.h"

#include <algorithm>

#include "frontend/app_dpi.h"
#include "frontend/app_failure.h"
#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"

// Shows a text in a single resizable window whose state lives in g_shell.information.
// app_show_information fills in that state and creates the window; information_wnd_proc builds the
// edit control and button during creation, and app_information_layout places them then and on each
// resize. WM_DESTROY clears the shared state, gives the focus back and, after a failure report,
// brings up the stopped layout.
void app_show_information(const wchar_t* title, const wchar_t* text, int width, int height)
{
    HWND window = g_shell.information_window;
    if (window) {
        ShowWindow(window, SW_RESTORE);
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    } else {
        InformationState* state = &g_shell.information;
        // Set before CreateWindowExW, because WM_CREATE runs inside that call and reads the text
        // from here.
        state->text = text;
        state->text_edit = nullptr;
        state->close_button = nullptr;
        // Read before creation, since WM_CREATE moves the focus to the edit control.
        g_shell.information_focus = GetFocus();
        // Scaled, and no larger than the work area less a margin.
        const RECT work = app_work_area(g_shell.main_window);
        // An 860 wide window at 96 dpi in an 800 wide work area becomes 800 - 32 = 768.
        const int shown_width = std::min<int>(app_dpi_scale(width), work.right - work.left - app_dpi_scale(32));
        const int shown_height = std::min<int>(app_dpi_scale(height), work.bottom - work.top - app_dpi_scale(32));
        window = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, APP_INFORMATION_CLASS, title,
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, CW_USEDEFAULT, CW_USEDEFAULT,
                                 shown_width, shown_height, g_shell.main_window, nullptr, g_shell.instance, state);
        if (!window) {
            return;
        }
        // Stored only after creation succeeds. A window that fails in WM_CREATE therefore does not
        // match in WM_DESTROY, and the focus and report steps there are skipped.
        g_shell.information_window = window;
        SetWindowTextW(window, title);
        app_center_window(window, g_shell.main_window);
        ShowWindow(window, SW_SHOWNORMAL);
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
        SetActiveWindow(window);
    }
    SetForegroundWindow(window);
    if (g_shell.information.text_edit) {
        SetFocus(g_shell.information.text_edit);
    }
}

LRESULT CALLBACK information_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null until WM_NCCREATE has stored the pointer, so messages sent before that see no state.
    InformationState* state = reinterpret_cast<InformationState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (app_destroy_on_close(window, message, wparam, APP_INFORMATION_CLOSE_ID)) {
        return 0;
    }
    switch (message) {
    case WM_NCCREATE: {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // Goes on to DefWindowProcW, whose nonzero result lets the creation continue.
        break;
    }
    case WM_CREATE:
        if (!state) {
            // Makes CreateWindowExW return null, which app_show_information treats as not opened.
            return -1;
        }
        // Created with no size; app_information_layout below gives both controls their places.
        state->text_edit = CreateWindowExW(
            WS_EX_CLIENTEDGE, L"EDIT", state->text ? state->text : L"",
            WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, 0, 0, 0,
            0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(APP_INFORMATION_TEXT_ID)), g_shell.instance,
            nullptr);
        state->close_button = CreateWindowExW(
            0, L"BUTTON", L"&Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(APP_INFORMATION_CLOSE_ID)), g_shell.instance, nullptr);
        app_set_default_font(state->text_edit);
        app_set_default_font(state->close_button);
        app_information_layout(window, state);
        if (state->text_edit) {
            // Tells accessibility tools that the edit control has a new value.
            NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, state->text_edit, OBJID_CLIENT, CHILDID_SELF);
            app_focus_control(state->text_edit);
        }
        return 0;
    case WM_SIZE:
        app_information_layout(window, state);
        return 0;
    case WM_DESTROY:
        if (window == g_shell.information_window) {
            // Copied before the reset, because the stopped layout comes last: it moves the focus
            // to Reset, and app_restore_focus would otherwise take it away again.
            bool failure_report = g_shell.failure_report_open != 0;
            g_shell.failure_report_open = 0;
            g_shell.information_window = nullptr;
            g_shell.information.text = nullptr;
            g_shell.information.text_edit = nullptr;
            g_shell.information.close_button = nullptr;
            app_restore_focus(g_shell.information_focus);
            g_shell.information_focus = nullptr;
            if (failure_report) {
                app_show_stopped_layout();
            }
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void app_information_layout(HWND window, InformationState* state)
{
    if (!window || !state) {
        return;
    }
    RECT client = {};
    GetClientRect(window, &client);
    int w = client.right - client.left;
    int h = client.bottom - client.top;
    if (state->text_edit) {
        // At 96 dpi an 860 x 640 client gives a text of 828 x 562 ending at y 578. The button is
        // centred at x 372 and spans y 592 to 624, which leaves 14 above it and 16 below.
        MoveWindow(state->text_edit, app_dpi_scale(16), app_dpi_scale(16), w - app_dpi_scale(32),
                   h - app_dpi_scale(78), TRUE);
    }
    if (state->close_button) {
        MoveWindow(state->close_button, w / 2 - app_dpi_scale(58), h - app_dpi_scale(48), app_dpi_scale(116),
                   app_dpi_scale(32), TRUE);
    }
}
