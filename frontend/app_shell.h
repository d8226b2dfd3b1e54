// The shell: the frontend's one process-wide state, the folders beside the
// executable with the rule that joins paths, the start-up configuration, the
// completion of start-up and the exit save.
//
// ShellState exists once (g_shell) and only the UI thread touches it; the
// loader thread reads main_window alone, to post its result. loader_busy is
// the one field written with interlocked operations (see loader.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

#include "frontend/audio_output.h"
#include "frontend/frame_pacing.h"
#include "frontend/gamepad.h"
#include "frontend/pad.h"
#include "frontend/settings.h"

struct StaticCore;

// Every path buffer holds this many wide characters, so a path has at most
// 4,095 characters; longer results are cut there.
inline constexpr uint32_t APP_PATH_CAPACITY = 4096;
// The settings store's sentence on a failed save: the settings path and the
// platform's reason, which a few hundred characters always hold.
inline constexpr uint32_t APP_SETTINGS_WHY_CAPACITY = APP_PATH_CAPACITY + 1024;
// The error report shown by the Information window after a fail-closed stop.
inline constexpr uint32_t APP_FAILURE_TEXT_CAPACITY = 12288;

// Private window messages of the main window.
inline constexpr UINT WM_APP_LOADER_RESULT = WM_APP + 1;      // lParam = LoadResult* or null
inline constexpr UINT WM_APP_CONTINUE_STARTUP = WM_APP + 2;   // the first-run Welcome closed

// Message boxes of the program carry this title.
inline constexpr wchar_t APP_MESSAGE_TITLE[] = L"Kestrova (SNES)";
// What a build without the game says wherever a ROM would be asked for or
// run: the status line, Run and the Welcome window's last line.
#define APP_NO_GAME_SENTENCE \
    L"This program was built without the game, so it cannot run any ROM. Build it from your image with: bash " \
    L"scripts/run.sh /path/to/image"
inline constexpr wchar_t APP_NO_GAME_TEXT[] = APP_NO_GAME_SENTENCE;
inline constexpr wchar_t APP_MAIN_TITLE[] = L"Portavel";
inline constexpr wchar_t APP_RUNNING_TITLE[] = L"Kestrova (SNES)";
// A failure shown over the running game, its NUL included (a screenshot's
// failure names its folder).
inline constexpr size_t APP_NOTICE_CAPACITY = 1024;

// The Welcome window's state, its creation parameter and user data. The first
// five fields are its controls and fonts, cleared when it is destroyed.
struct WelcomeState {
    HWND title_label;
    HWND text;
    HWND close_button;
    HFONT title_font;
    HFONT body_font;
    int32_t resume;     // the game ran when the window opened
    int32_t reenable;   // the main window was enabled when the window opened
    HWND focus;         // the focus before the window opened
};

// The Information window's state. text belongs to the caller, who keeps it
// alive while the window is open.
struct InformationState {
    const wchar_t* text;
    HWND text_edit;
    HWND close_button;
};

// The shell state. Every field starts at zero except paused (1), loaded_slot
// (-1) and last_presented_frame (0xFFFFFFFF); app_shell_reset sets exactly
// that. current_core is owned here (NULL when none); loader_thread is the
// running loader (NULL when none) and loader_busy is 1 from the moment a load
// is committed until its result has been handled.
struct ShellState {
    // run state
    int32_t paused;
    int32_t loaded_slot;
    uint32_t last_presented_frame;

    // windows
    HINSTANCE instance;
    HWND main_window;
    HMENU menu;
    HWND browse_run_button;
    HWND play_button;
    HWND reset_button;
    HWND controls_button;
    HWND audio_button;
    HWND settings_button;
    HWND full_screen_check;
    HWND auto_run_check;
    HWND rom_path_edit;      // hidden; holds the selected ROM path
    HWND status_line;
    HWND information_window;
    HWND welcome_window;
    HWND information_focus;  // the focus to give back when the Information window closes
    HWND main_focus;         // the main window's control last focused, given the focus back outside the game
    int32_t failure_report_open;  // the Information window shows the report of a fail-closed stop

    // core and loader
    StaticCore* current_core;
    HANDLE loader_thread;
    volatile LONG loader_busy;
    int32_t close_pending;   // WM_CLOSE arrived during a load
    int32_t core_stopped;    // current_core stopped fail-closed; only Reset or a new load clear it
    int32_t closing;         // the main window is closing

    // game view
    int32_t game_view;
    int32_t borderless;
    int32_t saved_style;
    int32_t saved_ex_style;
    WINDOWPLACEMENT saved_placement;

    // input
    uint16_t gamepad_pad;
    PadState pad;
    Gamepad gamepad;

