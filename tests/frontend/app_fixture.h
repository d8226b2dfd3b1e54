// A real main window for the shell's tests, in a folder of its own under the
// temporary folder (as exe_folder, with its own settings.ini), and the helpers
// that drive it: message pumping through the program's own routing, a
// loaded core made from the power_on test image, a watcher that answers the
// message boxes the code under test opens, and a recorder of the
// accessibility events it announces.
//
// Audio stays disabled ([Audio] Enabled 0) so that no DirectSound device is
// needed; the sound output has tests of its own.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/static_core.h"
#include "frontend/app_loop.h"
#include "frontend/app_main_window.h"
#include "frontend/app_shell.h"
#include "power_on_image.h"
#include "test_files.h"
#include "window_script.h"

namespace app_test {

using test_files::end_temp_folder;
using test_files::file_exists;
using test_files::make_temp_folder;
using test_files::read_file;
using test_files::remove_tree;
using test_files::widen;
using test_files::write_file;

inline std::wstring window_text(HWND window)
{
    wchar_t text[16384] = {};
    if (window) {
        GetWindowTextW(window, text, 16384);
    }
    return text;
}

// Text of a window of another thread (the message box's static), asked for
// with WM_GETTEXT.
inline std::wstring sent_text(HWND window)
{
    wchar_t text[4096] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000, nullptr);
    return text;
}

// Process the messages waiting now (and those arriving within ms) through
// the program's own routing, as the main loop does.
inline void pump(int ms = 0)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                continue;
            }
            app_route_message(&message);
        }
        if (ms > 0) {
            Sleep(1);
        }
    } while (std::chrono::steady_clock::now() < end);
}

// Pump until done() holds or timeout_ms passes; whether it held.
template <typename Done>
bool pump_until(Done done, int timeout_ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        pump();
        Sleep(1);
    }
    return true;
}

// The power_on image's bytes.
inline std::vector<uint8_t> power_on_bytes()
{
    return read_file(widen(power_on_image_path));
}

// A created core from the power_on image (the tests are a build made for it).
inline StaticCore* make_core()
{
    std::vector<uint8_t> image = power_on_bytes();
    StaticCore* core = nullptr;
    char error[256] = {};
    if (!core_create(&core, image.data(), image.size(), error, sizeof error)) {
        ADD_FAILURE() << "core_create: " << error;
        return nullptr;
    }
    return core;
}

// Answers message boxes (and other dialogs) of this process from another
// thread: each one seen is recorded (title and text) and answered with the
// given command, OK by default. With another window class, each visible
// top-level window of that class is recorded and sent WM_CLOSE instead.
class BoxWatcher {
public:
    struct Box {
        std::wstring title;
        std::wstring text;
        std::wstring status;  // the main window's status line while the box was open
    };

    explicit BoxWatcher(UINT answer = IDOK, const wchar_t* class_name = L"#32770")
        : answer_(answer), class_name_(class_name), thread_([this] { run(); })
    {
    }
    ~BoxWatcher()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<Box> boxes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }

private:
    struct Search {
        const wchar_t* class_name;
        HWND found;
    };

    static BOOL CALLBACK find_box(HWND window, LPARAM parameter)
    {
        Search* search = reinterpret_cast<Search*>(parameter);
        wchar_t class_name[128] = {};
        GetClassNameW(window, class_name, 128);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && std::wcscmp(class_name, search->class_name) == 0 &&
            IsWindowVisible(window)) {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }

    void run()
    {
        while (!stop_) {
            Search search = {class_name_, nullptr};
            EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
            HWND box = search.found;
            if (box) {
                Box seen;
                seen.title = sent_text(box);
                seen.text = sent_text(GetDlgItem(box, 0xFFFF));
                if (HWND status_line = g_shell.status_line) {
                    seen.status = sent_text(status_line);
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    boxes_.push_back(seen);
                }
                if (std::wcscmp(class_name_, L"#32770") == 0) {
                    PostMessageW(box, WM_COMMAND, answer_, 0);
                } else {
                    PostMessageW(box, WM_CLOSE, 0, 0);
                }
                // Wait for this box to go before looking for the next.
                for (int i = 0; i < 500 && IsWindow(box); ++i) {
                    Sleep(2);
                }
            }
            Sleep(5);
        }
    }

    UINT answer_;
    const wchar_t* class_name_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Box> boxes_;
    std::thread thread_;
};

