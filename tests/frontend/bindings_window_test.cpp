// The Controller Bindings window over a real main window and the scripted SDL
// fake: its controls in both modes, the status texts, the key capture
// (reserved keys, Escape, a duplicate accepted at capture and refused by
// Apply), the gamepad capture through the window's poll timer (waiting for
// the release, a disconnect, Escape), what Apply writes to [Input], and the
// duplicate keys refused in gamepad mode too, so that no saved key is reset
// at the next start. The modal loop is driven by a script of steps run
// inside it; key presses are posted to its queue as the keyboard would.
#include "app_fixture.h"
#include "sdl_fake.h"
#include "window_script.h"

#include <memory>

#include "frontend/app_dialogs.h"
#include "frontend/app_modal_window.h"
#include "frontend/bindings_window.h"
#include "frontend/gamepad.h"
#include "frontend/loader.h"
#include "frontend/pad.h"

using namespace app_test;
using namespace window_script;

namespace {

// The refusal names the two controls of the first equal pair and what they
// share.
std::wstring duplicate_warning(const std::wstring& earlier, const std::wstring& later, const std::wstring& shared)
{
    return L"Each SNES control needs a different assigned input. Change the highlighted duplicate before "
           L"applying.\n\n" +
           earlier + L" and " + later + L" are both assigned to " + shared + L".";
}
constexpr wchar_t kNoPadKeyboard[] = L"Keyboard selected. No gamepad is currently connected.";

// The names of the Standard keys as the platform gives them for the test
// display's US layout.
const wchar_t* const kStandardNames[] = {L"Up", L"Down", L"Left", L"Right", L"D", L"F",
                                         L"A",  L"S",    L"E",    L"R",     L"G", L"T"};

HWND bindings_window()
{
    return FindWindowW(BINDINGS_WINDOW_CLASS_NAME, nullptr);
}

HWND item(int id)
{
    return GetDlgItem(bindings_window(), id);
}

HWND key_button(int row)
{
    return item(IDC_BINDINGS_KEY_BUTTON + row);
}

HWND change_button(int row)
{
    return item(IDC_BINDINGS_CHANGE_BUTTON + row);
}

std::wstring window_status()
{
    return text_of(item(IDC_BINDINGS_STATUS));
}

ToolWindowState* window_state()
{
    return app_modal_state(bindings_window());
}

std::function<bool()> with_window(std::function<void(HWND)> check)
{
    return window_script::with_window(BINDINGS_WINDOW_CLASS_NAME, check);
}

std::function<bool()> click(int id)
{
    return window_script::click(BINDINGS_WINDOW_CLASS_NAME, id);
}

// Selects an entry of the source list as the user does (the list notifies).
std::function<bool()> select_source(int index)
{
    return with_window([index](HWND window) {
        HWND list = GetDlgItem(window, IDC_BINDINGS_SOURCE);
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_BINDINGS_SOURCE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    });
}

// A key press as the keyboard delivers it: posted to the focused control.
std::function<bool()> press(WPARAM key)
{
    return with_window([key](HWND window) {
        HWND focus = GetFocus();
        PostMessageW(focus ? focus : window, WM_KEYDOWN, key, 1);
    });
}

std::function<bool()> wait_status(const std::wstring& text)
{
    return [text] { return bindings_window() && window_status() == text; };
}

// A step that lets ms milliseconds pass (several of the window's polls).
std::function<bool()> wait_ms(ULONGLONG ms)
{
    auto start = std::make_shared<ULONGLONG>(0);
    return [start, ms] {
        if (*start == 0) {
            *start = GetTickCount64();
        }
        return GetTickCount64() - *start >= ms;
    };
}

class BindingsWindowTest : public AppWindowTest {
protected:
    void SetUp() override
    {
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
        fake_sdl_reset();
    }

    void TearDown() override
    {
        gamepad_shutdown(&g_shell.gamepad);
        AppWindowTest::TearDown();
    }

