// The snapshot commands over the shell state: the slot actions and the
// Snapshot window are the snapshot units'; the shell pauses a running game
// around each action, shows the outcome and, after a load that succeeded,
// restarts the frame statistics and marks the slot loaded.
#include "frontend/app_snapshot.h"

#include "core/static_core.h"
#include "frontend/app_dpi.h"
#include "frontend/app_main_window.h"
#include "frontend/app_modal_window.h"
#include "frontend/app_shell.h"
#include "frontend/modal_loop.h"
#include "frontend/snapshot.h"
#include "frontend/snapshot_window.h"

namespace {

SnapshotContext shell_context()
{
    return SnapshotContext{g_shell.current_core, &g_shell.audio, &g_shell.frontend_settings, &g_shell.settings_on_file,
                           g_shell.settings_path, g_shell.saves_folder};
}

// After a load that succeeded: the statistics window starts again at the
// loaded frame, the slot is the loaded one and the view is redrawn whole.
void after_load(int32_t slot)
{
    g_shell.fps_window_start = 0;
    g_shell.fps_window_frame = core_frame_number(g_shell.current_core);
    g_shell.fps_window_presented = g_shell.presented_count;
    g_shell.loaded_slot = slot;
    if (g_shell.main_window) {
        InvalidateRect(g_shell.main_window, nullptr, TRUE);
    }
}

void hook_status(void*, const wchar_t* text)
{
    app_set_status(text);
}

void hook_loaded(void*, int32_t slot)
{
    after_load(slot);
}

// '1' and '2': the current slot saved or loaded with the game paused around
// it; a game that ran plays on after, whatever the outcome.
void run_current(bool save)
{
    if (!g_shell.current_core) {
        app_set_status(APP_SNAPSHOT_NO_CORE_TEXT);
        MessageBeep(MB_ICONWARNING);
        return;
    }
    int32_t slot = g_shell.frontend_settings.snapshot_slot;
    if (slot < 1 || slot > SNAPSHOT_SLOTS) {
        slot = 1;
    }
    bool was_running = !g_shell.paused;
    if (was_running) {
        app_pause(save ? L"Paused while saving the current snapshot." : L"Paused while loading the current snapshot.");
    }
    SnapshotContext context = shell_context();
    wchar_t status[SNAPSHOT_STATUS_CAPACITY] = {};
    const bool done = save ? snapshot_save_slot(&context, slot, status, SNAPSHOT_STATUS_CAPACITY)
                           : snapshot_load_slot(&context, slot, status, SNAPSHOT_STATUS_CAPACITY);
    if (done && !save) {
        after_load(slot);
    }
    app_set_status(status);
    if (was_running && g_shell.current_core) {
        app_play();
    }
    // A failure is seen by a user who plays on, after the running status.
    if (!done) {
        app_report_failure(status);
    }
}

// Tab in the Snapshot window moves to the next tab stop (Shift+Tab back)
// from wherever the focus is; 1 when the focus moved.
int tab_to_next_control(void*, HWND window, WPARAM key)
{
    if (key != VK_TAB) {
        return 0;
    }
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    HWND focused = GetFocus();
    HWND next = GetNextDlgTabItem(window, focused == window ? nullptr : focused, shift ? TRUE : FALSE);
    if (next && IsWindow(next)) {
        app_focus_control(next);
        return 1;
    }
    return 0;
}

}  // namespace

void snapshot_save_current()
{
    run_current(true);
}

void snapshot_load_current()
{
    run_current(false);
}

// The modal Snapshot window over the disabled main window; no frame ticks
// run meanwhile. The game plays again on close when it ran before or a load
// succeeded in the window.
void snapshot_window_run(int32_t mode)
{
    HWND focus = GetFocus();
    if (!g_shell.current_core) {
        app_set_status(APP_SNAPSHOT_NO_CORE_TEXT);
        MessageBeep(MB_ICONWARNING);
        return;
    }
    wchar_t path[APP_PATH_CAPACITY];
    if (!snapshot_slot_path(g_shell.saves_folder, 1, path, APP_PATH_CAPACITY)) {
        MessageBoxW(g_shell.main_window, L"The Saves folder could not be created beside Portavel.exe.",
                    APP_MESSAGE_TITLE, MB_OK | MB_ICONERROR);
        return;
    }

    SnapshotWindowState state = {};
    state.mode = mode ? 1 : 0;
    state.resume = g_shell.paused ? 0 : 1;
    state.loaded = 0;
    state.context = shell_context();
    state.loaded_slot = g_shell.loaded_slot;
    state.hooks = SnapshotWindowHooks{nullptr, hook_status, hook_loaded};
    if (state.resume) {
        app_pause(L"Paused while the Snapshot window is open.");
    }

    HWND main = g_shell.main_window;
    // Laid out small enough for the screen while it is open.
    const uint32_t dpi_before = app_dpi_fit_window(SNAPSHOT_WINDOW_WIDTH, SNAPSHOT_WINDOW_HEIGHT, main);
    HWND window = snapshot_window_create(main, &state);
    if (!window) {
        app_dpi_set(dpi_before);
        if (state.resume) {
            app_play();
        }
        return;
    }
    app_center_window(window, main);
    if (main) {
        EnableWindow(main, FALSE);
    }

    ModalLoopHooks hooks = {nullptr, tab_to_next_control, app_modal_navigation};
    ModalLoopEnd end = modal_loop_run(window, &hooks);
    app_dpi_set(dpi_before);

    if (main) {
        EnableWindow(main, TRUE);
    }
    if ((state.resume || state.loaded) && g_shell.current_core) {
        app_play();
    } else {
        app_set_status(L"Snapshot window closed. The game remains paused.");
        app_update_command_states();
        app_restore_focus(focus);
    }
    modal_loop_repost_quit(&end);
}

LRESULT CALLBACK snapshot_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return snapshot_window_proc(window, message, wparam, lparam);
}
