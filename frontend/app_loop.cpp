// The message loop and the routing of each message.
#include "frontend/app_loop.h"

#include "frontend/app_information.h"
#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"
#include "frontend/app_welcome.h"
#include "frontend/bindings.h"
#include "frontend/frame.h"
#include "frontend/loader.h"

namespace {

// Takes messages off the queue and offers each one to a fixed chain of takers until one accepts
// it. app_message_loop waits, ticks or drains, and hands messages to app_route_message. That tries
// the open secondary windows, then the hot keys, the pad keys and the main window's navigation.
// Keys passed on with SendMessageW are handled by the window procedure before routing returns.
// Window handles and game state are read from g_shell for each message.
bool is_for(HWND window, HWND target)
{
    return window && target && (target == window || IsChild(window, target));
}

bool is_key_down(const MSG* message, WPARAM key)
{
    return message->message == WM_KEYDOWN && message->wParam == key;
}

// The Welcome window's own keys; true when the message was taken.
bool route_welcome(MSG* message)
{
    HWND welcome = g_shell.welcome_window;
    if (is_key_down(message, VK_TAB)) {
        HWND close = g_shell.welcome.close_button;
        HWND text = g_shell.welcome.text;
        // Shift is not read: with two stops, both directions lead to the same control. Focus on
        // anything else goes to the button.
        HWND target = GetFocus() == close ? text : close;
        app_focus_control(target);
        return true;
    }
    if (is_key_down(message, VK_RETURN)) {
        SendMessageW(welcome, WM_COMMAND, MAKEWPARAM(APP_WELCOME_CLOSE_ID, BN_CLICKED),
                     reinterpret_cast<LPARAM>(g_shell.welcome.close_button));
        return true;
    }
    if (is_key_down(message, VK_ESCAPE)) {
        DestroyWindow(welcome);
        return true;
    }
    return app_dialog_navigation(welcome, message);
}

// A key bound to the pad goes to the main window untranslated while a game
// runs with the focus on the main window itself.
bool is_pad_key(const MSG* message)
{
    if (message->message != WM_KEYDOWN && message->message != WM_KEYUP) {
        return false;
    }
    HWND main = g_shell.main_window;
    // Without this step, dialog navigation could take a bound arrow key as a focus move.
    return main && GetFocus() == main && g_shell.current_core && !g_shell.paused &&
           pad_keyboard_allowed(&g_shell.frontend_settings, &g_shell.gamepad) &&
           bindings_key_to_pad_bit(&g_shell.frontend_settings, static_cast<int32_t>(message->wParam)) != 0;
}

}  // namespace

bool app_is_hot_key(WPARAM virtual_key)
{
    // The numeric keypad's 1 and 2 have other virtual-key codes and do not match.
    return virtual_key == VK_ESCAPE || virtual_key == '1' || virtual_key == '2' ||
           (virtual_key >= VK_F1 && virtual_key <= VK_F8);
}

void app_route_message(MSG* message)
{
    // Comes before the hot keys, so Escape closes this window instead of pausing or resuming the
    // game.
    if (is_for(g_shell.welcome_window, message->hwnd) && route_welcome(message)) {
        return;
    }
    HWND information = g_shell.information_window;
    if (is_for(information, message->hwnd)) {
        if (is_key_down(message, VK_ESCAPE)) {
            DestroyWindow(information);
            return;
        }
        // Enter presses Close, the default button, even from the text,
        // which as a multi-line edit would take the key for itself.
        if (is_key_down(message, VK_RETURN)) {
            SendMessageW(information, WM_COMMAND, MAKEWPARAM(APP_INFORMATION_CLOSE_ID, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(information, APP_INFORMATION_CLOSE_ID)));
            return;
        }
        if (app_dialog_navigation(information, message)) {
            return;
        }
    }
    HWND main = g_shell.main_window;
    // Alt+F4 arrives as WM_SYSKEYDOWN, so it is not mistaken for F4. lParam is passed along
    // because on_key_down reads its repeat bit.
    if (message->message == WM_KEYDOWN && app_is_hot_key(message->wParam) && main) {
        SendMessageW(main, WM_KEYDOWN, message->wParam, message->lParam);
        return;
    }
    if (is_pad_key(message)) {
        SendMessageW(main, message->message, message->wParam, message->lParam);
        return;
    }
    // IsDialogMessageW translates and dispatches what it takes, so a taken message must not be
    // dispatched again below.
    if (main && app_dialog_navigation(main, message)) {
        return;
    }
    TranslateMessage(message);
    DispatchMessageW(message);
}

int app_message_loop()
{
    HANDLE timer = g_shell.frame_timer;
    for (;;) {
        // MWMO_INPUTAVAILABLE also wakes for messages left queued by the cap: of 40, 32 are taken,
        // a due tick runs, then the other 8 follow.
        DWORD woke = MsgWaitForMultipleObjectsEx(1, &timer, INFINITE, QS_ALLINPUT | QS_POINTER | QS_TOUCH,
                                                 MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) {
            frame_tick();
            loader_check_lost_result();
            continue;
        }
        if (woke != WAIT_OBJECT_0 + 1) {
            return 1;
        }
        MSG message;
        // The count is tested before PeekMessageW, so no message is removed and then dropped at
        // the limit.
        for (int taken = 0; taken < APP_MESSAGES_PER_WAKE && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
             ++taken) {
            if (message.message == WM_QUIT) {
                return static_cast<int>(message.wParam);
            }
            app_route_message(&message);
        }
    }
}
