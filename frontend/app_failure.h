// The frontend's answer to a fail-closed stop of the static core: pause
// everything, have the core write its diagnostic log into the Logs folder,
// put the outcome on the status line and open the Information window
// "Static Recompilation Error" with the report over the game view. Once the
// report closes (or when it cannot open) the main window shows its paused
// layout, where Reset and a new load are the ways on.
#pragma once

#include <cstdint>

inline constexpr wchar_t APP_FAILURE_TITLE[] = L"Static Recompilation Error";

// The fail-closed road; frame_step calls it when core_run_frame refuses.
void app_handle_core_stop();
// Write the current core's diagnostic log as
// <exe folder>\Logs\Static-Core-Failure-YYYYMMDD-HHMMSS-mmm.txt (local time)
// and put its path into out (cut to capacity - 1). False, with out empty,
// without a core or folder, when the folder cannot be made, the path cannot
// be converted or the core's writer fails.
bool app_write_failure_log(wchar_t* out, uint32_t capacity);
// The paused layout after a stop: menu, toolbar and status line (which keeps
// the stop's text) back, the focus on Reset. Nothing while closing or
// without a core.
void app_show_stopped_layout();
