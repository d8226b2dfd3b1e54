// End to end: the built Portavel.exe started in a folder of its own (with
// its settings.ini and Rom folder), watched from outside through its windows
// as a user sees them, and closed with WM_CLOSE. Screenshots of the screen
// are left in the build tree (tests/frontend/end_to_end/*.bmp) to look at.
//
// Three programs are used: the program as built (without an image the build
// without the game, which says so and refuses every ROM), its test build made for the power_on image,
// which loads that image and stops fail-closed at its first instruction
// because the test program has no page functions, and its test build made
// for the synthetic game (tests/images/game.s), which plays it. This test is
// linked with the game's program too, to replay the frames it captures.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "core/static_core.h"
#include "game_image.h"
#include "power_on_image.h"
#include "screen_pixels.h"
#include "test_files.h"

namespace {

using namespace test_files;

std::wstring with_backslashes(std::wstring path)
{
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

const std::wstring kProgram = with_backslashes(widen(PORTAVEL_PROGRAM));
const std::wstring kProgramPowerOn = with_backslashes(widen(PORTAVEL_PROGRAM_POWER_ON));
const std::wstring kProgramGame = with_backslashes(widen(PORTAVEL_PROGRAM_GAME));
const std::wstring kRunsFolder = with_backslashes(widen(PORTAVEL_END_TO_END_DIR));

// Create a folder and every missing folder above it.
void make_folders(const std::wstring& folder)
{
    for (size_t i = 3; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == L'\\') {
            CreateDirectoryW(folder.substr(0, i).c_str(), nullptr);
        }
    }
}

std::wstring sent_text(HWND window)
{
    wchar_t text[16384] = {};
    if (window) {
        SendMessageTimeoutW(window, WM_GETTEXT, 16384, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 3000, nullptr);
    }
    return text;
}

template <typename Done>
bool wait_for(Done done, int timeout_ms = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

// A visible top-level window of the process with that class (and title,
// when given).
HWND find_window(DWORD process, const wchar_t* class_name, const wchar_t* title = nullptr)
{
    struct Search {
        DWORD process;
        const wchar_t* class_name;
        const wchar_t* title;
        HWND found;
    } search = {process, class_name, title, nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            Search* s = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[128] = {};
            GetClassNameW(window, name, 128);
            if (owner == s->process && std::wcscmp(name, s->class_name) == 0 && IsWindowVisible(window) &&
                (!s->title || sent_text(window) == s->title)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The whole screen as a 24-bit bottom-up BMP.
void screenshot(const wchar_t* name)
{
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    uint32_t image_size = stride * static_cast<uint32_t>(height);
    BITMAPFILEHEADER file_header = {};
    file_header.bfType = 0x4D42;
    file_header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file_header.bfSize = file_header.bfOffBits + image_size;
    info.bmiHeader.biSizeImage = image_size;
    FILE* file = _wfopen((kRunsFolder + L"\\" + name + L".bmp").c_str(), L"wb");
    if (file) {
        std::fwrite(&file_header, sizeof file_header, 1, file);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, file);
        std::fwrite(bits, 1, image_size, file);
        std::fclose(file);
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

using screen_pixels::client_pixels;

// One run of a program in a folder of its own.
class ProgramRun {
public:
    ProgramRun(const wchar_t* name, const std::wstring& program) : folder_(kRunsFolder + L"\\" + name)
    {
        make_folders(kRunsFolder);
        remove_tree(folder_);
        CreateDirectoryW(folder_.c_str(), nullptr);
        exe_ = folder_ + L"\\Portavel.exe";
        EXPECT_TRUE(CopyFileW(program.c_str(), exe_.c_str(), FALSE)) << "copy " << GetLastError();
    }
    ~ProgramRun()
    {
        if (process_.hProcess) {
            if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
                TerminateProcess(process_.hProcess, 99);
                WaitForSingleObject(process_.hProcess, 5000);
            }
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
    }

    const std::wstring& folder() const { return folder_; }
    std::wstring path(const wchar_t* name) const { return folder_ + L"\\" + name; }

    void settings(const char* text) { write_file(path(L"settings.ini"), text, std::strlen(text)); }

    void rom(const wchar_t* name, const std::vector<uint8_t>& bytes)
    {
        CreateDirectoryW(path(L"Rom").c_str(), nullptr);
        write_file(folder_ + L"\\Rom\\" + name, bytes.data(), bytes.size());
    }

    bool start()
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        std::wstring command = L"\"" + exe_ + L"\" ignored --arguments";
        return CreateProcessW(exe_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(),
                              &startup, &process_) != FALSE;
    }

    DWORD pid() const { return process_.dwProcessId; }

    HWND wait_window(const wchar_t* class_name, const wchar_t* title = nullptr)
    {
        HWND found = nullptr;
        wait_for([&] { return (found = find_window(pid(), class_name, title)) != nullptr; });
        return found;
    }

    HWND main_window() { return wait_window(L"BrackwynStaticRecompWindow"); }

    std::wstring status(HWND main) { return sent_text(GetDlgItem(main, 1007)); }

    // Close with WM_CLOSE; the exit code, or 259 (still active) when it did
    // not end in time.
    DWORD close(HWND main)
    {
        PostMessageW(main, WM_CLOSE, 0, 0);
        return wait_exit();
    }

    // The exit code once the program ends, or 259 (still active) when it
    // did not end in time.
    DWORD wait_exit()
    {
        WaitForSingleObject(process_.hProcess, 20000);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    std::wstring folder_;
    std::wstring exe_;
    PROCESS_INFORMATION process_ = {};
};

std::vector<uint8_t> image_bytes(const char* path)
{
    return read_file(with_backslashes(widen(path)));
}

std::vector<uint8_t> power_on_bytes() { return image_bytes(power_on_image_path); }

// The one file in a folder whose name starts with prefix, or "".
std::wstring only_file(const std::wstring& folder, const std::wstring& prefix)
{
    std::wstring name;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        name = found.cFileName;
        if (FindNextFileW(search, &found)) {
            name.clear();  // more than one
        }
        FindClose(search);
    }
    return name;
}

// The files in a folder whose names start with prefix.
std::vector<std::wstring> files_with(const std::wstring& folder, const std::wstring& prefix)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            names.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return names;
}

// Those files other than the one named first.
std::vector<std::wstring> files_after(const std::wstring& folder, const std::wstring& prefix,
                                      const std::wstring& first)
{
    std::vector<std::wstring> names;
    for (const std::wstring& name : files_with(folder, prefix)) {
        if (name != first) {
            names.push_back(name);
        }
    }
    return names;
}

// A 24-bit bottom-up BMP's pixels as 0x00RRGGBB, top row first; empty when
// the file is not one of width x height.
std::vector<uint32_t> read_bmp_pixels(const std::wstring& path, int32_t width, int32_t height)
{
    std::string file = read_text(path);
    const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
    if (file.size() != 54 + stride * uint32_t(height) || file.compare(0, 2, "BM") != 0) {
        return {};
    }
    int32_t file_width = 0;
    int32_t file_height = 0;
    uint16_t bits = 0;
    std::memcpy(&file_width, file.data() + 18, 4);
    std::memcpy(&file_height, file.data() + 22, 4);
    std::memcpy(&bits, file.data() + 28, 2);
    if (file_width != width || file_height != height || bits != 24) {
        return {};
    }
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* row =
            reinterpret_cast<const unsigned char*>(file.data()) + 54 + stride * uint32_t(height - 1 - y);
        for (int32_t x = 0; x < width; ++x) {
            pixels[size_t(y) * size_t(width) + size_t(x)] =
                uint32_t(row[x * 3]) | uint32_t(row[x * 3 + 1]) << 8 | uint32_t(row[x * 3 + 2]) << 16;
        }
    }
    return pixels;
}

// What the build without the game says on the status line, at Run and as the
// Welcome window's last line.
constexpr wchar_t kNoGame[] =
    L"This program was built without the game, so it cannot run any ROM. Build it from your image with: bash "
    L"scripts/run.sh /path/to/image";
constexpr bool kProgramHasGame = PORTAVEL_PROGRAM_HAS_GAME;

constexpr char kQuietSettings[] =
    "[General]\r\nWelcomeShown=1\r\n[Audio]\r\nEnabled=0\r\n";
constexpr char kAutoRunSettings[] =
    "[General]\r\nWelcomeShown=1\r\nAutoRunOnLoad=1\r\n[Audio]\r\nEnabled=0\r\n";

TEST(EndToEnd, TheMainWindowOpensAndClosesCleanly)
{
    ProgramRun run(L"opens", kProgram);
    run.settings(kQuietSettings);
    ASSERT_TRUE(run.start());
    HWND main = run.main_window();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(sent_text(main), L"Portavel");
    EXPECT_EQ(run.status(main), kProgramHasGame ? L"Browse for the required Kestrova ROM." : kNoGame);
    EXPECT_EQ(sent_text(GetDlgItem(main, 1001)), L"&Browse");
    EXPECT_NE(GetMenu(main), nullptr);
    Sleep(300);
    screenshot(L"main_window");

    EXPECT_EQ(run.close(main), 0u);
    // The exit save wrote every key, also those the file did not have.
    std::wstring settings = run.path(L"settings.ini");
    EXPECT_EQ(GetPrivateProfileIntW(L"General", L"PalFrameLock", -1, settings.c_str()), 1);
    EXPECT_EQ(GetPrivateProfileIntW(L"General", L"WelcomeShown", -1, settings.c_str()), 1);
    EXPECT_EQ(GetPrivateProfileIntW(L"Input", L"Action0", -1, settings.c_str()), 38);
    EXPECT_EQ(GetPrivateProfileIntW(L"Audio", L"Enabled", -1, settings.c_str()), 0);
}

TEST(EndToEnd, TheFirstRunShowsWelcomeBeforeTheMainWindow)
{
    ProgramRun run(L"first_run", kProgram);
    ASSERT_TRUE(run.start());
    HWND welcome = run.wait_window(L"BrackwynGettingStartedWindow");
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(find_window(run.pid(), L"BrackwynStaticRecompWindow"), nullptr);
    // The guide's last line says where the ROM comes from, or that this
    // build has no game to run.
    const std::wstring guide = sent_text(FindWindowExW(welcome, nullptr, L"EDIT", nullptr));
    const std::wstring last_line = guide.substr(guide.rfind(L"\r\n") + 2);
    EXPECT_EQ(last_line, kProgramHasGame ? L"Place the ROM in the Rom folder or select Browse ROM." : kNoGame);
    Sleep(300);
    screenshot(L"welcome");
    PostMessageW(welcome, WM_CLOSE, 0, 0);
    HWND main = run.main_window();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(GetPrivateProfileIntW(L"General", L"WelcomeShown", -1, run.path(L"settings.ini").c_str()), 1);
    EXPECT_EQ(run.close(main), 0u);
}

// Every refusal at Run, by the program as built and by its test build that
// has a program. With a program, Auto-Run loads the ROM it finds and a file of
// the wrong size never reaches the digest. Without the game nothing is run at
// start-up, the status line says why, the first button is disabled (the ROM
// in Rom makes no enabled Run), and F7 refuses every ROM by saying so, whatever
// its size, before anything is read. Behind each box the status line already
// says what the box says.
TEST(EndToEnd, ARefusedImageShowsWhyInABoxAndOnTheStatusLine)
{
    struct Case {
        const wchar_t* run;
        const std::wstring* program;
        const wchar_t* rom;
        std::vector<uint8_t> bytes;
        const wchar_t* text;
        bool with_path;  // the text's lines end with the ROM's path
    };
    std::vector<uint8_t> changed = power_on_bytes();
    changed[0x1234] ^= 0xFF;
    std::vector<Case> cases = {
        {L"changed_byte", &kProgramPowerOn, L"changed.sfc", changed,
         L"The ROM SHA-256 does not match the supported Kestrova Europe image.", false},
        {L"wrong_size", &kProgramPowerOn, L"short.sfc", std::vector<uint8_t>(1000, 0xEA),
         L"The exact 1,048,576-byte Kestrova Europe PAL ROM is required.\nThe file holds 1,000 bytes.", true},
    };
    if (!kProgramHasGame) {
        cases.push_back({L"no_game", &kProgram, L"power_on.sfc", power_on_bytes(), kNoGame, false});
        cases.push_back(
            {L"no_game_wrong_size", &kProgram, L"short.sfc", std::vector<uint8_t>(1000, 0xEA), kNoGame, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.run)));
        const bool no_game = c.text == kNoGame;
        ProgramRun run(c.run, *c.program);
        run.settings(kAutoRunSettings);
        run.rom(c.rom, c.bytes);
        std::wstring text = c.text;
        if (c.with_path) {
            text += L"\n" + run.path((std::wstring(L"Rom\\") + c.rom).c_str());
        }
        // The status line holds the same lines side by side.
        std::wstring status = text;
        std::replace(status.begin(), status.end(), L'\n', L' ');
        ASSERT_TRUE(run.start());
        if (no_game) {
            HWND main = run.main_window();
            ASSERT_NE(main, nullptr);
            EXPECT_TRUE(wait_for([&] { return run.status(main) == kNoGame; }, 5000))
                << testing::PrintToString(run.status(main));
            EXPECT_EQ(find_window(run.pid(), L"#32770", L"Kestrova (SNES)"), nullptr);
            HWND first_button = GetDlgItem(main, 1001);
            EXPECT_EQ(sent_text(first_button), L"&Run");
            EXPECT_FALSE(IsWindowEnabled(first_button));
            PostMessageW(main, WM_KEYDOWN, VK_F7, 0);
        }
        HWND box = run.wait_window(L"#32770", L"Kestrova (SNES)");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(sent_text(GetDlgItem(box, 0xFFFF)), text);
        EXPECT_EQ(run.status(run.main_window()), status);
        Sleep(300);
        screenshot((std::wstring(c.run) + L"_box").c_str());
        PostMessageW(box, WM_COMMAND, IDOK, 0);

        HWND main = run.main_window();
        ASSERT_NE(main, nullptr);
        EXPECT_TRUE(wait_for([&] { return run.status(main) == status; }, 5000)) << testing::PrintToString(run.status(main));
        EXPECT_EQ(sent_text(main), L"Portavel");
        EXPECT_EQ(run.close(main), 0u);
    }
}

// This run keeps the sound on: the adopted core opens the DirectSound
// output (on the PulseAudio null sink when the test command started one).
TEST(EndToEnd, TheTestImageLoadsRunsAndStopsFailClosed)
{
    ProgramRun run(L"fail_closed", kProgramPowerOn);
    run.settings("[General]\r\nWelcomeShown=1\r\nAutoRunOnLoad=1\r\n");
    run.rom(L"power_on.sfc", power_on_bytes());
    ASSERT_TRUE(run.start());
    // Without a sound server the output's warning box comes first.
    HWND report = nullptr;
    bool audio_warning = false;
    wait_for([&] {
        HWND box = find_window(run.pid(), L"#32770", L"Audio Settings");
        if (box) {
            audio_warning = true;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        report = find_window(run.pid(), L"BrackwynStaticRecompInformationWindow", L"Static Recompilation Error");
        return report != nullptr;
    });
    ASSERT_NE(report, nullptr);
    char server[512] = {};
    if (GetEnvironmentVariableA("PULSE_SERVER", server, sizeof server) > 0) {
        EXPECT_FALSE(audio_warning) << "the audio output did not open on " << server;
    }
    std::wstring report_text = sent_text(GetDlgItem(report, 5300));
    EXPECT_NE(report_text.find(L"UNKNOWN_SCPU_CONTEXT"), std::wstring::npos) << testing::PrintToString(report_text);

    HWND main = run.main_window();
    ASSERT_NE(main, nullptr);
    // The game view stays: the running title, no menu.
    EXPECT_EQ(sent_text(main), L"Kestrova (SNES)");
    EXPECT_EQ(GetMenu(main), nullptr);
    std::wstring status = run.status(main);
    const std::wstring prefix = L"Static core stopped fail-closed. Diagnostic log: ";
    ASSERT_EQ(status.compare(0, prefix.size(), prefix), 0) << testing::PrintToString(status);
    std::wstring log_path = status.substr(prefix.size());
    const std::wstring log_start = run.folder() + L"\\Logs\\Static-Core-Failure-";
    EXPECT_EQ(log_path.compare(0, log_start.size(), log_start), 0) << testing::PrintToString(log_path);
    std::string log = read_text(log_path);
    EXPECT_NE(log.find("kestrova-machine-diagnostic-v2"), std::string::npos);
    EXPECT_NE(log.find("UNKNOWN_SCPU_CONTEXT"), std::string::npos);
    Sleep(300);
    screenshot(L"fail_closed");

    // Closing the report leads out of the game view: the paused layout with
    // the stop on the status line and Reset and Browse/Run enabled.
    PostMessageW(report, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_for([&] { return sent_text(main) == L"Portavel" && GetMenu(main) != nullptr; }, 5000));
    EXPECT_EQ(run.status(main), status);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(main, 1007)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, 1018)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, 1001)));
    Sleep(300);
    screenshot(L"fail_closed_report_closed");

    EXPECT_EQ(run.close(main), 0u);
}

