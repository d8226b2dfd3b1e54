// Entry points of the tool windows that are not built yet: the Settings and
// Controller Bindings windows. The main window calls them by their own names;
// until each is built, app_pending.cpp answers with nothing done, and the unit
// that builds one removes its stand-in from there.
#pragma once

// F4 and F5: the modal Settings and Controller Bindings windows.
void app_run_settings_dialog();
void app_run_bindings_dialog();
