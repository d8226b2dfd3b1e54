// Where the keyboard focus is after each window closes and after each
// refusal: on a control of the main window (the one it was on, else
// Browse/Run or Play), never on the main window itself outside the game, and
// on the main window itself once the game plays again. A pause because the
// user switched away never brings the main window back.
#include "app_fixture.h"

#include "frontend/app_snapshot.h"
#include "frontend/audio_settings_window.h"
#include "frontend/bindings_window.h"
#include "frontend/loader.h"
#include "frontend/settings_window.h"

using namespace app_test;
using namespace window_script;

namespace {

constexpr wchar_t kSnapshotClass[] = L"BrackwynStaticRecompSnapshotWindow";

std::string focus_name(HWND focus)
{
    if (!focus) {
        return "no window";
    }
    if (focus == g_shell.main_window) {
        return "the main window itself";
    }
    return "control " + std::to_string(GetDlgCtrlID(focus)) + " " + testing::PrintToString(window_text(focus));
}

class FocusTest : public AppWindowTest {
protected:
    void SetUp() override
    {
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
        pump();
    }

public:
    // The main window active with the focus on control.
    void start_on(HWND control)
    {
        SetForegroundWindow(main());
        SetActiveWindow(main());
        app_focus_control(control);
        pump();
        ASSERT_EQ(GetFocus(), control) << focus_name(GetFocus());
    }

    // Opens a modal window with key and closes it with Escape, as the user does.
    void open_and_escape(const wchar_t* class_name, WPARAM key)
    {
        Script script;
        script.window_class = class_name;
        script.steps = {with_window(class_name, [](HWND window) { PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0); })};
        run_scripted(script, [&] { SendMessageW(main(), WM_KEYDOWN, key, 0); });
        pump(20);
    }

    // Chooses a ROM file too short to be the game and runs it: the loader
    // refuses it with a box, answered here.
    void run_refused_rom()
    {
        const std::wstring path = folder_ + L"\\short.sfc";
        const std::vector<uint8_t> bytes(1000, 0);
        write_file(path, bytes.data(), bytes.size());
        SetWindowTextW(g_shell.rom_path_edit, path.c_str());
        app_update_command_states();
        BoxWatcher watcher;
        SendMessageW(main(), WM_KEYDOWN, VK_F7, 0);
        EXPECT_TRUE(pump_until([&] { return !loader_is_busy() && !watcher.boxes().empty(); }));
        pump(50);
        // The loader's refusal: its sentence first, then what it found and where.
        EXPECT_EQ(status().rfind(L"The exact 1,048,576-byte Kestrova Europe PAL ROM is required. The file holds 1,000 bytes.",
                                 0),
                  0u)
            << testing::PrintToString(status());
    }
};

// Each window closed and each refusal, with no ROM and with a ROM loaded but
// paused, entered from the control the shell names (Browse/Run, Play) and
// from another one: the focus comes back to that control (to Browse/Run after
// a refused ROM).
TEST_F(FocusTest, AfterEveryWindowAndRefusalTheFocusIsOnAControl)
{
    struct Action {
        const char* name;
        bool needs_core;  // the window only opens with a ROM loaded
        bool without_core_only;  // a refusal of the state without a ROM
        std::function<void(FocusTest*)> run;
        bool to_browse = false;  // the focus goes to Browse/Run, to choose another ROM
    };
    const Action actions[] = {
        {"Settings", false, false, [](FocusTest* t) { t->open_and_escape(SETTINGS_WINDOW_CLASS_NAME, VK_F4); }},
        {"Controller Bindings", false, false,
         [](FocusTest* t) { t->open_and_escape(BINDINGS_WINDOW_CLASS_NAME, VK_F5); }},
        {"Audio Settings", false, false, [](FocusTest* t) { t->open_and_escape(AUDIO_SETTINGS_CLASS_NAME, VK_F6); }},
        {"Save Snapshot", true, false, [](FocusTest* t) { t->open_and_escape(kSnapshotClass, VK_F2); }},
        {"Load Snapshot", true, false, [](FocusTest* t) { t->open_and_escape(kSnapshotClass, VK_F3); }},
        {"Welcome", false, false,
         [](FocusTest*) {
             SendMessageW(g_shell.main_window, WM_KEYDOWN, VK_F1, 0);
             ASSERT_NE(g_shell.welcome_window, nullptr);
             SendMessageW(g_shell.welcome_window, WM_KEYDOWN, VK_ESCAPE, 0);
             pump(20);
         }},
        {"About", false, false,
         [](FocusTest*) {
             SendMessageW(g_shell.main_window, WM_COMMAND, CMD_ABOUT, 0);
             ASSERT_NE(g_shell.information_window, nullptr);
             SendMessageW(g_shell.information_window, WM_KEYDOWN, VK_ESCAPE, 0);
             pump(20);
         }},
        {"a refused ROM", false, true, [](FocusTest* t) { t->run_refused_rom(); }, true},
        {"F8 without a game", false, true,
         [](FocusTest*) {
             SendMessageW(g_shell.main_window, WM_KEYDOWN, VK_F8, 0);
             pump(20);
         }},
        {"the snapshot key without a game", false, true,
         [](FocusTest*) {
             SendMessageW(g_shell.main_window, WM_KEYDOWN, '1', 0);
             pump(20);
             EXPECT_EQ(window_text(g_shell.status_line), APP_SNAPSHOT_NO_CORE_TEXT);
         }},
        {"the Snapshot window without a game", false, true,
         [](FocusTest*) {
             SendMessageW(g_shell.main_window, WM_KEYDOWN, VK_F2, 0);
             pump(20);
         }},
    };
    for (bool with_core : {false, true}) {
        if (with_core) {
            load_core_paused();
        }
        HWND named = with_core ? g_shell.play_button : g_shell.browse_run_button;
        for (const Action& action : actions) {
            if ((action.needs_core && !with_core) || (action.without_core_only && with_core)) {
                continue;
            }
            for (HWND start : {named, g_shell.settings_button}) {
                SCOPED_TRACE(testing::Message() << action.name << (with_core ? ", ROM loaded" : ", no ROM")
                                                << ", from " << focus_name(start));
                start_on(start);
                action.run(this);
                EXPECT_EQ(GetFocus(), action.to_browse ? g_shell.browse_run_button : start) << focus_name(GetFocus());
                EXPECT_EQ(GetActiveWindow(), main());
            }
        }
    }
}

