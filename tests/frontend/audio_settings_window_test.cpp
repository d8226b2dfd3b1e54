// The Audio Settings window under a real window system (Wine on a virtual
// display): its controls, their contents and enables, the validation of OK,
// and what OK, Restore defaults, Cancel and Escape do to the [Audio] section
// of settings.ini, to the audio output and to the status line. The shell is a
// fake AudioShell; the modal loop is driven by a thread timer whose steps run
// inside it (and inside the message boxes it opens).
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_fake_ring.h"
#include "core/static_core.h"
#include "frontend/app_dpi.h"
#include "frontend/audio_device.h"
#include "frontend/audio_output.h"
#include "frontend/audio_settings_window.h"
#include "frontend/settings.h"
#include "test_files.h"
#include "window_script.h"

using namespace window_script;

namespace {

// A null title matches on the class alone, so this finds the window whatever its caption and gives
// null when none is open. The scripted steps treat null as "not there yet" and return false.
HWND settings_window()
{
    return FindWindowW(AUDIO_SETTINGS_CLASS_NAME, nullptr);
}

// The [Audio] section of a settings file as its "key=value" lines.
std::vector<std::wstring> audio_section(const std::wstring& path)
{
    // The lines are compared as a whole vector with an expected list, so their order in the file
    // counts as well as their values.
    return section_lines(path, L"Audio");
}

// A step that waits for an open message box titled "Audio Settings", keeps
// its text and presses its OK.
std::function<bool()> dismiss_box(std::vector<std::wstring>* texts)
{
    return window_script::dismiss_box(L"Audio Settings", texts);
}

// The OK tests copy this list and overwrite entries by position: 1 is the volume, 4 the rate, 6
// the safety buffer, 7 the ring buffer, 15 the realign flag and 16 clear-on-pause. A key inserted
// in the middle shifts those positions, and the tests must follow.
const std::vector<std::wstring> kDefaultAudioSection = {
    L"Enabled=1",         L"VolumePercent=50",         L"LatencyEnabled=0",
    L"LatencyMs=0",       L"OutputSampleRate=48000",   L"ResamplerMode=0",
    L"SafetyBufferMs=90", L"RingBufferMs=250",         L"DriftCorrectionEnabled=1",
    L"DriftToleranceMs=3", L"MaxRateAdjustmentPpm=2500", L"AveragingFrames=60",
    L"IntegralCorrectionEnabled=1", L"RecoveryEnabled=1", L"RecoveryThresholdMs=50",
    L"RealignOnUnderrun=1", L"ClearOnPause=0",          L"ResumeFadeMs=0",
    L"DeviceName=",
};

// ------------------------------------------------------------ the fake shell

struct FakeShell {
    // Null stands for no game loaded, the state in which OK only saves. A test that sets it keeps
    // ownership, as this is a plain pointer to its own core.
    StaticCore* core = nullptr;
    // Starts at 1, so a run leaves the pause and play records empty unless the test sets it to 0
    // to stand for a running game.
    int paused = 1;
    std::vector<std::wstring> pauses;
    int plays = 0;
    std::vector<std::wstring> statuses;
    // Rises once for a run that ends without resuming a game. A run that calls play leaves it
    // alone, so the two counters together tell which way the window handed control back.
    int focus_restores = 0;
    int centred = 0;

    // The callbacks are static so that they fit the plain function pointers of AudioShell. Their
    // cast is valid only because SetUp stores the address of this object in shell.user.
    static StaticCore* current_core(void* user) { return static_cast<FakeShell*>(user)->core; }
    static int is_paused(void* user) { return static_cast<FakeShell*>(user)->paused; }
    static void pause(void* user, const wchar_t* text)
    {
        FakeShell* s = static_cast<FakeShell*>(user);
        // The flag changes along with the record, so a later is_paused answers as a real shell
        // would after pausing.
        s->paused = 1;
        // A null text is recorded as an empty string, because building a std::wstring from null is
        // undefined. The call still counts as one pause.
        s->pauses.push_back(text != nullptr ? text : L"");
    }
    static void play(void* user)
    {
        FakeShell* s = static_cast<FakeShell*>(user);
        s->paused = 0;
        ++s->plays;
    }
    // Unlike pause, this takes the text as given, so a caller must not pass null.
    static void set_status(void* user, const wchar_t* text) { static_cast<FakeShell*>(user)->statuses.push_back(text); }
    static void restore_focus(void* user, HWND) { ++static_cast<FakeShell*>(user)->focus_restores; }
    // Forwards to the real dialog handling instead of a stub, because the keyboard tests depend on
    // it: it turns Enter into a press of the default button and moves the focus on Tab. A result
    // of 1 means the message was consumed.
    static int dialog_navigation(void*, HWND window, MSG* message) { return IsDialogMessageW(window, message) ? 1 : 0; }
    // Only counts the call and moves nothing, so the window stays where it was created.
    static void center_window(void* user, HWND, HWND) { ++static_cast<FakeShell*>(user)->centred; }
};

// The main window needs no behaviour of its own. It serves as the owner that the modal run has to
// leave enabled.
LRESULT CALLBACK main_test_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

// Registers the window's class as start-up does, and a plain main window's.
void register_classes()
{
    // SetUp runs before each test, but a window class stays registered for the whole process.
    // Registering the same name again would return 0 and fail the assertions below.
    static bool done = false;
    if (done)
        return;
    // Set before the registrations, so one that fails is reported once and not tried again by the
    // next test.
    done = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = audio_settings_wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A class background may be a system colour index plus one cast to a brush. The added one
    // keeps colour index 0 distinct from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = AUDIO_SETTINGS_CLASS_NAME;
    ASSERT_NE(RegisterClassExW(&wc), 0);
    // The same structure serves for the second class, with only the procedure and the name
    // changed. Registration has already copied the first set of values.
    wc.lpfnWndProc = main_test_proc;
    wc.lpszClassName = L"AudioSettingsTestMain";
    ASSERT_NE(RegisterClassExW(&wc), 0);
}

// Gives each test a temporary folder, default settings, a closed output and a shell wired to the
// fake. Tests then go one of two ways: create_window builds the window directly and leaves its
// state open to inspection, while run_dialog goes through the real modal run and can act only
// through script steps.
class AudioSettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_classes();
        // No settings file is written here, so the Cancel and Escape tests can take a missing file
        // as proof that nothing was saved.
        folder = test_files::make_temp_folder(L"audio-window");
        path = folder + L"\\settings.ini";
        settings_audio_defaults(&settings);
        output = std::make_unique<AudioOutput>();
        audio_init(output.get());
        main_window = CreateWindowExW(0, L"AudioSettingsTestMain", L"Portavel", WS_OVERLAPPEDWINDOW, 0, 0, 1024, 820,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(main_window, nullptr);
        shell.user = &fake;
        shell.settings = &settings;
        shell.output = output.get();
        // The shell keeps the bare pointer, so path must not be changed after this line or the
        // pointer may dangle.
        shell.settings_path = path.c_str();
        shell.main_window = main_window;
        shell.current_core = FakeShell::current_core;
        shell.is_paused = FakeShell::is_paused;
        shell.pause = FakeShell::pause;
        shell.play = FakeShell::play;
        shell.set_status = FakeShell::set_status;
        shell.restore_focus = FakeShell::restore_focus;
        shell.dialog_navigation = FakeShell::dialog_navigation;
        shell.center_window = FakeShell::center_window;
    }
    void TearDown() override
    {
        // The window may already be gone, and stays null in tests that use run_dialog. It goes
        // before its owner, and its state, a member of the fixture, is still alive at this point.
        if (window != nullptr && IsWindow(window))
            DestroyWindow(window);
        if (main_window != nullptr)
            DestroyWindow(main_window);
        // This closes an output that a test left open on the real device. Tests that open one on a
        // FakeRing close it themselves, because the ring is a local of the test body and no longer
        // exists here.
        audio_close(output.get());
        test_files::end_temp_folder(folder);
    }

