// The message loop of a modal window (see modal_loop.h).
#include "frontend/modal_loop.h"

#include <cwchar>

namespace {

// The combo box of window that holds the focus with its list dropped down,
// or null. The focus is the box itself, or the edit inside an editable one.
HWND dropped_combo_box(HWND window)
{
    for (HWND control = GetFocus(); control && control != window && IsChild(window, control);
         control = GetParent(control)) {
        wchar_t class_name[16] = {};
        GetClassNameW(control, class_name, 16);
        if (_wcsicmp(class_name, L"ComboBox") == 0) {
            return SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0) ? control : nullptr;
        }
    }
    return nullptr;
}

bool usable(HWND control)
{
    return IsWindowVisible(control) && IsWindowEnabled(control);
}

// The button Enter presses: the focused push button, else the window's
// default push button; null when there is none to press.
HWND enter_button(HWND window)
{
    HWND focus = GetFocus();
    if (focus && IsChild(window, focus) && usable(focus) &&
        (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0) {
        return focus;
    }
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (usable(child) && (SendMessageW(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0) {
            return child;
        }
    }
    return nullptr;
}

// A drop-down list while it is open, with the item selected when it opened:
// moving through the list changes the selection, and Escape puts it back.
struct OpenList {
    HWND box;
    LRESULT selected_when_opened;
};

void note_open_list(HWND window, OpenList* list)
{
    HWND box = dropped_combo_box(window);
    if (box != list->box) {
        list->box = box;
        list->selected_when_opened = box ? SendMessageW(box, CB_GETCURSEL, 0, 0) : CB_ERR;
    }
}

// Put back the item selected when the list opened, and tell the owner as a
// change of selection, so whatever follows the list follows it back.
void restore_selection(OpenList* list)
{
    HWND box = list->box;
    list->box = nullptr;
    if (box == nullptr || list->selected_when_opened == CB_ERR ||
        SendMessageW(box, CB_GETCURSEL, 0, 0) == list->selected_when_opened) {
        return;
    }
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(list->selected_when_opened), 0);
    SendMessageW(GetParent(box), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(box), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
}

}  // namespace

// The loop waits for messages alone, so nothing else of the program runs
// until the window is gone. Enter and Escape follow the dialog conventions:
// an open drop-down list takes both (Escape closes the list, not the
// window, and puts its selection back); otherwise Enter presses the focused
// or default push button.
ModalLoopEnd modal_loop_run(HWND window, const ModalLoopHooks* hooks)
{
    ModalLoopEnd end = {0, 0};
    void* user = hooks ? hooks->user : nullptr;
    OpenList open_list = {nullptr, CB_ERR};
    MSG message;
    while (IsWindow(window)) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            end.quit = 1;
            end.quit_code = message.wParam;
            break;
        }
        if (got == -1) {
            break;
        }
        if (message.message == WM_KEYDOWN) {
            if (hooks && hooks->key && hooks->key(user, window, message.wParam)) {
                continue;
            }
            HWND combo_box = dropped_combo_box(window);
            if (message.wParam == VK_ESCAPE && combo_box) {
                SendMessageW(combo_box, CB_SHOWDROPDOWN, FALSE, 0);
                if (combo_box == open_list.box) {
                    restore_selection(&open_list);
                }
                continue;
            }
            if (message.wParam == VK_ESCAPE) {
                DestroyWindow(window);
                continue;
            }
            HWND button = message.wParam == VK_RETURN && !combo_box ? enter_button(window) : nullptr;
            if (button) {
                SendMessageW(button, BM_CLICK, 0, 0);
                continue;
            }
        }
        if (hooks && hooks->navigation && hooks->navigation(user, window, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
        note_open_list(window, &open_list);
    }
    if (IsWindow(window)) {
        DestroyWindow(window);
    }
    return end;
}

void modal_loop_repost_quit(const ModalLoopEnd* end)
{
    if (end && end->quit) {
        PostQuitMessage(static_cast<int>(end->quit_code));
    }
}
