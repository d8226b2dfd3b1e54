// The frontend's answer to a fail-closed stop of the static core: pause
// everything without leaving the game view, have the core write its
// diagnostic log into the Logs folder, put the outcome on the status line and
// open the Information window "Static Recompilation Error" with the report.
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
