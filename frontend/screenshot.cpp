// Screenshots as 24-bit bottom-up BMP files.
#include "frontend/screenshot.h"
#include "frontend/text.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/static_core.h"
#include "frontend/audio_output.h"
#include "frontend/system_error.h"

namespace {

// The core's picture is taken as 256 x 224 pixels of four bytes with no gap between rows, so a row
// is 1,024 bytes and the whole frame 229,376. The copy size and the stride in
// screenshot_save_game_frame both rest on these two values.
constexpr int32_t FRAME_WIDTH = 256;
constexpr int32_t FRAME_HEIGHT = 224;

bool write_u16(FILE* file, uint16_t value)
{
    // BMP fields are little-endian, so the low byte goes first whatever the host's order: 24 is
    // written as 18 00 in hex.
    unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
    return fwrite(bytes, 1, 2, file) == 2;
}

// The header table in order: file header, then the 40-byte info header.
bool write_header(FILE* file, uint32_t width, uint32_t height, uint32_t stride)
{
    // The product cannot wrap, because screenshot_write_bmp has already checked it in 64 bits. For
    // the game frame it is 768 * 224 = 172,032, which gives a file size of 172,086.
    uint32_t pixel_bytes = stride * height;
    // The order of the calls is the file layout, and the && chain stops at the first failed write.
    // 54 is the 14-byte file header plus the 40-byte info header, so it is also the offset of the
    // first pixel. The height is written as a positive number, which tells readers that the bottom
    // row comes first, and write_rows must keep to that order.
    return fwrite("BM", 1, 2, file) == 2 && screenshot_write_u32(file, pixel_bytes + 54) && write_u16(file, 0) &&
           write_u16(file, 0) && screenshot_write_u32(file, 54) && screenshot_write_u32(file, 40) &&
           screenshot_write_u32(file, width) && screenshot_write_u32(file, height) && write_u16(file, 1) &&
           write_u16(file, 24) && screenshot_write_u32(file, 0) && screenshot_write_u32(file, pixel_bytes) &&
           screenshot_write_u32(file, 2835) && screenshot_write_u32(file, 2835) && screenshot_write_u32(file, 0) &&
           screenshot_write_u32(file, 0);
}

// The rows from the last source row back to the first, three bytes a pixel
// in memory order (blue, green, red), zero bytes up to the stride.
bool write_rows(FILE* file, const uint32_t* pixels, int32_t width, int32_t height, int32_t stride,
                uint32_t out_stride)
{
    const unsigned char* base = reinterpret_cast<const unsigned char*>(pixels);
    // Between 0 and 3 bytes. A width of 1,366 gives 4,098 bytes of pixels in a stride of 4,100, so
    // 2 bytes of padding; the game frame's 768 bytes need none.
    uint32_t padding = out_stride - static_cast<uint32_t>(width) * 3;
    for (int32_t row = height - 1; row >= 0; --row) {
        // The offset is worked out in size_t, so a large picture does not overflow the 32-bit
        // stride and row.
        const unsigned char* source = base + static_cast<size_t>(stride) * static_cast<size_t>(row);
        for (int32_t x = 0; x < width; ++x) {
            // The source advances four bytes a pixel but only three are written; the fourth byte
            // has no place in a 24-bit file.
            if (fwrite(source + static_cast<size_t>(x) * 4, 1, 3, file) != 3) {
                return false;
            }
        }
        for (uint32_t i = 0; i < padding; ++i) {
            if (fputc(0, file) == EOF) {
                return false;
            }
        }
    }
    return true;
}

// The Screenshots folder created and the capture's local time taken.
bool prepare_name_parts(const wchar_t* exe_folder, wchar_t* folder, SYSTEMTIME* time)
{
    // The folder has to exist before the picture is written, since opening a file for writing does
    // not create missing directories.
    if (!screenshot_folder(exe_folder, folder, SCREENSHOT_PATH_CAPACITY)) {
        return false;
    }
    GetLocalTime(time);
    return true;
}

}  // namespace

bool screenshot_write_u32(FILE* file, uint32_t value)
{
    if (!file) {
        return false;
    }
    // The lowest byte comes first: 172,086 is 0002A036 in hex and is written as 36 A0 02 00.
    unsigned char bytes[4] = {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
                              static_cast<unsigned char>((value >> 16) & 0xFF),
                              static_cast<unsigned char>(value >> 24)};
    return fwrite(bytes, 1, 4, file) == 4;
}