    // A connected gamepad whose face buttons carry the labels A, B, X and Y.
    FakeSdlPad& connect_pad()
    {
        FakeSdlPad& pad = fake_sdl_plug(0, 7, "Test Pad");
        pad.labels[0] = SDL_GAMEPAD_BUTTON_LABEL_A;
        pad.labels[1] = SDL_GAMEPAD_BUTTON_LABEL_B;
        pad.labels[2] = SDL_GAMEPAD_BUTTON_LABEL_X;
        pad.labels[3] = SDL_GAMEPAD_BUTTON_LABEL_Y;
        gamepad_init(&g_shell.gamepad, nullptr);
        EXPECT_EQ(gamepad_is_connected(&g_shell.gamepad), 1);
        return fake_sdl().pads[0];
    }

    void run(Script& script)
    {
        script.window_class = BINDINGS_WINDOW_CLASS_NAME;
        run_scripted(script, [] { app_run_bindings_dialog(); });
    }

    std::vector<std::wstring> input() const { return section_lines(g_shell.settings_path, L"Input"); }
};

// The control table of the window in keyboard mode with the default keys.
std::vector<ControlRow> keyboard_mode_controls()
{
    std::vector<ControlRow> rows = {
        {GROUP, 0, L"Active input", 14, 12, 712, 84, true},
        {LABEL, 0, L"Use for gameplay:", 30, 39, 125, 22, true},
        {LIST, 3300, L"*", 158, 35, 190, 160, true},
        {LABEL, 3306, kNoPadKeyboard, 30, 65, 675, 20, true},
        {LABEL, 0, L"SNES control", 24, 108, 122, 22, true},
        {LABEL, 0, L"Current key - choose to change", 158, 108, 260, 21, true},
        {LABEL, 0, L"Change assignment", 438, 108, 190, 21, false},
    };
    for (int i = 0; i < SNES_CONTROL_COUNT; ++i) {
        int y = 129 + 28 * i;
        std::wstring name = bindings_control_name(i);
        rows.push_back({LABEL, 0, name, 24, y + 5, 122, 22, true});
        rows.push_back({PUSH, 3200 + i, kStandardNames[i], 158, y, 260, 25, true});
        rows.push_back({CENTRED_LABEL, 0, L"*", 158, y + 1, 260, 24, false});
        rows.push_back({PUSH, 3400 + i, L"Change " + name + L"...", 438, y, 190, 25, false});
    }
    const std::vector<ControlRow> tail = {
        {GROUP, 0, L"Changing keyboard keys", 438, 129, 288, 112, true},
        {LABEL, 0,
         L"Choose the current-key button beside a control, then press the replacement key. Escape cancels. Choose "
         L"Apply to save all changes.",
         454, 151, 252, 70, true},
        {GROUP, 0, L"Defaults", 14, 472, 350, 72, true},
        {PUSH, 3301, L"Standard keyboard", 30, 495, 150, 30, true},
        {PUSH, 3302, L"Classic keyboard", 192, 495, 150, 30, true},
        {PUSH, 3303, L"SNES gamepad layout", 95, 495, 190, 30, false},
        {GROUP, 0, L"Gamepad behavior", 380, 472, 346, 72, false},
        {LABEL, 0,
         L"Choose Change, release held controls, then press the new button or direction. Escape cancels capture. "
         L"Keyboard resumes if the gamepad disconnects.",
         396, 492, 312, 40, false},
        {DEFAULT_PUSH, 3304, L"Apply", 552, 558, 82, 32, true},
        {PUSH, 3305, L"Cancel", 644, 558, 82, 32, true},
    };
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

TEST_F(BindingsWindowTest, KeyboardModeShowsEveryControlWithTheKeyNames)
{
    Script script;
    script.steps = {with_window([this](HWND window) {
                        EXPECT_EQ(text_of(window), L"Kestrova Controller Bindings");
                        RECT r = {};
                        GetWindowRect(window, &r);
                        EXPECT_EQ(r.right - r.left, 760);
                        EXPECT_EQ(r.bottom - r.top, 640);
                        EXPECT_EQ(GetWindow(window, GW_OWNER), main());
                        EXPECT_FALSE(IsWindowEnabled(main()));
                        EXPECT_EQ(GetFocus(), GetDlgItem(window, IDC_BINDINGS_SOURCE));
                        expect_controls(window, keyboard_mode_controls());
                        HWND list = GetDlgItem(window, IDC_BINDINGS_SOURCE);
                        ASSERT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 2);
                        wchar_t text[32] = {};
                        SendMessageW(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
                        EXPECT_STREQ(text, L"Keyboard");
                        SendMessageW(list, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
                        EXPECT_STREQ(text, L"Gamepad");
                        EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
                    }),
                    // The Classic keys, and a key without a name.
                    click(IDC_BINDINGS_CLASSIC), with_window([](HWND) {
                        EXPECT_EQ(text_of(key_button(4)), L"Z");
                        EXPECT_EQ(text_of(key_button(5)), L"X");
                        // Enter and Space have the platform's own names.
                        EXPECT_NE(text_of(key_button(10)), L"VK 13");
                        EXPECT_NE(text_of(key_button(11)), L"VK 32");
                        wchar_t name[192];
                        bindings_key_name(0xE8, name, 192);
                        EXPECT_STREQ(name, L"VK 232");
                    }),
                    click(IDC_BINDINGS_CANCEL)};
    run(script);
    EXPECT_EQ(bindings_window(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(main()));
    EXPECT_FALSE(file_exists(g_shell.settings_path));
    EXPECT_EQ(g_shell.frontend_settings.action[4], 'D');
}

// Which controls show and work, and the status, for each mode with and
// without a connected gamepad.
TEST_F(BindingsWindowTest, EachModeShowsItsRowsAndTellsWhetherAGamepadIsConnected)
{
    struct Case {
        bool connected;
        int mode;
        const wchar_t* status;
    };
    const Case cases[] = {
        {false, 0, kNoPadKeyboard},
        {true, 0, L"Keyboard selected. Test Pad is connected and can be selected above."},
        {false, 1, L"Gamepad selected, but none is connected. Gameplay uses the keyboard until one connects."},
        {true, 1, L"Gamepad selected: Test Pad. Keyboard shortcuts remain available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "connected " << c.connected << " mode " << c.mode);
        gamepad_shutdown(&g_shell.gamepad);
        fake_sdl_reset();
        if (c.connected) {
            connect_pad();
        }
        Script script;
        script.steps = {select_source(c.mode), with_window([&c](HWND window) {
                            const bool pad = c.mode == 1;
                            EXPECT_EQ(window_status(), c.status);
                            EXPECT_EQ(window_state()->settings.source, c.mode);
                            for (int i = 0; i < SNES_CONTROL_COUNT; ++i) {
                                EXPECT_EQ(IsWindowVisible(key_button(i)) != FALSE, !pad);
                                EXPECT_EQ(IsWindowVisible(change_button(i)) != FALSE, pad);
                                EXPECT_EQ(IsWindowVisible(window_state()->gamepad_labels[i]) != FALSE, pad);
                                if (pad) {
                                    EXPECT_EQ(IsWindowEnabled(change_button(i)) != FALSE, c.connected);
                                }
                            }
                            EXPECT_EQ(text_of(window_state()->input_header),
                                      pad ? L"Assigned input" : L"Current key - choose to change");
                            EXPECT_EQ(IsWindowVisible(window_state()->change_header) != FALSE, pad);
                            EXPECT_EQ(IsWindowVisible(window_state()->gamepad_help_text) != FALSE, pad);
                            EXPECT_EQ(IsWindowVisible(window_state()->keyboard_help_group) != FALSE, !pad);
                            EXPECT_EQ(IsWindowVisible(GetDlgItem(window, IDC_BINDINGS_STANDARD)) != FALSE, !pad);
                            EXPECT_EQ(IsWindowVisible(GetDlgItem(window, IDC_BINDINGS_CLASSIC)) != FALSE, !pad);
                            EXPECT_EQ(IsWindowVisible(GetDlgItem(window, IDC_BINDINGS_SNES_LAYOUT)) != FALSE, pad);
                            if (pad) {
                                // A face button carries the gamepad's printed label only while one is connected.
                                EXPECT_EQ(text_of(window_state()->gamepad_labels[0]), L"D-pad Up");
                                EXPECT_EQ(text_of(window_state()->gamepad_labels[4]),
                                          c.connected ? L"South / bottom face button (A)"
                                                      : L"South / bottom face button");
                                EXPECT_EQ(text_of(window_state()->gamepad_labels[11]), L"Back / View");
                            }
                        }),
                        click(IDC_BINDINGS_CANCEL)};
        run(script);
        EXPECT_FALSE(file_exists(g_shell.settings_path));
        EXPECT_EQ(g_shell.frontend_settings.source, 0);
    }
}

// F5 (a reserved key) keeps the capture running; Escape ends the capture
// only, a second Escape closes the window without applying.
TEST_F(BindingsWindowTest, KeyCaptureRefusesReservedKeysAndEscapeCancelsOnlyTheCapture)
{
    app_set_status(L"before");
    Script script;
    script.steps = {click(IDC_BINDINGS_KEY_BUTTON + 2), with_window([](HWND window) {
                        EXPECT_EQ(window_state()->key_capture, 2);
                        EXPECT_EQ(text_of(key_button(2)), L"Press a key...");
                        EXPECT_EQ(window_status(), L"Press the new keyboard key for D-pad Left. Escape cancels.");
                        EXPECT_EQ(GetFocus(), key_button(2));
                        EXPECT_TRUE(IsWindowEnabled(key_button(2)));
                        for (int i : {0, 1, 3, 11}) {
                            EXPECT_FALSE(IsWindowEnabled(key_button(i))) << i;
                        }
                        for (int id : {IDC_BINDINGS_SOURCE, IDC_BINDINGS_STANDARD, IDC_BINDINGS_CLASSIC,
                                       IDC_BINDINGS_APPLY}) {
                            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, id))) << id;
                        }
                        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_BINDINGS_CANCEL)));
                    }),
                    press(VK_F5),
                    wait_status(L"That key is reserved for a portavel shortcut. Press a different key, or Escape to "
                                L"cancel."),
                    press('1'), with_window([](HWND) {
                        EXPECT_EQ(window_state()->key_capture, 2);
                        EXPECT_EQ(window_state()->settings.action[2], 37);
                    }),
                    press(VK_ESCAPE), wait_status(L"Keyboard assignment capture cancelled."),
                    with_window([](HWND window) {
                        EXPECT_EQ(window_state()->key_capture, -1);
                        EXPECT_EQ(text_of(key_button(2)), L"Left");
                        EXPECT_EQ(GetFocus(), key_button(2));
                        for (int id : {IDC_BINDINGS_SOURCE, IDC_BINDINGS_STANDARD, IDC_BINDINGS_CLASSIC,
                                       IDC_BINDINGS_APPLY, IDC_BINDINGS_KEY_BUTTON}) {
                            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, id))) << id;
                        }
                    }),
                    press(VK_ESCAPE)};
    run(script);
    EXPECT_EQ(bindings_window(), nullptr);
    EXPECT_FALSE(file_exists(g_shell.settings_path));
    EXPECT_EQ(status(), L"before");
}

