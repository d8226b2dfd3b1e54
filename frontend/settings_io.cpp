// The settings store's file operations on the real files (see settings_io.h).
#include "frontend/settings_io.h"

#include <windows.h>

namespace {

// Files are read with every kind of sharing, so that another instance's
// save can still put its copy in place while this one reads.
SettingsReadResult platform_read_file(void*, const wchar_t* path, std::vector<unsigned char>* bytes, bool* read_only)
{
    bytes->clear();
    *read_only = false;
    // Asking for the attributes first tells a missing file, a folder and a read-only mark apart
    // before anything is opened.
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // A missing folder counts as a missing file; any other error means the file may exist, so
        // it must not pass for absent.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return SettingsReadResult::missing;
        }
        return SettingsReadResult::failed;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_DIRECTORY);
        return SettingsReadResult::failed;
    }
    *read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The file can vanish between the attribute query and this open, which still counts as
        // missing.
        return GetLastError() == ERROR_FILE_NOT_FOUND ? SettingsReadResult::missing : SettingsReadResult::failed;
    }
    LARGE_INTEGER size = {};
    bool ok = GetFileSizeEx(file, &size) != 0;
    // The limit is 67,108,864 bytes, itself refused, so the size always fits the DWORD that
    // ReadFile takes.
    if (ok && size.QuadPart >= (64ll << 20)) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        ok = false;
    }
    if (ok) {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file skips this read and succeeds with no bytes; otherwise a short count is a
        // failure.
        ok = bytes->empty() ||
             (ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) != 0 && got == bytes->size());
        if (ok) {
            // Nothing may follow what the size promised.
            unsigned char more = 0;
            // At the end of a file ReadFile succeeds with a count of 0, so a byte here means the
            // file grew after it was measured.
            ok = ReadFile(file, &more, 1, &got, nullptr) != 0 && got == 0;
        }
        if (!ok && GetLastError() == ERROR_SUCCESS) {
            SetLastError(ERROR_READ_FAULT);
        }
    }
    // CloseHandle may change the last-error code, so the code is kept across it for the caller.
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok ? SettingsReadResult::read : SettingsReadResult::failed;
}

void* platform_create_new(void*, const wchar_t* path)
{
    // CREATE_NEW fails when the name is taken, and share mode 0 keeps others from opening the file
    // until it is closed.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

bool platform_write(void*, void* file, const unsigned char* bytes, uint32_t size, uint32_t* written)
{
    DWORD done = 0;
    const bool ok = WriteFile(static_cast<HANDLE>(file), bytes, size, &done, nullptr) != 0;
    *written = done;
    return ok;
}

bool platform_flush(void*, void* file)
{
    return FlushFileBuffers(static_cast<HANDLE>(file)) != 0;
}

void platform_close(void*, void* file)
{
    CloseHandle(static_cast<HANDLE>(file));
}

bool platform_move(void*, const wchar_t* from, const wchar_t* to, bool replace)
{
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy
    // and a delete.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(from, to, flags) != 0;
}

void platform_remove(void*, const wchar_t* path)
{
    DeleteFileW(path);
}

// The entries are positional and must follow the field order of SettingsIo; the context is null
// because these functions ignore it.
const SettingsIo platform_io = {nullptr,        platform_read_file, platform_create_new, platform_write,
                                platform_flush, platform_close,     platform_move,       platform_remove};

}  // namespace

const SettingsIo* settings_io_platform()
{
    return &platform_io;
}