bool screenshot_write_bmp(const wchar_t* path, const uint32_t* pixels, int32_t width, int32_t height,
                          int32_t stride)
{
    // The stride is only checked for being positive. The caller must pass at least width * 4 and a
    // buffer of stride * height bytes, because write_rows reads by those numbers.
    if (!path || !pixels || width <= 0 || height <= 0 || stride <= 0) {
        return false;
    }
    // The rows must fit a 32-bit size field.
    uint64_t out_stride = (static_cast<uint64_t>(width) * 3 + 3) & ~static_cast<uint64_t>(3);
    // The sum is done in 64 bits, where two positive 32-bit sizes cannot wrap it. Passing this
    // test is what makes the later casts to uint32_t and the header's file size exact.
    if (out_stride * static_cast<uint64_t>(height) + 54 > UINT32_MAX) {
        return false;
    }
    FILE* file = _wfopen(path, L"wb");
    if (!file) {
        return false;
    }
    bool ok = write_header(file, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                           static_cast<uint32_t>(out_stride)) &&
              write_rows(file, pixels, width, height, stride, static_cast<uint32_t>(out_stride));
    // No partial picture stays behind.
    if (fclose(file) != 0) {
        // Writes are buffered, so a full disk may show up only when fclose flushes the rest; a
        // failed close therefore counts as a failed write.
        ok = false;
    }
    // Deletion comes after fclose because Windows normally refuses to delete a file that this
    // process still holds open.
    if (!ok) {
        // The reason the write failed outlives the clean-up, for the status.
        const DWORD error = GetLastError();
        DeleteFileW(path);
        SetLastError(error);
    }
    return ok;
}

