// Snapshot slots: the five numbered slot files in the Saves folder, their
// descriptions, and the save and load of a slot through the static core,
// which answers each with its own message.
//
// The unit takes what it works on from the caller (the core, the audio
// output, the settings and the folders) and hands back the status text; the
// caller shows it, and after a successful load restarts its statistics and
// marks the slot loaded.
#pragma once

#include <cstdint>

struct StaticCore;
struct AudioOutput;
struct FrontendSettings;
struct SettingsOnFile;

constexpr int32_t SNAPSHOT_SLOTS = 5;
// The status text of a save or load, the terminating NUL included: the
// outcome with the slot's path, and a slot number that could not be written
// with the settings file's path and the reason.
constexpr uint32_t SNAPSHOT_STATUS_CAPACITY = 4256 + 4096 + 1024;

// What a save or load works on; every pointer may be null.
struct SnapshotContext {
    StaticCore* core;               // the current core
    AudioOutput* audio;             // paused and flushed around a load
    FrontendSettings* settings;     // SnapshotSlot becomes the slot acted on
    SettingsOnFile* settings_on_file;  // what the save merges with (null: the record whole)
    const wchar_t* settings_path;   // where the settings are written after that
    const wchar_t* saves_folder;    // the Saves folder beside the executable
};

// The slot file "<saves_folder>\snapshot-slot-<n>.scsnap", the folder itself
// created when missing; false (out emptied) for a slot outside 1 to 5 or a
// folder that is not a directory.
bool snapshot_slot_path(const wchar_t* saves_folder, int32_t slot, wchar_t* out, uint32_t capacity);
// The slot path can be made and names a regular file (no folder, pipe or
// device).
bool snapshot_slot_exists(const wchar_t* saves_folder, int32_t slot);
// "Unreadable: not a snapshot of this program, written <date> <time>" for a
// slot file (none is a snapshot this program wrote), "Not a snapshot file
// (a folder)" (a pipe, a device) without a date for a slot that is no
// regular file, or "Empty slot"; with the loaded state (of loaded_slot, -1
// for none) " - Loaded" or " - Not loaded" follows ("Empty slot" is never
// loaded).
void snapshot_describe_slot(const wchar_t* saves_folder, int32_t slot, bool with_loaded_state, int32_t loaded_slot,
                            wchar_t* out, uint32_t capacity);
// Saves the slot (1 for one outside 1 to 5) through the core; the status
// text tells the outcome. True when the core saved it.
bool snapshot_save_slot(const SnapshotContext* context, int32_t slot, wchar_t* status, uint32_t capacity);
// Loads the slot through the core with the audio output paused and flushed
// and the core's audio queue emptied; after a success the output stays
// paused until the next Play. True when the core loaded it.
bool snapshot_load_slot(const SnapshotContext* context, int32_t slot, wchar_t* status, uint32_t capacity);
