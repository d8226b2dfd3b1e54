// Entry points of the tool windows and commands that are not built yet: the
// snapshot slots and windows, the screenshots, and the Settings and
// Controller Bindings windows. The main window calls them by their own names;
// until each is built, app_pending.cpp answers with nothing done, and the unit
// that builds one removes its stand-in from there.
#pragma once

#include <windows.h>

#include <cstdint>

// '1' and '2': save and load the current snapshot slot.
void snapshot_save_current();
void snapshot_load_current();
// F2 (mode 1, Save) and F3 (mode 0, Load): the modal Snapshot window.
void snapshot_window_run(int32_t mode);
// The Snapshot window's class procedure, registered at start-up.
LRESULT CALLBACK snapshot_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// F8: capture the current game frame.
void screenshot_capture();
// F4 and F5: the modal Settings and Controller Bindings windows.
void app_run_settings_dialog();
void app_run_bindings_dialog();