    // start-up
    int32_t resume_after_load;
    int32_t rom_path_known;
    int32_t rom_from_rom_folder;  // the ROM path is the Rom folder's first "*.sfc", not [ROM] Path
    // [ROM] Path named no usable file: the status line's sentence for it
    // (what was found there and what to do), shown when start-up completes;
    // empty otherwise. The key itself stays as it is.
    wchar_t remembered_rom_note[APP_PATH_CAPACITY + 256];
    int32_t startup_pending;
    int32_t welcome_first_run;
    int32_t welcome_save_failed;
    wchar_t welcome_save_why[APP_SETTINGS_WHY_CAPACITY];  // the store's sentence: the file and why

    // persistence
    int32_t settings_saved;
    int32_t settings_set_aside;              // start-up found settings.ini damaged: 1 moved aside, -1 left in place
    wchar_t settings_kept_path[APP_PATH_CAPACITY];  // where it went
    wchar_t settings_lost[APP_SETTINGS_WHY_CAPACITY];  // the keys its readable lines lack, as the store names them
    FrontendSettings frontend_settings;
    AudioSettings audio_settings;
    SettingsOnFile settings_on_file;         // both records as this copy last read or saved them

    // audio
    AudioOutput audio;

    // folders
    wchar_t exe_folder[APP_PATH_CAPACITY];
    wchar_t rom_folder[APP_PATH_CAPACITY];
    wchar_t saves_folder[APP_PATH_CAPACITY];
    wchar_t settings_path[APP_PATH_CAPACITY];

    // pacing and statistics
    HANDLE frame_timer;
    FramePacing pacing;          // frequency, period, remainder, accumulator, deadline, late_deadlines, resyncs
    int32_t frame_arm_shown;     // the FrameArm result shown on the status line, + 1; 0 after an exact arm
    uint64_t frame_peak;
    uint64_t wake_peak;
    uint64_t paint_peak;         // the longest paint of the second, in counter ticks
    uint64_t fps_window_start;
    uint32_t fps_window_frame;
    uint64_t fps_window_presented;
    uint64_t presented_count;
    double guest_fps;
    double presented_fps;
    uint64_t last_log_time;
    // A failed action while the game plays (a screenshot, a snapshot): shown
    // in the title bar and over the picture, kept on the status line when the
    // game pauses.
    wchar_t notice[APP_NOTICE_CAPACITY];
    uint8_t log_started;         // this run's statistics log begun (the earlier one moved aside)

    // tool windows
    WelcomeState welcome;
    InformationState information;
    wchar_t failure_text[APP_FAILURE_TEXT_CAPACITY];
};

static_assert(std::is_standard_layout_v<ShellState>);

// The one shell state of the process.
extern ShellState g_shell;

// Zero the shell state and set its three non-zero starting values. Start-up
// and tests call it before anything else touches the state.
void app_shell_reset();

// Copy text (NULL reads as empty) into out, cut to capacity - 1 characters;
// nothing for a null out or a capacity of 0.
void app_copy_text(wchar_t* out, uint32_t capacity, const wchar_t* text);
// folder and name joined by the join rule: "%s%s" when the folder ends in a
// backslash or a slash, else "%s\\%s"; cut to capacity - 1 characters.
void app_join_path(wchar_t* out, uint32_t capacity, const wchar_t* folder, const wchar_t* name);
// Create every missing directory of path. True when the whole path ends up a
// directory; false for NULL or an empty path or a creation error.
bool app_create_directory_path(const wchar_t* path);

// Folders, settings, gamepad, ROM path and the two check boxes, in start-up
// order. Runs after the main window (and so its controls) exists.
void app_load_startup_configuration();
// The same for the given module file name (the program's own above; a
// stand-in in another folder for a test). An empty name or one longer than
// 4,095 characters leaves every setting at its default and sets no folder.
void app_load_startup_configuration_for(const wchar_t* module_name);
// Runs once, the first time it is called while startup_pending is set: shows
// the main window, starts pacing and, when asked, the first load.
void app_complete_startup();
// Write both settings records once per run, taking AutoRunOnLoad and
// FullScreenOnPlay from the main window's check boxes.
void settings_save_on_exit();

// Register the five window classes of start-up (the Settings and Controller
// Bindings windows register theirs when they open); false when one fails.
bool app_register_classes();
// Create the hidden main window (1024 x 820, the menu of g_shell.menu) and
// keep it in g_shell.main_window; NULL on failure.
HWND app_create_main_window();

// The whole process: start-up, message loop, exit code. wWinMain calls it.
int app_main(HINSTANCE instance);
