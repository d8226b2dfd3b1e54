// Frame pacing, the frame step and the paint.
#include "frontend/frame.h"

#include <cstdio>
#include <cwchar>

#include "core/static_core.h"
#include "frontend/app_dpi.h"
#include "frontend/app_failure.h"
#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"
#include "frontend/loader.h"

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

// The statistics log holds this run's lines only, and at most about 4 MiB of
// them (some hours of play): at the first line of a run, and when it has
// grown past that, the log is moved aside (one earlier log is kept, as
// audio-runtime.previous.log) and begun afresh.
constexpr uint64_t kLogLimitBytes = 4u << 20;

void begin_log_afresh_when_due(const wchar_t* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    const bool exists = GetFileAttributesExW(path, GetFileExInfoStandard, &data) != 0;
    const uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (exists && (!g_shell.log_started || size > kLogLimitBytes)) {
        wchar_t previous[APP_PATH_CAPACITY];
        swprintf(previous, APP_PATH_CAPACITY, L"%ls\\audio-runtime.previous.log", g_shell.exe_folder);
        previous[APP_PATH_CAPACITY - 1] = L'\0';
        // When the log cannot be moved aside (the old copy held open, or a
        // folder of its name) it is cut instead: the earlier lines are lost,
        // but the log never grows past its bound. Should the cut fail too,
        // the file cannot be opened to add lines either.
        if (!MoveFileExW(path, previous, MOVEFILE_REPLACE_EXISTING)) {
            FILE* cut = _wfopen(path, L"wb");
            if (cut) {
                std::fclose(cut);
            }
        }
    }
    g_shell.log_started = 1;
}

}  // namespace