// The game runs in the program as a user starts it; F8 saves the frame then
// presented, named with its frame number, and that file holds exactly the
// frame the core presents at that number when the game is run here from
// power-on with the same (empty) pad.
TEST(EndToEnd, TheGameRunsAndF8SavesThePresentedFrame)
{
    const std::vector<uint8_t> game = image_bytes(game_image_path);
    ProgramRun run(L"game", kProgramGame);
    run.settings(kAutoRunSettings);
    run.rom(L"game.sfc", game);
    ASSERT_TRUE(run.start());
    HWND main = run.main_window();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(wait_for([&] { return sent_text(main) == L"Kestrova (SNES)"; })) << testing::PrintToString(run.status(main));
    Sleep(1500);
    screenshot(L"game");
    PostMessageW(main, WM_KEYDOWN, VK_F8, 0);
    const std::wstring folder = run.path(L"Screenshots");
    std::wstring name;
    ASSERT_TRUE(wait_for([&] { return !(name = only_file(folder, L"brackwyn-frame-")).empty(); }, 10000))
        << testing::PrintToString(run.status(main));
    // The game ran frame after frame: no stop, and well past its start.
    EXPECT_EQ(find_window(run.pid(), L"BrackwynStaticRecompInformationWindow"), nullptr);

    // Paused, the window shrunk and then grown: each time the picture on the
    // screen is already the one a full repaint gives, at its new size and
    // place, not a patchwork of the old and the new.
    PostMessageW(main, WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(wait_for([&] { return sent_text(main) == L"Portavel"; }, 5000));
    for (int width : {900, 1150}) {
        SCOPED_TRACE(width);
        SetWindowPos(main, nullptr, 0, 0, width, 760, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Sleep(500);
        const std::vector<uint32_t> after_resize = client_pixels(main);
        InvalidateRect(main, nullptr, FALSE);
        Sleep(500);
        const std::vector<uint32_t> repainted = client_pixels(main);
        ASSERT_EQ(after_resize.size(), repainted.size());
        size_t differing = 0;
        for (size_t i = 0; i < repainted.size(); ++i) {
            differing += after_resize[i] != repainted[i];
        }
        EXPECT_EQ(differing, 0u) << "of " << repainted.size() << " pixels";
    }
    screenshot(L"game_paused_resized");

    // F8 while paused saves the frame shown, and so does each repeat of a
    // held F8: two more files of the same frame.
    // A capture is done when its file has the whole picture.
    auto captures_written = [&](size_t count) {
        std::vector<std::wstring> names = files_with(folder, L"brackwyn-frame-");
        size_t written = 0;
        for (const std::wstring& file : names) {
            written += read_text(folder + L"\\" + file).size() == 54u + 768u * 224u;
        }
        return names.size() == count && written == count;
    };
    PostMessageW(main, WM_KEYDOWN, VK_F8, 0);
    ASSERT_TRUE(wait_for([&] { return captures_written(2); }, 10000));
    Sleep(20);
    PostMessageW(main, WM_KEYDOWN, VK_F8, 1 << 30);
    ASSERT_TRUE(wait_for([&] { return captures_written(3); }, 10000));
    const std::vector<std::wstring> paused_captures = files_after(folder, L"brackwyn-frame-", name);
    ASSERT_EQ(paused_captures.size(), 2u);
    EXPECT_EQ(paused_captures[0].substr(0, 24), paused_captures[1].substr(0, 24)) << "the same frame number";
    EXPECT_EQ(read_text(folder + L"\\" + paused_captures[0]), read_text(folder + L"\\" + paused_captures[1]));
    EXPECT_EQ(run.close(main), 0u);

    const uint32_t frame = uint32_t(std::wcstoul(name.c_str() + std::wcslen(L"brackwyn-frame-"), nullptr, 10));
    EXPECT_GT(frame, 20u) << testing::PrintToString(name);
    const std::vector<uint32_t> saved = read_bmp_pixels(folder + L"\\" + name, 256, 224);
    ASSERT_EQ(saved.size(), 256u * 224u) << testing::PrintToString(name);

    StaticCore* core = nullptr;
    char error[512] = {};
    ASSERT_TRUE(core_create(&core, game.data(), game.size(), error, sizeof error)) << error;
    while (core_frame_number(core) < frame) {
        ASSERT_TRUE(core_run_frame(core, 0, 1, nullptr, nullptr, nullptr)) << core_last_error(core);
    }
    ASSERT_EQ(core_frame_number(core), frame);
    const uint32_t* presented = core_frame_pixels(core);
    ASSERT_NE(presented, nullptr);
    size_t differing = 0;
    for (size_t i = 0; i < saved.size(); ++i) {
        differing += (presented[i] & 0xFFFFFF) != saved[i];
    }
    EXPECT_EQ(differing, 0u) << "of " << saved.size() << " pixels at frame " << frame;
    core_destroy(core);
}

// Starts and closes, by every way a user ends the program, each a few times:
// every run ends by itself with exit code 0. A crash of one of its threads
// ends it with the exception's code (0xC0000005 for a page fault), or, while
// the process already ends, leaves its code 0: then Wine's report on the
// shared error output ("wine: Unhandled ...") fails the test. PORTAVEL_EXIT_LOOP_CYCLES gives more cycles
// and PORTAVEL_EXIT_LOOP_WAIT_MS a longer wait before each close, for a long
// loop run by hand.
int environment_number(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Alt+F4 as the keyboard sends it: DefWindowProc turns it into SC_CLOSE.
void press_alt_f4(HWND window)
{
    const LPARAM alt_down = (1 << 29) | (MapVirtualKeyW(VK_F4, MAPVK_VK_TO_VSC) << 16) | 1;
    PostMessageW(window, WM_SYSKEYDOWN, VK_F4, alt_down);
}

enum class Close { ALT_F4_AT_WELCOME, EXIT_WHILE_PLAYING, CLOSE_WHILE_LOADING, LOG_OFF_WHILE_PLAYING };

TEST(EndToEnd, EveryWayOfClosingEndsTheProgramCleanly)
{
    const std::vector<uint8_t> game = image_bytes(game_image_path);
    const int cycles = environment_number("PORTAVEL_EXIT_LOOP_CYCLES", 2);
    const int wait_ms = environment_number("PORTAVEL_EXIT_LOOP_WAIT_MS", 300);
    const struct {
        Close close;
        const char* name;
    } kWays[] = {{Close::ALT_F4_AT_WELCOME, "Alt+F4 at the Welcome window, then at the main window"},
                 {Close::EXIT_WHILE_PLAYING, "File > Exit while playing"},
                 {Close::CLOSE_WHILE_LOADING, "closed while the ROM loads"},
                 {Close::LOG_OFF_WHILE_PLAYING, "log-off while playing"}};
    // The game plays with its sound on where a sound server runs (the
    // tests' null sink), so the audio output is open when it closes.
    const bool sound = GetEnvironmentVariableW(L"PULSE_SERVER", nullptr, 0) > 1;
    const char* play_settings = sound ? "[General]\r\nWelcomeShown=1\r\nAutoRunOnLoad=1\r\n"
                                      : "[General]\r\nWelcomeShown=1\r\nAutoRunOnLoad=1\r\n[Audio]\r\nEnabled=0\r\n";
    for (const auto& way : kWays) {
        for (int cycle = 0; cycle < cycles; ++cycle) {
            SCOPED_TRACE(testing::Message() << way.name << ", cycle " << cycle + 1);
            // A folder for each run: a crashed one may hold its files a while.
            const std::wstring name = L"closing_" + std::to_wstring(int(way.close)) + L"_" + std::to_wstring(cycle);
            ProgramRun run(name.c_str(), way.close == Close::ALT_F4_AT_WELCOME ? kProgram : kProgramGame);
            if (way.close != Close::ALT_F4_AT_WELCOME) {
                run.settings(play_settings);
                run.rom(L"game.sfc", game);
            }
            ASSERT_TRUE(run.start());
            if (way.close == Close::ALT_F4_AT_WELCOME) {
                HWND welcome = run.wait_window(L"BrackwynGettingStartedWindow");
                ASSERT_NE(welcome, nullptr);
                press_alt_f4(welcome);
            }
            HWND main = run.main_window();
            ASSERT_NE(main, nullptr);
            if (way.close == Close::EXIT_WHILE_PLAYING || way.close == Close::LOG_OFF_WHILE_PLAYING) {
                ASSERT_TRUE(wait_for([&] { return sent_text(main) == L"Kestrova (SNES)"; }))
                    << testing::PrintToString(run.status(main));
            }
            if (way.close != Close::CLOSE_WHILE_LOADING) {
                Sleep(static_cast<DWORD>(wait_ms));
            }
            switch (way.close) {
            case Close::ALT_F4_AT_WELCOME:
                press_alt_f4(main);
                break;
            case Close::EXIT_WHILE_PLAYING:
                PostMessageW(main, WM_COMMAND, MAKEWPARAM(1010, 0), 0);
                break;
            case Close::CLOSE_WHILE_LOADING:
                PostMessageW(main, WM_CLOSE, 0, 0);
                break;
            case Close::LOG_OFF_WHILE_PLAYING: {
                // The session asks, is told yes, ends; then the program's
                // windows are closed as the session goes.
                DWORD_PTR answer = 0;
                SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer);
                EXPECT_NE(answer, 0u);
                SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, nullptr);
                EXPECT_EQ(GetPrivateProfileIntW(L"General", L"WelcomeShown", -1, run.path(L"settings.ini").c_str()),
                          1);
                PostMessageW(main, WM_CLOSE, 0, 0);
                break;
            }
            }
            EXPECT_EQ(run.wait_exit(), 0u);
        }
    }
}

}  // namespace
