// The ROM loader thread, its start and its hand-back, the Browse dialog and
// the Rom folder search.
#include "frontend/loader.h"

#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "core/static_core.h"
#include "frontend/app_audio.h"
#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"
#include "frontend/audio_settings_window.h"
#include "frontend/frame.h"
#include "frontend/system_error.h"
#include "recompiler/named_file.h"

namespace {

constexpr wchar_t kOpenFailed[] = L"Unable to open the selected ROM file.";
constexpr wchar_t kNoImageMemory[] = L"Not enough memory to load the ROM.";
constexpr wchar_t kWrongSize[] = L"The exact 1,048,576-byte Kestrova Europe PAL ROM is required.";

// A 1 MiB image behind the 512-byte header some copiers write before it.
constexpr uint64_t kCopierHeaderSize = 512;

// A refusal's text: its sentence, what was found, and the path (a path too
// long for the text keeps its end, where the file's name is).
void refusal_text(const wchar_t* sentence, const std::wstring& found, const wchar_t* path, wchar_t* out)
{
    const std::wstring text = std::wstring(sentence) + L"\n" + found + L"\n";
    std::wstring shown = path;
    const size_t room = LOADER_TEXT_CAPACITY - 1 - text.size();
    if (shown.size() > room) {
        shown = L"..." + shown.substr(shown.size() - (room - 3));
    }
    app_copy_text(out, LOADER_TEXT_CAPACITY, (text + shown).c_str());
}

// The reason the system gives for an error, or its number.
std::wstring system_reason(DWORD error)
{
    wchar_t reason[256];
    return app_system_error_text(error, reason, 256) > 0 ? std::wstring(reason)
                                                          : L"Error " + std::to_wstring(error) + L".";
}

// What a path that is not a file names, in a sentence.
const wchar_t* not_a_file_reason(NamedFileKind kind)
{
    switch (kind) {
    case NAMED_FILE_DIRECTORY:
        return L"It is a folder, not a file.";
    case NAMED_FILE_DEVICE:
        return L"It names a device (such as COM1, CON or NUL), not a file.";
    case NAMED_FILE_PIPE:
        return L"It is a pipe, not a file.";
    default:
        return L"It is not a file.";
    }
}

// Digits in groups of three.
std::wstring grouped(uint64_t n)
{
    std::wstring digits = std::to_wstring(n);
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, L",");
    }
    return digits;
}

// The size refusal: the required size, what the file holds (a copier's
// header named as one, with the way to a plain dump), and the path.
void wrong_size_text(const wchar_t* path, uint64_t size, bool more, wchar_t* out)
{
    std::wstring found;
    if (size == LOADER_ROM_SIZE + kCopierHeaderSize) {
        found = L"The file holds 1,049,088 bytes: a 1 MiB image behind a 512-byte copier header. Make a plain dump "
                L"without the header, or a copy of this file without its first 512 bytes, and choose that.";
    } else {
        found = L"The file holds " + std::wstring(more ? L"more than " : L"") + grouped(size) + L" bytes.";
    }
    refusal_text(kWrongSize, found, path, out);
}

// Read the whole image: exactly 1,048,576 bytes, then the end of the file.
// What is not a regular file (a folder, a device name such as COM1, a pipe)
// is refused before it is opened for reading, and a file of another size
// from its size, so nothing blocks the thread; the read takes the image and
// one byte at most. The file is closed on every path. Returns the buffer
// (the caller frees it) or NULL with the reason in text
// (LOADER_TEXT_CAPACITY characters).
uint8_t* read_image(const wchar_t* path, wchar_t* text)
{
    NamedFile file = {};
    if (!named_file_open_wide(&file, path, LOADER_ROM_SIZE)) {
        if (file.result == NAMED_FILE_NOT_A_FILE) {
            refusal_text(kOpenFailed, not_a_file_reason(file.kind), path, text);
        } else if (file.result == NAMED_FILE_TOO_LARGE) {
            wrong_size_text(path, file.size, false, text);
        } else {
            refusal_text(kOpenFailed, system_reason(DWORD(file.error)), path, text);
        }
        return nullptr;
    }
    if (file.size != LOADER_ROM_SIZE) {
        named_file_close(&file);
        wrong_size_text(path, file.size, false, text);
        return nullptr;
    }
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(LOADER_ROM_SIZE));
    if (!buffer) {
        named_file_close(&file);
        app_copy_text(text, LOADER_TEXT_CAPACITY, kNoImageMemory);
        return nullptr;
    }
    uint64_t got = 0;
    const bool whole = named_file_read(&file, buffer, LOADER_ROM_SIZE, &got);
    const NamedFileResult result = file.result;
    named_file_close(&file);
    if (whole && got == LOADER_ROM_SIZE) {
        return buffer;
    }
    std::free(buffer);
    if (result == NAMED_FILE_UNREADABLE) {
        refusal_text(kWrongSize, system_reason(DWORD(file.error)), path, text);
    } else {
        wrong_size_text(path, got, result == NAMED_FILE_TOO_LARGE, text);
    }
    return nullptr;
}