    // Creates the window directly over a state built from the settings, as
    // audio_dialog_run does, without its loop. It is shown only for the tests
    // that need the focus (under Wine without a window manager, destroying a
    // shown window waits for its withdrawal).
    void create_window(bool show = false)
    {
        state = std::make_unique<AudioDialogState>();
        // A copy: what the window applies lands in state->settings, while the fixture's own
        // settings stay as the test set them. Changes to those settings must therefore come before
        // create_window.
        state->settings = settings;
        // The state travels as the creation parameter, and later calls work on the same object. It
        // has to exist before this call and outlive the window.
        window = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, AUDIO_SETTINGS_CLASS_NAME,
                                 AUDIO_SETTINGS_TITLE, WS_CAPTION | WS_SYSMENU, 0, 0, AUDIO_SETTINGS_WIDTH,
                                 AUDIO_SETTINGS_HEIGHT, main_window, nullptr, GetModuleHandleW(nullptr), state.get());
        ASSERT_NE(window, nullptr);
        if (show)
            ShowWindow(window, SW_SHOW);
    }
    HWND control(int id) const { return GetDlgItem(window, id); }
    void click(int id)
    {
        HWND box = control(id);
        // BM_SETCHECK changes the mark without notifying the parent, so the toggle is done by hand
        // and the BN_CLICKED of a real click is sent after it. Without that second message the
        // dependent controls would not be enabled or disabled.
        SendMessageW(box, BM_SETCHECK, SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED,
                     0);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(box));
    }
    // An index of -1 clears the selection, which the silent-failure checks use. The message sends
    // no change notification to the window.
    void select(int id, int index) { SendMessageW(control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0); }
    int selection(int id) const { return static_cast<int>(SendMessageW(control(id), CB_GETCURSEL, 0, 0)); }
    std::wstring list_entry(int id, int index) const
    {
        // CB_GETLBTEXT takes no buffer size, so the array has to be larger than the longest entry.
        // It starts zeroed, so an index out of range yields an empty string.
        wchar_t text[512] = {};
        SendMessageW(control(id), CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        return text;
    }
    int list_count(int id) const { return static_cast<int>(SendMessageW(control(id), CB_GETCOUNT, 0, 0)); }
    // Run the modal window with a script of steps.
    void run_dialog(Script& script)
    {
        script.window_class = AUDIO_SETTINGS_CLASS_NAME;
        // This call returns only once the window has closed. A script must therefore end in
        // something that closes it, such as OK, Cancel, Escape or DestroyWindow.
        run_scripted(script, [this] { audio_dialog_run(&shell); });
    }
    // A step that sends a command to the open window.
    static std::function<bool()> command(int id)
    {
        return [id] {
            HWND w = settings_window();
            if (w == nullptr)
                return false;
            // The send is synchronous. When OK opens a message box, this step does not return
            // until the box is answered, and the next step runs from the timer inside the box's
            // own loop. That is why a script can follow a failing OK with dismiss_box.
            SendMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, id)));
            return true;
        };
    }

    std::wstring folder;
    std::wstring path;
    AudioSettings settings;
    std::unique_ptr<AudioOutput> output;
    HWND main_window = nullptr;
    FakeShell fake;
    // Zero-initialised, so a member that SetUp does not fill is null or 0 instead of garbage.
    AudioShell shell{};
    std::unique_ptr<AudioDialogState> state;
    HWND window = nullptr;
};

// ----------------------------------------------------------- the controls

