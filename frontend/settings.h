// The settings store: settings.ini beside the executable, read and written
// by the store itself (frontend/settings_text.h holds the file's text).
//
// Two records hold it in memory: FrontendSettings (sections [General] and
// [Input]) and AudioSettings (section [Audio]). [ROM] Path is not held in a
// record; it is read and written directly. Loading always starts from the
// defaults, so a missing file or key, and a file that cannot be read, give
// the default; out-of-range values are corrected as each field says. A file
// damaged in a few places still gives every key it holds whole, and one
// that is not text as a whole gives the keys of its lines that hold no
// character a text never holds.
//
// Several copies of the program may share one folder. A save writes the keys
// this copy changed since it read them or last saved them (SettingsOnFile),
// onto the file as it is at that moment; every other key keeps the file's
// value, so a copy never undoes what another one saved, and of two copies
// that change one key the later save wins.
//
// A save never leaves settings.ini torn or short. The whole new text is made
// in memory (every line the program does not own kept in order), written to
// a copy of its own beside the file (settings.ini.<process>-<count>.new, so
// that two instances never share one), flushed, read back and compared, and
// only then put in the file's place in one step, once the file is seen to
// be as the save read it (else the save starts again on what it holds). Any
// failure leaves the file byte for byte as it was. Text the file's encoding
// cannot hold (a path outside the ANSI code page) turns the file into
// UTF-16LE; a new file is made that way.
//
// Only the UI thread uses the records and the file.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "frontend/bindings.h"
#include "frontend/settings_io.h"

inline constexpr uint32_t SETTINGS_PATH_CAPACITY = 4096;        // wide characters, NUL included
inline constexpr uint32_t SETTINGS_DEVICE_NAME_CAPACITY = 128;  // wide characters, NUL included

// [General] and [Input]. Booleans hold 0 or 1 after a load.
struct FrontendSettings {
    int32_t integer_scale;           // 0 automatic fit, 1 ... 4 integer scale factor
    int32_t pause_on_focus_loss;     // bool
    int32_t auto_run_on_load;        // bool
    int32_t full_screen_on_play;     // bool
    int32_t show_fps_counter;        // bool
    int32_t pal_frame_lock;          // bool; 0 = audio-paced stepping
    int32_t snapshot_slot;           // 1 ... 5
    int32_t source;                  // 0 keyboard, 1 gamepad
    int32_t welcome_shown;           // bool
    int32_t action[SNES_CONTROL_COUNT];          // virtual-key code per SnesControl
    int32_t gamepad_action[SNES_CONTROL_COUNT];  // GamepadControl id per SnesControl
};

// [Audio], in the order of its keys, then the output device's name.
struct AudioSettings {
    int32_t enabled;                      // bool, default 1
    int32_t volume_percent;               // 0 ... 100, default 50
    int32_t latency_enabled;              // bool, default 0
    int32_t latency_ms;                   // 0 ... 40, default 0
    int32_t output_sample_rate;           // 32040, 44100, 48000 or 96000, default 48000
    int32_t resampler_mode;               // 0 Cubic Hermite, 1 Linear, 2 Nearest-neighbour
    int32_t safety_buffer_ms;             // 0 ... 100, default 90
    int32_t ring_buffer_ms;               // 50 ... 1000, default 250 (stored only)
    int32_t drift_correction_enabled;     // bool, default 1
    int32_t drift_tolerance_ms;           // 0 ... 20, default 3
    int32_t max_rate_adjustment_ppm;      // 0 ... 10000, default 2500
    int32_t averaging_frames;             // 1 ... 60, default 60
    int32_t integral_correction_enabled;  // bool, default 1
    int32_t recovery_enabled;             // bool, default 1
    int32_t recovery_threshold_ms;        // 10 ... 500, default 50
    int32_t realign_on_underrun;          // bool, default 1
    int32_t clear_on_pause;               // bool, default 0 (copied, never acted on)
    int32_t resume_fade_ms;               // 0 ... 100, default 0
    wchar_t device_name[SETTINGS_DEVICE_NAME_CAPACITY];  // empty = the default device
};

static_assert(std::is_standard_layout_v<FrontendSettings> && std::is_trivially_copyable_v<FrontendSettings>);
static_assert(std::is_standard_layout_v<AudioSettings> && std::is_trivially_copyable_v<AudioSettings>);

// What one copy of the program last read from settings.ini or saved there,
// record by record: a field that differs from it is one this copy changed.
// A record not known (0) has not been read, and each of its keys counts as
// changed. Every save below updates the records it saved.
struct SettingsOnFile {
    int32_t frontend_known;
    int32_t audio_known;
    FrontendSettings frontend;
    AudioSettings audio;
};

static_assert(std::is_standard_layout_v<SettingsOnFile> && std::is_trivially_copyable_v<SettingsOnFile>);

