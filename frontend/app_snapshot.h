// The shell's snapshot commands: keys '1' and '2', the modal Snapshot window
// of F2 and F3, with pause and play around each action and the steps after a
// load that succeeded.
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr wchar_t APP_SNAPSHOT_NO_CORE_TEXT[] = L"Load and run the ROM before using snapshots.";

// '1' and '2': save and load the current snapshot slot.
void snapshot_save_current();
void snapshot_load_current();
// F2 (mode 1, Save) and F3 (mode 0, Load): the modal Snapshot window.
void snapshot_window_run(int32_t mode);
// The Snapshot window's class procedure, registered at start-up.
LRESULT CALLBACK snapshot_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