const std::vector<ControlRow> kControls = {
    {CHECK, 2001, L"Enable &audio output", 18, 12, 210, 24},
    {LABEL, 0, L"DirectSound 8, signed 16-bit stereo; static DSP source: 32,040 Hz", 250, 16, 510, 22},
    {GROUP, 0, L"Output and resampling", 10, 45, 370, 300},
    {LABEL, 0, L"Output &device:", 25, 72, 110, 22},
    {LIST, 2003, L"*", 140, 68, 220, 260},
    {LABEL, 0, L"&Volume (0-100):", 25, 110, 110, 22},
    {LIST, 2004, L"*", 140, 106, 92, 280},
    {LABEL, 0, L"Output &rate:", 25, 148, 110, 22},
    {LIST, 2009, L"*", 140, 144, 130, 180},
    {LABEL, 0, L"&Resampler:", 25, 186, 110, 22},
    {LIST, 2010, L"*", 140, 182, 170, 150},
    {CHECK, 2008, L"Enable e&xtra latency (0-40 ms)", 25, 221, 230, 24},
    {LIST, 2005, L"*", 262, 218, 92, 280},
    {LABEL, 0, L"Resume &fade (0-100 ms):", 25, 263, 190, 22},
    {NUMBER, 2022, L"0", 220, 259, 92, 24},
    {GROUP, 0, L"Buffering and recovery", 390, 45, 380, 300},
    {LABEL, 0, L"Safety &prebuffer (0-100 ms):", 405, 75, 220, 22},
    {NUMBER, 2011, L"90", 650, 70, 92, 24},
    {CHECK, 2018, L"Recover automatically from stale audio", 405, 113, 335, 24},
    {LABEL, 0, L"Recovery limit (10-500 ms):", 405, 154, 220, 22},
    {NUMBER, 2019, L"50", 650, 149, 92, 24},
    {CHECK, 2020, L"Realign writer after an underrun", 405, 188, 335, 24},
    {LABEL, 0, L"Safety prebuffer is the first control to raise for crunchy audio.", 405, 228, 350, 22},
    {GROUP, 0, L"Clock synchronization", 10, 355, 370, 230},
    {CHECK, 2013, L"Enable device-latency drift correction", 25, 382, 330, 24},
    {LABEL, 0, L"Tolerance (0-20 ms):", 25, 421, 190, 22},
    {NUMBER, 2014, L"3", 245, 416, 92, 24},
    {LABEL, 0, L"Maximum correction (0-10000 ppm):", 25, 459, 220, 22},
    {NUMBER, 2015, L"2500", 245, 454, 92, 24},
    {LABEL, 0, L"Averaging window (1-60 frames):", 25, 497, 220, 22},
    {NUMBER, 2016, L"60", 245, 492, 92, 24},
    {CHECK, 2017, L"Enable slow integral correction", 25, 532, 320, 24},
    {GROUP, 0, L"Last live diagnostics (captured before this window paused audio)", 390, 355, 394, 230},
    {DIAGNOSTICS, 2024, L"*", 405, 382, 350, 185},
    {PUSH, 2023, L"Restore defaults", 18, 602, 140, 32},
    {DEFAULT_PUSH, 2006, L"OK", 535, 602, 105, 32},
    {PUSH, 2007, L"Cancel", 650, 602, 105, 32},
};

TEST_F(AudioSettingsWindowTest, EveryControlInTabOrderWithItsIdTextRectangleStyleAndFont)
{
    create_window();
    EXPECT_EQ(text_of(window), L"Kestrova Audio Settings");
    RECT outer;
    GetWindowRect(window, &outer);
    // create_window passes the size constants, and the literals here pin their values. A changed
    // constant would otherwise alter both sides together and go unnoticed.
    EXPECT_EQ(outer.right - outer.left, 800);
    EXPECT_EQ(outer.bottom - outer.top, 680);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    // Compared under a mask because the system adds style bits of its own. The comparison is with
    // the full mask, not just nonzero, since WS_CAPTION is itself two bits and one of them alone
    // would not make a caption.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(ex_style & (WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME), WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME);
    // The window is not a child window, so the parent given at creation becomes its owner.
    EXPECT_EQ(GetWindow(window, GW_OWNER), main_window);
    MINMAXINFO info{};
    // The structure starts zeroed, so the two minimum sizes must come from the window's handling
    // of the message. They equal the created size: the window cannot be made smaller than its
    // layout.
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 800);
    EXPECT_EQ(info.ptMinTrackSize.y, 680);

    // The table spells ids and rectangles as numbers, not through the IDC_ names, so renumbering a
    // control shows up as a difference.
    expect_controls(window, kControls);
}

// The diagnostics group's caption, the longest of the window, shows whole at
// 96 and 144 dpi: the group leaves it its frame's inset (7 pixels at 96 dpi,
// and one more to spare) on both sides, in the window's font as the system
// resolves it and in each face it may fall back to where the usual ones are
// missing (the widest of them, DejaVu Sans, cut its closing parenthesis at
// 96 dpi before). The group stays inside the client area.
TEST_F(AudioSettingsWindowTest, TheDiagnosticsCaptionShowsWholeAtEveryDpi)
{
    const std::wstring caption = L"Last live diagnostics (captured before this window paused audio)";
    for (uint32_t dpi : {96u, 144u}) {
        SCOPED_TRACE(testing::Message() << dpi << " dpi");
        // Set before the run because the window takes its layout and font from this value as it is
        // created. The setting names no window, so it also outlives this one.
        app_dpi_set(dpi);
        Script script;
        script.steps = {with_window(AUDIO_SETTINGS_CLASS_NAME, [&](HWND window) {
            HWND group = nullptr;
            // The group boxes have id 0 in the control table, so GetDlgItem cannot pick one out.
            // The children are walked and matched by caption instead.
            for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                if (text_of(child) == caption) {
                    group = child;
                }
            }
            ASSERT_NE(group, nullptr);
            RECT box = {};
            GetWindowRect(group, &box);
            // GetWindowRect gives screen coordinates, while the client rectangle starts at 0,0.
            // The rectangle is converted as two points, hence the count of 2, so that the right
            // edges can be compared.
            MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&box), 2);
            RECT client = {};
            GetClientRect(window, &client);
            EXPECT_LE(box.right, client.right);
            LOGFONTW font = {};
            // WM_GETFONT returns null for a control that was never given a font. GetObjectW then
            // returns 0 and the assertion stops the step before anything is measured with the
            // wrong font.
            ASSERT_TRUE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(group, WM_GETFONT, 0, 0)), sizeof font, &font));
            HDC dc = GetDC(group);
            // The empty name keeps the window's own font unchanged. The other names replace only
            // the face, so height and weight stay those used at the current dpi.
            for (const wchar_t* face : {L"", L"Tahoma", L"Liberation Sans", L"DejaVu Sans"}) {
                LOGFONTW asked = font;
                if (face[0]) {
                    wcscpy(asked.lfFaceName, face);
                }
                HFONT made = CreateFontIndirectW(&asked);
                // Text is measured with whatever font the device context holds, and a fresh one
                // holds the system default. The old font is kept because it has to be put back
                // before the new one can be deleted.
                HGDIOBJ old = SelectObject(dc, made);
                wchar_t got[LF_FACESIZE] = {};
                GetTextFaceW(dc, LF_FACESIZE, got);
                SIZE extent = {};
                GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
                SelectObject(dc, old);
                DeleteObject(made);
                // Creating a font succeeds even for a face that is not installed, since the system
                // substitutes another. Asking for the resulting face name shows this. The empty
                // name is exempt, so each dpi gets at least one measurement.
                if (face[0] && _wcsicmp(got, face) != 0) {
                    continue;  // not on this system
                }
                // At 96 dpi the group is 394 pixels wide and the inset is 8 on either side, which
                // leaves 394 - 16 = 378 pixels for the caption.
                EXPECT_LE(extent.cx + 2 * app_dpi_scale(8), box.right - box.left)
                    << testing::PrintToString(std::wstring(got));
            }
            ReleaseDC(group, dc);
            // Destroying the window ends the modal run. Without it run_dialog would not return, as
            // the script presses no button.
            DestroyWindow(window);
        })};
        run_dialog(script);
        // Reset on each pass, so that neither 96 nor 144 is carried over into the tests that
        // follow.
        app_dpi_set(0);
    }
}