// 'D' for Up while B is 'D': taken at capture, refused by Apply with a
// warning that names both and the key, B's key button focused; the Classic keys then apply and are saved.
TEST_F(BindingsWindowTest, ADuplicateKeyIsTakenAtCaptureAndRefusedByApply)
{
    std::vector<std::wstring> boxes;
    bool open_after_refusal = false;
    Script script;
    script.steps = {click(IDC_BINDINGS_KEY_BUTTON + 0), press('D'),
                    wait_status(L"D-pad Up is now assigned to D. Choose Apply to save."), with_window([](HWND) {
                        EXPECT_EQ(window_state()->settings.action[0], 'D');
                        EXPECT_EQ(text_of(key_button(0)), L"D");
                        EXPECT_EQ(GetFocus(), key_button(0));
                        EXPECT_TRUE(IsWindowEnabled(item(IDC_BINDINGS_APPLY)));
                    }),
                    click(IDC_BINDINGS_APPLY), dismiss_box(L"Controls", &boxes), box_gone(),
                    with_window([&](HWND) {
                        open_after_refusal = true;
                        EXPECT_EQ(GetFocus(), key_button(4));
                    }),
                    click(IDC_BINDINGS_CLASSIC), click(IDC_BINDINGS_APPLY)};
    run(script);
    EXPECT_TRUE(open_after_refusal);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], duplicate_warning(L"D-pad Up", L"B Button", L"D"));
    EXPECT_EQ(bindings_window(), nullptr);
    EXPECT_EQ(status(), L"Control settings changed and saved.");
    const int classic[] = {38, 40, 37, 39, 'Z', 'X', 'A', 'S', 'E', 'R', 13, 32};
    std::vector<std::wstring> expected = {L"Source=0"};
    for (int i = 0; i < SNES_CONTROL_COUNT; ++i) {
        expected.push_back(L"Action" + std::to_wstring(i) + L"=" + std::to_wstring(classic[i]));
        expected.push_back(L"GamepadAction" + std::to_wstring(i) + L"=" +
                           std::to_wstring(g_shell.frontend_settings.gamepad_action[i]));
        EXPECT_EQ(g_shell.frontend_settings.action[i], classic[i]) << i;
    }
    EXPECT_EQ(input(), expected);
}

