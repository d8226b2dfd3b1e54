// Every window laid out at 96, 120 and 144 dpi: each control's text, measured
// with the control's own font, fits inside the control, and the static texts
// and check boxes of the white tool windows take the window colour. The
// windows are the real ones, opened as their commands open them.
#include "app_fixture.h"
#include "window_script.h"

#include <vector>

#include "frontend/app_audio.h"
#include "frontend/app_dialogs.h"
#include "frontend/app_dpi.h"
#include "frontend/app_information.h"
#include "frontend/app_snapshot.h"
#include "frontend/app_welcome.h"
#include "frontend/audio_settings_window.h"
#include "frontend/bindings_window.h"
#include "frontend/settings_window.h"

using namespace app_test;
using namespace window_script;

namespace {

std::wstring class_of(HWND window)
{
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    return name;
}

// The size text takes with the control's font: on one line, or broken into
// lines of at most wrap_width pixels when wrap_width > 0.
SIZE text_size(HWND control, const std::wstring& text, UINT format, int wrap_width = 0)
{
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT r = {0, 0, wrap_width > 0 ? wrap_width : 0, 0};
    DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | format | (wrap_width > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// Each child of window whose text (or, for a drop-down list, each entry)
// could be cut: the room its kind leaves for the text, against the text's
// measured size. Edits scroll and are left out.
void expect_texts_fit(HWND window)
{
    const int box = app_dpi_scale(16);     // a check box's square and its gap
    const int border = app_dpi_scale(8);   // a push button's frame both sides
    const int arrow = app_dpi_scale(22);   // a drop-down list's button and frame
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r = {};
        GetClientRect(child, &r);
        const int width = r.right;
        const int height = r.bottom;
        const std::wstring kind = class_of(child);
        const std::wstring text = window_text(child);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        SCOPED_TRACE(testing::Message() << "control " << GetDlgCtrlID(child) << " "
                                        << testing::PrintToString(text));
        if (_wcsicmp(kind.c_str(), L"ComboBox") == 0) {
            LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                wchar_t entry[512] = {};
                SendMessageW(child, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry));
                EXPECT_LE(text_size(child, entry, DT_NOPREFIX).cx + arrow, width) << testing::PrintToString(entry);
            }
            continue;
        }
        if (text.empty()) {
            continue;
        }
        if (_wcsicmp(kind.c_str(), L"Static") == 0) {
            UINT prefix = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
            SIZE size = text_size(child, text, prefix, width);
            EXPECT_LE(size.cx, width);
            EXPECT_LE(size.cy, height);
        } else if (_wcsicmp(kind.c_str(), L"Button") == 0) {
            SIZE size = text_size(child, text, 0);
            LONG type = style & BS_TYPEMASK;
            if (type == BS_GROUPBOX) {
                EXPECT_LE(size.cx + 2 * border, width);
            } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                       type == BS_AUTORADIOBUTTON) {
                EXPECT_LE(size.cx + box, width);
                EXPECT_LE(size.cy, height);
            } else {
                EXPECT_LE(size.cx + border, width);
                EXPECT_LE(size.cy, height);
            }
        }
    }
}

// A child's rectangle in its parent's client coordinates.
RECT rect_in_parent(HWND child)
{
    RECT r = {};
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool is_group(HWND control)
{
    return _wcsicmp(class_of(control).c_str(), L"Button") == 0 &&
           (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

bool contains(const RECT& outer, const RECT& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// No two shown controls of window share a pixel, unless one is a group box
// holding the other whole. A drop-down list counts with its closed height.
void expect_no_overlaps(HWND window)
{
    std::vector<HWND> shown;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) {
            shown.push_back(child);
        }
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const RECT a = rect_in_parent(shown[i]);
            const RECT b = rect_in_parent(shown[j]);
            RECT common = {};
            if (!IntersectRect(&common, &a, &b)) {
                continue;
            }
            const bool nested = (is_group(shown[i]) && contains(a, b)) || (is_group(shown[j]) && contains(b, a));
            EXPECT_TRUE(nested) << testing::PrintToString(window_text(shown[i])) << " (" << a.left << ", " << a.top
                                << ", " << a.right << ", " << a.bottom << ") and "
                                << testing::PrintToString(window_text(shown[j])) << " (" << b.left << ", " << b.top
                                << ", " << b.right << ", " << b.bottom << ")";
        }
    }
}

// The tool windows are white: a static text or a check box asks for its
// colours and gets the window colour.
void expect_window_coloured_statics(HWND window)
{
    HDC dc = GetDC(window);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const std::wstring kind = class_of(child);
        if (_wcsicmp(kind.c_str(), L"Static") != 0 && _wcsicmp(kind.c_str(), L"Button") != 0) {
            continue;
        }
        LONG type = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
        if (_wcsicmp(kind.c_str(), L"Button") == 0 && type != BS_AUTOCHECKBOX && type != BS_GROUPBOX) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "control " << GetDlgCtrlID(child) << " "
                                        << testing::PrintToString(window_text(child)));
        LRESULT brush = SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(child));
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_WINDOW));
        EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_WINDOW));
    }
    ReleaseDC(window, dc);
}