TEST_F(AudioSettingsWindowTest, ListsHoldTheirEntriesAndTheRatesTheirItemData)
{
    create_window();
    // Both ends count, so 0 to 100 makes 101 entries and the index is the percentage itself. The
    // latency list works the same way with 0 to 40, which makes 41.
    ASSERT_EQ(list_count(IDC_AUDIO_VOLUME), 101);
    EXPECT_EQ(list_entry(IDC_AUDIO_VOLUME, 0), L"0%");
    EXPECT_EQ(list_entry(IDC_AUDIO_VOLUME, 100), L"100%");
    ASSERT_EQ(list_count(IDC_AUDIO_LATENCY), 41);
    EXPECT_EQ(list_entry(IDC_AUDIO_LATENCY, 0), L"0 ms");
    EXPECT_EQ(list_entry(IDC_AUDIO_LATENCY, 40), L"40 ms");
    // The order fixes the indexes used throughout these tests: 0 is 32040, 1 is 44100, 2 is 48000
    // and 3 is 96000.
    const int rates[] = {32040, 44100, 48000, 96000};
    ASSERT_EQ(list_count(IDC_AUDIO_RATE), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list_entry(IDC_AUDIO_RATE, i), std::to_wstring(rates[i]) + L" Hz");
        // For the rates the index is not the value, so each entry carries its number as item data.
        EXPECT_EQ(SendMessageW(control(IDC_AUDIO_RATE), CB_GETITEMDATA, i, 0), rates[i]);
    }
    ASSERT_EQ(list_count(IDC_AUDIO_RESAMPLER), 3);
    EXPECT_EQ(list_entry(IDC_AUDIO_RESAMPLER, 0), L"Cubic Hermite");
    EXPECT_EQ(list_entry(IDC_AUDIO_RESAMPLER, 1), L"Linear");
    EXPECT_EQ(list_entry(IDC_AUDIO_RESAMPLER, 2), L"Nearest-neighbour");

    EXPECT_EQ(list_entry(IDC_AUDIO_DEVICE, 0), L"Default Windows audio device");
    // Depends on the machine and may be 0. The list then holds only the default entry and the loop
    // below checks nothing.
    const uint32_t devices = audio_device_count();
    EXPECT_EQ(list_count(IDC_AUDIO_DEVICE), 1 + static_cast<int>(devices));
    for (uint32_t i = 0; i < devices; ++i) {
        wchar_t name[AUDIO_DEVICE_NAME_CAPACITY];
        ASSERT_EQ(audio_device_name(i, name, AUDIO_DEVICE_NAME_CAPACITY), 1);
        // Entry 0 is the Windows default, so device i sits at index i + 1. Code that turns a
        // selection into a device has to subtract that one.
        EXPECT_EQ(list_entry(IDC_AUDIO_DEVICE, static_cast<int>(i) + 1), name);
    }
    // The defaults selected.
    EXPECT_EQ(selection(IDC_AUDIO_DEVICE), 0);
    EXPECT_EQ(selection(IDC_AUDIO_VOLUME), 50);
    EXPECT_EQ(selection(IDC_AUDIO_RATE), 2);
    EXPECT_EQ(selection(IDC_AUDIO_RESAMPLER), 0);
    EXPECT_EQ(selection(IDC_AUDIO_LATENCY), 0);
}