// The mended fault: duplicate keys are refused in gamepad mode as well (they
// would be replaced by the Standard keys at the next start without a word).
// The keyboard view comes back with the duplicate focused; once the keys
// differ, Apply in gamepad mode saves them, and they load back as saved.
TEST_F(BindingsWindowTest, DuplicateKeysAreRefusedInGamepadModeTooAndNothingIsResetAtTheNextStart)
{
    std::vector<std::wstring> boxes;
    Script script;
    script.steps = {click(IDC_BINDINGS_KEY_BUTTON + 7), press('F'),
                    wait_status(L"X Button is now assigned to F. Choose Apply to save."), select_source(1),
                    click(IDC_BINDINGS_APPLY), dismiss_box(L"Controls", &boxes), box_gone(),
                    with_window([](HWND window) {
                        EXPECT_EQ(SendMessageW(GetDlgItem(window, IDC_BINDINGS_SOURCE), CB_GETCURSEL, 0, 0), 0);
                        EXPECT_TRUE(IsWindowVisible(key_button(7)));
                        EXPECT_EQ(GetFocus(), key_button(7));
                    }),
                    click(IDC_BINDINGS_KEY_BUTTON + 5), press('Q'),
                    wait_status(L"A Button is now assigned to Q. Choose Apply to save."), select_source(1),
                    click(IDC_BINDINGS_APPLY)};
    run(script);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], duplicate_warning(L"A Button", L"X Button", L"F"));
    EXPECT_EQ(bindings_window(), nullptr);
    EXPECT_EQ(status(), L"Control settings changed and saved.");
    std::vector<std::wstring> saved = input();
    ASSERT_EQ(saved.size(), 25u);
    EXPECT_EQ(saved[0], L"Source=1");
    EXPECT_EQ(saved[1 + 2 * 5], L"Action5=81");
    EXPECT_EQ(saved[1 + 2 * 7], L"Action7=70");

    FrontendSettings loaded;
    settings_load_frontend(&loaded, g_shell.settings_path);
    EXPECT_EQ(loaded.source, 1);
    EXPECT_EQ(loaded.action[5], 'Q');
    EXPECT_EQ(loaded.action[7], 'F');
}