// The accessibility events the code announces, as (event, window) pairs.
struct EventRecord {
    DWORD event;
    HWND window;
};

class EventRecorder {
public:
    EventRecorder()
    {
        instance_ = this;
        hook_ = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, callback,
                                GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    }
    ~EventRecorder()
    {
        if (hook_) {
            UnhookWinEvent(hook_);
        }
        instance_ = nullptr;
    }
    bool hooked() const { return hook_ != nullptr; }
    // Whether event was announced for window (after letting the events in).
    bool saw(DWORD event, HWND window)
    {
        pump(50);
        for (const EventRecord& record : records_) {
            if (record.event == event && record.window == window) {
                return true;
            }
        }
        return false;
    }
    void clear() { records_.clear(); }

private:
    static void CALLBACK callback(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
    {
        if (instance_ && object == OBJID_CLIENT && child == CHILDID_SELF) {
            instance_->records_.push_back({event, window});
        }
    }

    static inline EventRecorder* instance_ = nullptr;
    HWINEVENTHOOK hook_ = nullptr;
    std::vector<EventRecord> records_;
};

// The fixture: a reset shell state with its folders in a fresh temporary
// folder, the five classes registered and the hidden main window created as
// start-up creates it.
class AppWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_shell_reset();
        g_shell.instance = GetModuleHandleW(nullptr);
        static bool registered = false;
        if (!registered) {
            registered = app_register_classes();
        }
        ASSERT_TRUE(registered);
        folder_ = make_temp_folder(L"shell");
        std::wcscpy(g_shell.exe_folder, folder_.c_str());
        app_join_path(g_shell.rom_folder, APP_PATH_CAPACITY, g_shell.exe_folder, L"Rom");
        app_join_path(g_shell.saves_folder, APP_PATH_CAPACITY, g_shell.exe_folder, L"Saves");
        app_join_path(g_shell.settings_path, APP_PATH_CAPACITY, g_shell.exe_folder, L"settings.ini");
        settings_frontend_defaults(&g_shell.frontend_settings);
        settings_audio_defaults(&g_shell.audio_settings);
        g_shell.audio_settings.enabled = 0;
        LARGE_INTEGER frequency = {};
        QueryPerformanceFrequency(&frequency);
        frame_pacing_init(&g_shell.pacing, frequency.QuadPart);
        // Armed by play and start-up; nothing waits on it here.
        g_shell.frame_timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
        g_shell.menu = app_build_menu();
        ASSERT_NE(app_create_main_window(), nullptr);
        pump();
    }

    void TearDown() override
    {
        // The exit save is each test's own to make: one that cannot save
        // would otherwise stop here in its message box.
        g_shell.settings_saved = 1;
        for (HWND window : {g_shell.welcome_window, g_shell.information_window}) {
            if (window) {
                DestroyWindow(window);
            }
        }
        if (g_shell.main_window && IsWindow(g_shell.main_window)) {
            g_shell.closing = 1;
            DestroyWindow(g_shell.main_window);
        }
        // WM_DESTROY posts the quit message; it must not reach the next test.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        if (g_shell.frame_timer) {
            CancelWaitableTimer(g_shell.frame_timer);
            CloseHandle(g_shell.frame_timer);
            g_shell.frame_timer = nullptr;
        }
        end_temp_folder(folder_);
    }

    // Load a core as the hand-back adopts one, without playing it.
    void load_core_paused()
    {
        g_shell.current_core = make_core();
        g_shell.paused = 1;
        app_update_command_states();
    }

    HWND main() const { return g_shell.main_window; }
    std::wstring status() const { return window_text(g_shell.status_line); }

    // What the shell showed while a tool window was open.
    struct SeenInside {
        bool paused = false;
        std::wstring status;
    };

    // Runs open, which opens the modal window of class_name; inside it the
    // pause and the status line are noted, then its button close_id is
    // clicked.
    SeenInside seen_inside_window(const wchar_t* class_name, int close_id, const std::function<void()>& open)
    {
        SeenInside seen;
        window_script::Script script;
        script.steps = {window_script::with_window(class_name,
                                                   [&](HWND) {
                                                       seen.paused = g_shell.paused == 1;
                                                       seen.status = status();
                                                   }),
                        window_script::click(class_name, close_id)};
        script.window_class = class_name;
        window_script::run_scripted(script, open);
        return seen;
    }

    std::wstring folder_;
};

}  // namespace app_test
