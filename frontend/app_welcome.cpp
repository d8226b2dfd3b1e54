// The Welcome window.
#include "frontend/app_welcome.h"

#include <commctrl.h>

#include <cstring>
#include <string>

#include "core/static_core.h"
#include "frontend/app_colours.h"
#include "frontend/app_dpi.h"
#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"

// Every line of the guide but its last, which says where the ROM comes from.
#define APP_WELCOME_GUIDE \
    L"Welcome to Kestrova (SNES) Static Recompilation\r\n" \
    L"\r\n" \
    L"Frontend shortcuts\r\n" \
    L"Escape - Switch between the game and Portavel\r\n" \
    L"1 - Save the current snapshot slot\r\n" \
    L"2 - Load the current snapshot slot\r\n" \
    L"F1 - Welcome and shortcut guide\r\n" \
    L"F2 - Open the Save Snapshot window\r\n" \
    L"F3 - Open the Load Snapshot window\r\n" \
    L"F4 - Settings\r\n" \
    L"F5 - Controls\r\n" \
    L"F6 - Audio settings\r\n" \
    L"F7 - Run the selected ROM\r\n" \
    L"F8 - Capture the current game frame\r\n" \
    L"\r\n" \
    L"ROM title: Kestrova\r\n" \
    L"Region: Europe PAL\r\n" \
    L"File type: .sfc\r\n"

// Adjacent literals join at compile time. The guide ends in \r\n, which a multi-line edit control
// needs for a line break, so the joined sentence gets a line of its own.
const wchar_t APP_WELCOME_TEXT[] = APP_WELCOME_GUIDE L"Place the ROM in the Rom folder or select Browse ROM.";
const wchar_t APP_WELCOME_NO_GAME_TEXT[] = APP_WELCOME_GUIDE APP_NO_GAME_SENTENCE;

// Returns one of two static arrays, so the caller never frees the text.
const wchar_t* app_welcome_text()
{
    return core_program_present() ? APP_WELCOME_TEXT : APP_WELCOME_NO_GAME_TEXT;
}

namespace {

constexpr UINT_PTR kTextSubclassId = 1;

// Continue start-up after the first-run Welcome window: by a posted message
// when possible, so that the window's destruction finishes first.
void continue_startup()
{
    // Without the direct call, a missing main window or a failed post would leave start-up pending
    // for good. Asking twice does no harm, since app_complete_startup acts once.
    if (!g_shell.main_window || !PostMessageW(g_shell.main_window, WM_APP_CONTINUE_STARTUP, 0, 0)) {
        app_complete_startup();
    }
}

// Returning -1 makes CreateWindowExW destroy the window and return NULL. on_destroy still runs
// then, before app_show_welcome has recorded the handle, so the window doesn't count as shown.
LRESULT on_create(HWND window, WelcomeState* state)
{
    if (!state) {
        return -1;
    }
    auto s = app_dpi_scale;
    // WM_SETFONT doesn't take ownership of a font; the state keeps both handles so that on_destroy
    // can delete them.
    state->title_font = app_dpi_make_font(19, FW_SEMIBOLD);
    state->body_font = app_dpi_make_font(10, FW_NORMAL);

    state->title_label = CreateWindowExW(0, L"STATIC", L"Welcome", WS_CHILD | WS_VISIBLE | SS_NOPREFIX, s(24), s(16),
                                         s(760), s(34), window, nullptr, g_shell.instance, nullptr);
    if (state->title_label) {
        SendMessageW(state->title_label, WM_SETFONT, reinterpret_cast<WPARAM>(state->title_font), TRUE);
    }

    state->text = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", app_welcome_text(),
                                  WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_NOHIDESEL |
                                      ES_AUTOVSCROLL | ES_MULTILINE,
                                  s(20), s(56), s(780), s(554), window, nullptr, g_shell.instance, nullptr);
    if (state->text) {
        SetWindowSubclass(state->text, welcome_edit_subclass_proc, kTextSubclassId, 0);
        SendMessageW(state->text, WM_SETFONT, reinterpret_cast<WPARAM>(state->body_font), TRUE);
        NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, state->text, OBJID_CLIENT, CHILDID_SELF);
        // Puts the caret at the start with nothing selected, so the guide opens at its first line.
        SendMessageW(state->text, EM_SETSEL, 0, 0);
    }

    RECT client = {};
    GetClientRect(window, &client);
    int width = client.right - client.left;
    int height = client.bottom - client.top;
    // For a child window the menu argument carries the control id. A press brings it back in
    // WM_COMMAND, where app_destroy_on_close is given the same id.
    state->close_button =
        CreateWindowExW(0, L"BUTTON", L"&Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                        (width - s(120)) / 2, height - s(48), s(120), s(34), window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(APP_WELCOME_CLOSE_ID)), g_shell.instance,
                        nullptr);
    if (state->close_button) {
        SendMessageW(state->close_button, WM_SETFONT, reinterpret_cast<WPARAM>(state->body_font), TRUE);
    }

    app_welcome_layout(window, state);
    // The window can do without its title label, but not without the text or the Close button.
    if (!state->text || !state->close_button) {
        return -1;
    }
    app_focus_control(state->text);
    return 0;
}

