// The ROM loader: the thread's file checks and texts word for word, the
// hand-back on the UI thread, loader_busy, a close during a load, the loader
// that cannot post its result, and the Rom folder search.
//
// The loader thread's body runs here either directly on the test thread
// (then its post lands in the test thread's queue and is taken from there)
// or on its own thread through loader_start. The test build's expected
// digest is the power_on image's, so that image loads and any other does not.
#include "app_fixture.h"

#include <cstdlib>
#include <cstring>

#include "frontend/loader.h"
#include "frontend/settings.h"
#include "window_script.h"

using namespace app_test;

namespace {

// Run the thread's body on this thread for path and take the result it
// posted to the main window.
struct ThreadRun {
    DWORD exit_code;
    LoadResult* result;
};

ThreadRun run_loader_thread(const std::wstring& path)
{
    LoadRequest* request = static_cast<LoadRequest*>(std::calloc(1, sizeof(LoadRequest)));
    request->path = static_cast<wchar_t*>(std::calloc(path.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(request->path, path.c_str(), path.size());
    ThreadRun run = {};
    run.exit_code = loader_thread_proc(request);
    MSG message = {};
    if (PeekMessageW(&message, g_shell.main_window, WM_APP_LOADER_RESULT, WM_APP_LOADER_RESULT, PM_REMOVE)) {
        run.result = reinterpret_cast<LoadResult*>(message.lParam);
    }
    return run;
}

void free_result(LoadResult* result)
{
    if (result) {
        core_destroy(result->core);
        std::free(result);
    }
}

class LoaderTest : public AppWindowTest {
protected:
    std::wstring image_path(const wchar_t* name) const { return folder_ + L"\\" + name; }

    std::wstring write_image(const wchar_t* name, const std::vector<uint8_t>& bytes) const
    {
        std::wstring path = image_path(name);
        write_file(path, bytes.data(), bytes.size());
        return path;
    }

    void set_rom_path(const std::wstring& path)
    {
        SetWindowTextW(g_shell.rom_path_edit, path.c_str());
        app_update_command_states();
    }
};

// Every named file the loader is given, one table: each refused with its
// sentence, what was found and the path, at once (a device name, a pipe or a
// folder is never read, and a file of another size is refused from its size).
TEST_F(LoaderTest, EveryNamedFileIsJudgedBeforeItIsRead)
{
    std::vector<uint8_t> image = power_on_bytes();
    ASSERT_EQ(image.size(), 1048576u);
    std::vector<uint8_t> short_image(image.begin(), image.end() - 1);
    std::vector<uint8_t> long_image = image;
    long_image.push_back(0);
    std::vector<uint8_t> headed_image(512, 0);
    headed_image.insert(headed_image.end(), image.begin(), image.end());
    std::vector<uint8_t> wrong_image = image;
    wrong_image[0x1234] ^= 0xFF;
    CreateDirectoryW(image_path(L"folder.sfc").c_str(), nullptr);
    // 4 GiB that take no room: the size alone refuses it.
    const std::wstring sparse = image_path(L"sparse.sfc");
    HANDLE file = CreateFileW(sparse.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size = {};
    size.QuadPart = int64_t(1) << 32;
    ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);

    const std::wstring open_failed = L"Unable to open the selected ROM file.\n";
    const std::wstring wrong_size = L"The exact 1,048,576-byte Kestrova Europe PAL ROM is required.\n";
    const std::wstring device = open_failed + L"It names a device (such as COM1, CON or NUL), not a file.\n";
    struct Case {
        const char* what;
        std::wstring path;
        std::wstring text;  // the path follows it
    };
    const Case cases[] = {
        {"empty file", write_image(L"empty.sfc", {}), wrong_size + L"The file holds 0 bytes.\n"},
        {"1,048,575 bytes", write_image(L"short.sfc", short_image), wrong_size + L"The file holds 1,048,575 bytes.\n"},
        {"1,048,577 bytes", write_image(L"long.sfc", long_image), wrong_size + L"The file holds 1,048,577 bytes.\n"},
        {"a copier header", write_image(L"headed.sfc", headed_image),
         wrong_size + L"The file holds 1,049,088 bytes: a 1 MiB image behind a 512-byte copier header. Make a plain "
                      L"dump without the header, or a copy of this file without its first 512 bytes, and choose that.\n"},
        {"4 GiB sparse", sparse, wrong_size + L"The file holds 4,294,967,296 bytes.\n"},
        {"a folder", image_path(L"folder.sfc"), open_failed + L"It is a folder, not a file.\n"},
        {"COM1 typed", L"COM1", device},
        {"a file named COM1.sfc in Rom", image_path(L"COM1.sfc"), device},
        {"lower case, a space and an extension", image_path(L"lpt2 .sfc"), device},
        {"NUL", L"nul", device},
        {"CON in a folder", L"C:\\Rom\\con.SFC", device},
        {"the device namespace", L"\\\\.\\COM3", device},
        {"a named pipe", L"\\\\.\\pipe\\portavel-none", device},
#ifdef PORTAVEL_TEST_FIFO
        {"a FIFO", widen(PORTAVEL_TEST_FIFO), open_failed + L"It is a pipe, not a file.\n"},
        {"the host's /dev/zero", L"Z:\\dev\\zero", device},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadRun run = run_loader_thread(c.path);
        ASSERT_NE(run.result, nullptr);
        EXPECT_EQ(run.result->core, nullptr);
        EXPECT_EQ(std::wstring(run.result->text), c.text + c.path);
        EXPECT_EQ(run.exit_code, LOADER_EXIT_NO_CORE);
        free_result(run.result);
    }

    // 1 MiB of the wrong content reaches the core, whose text comes back.
    ThreadRun run = run_loader_thread(write_image(L"wrong.sfc", wrong_image));
    ASSERT_NE(run.result, nullptr);
    EXPECT_EQ(run.result->core, nullptr);
    EXPECT_STREQ(run.result->text, L"The ROM SHA-256 does not match the supported Kestrova Europe image.");
    free_result(run.result);
    DeleteFileW(sparse.c_str());
}

// A ROM that cannot be opened: the sentence, the system's reason, and the
// path (its end, with the file's name, when the whole does not fit).
TEST_F(LoaderTest, AnOpenFailureNamesItsReasonAndThePath)
{
    CreateDirectoryW(image_path(L"folder.sfc").c_str(), nullptr);
    const std::wstring locked = write_image(L"locked.sfc", power_on_bytes());
    HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::wstring deep = folder_;
    while (deep.size() < 5000) {
        deep += L"\\a-folder-of-a-long-path";
    }
    deep += L"\\deep.sfc";
    struct Case {
        const char* what;
        std::wstring path;
    };
    const Case cases[] = {
        {"missing file", image_path(L"missing.sfc")},
        {"a folder", image_path(L"folder.sfc")},
        {"locked by another program", locked},
        {"a path of 5,000 characters", deep},
    };
    const std::wstring sentence = L"Unable to open the selected ROM file.\n";
    std::vector<std::wstring> reasons;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadRun run = run_loader_thread(c.path);
        ASSERT_NE(run.result, nullptr);
        EXPECT_EQ(run.result->core, nullptr);
        EXPECT_EQ(run.exit_code, LOADER_EXIT_NO_CORE);
        const std::wstring text = run.result->text;
        free_result(run.result);
        ASSERT_EQ(text.rfind(sentence, 0), 0u) << testing::PrintToString(text);
        const size_t reason_end = text.find(L'\n', sentence.size());
        ASSERT_NE(reason_end, std::wstring::npos);
        reasons.push_back(text.substr(sentence.size(), reason_end - sentence.size()));
        EXPECT_FALSE(reasons.back().empty());
        const std::wstring shown = text.substr(reason_end + 1);
        if (c.path.size() < 300) {
            EXPECT_EQ(shown, c.path);
        } else {
            EXPECT_LT(text.size(), LOADER_TEXT_CAPACITY);
            EXPECT_EQ(shown.rfind(L"...", 0), 0u);
            EXPECT_EQ(c.path.substr(c.path.size() - (shown.size() - 3)), shown.substr(3));
        }
    }
    CloseHandle(holder);
    // The missing file, the folder and the locked file fail for reasons of their own.
    EXPECT_NE(reasons[0], reasons[1]);
    EXPECT_NE(reasons[0], reasons[2]);
}

TEST_F(LoaderTest, TheExactImageGivesACoreAndExitCodeZero)
{
    ThreadRun run = run_loader_thread(widen(power_on_image_path));
    ASSERT_NE(run.result, nullptr);
    EXPECT_NE(run.result->core, nullptr);
    EXPECT_STREQ(run.result->text, L"");
    EXPECT_EQ(run.exit_code, LOADER_EXIT_CORE);
    free_result(run.result);

    // An empty path gives neither a core nor a text.
    run = run_loader_thread(L"");
    ASSERT_NE(run.result, nullptr);
    EXPECT_EQ(run.result->core, nullptr);
    EXPECT_STREQ(run.result->text, L"");
    EXPECT_EQ(run.exit_code, LOADER_EXIT_NO_CORE);
    free_result(run.result);
}

TEST_F(LoaderTest, AdoptingANewCorePlaysItFromPowerOn)
{
    StaticCore* old_core = make_core();
    g_shell.current_core = old_core;
    g_shell.loaded_slot = 3;
    g_shell.presented_count = 7;
    g_shell.last_presented_frame = 12;
    g_shell.pad.held = SNES_PAD_A;
    InterlockedExchange(&g_shell.loader_busy, 1);

    LoadResult* result = static_cast<LoadResult*>(std::calloc(1, sizeof(LoadResult)));
    result->core = make_core();
    StaticCore* new_core = result->core;
    loader_handle_result(result);

    EXPECT_FALSE(loader_is_busy());
    EXPECT_EQ(g_shell.current_core, new_core);
    EXPECT_EQ(g_shell.loaded_slot, -1);
    EXPECT_EQ(g_shell.presented_count, 0u);
    EXPECT_EQ(g_shell.last_presented_frame, 0xFFFFFFFFu);
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_EQ(g_shell.game_view, 1);
    EXPECT_EQ(g_shell.pad.held, 0);
    EXPECT_EQ(window_text(main()), L"Kestrova (SNES)");
    // Audio is disabled in these tests.
    EXPECT_EQ(status(), L"Running generated static code. Audio output is disabled in Audio Settings.");
}

// The refusal is on the status line as soon as its box opens (the load's
// own text is gone) and stays there after it.
TEST_F(LoaderTest, AFailedLoadSaysItsRefusalBehindTheBoxAndAfterIt)
{
    struct Case {
        const wchar_t* result_text;
        const wchar_t* box;
        const wchar_t* status;
    };
    const Case cases[] = {
        {L"Unable to open the selected ROM file.", L"Unable to open the selected ROM file.",
         L"Unable to open the selected ROM file."},
        {L"", L"The static recompilation could not be started.", L"Run failed."},
        // The status line holds the lines side by side.
        {L"Unable to open the selected ROM file.\nIt is a folder, not a file.\nC:\\Rom",
         L"Unable to open the selected ROM file.\nIt is a folder, not a file.\nC:\\Rom",
         L"Unable to open the selected ROM file. It is a folder, not a file. C:\\Rom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.box)));
        BoxWatcher watcher;
        InterlockedExchange(&g_shell.loader_busy, 1);
        app_set_status(L"Loading and verifying the exact Kestrova ROM...");
        LoadResult* result = static_cast<LoadResult*>(std::calloc(1, sizeof(LoadResult)));
        std::wcscpy(result->text, c.result_text);
        loader_handle_result(result);
        std::vector<BoxWatcher::Box> boxes = watcher.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, L"Kestrova (SNES)");
        EXPECT_EQ(boxes[0].text, c.box);
        EXPECT_EQ(boxes[0].status, c.status);
        EXPECT_EQ(status(), c.status);
        EXPECT_FALSE(loader_is_busy());
        EXPECT_EQ(g_shell.current_core, nullptr);
    }

    // No result at all: the status only.
    InterlockedExchange(&g_shell.loader_busy, 1);
    loader_handle_result(nullptr);
    EXPECT_EQ(status(), L"The loader ended without a result.");
    EXPECT_FALSE(loader_is_busy());
}

TEST_F(LoaderTest, AFailedLoadResumesTheGameThatWasRunning)
{
    load_core_paused();
    StaticCore* running = g_shell.current_core;
    app_play();
    ASSERT_EQ(g_shell.paused, 0);
    set_rom_path(image_path(L"missing.sfc"));

    BoxWatcher watcher;
    loader_start();
    EXPECT_TRUE(loader_is_busy());
    EXPECT_EQ(g_shell.paused, 1);
    EXPECT_EQ(g_shell.game_view, 0);
    EXPECT_EQ(status(), L"Loading and verifying the exact Kestrova ROM...");
    ASSERT_TRUE(pump_until([] { return !loader_is_busy(); }));

    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(watcher.boxes()[0].text.rfind(L"Unable to open the selected ROM file.\n", 0), 0u);
    EXPECT_EQ(g_shell.current_core, running);
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_EQ(g_shell.game_view, 1);
    EXPECT_EQ(window_text(main()), L"Kestrova (SNES)");
    EXPECT_EQ(g_shell.loader_thread, nullptr);
}

TEST_F(LoaderTest, RunTwiceStartsOneThreadAndTheLoadPlays)
{
    set_rom_path(widen(power_on_image_path));
    loader_start();
    HANDLE first = g_shell.loader_thread;
    ASSERT_NE(first, nullptr);
    loader_start();
    EXPECT_EQ(g_shell.loader_thread, first);

    // While busy only Controls and the menu items other than Browse, Run,
    // Play, Reset and Audio Settings stay enabled.
    EXPECT_FALSE(IsWindowEnabled(g_shell.browse_run_button));
    EXPECT_FALSE(IsWindowEnabled(g_shell.play_button));
    EXPECT_FALSE(IsWindowEnabled(g_shell.settings_button));
    EXPECT_TRUE(IsWindowEnabled(g_shell.controls_button));

    ASSERT_TRUE(pump_until([] { return !loader_is_busy(); }));
    EXPECT_NE(g_shell.current_core, nullptr);
    EXPECT_EQ(g_shell.paused, 0);
    EXPECT_EQ(g_shell.loader_thread, nullptr);
}

TEST_F(LoaderTest, CloseDuringALoadWaitsForItAndDropsTheNewCore)
{
    set_rom_path(widen(power_on_image_path));
    loader_start();
    ASSERT_TRUE(loader_is_busy());
    SendMessageW(main(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(main()));
    EXPECT_EQ(status(), L"Closing after the current ROM load finishes...");
    EXPECT_EQ(g_shell.close_pending, 1);

    HWND window = main();
    ASSERT_TRUE(pump_until([&] { return !IsWindow(window); }));
    EXPECT_EQ(g_shell.current_core, nullptr);
    EXPECT_FALSE(loader_is_busy());
    // The exit save ran.
    EXPECT_TRUE(file_exists(g_shell.settings_path));
}

// A device name given while a game was loaded, then a close: the load is
// refused at once and the program closes.
TEST_F(LoaderTest, CloseDuringALoadOfADeviceEnds)
{
    set_rom_path(L"COM1");
    BoxWatcher watcher;
    loader_start();
    SendMessageW(main(), WM_CLOSE, 0, 0);
    HWND window = main();
    ASSERT_TRUE(pump_until([&] { return !IsWindow(window); }));
    EXPECT_EQ(watcher.boxes().size(), 0u);
}

// A load that never finishes (here a thread that only waits) does not keep
// the program open: the close gives it up after its wait and the window
// goes; the shutdown does not wait for the thread for ever.
TEST_F(LoaderTest, CloseDuringALoadThatNeverEndsStillCloses)
{
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InterlockedExchange(&g_shell.loader_busy, 1);
    g_shell.loader_thread = CreateThread(
        nullptr, 0, [](LPVOID event) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); },
        never, 0, nullptr);
    ASSERT_NE(g_shell.loader_thread, nullptr);
    HWND window = main();
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(status(), L"Closing after the current ROM load finishes...");
    ASSERT_TRUE(pump_until([&] { return !IsWindow(window); }, 3 * (LOADER_CLOSE_WAIT_MS + LOADER_END_WAIT_MS)));
    EXPECT_FALSE(loader_is_busy());
    EXPECT_EQ(g_shell.loader_thread, nullptr);
    SetEvent(never);
    CloseHandle(never);
}

// The mended fault: a loader whose post fails frees its result itself and
// ends with LOADER_EXIT_NOT_POSTED; the UI then finishes the load as one
// without a result, so it is no longer busy and can be closed.
TEST_F(LoaderTest, ALoaderThatCannotPostLeavesTheProgramUsable)
{
    HWND real_main = g_shell.main_window;
    HWND gone = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(gone);

    std::wstring path = widen(power_on_image_path);
    LoadRequest* request = static_cast<LoadRequest*>(std::calloc(1, sizeof(LoadRequest)));
    request->path = static_cast<wchar_t*>(std::calloc(path.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(request->path, path.c_str(), path.size());
    InterlockedExchange(&g_shell.loader_busy, 1);
    g_shell.main_window = gone;
    g_shell.loader_thread = CreateThread(nullptr, 0, loader_thread_proc, request, 0, nullptr);
    ASSERT_NE(g_shell.loader_thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(g_shell.loader_thread, 10000), WAIT_OBJECT_0);
    g_shell.main_window = real_main;
    DWORD exit_code = 0;
    GetExitCodeThread(g_shell.loader_thread, &exit_code);
    EXPECT_EQ(exit_code, LOADER_EXIT_NOT_POSTED);

    loader_check_lost_result();
    EXPECT_FALSE(loader_is_busy());
    EXPECT_EQ(g_shell.loader_thread, nullptr);
    EXPECT_EQ(status(), L"The loader ended without a result.");
    EXPECT_TRUE(IsWindowEnabled(g_shell.browse_run_button));

    SendMessageW(main(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(real_main));
}

// A loader that posted and ended is not taken for a lost one while its
// result waits in the queue.
TEST_F(LoaderTest, AnEndedLoaderWithItsResultQueuedIsNotLost)
{
    set_rom_path(widen(power_on_image_path));
    loader_start();
    ASSERT_EQ(WaitForSingleObject(g_shell.loader_thread, 10000), WAIT_OBJECT_0);
    loader_check_lost_result();
    EXPECT_TRUE(loader_is_busy());
    EXPECT_NE(g_shell.loader_thread, nullptr);
    ASSERT_TRUE(pump_until([] { return !loader_is_busy(); }));
    EXPECT_NE(g_shell.current_core, nullptr);
}

TEST_F(LoaderTest, BrowseCancelledChangesNothing)
{
    BoxWatcher watcher(IDCANCEL);
    EXPECT_FALSE(loader_browse_for_rom());
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_EQ(window_text(g_shell.rom_path_edit), L"");
    EXPECT_FALSE(file_exists(g_shell.settings_path));
}

// A ROM chosen in the Open dialog whose path cannot be saved (settings.ini
// is read-only): the status names the settings file and why after its own
// text, with Auto-Run off and on (the load goes on), and the file is as it
// was.
TEST_F(LoaderTest, ABrowsedRomWhosePathCannotBeSavedSaysTheFileAndWhy)
{
    const std::wstring rom = write_image(L"chosen.sfc", power_on_bytes());
    FrontendSettings settings;
    settings_frontend_defaults(&settings);
    ASSERT_EQ(settings_save_frontend(&settings, nullptr, g_shell.settings_path), 1);
    const std::vector<uint8_t> before = read_file(g_shell.settings_path);
    ASSERT_TRUE(SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_READONLY));
    const std::wstring why = L" " + std::wstring(g_shell.settings_path) + L" is kept as it was: it is read-only.";
    struct Case {
        int32_t auto_run;
        std::wstring said;
    } cases[] = {
        {0, L"ROM selected, but its path could not be written to the settings file. Choose Run or press F7." + why},
        {1, L"Loading the ROM, but its path could not be written to the settings file." + why},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.auto_run);
        g_shell.frontend_settings.auto_run_on_load = c.auto_run;
        window_script::Script script;
        script.steps = {window_script::open_file(rom)};
        script.window_class = L"#32770";
        wchar_t working[MAX_PATH] = {}, after[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, working);
        bool chosen = false;
        window_script::run_scripted(script, [&chosen] { chosen = loader_browse_for_rom(); });
        ASSERT_TRUE(chosen);
        // The dialog leaves the working folder where it was, so that the
        // ROM's folder is not held open.
        GetCurrentDirectoryW(MAX_PATH, after);
        EXPECT_STREQ(after, working);
        EXPECT_EQ(status(), c.said);
        ASSERT_TRUE(pump_until([] { return !loader_is_busy(); }));
        EXPECT_EQ(window_text(g_shell.rom_path_edit), rom);
    }
    SetFileAttributesW(g_shell.settings_path, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(g_shell.settings_path), before);
}

TEST(LoaderFindFirstRom, TakesTheSmallestNameIgnoringCaseAndSkipsFolders)
{
    std::wstring folder = make_temp_folder(L"rom");
    write_file(folder + L"\\b.sfc", "b", 1);
    write_file(folder + L"\\A.SFC", "a", 1);
    write_file(folder + L"\\0.txt", "0", 1);
    CreateDirectoryW((folder + L"\\0.sfc").c_str(), nullptr);
    wchar_t out[APP_PATH_CAPACITY];
    EXPECT_TRUE(loader_find_first_rom(folder.c_str(), out, APP_PATH_CAPACITY));
    EXPECT_EQ(std::wstring(out), folder + L"\\A.SFC");

    // The folder may end in a separator already.
    std::wstring slashed = folder + L"/";
    EXPECT_TRUE(loader_find_first_rom(slashed.c_str(), out, APP_PATH_CAPACITY));
    EXPECT_EQ(std::wstring(out), folder + L"/A.SFC");

    // A capacity too small for the path cuts it, and the cut path names nothing.
    EXPECT_FALSE(loader_find_first_rom(folder.c_str(), out, 8));
    EXPECT_EQ(std::wcslen(out), 7u);

    std::wstring empty = make_temp_folder(L"rom-empty");
    wcscpy(out, L"junk");
    EXPECT_FALSE(loader_find_first_rom(empty.c_str(), out, APP_PATH_CAPACITY));
    EXPECT_STREQ(out, L"");
    EXPECT_FALSE(loader_find_first_rom((folder + L"\\none").c_str(), out, APP_PATH_CAPACITY));
    EXPECT_FALSE(loader_find_first_rom(L"", out, APP_PATH_CAPACITY));
    EXPECT_FALSE(loader_find_first_rom(folder.c_str(), nullptr, APP_PATH_CAPACITY));
    end_temp_folder(folder);
    end_temp_folder(empty);
}

}  // namespace