// Post the result to the main window. When that fails the result (and its
// core) are freed here, since nobody else will ever see them.
DWORD post_result(LoadResult* result, DWORD exit_code)
{
    HWND window = g_shell.main_window;
    // PostMessageW with no window would post to this thread's own queue,
    // which ends with the thread: that counts as a failed post.
    if (window && PostMessageW(window, WM_APP_LOADER_RESULT, 0, reinterpret_cast<LPARAM>(result))) {
        return exit_code;
    }
    if (result) {
        core_destroy(result->core);
        std::free(result);
    }
    return LOADER_EXIT_NOT_POSTED;
}

}  // namespace

LoaderPathKind loader_judge_path(const wchar_t* path, const wchar_t** what)
{
    NamedFile file = {};
    named_file_open_wide(&file, path, LOADER_ROM_SIZE);
    named_file_close(&file);
    if (what) {
        *what = nullptr;
    }
    switch (file.result) {
    case NAMED_FILE_MISSING:
        return LOADER_PATH_MISSING;
    case NAMED_FILE_NOT_A_FILE:
        if (what) {
            *what = not_a_file_reason(file.kind);
        }
        return LOADER_PATH_NOT_A_FILE;
    case NAMED_FILE_UNREADABLE:
        // Named but not opened: a file when it is there at all (held by
        // another program, or not ours to read); otherwise as good as gone
        // (a share or a drive that does not answer).
        return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? LOADER_PATH_FILE : LOADER_PATH_MISSING;
    default:
        return LOADER_PATH_FILE;
    }
}

bool loader_is_busy()
{
    return InterlockedCompareExchange(&g_shell.loader_busy, 0, 0) != 0;
}

DWORD WINAPI loader_thread_proc(LPVOID parameter)
{
    LoadRequest* request = static_cast<LoadRequest*>(parameter);
    LoadResult* result = static_cast<LoadResult*>(std::calloc(1, sizeof(LoadResult)));
    if (!result) {
        if (request) {
            std::free(request->path);
        }
        std::free(request);
        return post_result(nullptr, LOADER_EXIT_NO_CORE);
    }

    const wchar_t* path = request && request->path ? request->path : L"";
    if (path[0]) {
        uint8_t* image = read_image(path, result->text);
        if (image) {
            char error[256] = {};
            StaticCore* core = nullptr;
            if (core_create(&core, image, LOADER_ROM_SIZE, error, sizeof error)) {
                result->core = core;
            } else if (error[0]) {
                // The core's text, cut to the result's 511 characters; empty
                // when it cannot be converted.
                wchar_t converted[LOADER_TEXT_CAPACITY] = {};
                if (MultiByteToWideChar(CP_UTF8, 0, error, -1, converted, LOADER_TEXT_CAPACITY) > 0) {
                    app_copy_text(result->text, LOADER_TEXT_CAPACITY, converted);
                }
            }
            std::free(image);
        }
    }
    if (request) {
        std::free(request->path);
    }
    std::free(request);

    // The exit code is decided before the post: from then on the result
    // belongs to the UI thread, which may free it at once.
    DWORD exit_code = result->core ? LOADER_EXIT_CORE : LOADER_EXIT_NO_CORE;
    return post_result(result, exit_code);
}

