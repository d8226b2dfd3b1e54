// The main window's entry points of the Settings and Controller Bindings
// windows (F4 and F5, the Settings and Controls buttons, the menu): each
// pauses a running game, runs its window over the shell's FrontendSettings,
// saves them when they were applied and says so on the status line, and
// lets the game run again when it paused it.
#pragma once

void app_run_settings_dialog();
void app_run_bindings_dialog();