// Both records as this copy has just read them. Null is ignored.
void settings_hold_on_file(SettingsOnFile* on_file, const FrontendSettings* frontend, const AudioSettings* audio);

// Defaults: everything 0 except PalFrameLock 1, SnapshotSlot 1, the Standard
// keys and the default gamepad controls. Null is ignored.
void settings_frontend_defaults(FrontendSettings* settings);
// Defaults, then [General] and [Input] from the file with the range rules and
// the validation of both binding sets. A null or empty path gives the defaults.
void settings_load_frontend(FrontendSettings* settings, const wchar_t* settings_path);
// Every save below answers 1 saved (or nothing to change), 0 when settings.ini
// could not be written (and for a null record or path). On 0 the file is as
// it was, on_file too, and why (when given) says so in a full sentence: the
// file, and the step that failed with the platform's reason.
//
// A save reads the file, takes from the record the fields changed since
// on_file (each binding set as one: its keys are chosen and checked
// together) and from the file the others, as a load reads them, and writes
// the keys of the result. A null on_file, or a file that is not there, makes
// the whole record this copy's.

// [General] and [Input] in their fixed order, the legacy keys deleted.
int settings_save_frontend(const FrontendSettings* settings, SettingsOnFile* on_file, const wchar_t* settings_path,
                           std::wstring* why = nullptr);

// A settings file that is not text (more than one character in a hundred
// that no text holds) is moved aside to settings.unreadable.ini in its folder, or
// settings.unreadable-2.ini and on when an earlier one is kept there, whose
// path goes into kept, so that the settings written next do not replace what
// the user had. Its lines that hold no such character take its place as the
// new settings.ini (when they hold a key), proven as a save proves its copy
// before the damaged file moves. lost (when given) names the keys of the
// records that those lines lack, as a list for a sentence ("every [Audio]
// key, ShowFpsCounter and Action3"): "every key" when they hold none, empty
// when they hold them all. 1 when it was moved; 0 for a readable or missing
// file; -1 for a damaged file that stays where it is (a step failed), read
// by its lines as every load reads one.
int settings_set_aside_unreadable(const wchar_t* settings_path, wchar_t* kept, uint32_t capacity,
                                  std::wstring* lost = nullptr);

// The copies a save leaves beside the file when its process ended before it
// could put one in place or remove it (settings.ini.<process>-<count>.new)
// are removed, each when its process no longer runs or it is more than a
// minute old, and nobody holds it open. Nothing else is touched: not the
// file, nor any other name, folder or read-only file. Returns how many went.
// Start-up (settings_load_startup) does this first.
int settings_remove_leftover_copies(const wchar_t* settings_path);

// Both records in one step, the keys as the two saves write them.
int settings_save_whole(const FrontendSettings* frontend, const AudioSettings* audio, SettingsOnFile* on_file,
                        const wchar_t* settings_path, std::wstring* why = nullptr);

// The [Audio] defaults, DeviceName empty. Null is ignored.
void settings_audio_defaults(AudioSettings* settings);
// Defaults, then every [Audio] key with its rule, DeviceName last.
void settings_load_audio(AudioSettings* settings, const wchar_t* settings_path);
// Every [Audio] key in order, saved as settings_save_frontend says.
int settings_save_audio(const AudioSettings* settings, SettingsOnFile* on_file, const wchar_t* settings_path,
                        std::wstring* why = nullptr);

// [ROM] Path: read into out (at most capacity - 1 characters, empty when
// missing), and saved as settings_save_frontend says.
void settings_read_rom_path(const wchar_t* settings_path, wchar_t* out, uint32_t capacity);
int settings_write_rom_path(const wchar_t* settings_path, const wchar_t* rom_path, std::wstring* why = nullptr);

// folder + "\\" + file_name into out, always with one backslash between;
// 0 (out empty) when a part is missing or the result would not fit.
int settings_build_path(const wchar_t* folder, const wchar_t* file_name, wchar_t* out, uint32_t capacity);

// Start-up: with the executable's folder, load both records from
// folder\settings.ini when it holds them; otherwise migrate from
// "Portavel-Frontend.ini" and "Portavel-Audio.ini" (each when present) what
// settings.ini lacks: a new settings.ini gets both records and the legacy
// [ROM] Path, an existing one the record that an earlier migration could not
// write. A legacy file is deleted only once settings.ini exists and what that
// file held was written (the frontend record with the ROM path; the audio
// record); a settings.ini or legacy file that is there but cannot be read is
// never written over nor deleted, and the migration runs again next time.
// Both records get their defaults first; a null or empty folder stops there.
// Returns 1 when nothing was left to migrate, else 0.
int settings_load_startup(FrontendSettings* frontend, AudioSettings* audio, const wchar_t* folder);

// The file operations every load and save uses from now on; null restores
// the real files. For tests.
void settings_use_io(const SettingsIo* io);
