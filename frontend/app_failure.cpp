// The fail-closed report and the diagnostic log's file.
#include "frontend/app_failure.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "core/static_core.h"
#include "frontend/app_information.h"
#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"

namespace {

// Turns a stop of the core into a log file, a status text and a report window.
// app_handle_core_stop first pauses the shell, then fetches the core's error text, has
// app_write_failure_log write the log, and builds the report in g_shell.failure_text. The
// failure_report_open flag links it to the Information window: while it is set, closing that
// window leads to app_show_stopped_layout.
constexpr uint32_t kStopTextCapacity = 8192;
constexpr uint32_t kStatusCapacity = 4352;
constexpr uint32_t kUtf8PathCapacity = 12288;

constexpr wchar_t kReportOpening[] =
    L"Kestrova stopped because the static-recompiled core reached an execution or hardware state that is not in "
    L"its compiled production authority. No interpreter or emulator fallback was used.";
constexpr wchar_t kReportKeep[] =
    L"Keep this text file when reporting the problem. It contains the processor state, exact source and target "
    L"contexts, expected successors, recent execution history, timing, audio, PPU and machine-state hashes needed "
    L"to reproduce and repair the gap.";
constexpr wchar_t kReportNoLog[] =
    L"The Logs folder or diagnostic text file could not be created. Check that this folder is writable, then "
    L"reproduce the error.";
constexpr wchar_t kNoStopText[] = L"The static core stopped without a text description.";

// Text built piece by piece into a fixed buffer, cut at its capacity.
struct TextBuilder {
    wchar_t* out;
    size_t capacity;
    size_t used;
};

void append(TextBuilder* text, const wchar_t* piece)
{
    // Keeps one place for the terminator, so a capacity of 5 holds 4 characters. The capacity must
    // be at least 1, because the terminator is written even when nothing fits.
    while (*piece && text->used + 1 < text->capacity) {
        text->out[text->used++] = *piece++;
    }
    text->out[text->used] = L'\0';
}

void append_line(TextBuilder* text, const wchar_t* line)
{
    // The break goes before a line, not after it, so the text has no trailing break and an empty
    // line makes a blank row.
    if (text->used > 0) {
        append(text, L"\r\n");
    }
    append(text, line);
}

}  // namespace

bool app_write_failure_log(wchar_t* out, uint32_t capacity)
{
    // Cleared before the first check, so each failing return leaves an empty string.
    if (out && capacity > 0) {
        out[0] = L'\0';
    }
    if (!g_shell.current_core || !g_shell.exe_folder[0]) {
        return false;
    }
    wchar_t folder[APP_PATH_CAPACITY];
    app_join_path(folder, APP_PATH_CAPACITY, g_shell.exe_folder, L"Logs");
    if (!app_create_directory_path(folder)) {
        return false;
    }

    SYSTEMTIME now = {};
    GetLocalTime(&now);
    wchar_t name[64];
    // The milliseconds keep apart the logs of stops within the same second.
    std::swprintf(name, 64, L"Static-Core-Failure-%04u%02u%02u-%02u%02u%02u-%03u.txt", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    wchar_t path[APP_PATH_CAPACITY];
    TextBuilder builder = {path, APP_PATH_CAPACITY, 0};
    path[0] = L'\0';
    append(&builder, folder);
    append(&builder, L"\\");
    append(&builder, name);

    char utf8[kUtf8PathCapacity];
    // The length -1 converts the terminator too, so utf8 is a complete string for the core's
    // writer.
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, kUtf8PathCapacity, nullptr, nullptr) <= 0) {
        return false;
    }
    char error[CORE_STATUS_TEXT_CAPACITY] = {};
    if (!core_write_diagnostics(g_shell.current_core, utf8, error, sizeof error)) {
        return false;
    }
    // The path is handed out only once the log has been written.
    if (out && capacity > 0) {
        TextBuilder result = {out, capacity, 0};
        append(&result, path);
    }
    return true;
}

void app_handle_core_stop()
{
    // Sound and game are halted before the slower work of writing the log and opening a window.
    audio_pause(&g_shell.audio);
    g_shell.paused = 1;
    g_shell.core_stopped = 1;
    pad_clear(&g_shell.pad);
    g_shell.gamepad_pad = 0;

    wchar_t stop_text[kStopTextCapacity];
    stop_text[0] = L'\0';
    const char* error = core_last_error(g_shell.current_core);
    if (error && error[0] &&
        MultiByteToWideChar(CP_UTF8, 0, error, -1, stop_text, kStopTextCapacity) <= 0) {
        // A failed conversion, such as a text too long for the buffer, may leave partial output;
        // emptying it makes the report use kNoStopText.
        stop_text[0] = L'\0';
    }

    wchar_t log_path[APP_PATH_CAPACITY];
    bool written = app_write_failure_log(log_path, APP_PATH_CAPACITY);

    // Built in g_shell rather than on the stack, because the Information window's state keeps the
    // pointer after this function returns.
    TextBuilder report = {g_shell.failure_text, APP_FAILURE_TEXT_CAPACITY, 0};
    g_shell.failure_text[0] = L'\0';
    append_line(&report, kReportOpening);
    append_line(&report, L"");
    append_line(&report, L"Error details");
    append_line(&report, L"-------------");
    append_line(&report, stop_text[0] ? stop_text : kNoStopText);
    if (written) {
        wchar_t status[kStatusCapacity];
        TextBuilder line = {status, kStatusCapacity, 0};
        status[0] = L'\0';
        append(&line, L"Static core stopped fail-closed. Diagnostic log: ");
        append(&line, log_path);
        app_set_status(status);
        append_line(&report, L"");
        append_line(&report, L"Diagnostic log");
        append_line(&report, L"--------------");
        append_line(&report, log_path);
        append_line(&report, L"");
        append_line(&report, kReportKeep);
    } else {
        app_set_status(L"Static core stopped fail-closed, but its diagnostic log could not be written.");
        append_line(&report, L"");
        append_line(&report, kReportNoLog);
    }

    if (g_shell.main_window) {
        InvalidateRect(g_shell.main_window, nullptr, FALSE);
        // Paints the main window at once instead of waiting for the message loop, before the
        // report opens over it.
        UpdateWindow(g_shell.main_window);
    }
    // A report replaced by the new one must not leave the game view.
    g_shell.failure_report_open = 0;
    // app_show_information only raises a window that is already open, so the old one has to go
    // first. Its WM_DESTROY runs inside this call and clears g_shell.information_window, which
    // makes the next call create a new one.
    if (g_shell.information_window) {
        DestroyWindow(g_shell.information_window);
    }
    app_show_information(APP_FAILURE_TITLE, g_shell.failure_text, 860, 640);
    if (g_shell.information_window) {
        // The Information window's class shows the information icon: the
        // report is of an error.
        HICON error_icon = LoadIconW(nullptr, IDI_ERROR);
        SendMessageW(g_shell.information_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(error_icon));
        SendMessageW(g_shell.information_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(error_icon));
        // Set only once the window exists; its WM_DESTROY reads and clears the flag.
        g_shell.failure_report_open = 1;
    } else {
        app_show_stopped_layout();
    }
}

void app_show_stopped_layout()
{
    // The report is owned by the main window and is destroyed along with it, so this can be
    // reached during shutdown, when there is no layout to bring back.
    if (g_shell.closing || !g_shell.main_window || !IsWindow(g_shell.main_window) || !g_shell.current_core) {
        return;
    }
    app_pause(nullptr);
    app_focus_control(g_shell.reset_button);
}
