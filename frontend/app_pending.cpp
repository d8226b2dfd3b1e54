// Stand-ins for the entry points of app_pending.h that are not built yet.
// Each does nothing, so the keys and menu items that lead to them are inert.
#include "frontend/app_pending.h"

void snapshot_save_current() {}

void snapshot_load_current() {}

void snapshot_window_run(int32_t) {}

LRESULT CALLBACK snapshot_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

void screenshot_capture() {}

void app_run_settings_dialog() {}

void app_run_bindings_dialog() {}
