// The shell's snapshot and screenshot commands: keys '1', '2' and F8 without
// a core, pause and play around a slot action, the refused load of a slot
// file placed by hand, and the modal Snapshot window over the disabled main
// window.
#include "app_fixture.h"

#include <atomic>
#include <thread>

#include "frontend/app_snapshot.h"
#include "frontend/snapshot_window.h"

using namespace app_test;

namespace {

constexpr wchar_t kNoCore[] = L"Load and run the ROM before using snapshots.";
constexpr wchar_t kRefused[] = L"This operation is not exposed by the Kestrova static core.";
constexpr wchar_t kRunning[] = L"Running generated static code. Audio output is disabled in Audio Settings.";

class SnapshotShellTest : public AppWindowTest {};

TEST_F(SnapshotShellTest, KeysWithoutACoreAskForTheRom)
{
    struct Case {
        WPARAM key;
        const wchar_t* status;
    };
    for (const Case& c : {Case{'1', kNoCore}, Case{'2', kNoCore},
                          Case{VK_F8, L"Unable to save the current game-frame screenshot. No game is loaded: load "
                                      L"and run the ROM first."}}) {
        app_set_status(L"before");
        SendMessageW(main(), WM_KEYDOWN, c.key, 0);
        EXPECT_EQ(status(), c.status) << c.key;
    }
    // The window of F2 and F3 is refused the same way, without opening.
    app_set_status(L"before");
    snapshot_window_run(1);
    EXPECT_EQ(status(), kNoCore);
    EXPECT_EQ(FindWindowW(L"BrackwynStaticRecompSnapshotWindow", nullptr), nullptr);
}

// A save the core refuses, and a screenshot whose folder cannot be made
// (a file stands where it goes), while the game plays: it plays on, the
// failure on the status line and in the title bar, and still on the status
// line once Escape pauses the game.
TEST_F(SnapshotShellTest, AFailedActionWhilePlayingIsSeenAndKeptAfterEscape)
{
    load_core_paused();
    g_shell.frontend_settings.snapshot_slot = 3;
    write_file(std::wstring(g_shell.exe_folder) + L"\\Screenshots", "x", 1);
    for (WPARAM key : {WPARAM{'1'}, WPARAM{VK_F8}}) {
        SCOPED_TRACE(key);
        app_play();
        ASSERT_EQ(status(), kRunning);
        SendMessageW(main(), WM_KEYDOWN, key, 0);
        EXPECT_EQ(g_shell.paused, 0);
        const std::wstring failure = status();
        EXPECT_NE(failure, kRunning);
        EXPECT_NE(window_text(main()).find(failure), std::wstring::npos) << testing::PrintToString(window_text(main()));
        SendMessageW(main(), WM_KEYDOWN, VK_ESCAPE, 0);
        EXPECT_EQ(g_shell.paused, 1);
        EXPECT_EQ(status(), failure);
        if (key == '1') {
            EXPECT_EQ(failure, kRefused);
        }
    }
    EXPECT_EQ(GetPrivateProfileIntW(L"General", L"SnapshotSlot", -1, g_shell.settings_path), 3);
    EXPECT_FALSE(file_exists(std::wstring(g_shell.saves_folder) + L"\\snapshot-slot-3.scsnap"));
}

TEST_F(SnapshotShellTest, LoadWhilePausedTellsTheOutcomeAndStaysPaused)
{
    load_core_paused();
    SendMessageW(main(), WM_KEYDOWN, '2', 0);
    EXPECT_EQ(status(), L"Snapshot slot 1 is empty.");
    EXPECT_EQ(g_shell.paused, 1);

    // A slot file placed by hand is offered to the core, which refuses it.
    CreateDirectoryW(g_shell.saves_folder, nullptr);
    write_file(std::wstring(g_shell.saves_folder) + L"\\snapshot-slot-1.scsnap", "x", 1);
    SendMessageW(main(), WM_KEYDOWN, '2', 0);
    EXPECT_EQ(status(), kRefused);
    EXPECT_EQ(g_shell.loaded_slot, -1);
    EXPECT_EQ(g_shell.paused, 1);
}

// A helper thread works the modal window: slot 3, then the result label is
// read, then Escape. Every wait is bounded and Escape is always posted, so
// the modal loop ends.
TEST_F(SnapshotShellTest, SaveWindowIsModalShowsTheRefusalAndResumesOnEscape)
{
    load_core_paused();
    app_play();
    HWND main_window = main();
    std::atomic<bool> found{false};
    std::atomic<bool> main_disabled{false};
    std::wstring result;
    std::thread helper([&] {
        HWND window = nullptr;
        for (int i = 0; i < 5000 && !window; ++i) {
            window = FindWindowW(L"BrackwynStaticRecompSnapshotWindow", nullptr);
            Sleep(1);
        }
        if (!window) {
            return;
        }
        found = true;
        // Found as soon as it exists: wait for the main window to be disabled.
        for (int i = 0; i < 5000 && IsWindowEnabled(main_window); ++i) {
            Sleep(1);
        }
        main_disabled = !IsWindowEnabled(main_window);
        PostMessageW(window, WM_COMMAND, SNAPSHOT_ID_SLOT_BUTTON + 2, 0);
        HWND label = GetDlgItem(window, SNAPSHOT_ID_RESULT);
        for (int i = 0; i < 5000; ++i) {
            result = window_text(label);
            if (result != L"No snapshot action has been performed.") {
                break;
            }
            Sleep(1);
        }
        PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    snapshot_window_run(1);
    helper.join();

    ASSERT_TRUE(found);
    EXPECT_TRUE(main_disabled);
    EXPECT_EQ(result, kRefused);
    EXPECT_TRUE(IsWindowEnabled(main()));
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_EQ(status(), kRunning);
    EXPECT_EQ(GetPrivateProfileIntW(L"General", L"SnapshotSlot", -1, g_shell.settings_path), 3);
}

TEST_F(SnapshotShellTest, LoadWindowClosedWhilePausedLeavesTheGamePaused)
{
    load_core_paused();
    std::thread helper([] {
        HWND window = nullptr;
        for (int i = 0; i < 5000 && !window; ++i) {
            window = FindWindowW(L"BrackwynStaticRecompSnapshotWindow", nullptr);
            Sleep(1);
        }
        if (window) {
            PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
        }
    });
    snapshot_window_run(0);
    helper.join();
    EXPECT_EQ(g_shell.paused, 1);
    EXPECT_EQ(status(), L"Snapshot window closed. The game remains paused.");
    EXPECT_TRUE(IsWindowEnabled(main()));
}

}  // namespace
