// The file operations of the settings store, behind one record so that a
// test can make any of them fail, or run another save between two of them.
// Each operation that fails leaves the platform's last-error code set.
#pragma once

#include <cstdint>
#include <vector>

enum class SettingsReadResult {
    read,     // bytes hold the whole file
    missing,  // there is no such file (nor a folder of that name)
    failed,   // it exists but could not be read whole
};

struct SettingsIo {
    void* context;  // handed to every operation
    // The whole file into bytes, and whether it is marked read-only.
    SettingsReadResult (*read_file)(void* context, const wchar_t* path, std::vector<unsigned char>* bytes,
                                    bool* read_only);
    // A file that does not exist yet, opened for writing; null when it could
    // not be made (or already exists).
    void* (*create_new)(void* context, const wchar_t* path);
    // size bytes at the file's end; written says how many went.
    bool (*write)(void* context, void* file, const unsigned char* bytes, uint32_t size, uint32_t* written);
    // The file's bytes onto the disk.
    bool (*flush)(void* context, void* file);
    void (*close)(void* context, void* file);
    // from renamed to to in one step, replacing to only when replace is set.
    bool (*move)(void* context, const wchar_t* from, const wchar_t* to, bool replace);
    void (*remove)(void* context, const wchar_t* path);
};

// The operations on the real files.
const SettingsIo* settings_io_platform();
