// The ROM loader: one short-lived thread per load reads the 1 MiB image and
// has the static core verify it and build the machine, so that the window
// stays responsive during the hash. The UI thread hands a LoadRequest to the
// thread and marks itself busy; the thread posts a LoadResult back with
// WM_APP_LOADER_RESULT, and the UI thread adopts the new core or reports the
// failure. Ownership passes with each record: the request belongs to the
// thread from its start, the result to the UI thread from its post.
//
// loader_busy (ShellState) belongs to the UI thread: it is set and cleared
// with interlocked exchanges and read with an interlocked compare-exchange.
// When the post itself fails, the thread frees its result and ends with
// LOADER_EXIT_NOT_POSTED; the message loop notices the ended thread and
// finishes the load as one without a result, so the program never stays busy.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

struct StaticCore;

inline constexpr uint32_t LOADER_TEXT_CAPACITY = 512;   // wide characters, NUL included
inline constexpr uint64_t LOADER_ROM_SIZE = 1048576;

// Exit codes of the loader thread. Nobody needs the first two; the third
// tells the UI thread that no result will arrive.
inline constexpr DWORD LOADER_EXIT_CORE = 0;
inline constexpr DWORD LOADER_EXIT_NO_CORE = 1;
inline constexpr DWORD LOADER_EXIT_NOT_POSTED = 2;

// A close asked for during a load waits for it this long; then the load is
// given up (its reading cancelled) and the window closes. The shutdown then
// waits at most LOADER_END_WAIT_MS more for the thread.
inline constexpr UINT_PTR LOADER_CLOSE_TIMER = 0x4C44;
inline constexpr UINT LOADER_CLOSE_WAIT_MS = 3000;
inline constexpr DWORD LOADER_END_WAIT_MS = 1000;

// Allocated zeroed by the UI thread, owned and freed by the loader thread.
struct LoadRequest {
    wchar_t* path;  // heap copy of the ROM path, NUL-terminated; freed by the loader thread
};

// Allocated zeroed by the loader thread, owned and freed by the UI thread
// once posted. core is NULL when the load failed; text then holds the reason
// (at most 511 characters), and is empty on success.
struct LoadResult {
    StaticCore* core;
    wchar_t text[LOADER_TEXT_CAPACITY];
};

static_assert(std::is_standard_layout_v<LoadResult> && std::is_trivially_copyable_v<LoadResult>);

// Start a load of the path in the ROM path edit; the game plays once the load
// succeeds. Nothing while a load runs; the Browse dialog when no path is set.
void loader_start();
// The loader thread's body; request is a LoadRequest*.
DWORD WINAPI loader_thread_proc(LPVOID request);
// The Browse dialog; true when a file was chosen.
bool loader_browse_for_rom();
// The hand-back of WM_APP_LOADER_RESULT on the UI thread; result may be NULL.
// Takes ownership of result.
void loader_handle_result(LoadResult* result);
// Called by the message loop: when the loader thread has ended without
// posting its result, finish the load as one that ended without a result.
void loader_check_lost_result();
// The close's wait has run out while the load still runs: cancel the
// thread's reading, forget the load and destroy the main window. Nothing
// unless a close is pending and a load runs.
void loader_give_up_for_close();
// Whether a load is committed and its result not yet handled.
bool loader_is_busy();
// What a ROM path names, judged as a load judges it before reading a byte:
// a file (perhaps of the wrong size, or held by another program: the load
// says which), nothing, or something that is not a file (a folder, a device,
// a pipe), whose sentence the load gives is then put in *what.
enum LoaderPathKind { LOADER_PATH_FILE, LOADER_PATH_MISSING, LOADER_PATH_NOT_A_FILE };
LoaderPathKind loader_judge_path(const wchar_t* path, const wchar_t** what);
// The first "*.sfc" file of folder in case-insensitive order, joined to the
// folder into out (cut to capacity - 1); true when that path exists.
bool loader_find_first_rom(const wchar_t* folder, wchar_t* out, uint32_t capacity);
