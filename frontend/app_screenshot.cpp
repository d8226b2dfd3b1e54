// F8 over the shell state: the capture itself is the screenshot unit's; the
// shell restarts pacing when the audio output was paused for it and shows
// the outcome.
#include "frontend/app_screenshot.h"

#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"
#include "frontend/frame.h"
#include "frontend/screenshot.h"

void screenshot_capture()
{
    ScreenshotRequest request = {g_shell.current_core, &g_shell.audio, g_shell.paused, g_shell.borderless,
                                 g_shell.main_window, g_shell.exe_folder};
    wchar_t status[SCREENSHOT_STATUS_CAPACITY] = {};
    bool restart = false;
    const bool saved = screenshot_capture(&request, status, SCREENSHOT_STATUS_CAPACITY, &restart);
    if (restart) {
        frame_reset_deadline();
    }
    if (saved) {
        app_set_status(status);
    } else {
        app_report_failure(status);
    }
}