TEST_F(AudioSettingsWindowTest, LoadSetsEveryControlFromTheSettingsAndTheEnablesFollowTheBoxes)
{
    // Each value set here differs from its default, so a control that loading forgot would still
    // show the default and fail. They are set before create_window, which copies them.
    settings.enabled = 0;
    settings.volume_percent = 73;
    settings.latency_enabled = 1;
    settings.latency_ms = 12;
    settings.output_sample_rate = 96000;
    settings.resampler_mode = 2;
    settings.safety_buffer_ms = 41;
    settings.drift_correction_enabled = 0;
    settings.drift_tolerance_ms = 7;
    settings.max_rate_adjustment_ppm = 1234;
    settings.averaging_frames = 9;
    settings.integral_correction_enabled = 0;
    settings.recovery_enabled = 0;
    settings.recovery_threshold_ms = 321;
    settings.realign_on_underrun = 0;
    settings.resume_fade_ms = 20;
    create_window();
    EXPECT_EQ(SendMessageW(control(IDC_AUDIO_ENABLED), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(control(IDC_AUDIO_LATENCY_ENABLED), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(control(IDC_AUDIO_REALIGN), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(selection(IDC_AUDIO_VOLUME), 73);
    EXPECT_EQ(selection(IDC_AUDIO_LATENCY), 12);
    EXPECT_EQ(selection(IDC_AUDIO_RATE), 3);
    EXPECT_EQ(selection(IDC_AUDIO_RESAMPLER), 2);
    EXPECT_EQ(text_of(control(IDC_AUDIO_SAFETY)), L"41");
    EXPECT_EQ(text_of(control(IDC_AUDIO_TOLERANCE)), L"7");
    EXPECT_EQ(text_of(control(IDC_AUDIO_MAX_CORRECTION)), L"1234");
    EXPECT_EQ(text_of(control(IDC_AUDIO_AVERAGING)), L"9");
    EXPECT_EQ(text_of(control(IDC_AUDIO_RECOVERY_LIMIT)), L"321");
    EXPECT_EQ(text_of(control(IDC_AUDIO_RESUME_FADE)), L"20");
    // Drift and recovery off, extra latency on.
    EXPECT_TRUE(IsWindowEnabled(control(IDC_AUDIO_LATENCY)));
    // These follow two separate boxes: the first four belong to drift correction, the recovery
    // limit to recovery. Both boxes are off in the settings above.
    for (int id : {IDC_AUDIO_TOLERANCE, IDC_AUDIO_MAX_CORRECTION, IDC_AUDIO_AVERAGING, IDC_AUDIO_INTEGRAL,
                   IDC_AUDIO_RECOVERY_LIMIT})
        EXPECT_FALSE(IsWindowEnabled(control(id))) << id;

    // The box was loaded unchecked, so this click turns it on. Only its four dependants may
    // change, and the recovery limit stays disabled until its own box is clicked.
    click(IDC_AUDIO_DRIFT_ENABLED);
    for (int id : {IDC_AUDIO_TOLERANCE, IDC_AUDIO_MAX_CORRECTION, IDC_AUDIO_AVERAGING, IDC_AUDIO_INTEGRAL})
        EXPECT_TRUE(IsWindowEnabled(control(id))) << id;
    EXPECT_FALSE(IsWindowEnabled(control(IDC_AUDIO_RECOVERY_LIMIT)));
    click(IDC_AUDIO_RECOVERY);
    EXPECT_TRUE(IsWindowEnabled(control(IDC_AUDIO_RECOVERY_LIMIT)));
    click(IDC_AUDIO_LATENCY_ENABLED);
    EXPECT_FALSE(IsWindowEnabled(control(IDC_AUDIO_LATENCY)));

    // A rate that is not in the list leaves the selection as it was.
    state->settings.output_sample_rate = 22050;
    audio_dialog_load_controls(state.get());
    // Index 3 is the 96000 Hz chosen by the first load. A rate of 22050 matches no item data, so
    // the second load leaves that choice alone.
    EXPECT_EQ(selection(IDC_AUDIO_RATE), 3);
}

TEST_F(AudioSettingsWindowTest, DiagnosticsShowTheCapturedStatistics)
{
    // Value-initialised, so the counters not set below, the dropped and reopen counts, print as 0.
    AudioDialogState captured{};
    std::wcscpy(captured.device_name, L"PulseAudio");
    captured.stats.output_rate = 48000;
    captured.stats.queue_frames = 4100;
    captured.stats.safe_frames = 3900;
    captured.stats.target_frames = 4320;
    // Larger than 4294967295, the most that 32 bits can hold, so a format that cut the count to 32
    // bits would print a different number.
    captured.stats.host_frames = 123456789012ull;
    captured.stats.nonzero_samples = 42;
    captured.stats.peak = 32768;
    // More digits than are shown: 85.4321 comes out as 85.43. The ratio keeps six decimals, so
    // 1.0005 prints as 1.000500 and small rate corrections stay visible.
    captured.stats.average_latency_ms = 85.4321f;
    captured.stats.ratio = 1.0005f;
    captured.stats.underruns = 3;
    captured.stats.recoveries = 1;
    captured.stats.write_failures = 2;
    wchar_t text[AUDIO_DIAGNOSTICS_CAPACITY];
    audio_dialog_format_diagnostics(&captured, text, AUDIO_DIAGNOSTICS_CAPACITY);
    EXPECT_STREQ(text, L"Device: PulseAudio\r\n"
                       L"Rate: 48000 Hz | Queue: 4100 frames | Safe: 3900 | Target: 4320\r\n"
                       L"Submitted: 123456789012 host frames | Nonzero: 42 samples | Peak: 32768\r\n"
                       L"Average safe latency: 85.43 ms | Ratio: 1.000500\r\n"
                       L"Underruns: 3 | Recoveries: 1 | Dropped: 0\r\n"
                       L"Write failures: 2 | Device reopens: 0");

    create_window();   // a closed output: no name captured
    const std::wstring shown = text_of(control(IDC_AUDIO_DIAGNOSTICS));
    // Only the first line is compared exactly. The fresh state has an empty device name, for which
    // the formatter puts this text instead.
    EXPECT_EQ(shown.substr(0, shown.find(L"\r\n")), L"Device: Audio device not open");
    EXPECT_NE(shown.find(L"Rate: 0 Hz | Queue: 0 frames"), std::wstring::npos);
}

// ------------------------------------------------------------ validation

struct NumberCase {
    const wchar_t* text;
    bool accepted;
    // Meaningful only for accepted texts. For a refused one the test expects the caller's variable
    // to keep its earlier value.
    int32_t value;
};

// Each refusal shows a message box, which costs about two seconds under Wine
// without a window manager; the cases are the distinct ways to fail.
TEST_F(AudioSettingsWindowTest, NumbersAreTakenOnlyWhenWholeAndInRange)
{
    create_window(true);
    // Both limits, 1 and 60, are inside the range. A leading space or plus sign is allowed, but a
    // trailing space is not, as the whole text must be used up. The 20-digit number exceeds even
    // 64 bits and must be refused, not wrapped into the range.
    const NumberCase cases[] = {
        {L"1", true, 1},     {L"60", true, 60},   {L" 12", true, 12}, {L"+7", true, 7},
        {L"0", false, 0},    {L"61", false, 0},   {L"", false, 0},    {L"12 ", false, 0},
        {L"99999999999999999999", false, 0},
    };
    HWND edit = control(IDC_AUDIO_AVERAGING);
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "text of " << wcslen(c.text) << " characters");
        SetWindowTextW(edit, c.text);
        // A marker outside 1 to 60. If it is still there after a refusal, the function did not
        // write to its output.
        int32_t value = -99;
        std::vector<std::wstring> boxes;
        Script script;
        script.steps.push_back(dismiss_box(&boxes));
        script.must_finish = false;  // an accepted text opens no box
        int result = 0;
        run_scripted(script, [&] {
            result = audio_dialog_read_number(window, edit, L"Averaging window", 1, 60, &value);
        });
        EXPECT_EQ(result, c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(value, c.value);
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_EQ(value, -99);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], L"Averaging window must be between 1 and 60.");
            // A refusal puts the user back in the offending edit with its text selected, ready to
            // be typed over.
            EXPECT_EQ(GetFocus(), edit);
            // Starts as a selection that cannot occur, so the checks do not pass if the message
            // leaves the variables unset. For "61" the expected selection is 0 to 2, and for the
            // empty text 0 to 0.
            DWORD start = 1, end = 0;
            SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
            EXPECT_EQ(start, 0u);
            EXPECT_EQ(end, wcslen(c.text));
        }
    }
}