void loader_start()
{
    if (loader_is_busy()) {
        return;
    }
    // A build without the game can run no ROM: say so before anything is read.
    if (!core_program_present()) {
        app_set_status(APP_NO_GAME_TEXT);
        MessageBoxW(g_shell.main_window, APP_NO_GAME_TEXT, APP_MESSAGE_TITLE, MB_ICONINFORMATION);
        app_focus_control(g_shell.browse_run_button);
        return;
    }
    int length = g_shell.rom_path_edit ? GetWindowTextLengthW(g_shell.rom_path_edit) : 0;
    if (length <= 0) {
        loader_browse_for_rom();
        return;
    }
    wchar_t* path = static_cast<wchar_t*>(std::calloc(static_cast<size_t>(length) + 1, sizeof(wchar_t)));
    LoadRequest* request = static_cast<LoadRequest*>(std::calloc(1, sizeof(LoadRequest)));
    if (!path || !request) {
        std::free(path);
        std::free(request);
        MessageBoxW(g_shell.main_window, L"Not enough memory to start the loader.", APP_MESSAGE_TITLE, MB_ICONERROR);
        return;
    }
    GetWindowTextW(g_shell.rom_path_edit, path, length + 1);
    request->path = path;

    g_shell.resume_after_load = g_shell.current_core && !g_shell.paused ? 1 : 0;
    app_pause(nullptr);
    app_stop_audio(app_audio_shell());

    InterlockedExchange(&g_shell.loader_busy, 1);
    app_set_status(L"Loading and verifying the exact Kestrova ROM...");
    app_update_command_states();

    g_shell.loader_thread = CreateThread(nullptr, 0, loader_thread_proc, request, 0, nullptr);
    if (g_shell.loader_thread) {
        return;
    }
    std::free(path);
    std::free(request);
    InterlockedExchange(&g_shell.loader_busy, 0);
    app_restart_audio(app_audio_shell(), 1);
    if (g_shell.resume_after_load) {
        app_play();
    } else {
        app_set_status(L"Unable to create the loader thread.");
        app_update_command_states();
    }
}

void loader_handle_result(LoadResult* result)
{
    InterlockedExchange(&g_shell.loader_busy, 0);
    if (g_shell.loader_thread) {
        CloseHandle(g_shell.loader_thread);
        g_shell.loader_thread = nullptr;
    }

    if (g_shell.close_pending) {
        // The close asked for during the load happens now; the new core is
        // never adopted.
        if (result) {
            core_destroy(result->core);
        }
        std::free(result);
        g_shell.closing = 1;
        if (g_shell.main_window) {
            DestroyWindow(g_shell.main_window);
        }
        return;
    }

    if (!result) {
        app_set_status(L"The loader ended without a result.");
    } else if (!result->core) {
        // The status line says the refusal before its box opens, so that
        // the load's own text is never left behind the box. The status is
        // one line: the text's lines (the sentence, the reason, the path)
        // side by side.
        std::wstring line = result->text[0] ? result->text : L"Run failed.";
        std::replace(line.begin(), line.end(), L'\n', L' ');
        app_set_status(line.c_str());
        const wchar_t* text = result->text[0] ? result->text : L"The static recompilation could not be started.";
        MessageBoxW(g_shell.main_window, text, APP_MESSAGE_TITLE, MB_ICONERROR);
        std::free(result);
    } else {
        app_stop_audio(app_audio_shell());
        core_destroy(g_shell.current_core);
        g_shell.current_core = result->core;
        g_shell.core_stopped = 0;
        g_shell.loaded_slot = -1;
        frame_clear_statistics();
        std::free(result);

        g_shell.paused = 1;
        pad_clear(&g_shell.pad);
        app_restart_audio(app_audio_shell(), 1);
        if (g_shell.main_window) {
            InvalidateRect(g_shell.main_window, nullptr, TRUE);
        }
        app_update_command_states();
        app_play();
        return;
    }

    // After a failure the previous state comes back.
    app_restart_audio(app_audio_shell(), 1);
    if (g_shell.resume_after_load) {
        app_play();
    } else {
        app_update_command_states();
        // Without a game the next step is another ROM: Browse/Run.
        if (!g_shell.current_core) {
            app_restore_focus(g_shell.browse_run_button);
        }
    }
}