// One due tick: the gamepad is polled with or without a core; in the PAL mode
// one frame is stepped and the deadline moves on by one period (pulled to the
// present after a stall); in the audio-paced mode a frame is stepped while
// the live audio queue leaves room and the next tick is a millisecond away.
// The timer is armed again whatever happened, so pacing never stops.
void frame_tick()
{
    FramePacing* pacing = &g_shell.pacing;
    uint64_t now = 0;
    if (read_counter(&now) && now >= pacing->deadline) {
        g_shell.gamepad_pad = gamepad_poll(&g_shell.gamepad, g_shell.frontend_settings.gamepad_action);
        if (g_shell.frontend_settings.pal_frame_lock) {
            if (g_shell.current_core && !g_shell.paused) {
                frame_step();
            }
            frame_pacing_advance(pacing);
            uint64_t now2 = 0;
            if (!read_counter(&now2)) {
                frame_reset_deadline();
                return;
            }
            frame_pacing_catch_up(pacing, now2);
        } else {
            if (g_shell.current_core && !g_shell.paused) {
                bool step = true;
                if (audio_is_open(&g_shell.audio)) {
                    AudioStats stats = {};
                    audio_get_stats(&g_shell.audio, &stats);
                    step = frame_pacing_audio_allows_step(audio_queued_frames(&g_shell.audio), stats.target_frames,
                                                          stats.output_rate);
                }
                if (step) {
                    frame_step();
                }
            }
            uint64_t now2 = 0;
            if (read_counter(&now2)) {
                frame_pacing_millisecond_tick(pacing, now2);
            }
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
    uint64_t start = 0;
    bool started = read_counter(&start);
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
    uint64_t end = 0;
    if (started && read_counter(&end) && end >= start && end - start > g_shell.frame_peak) {
        g_shell.frame_peak = end - start;
    }
    frame_update_statistics();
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

// Restart pacing from now. With the counter unreadable the deadline is 0 and
// the timer is still armed (for one nominal period), so ticks go on.
void frame_reset_deadline()
{
    uint64_t now = 0;
    if (g_shell.pacing.frequency > 0 && read_counter(&now)) {
        frame_pacing_reset(&g_shell.pacing, now, g_shell.frontend_settings.pal_frame_lock);
    } else {
        g_shell.pacing.deadline = 0;
    }
    frame_arm_timer();
}

// Arm the frame timer for the deadline; when it can only be armed roughly
// (nominal period, window timer) or not at all, the status line says so,
// once per change of the outcome.
bool frame_arm_timer()
{
    uint64_t now = 0;
    bool counter_ok = read_counter(&now);
    FrameArm result = frame_pacing_arm(&g_shell.pacing, g_shell.frame_timer, g_shell.main_window, counter_ok, now,
                                       g_shell.frontend_settings.pal_frame_lock);
    if (result == FRAME_ARM_EXACT) {
        g_shell.frame_arm_shown = 0;
    } else if (g_shell.frame_arm_shown != static_cast<int32_t>(result) + 1) {
        g_shell.frame_arm_shown = static_cast<int32_t>(result) + 1;
        app_set_status(frame_pacing_arm_status(result));
    }
    return result != FRAME_ARM_FAILED;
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

const wchar_t* frame_prompt()
{
    if (g_shell.game_view || loader_is_busy()) {
        return nullptr;
    }
    if (!core_program_present()) {
        return APP_NO_GAME_TEXT;
    }
    const bool chosen = g_shell.rom_path_edit && GetWindowTextLengthW(g_shell.rom_path_edit) > 0;
    if (!chosen) {
        return L"Browse for the exact Kestrova Europe PAL ROM and choose Run.";
    }
    return g_shell.current_core ? nullptr : L"ROM selected. Choose Run or press F7 to start Kestrova.";
}

void frame_paint(HWND window)
{
    uint64_t start = 0;
    const bool started = read_counter(&start);
    PAINTSTRUCT paint = {};
    HDC dc = BeginPaint(window, &paint);
    if (!dc) {
        return;
    }
    const uint32_t* pixels = core_frame_pixels(g_shell.current_core);
    RECT client = {};
    GetClientRect(window, &client);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    int top = g_shell.game_view ? 0 : app_dpi_scale(80);
    // Outside the game view the toolbar and the status line sit on a band of
    // their own face colour; the picture area below is black.
    RECT band = client;
    band.bottom = top < client.bottom ? top : client.bottom;
    RECT area = client;
    area.top = band.bottom;
    FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));

    int area_width = client.right - client.left;
    int area_height = client.bottom - top;
    const bool picture_shown = g_shell.current_core && pixels && area_height > 0;
    if (picture_shown) {
        FramePicture picture = frame_picture_rect(area_width, area_height, g_shell.frontend_settings.integer_scale);
        // The picture covers its own rectangle, so only the bars around it
        // are cleared: the window is not filled twice every frame.
        ExcludeClipRect(dc, picture.x, top + picture.y, picture.x + picture.width, top + picture.y + picture.height);
        FillRect(dc, &area, black);
        SelectClipRgn(dc, nullptr);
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
        FillRect(dc, &area, black);
    }
    const wchar_t* prompt = frame_prompt();
    if (!picture_shown && prompt) {
        int margin = app_dpi_scale(24);
        RECT text_area = {client.left + margin, top + margin, client.right - margin, client.bottom};
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextW(dc, prompt, -1, &text_area, DT_WORDBREAK | DT_NOPREFIX);
    }
    // In the game view the status line is hidden: a failure shows over the
    // top of the picture until the game pauses (and the status line takes it).
    const wchar_t* notice = app_current_notice();
    if (g_shell.game_view && notice) {
        RECT strip = {client.left, top, client.right, top + app_dpi_scale(28)};
        HBRUSH red = CreateSolidBrush(RGB(128, 0, 0));
        FillRect(dc, &strip, red ? red : black);
        if (red) {
            DeleteObject(red);
        }
        strip.left += app_dpi_scale(8);
        strip.right -= app_dpi_scale(8);
        HGDIOBJ old_font = SelectObject(dc, app_dpi_control_font());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextW(dc, notice, -1, &strip, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_PATH_ELLIPSIS);
        SelectObject(dc, old_font);
    }
    EndPaint(window, &paint);
    uint64_t end = 0;
    if (started && read_counter(&end) && end >= start && end - start > g_shell.paint_peak) {
        g_shell.paint_peak = end - start;
    }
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
    if (!g_shell.main_window || !g_shell.current_core || g_shell.paused) {
        return;
    }
    wchar_t title[384];
    const wchar_t* notice = app_current_notice();
    if (g_shell.frontend_settings.show_fps_counter) {
        swprintf(title, 384, L"Kestrova (SNES) - %.1f FPS", g_shell.presented_fps);
    } else {
        app_copy_text(title, 384, APP_RUNNING_TITLE);
    }
    if (notice) {
        const size_t used = std::wcslen(title);
        swprintf(title + used, 384 - used, L" - %ls", notice);
    }
    title[383] = L'\0';
    SetWindowTextW(g_shell.main_window, title);
}

// The one-second window of both frame rates (the FPS title follows each
// closed window) and, at most once a second, one line of audio and pacing
// figures appended to audio-runtime.log beside the executable (this run's
// lines only, the run before kept as audio-runtime.previous.log).
void frame_update_statistics()
{
    StaticCore* core = g_shell.current_core;
    if (!core) {
        return;
    }
    AudioStats stats = {};
    audio_get_stats(&g_shell.audio, &stats);
    uint64_t dropped = core_dropped_audio_frames(core);
    uint64_t now = 0;
    uint64_t f = g_shell.pacing.frequency;
    if (f == 0 || !read_counter(&now)) {
        return;
    }
    uint32_t n = core_frame_number(core);
    if (g_shell.fps_window_start && n >= g_shell.fps_window_frame) {
        uint64_t elapsed = now - g_shell.fps_window_start;
        if (elapsed >= f) {
            g_shell.guest_fps = static_cast<double>(n - g_shell.fps_window_frame) * static_cast<double>(f) /
                                static_cast<double>(elapsed);
            g_shell.presented_fps = static_cast<double>(g_shell.presented_count - g_shell.fps_window_presented) *
                                    static_cast<double>(f) / static_cast<double>(elapsed);
            g_shell.fps_window_start = now;
            g_shell.fps_window_frame = n;
            g_shell.fps_window_presented = g_shell.presented_count;
            frame_update_title();
        }
    } else {
        g_shell.fps_window_start = now;
        g_shell.fps_window_frame = n;
        g_shell.fps_window_presented = g_shell.presented_count;
    }

    if (g_shell.last_log_time == 0 || now - g_shell.last_log_time >= f) {
        wchar_t path[APP_PATH_CAPACITY];
        swprintf(path, APP_PATH_CAPACITY, L"%ls\\audio-runtime.log", g_shell.exe_folder);
        path[APP_PATH_CAPACITY - 1] = L'\0';
        begin_log_afresh_when_due(path);
        FILE* log = _wfopen(path, L"ab");
        if (log) {
            const AudioOutput* audio = &g_shell.audio;
            std::fprintf(log,
                         "frame=%u open=%d paused=%d playing=%d priming=%d native=%llu host=%llu nonzero=%llu "
                         "peak=%ld queue=%u safe=%u target=%u underruns=%llu failures=%llu recoveries=%llu "
                         "ratio=%.6f guest_fps=%.3f presented_fps=%.3f frame_peak_ms=%.3f wake_peak_ms=%.3f "
                         "late_deadlines=%llu resyncs=%llu fifo_dropped=%llu paint_peak_ms=%.3f\n",
                         n, audio_is_open(audio), audio->paused, audio->playing, audio->prebuffering,
                         static_cast<unsigned long long>(stats.source_frames),
                         static_cast<unsigned long long>(stats.host_frames),
                         static_cast<unsigned long long>(stats.nonzero_samples), static_cast<long>(stats.peak),
                         stats.queue_frames, stats.safe_frames, stats.target_frames,
                         static_cast<unsigned long long>(stats.underruns),
                         static_cast<unsigned long long>(stats.write_failures),
                         static_cast<unsigned long long>(stats.recoveries), static_cast<double>(stats.ratio),
                         g_shell.guest_fps, g_shell.presented_fps,
                         static_cast<double>(g_shell.frame_peak) * 1000.0 / static_cast<double>(f),
                         static_cast<double>(g_shell.wake_peak) * 1000.0 / static_cast<double>(f),
                         static_cast<unsigned long long>(g_shell.pacing.late_deadlines),
                         static_cast<unsigned long long>(g_shell.pacing.resyncs),
                         static_cast<unsigned long long>(dropped),
                         static_cast<double>(g_shell.paint_peak) * 1000.0 / static_cast<double>(f));
            std::fclose(log);
        }
        g_shell.last_log_time = now;
        g_shell.frame_peak = 0;
        g_shell.wake_peak = 0;
        g_shell.paint_peak = 0;
    }
}