TEST_F(AudioSettingsWindowTest, ApplyStopsAtTheFirstBadNumberAndReadsDisabledEditsToo)
{
    create_window(true);
    // Drift correction off disables the averaging edit; its value still counts.
    click(IDC_AUDIO_DRIFT_ENABLED);
    ASSERT_FALSE(IsWindowEnabled(control(IDC_AUDIO_AVERAGING)));
    // Two bad numbers at once. The averaging window is read before the resume fade, so only its
    // box appears. The fade is reported in the next attempt, after the averaging value has been
    // corrected.
    SetWindowTextW(control(IDC_AUDIO_AVERAGING), L"0");
    SetWindowTextW(control(IDC_AUDIO_RESUME_FADE), L"");
    std::vector<std::wstring> boxes;
    Script script;
    script.steps.push_back(dismiss_box(&boxes));
    // Starts at the opposite of the expected result, so the check cannot pass without the call
    // having set it.
    int result = 1;
    run_scripted(script, [&] { result = audio_dialog_apply(state.get(), window); });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"Averaging window must be between 1 and 60.");

    SetWindowTextW(control(IDC_AUDIO_AVERAGING), L"30");
    Script again;
    // The texts go into the same vector as before, which is why the second message is expected at
    // index 1 of 2.
    again.steps.push_back(dismiss_box(&boxes));
    run_scripted(again, [&] { result = audio_dialog_apply(state.get(), window); });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], L"Resume fade must be between 0 and 100.");
    EXPECT_EQ(GetFocus(), control(IDC_AUDIO_RESUME_FADE));

    SetWindowTextW(control(IDC_AUDIO_RESUME_FADE), L"15");
    select(IDC_AUDIO_RATE, 0);
    select(IDC_AUDIO_RESAMPLER, 1);
    select(IDC_AUDIO_VOLUME, 100);
    // No script runs here, so a message box would block the test. The selections become settings
    // in different ways: volume and resampler by index, the rate through its item data, where
    // index 0 gives 32040.
    EXPECT_EQ(audio_dialog_apply(state.get(), window), 1);
    EXPECT_EQ(state->settings.averaging_frames, 30);
    EXPECT_EQ(state->settings.resume_fade_ms, 15);
    EXPECT_EQ(state->settings.drift_correction_enabled, 0);
    EXPECT_EQ(state->settings.output_sample_rate, 32040);
    EXPECT_EQ(state->settings.resampler_mode, 1);
    EXPECT_EQ(state->settings.volume_percent, 100);

    // Without a volume or a rate selection OK fails silently.
    select(IDC_AUDIO_VOLUME, -1);
    EXPECT_EQ(audio_dialog_apply(state.get(), window), 0);
    // The volume is put back first, so that the missing rate alone accounts for the second
    // failure.
    select(IDC_AUDIO_VOLUME, 5);
    select(IDC_AUDIO_RATE, -1);
    EXPECT_EQ(audio_dialog_apply(state.get(), window), 0);
}

// The saved device is found in the list by the rule that opening uses: the
// exact description, case included.
TEST_F(AudioSettingsWindowTest, SavedDeviceIsFoundByTheSameExactRuleAsOpening)
{
    wchar_t name[AUDIO_DEVICE_NAME_CAPACITY];
    // The last device is used, so its list index differs from that of the default entry. With no
    // device, or one whose name cannot be read, there is nothing to find and the test is skipped.
    if (audio_device_count() == 0 || !audio_device_name(audio_device_count() - 1, name, AUDIO_DEVICE_NAME_CAPACITY))
        GTEST_SKIP() << "DirectSound enumerates no output device here";
    // Entry 0 is the default, so with three devices the last one, number 2, is at index 3, which
    // equals the count.
    const int last = static_cast<int>(audio_device_count());   // list index of that device

    std::wcscpy(settings.device_name, name);
    create_window();
    EXPECT_EQ(selection(IDC_AUDIO_DEVICE), last);
    ASSERT_EQ(audio_dialog_apply(state.get(), window), 1);
    EXPECT_STREQ(state->settings.device_name, name);

    std::wstring other = name;
    // Swaps the case of each letter and keeps the length. A name without cased letters comes out
    // unchanged and must still be found, which is why the checks below branch on other == name.
    for (wchar_t& c : other)
        c = std::iswupper(c) ? std::towlower(c) : std::towupper(c);
    std::wcscpy(state->settings.device_name, other.c_str());
    audio_dialog_load_controls(state.get());
    EXPECT_EQ(selection(IDC_AUDIO_DEVICE), other == name ? last : 0);
    // The lookup is asked about the same name as the list, so the two cannot drift apart: either
    // both find the device or neither does.
    EXPECT_EQ(audio_device_find(other.c_str(), nullptr, nullptr), other == name ? 1 : 0);

    // A device that is no longer present: entry 0, and OK stores no name.
    std::wcscpy(state->settings.device_name, L"Gone Away Speakers");
    audio_dialog_load_controls(state.get());
    EXPECT_EQ(selection(IDC_AUDIO_DEVICE), 0);
    ASSERT_EQ(audio_dialog_apply(state.get(), window), 1);
    EXPECT_STREQ(state->settings.device_name, L"");
}

// ------------------------------------------------------------ the modal run

TEST_F(AudioSettingsWindowTest, RestoreDefaultsThenOkWritesEveryDefaultWithoutACore)
{
    // The ring buffer and clear-on-pause settings have no control in the window. Restoring them
    // shows that the button resets the whole settings structure, not just what is on screen.
    settings.volume_percent = 80;
    settings.ring_buffer_ms = 700;
    settings.clear_on_pause = 1;
    std::wcscpy(settings.device_name, L"Some Device");
    Script script;
    script.steps = {command(IDC_AUDIO_DEFAULTS), command(IDC_AUDIO_OK)};
    run_dialog(script);
    EXPECT_EQ(settings_window(), nullptr);
    EXPECT_EQ(audio_section(path), kDefaultAudioSection);
    EXPECT_EQ(settings.volume_percent, 50);
    EXPECT_STREQ(settings.device_name, L"");
    ASSERT_EQ(fake.statuses.size(), 1u);
    EXPECT_EQ(fake.statuses[0], L"Audio settings saved. They will be used when the game starts.");
    // Without a core OK opens nothing, although the restored defaults have audio enabled.
    EXPECT_EQ(audio_is_open(output.get()), 0);
    EXPECT_TRUE(fake.pauses.empty());
    EXPECT_EQ(fake.plays, 0);
    EXPECT_EQ(fake.focus_restores, 1);
    EXPECT_EQ(fake.centred, 1);
    // A modal run disables its owner. If it were left disabled, the main window would take no more
    // input.
    EXPECT_TRUE(IsWindowEnabled(main_window));
}

