// The Welcome and Information windows: their texts word for word, the
// Welcome's size, Ctrl+A, pausing and resuming around it, the first-run close
// that saves WelcomeShown and completes start-up, and the About window.
#include "app_fixture.h"

#include "frontend/app_information.h"
#include "frontend/app_welcome.h"

using namespace app_test;

namespace {

// The guide as the user sees it, one line per entry.
const wchar_t* const kWelcomeLines[] = {
    L"Welcome to Kestrova (SNES) Static Recompilation",
    L"",
    L"Frontend shortcuts",
    L"Escape - Switch between the game and Portavel",
    L"1 - Save the current snapshot slot",
    L"2 - Load the current snapshot slot",
    L"F1 - Welcome and shortcut guide",
    L"F2 - Open the Save Snapshot window",
    L"F3 - Open the Load Snapshot window",
    L"F4 - Settings",
    L"F5 - Controls",
    L"F6 - Audio settings",
    L"F7 - Run the selected ROM",
    L"F8 - Capture the current game frame",
    L"",
    L"ROM title: Kestrova",
    L"Region: Europe PAL",
    L"File type: .sfc",
    L"Place the ROM in the Rom folder or select Browse ROM.",
};

// Each entry is one line of the window and an empty entry is a blank line. The About test compares
// the joined text exactly, so order, blanks and spelling all count.
const wchar_t* const kAboutLines[] = {
    L"F1 - Open the Welcome window", L"",
    L"Kestrova (SNES) Static Recompilation", L"Version 1.0.0", L"",
    L"Title: Kestrova", L"Region: Europe PAL", L"File type: .sfc",
};

// The array is taken by reference so that N is deduced, and a line added to a guide needs no count
// changed. The break goes before each entry but the first, so the text ends without one: "a" and
// "b" give "a\r\nb", four characters.
template <size_t N>
std::wstring crlf_join(const wchar_t* const (&lines)[N])
{
    std::wstring text;
    for (size_t i = 0; i < N; ++i) {
        if (i) {
            text += L"\r\n";
        }
        text += lines[i];
    }
    return text;
}

// Screen coordinates of the whole window, frame and title bar included, so the differences of its
// sides are the outer size.
RECT window_rect(HWND window)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    return rect;
}

// The Welcome window's size on a monitor's work area: 820 x 720, each side
// cut to the work area less 32 once the work area is larger than 352 x 392.
TEST(WelcomeSize, SmallWorkAreasCutTheWindow)
{
    struct Case {
        int work_width, work_height;
        LONG width, height;
    };
    // 352 x 392 is the last size left uncut; one pixel more each way gives 353 - 32 = 321 and 393
    // - 32 = 361. The sides are judged apart: 800 x 392 cuts the width to 768 and keeps the height
    // of 720. At 852 x 752 the cut lands exactly on 820 x 720.
    const Case cases[] = {
        {1920, 1080, 820, 720}, {640, 480, 608, 448}, {352, 392, 820, 720},
        {353, 393, 321, 361},   {800, 392, 768, 720}, {852, 752, 820, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.work_width << " x " << c.work_height);
        SIZE size = app_welcome_size(c.work_width, c.work_height);
        EXPECT_EQ(size.cx, c.width);
        EXPECT_EQ(size.cy, c.height);
    }
}

class WindowsTest : public AppWindowTest {
protected:
    // The base set-up comes first because main() is used right after it. The window is shown here
    // for the tests of focus and enabling; the first-run test hides it again.
    void SetUp() override
    {
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
    }
};

