// Stand-ins for the entry points of app_pending.h that are not built yet.
// Each does nothing, so the keys and menu items that lead to them are inert.
#include "frontend/app_pending.h"

void app_run_settings_dialog() {}

void app_run_bindings_dialog() {}