TEST_F(AudioSettingsWindowTest, OkKeepsTheUneditedKeysAndStoresTheEditedOnes)
{
    // Neither value has a control, so both must pass through the window's copy of the settings
    // untouched and reach the file along with the edited values.
    settings.ring_buffer_ms = 700;
    settings.clear_on_pause = 1;
    Script script;
    script.steps = {[] {
                        HWND w = settings_window();
                        if (w == nullptr)
                            return false;
                        // Index 75 is 75 percent, and index 1 of the rates is 44100 Hz. No change
                        // notification is sent, because OK reads the controls when it is pressed.
                        SendMessageW(GetDlgItem(w, IDC_AUDIO_VOLUME), CB_SETCURSEL, 75, 0);
                        SendMessageW(GetDlgItem(w, IDC_AUDIO_RATE), CB_SETCURSEL, 1, 0);
                        SetWindowTextW(GetDlgItem(w, IDC_AUDIO_SAFETY), L"100");
                        SendMessageW(GetDlgItem(w, IDC_AUDIO_REALIGN), BM_SETCHECK, BST_UNCHECKED, 0);
                        SendMessageW(GetDlgItem(w, IDC_AUDIO_DEVICE), CB_SETCURSEL, 0, 0);
                        return true;
                    },
                    command(IDC_AUDIO_OK)};
    run_dialog(script);
    std::vector<std::wstring> expected = kDefaultAudioSection;
    expected[1] = L"VolumePercent=75";
    expected[4] = L"OutputSampleRate=44100";
    expected[6] = L"SafetyBufferMs=100";
    expected[7] = L"RingBufferMs=700";
    expected[15] = L"RealignOnUnderrun=0";
    expected[16] = L"ClearOnPause=1";
    EXPECT_EQ(audio_section(path), expected);
}

// OK over a settings file that cannot be written: the settings are taken,
// the file stays as it was and the status says it was not written.
TEST_F(AudioSettingsWindowTest, OkOverAnUnwritableFileSaysSo)
{
    // The file must exist before it can be made read-only, and its content has to be known so that
    // the later comparison shows it was left alone.
    ASSERT_TRUE(settings_save_audio(&settings, nullptr, path.c_str()));
    const std::vector<std::wstring> before = audio_section(path);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    Script script;
    script.steps = {[] {
                        HWND w = settings_window();
                        if (w == nullptr)
                            return false;
                        SendMessageW(GetDlgItem(w, IDC_AUDIO_VOLUME), CB_SETCURSEL, 75, 0);
                        return true;
                    },
                    command(IDC_AUDIO_OK)};
    run_dialog(script);
    // Made writable again before the checks, since a failed assertion leaves the test early and a
    // read-only file cannot be deleted with the temporary folder.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The new volume stays in force in memory even though the file keeps the old one.
    EXPECT_EQ(settings.volume_percent, 75);
    EXPECT_EQ(audio_section(path), before);
    ASSERT_EQ(fake.statuses.size(), 1u);
    EXPECT_EQ(fake.statuses[0], L"Audio settings changed, but the settings file could not be written. " + path +
                                    L" is kept as it was: it is read-only.");
}

// The window opens with the first control of the tab order focused, so the
// keyboard works at once.
TEST_F(AudioSettingsWindowTest, OpensWithTheFirstControlFocused)
{
    HWND focused = nullptr;
    HWND first = nullptr;
    Script script;
    script.steps = {[&] {
        HWND w = settings_window();
        if (w == nullptr)
            return false;
        // Both handles are taken while the window is open and compared after the run, when the
        // window no longer exists and could not be asked.
        focused = GetFocus();
        // With no starting control this returns the first tab stop of the window.
        first = GetNextDlgTabItem(w, nullptr, FALSE);
        // Posted, not sent: a sent message goes straight to the window procedure and bypasses the
        // message loop, where dialog keys are handled.
        PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
        return true;
    }};
    run_dialog(script);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(focused, first);
}

// Enter on a control that is no button presses the default button, OK.
TEST_F(AudioSettingsWindowTest, EnterPressesOk)
{
    Script script;
    script.steps = {[] {
        HWND w = settings_window();
        if (w == nullptr)
            return false;
        SendMessageW(GetDlgItem(w, IDC_AUDIO_VOLUME), CB_SETCURSEL, 75, 0);
        // A check box does not act on Enter as a push button does, so the key goes to the default
        // button. The focus is set explicitly because the key is handled for the control it is
        // addressed to.
        HWND box = GetDlgItem(w, IDC_AUDIO_REALIGN);
        SetFocus(box);
        PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
        return true;
    }};
    run_dialog(script);
    EXPECT_EQ(settings_window(), nullptr);
    // The default is 50, so 75 proves that the window closed through OK and not by being
    // cancelled.
    EXPECT_EQ(settings.volume_percent, 75);
}

TEST_F(AudioSettingsWindowTest, EscapeAndCancelCloseWithoutApplying)
{
    settings.volume_percent = 80;
    Script escape;
    escape.steps = {[] {
        HWND w = settings_window();
        if (w == nullptr)
            return false;
        SendMessageW(GetDlgItem(w, IDC_AUDIO_VOLUME), CB_SETCURSEL, 10, 0);
        // Aimed at the volume list, not at the window, so Escape has to work from inside a child
        // control as well.
        PostMessageW(GetDlgItem(w, IDC_AUDIO_VOLUME), WM_KEYDOWN, VK_ESCAPE, 0);
        return true;
    }};
    run_dialog(escape);
    EXPECT_EQ(settings_window(), nullptr);
    // SetUp creates no settings file, so its absence shows that nothing was saved.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(settings.volume_percent, 80);
    EXPECT_TRUE(fake.statuses.empty());

    // A failed OK keeps the window open; Cancel then closes it unapplied.
    std::vector<std::wstring> boxes;
    bool open_after_failed_ok = false;
    Script cancel;
    cancel.steps = {[] {
                        HWND w = settings_window();
                        if (w == nullptr)
                            return false;
                        SetWindowTextW(GetDlgItem(w, IDC_AUDIO_AVERAGING), L"0");
                        return true;
                    },
                    command(IDC_AUDIO_OK), dismiss_box(&boxes),
                    [&open_after_failed_ok] {
                        // The class #32770 is the one the system uses for message boxes. The
                        // settings window also exists while the box is up, so the check below
                        // means something only once the box is gone.
                        if (FindWindowW(L"#32770", nullptr) != nullptr)
                            return false;   // the box is still closing
                        open_after_failed_ok = settings_window() != nullptr;
                        return true;
                    },
                    command(IDC_AUDIO_CANCEL)};
    run_dialog(cancel);
    EXPECT_TRUE(open_after_failed_ok);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"Averaging window must be between 1 and 60.");
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(fake.statuses.empty());
    // One for each of the two runs, as the fake shell is shared between them and its counters are
    // not reset.
    EXPECT_EQ(fake.focus_restores, 2);
}