// A held button is not taken: the capture waits until every control is
// released, then takes the next one pressed; a duplicate gamepad control is
// refused by Apply in gamepad mode with the later Change button focused.
TEST_F(BindingsWindowTest, GamepadCaptureWaitsForTheReleaseThenTakesTheNextControl)
{
    FakeSdlPad& pad = connect_pad();
    g_shell.frontend_settings.source = 1;
    pad.buttons[SDL_GAMEPAD_BUTTON_SOUTH] = true;
    int polls_at_start = 0;
    std::vector<std::wstring> boxes;
    Script script;
    script.steps = {
        click(IDC_BINDINGS_CHANGE_BUTTON + 5), with_window([&](HWND window) {
            EXPECT_EQ(window_state()->gamepad_capture, 5);
            EXPECT_EQ(window_state()->awaiting_release, 1);
            EXPECT_EQ(window_status(), L"Release all gamepad controls, then press the control for A Button. Escape "
                                       L"cancels.");
            for (int i : {0, 5, 11}) {
                EXPECT_FALSE(IsWindowEnabled(change_button(i))) << i;
            }
            for (int id : {IDC_BINDINGS_SOURCE, IDC_BINDINGS_SNES_LAYOUT, IDC_BINDINGS_APPLY}) {
                EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, id))) << id;
            }
            polls_at_start = fake_sdl().update_calls;
        }),
        // Several polls with South held: still waiting, nothing taken.
        [&] { return fake_sdl().update_calls >= polls_at_start + 5; },
        with_window([&](HWND) {
            EXPECT_EQ(window_state()->awaiting_release, 1);
            EXPECT_EQ(window_state()->settings.gamepad_action[5], GAMEPAD_EAST);
            pad.buttons[SDL_GAMEPAD_BUTTON_SOUTH] = false;
        }),
        wait_status(L"Press the new gamepad control for A Button. Escape cancels."),
        with_window([&](HWND) { pad.buttons[SDL_GAMEPAD_BUTTON_NORTH] = true; }),
        wait_status(L"A Button is now assigned to North / top face button (Y). Choose Apply to save."),
        with_window([&](HWND window) {
            pad.buttons[SDL_GAMEPAD_BUTTON_NORTH] = false;
            EXPECT_EQ(window_state()->gamepad_capture, -1);
            EXPECT_EQ(window_state()->settings.gamepad_action[5], GAMEPAD_NORTH);
            EXPECT_EQ(text_of(window_state()->gamepad_labels[5]), L"North / top face button (Y)");
            EXPECT_EQ(GetFocus(), change_button(5));
            for (int id : {IDC_BINDINGS_SOURCE, IDC_BINDINGS_SNES_LAYOUT, IDC_BINDINGS_APPLY,
                           IDC_BINDINGS_CHANGE_BUTTON}) {
                EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, id))) << id;
            }
        }),
        // X is North too.
        click(IDC_BINDINGS_APPLY), dismiss_box(L"Controls", &boxes), box_gone(),
        with_window([](HWND) { EXPECT_EQ(GetFocus(), change_button(7)); }),
        click(IDC_BINDINGS_SNES_LAYOUT),
        with_window([](HWND) { EXPECT_EQ(text_of(window_state()->gamepad_labels[5]), L"East / right face button (B)"); }),
        click(IDC_BINDINGS_APPLY)};
    run(script);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], duplicate_warning(L"A Button", L"X Button", L"North / top face button (Y)"));
    EXPECT_EQ(status(), L"Control settings changed and saved.");
    EXPECT_EQ(g_shell.frontend_settings.gamepad_action[5], GAMEPAD_EAST);
    std::vector<std::wstring> saved = input();
    ASSERT_EQ(saved.size(), 25u);
    EXPECT_EQ(saved[0], L"Source=1");
    EXPECT_EQ(saved[2 + 2 * 5], L"GamepadAction5=10");
}