// Opens Welcome (F1) and About as their commands do, runs check on each and
// closes it.
void visit_welcome_and_about(const std::function<void(HWND)>& check)
{
    SendMessageW(g_shell.main_window, WM_KEYDOWN, VK_F1, 0);
    ASSERT_NE(g_shell.welcome_window, nullptr);
    {
        SCOPED_TRACE("Welcome");
        check(g_shell.welcome_window);
    }
    DestroyWindow(g_shell.welcome_window);
    SendMessageW(g_shell.main_window, WM_COMMAND, CMD_ABOUT, 0);
    ASSERT_NE(g_shell.information_window, nullptr);
    {
        SCOPED_TRACE("About");
        check(g_shell.information_window);
    }
    DestroyWindow(g_shell.information_window);
}

class DpiTest : public AppWindowTest, public testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        app_dpi_set(GetParam());
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
        pump();
    }
    void TearDown() override
    {
        AppWindowTest::TearDown();
        app_dpi_set(0);
    }

    // Opens a modal tool window with open, checks it inside its own loop and
    // closes it.
    void check_modal(const wchar_t* class_name, const std::function<void()>& open, bool white = true)
    {
        visit_modal(class_name, open, [white](HWND window) {
            expect_texts_fit(window);
            if (white) {
                expect_window_coloured_statics(window);
            }
        });
    }

    // Opens a modal tool window with open, runs check on it inside its own
    // loop and closes it.
    void visit_modal(const wchar_t* class_name, const std::function<void()>& open,
                     const std::function<void(HWND)>& check)
    {
        Script script;
        script.window_class = class_name;
        script.steps = {with_window(class_name, [&](HWND window) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(class_name)));
            check(window);
            DestroyWindow(window);
        })};
        run_scripted(script, open);
    }
};

TEST_P(DpiTest, EveryTextFitsItsControl)
{
    {
        SCOPED_TRACE("main window");
        // The status line holds the longest text the start-up gives it.
        app_set_status(L"ROM found in the Rom folder. Loading and starting Kestrova.");
        expect_texts_fit(main());
    }
    check_modal(SETTINGS_WINDOW_CLASS_NAME, [] { app_run_settings_dialog(); });
    check_modal(BINDINGS_WINDOW_CLASS_NAME, [] { app_run_bindings_dialog(); });
    check_modal(AUDIO_SETTINGS_CLASS_NAME, [] { audio_dialog_run(app_audio_shell()); });
    load_core_paused();
    check_modal(L"BrackwynStaticRecompSnapshotWindow", [] { snapshot_window_run(1); });
    check_modal(L"BrackwynStaticRecompSnapshotWindow", [] { snapshot_window_run(0); });

    visit_welcome_and_about([](HWND window) {
        expect_texts_fit(window);
        if (window == g_shell.welcome_window) {
            expect_window_coloured_statics(window);
        }
    });
}