// WM_DESTROY: fonts and controls go; a first-run close saves WelcomeShown;
// the main window, the game and the focus come back unless the program is
// closing; start-up continues when it was waiting for this window.
void on_destroy(HWND window, WelcomeState* state)
{
    if (state) {
        if (state->title_font) {
            DeleteObject(state->title_font);
        }
        if (state->body_font) {
            DeleteObject(state->body_font);
        }
        state->title_label = nullptr;
        state->text = nullptr;
        state->close_button = nullptr;
        state->title_font = nullptr;
        state->body_font = nullptr;
    }

    // Holds only for a window that app_show_welcome finished creating; a failed creation saves
    // nothing.
    if (window == g_shell.welcome_window) {
        g_shell.welcome_window = nullptr;
        if (g_shell.welcome_first_run) {
            // Set before the save because the save writes this record. A failure takes it back, so
            // memory doesn't claim what the file lacks, and keeps the reason in the shell state.
            g_shell.frontend_settings.welcome_shown = 1;
            std::wstring why;
            if (!settings_save_frontend(&g_shell.frontend_settings, &g_shell.settings_on_file, g_shell.settings_path,
                                        &why)) {
                g_shell.frontend_settings.welcome_shown = 0;
                g_shell.welcome_save_failed = 1;
                app_copy_text(g_shell.welcome_save_why, APP_SETTINGS_WHY_CAPACITY, why.c_str());
            }
        }
        g_shell.welcome_first_run = 0;
    }

    if (state) {
        HWND main = g_shell.main_window;
        // Done while this window still exists: if the main window were still disabled when it
        // goes, Windows could activate another program instead. A main window that was already
        // disabled beforehand stays so.
        if (state->reenable && !g_shell.closing && main) {
            EnableWindow(main, TRUE);
        }
        if (state->resume && !g_shell.closing && g_shell.current_core && main) {
            app_play();
        }
        app_restore_focus(state->focus);
        // Cleared so that the failure path of app_show_welcome, which runs after this when
        // on_create fails, doesn't start the game a second time.
        state->resume = 0;
        state->reenable = 0;
        state->focus = nullptr;
    }

    if (g_shell.startup_pending && !g_shell.closing && g_shell.main_window) {
        continue_startup();
    }
}

}  // namespace

