// The AudioShell table over the shell state.
#include "frontend/app_audio.h"

#include "frontend/app_main_window.h"
#include "frontend/app_modal_window.h"
#include "frontend/app_shell.h"
#include "frontend/audio_settings_window.h"

namespace {

// Adapts the global shell state to the callback table the audio code takes. The small forwarders
// ignore their first argument and read g_shell or call the main window's functions, and
// app_audio_shell puts them into the table beside pointers into g_shell.
StaticCore* shell_current_core(void*)
{
    return g_shell.current_core;
}

int shell_is_paused(void*)
{
    return g_shell.paused;
}

void shell_pause(void*, const wchar_t* status)
{
    app_pause(status);
}

void shell_play(void*)
{
    app_play();
}

void shell_set_status(void*, const wchar_t* text)
{
    app_set_status(text);
}

void shell_restore_focus(void*, HWND window)
{
    app_restore_focus(window);
}

void shell_center_window(void*, HWND window, HWND owner)
{
    app_center_window(window, owner);
}

}  // namespace

const AudioShell* app_audio_shell()
{
    // One table serves every caller: each call refills it and returns the same address. The main
    // window handle is a copy, so call again after the window changes.
    static AudioShell shell;
    shell.user = nullptr;
    shell.settings = &g_shell.audio_settings;
    shell.settings_on_file = &g_shell.settings_on_file;
    shell.output = &g_shell.audio;
    shell.settings_path = g_shell.settings_path;
    shell.main_window = g_shell.main_window;
    shell.current_core = shell_current_core;
    shell.is_paused = shell_is_paused;
    shell.pause = shell_pause;
    shell.play = shell_play;
    shell.set_status = shell_set_status;
    shell.restore_focus = shell_restore_focus;
    shell.dialog_navigation = app_modal_navigation;
    shell.center_window = shell_center_window;
    return &shell;
}
