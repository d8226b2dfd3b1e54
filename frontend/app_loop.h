// The main message loop: one wait on the frame timer and on input together.
// A signalled timer runs one frame tick; input is drained at most 32
// messages per wake, so a flood of input cannot starve the frame tick. Each
// message is routed: the Welcome and Information windows get their own keys,
// the hot keys go to the main window from any window, pad keys reach the
// main window untranslated while a game runs, everything else goes through
// dialog navigation or is dispatched.
#pragma once

#include <windows.h>

inline constexpr int APP_MESSAGES_PER_WAKE = 32;

// Run until WM_QUIT; its wParam is the exit code, 1 when the wait fails.
int app_message_loop();
// Route one message taken from the queue (never WM_QUIT).
void app_route_message(MSG* message);
// Whether a virtual key is one of the hot keys that reach the main window
// from any window: Escape, '1', '2', F1 to F8.
bool app_is_hot_key(WPARAM virtual_key);