// With a running game the window pauses it and resumes it afterwards; OK with
// audio unchecked closes the output and empties the core's queue.
TEST_F(AudioSettingsWindowTest, OkWithACoreAndAudioDisabledClosesTheOutput)
{
    auto core = std::make_unique<StaticCore>();
    // Leaves something in the core's queue, so that the later check for 0 shows it was really
    // emptied.
    core->queued = 300;
    core->write_index = 300;
    fake.core = core.get();
    // A running game, which makes the window pause on opening and play on closing.
    fake.paused = 0;
    FakeRing ring;
    FakeOpener opener;
    opener.ring = &ring;
    // The opener supplies the fake ring in place of a DirectSound one, so the output can be opened
    // on a machine without sound.
    const AudioRingOpener o = opener.opener();
    ASSERT_EQ(audio_open_with(output.get(), &settings, &o, nullptr, nullptr, 0), 1);

    Script script;
    script.steps = {[] {
                        HWND w = settings_window();
                        if (w == nullptr)
                            return false;
                        SendMessageW(GetDlgItem(w, IDC_AUDIO_ENABLED), BM_SETCHECK, BST_UNCHECKED, 0);
                        return true;
                    },
                    command(IDC_AUDIO_OK)};
    run_dialog(script);
    EXPECT_EQ(audio_is_open(output.get()), 0);
    // Exactly one release: 0 would mean the ring leaked, 2 that it was released twice.
    EXPECT_EQ(ring.released, 1);
    EXPECT_EQ(core_audio_queued(core.get()), 0u);
    ASSERT_EQ(fake.pauses.size(), 1u);
    EXPECT_EQ(fake.pauses[0], L"Paused while Audio Settings is open.");
    EXPECT_EQ(fake.plays, 1);
    // Resuming the game takes the place of restoring the focus. Compare the paused run, which has
    // one focus restore and no play.
    EXPECT_EQ(fake.focus_restores, 0);
    ASSERT_EQ(fake.statuses.size(), 1u);
    EXPECT_EQ(fake.statuses[0], L"Audio settings applied. Audio output is disabled.");
    EXPECT_EQ(audio_section(path)[0], L"Enabled=0");
}

TEST_F(AudioSettingsWindowTest, OkWithACoreReopensTheOutputOnDirectSound)
{
    auto core = std::make_unique<StaticCore>();
    fake.core = core.get();
    fake.paused = 1;   // a paused game stays paused
    Script script;
    // Without a working DirectSound (no sound server) OK shows the opening's
    // error in a message box; it is answered so that the run cannot hang.
    script.steps = {command(IDC_AUDIO_OK), [] {
                        // Matches any message box by its class, whatever its title. The step also
                        // completes when the settings window has gone without a box, and otherwise
                        // returns false to wait for one of the two.
                        if (HWND box = FindWindowW(L"#32770", nullptr)) {
                            PostMessageW(box, WM_COMMAND, IDOK, 0);
                            return true;
                        }
                        return settings_window() == nullptr;
                    }};
    script.must_finish = false;  // an output that opens closes the window at once
    run_dialog(script);
    if (!audio_is_open(output.get())) {
        // Even a failed opening leaves exactly one status text. That much is checked before the
        // rest is skipped.
        ASSERT_EQ(fake.statuses.size(), 1u);
        GTEST_SKIP() << "DirectSound could not open the output here";
    }
    ASSERT_EQ(fake.statuses.size(), 1u);
    EXPECT_EQ(fake.statuses[0], L"Audio settings applied.");
    // The game is paused, so the output opens paused too, and it still has to fill its prebuffer
    // before it can play.
    EXPECT_EQ(output->paused, 1);
    EXPECT_EQ(output->prebuffering, 1);
    // The default safety buffer of 90 ms at 48000 Hz, which is 48 frames per millisecond, gives 90
    // * 48 = 4320 frames. Extra latency is off and adds nothing.
    EXPECT_EQ(output->target_frames, 4320u);
    EXPECT_TRUE(fake.pauses.empty());
    EXPECT_EQ(fake.plays, 0);
    EXPECT_EQ(fake.focus_restores, 1);
}

TEST_F(AudioSettingsWindowTest, RestartAndStopGlue)
{
    // Without a core nothing opens.
    EXPECT_EQ(app_restart_audio(&shell, 0), 1);
    EXPECT_EQ(audio_is_open(output.get()), 0);

    auto core = std::make_unique<StaticCore>();
    core->queued = 10;
    core->write_index = 10;
    fake.core = core.get();
    settings.enabled = 0;
    // Disabled audio is a success as well, but here a core exists, so its 10 queued frames are
    // dropped.
    EXPECT_EQ(app_restart_audio(&shell, 0), 1);
    EXPECT_EQ(audio_is_open(output.get()), 0);
    EXPECT_EQ(core_audio_queued(core.get()), 0u);

    // A failed opening puts its error on the status line.
    settings.enabled = 1;
    // A rate of 0 makes the opening fail. The code in the expected text, 0x80070057, is the
    // standard E_INVALIDARG.
    settings.output_sample_rate = 0;
    EXPECT_EQ(app_restart_audio(&shell, 0), 0);
    ASSERT_EQ(fake.statuses.size(), 1u);
    EXPECT_EQ(fake.statuses[0], L"Unable to set the selected stereo output rate (DirectSound error 0x80070057)");
    EXPECT_EQ(audio_is_open(output.get()), 0);

    FakeRing ring;
    FakeOpener opener;
    opener.ring = &ring;
    settings.output_sample_rate = 48000;
    const AudioRingOpener o = opener.opener();
    // Opened directly with the fake opener, since app_restart_audio takes no opener argument. The
    // valid rate has to be back in place by now.
    ASSERT_EQ(audio_open_with(output.get(), &settings, &o, nullptr, nullptr, 0), 1);
    // The earlier restart emptied the queue, so it is filled again to show that stopping empties
    // it too.
    core->queued = 5;
    core->write_index = 5;
    app_stop_audio(&shell);
    EXPECT_EQ(audio_is_open(output.get()), 0);
    EXPECT_EQ(core_audio_queued(core.get()), 0u);
}

} // namespace
