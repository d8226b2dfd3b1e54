// The Audio Settings window: every [Audio] setting the output acts on, the
// statistics captured when it opened, and OK that saves the settings and
// reopens the output. It runs in the modal loop (modal_loop.h). Also the two
// operations through which the rest of the program opens and closes the
// output for the current core: app_stop_audio and app_restart_audio.
//
// The window reaches the shell (pausing and resuming the game, the status
// line, focus, dialog keys, centring) only through an AudioShell table, so
// that it can be driven by tests with fakes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <type_traits>

#include "frontend/audio_output.h"
#include "frontend/settings.h"

struct StaticCore;

inline constexpr wchar_t AUDIO_SETTINGS_CLASS_NAME[] = L"BrackwynStaticRecompAudioSettings";
inline constexpr wchar_t AUDIO_SETTINGS_TITLE[] = L"Kestrova Audio Settings";
inline constexpr int AUDIO_SETTINGS_WIDTH = 800;
inline constexpr int AUDIO_SETTINGS_HEIGHT = 680;
inline constexpr uint32_t AUDIO_DIAGNOSTICS_CAPACITY = 1024;

// Control ids (2002, 2012 and 2021 are not used).
enum AudioSettingsControlId : int {
    IDC_AUDIO_ENABLED = 2001,
    IDC_AUDIO_DEVICE = 2003,
    IDC_AUDIO_VOLUME = 2004,
    IDC_AUDIO_LATENCY = 2005,
    IDC_AUDIO_OK = 2006,
    IDC_AUDIO_CANCEL = 2007,
    IDC_AUDIO_LATENCY_ENABLED = 2008,
    IDC_AUDIO_RATE = 2009,
    IDC_AUDIO_RESAMPLER = 2010,
    IDC_AUDIO_SAFETY = 2011,
    IDC_AUDIO_DRIFT_ENABLED = 2013,
    IDC_AUDIO_TOLERANCE = 2014,
    IDC_AUDIO_MAX_CORRECTION = 2015,
    IDC_AUDIO_AVERAGING = 2016,
    IDC_AUDIO_INTEGRAL = 2017,
    IDC_AUDIO_RECOVERY = 2018,
    IDC_AUDIO_RECOVERY_LIMIT = 2019,
    IDC_AUDIO_REALIGN = 2020,
    IDC_AUDIO_RESUME_FADE = 2022,
    IDC_AUDIO_DEFAULTS = 2023,
    IDC_AUDIO_DIAGNOSTICS = 2024,
};

// What the window and the two glue operations need of the shell. The data
// pointers are the shell's singletons; every function gets user first. A
// null function is skipped (a null current_core or is_paused reads as no
// core, not paused).
struct AudioShell {
    void* user;
    AudioSettings* settings;        // the [Audio] record
    SettingsOnFile* settings_on_file;  // what its save merges with (null: the record whole)
    AudioOutput* output;            // the one output
    const wchar_t* settings_path;   // settings.ini
    HWND main_window;
    StaticCore* (*current_core)(void* user);
    int (*is_paused)(void* user);
    void (*pause)(void* user, const wchar_t* status);                    // app_pause
    void (*play)(void* user);                                             // app_play
    void (*set_status)(void* user, const wchar_t* text);                  // the status line
    void (*restore_focus)(void* user, HWND window);                       // app_restore_focus
    int (*dialog_navigation)(void* user, HWND window, MSG* message);      // app_dialog_navigation
    void (*center_window)(void* user, HWND window, HWND owner);          // app_center_window
};

// The window's state, its creation parameter and user data: the settings
// being edited (the shell's record is untouched until OK), the value
// controls, the statistics and device name captured before it opened, and
// whether OK succeeded.
struct AudioDialogState {
    AudioSettings settings;
    HWND enabled_check;
    HWND device_list;
    HWND volume_list;
    HWND latency_check;
    HWND latency_list;
    HWND rate_list;
    HWND resampler_list;
    HWND safety_edit;
    HWND drift_check;
    HWND tolerance_edit;
    HWND max_correction_edit;
    HWND averaging_edit;
    HWND integral_check;
    HWND recovery_check;
    HWND recovery_limit_edit;
    HWND realign_check;
    HWND resume_fade_edit;
    AudioStats stats;
    wchar_t device_name[AUDIO_DEVICE_NAME_CAPACITY];
    int32_t applied;
};

static_assert(std::is_standard_layout_v<AudioDialogState> && std::is_trivially_copyable_v<AudioDialogState>);

// Runs the window modally over the shell's main window (see the .cpp).
void audio_dialog_run(const AudioShell* shell);
// The window procedure of class "BrackwynStaticRecompAudioSettings".
LRESULT CALLBACK audio_settings_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Set every control from the state's settings, then the enables.
void audio_dialog_load_controls(AudioDialogState* state);
// The latency list only with extra latency, the drift edits and the integral
// box only with drift correction, the recovery limit only with recovery.
void audio_dialog_update_enables(AudioDialogState* state);
// Read and validate every control into the state's settings; 1 on success.
// A number out of range shows its message and keeps the window open.
int audio_dialog_apply(AudioDialogState* state, HWND window);
// Read one number edit: 1 with *destination set when its whole text is a
// base-10 number within low ... high; otherwise "<field> must be between
// <low> and <high>.", the focus on the edit with its text selected, and 0.
int audio_dialog_read_number(HWND window, HWND edit, const wchar_t* field_name, int32_t low, int32_t high,
                             int32_t* destination);
// The diagnostics text from the state's captured statistics and device name.
void audio_dialog_format_diagnostics(const AudioDialogState* state, wchar_t* buffer, uint32_t capacity);
HWND audio_dialog_add_checkbox(HWND parent, int id, const wchar_t* text, int x, int y, int width, int checked);
HWND audio_dialog_add_label(HWND parent, const wchar_t* text, int x, int y, int width);
HWND audio_dialog_add_number_edit(HWND parent, int id, int x, int y, int32_t value);

// Close the output and empty the current core's audio queue.
void app_stop_audio(const AudioShell* shell);
// Reopen the output for the current core with the shell's settings: 1 when
// it opened, when audio is disabled or when no core is loaded; 0 when opening
// failed, with the error on the status line and, with show_box, in a box.
int app_restart_audio(const AudioShell* shell, int show_box);