bool screenshot_game_frame_name(wchar_t* out, uint32_t capacity, const wchar_t* folder, uint32_t frame,
                                const SYSTEMTIME* time)
{
    if (!out || capacity == 0 || !folder || !time) {
        return false;
    }
    // Frame and time fields are zero-padded to a fixed width, so frame 1234 becomes 00001234 and 7
    // ms becomes 007. The milliseconds keep repeated captures of one paused frame apart; with
    // equal names the later file would replace the earlier one.
    int written = swprintf(out, capacity, L"%ls\\brackwyn-frame-%08u-%04u%02u%02u-%02u%02u%02u-%03u.bmp", folder,
                           frame, time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond,
                           time->wMilliseconds);
    // Both a negative result and a count that leaves no room for the terminator mean the name did
    // not fit. The buffer is emptied so that a cut path cannot be taken for a real one.
    if (written < 0 || static_cast<uint32_t>(written) >= capacity) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

bool screenshot_full_screen_name(wchar_t* out, uint32_t capacity, const wchar_t* folder, int32_t width,
                                 int32_t height, uint32_t frame, const SYSTEMTIME* time)
{
    if (!out || capacity == 0 || !folder || !time) {
        return false;
    }
    // The client size is part of the name.
    int written = swprintf(out, capacity,
                           L"%ls\\brackwyn-fullscreen-%dx%d-frame-%08u-%04u%02u%02u-%02u%02u%02u-%03u.bmp", folder,
                           width, height, frame, time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute,
                           time->wSecond, time->wMilliseconds);
    if (written < 0 || static_cast<uint32_t>(written) >= capacity) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

// The folder is joined with one backslash unless exe_folder already ends in
// a backslash or a slash.
bool screenshot_folder(const wchar_t* exe_folder, wchar_t* out, uint32_t capacity)
{
    if (!exe_folder || !out || capacity == 0) {
        return false;
    }
    size_t length = wcslen(exe_folder);
    bool separator = length > 0 && (exe_folder[length - 1] == L'\\' || exe_folder[length - 1] == L'/');
    int written = swprintf(out, capacity, separator ? L"%lsScreenshots" : L"%ls\\Screenshots", exe_folder);
    if (written < 0 || static_cast<uint32_t>(written) >= capacity) {
        out[0] = L'\0';
        return false;
    }
    if (CreateDirectoryW(out, nullptr)) {
        return true;
    }
    // Creation also fails when the name already exists. The attributes tell a usable folder from a
    // plain file of that name, which still counts as failure. On that failure out keeps the path,
    // and failure_text shows it.
    DWORD attributes = GetFileAttributesW(out);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // The folder was there: no error for a later failure to report.
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    return false;
}

// The frame is copied first, so the file holds one whole frame.
bool screenshot_save_game_frame(StaticCore* core, const wchar_t* exe_folder, wchar_t* out, uint32_t capacity)
{
    // The result is emptied up front and filled only after the file is complete, so a failed
    // capture leaves no path in it.
    text_copy(out, capacity, L"");
    const uint32_t* frame = core ? core_frame_pixels(core) : nullptr;
    if (!frame) {
        return false;
    }
    size_t bytes = static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT * 4;
    uint32_t* copy = static_cast<uint32_t*>(malloc(bytes));
    if (!copy) {
        return false;
    }
    memcpy(copy, frame, bytes);
    wchar_t folder[SCREENSHOT_PATH_CAPACITY];
    wchar_t path[SCREENSHOT_PATH_CAPACITY];
    SYSTEMTIME time = {};
    bool ok = prepare_name_parts(exe_folder, folder, &time) &&
              screenshot_game_frame_name(path, SCREENSHOT_PATH_CAPACITY, folder, core_frame_number(core), &time) &&
              screenshot_write_bmp(path, copy, FRAME_WIDTH, FRAME_HEIGHT, FRAME_WIDTH * 4);
    free(copy);
    if (ok) {
        text_copy(out, capacity, path);
    }
    return ok;
}

// The client area is copied into a top-down 32-bit DIB section after a
// pending paint is done, then written like the game frame.
bool screenshot_save_full_screen(HWND window, int32_t borderless, uint32_t frame, const wchar_t* exe_folder,
                                 wchar_t* out, uint32_t capacity)
{
    text_copy(out, capacity, L"");
    RECT client = {};
    // Outside the borderless view this capture is refused before anything is drawn or allocated.
    if (!window || !borderless || !GetClientRect(window, &client)) {
        return false;
    }
    int32_t w = client.right - client.left;
    int32_t h = client.bottom - client.top;
    if (w <= 0 || h <= 0) {
        return false;
    }
    UpdateWindow(window);
    GdiFlush();
    HDC window_dc = GetDC(window);
    if (!window_dc) {
        return false;
    }
    bool ok = false;
    HDC memory_dc = CreateCompatibleDC(window_dc);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height makes the DIB top-down, the row order screenshot_write_bmp expects. A
    // positive one would turn the saved picture upside down.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // GDI owns the memory behind bits, and it goes away with the bitmap, so the file must be
    // written before DeleteObject. At 32 bits a pixel the rows have no padding, hence the stride
    // of w * 4.
    HBITMAP dib = memory_dc ? CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HGDIOBJ old = dib && bits ? SelectObject(memory_dc, dib) : nullptr;
    if (old && old != HGDI_ERROR && BitBlt(memory_dc, 0, 0, w, h, window_dc, 0, 0, SRCCOPY)) {
        // GDI may batch the BitBlt; the flush makes sure the pixels have arrived before they are
        // read straight from memory.
        GdiFlush();
        wchar_t folder[SCREENSHOT_PATH_CAPACITY];
        wchar_t path[SCREENSHOT_PATH_CAPACITY];
        SYSTEMTIME time = {};
        ok = prepare_name_parts(exe_folder, folder, &time) &&
             screenshot_full_screen_name(path, SCREENSHOT_PATH_CAPACITY, folder, w, h, frame, &time);
        if (ok) {
            ok = screenshot_write_bmp(path, static_cast<const uint32_t*>(bits), w, h, w * 4);
        }
        if (ok) {
            text_copy(out, capacity, path);
        }
    }
    // The old bitmap goes back first, because a bitmap still selected into a device context must
    // not be deleted. Each step below tests its own handle, so a set-up that stopped halfway is
    // released by the same path.
    if (old && old != HGDI_ERROR) {
        SelectObject(memory_dc, old);
    }
    if (dib) {
        DeleteObject(dib);
    }
    if (memory_dc) {
        DeleteDC(memory_dc);
    }
    ReleaseDC(window, window_dc);
    return ok;
}

namespace {

// Why a capture failed and where: no game, no picture yet, the folder that
// could not be made, or the folder the file could not be written in, with
// the system's reason when there is one.
void failure_text(const ScreenshotRequest* r, bool full_screen, DWORD error, wchar_t* status, uint32_t capacity)
{
    const wchar_t* head = full_screen ? L"Unable to save the fullscreen screenshot."
                                      : L"Unable to save the current game-frame screenshot.";
    wchar_t folder[SCREENSHOT_PATH_CAPACITY];
    folder[0] = L'\0';
    wchar_t reason[256];
    // The cause is found by repeating the capture's own checks in order, and the first that fails
    // names it. Reaching the last branch means the core, the picture and the folder are all there,
    // so the write itself is blamed, with the error saved by the caller.
    if (!r->core) {
        swprintf(status, capacity, L"%ls No game is loaded: load and run the ROM first.", head);
    } else if (!full_screen && !core_frame_pixels(r->core)) {
        swprintf(status, capacity, L"%ls The game has not shown a picture yet.", head);
    } else if (!screenshot_folder(r->exe_folder, folder, SCREENSHOT_PATH_CAPACITY)) {
        // The folder's path is left in folder unless it was too long.
        app_system_error_text(GetLastError(), reason, 256);
        swprintf(status, capacity, L"%ls The folder %ls could not be made%ls%ls", head,
                 folder[0] ? folder : L"Screenshots", reason[0] ? L": " : L".", reason);
    } else {
        app_system_error_text(error, reason, 256);
        swprintf(status, capacity, L"%ls The file could not be written in %ls%ls%ls", head, folder,
                 reason[0] ? L": " : L".", reason);
    }
    // This ends the text even if it was cut. It needs a capacity of at least 1, which
    // screenshot_capture checks before calling.
    status[capacity - 1] = L'\0';
}

}  // namespace

// The audio output pauses for the file's duration while a game runs; the
// game itself is never paused by a capture.
bool screenshot_capture(const ScreenshotRequest* request, wchar_t* status, uint32_t capacity, bool* restart_pacing)
{
    if (restart_pacing) {
        *restart_pacing = false;
    }
    // A null request is replaced by an all-zero one, so it takes the ordinary path and ends as a
    // capture without a game.
    ScreenshotRequest none = {};
    const ScreenshotRequest* r = request ? request : &none;
    uint32_t frame = r->core ? core_frame_number(r->core) : 0;
    // Audio that is closed, or belongs to a paused game, is left alone; otherwise the resume below
    // would start sound that was not playing.
    bool pause_audio = r->core && !r->paused && r->audio && audio_is_open(r->audio);
    if (pause_audio) {
        audio_pause(r->audio);
    }
    wchar_t path[SCREENSHOT_PATH_CAPACITY];
    bool full_screen = r->borderless != 0;
    // An old error code is cleared, so a failure that sets none is not reported with an unrelated
    // reason.
    SetLastError(0);
    bool ok = full_screen
                  ? screenshot_save_full_screen(r->main_window, r->borderless, frame, r->exe_folder, path,
                                                SCREENSHOT_PATH_CAPACITY)
                  : screenshot_save_game_frame(r->core, r->exe_folder, path, SCREENSHOT_PATH_CAPACITY);
    // The code is read before audio_resume, whose own system calls could overwrite it.
    const DWORD error = ok ? 0 : GetLastError();
    if (pause_audio) {
        audio_resume(r->audio);
        if (restart_pacing) {
            *restart_pacing = true;
        }
    }
    if (status && capacity > 0) {
        // The limit of 4,192 is the 96 characters of the prefix buffer plus the 4,096 of the path
        // buffer, so a full-size status buffer holds any saved path uncut.
        uint32_t limit = capacity < SCREENSHOT_STATUS_CAPACITY ? capacity : SCREENSHOT_STATUS_CAPACITY;
        if (ok) {
            // A status that does not fit is cut, not dropped.
            wchar_t prefix[96];
            swprintf(prefix, 96, full_screen ? L"Fullscreen screenshot saved at frame %u: "
                                             : L"Screenshot saved at frame %u: ",
                     frame);
            text_copy(status, limit, prefix);
            size_t used = wcslen(status);
            // The path starts on the prefix's terminator, and the room passed on is what the
            // prefix left over.
            text_copy(status + used, limit - static_cast<uint32_t>(used), path);
        } else {
            failure_text(r, full_screen, error, status, limit);
        }
    }
    return ok;
}
