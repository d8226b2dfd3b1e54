// The shell state, the folders and the start-up of the process.
#include "frontend/app_shell.h"

#include "frontend/text.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/static_core.h"
#include "frontend/app_dpi.h"
#include "frontend/app_information.h"
#include "frontend/app_loop.h"
#include "frontend/app_main_window.h"
#include "frontend/app_snapshot.h"
#include "frontend/app_welcome.h"
#include "frontend/audio_settings_window.h"
#include "frontend/frame.h"
#include "frontend/loader.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

ShellState g_shell;

void app_shell_reset()
{
    std::memset(&g_shell, 0, sizeof g_shell);
    g_shell.paused = 1;
    g_shell.loaded_slot = -1;
    g_shell.last_presented_frame = 0xFFFFFFFFu;
}

void app_copy_text(wchar_t* out, uint32_t capacity, const wchar_t* text)
{
    text_copy(out, capacity, text);
}

void app_join_path(wchar_t* out, uint32_t capacity, const wchar_t* folder, const wchar_t* name)
{
    if (!out || capacity == 0) {
        return;
    }
    if (!folder) {
        folder = L"";
    }
    if (!name) {
        name = L"";
    }
    size_t folder_length = std::wcslen(folder);
    bool separated = folder_length > 0 && (folder[folder_length - 1] == L'\\' || folder[folder_length - 1] == L'/');
    // swprintf refuses (and empties nothing) when the text does not fit, so
    // the join is built piecewise and cut at the capacity.
    app_copy_text(out, capacity, folder);
    size_t used = std::wcslen(out);
    if (!separated && used < capacity - 1) {
        out[used++] = L'\\';
        out[used] = L'\0';
    }
    app_copy_text(out + used, capacity - static_cast<uint32_t>(used), name);
}

