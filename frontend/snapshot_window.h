// The Snapshot window's class procedure, its controls, their layout and the
// slot labels: five slot buttons that save (mode 1) or load (mode 0) a slot
// through snapshot_save_slot and snapshot_load_slot, with the outcome in the
// result label. The modal loop around it, and pausing and resuming the game,
// belong to the caller, which is told of every status text and every load
// that succeeded through the hooks.
#pragma once

#include <windows.h>

#include <cstdint>

#include "frontend/snapshot.h"

constexpr int SNAPSHOT_ID_SLOT_BUTTON = 5000;  // 5000 ... 5004
constexpr int SNAPSHOT_ID_SLOT_LABEL = 5100;   // 5100 ... 5104
constexpr int SNAPSHOT_ID_INFO = 5200;
constexpr int SNAPSHOT_ID_CLOSE = 5201;
constexpr int SNAPSHOT_ID_RESULT = 1007;

// What the window tells its caller; either function may be null.
struct SnapshotWindowHooks {
    void* user;
    void (*status)(void* user, const wchar_t* text);  // the status line's text of an action
    void (*loaded)(void* user, int32_t slot);         // a load succeeded: statistics restart, slot marked loaded
};

// One per open window, given as the creation parameter and kept as the
// window's user data; it must outlive the window.
struct SnapshotWindowState {
    int32_t mode;     // 1 Save, 0 Load
    int32_t resume;   // the game was running when the window opened
    int32_t loaded;   // a load succeeded in this window
    HWND info;
    HWND slot_buttons[SNAPSHOT_SLOTS];
    HWND slot_labels[SNAPSHOT_SLOTS];
    HWND result;
    HWND close;
    SnapshotContext context;  // what the slot actions work on
    int32_t loaded_slot;      // the slot loaded last, -1 for none
    SnapshotWindowHooks hooks;
};

// Creates the window of class "BrackwynStaticRecompSnapshotWindow" (which
// the caller registers with snapshot_window_proc), 720 x 480, owned by owner;
// null when it cannot be created.
HWND snapshot_window_create(HWND owner, SnapshotWindowState* state);
// The window's size at 96 dpi.
inline constexpr int SNAPSHOT_WINDOW_WIDTH = 720;
inline constexpr int SNAPSHOT_WINDOW_HEIGHT = 480;
// The class procedure.
LRESULT CALLBACK snapshot_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Places the controls for the client size.
void snapshot_window_layout(HWND window, SnapshotWindowState* state);
// The five slot labels and buttons from the slot files.
void snapshot_window_refresh_slots(HWND window, SnapshotWindowState* state);