TEST_F(WindowsTest, WelcomeShowsTheGuideAndDisablesTheMainWindow)
{
    app_show_welcome(0);
    HWND welcome = g_shell.welcome_window;
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(window_text(welcome), L"Welcome");
    EXPECT_EQ(window_text(g_shell.welcome.text), crlf_join(kWelcomeLines));
    EXPECT_EQ(window_text(g_shell.welcome.close_button), L"&Close");
    // The id is written out as a number, so a change to it fails here.
    EXPECT_EQ(GetDlgCtrlID(g_shell.welcome.close_button), 5400);
    EXPECT_FALSE(IsWindowEnabled(main()));
    EXPECT_EQ(GetFocus(), g_shell.welcome.text);
    // Nothing is selected: the caret stands at the start.
    DWORD start = 1, end = 1;
    // Both values start at 1, so a message that wrote nothing would fail the checks for 0.
    SendMessageW(g_shell.welcome.text, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);

    // The screen of these tests is larger than 852 x 752, so the full size.
    RECT rect = window_rect(welcome);
    EXPECT_EQ(rect.right - rect.left, 820);
    EXPECT_EQ(rect.bottom - rect.top, 720);

    // F1 again only raises it.
    app_show_welcome(0);
    EXPECT_EQ(g_shell.welcome_window, welcome);

    // Destroyed directly, without the Close command or WM_CLOSE: the main window must be enabled
    // again on this path too, or it would take no input.
    DestroyWindow(welcome);
    EXPECT_TRUE(IsWindowEnabled(main()));
}

