// Frame pacing, the frame step and the paint.
#include "frontend/frame.h"

#include "core/static_core.h"
#include "frontend/app_failure.h"
#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"

namespace {

bool read_counter(uint64_t* now)
{
    LARGE_INTEGER counter = {};
    if (!QueryPerformanceCounter(&counter)) {
        return false;
    }
    *now = static_cast<uint64_t>(counter.QuadPart);
    return true;
}

}  // namespace

void frame_tick()
{
    uint64_t now = 0;
    if (read_counter(&now) && now >= g_shell.frame_deadline) {
        g_shell.gamepad_pad = gamepad_poll(&g_shell.gamepad, g_shell.frontend_settings.gamepad_action);
        if (g_shell.current_core && !g_shell.paused) {
            frame_step();
        }
        uint64_t period = g_shell.frame_period;
        g_shell.frame_accumulator += g_shell.frame_remainder;
        if (g_shell.frame_accumulator >= 322445u) {
            g_shell.frame_accumulator -= 322445u;
            g_shell.frame_deadline += period + 1;
        } else {
            g_shell.frame_deadline += period;
        }
        uint64_t now2 = 0;
        if (!read_counter(&now2)) {
            frame_reset_deadline();
            return;
        }
        uint64_t slack = period / 8 > 1 ? period / 8 : 1;
        if (now2 > g_shell.frame_deadline + slack) {
            g_shell.late_deadlines += (now2 - g_shell.frame_deadline) / (period > 1 ? period : 1) + 1;
            g_shell.frame_deadline = now2;
            g_shell.frame_accumulator = 0;
            g_shell.resyncs += 1;
        }
    }
    frame_arm_timer();
}

bool frame_step()
{
    StaticCore* core = g_shell.current_core;
    if (!core) {
        return true;
    }
    FrameStatus status = {};
    bool from_gamepad = g_shell.frontend_settings.source == 1 && gamepad_is_connected(&g_shell.gamepad);
    uint16_t pad = from_gamepad ? g_shell.gamepad_pad : pad_bits(&g_shell.pad);
    if (!core_run_frame(core, pad, 1, frame_audio_callback, &g_shell.audio, &status)) {
        app_handle_core_stop();
        return false;
    }
    if (!from_gamepad) {
        pad_clear_latched(&g_shell.pad, pad);
    }
    if (!audio_pump_frame(&g_shell.audio, core)) {
        app_set_status(AUDIO_FAILURE_STATUS);
    }
    if (core_audio_overflowed(core)) {
        core_clear_audio_overflow(core);
    }
    if (g_shell.main_window) {
        InvalidateRect(g_shell.main_window, nullptr, FALSE);
    }
    return true;
}

void frame_audio_callback(StaticCore* core, void* user)
{
    audio_pump_samples(static_cast<AudioOutput*>(user), core);
}

void frame_reset_deadline()
{
    uint64_t now = 0;
    if (g_shell.qpc_frequency > 0 && read_counter(&now)) {
        g_shell.frame_deadline = now;
        g_shell.frame_accumulator = 0;
        frame_arm_timer();
    } else {
        g_shell.frame_deadline = 0;
    }
}

bool frame_arm_timer()
{
    uint64_t now = 0;
    if (!g_shell.frame_timer || g_shell.qpc_frequency <= 0 || !read_counter(&now)) {
        return false;
    }
    uint64_t f = static_cast<uint64_t>(g_shell.qpc_frequency);
    uint64_t d = g_shell.frame_deadline > now ? g_shell.frame_deadline - now : 1;
    // The due time in 100-ns units, rounded up so that a tick never comes
    // before its deadline; written so that it cannot overflow.
    uint64_t due = (d / f) * 10000000u + ((d % f) * 10000000u + f - 1) / f;
    if (due == 0) {
        due = 1;
    }
    if (due > static_cast<uint64_t>(INT64_MAX)) {
        due = static_cast<uint64_t>(INT64_MAX);
    }
    LARGE_INTEGER relative = {};
    relative.QuadPart = -static_cast<int64_t>(due);
    return SetWaitableTimer(g_shell.frame_timer, &relative, 0, nullptr, nullptr, FALSE) != FALSE;
}

FramePicture frame_picture_rect(int area_width, int area_height, int32_t integer_scale)
{
    int w = area_width;
    int h = area_height;
    if (integer_scale < 1 || integer_scale > 4) {
        h = area_width * 3 / 4;
        if (h > area_height) {
            w = area_height * 4 / 3;
            h = area_height;
        }
    } else {
        int k = 1;
        for (int scale = integer_scale; scale >= 2; --scale) {
            if (scale * 256 <= area_width && scale * 224 <= area_height) {
                k = scale;
                break;
            }
        }
        w = k * 256;
        h = k * 224;
        if (w > area_width || h > area_height) {
            w = area_width;
            h = area_width * 224 / 256;
            if (h > area_height) {
                w = area_height * 256 / 224;
                h = area_height;
            }
        }
    }
    return FramePicture{(area_width - w) / 2, (area_height - h) / 2, w, h};
}

void frame_paint(HWND window)
{
    PAINTSTRUCT paint = {};
    HDC dc = BeginPaint(window, &paint);
    if (!dc) {
        return;
    }
    const uint32_t* pixels = core_frame_pixels(g_shell.current_core);
    RECT client = {};
    GetClientRect(window, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

    int top = g_shell.game_view ? 0 : 80;
    int area_width = client.right - client.left;
    int area_height = client.bottom - top;
    if (g_shell.current_core && pixels && area_height > 0) {
        FramePicture picture = frame_picture_rect(area_width, area_height, g_shell.frontend_settings.integer_scale);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<LONG>(core_frame_width());
        info.bmiHeader.biHeight = -static_cast<LONG>(CORE_FRAME_HEIGHT);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetStretchBltMode(dc, COLORONCOLOR);
        int drawn = StretchDIBits(dc, picture.x, top + picture.y, picture.width, picture.height, 0, 0,
                                  static_cast<int>(core_frame_width()), static_cast<int>(CORE_FRAME_HEIGHT), pixels,
                                  &info, DIB_RGB_COLORS, SRCCOPY);
        if (drawn != static_cast<int>(GDI_ERROR)) {
            uint32_t number = core_frame_number(g_shell.current_core);
            if (number != g_shell.last_presented_frame) {
                g_shell.presented_count += 1;
                g_shell.last_presented_frame = number;
            }
        }
    } else {
        RECT text_area = {client.left + 24, top + 24, client.right - 24, client.bottom};
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextW(dc, L"Browse for the exact Kestrova Europe PAL ROM and choose Run.", -1, &text_area, DT_WORDBREAK);
    }
    EndPaint(window, &paint);
}

void frame_clear_statistics()
{
    g_shell.fps_window_start = 0;
    g_shell.fps_window_frame = 0;
    g_shell.fps_window_presented = 0;
    g_shell.presented_count = 0;
    g_shell.guest_fps = 0.0;
    g_shell.presented_fps = 0.0;
    g_shell.last_presented_frame = 0xFFFFFFFFu;
}

void frame_update_title()
{
    if (g_shell.main_window && g_shell.current_core && !g_shell.paused) {
        SetWindowTextW(g_shell.main_window, APP_RUNNING_TITLE);
    }
}
