// The scale of every window (see app_dpi.h).
#include "frontend/app_dpi.h"

#include <cwchar>

namespace {

// Decides the DPI windows are laid out for and derives lengths, fonts and work areas from it. A
// chosen DPI overrides the screen's, which is read once and cached, and both sit in g_dpi with the
// font cache. Before a window opens, app_dpi_fit_window may lower the chosen DPI; scaling and font
// calls made after that follow it, so it has to come first.
constexpr uint32_t kBaseDpi = 96;
constexpr int kControlFontPoints = 8;
// A few DPIs in one run (the screen's and those a caller sets): their fonts
// are kept, so a window laid out earlier keeps a live font.
constexpr int kFontSlots = 16;
// A fitted DPI is a multiple of this, so that few fonts are made.
constexpr uint32_t kFitStep = 12;
constexpr uint32_t kLowestFitDpi = 48;

struct DpiState {
    uint32_t chosen;  // 0: the screen's
    uint32_t screen;  // 0: not read yet
    bool work_set;
    RECT work;        // with work_set: the work area of every window
    struct {
        uint32_t dpi;
        HFONT font;
    } fonts[kFontSlots];
};

DpiState g_dpi;

uint32_t screen_dpi()
{
    if (g_dpi.screen == 0) {
        // Stored before the read, so a failed read leaves 96 in the cache and is not tried again.
        g_dpi.screen = kBaseDpi;
        HDC screen = GetDC(nullptr);
        if (screen) {
            int dots = GetDeviceCaps(screen, LOGPIXELSY);
            if (dots > 0) {
                g_dpi.screen = static_cast<uint32_t>(dots);
            }
            ReleaseDC(nullptr, screen);
        }
    }
    return g_dpi.screen;
}

}  // namespace

uint32_t app_dpi()
{
    return g_dpi.chosen ? g_dpi.chosen : screen_dpi();
}

void app_dpi_set(uint32_t dpi)
{
    g_dpi.chosen = dpi;
}

int app_dpi_scale(int length)
{
    // A length of 16 at 120 dpi gives 16 * 120 / 96 = 20.
    return MulDiv(length, static_cast<int>(app_dpi()), static_cast<int>(kBaseDpi));
}

HFONT app_dpi_control_font()
{
    uint32_t dpi = app_dpi();
    // The font is shared by the windows of one DPI, so callers must not delete it.
    for (const auto& slot : g_dpi.fonts) {
        if (slot.font && slot.dpi == dpi) {
            return slot.font;
        }
    }
    auto* free_slot = &g_dpi.fonts[0];
    while (free_slot < g_dpi.fonts + kFontSlots && free_slot->font) {
        ++free_slot;
    }
    HFONT stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (free_slot == g_dpi.fonts + kFontSlots) {
        return stock;  // more DPIs than a run ever sees
    }
    LOGFONTW face = {};
    if (!GetObjectW(stock, sizeof face, &face)) {
        std::wcscpy(face.lfFaceName, L"MS Shell Dlg");
        face.lfCharSet = DEFAULT_CHARSET;
    }
    // A negative height asks for character height rather than cell height: 8 points at 144 dpi
    // give -16. Width 0 then lets the font mapper choose a width to match.
    face.lfHeight = -MulDiv(kControlFontPoints, static_cast<int>(dpi), 72);
    face.lfWidth = 0;
    HFONT font = CreateFontIndirectW(&face);
    if (!font) {
        return stock;
    }
    free_slot->dpi = dpi;
    free_slot->font = font;
    return font;
}

HFONT app_dpi_make_font(int points, int weight)
{
    return CreateFontW(-MulDiv(points, static_cast<int>(app_dpi()), 72), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                       L"Segoe UI");
}

RECT app_dpi_work_area(HWND window)
{
    if (g_dpi.work_set) {
        return g_dpi.work;
    }
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    HMONITOR handle = window ? MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)
                             : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (handle && GetMonitorInfoW(handle, &monitor)) {
        return monitor.rcWork;
    }
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void app_dpi_set_work_area(const RECT* work)
{
    g_dpi.work_set = work != nullptr;
    g_dpi.work = work ? *work : RECT{};
}

uint32_t app_dpi_fitting(int width, int height, int work_width, int work_height)
{
    const uint32_t dpi = app_dpi();
    if (width <= 0 || height <= 0 || work_width <= 0 || work_height <= 0) {
        return dpi;
    }
    const auto fits = [&](uint32_t candidate) {
        const int d = static_cast<int>(candidate);
        return MulDiv(width, d, static_cast<int>(kBaseDpi)) <= work_width &&
               MulDiv(height, d, static_cast<int>(kBaseDpi)) <= work_height;
    };
    if (fits(dpi)) {
        return dpi;
    }
    // Rounds down to a step first, so 100 becomes 96. For 860 x 640 at 144 dpi in a 1280 x 720
    // area, 132 and 120 are too tall and 108 fits with exactly 720.
    uint32_t candidate = dpi / kFitStep * kFitStep;
    while (candidate > kLowestFitDpi && !fits(candidate)) {
        candidate -= kFitStep;
    }
    // 48 is the floor, returned even when the window does not fit at it.
    return candidate < kLowestFitDpi ? kLowestFitDpi : candidate;
}

uint32_t app_dpi_fit_window(int width, int height, HWND owner)
{
    // The raw choice is kept, not app_dpi(): a 0 handed back to app_dpi_set makes windows follow
    // the screen again.
    const uint32_t before = g_dpi.chosen;
    const RECT work = app_dpi_work_area(owner);
    const uint32_t fitted = app_dpi_fitting(width, height, work.right - work.left, work.bottom - work.top);
    if (fitted != app_dpi()) {
        g_dpi.chosen = fitted;
    }
    return before;
}