// Whether path names an existing directory.
static bool is_directory(const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Create one directory; an existing one counts as success.
static bool create_one(const wchar_t* path)
{
    return CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool app_create_directory_path(const wchar_t* path)
{
    if (!path || path[0] == L'\0') {
        return false;
    }
    wchar_t copy[APP_PATH_CAPACITY];
    app_copy_text(copy, APP_PATH_CAPACITY, path);
    // Every prefix that ends before a separator from index 3 on is created in
    // turn; the separator of a drive prefix such as C:\ is skipped. A path of
    // fewer than four characters has no such separator.
    size_t length = std::wcslen(copy);
    for (size_t i = 3; i < length; ++i) {
        if (copy[i] != L'\\' && copy[i] != L'/') {
            continue;
        }
        wchar_t separator = copy[i];
        copy[i] = L'\0';
        if (GetFileAttributesW(copy) == INVALID_FILE_ATTRIBUTES && !create_one(copy)) {
            return false;
        }
        copy[i] = separator;
    }
    if (GetFileAttributesW(copy) != INVALID_FILE_ATTRIBUTES) {
        return is_directory(copy);
    }
    return create_one(copy);
}

// The ROM of start-up: [ROM] Path when it names a file, judged as a load
// judges it, otherwise the first "*.sfc" of the Rom folder. A remembered
// path that names nothing usable (a moved file, a drive not plugged in, a
// folder, a device, a pipe) stays in settings.ini as it is, and the status
// line will say what was found there and what to do.
static void choose_startup_rom()
{
    wchar_t remembered[APP_PATH_CAPACITY] = {};
    wchar_t rom_path[APP_PATH_CAPACITY] = {};
    settings_read_rom_path(g_shell.settings_path, remembered, APP_PATH_CAPACITY);
    std::wstring note;
    LoaderPathKind judged = LOADER_PATH_FILE;
    if (remembered[0]) {
        const wchar_t* what = nullptr;
        judged = loader_judge_path(remembered, &what);
        switch (judged) {
        case LOADER_PATH_FILE:
            app_copy_text(rom_path, APP_PATH_CAPACITY, remembered);
            break;
        case LOADER_PATH_MISSING:
            note = std::wstring(L"The ROM chosen last time is missing: ") + remembered + L".";
            break;
        case LOADER_PATH_NOT_A_FILE:
            note = std::wstring(L"The ROM chosen last time cannot be used: ") + remembered + L". " + what;
            break;
        }
    }
    bool from_rom_folder = false;
    if (!rom_path[0]) {
        from_rom_folder = loader_find_first_rom(g_shell.rom_folder, rom_path, APP_PATH_CAPACITY);
        if (!from_rom_folder) {
            rom_path[0] = L'\0';
        }
    }
    if (!note.empty()) {
        if (from_rom_folder) {
            note += L" ROM found in the Rom folder. Choose Run to start it, or Browse ROM in the File menu for another.";
        } else if (judged == LOADER_PATH_MISSING) {
            note += L" Put it back (or plug in its drive), or Browse for the ROM.";
        } else {
            note += L" Browse for the ROM.";
        }
    }
    app_copy_text(g_shell.remembered_rom_note, sizeof g_shell.remembered_rom_note / sizeof(wchar_t), note.c_str());
    g_shell.rom_from_rom_folder = from_rom_folder ? 1 : 0;
    if (rom_path[0]) {
        g_shell.rom_path_known = 1;
        if (g_shell.rom_path_edit) {
            SetWindowTextW(g_shell.rom_path_edit, rom_path);
        }
    }
}

void app_load_startup_configuration()
{
    wchar_t module[APP_PATH_CAPACITY] = {};
    DWORD length = GetModuleFileNameW(nullptr, module, APP_PATH_CAPACITY);
    // GetModuleFileNameW answers the full capacity when it had to cut the
    // name, so 4,096 means a name longer than 4,095 characters: none.
    if (length == 0 || length > APP_PATH_CAPACITY - 1) {
        module[0] = L'\0';
    }
    app_load_startup_configuration_for(module);
}

void app_load_startup_configuration_for(const wchar_t* module_name)
{
    wchar_t module[APP_PATH_CAPACITY] = {};
    settings_audio_defaults(&g_shell.audio_settings);
    audio_init(&g_shell.audio);
    settings_frontend_defaults(&g_shell.frontend_settings);
    if (!module_name || module_name[0] == L'\0' || std::wcslen(module_name) > APP_PATH_CAPACITY - 1) {
        return;
    }
    app_copy_text(module, APP_PATH_CAPACITY, module_name);

    wchar_t* last_backslash = std::wcsrchr(module, L'\\');
    if (last_backslash) {
        *last_backslash = L'\0';
    }
    app_copy_text(g_shell.exe_folder, APP_PATH_CAPACITY, module);
    SetCurrentDirectoryW(g_shell.exe_folder);
    app_join_path(g_shell.rom_folder, APP_PATH_CAPACITY, g_shell.exe_folder, L"Rom");
    app_join_path(g_shell.saves_folder, APP_PATH_CAPACITY, g_shell.exe_folder, L"Saves");
    app_copy_text(g_shell.settings_path, APP_PATH_CAPACITY, g_shell.exe_folder);
    size_t used = std::wcslen(g_shell.settings_path);
    app_copy_text(g_shell.settings_path + used, APP_PATH_CAPACITY - static_cast<uint32_t>(used), L"\\settings.ini");
    // The folders the program keeps beside itself exist from the start, so
    // a user can put the ROM into Rom as the Welcome window says. A folder
    // that cannot be made is reported by the action that needs it.
    static const wchar_t* const kFolders[] = {L"Rom", L"Saves", L"Screenshots", L"Logs"};
    for (const wchar_t* name : kFolders) {
        wchar_t folder[APP_PATH_CAPACITY];
        app_join_path(folder, APP_PATH_CAPACITY, g_shell.exe_folder, name);
        app_create_directory_path(folder);
    }

    std::wstring lost;
    g_shell.settings_set_aside =
        settings_set_aside_unreadable(g_shell.settings_path, g_shell.settings_kept_path, APP_PATH_CAPACITY, &lost);
    app_copy_text(g_shell.settings_lost, APP_SETTINGS_WHY_CAPACITY, lost.c_str());
    settings_load_startup(&g_shell.frontend_settings, &g_shell.audio_settings, g_shell.exe_folder);
    settings_hold_on_file(&g_shell.settings_on_file, &g_shell.frontend_settings, &g_shell.audio_settings);
    gamepad_init(&g_shell.gamepad, nullptr);
    if (g_shell.auto_run_check) {
        SendMessageW(g_shell.auto_run_check, BM_SETCHECK,
                     g_shell.frontend_settings.auto_run_on_load ? BST_CHECKED : BST_UNCHECKED, 0);
    }

    choose_startup_rom();

    if (g_shell.full_screen_check) {
        SendMessageW(g_shell.full_screen_check, BM_SETCHECK,
                     g_shell.frontend_settings.full_screen_on_play ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    app_update_command_states();
}

// What start-up did with a damaged settings.ini, and which settings it
// could not read.
static std::wstring damaged_settings_text()
{
    const std::wstring lost = g_shell.settings_lost;
    const std::wstring where = g_shell.settings_set_aside > 0
                                   ? L"is kept as " + std::wstring(g_shell.settings_kept_path)
                                   : std::wstring(L"could not be kept aside, so it stays as it is");
    if (lost == L"every key") {
        return L"settings.ini could not be read as settings and " + where + L"; the defaults are used.";
    }
    if (lost.empty()) {
        return L"settings.ini was damaged and " + where + L"; every setting in it could still be read.";
    }
    return L"settings.ini was damaged and " + where + L"; its readable settings are used. Not readable, so back "
           L"to their defaults: " + lost + L".";
}

void app_complete_startup()
{
    if (!g_shell.startup_pending) {
        return;
    }
    g_shell.startup_pending = 0;
    if (g_shell.main_window) {
        ShowWindow(g_shell.main_window, SW_SHOWNORMAL);
        UpdateWindow(g_shell.main_window);
    }
    frame_reset_deadline();

    // Each sentence says where the ROM came from. A remembered ROM that is
    // not there is said first and runs nothing by itself, not even one found
    // in the Rom folder: the running game would hide the sentence.
    if (!core_program_present()) {
        app_set_status(APP_NO_GAME_TEXT);
        app_update_command_states();
        app_restore_focus(g_shell.browse_run_button);
    } else if (g_shell.remembered_rom_note[0]) {
        app_set_status(g_shell.remembered_rom_note);
        app_update_command_states();
        app_focus_control(g_shell.browse_run_button);
    } else if (g_shell.rom_path_known && g_shell.frontend_settings.auto_run_on_load) {
        app_set_status(g_shell.rom_from_rom_folder ? L"ROM found in the Rom folder. Loading and starting Kestrova."
                                                   : L"Loading and starting the ROM chosen last time.");
        loader_start();
    } else {
        app_set_status(!g_shell.rom_path_known        ? L"Browse for the required Kestrova ROM."
                       : g_shell.rom_from_rom_folder ? L"ROM found in the Rom folder. Choose Run to start."
                                                     : L"The ROM chosen last time is selected. Choose Run to start.");
        app_update_command_states();
        app_focus_control(g_shell.browse_run_button);
    }

    if (g_shell.settings_set_aside) {
        app_set_status(damaged_settings_text().c_str());
        g_shell.settings_set_aside = 0;
        g_shell.settings_lost[0] = 0;
    }
    if (g_shell.welcome_save_failed) {
        const std::wstring text =
            std::wstring(L"Welcome closed, but its one-time setting could not be saved; it will appear again next "
                         L"launch. ") +
            g_shell.welcome_save_why;
        app_set_status(text.c_str());
        g_shell.welcome_save_failed = 0;
        g_shell.welcome_save_why[0] = 0;
    }
}

// Whether a check box exists and is checked.
static int32_t check_box_state(HWND check_box)
{
    return SendMessageW(check_box, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void settings_save_on_exit()
{
    if (g_shell.settings_saved) {
        return;
    }
    if (g_shell.auto_run_check && IsWindow(g_shell.auto_run_check)) {
        g_shell.frontend_settings.auto_run_on_load = check_box_state(g_shell.auto_run_check);
    }
    if (g_shell.full_screen_check && IsWindow(g_shell.full_screen_check)) {
        g_shell.frontend_settings.full_screen_on_play = check_box_state(g_shell.full_screen_check);
    }
    g_shell.settings_saved = 1;
    std::wstring why;
    if (!settings_save_whole(&g_shell.frontend_settings, &g_shell.audio_settings, &g_shell.settings_on_file,
                             g_shell.settings_path, &why)) {
        // The store's sentence names the file, whether it is kept, and why.
        const std::wstring text = L"The settings could not be saved.\n" + why;
        MessageBoxW(g_shell.main_window && IsWindow(g_shell.main_window) ? g_shell.main_window : nullptr,
                    text.c_str(), APP_MESSAGE_TITLE, MB_ICONWARNING);
    }
}

// Register one window class with the shell's common values.
static bool register_class(const wchar_t* name, WNDPROC procedure, LPCWSTR icon, HBRUSH background)
{
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.style = 0;
    window_class.lpfnWndProc = procedure;
    window_class.lpszClassName = name;
    window_class.hInstance = g_shell.instance;
    window_class.hIcon = LoadIconW(nullptr, icon);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = background;
    return RegisterClassExW(&window_class) != 0;
}

bool app_register_classes()
{
    HBRUSH window_brush = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    return register_class(APP_MAIN_WINDOW_CLASS, main_wnd_proc, IDI_APPLICATION, nullptr) &&
           register_class(AUDIO_SETTINGS_CLASS_NAME, audio_settings_wnd_proc, IDI_APPLICATION, window_brush) &&
           register_class(L"BrackwynStaticRecompSnapshotWindow", snapshot_wnd_proc, IDI_APPLICATION, window_brush) &&
           register_class(APP_INFORMATION_CLASS, information_wnd_proc, IDI_INFORMATION, window_brush) &&
           register_class(APP_WELCOME_CLASS, welcome_wnd_proc, IDI_INFORMATION, window_brush);
}

HWND app_create_main_window()
{
    // The first size, centred in the work area and no larger than it.
    const RECT work = app_work_area(nullptr);
    const int width = std::min<int>(app_dpi_scale(1024), work.right - work.left);
    const int height = std::min<int>(app_dpi_scale(820), work.bottom - work.top);
    HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, APP_MAIN_WINDOW_CLASS, APP_MAIN_TITLE, WS_OVERLAPPEDWINDOW,
                                  work.left + (work.right - work.left - width) / 2,
                                  work.top + (work.bottom - work.top - height) / 2, width, height, nullptr,
                                  g_shell.menu, g_shell.instance, nullptr);
    g_shell.main_window = window;
    return window;
}

int app_main(HINSTANCE instance)
{
    app_shell_reset();
    g_shell.instance = instance;

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    if (!InitCommonControlsEx(&controls)) {
        return 1;
    }

    LARGE_INTEGER frequency = {};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
        return 1;
    }
    frame_pacing_init(&g_shell.pacing, frequency.QuadPart);

    g_shell.frame_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                                 TIMER_ALL_ACCESS);
    if (!g_shell.frame_timer) {
        g_shell.frame_timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    }
    if (!g_shell.frame_timer) {
        return 1;
    }

    g_shell.menu = app_build_menu();
    if (!app_register_classes()) {
        return 1;
    }
    if (!app_create_main_window()) {
        return 1;
    }

    app_load_startup_configuration();

    g_shell.startup_pending = 1;
    if (g_shell.frontend_settings.welcome_shown) {
        app_complete_startup();
    } else {
        app_show_welcome(1);
    }

    int exit_code = app_message_loop();
    CancelWaitableTimer(g_shell.frame_timer);
    CloseHandle(g_shell.frame_timer);
    g_shell.frame_timer = nullptr;
    return exit_code;
}
