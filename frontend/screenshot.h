// Screenshots: the core's 256 x 224 presentation frame, or in the borderless
// game view the main window's whole client area, written as a 24-bit
// bottom-up BMP file into the Screenshots folder beside the executable.
//
// The unit takes what it needs from the caller (the core, the audio output,
// the main window, the executable's folder), so it holds no state of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

struct StaticCore;
struct AudioOutput;

// Largest status text of a capture, the terminating NUL included.
constexpr uint32_t SCREENSHOT_STATUS_CAPACITY = 4192;
// Path buffers of a capture, the terminating NUL included.
constexpr uint32_t SCREENSHOT_PATH_CAPACITY = 4096;

// What one capture works on; every pointer may be null.
struct ScreenshotRequest {
    StaticCore* core;            // the current core, null without one
    AudioOutput* audio;          // the audio output, paused for the capture
    int32_t paused;              // the game is paused
    int32_t borderless;          // the borderless full-screen game view
    HWND main_window;            // the window captured in full screen
    const wchar_t* exe_folder;   // the folder beside the executable
};

// The F8 and Capture Game Frame command: saves the picture, writes the
// outcome into status and answers whether the file was saved. restart_pacing
// (may be null) is set when the audio output was paused and resumed around
// the capture: the caller then restarts frame pacing, so the time spent on
// the file does not count as a late frame.
bool screenshot_capture(const ScreenshotRequest* request, wchar_t* status, uint32_t capacity, bool* restart_pacing);
// Writes the presentation frame, unscaled; the path written goes into out.
bool screenshot_save_game_frame(StaticCore* core, const wchar_t* exe_folder, wchar_t* out, uint32_t capacity);
// Writes the main window's client area, in the borderless view only; frame
// is the core's frame number for the name.
bool screenshot_save_full_screen(HWND window, int32_t borderless, uint32_t frame, const wchar_t* exe_folder,
                                 wchar_t* out, uint32_t capacity);
// Writes 32-bit pixels, top row first, stride in bytes, as a 24-bit BMP file;
// any failed write deletes the file.
bool screenshot_write_bmp(const wchar_t* path, const uint32_t* pixels, int32_t width, int32_t height,
                          int32_t stride);
// Four bytes little-endian; true when all four were written.
bool screenshot_write_u32(FILE* file, uint32_t value);
// The file names of a capture at the given local time: the folder, the core's
// frame number and the time (and the client size in full screen). False when
// the name does not fit.
bool screenshot_game_frame_name(wchar_t* out, uint32_t capacity, const wchar_t* folder, uint32_t frame,
                                const SYSTEMTIME* time);
bool screenshot_full_screen_name(wchar_t* out, uint32_t capacity, const wchar_t* folder, int32_t width,
                                 int32_t height, uint32_t frame, const SYSTEMTIME* time);
// The Screenshots folder inside exe_folder, created when missing; false when
// it cannot be made.
bool screenshot_folder(const wchar_t* exe_folder, wchar_t* out, uint32_t capacity);