TEST_F(WindowsTest, CtrlASelectsTheWholeGuide)
{
    app_show_welcome(0);
    HWND text = g_shell.welcome.text;
    BYTE keys[256] = {};
    // A sent message does not change the key state, so Ctrl is set by hand in this thread's key
    // table; the high bit, 0x80, means held down. The rest of the table is read first and kept.
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    EXPECT_EQ(SendMessageW(text, WM_KEYDOWN, 'A', 0), 0);
    // Ctrl+A typed on a keyboard also brings the character code 1 after the key press, so both
    // messages are sent and both must be answered with 0.
    EXPECT_EQ(SendMessageW(text, WM_CHAR, 1, 0), 0);
    // Ctrl is released before the checks, or later messages on this thread would still see it
    // held.
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    DWORD start = 1, end = 0;
    SendMessageW(text, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    // The selection counts CR and LF as a character each: the 19 lines have 18 breaks, which add
    // 36 to the length of the lines.
    EXPECT_EQ(end, static_cast<DWORD>(crlf_join(kWelcomeLines).size()));
}

TEST_F(WindowsTest, WelcomePausesARunningGameAndClosingResumesIt)
{
    load_core_paused();
    app_play();
    SendMessageW(main(), WM_KEYDOWN, VK_F1, 0);
    ASSERT_NE(g_shell.welcome_window, nullptr);
    EXPECT_EQ(g_shell.paused, 1);
    EXPECT_EQ(status(), L"Paused while Welcome is open.");
    // A sent message is handled before the call returns, so the window must be gone and the game
    // running by the next line, with no pumping.
    SendMessageW(g_shell.welcome_window, WM_COMMAND, APP_WELCOME_CLOSE_ID, 0);
    EXPECT_EQ(g_shell.welcome_window, nullptr);
    EXPECT_EQ(g_shell.paused, 0);

    // Paused before: it stays paused.
    app_pause(nullptr);
    app_show_welcome(0);
    SendMessageW(g_shell.welcome_window, WM_CLOSE, 0, 0);
    EXPECT_EQ(g_shell.paused, 1);
}

TEST_F(WindowsTest, TheFirstRunCloseSavesWelcomeShownAndCompletesStartUp)
{
    // SetUp showed the window. It is hidden so that its being visible at the end proves that
    // completing start-up shows it.
    ShowWindow(main(), SW_HIDE);
    g_shell.startup_pending = 1;
    app_show_welcome(1);
    HWND welcome = g_shell.welcome_window;
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(GetWindow(welcome, GW_OWNER), nullptr);
    EXPECT_FALSE(IsWindowVisible(main()));

    SendMessageW(welcome, WM_KEYDOWN, VK_ESCAPE, 0);
    // A missing key reads as -1, so only a value really written to the file passes.
    EXPECT_EQ(GetPrivateProfileIntW(L"General", L"WelcomeShown", -1, g_shell.settings_path), 1);
    EXPECT_EQ(g_shell.frontend_settings.welcome_shown, 1);
    // Start-up completes through the posted message.
    ASSERT_TRUE(pump_until([] { return g_shell.startup_pending == 0; }));
    EXPECT_TRUE(IsWindowVisible(main()));
    EXPECT_EQ(status(), L"Browse for the required Kestrova ROM.");
}

// The status names the settings file and why after its own sentence, for a
// file that cannot be made (its folder is not there) and one that cannot be
// changed (read-only, kept as it was).
TEST_F(WindowsTest, AFirstRunCloseThatCannotSaveSaysSoAfterStartUp)
{
    const std::wstring said =
        L"Welcome closed, but its one-time setting could not be saved; it will appear again next launch. ";
    const std::wstring missing = folder_ + L"\\missing\\settings.ini";
    const std::wstring kept = folder_ + L"\\settings.ini";
    // The reason is checked by its start and its end only; for the missing folder, what stands
    // between the bracket and the error number is left unchecked.
    struct Case {
        const std::wstring* path;
        bool read_only;
        std::wstring why_starts;
        std::wstring why_ends;
    } cases[] = {
        {&missing, false, missing + L" was not made: its folder does not take a new file beside it (", L"error 3)."},
        {&kept, true, kept + L" is kept as it was: it is read-only.", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(*c.path));
        app_copy_text(g_shell.settings_path, APP_PATH_CAPACITY, c.path->c_str());
        if (c.read_only) {
            // The file has to be written before it is made read-only, as the attribute needs an
            // existing file and would then block this save.
            ASSERT_EQ(settings_save_frontend(&g_shell.frontend_settings, nullptr, g_shell.settings_path), 1);
            ASSERT_TRUE(SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_READONLY));
        }
        // Taken before the close and compared after it, so a failed save that altered the file
        // would show.
        const std::vector<uint8_t> before = read_file(*c.path);
        g_shell.startup_pending = 1;
        app_show_welcome(1);
        SendMessageW(g_shell.welcome_window, WM_CLOSE, 0, 0);
        // The setting in memory stays 0 as well, in step with the file that could not be written.
        EXPECT_EQ(g_shell.frontend_settings.welcome_shown, 0);
        ASSERT_TRUE(pump_until([] { return g_shell.startup_pending == 0; }));
        const std::wstring shown = status();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It is an ASSERT because the next line cuts off that many characters.
        ASSERT_EQ(shown.rfind(said, 0), 0u) << testing::PrintToString(shown);
        const std::wstring why = shown.substr(said.size());
        EXPECT_EQ(why.rfind(c.why_starts, 0), 0u) << testing::PrintToString(why);
        // The length is compared first: the sizes are unsigned, and a shorter text would wrap the
        // subtraction round to a huge position.
        EXPECT_TRUE(why.size() >= c.why_ends.size() &&
                    why.compare(why.size() - c.why_ends.size(), std::wstring::npos, c.why_ends) == 0)
            << testing::PrintToString(why);
        // The flag is down again once the status has told of the failure.
        EXPECT_EQ(g_shell.welcome_save_failed, 0);
        EXPECT_EQ(read_file(*c.path), before);
        // Windows refuses to delete a read-only file, so the attribute is cleared before the
        // test's files are removed.
        SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(WindowsTest, AboutOpensTheInformationWindowWithItsText)
{
    SendMessageW(main(), WM_COMMAND, CMD_ABOUT, 0);
    HWND information = g_shell.information_window;
    ASSERT_NE(information, nullptr);
    EXPECT_EQ(window_text(information), L"About Kestrova");
    EXPECT_EQ(window_text(GetDlgItem(information, APP_INFORMATION_TEXT_ID)), crlf_join(kAboutLines));
    EXPECT_EQ(window_text(GetDlgItem(information, APP_INFORMATION_CLOSE_ID)), L"&Close");
    RECT rect = window_rect(information);
    EXPECT_EQ(rect.right - rect.left, 520);
    EXPECT_EQ(rect.bottom - rect.top, 320);
    // Modeless: the main window stays enabled.
    EXPECT_TRUE(IsWindowEnabled(main()));

    // About again replaces the window.
    SendMessageW(main(), WM_COMMAND, CMD_ABOUT, 0);
    EXPECT_FALSE(IsWindow(information));
    ASSERT_NE(g_shell.information_window, nullptr);

    // Opening the Welcome window closes it.
    information = g_shell.information_window;
    // The handle was read again just above, so the check that follows is about the second window
    // and not the one already destroyed.
    app_show_welcome(0);
    EXPECT_FALSE(IsWindow(information));
    EXPECT_EQ(g_shell.information_window, nullptr);
}

}  // namespace
