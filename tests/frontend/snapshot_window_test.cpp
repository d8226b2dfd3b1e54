// The Snapshot window: its controls and texts in both modes, the slot
// buttons enabled by the slot files, a refused action keeping the window
// open with the core's text, the keys, and the layout.
#include "frontend/snapshot_window.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/settings.h"
#include "test_files.h"

namespace {

using test_files::end_temp_folder;
using test_files::make_temp_folder;

// Drives the real window procedure by sending it messages and reads the outcome back from the
// controls, the settings and the recorded hook calls. A test opens the window in save mode (1) or
// load mode (0) through the fixture, which hands it one shared state struct, so the control
// handles checked later are the ones found in that struct. Every save or load tried here ends in
// the refusal text, so the tests look for what must still happen (status reported, slot stored)
// and what must not (window closed, load counted).
const wchar_t kRefusal[] = L"This operation is not exposed by the Kestrova static core.";

std::wstring text_of(HWND window)
{
    wchar_t text[512];
    GetWindowTextW(window, text, 512);
    return text;
}

// The hooks receive this struct as their user pointer. Only the latest status is kept, while loads
// are counted so that a test can prove none was reported.
struct Recorded {
    std::wstring status;
    int32_t loads = 0;
};

void record_status(void* user, const wchar_t* text)
{
    static_cast<Recorded*>(user)->status = text;
}

void record_load(void* user, int32_t)
{
    static_cast<Recorded*>(user)->loads += 1;
}

class SnapshotWindowTest : public ::testing::Test {
protected:
    // Registered once for the suite, before any window exists, with the procedure under test as
    // the class's own.
    static void SetUpTestSuite()
    {
        WNDCLASSW window_class = {};
        window_class.lpfnWndProc = snapshot_window_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"BrackwynStaticRecompSnapshotWindow";
        window_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        RegisterClassW(&window_class);
    }
    void SetUp() override
    {
        root_ = make_temp_folder(L"snapshot-window");
        saves_ = root_ + L"\\Saves";
        settings_path_ = root_ + L"\\settings.ini";
        settings_frontend_defaults(&settings_);
        // Differs from the slots the tests choose (2, 3 and 5), so a change of slot can be told
        // from the starting value.
        settings_.snapshot_slot = 4;
    }
    void TearDown() override
    {
        // A test may have closed the window itself, hence the IsWindow check. One still open has
        // to go before the fixture's members, since it was given a pointer to state_.
        if (window_ && IsWindow(window_)) {
            DestroyWindow(window_);
        }
        end_temp_folder(root_);
    }
    HWND open(int32_t mode)
    {
        // The context borrows pointers into the fixture's strings and settings, so those strings
        // must not be reassigned while the window is open. A loaded_slot of -1 matches no slot.
        state_ = {};
        state_.mode = mode;
        state_.context.settings = &settings_;
        state_.context.settings_path = settings_path_.c_str();
        state_.context.saves_folder = saves_.c_str();
        state_.loaded_slot = -1;
        state_.hooks = {&recorded_, record_status, record_load};
        window_ = snapshot_window_create(nullptr, &state_);
        return window_;
    }
    std::wstring root_, saves_, settings_path_;
    FrontendSettings settings_;
    SnapshotWindowState state_;
    Recorded recorded_;
    HWND window_ = nullptr;
};

TEST_F(SnapshotWindowTest, SaveWindowRefusalKeepsItOpen)
{
    ASSERT_NE(open(1), nullptr);
    EXPECT_EQ(text_of(window_), L"Save Snapshot");
    EXPECT_EQ(text_of(state_.info),
              L"Choose a numbered slot to save the current paused game. Snapshots are stored in the Saves folder "
              L"beside Portavel.exe.");
    for (int i = 0; i < SNAPSHOT_SLOTS; ++i) {
        EXPECT_EQ(text_of(state_.slot_buttons[i]), L"&" + std::to_wstring(i + 1));
        EXPECT_TRUE(IsWindowEnabled(state_.slot_buttons[i]));
        EXPECT_EQ(text_of(state_.slot_labels[i]), L"Empty slot");
        EXPECT_EQ(GetDlgCtrlID(state_.slot_buttons[i]), 5000 + i);
    }
    EXPECT_EQ(text_of(state_.result), L"No snapshot action has been performed.");
    EXPECT_EQ(text_of(state_.close), L"&Close");
    EXPECT_EQ(GetFocus(), state_.slot_buttons[3]);  // SnapshotSlot 4

    // Button ids start at 5000 for slot 1, so 5002 is index 2, which is slot 3.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5002, BN_CLICKED), 0);
    ASSERT_TRUE(IsWindow(window_));
    EXPECT_EQ(text_of(state_.result), kRefusal);
    EXPECT_EQ(recorded_.status, kRefusal);
    EXPECT_EQ(settings_.snapshot_slot, 3);
    FrontendSettings read = {};
    settings_load_frontend(&read, settings_path_.c_str());
    EXPECT_EQ(read.snapshot_slot, 3);

    // Keys are sent straight to the window, so no message loop is needed and the focused button
    // does not see them.
    SendMessageW(window_, WM_KEYDOWN, '5', 0);
    EXPECT_EQ(settings_.snapshot_slot, 5);
    SendMessageW(window_, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_EQ(recorded_.loads, 0);
}

TEST_F(SnapshotWindowTest, LoadWindowEnablesOnlyPlacedSlots)
{
    ASSERT_NE(open(0), nullptr);
    EXPECT_EQ(text_of(window_), L"Load Snapshot");
    EXPECT_EQ(text_of(state_.info),
              L"Choose a numbered slot to load. Green means currently loaded; red means not loaded. Empty slots "
              L"are disabled.");
    for (int i = 0; i < SNAPSHOT_SLOTS; ++i) {
        EXPECT_FALSE(IsWindowEnabled(state_.slot_buttons[i])) << i;
        EXPECT_EQ(text_of(state_.slot_labels[i]), L"Empty slot - Not loaded");
    }
    // Nothing in this test makes the Saves folder, so this succeeds only if opening the window has
    // already made it.
    FILE* file = _wfopen((saves_ + L"\\snapshot-slot-2.scsnap").c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    // A folder in slot 4's place is no snapshot file: listed as such, no date.
    ASSERT_TRUE(CreateDirectoryW((saves_ + L"\\snapshot-slot-4.scsnap").c_str(), nullptr));
    // Both entries were placed after the window opened, so the slots are judged again here.
    snapshot_window_refresh_slots(window_, &state_);
    EXPECT_TRUE(IsWindowEnabled(state_.slot_buttons[1]));
    EXPECT_FALSE(IsWindowEnabled(state_.slot_buttons[0]));
    EXPECT_FALSE(IsWindowEnabled(state_.slot_buttons[3]));
    EXPECT_EQ(text_of(state_.slot_labels[3]), L"Not a snapshot file (a folder) - Not loaded");
    // The date in the middle varies with the clock and the locale, so only the start and the end
    // are compared; the ending is 13 characters long.
    std::wstring label = text_of(state_.slot_labels[1]);
    EXPECT_EQ(label.rfind(L"Unreadable: not a snapshot of this program, written ", 0), 0u)
        << std::string(label.begin(), label.end());
    EXPECT_EQ(label.substr(label.size() - 13), L" - Not loaded");

    SendMessageW(window_, WM_KEYDOWN, '2', 0);
    ASSERT_TRUE(IsWindow(window_));
    EXPECT_EQ(text_of(state_.result), kRefusal);
    EXPECT_EQ(state_.loaded, 0);
    EXPECT_EQ(recorded_.loads, 0);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5201, BN_CLICKED), 0);
    EXPECT_FALSE(IsWindow(window_));
}

TEST_F(SnapshotWindowTest, Layout)
{
    ASSERT_NE(open(1), nullptr);
    RECT client = {};
    GetClientRect(window_, &client);
    struct Case {
        HWND control;
        int x, y, width, height;
    };
    // Expected places follow the client size: the info text keeps 18 on both sides (w - 36), and
    // the close button, 116 wide, is centred by starting 58 left of the middle.
    int w = client.right;
    int h = client.bottom;
    const Case cases[] = {
        {state_.info, 18, 16, w - 36, 54},
        {state_.slot_buttons[0], 24, 82, 62, 34},
        {state_.slot_labels[4], 104, 88 + 208, w - 128, 26},
        {state_.result, 24, h - 94, w - 48, 30},
        {state_.close, w / 2 - 58, h - 50, 116, 34},
    };
    for (const Case& c : cases) {
        RECT r = {};
        GetWindowRect(c.control, &r);
        // GetWindowRect answers in screen coordinates; the rectangle is converted as two points,
        // its top left and bottom right corners.
        MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, c.x);
        EXPECT_EQ(r.top, c.y);
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);
    }
}

}  // namespace