// With the game playing the window's close gives the game back its keys:
// the focus is on the main window itself.
TEST_F(FocusTest, AWindowClosedOverTheRunningGameGivesItTheKeys)
{
    load_core_paused();
    const struct {
        const wchar_t* class_name;
        WPARAM key;
    } windows[] = {{SETTINGS_WINDOW_CLASS_NAME, VK_F4},
                   {BINDINGS_WINDOW_CLASS_NAME, VK_F5},
                   {AUDIO_SETTINGS_CLASS_NAME, VK_F6},
                   {kSnapshotClass, VK_F2}};
    for (const auto& window : windows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(window.class_name)));
        app_play();
        pump();
        open_and_escape(window.class_name, window.key);
        EXPECT_EQ(g_shell.paused, 0);
        EXPECT_EQ(GetFocus(), main()) << focus_name(GetFocus());
        app_pause(nullptr);
    }
}

// Another program's window: made and served by a thread of its own, so that
// switching to it moves the foreground away from the main window's thread.
class OtherProgram {
public:
    OtherProgram()
        : thread_([this] {
              window_ = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                                        300, 200, nullptr, nullptr, nullptr, nullptr);
              thread_id_ = GetCurrentThreadId();
              ready_ = true;
              MSG message;
              while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                  DispatchMessageW(&message);
              }
              DestroyWindow(window_);
          })
    {
        while (!ready_) {
            Sleep(1);
        }
    }
    ~OtherProgram()
    {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND window() const { return window_; }

private:
    std::atomic<bool> ready_{false};
    HWND window_ = nullptr;
    DWORD thread_id_ = 0;
    std::thread thread_;
};

// The user switches to another program while the game plays, in the framed
// and in the full-screen game view: the game pauses, the other program stays
// in the foreground, and coming back puts the focus on Play.
TEST_F(FocusTest, APauseOnFocusLossLeavesTheOtherProgramInFront)
{
    g_shell.frontend_settings.pause_on_focus_loss = 1;
    load_core_paused();
    OtherProgram program;
    HWND other = program.window();
    ASSERT_NE(other, nullptr);
    for (bool full_screen : {false, true}) {
        SCOPED_TRACE(full_screen ? "full screen" : "framed");
        SendMessageW(g_shell.full_screen_check, BM_SETCHECK, full_screen ? BST_CHECKED : BST_UNCHECKED, 0);
        SetForegroundWindow(main());
        app_play();
        pump(20);
        ASSERT_EQ(GetFocus(), main());
        ASSERT_EQ(g_shell.borderless, full_screen ? 1 : 0);

        SetForegroundWindow(other);
        ASSERT_TRUE(pump_until([] { return g_shell.paused == 1; }, 2000));
        pump(50);
        EXPECT_EQ(status(), L"Paused because the portavel lost keyboard focus.");
        // (The stacking of windows no window manager handles is the X
        // server's and varies, so the foreground is what is compared.)
        EXPECT_EQ(GetForegroundWindow(), other);
        EXPECT_EQ(g_shell.game_view, 0);

        SetForegroundWindow(main());
        pump(20);
        EXPECT_EQ(GetFocus(), g_shell.play_button) << focus_name(GetFocus());
    }
}

}  // namespace
