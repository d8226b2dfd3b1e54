// The Settings and Controller Bindings commands over the shell state (see
// app_dialogs.h).
#include "frontend/app_dialogs.h"

#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"
#include "frontend/bindings_window.h"
#include "frontend/settings_window.h"

namespace {

// Pauses a running game with text; true when it did.
bool pause_for_window(const wchar_t* text)
{
    if (g_shell.current_core && !g_shell.paused) {
        app_pause(text);
        return true;
    }
    return false;
}

// Saves the applied settings and reports the outcome.
void save_applied(const wchar_t* saved, const wchar_t* not_written)
{
    std::wstring why;
    const bool ok = settings_save_frontend(&g_shell.frontend_settings, &g_shell.settings_on_file, g_shell.settings_path,
                                           &why) != 0;
    app_set_status(ok ? saved : (std::wstring(not_written) + L" " + why).c_str());
}

void resume_after_window(bool paused_here)
{
    if (paused_here && g_shell.current_core) {
        app_play();
    }
}

}  // namespace

// The Settings window also sets the main window's Full screen box on Apply;
// the Auto-Run box, the command states and the picture follow here.
void app_run_settings_dialog()
{
    bool paused_here = pause_for_window(L"Paused while Settings is open.");
    if (settings_window_show(g_shell.main_window, g_shell.instance, &g_shell.frontend_settings)) {
        save_applied(L"Settings changed and saved.", L"Settings changed, but the settings file could not be written.");
        if (g_shell.auto_run_check) {
            SendMessageW(g_shell.auto_run_check, BM_SETCHECK,
                         g_shell.frontend_settings.auto_run_on_load ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        app_update_command_states();
        if (g_shell.main_window) {
            InvalidateRect(g_shell.main_window, nullptr, TRUE);
        }
    }
    resume_after_window(paused_here);
}

void app_run_bindings_dialog()
{
    bool paused_here = pause_for_window(L"Paused while Controller Bindings is open.");
    if (bindings_show(g_shell.main_window, g_shell.instance, &g_shell.frontend_settings, &g_shell.gamepad)) {
        save_applied(L"Control settings changed and saved.",
                     L"Control settings changed, but the settings file could not be written.");
    }
    resume_after_window(paused_here);
}