// No control covers another in any window: the toolbar, every tool window
// (Controller Bindings in both of its modes), Welcome and About.
TEST_P(DpiTest, NoTwoControlsOverlap)
{
    {
        SCOPED_TRACE("main window");
        expect_no_overlaps(main());
    }
    visit_modal(SETTINGS_WINDOW_CLASS_NAME, [] { app_run_settings_dialog(); }, expect_no_overlaps);
    visit_modal(BINDINGS_WINDOW_CLASS_NAME, [] { app_run_bindings_dialog(); }, [](HWND window) {
        HWND list = GetDlgItem(window, IDC_BINDINGS_SOURCE);
        for (int mode : {0, 1}) {
            SCOPED_TRACE(mode ? "gamepad mode" : "keyboard mode");
            SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(mode), 0);
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_BINDINGS_SOURCE, CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(list));
            expect_no_overlaps(window);
        }
    });
    visit_modal(AUDIO_SETTINGS_CLASS_NAME, [] { audio_dialog_run(app_audio_shell()); }, expect_no_overlaps);
    load_core_paused();
    visit_modal(L"BrackwynStaticRecompSnapshotWindow", [] { snapshot_window_run(1); }, expect_no_overlaps);
    visit_modal(L"BrackwynStaticRecompSnapshotWindow", [] { snapshot_window_run(0); }, expect_no_overlaps);

    visit_welcome_and_about(expect_no_overlaps);
}

// Rectangles and fonts grow with the DPI: the toolbar's first button and the
// controls' font at 144 dpi are half as large again as at 96.
TEST_P(DpiTest, RectanglesAndFontsFollowTheDpi)
{
    RECT button = {};
    GetWindowRect(g_shell.browse_run_button, &button);
    EXPECT_EQ(button.right - button.left, MulDiv(92, static_cast<int>(GetParam()), 96));
    EXPECT_EQ(button.bottom - button.top, MulDiv(30, static_cast<int>(GetParam()), 96));
    LOGFONTW font = {};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(g_shell.browse_run_button, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(8, static_cast<int>(GetParam()), 72));
}