// Unplugging during a capture ends it with the disconnect message (and a
// Change then asks for a gamepad); Escape during a capture ends only the
// capture, with the focus on the first Change button, and the poll stops.
TEST_F(BindingsWindowTest, UnplugAndEscapeEndAGamepadCapture)
{
    FakeSdlPad& pad = connect_pad();
    g_shell.frontend_settings.source = 1;
    int polls_after_escape = 0;
    Script script;
    script.steps = {
        click(IDC_BINDINGS_CHANGE_BUTTON + 3), wait_status(L"Press the new gamepad control for D-pad Right. Escape "
                                                           L"cancels."),
        press(VK_ESCAPE), wait_status(L"Gamepad assignment capture cancelled."), with_window([&](HWND) {
            EXPECT_EQ(window_state()->gamepad_capture, -1);
            EXPECT_EQ(GetFocus(), change_button(0));
            polls_after_escape = fake_sdl().update_calls;
        }),
        // The escape stopped the poll.
        wait_ms(100), with_window([&](HWND) { EXPECT_EQ(fake_sdl().update_calls, polls_after_escape); }),
        click(IDC_BINDINGS_CHANGE_BUTTON + 2), with_window([&](HWND) { pad.connected = false; }),
        wait_status(L"Gamepad disconnected. Capture cancelled; keyboard gameplay remains available."),
        with_window([](HWND window) {
            EXPECT_EQ(window_state()->gamepad_capture, -1);
            EXPECT_EQ(window_state()->awaiting_release, 0);
            EXPECT_FALSE(IsWindowEnabled(change_button(2)));
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_BINDINGS_APPLY)));
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDC_BINDINGS_SOURCE)));
            EXPECT_EQ(window_state()->settings.gamepad_action[2], GAMEPAD_DPAD_LEFT);
        }),
        click(IDC_BINDINGS_CHANGE_BUTTON + 2),
        wait_status(L"Connect a gamepad before changing a gamepad assignment."), click(IDC_BINDINGS_CANCEL)};
    run(script);
    EXPECT_FALSE(file_exists(g_shell.settings_path));
}

