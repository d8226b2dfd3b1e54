// The Settings window (see settings_window.h).
#include "frontend/settings_window.h"

#include <cwchar>

#include "frontend/app_colours.h"
#include "frontend/app_main_window.h"
#include "frontend/app_modal_window.h"
#include "frontend/settings.h"

namespace {

// The five check boxes and the settings field each one edits.
struct OptionBox {
    int id;
    int32_t FrontendSettings::*field;
};

// The one table drives both directions: create_controls fills the boxes from the fields and apply
// reads them back. A new option needs a row here and its own add_check call, with the same id.
constexpr OptionBox kOptionBoxes[] = {
    {IDC_SETTINGS_AUTO_RUN, &FrontendSettings::auto_run_on_load},
    {IDC_SETTINGS_PAUSE_ON_FOCUS_LOSS, &FrontendSettings::pause_on_focus_loss},
    {IDC_SETTINGS_FULL_SCREEN, &FrontendSettings::full_screen_on_play},
    {IDC_SETTINGS_FPS_COUNTER, &FrontendSettings::show_fps_counter},
    {IDC_SETTINGS_PAL_LOCK, &FrontendSettings::pal_frame_lock},
};

// The list index is the value of integer_scale itself: 0 is automatic and 3 is 3x. The entries
// must therefore stay in this order.
constexpr int kScaleChoices = 5;  // automatic, then 1x ... 4x

// BS_AUTOCHECKBOX makes the box toggle itself, so settings_wnd_proc handles no clicks for it and
// apply reads the final state.
HWND add_check(HWND window, int id, const wchar_t* text, int x, int y, int width)
{
    return app_modal_add_control(window, L"BUTTON", text, WS_TABSTOP | BS_AUTOCHECKBOX, x, y, width, 24, id);
}

// The controls in their tab order, then the list's entries and every value
// from the state's copy.
void create_controls(HWND window, const ToolWindowState* state)
{
    app_modal_add_control(window, L"BUTTON", L"General", BS_GROUPBOX, 14, 12, 512, 112, 0);
    add_check(window, IDC_SETTINGS_AUTO_RUN, L"Start a valid ROM automatically when the portavel opens", 32, 42, 455);
    add_check(window, IDC_SETTINGS_PAUSE_ON_FOCUS_LOSS, L"Pause the game when the app loses keyboard focus", 32, 76,
              455);
    app_modal_add_control(window, L"BUTTON", L"Display", BS_GROUPBOX, 14, 134, 512, 172, 0);
    app_modal_add_control(window, L"STATIC", L"Game image scale:", 0, 32, 166, 150, 22, 0);
    // The height of 160 includes the dropped-down list, not just the closed box.
    HWND scale = app_modal_add_control(window, L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 190, 162,
                                       180, 160, IDC_SETTINGS_SCALE);
    add_check(window, IDC_SETTINGS_FULL_SCREEN, L"Use full screen when Play starts", 32, 202, 320);
    add_check(window, IDC_SETTINGS_FPS_COUNTER, L"Show live FPS counter in the game title bar", 32, 234, 390);
    add_check(window, IDC_SETTINGS_PAL_LOCK, L"Lock game speed to natural PAL (50.0070 FPS)", 32, 266, 410);
    app_modal_add_control(window, L"BUTTON", L"Apply", WS_TABSTOP | BS_DEFPUSHBUTTON, 350, 324, 80, 30,
                          IDC_SETTINGS_APPLY);
    app_modal_add_control(window, L"BUTTON", L"Close", WS_TABSTOP | BS_PUSHBUTTON, 440, 324, 80, 30,
                          IDC_SETTINGS_CLOSE);

    SendMessageW(scale, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Automatic (fit window)"));
    for (int factor = 1; factor < kScaleChoices; ++factor) {
        wchar_t text[32];
        std::swprintf(text, 32, L"%dx integer scale", factor);
        // The list box keeps its own copy of the string, so the buffer can be reused on each pass.
        SendMessageW(scale, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // An integer_scale outside 0 to 4 leaves the list with no selection.
    SendMessageW(scale, CB_SETCURSEL, static_cast<WPARAM>(state->settings.integer_scale), 0);
    for (const OptionBox& box : kOptionBoxes) {
        SendMessageW(GetDlgItem(window, box.id), BM_SETCHECK, state->settings.*box.field ? BST_CHECKED : BST_UNCHECKED,
                     0);
    }
}

// Apply: the copy takes the controls' values and replaces the live record;
// the main window's Full screen box follows the new FullScreenOnPlay.
void apply(HWND window, ToolWindowState* state)
{
    LRESULT scale = SendMessageW(GetDlgItem(window, IDC_SETTINGS_SCALE), CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives CB_ERR, which is negative, when nothing is selected; the copy then keeps
    // the scale it had.
    if (scale >= 0 && scale < kScaleChoices) {
        state->settings.integer_scale = static_cast<int32_t>(scale);
    }
    for (const OptionBox& box : kOptionBoxes) {
        state->settings.*box.field =
            SendMessageW(GetDlgItem(window, box.id), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    }
    // The owner may be null or lack this control; the options are applied all the same.
    // BM_SETCHECK changes the mark without sending the owner a click.
    HWND full_screen = state->owner ? GetDlgItem(state->owner, CMD_FULL_SCREEN) : nullptr;
    if (full_screen) {
        SendMessageW(full_screen, BM_SETCHECK, state->settings.full_screen_on_play ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    if (state->target) {
        *state->target = state->settings;
    }
    // Set before DestroyWindow, which sends its closing messages before it returns.
    state->applied = 1;
    DestroyWindow(window);
}

}  // namespace

int settings_window_show(HWND owner, HINSTANCE instance, FrontendSettings* settings)
{
    return app_run_modal_window(owner, instance, SETTINGS_WINDOW_CLASS_NAME, SETTINGS_WINDOW_TITLE, settings_wnd_proc,
                                SETTINGS_WINDOW_WIDTH, SETTINGS_WINDOW_HEIGHT, settings, nullptr);
}

LRESULT CALLBACK settings_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // WM_NCCREATE comes before WM_CREATE and carries the creation parameter, so the state is
    // stored here for later messages. Returning 0 would cancel the window's creation.
    if (message == WM_NCCREATE) {
        app_modal_keep_state(window, lparam);
        return 1;
    }
    ToolWindowState* state = app_modal_state(window);
    // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE and so find no state yet.
    if (!state) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
    case WM_CREATE:
        // DefWindowProcW normally stores the title during WM_NCCREATE, but that message is
        // answered above without it, so the title is set here.
        SetWindowTextW(window, SETTINGS_WINDOW_TITLE);
        create_controls(window, state);
        return 0;
    case WM_COMMAND:
        // The low word is the control's id and the high word its notification; other
        // notifications, such as those of the scale list, go on to the default handling.
        if (LOWORD(wparam) == IDC_SETTINGS_APPLY && HIWORD(wparam) == BN_CLICKED) {
            apply(window, state);
            return 0;
        }
        if (LOWORD(wparam) == IDC_SETTINGS_CLOSE && HIWORD(wparam) == BN_CLICKED) {
            DestroyWindow(window);
            return 0;
        }
        break;
    // Check boxes and group boxes send this message too, not only static text. A null brush leaves
    // the colours to the default handling.
    case WM_CTLCOLORSTATIC:
        if (HBRUSH brush =
                app_window_colour_for_control(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam))) {
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
    // Edits live in the controls until apply reads them, so destroying the window here leaves the
    // live record untouched.
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