// Opens the window, or brings the open one forward. The second case must return before the memset
// below, because the open window still uses the same g_shell.welcome for its controls, fonts and
// resume state.
void app_show_welcome(int32_t first_run)
{
    WelcomeState* state = &g_shell.welcome;
    if (g_shell.welcome_window) {
        ShowWindow(g_shell.welcome_window, SW_RESTORE);
        SetWindowPos(g_shell.welcome_window, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(g_shell.welcome_window);
        if (state->text) {
            SetFocus(state->text);
        }
        return;
    }

    // DestroyWindow returns only after the window's destruction has been handled, so the run
    // state, enabled state and focus read below are those left after it closed.
    if (g_shell.information_window) {
        DestroyWindow(g_shell.information_window);
    }
    std::memset(state, 0, sizeof *state);
    g_shell.welcome_first_run = first_run;
    HWND main = g_shell.main_window;
    // Read before app_pause, as the pause would hide that the game was running.
    state->resume = g_shell.current_core && !g_shell.paused ? 1 : 0;
    state->reenable = main && IsWindowEnabled(main) ? 1 : 0;
    state->focus = GetFocus();

    if (state->resume) {
        app_pause(L"Paused while Welcome is open.");
    }

    SIZE size = {app_dpi_scale(820), app_dpi_scale(720)};
    const RECT work = app_work_area(main);
    size = app_welcome_size(work.right - work.left, work.bottom - work.top);
    int width = size.cx;
    int height = size.cy;

    // During start-up the main window hasn't been shown yet, so Welcome stands alone. Later it is
    // owned by the main window and stays above it.
    HWND owner = g_shell.startup_pending ? nullptr : main;
    HWND window = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, APP_WELCOME_CLASS, L"Welcome",
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, CW_USEDEFAULT, CW_USEDEFAULT,
                                  width, height, owner, nullptr, g_shell.instance, state);
    if (window) {
        // CW_USEDEFAULT gives a popup no useful position, so app_center_window places it before it
        // is shown.
        g_shell.welcome_window = window;
        if (state->reenable && main) {
            EnableWindow(main, FALSE);
        }
        app_center_window(window, main);
        ShowWindow(window, SW_SHOWNORMAL);
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
        SetActiveWindow(window);
        SetForegroundWindow(window);
        if (state->close_button) {
            SendMessageW(state->close_button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        }
        app_focus_control(state->text);
        return;
    }

    // Creation failed: the game and start-up go on as if the window had been closed, but
    // WelcomeShown isn't saved.
    g_shell.welcome_first_run = 0;
    if (state->resume && g_shell.current_core) {
        app_play();
    }
    state->resume = 0;
    if (g_shell.startup_pending) {
        continue_startup();
    }
}

LRESULT CALLBACK welcome_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null until WM_NCCREATE stores the creation parameter. WM_GETMINMAXINFO can arrive earlier
    // and therefore doesn't use it.
    WelcomeState* state = reinterpret_cast<WelcomeState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (app_destroy_on_close(window, message, wparam, APP_WELCOME_CLOSE_ID)) {
        return 0;
    }
    switch (message) {
    case WM_NCCREATE: {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // DefWindowProcW must still see this message: its non-zero result lets creation continue.
        break;
    }
    case WM_CREATE:
        return on_create(window, state);
    case WM_SIZE:
        app_welcome_layout(window, state);
        return 0;
    // A read-only edit control sends this message too, so the guide text is coloured here as well
    // as the label.
    case WM_CTLCOLORSTATIC:
        if (HBRUSH brush =
                app_window_colour_for_control(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam))) {
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
    case WM_GETMINMAXINFO: {
        MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = app_dpi_scale(480);
        info->ptMinTrackSize.y = app_dpi_scale(360);
        return 0;
    }
    case WM_DESTROY:
        on_destroy(window, state);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The text starts at 56 and leaves 70 below it for the button. With s(n) equal to n, a client area
// of 820 x 680 gives a text of 780 x 554 ending at 610, and a button at x 350, y 632. Controls not
// yet created are skipped.
void app_welcome_layout(HWND window, WelcomeState* state)
{
    if (!window || !state) {
        return;
    }
    RECT client = {};
    GetClientRect(window, &client);
    int w = client.right - client.left;
    int h = client.bottom - client.top;
    auto s = app_dpi_scale;
    if (state->title_label) {
        MoveWindow(state->title_label, s(24), s(16), w > s(48) ? w - s(48) : w, s(34), TRUE);
    }
    if (state->text) {
        // The lower bounds keep the size positive in a tiny client area.
        MoveWindow(state->text, s(20), s(56), w - s(40) > s(120) ? w - s(40) : s(120),
                   h - s(126) > s(100) ? h - s(126) : s(100), TRUE);
    }
    if (state->close_button) {
        int x = (w - s(120)) / 2;
        MoveWindow(state->close_button, x > 0 ? x : 0, h > s(48) ? h - s(48) : 0, s(120), s(34), TRUE);
    }
}

// Leaves 32 units free in each direction, but shrinks only when more than 320 x 360 would remain.
// With s(n) equal to n, a work area of 1024 x 728 gives 820 x 696; an empty one keeps 820 x 720.
SIZE app_welcome_size(int work_width, int work_height)
{
    auto s = app_dpi_scale;
    SIZE size = {s(820), s(720)};
    if (work_width > s(352)) {
        size.cx = work_width - s(32) < size.cx ? work_width - s(32) : size.cx;
    }
    if (work_height > s(392)) {
        size.cy = work_height - s(32) < size.cy ? work_height - s(32) : size.cy;
    }
    return size;
}

// Adds Ctrl+A to the guide text; other input goes on to the edit control.
LRESULT CALLBACK welcome_edit_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                            DWORD_PTR)
{
    switch (message) {
    case WM_KEYDOWN:
        if (wparam == 'A' && (GetKeyState(VK_CONTROL) & 0x8000)) {
            SendMessageW(window, EM_SETSEL, 0, -1);
            return 0;
        }
        break;
    case WM_CHAR:
        // Ctrl+A also arrives as character 1, even though its key press was handled above. It is
        // swallowed so that the read-only control doesn't beep.
        if (wparam == 1) {
            return 0;
        }
        break;
    case WM_NCDESTROY:
        // A subclass must be removed before its window is gone; the message still goes on to the
        // control's own procedure below.
        RemoveWindowSubclass(window, welcome_edit_subclass_proc, id);
        break;
    default:
        break;
    }
    return DefSubclassProc(window, message, wparam, lparam);
}