void loader_check_lost_result()
{
    HANDLE thread = g_shell.loader_thread;
    if (!thread || !loader_is_busy() || WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
        return;
    }
    DWORD exit_code = 0;
    if (GetExitCodeThread(thread, &exit_code) && exit_code == LOADER_EXIT_NOT_POSTED) {
        loader_handle_result(nullptr);
    }
}

void loader_give_up_for_close()
{
    if (!g_shell.close_pending || !loader_is_busy()) {
        return;
    }
    HANDLE thread = g_shell.loader_thread;
    if (thread) {
        CancelSynchronousIo(thread);
    }
    // The thread keeps its request and, once it posts to the window that
    // is gone, frees its result itself.
    InterlockedExchange(&g_shell.loader_busy, 0);
    g_shell.closing = 1;
    if (g_shell.main_window) {
        DestroyWindow(g_shell.main_window);
    }
}

bool loader_browse_for_rom()
{
    wchar_t file[APP_PATH_CAPACITY] = {};
    if (g_shell.rom_path_edit) {
        GetWindowTextW(g_shell.rom_path_edit, file, APP_PATH_CAPACITY);
    }
    wchar_t folder[APP_PATH_CAPACITY] = {};
    if (file[0]) {
        app_copy_text(folder, APP_PATH_CAPACITY, file);
        wchar_t* last_backslash = std::wcsrchr(folder, L'\\');
        if (last_backslash) {
            *last_backslash = L'\0';
        }
    } else {
        app_copy_text(folder, APP_PATH_CAPACITY, g_shell.rom_folder);
    }

    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = g_shell.main_window;
    dialog.lpstrFilter = L"SNES ROM images (*.sfc)\0*.sfc\0All files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = APP_PATH_CAPACITY;
    dialog.lpstrInitialDir = folder[0] ? folder : nullptr;
    // The working folder stays where it was: one the dialog moved into would
    // be held open, so that the user could not remove it or eject its drive
    // while the program runs.
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) {
        return false;
    }

    if (g_shell.rom_path_edit) {
        SetWindowTextW(g_shell.rom_path_edit, file);
    }
    std::wstring why;
    const bool saved = settings_write_rom_path(g_shell.settings_path, file, &why) != 0;
    const std::wstring reason = why.empty() ? std::wstring() : L" " + why;
    app_update_command_states();
    if (g_shell.frontend_settings.auto_run_on_load) {
        app_set_status(L"ROM selected. Starting now.");
        loader_start();
        // Said after the load's own status, which would hide it.
        if (!saved && loader_is_busy()) {
            app_set_status(
                (L"Loading the ROM, but its path could not be written to the settings file." + reason).c_str());
        }
    } else {
        app_set_status(saved ? L"ROM selected. Choose Run or press F7."
                             : (L"ROM selected, but its path could not be written to the settings file. Choose Run "
                                L"or press F7." + reason).c_str());
        app_update_command_states();
        app_focus_control(g_shell.browse_run_button);
    }
    return true;
}

bool loader_find_first_rom(const wchar_t* folder, wchar_t* out, uint32_t capacity)
{
    if (out && capacity > 0) {
        out[0] = L'\0';
    }
    if (!folder || !folder[0] || !out || capacity == 0) {
        return false;
    }
    wchar_t pattern[APP_PATH_CAPACITY];
    app_join_path(pattern, APP_PATH_CAPACITY, folder, L"*.sfc");
    WIN32_FIND_DATAW found = {};
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    wchar_t best[MAX_PATH] = {};
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        wchar_t name[MAX_PATH];
        app_copy_text(name, MAX_PATH, found.cFileName);
        if (!best[0] || _wcsicmp(name, best) < 0) {
            app_copy_text(best, MAX_PATH, name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (!best[0]) {
        return false;
    }
    app_join_path(out, capacity, folder, best);
    return GetFileAttributesW(out) != INVALID_FILE_ATTRIBUTES;
}