// Every window lies inside the work area at every DPI (at 144 dpi the
// scaled sizes pass a 1280 x 1024 screen): the main window as created and at
// its minimum size, the error report, Welcome.
TEST_P(DpiTest, EveryWindowFitsTheWorkArea)
{
    const RECT work = app_work_area(main());
    const auto expect_inside = [&](HWND window, const char* what) {
        SCOPED_TRACE(what);
        RECT r = {};
        ASSERT_TRUE(GetWindowRect(window, &r));
        EXPECT_GE(r.left, work.left);
        EXPECT_GE(r.top, work.top);
        EXPECT_LE(r.right, work.right);
        EXPECT_LE(r.bottom, work.bottom);
    };
    expect_inside(main(), "the main window");
    MINMAXINFO limits = {};
    SendMessageW(main(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_LE(limits.ptMinTrackSize.x, work.right - work.left);
    EXPECT_LE(limits.ptMinTrackSize.y, work.bottom - work.top);
    app_show_information(L"Static Recompilation Error", L"report", 860, 640);
    ASSERT_NE(g_shell.information_window, nullptr);
    expect_inside(g_shell.information_window, "the error report");
    DestroyWindow(g_shell.information_window);
    app_show_welcome(0);
    ASSERT_NE(g_shell.welcome_window, nullptr);
    expect_inside(g_shell.welcome_window, "Welcome");
    DestroyWindow(g_shell.welcome_window);
}

// One screen and DPI: the work area stands for a screen of that size, so one
// display serves every size.
struct Screen {
    int width, height;
    uint32_t dpi;
};

std::string screen_name(const testing::TestParamInfo<Screen>& info)
{
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_" +
           std::to_string(info.param.dpi);
}

class PlacementTest : public AppWindowTest, public testing::WithParamInterface<Screen> {
protected:
    void SetUp() override
    {
        // A work area of the screen's size, shifted off the origin so that an
        // edge taken from the screen instead would show.
        work_ = RECT{40, 30, 40 + GetParam().width, 30 + GetParam().height};
        app_dpi_set(GetParam().dpi);
        app_dpi_set_work_area(&work_);
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
        pump();
    }
    void TearDown() override
    {
        AppWindowTest::TearDown();
        app_dpi_set_work_area(nullptr);
        app_dpi_set(0);
    }

    // Wholly inside the work area, with every text fitting its control.
    void expect_placed(HWND window)
    {
        RECT r = {};
        ASSERT_TRUE(GetWindowRect(window, &r));
        EXPECT_GE(r.left, work_.left);
        EXPECT_GE(r.top, work_.top);
        EXPECT_LE(r.right, work_.right);
        EXPECT_LE(r.bottom, work_.bottom);
        expect_texts_fit(window);
    }

    RECT work_ = {};
};

// Every window as its command opens it: the main window (as created and at
// its smallest), each tool window, Welcome, About and the error report.
TEST_P(PlacementTest, EveryWindowOpensInsideTheWorkArea)
{
    {
        SCOPED_TRACE("main window");
        expect_placed(main());
        MINMAXINFO limits = {};
        SendMessageW(main(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        EXPECT_LE(limits.ptMinTrackSize.x, work_.right - work_.left);
        EXPECT_LE(limits.ptMinTrackSize.y, work_.bottom - work_.top);
    }
    load_core_paused();
    struct Modal {
        const wchar_t* class_name;
        WPARAM key;
    };
    const Modal modals[] = {
        {SETTINGS_WINDOW_CLASS_NAME, VK_F4},
        {BINDINGS_WINDOW_CLASS_NAME, VK_F5},
        {AUDIO_SETTINGS_CLASS_NAME, VK_F6},
        {L"BrackwynStaticRecompSnapshotWindow", VK_F2},
        {L"BrackwynStaticRecompSnapshotWindow", VK_F3},
    };
    for (const Modal& modal : modals) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(modal.class_name)) << " F"
                                        << (modal.key - VK_F1 + 1));
        Script script;
        script.window_class = modal.class_name;
        bool seen = false;
        script.steps = {with_window(modal.class_name, [&](HWND window) {
            seen = true;
            expect_placed(window);
            DestroyWindow(window);
        })};
        run_scripted(script, [&] { SendMessageW(main(), WM_KEYDOWN, modal.key, 0); });
        EXPECT_TRUE(seen);
        // Closed, the windows are laid out for the screen's DPI again.
        EXPECT_EQ(app_dpi(), GetParam().dpi);
    }

    visit_welcome_and_about([this](HWND window) { expect_placed(window); });
    app_show_information(L"Static Recompilation Error", L"report", 860, 640);
    ASSERT_NE(g_shell.information_window, nullptr);
    {
        SCOPED_TRACE("the error report");
        expect_placed(g_shell.information_window);
    }
    DestroyWindow(g_shell.information_window);
}

INSTANTIATE_TEST_SUITE_P(Screens, PlacementTest,
                         testing::Values(Screen{1366, 768, 96}, Screen{1366, 768, 120}, Screen{1366, 768, 144},
                                         Screen{1366, 768, 168}, Screen{1280, 1024, 96}, Screen{1280, 1024, 120},
                                         Screen{1280, 1024, 144}, Screen{1280, 1024, 168}, Screen{1920, 1080, 96},
                                         Screen{1920, 1080, 120}, Screen{1920, 1080, 144},
                                         Screen{1920, 1080, 168}),
                         screen_name);

// The fitted DPI: the screen's when the window fits, else the highest step
// of 12 at which it does, never below 48.
TEST(DpiFitting, TheDpiIsLoweredOnlyAsFarAsTheWindowNeeds)
{
    struct Case {
        uint32_t dpi;
        int width, height, work_width, work_height;
        uint32_t fitted;
    };
    const Case cases[] = {
        {96, 800, 680, 1366, 768, 96},     // fits
        {120, 800, 680, 1366, 768, 108},   // 850 high at 120; 765 at 108
        {168, 800, 680, 1366, 768, 108},
        {168, 760, 640, 1280, 1024, 144},  // 1120 high at 168; 960 at 144
        {144, 2000, 100, 1366, 768, 60},   // the width decides
        {144, 4000, 100, 1366, 768, 48},   // the floor holds
        {120, 0, 680, 1366, 768, 120},     // no size: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.width << " x " << c.height << " on "
                                        << c.work_width << " x " << c.work_height);
        app_dpi_set(c.dpi);
        EXPECT_EQ(app_dpi_fitting(c.width, c.height, c.work_width, c.work_height), c.fitted);
    }
    app_dpi_set(0);
}

INSTANTIATE_TEST_SUITE_P(Dpi, DpiTest, testing::Values(96u, 120u, 144u),
                         [](const testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param); });

}  // namespace
