// The message loop of a modal window: it runs the thread's messages until the
// window is gone, giving the window's own key handling and the dialog
// navigation the first look at each message. The Settings, Controller
// Bindings, Snapshot and Audio Settings windows all run in it; what each does
// around the loop (disabling its owner, pausing the game, applying the edits)
// stays its own.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>

// What the loop asks of the window it runs. Every function gets user first;
// a null function (or a null table) is skipped.
struct ModalLoopHooks {
    void* user;
    // Sees each key press first: 1 when it took the key, which then neither
    // closes the window nor is dispatched.
    int (*key)(void* user, HWND window, WPARAM key);
    // Tab navigation and dialog keys: 1 when the message was handled.
    int (*navigation)(void* user, HWND window, MSG* message);
};

// How a loop ended: quit is 1 when a WM_QUIT ended it, quit_code its code.
struct ModalLoopEnd {
    int32_t quit;
    WPARAM quit_code;
};

// Runs messages until window is destroyed, a WM_QUIT arrives or waiting
// fails. A key press goes to hooks->key; then Escape closes an open
// drop-down list, or else destroys the window, and Enter (no list open)
// clicks the focused push button or else the default one;
// every message not taken goes through hooks->navigation, then is translated
// and dispatched. A window still there at the end is destroyed, because its
// state usually lives in the caller's frame. The WM_QUIT is not posted again
// here: the caller does that with modal_loop_repost_quit once its own steps
// after the loop are done (a message box among them would end at once).
ModalLoopEnd modal_loop_run(HWND window, const ModalLoopHooks* hooks);
// Posts again the WM_QUIT that ended a loop; nothing when none did.
void modal_loop_repost_quit(const ModalLoopEnd* end);