// "Gamepad" applied without a gamepad is saved; gameplay stays on the
// keyboard until one connects. F5 works during a load (Controls stays
// enabled) and a save that fails is reported.
TEST_F(BindingsWindowTest, GamepadSourceWithoutAGamepadIsSavedAndTheKeyboardStaysAllowed)
{
    Script script;
    script.steps = {select_source(1), click(IDC_BINDINGS_APPLY)};
    run(script);
    EXPECT_EQ(status(), L"Control settings changed and saved.");
    EXPECT_EQ(input()[0], L"Source=1");
    EXPECT_EQ(g_shell.frontend_settings.source, 1);
    EXPECT_EQ(pad_keyboard_allowed(&g_shell.frontend_settings, &g_shell.gamepad), 1);

    SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_READONLY);
    InterlockedExchange(&g_shell.loader_busy, 1);
    app_update_command_states();
    Script again;
    again.steps = {select_source(0), click(IDC_BINDINGS_APPLY)};
    again.window_class = BINDINGS_WINDOW_CLASS_NAME;
    run_scripted(again, [this] { SendMessageW(main(), WM_KEYDOWN, VK_F5, 0); });
    InterlockedExchange(&g_shell.loader_busy, 0);
    SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(status(), L"Control settings changed, but the settings file could not be written. " +
                            std::wstring(g_shell.settings_path) + L" is kept as it was: it is read-only.");
    EXPECT_EQ(g_shell.frontend_settings.source, 0);
}

// The Controls button while the game runs: paused with its text while the
// window is open, running again after Cancel.
TEST_F(BindingsWindowTest, ARunningGameIsPausedWhileTheWindowIsOpen)
{
    load_core_paused();
    app_play();
    SeenInside inside = seen_inside_window(BINDINGS_WINDOW_CLASS_NAME, IDC_BINDINGS_CANCEL, [this] {
        SendMessageW(main(), WM_COMMAND, MAKEWPARAM(CMD_CONTROLLER_BINDINGS, 0), 0);
    });
    EXPECT_TRUE(inside.paused);
    EXPECT_EQ(inside.status, L"Paused while Controller Bindings is open.");
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_FALSE(file_exists(g_shell.settings_path));
}

}  // namespace
