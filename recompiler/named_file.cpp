// The kind and size of a named file judged before it is read (see the
// header): POSIX stat and a non-blocking open, or on Windows the device
// names, the attributes and the handle's type.
#include "recompiler/named_file.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <string>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

void set_result(NamedFile* file, NamedFileResult result, NamedFileKind kind, int error)
{
    file->result = result;
    file->kind = kind;
    file->error = error;
}

#ifdef _WIN32

HANDLE handle_of(const NamedFile* file)
{
    return reinterpret_cast<HANDLE>(file->handle);
}

bool same_letters(const wchar_t* a, size_t length, const wchar_t* b)
{
    if (std::wcslen(b) != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = a[i];
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != b[i])
            return false;
    }
    return true;
}

// Whether the path's last part is one of the names Windows keeps for its
// devices (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$), with any
// extension and trailing spaces: "COM1", "Rom\COM1.sfc" and "nul .txt"
// all open the device, which may never answer a read. A path in the device
// namespace (\\.\...) is one too; \\?\ paths are taken literally by the
// system and are not.
bool names_a_device(const wchar_t* path)
{
    if (std::wcsncmp(path, L"\\\\.\\", 4) == 0 || std::wcsncmp(path, L"//./", 4) == 0)
        return true;
    if (std::wcsncmp(path, L"\\\\?\\", 4) == 0)
        return false;
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c; ++c)
        if (*c == L'\\' || *c == L'/' || *c == L':')
            name = c + 1;
    size_t length = 0;
    while (name[length] && name[length] != L'.')
        ++length;
    while (length > 0 && name[length - 1] == L' ')
        --length;
    static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : kNames)
        if (same_letters(name, length, device))
            return true;
    if (length == 4 && (same_letters(name, 3, L"COM") || same_letters(name, 3, L"LPT"))) {
        const wchar_t digit = name[3];
        return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
    }
    return false;
}

NamedFileKind kind_of_handle(HANDLE handle)
{
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return NAMED_FILE_REGULAR;
    case FILE_TYPE_CHAR:
        return NAMED_FILE_DEVICE;
    case FILE_TYPE_PIPE:
        return NAMED_FILE_PIPE;
    default:
        return NAMED_FILE_OTHER;
    }
}

#endif

}  // namespace

#ifdef _WIN32

bool named_file_open_wide(NamedFile* file, const wchar_t* path, uint64_t limit)
{
    if (file == nullptr)
        return false;
    *file = NamedFile{};
    file->handle = -1;
    if (path == nullptr || path[0] == L'\0') {
        set_result(file, NAMED_FILE_MISSING, NAMED_FILE_OTHER, ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (names_a_device(path)) {
        set_result(file, NAMED_FILE_NOT_A_FILE, NAMED_FILE_DEVICE, 0);
        return false;
    }
    // A name without attributes may still be a pipe or a device (Wine gives
    // none for a FIFO or a device of its host): the handle's type decides.
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            set_result(file, NAMED_FILE_MISSING, NAMED_FILE_OTHER, int(error));
            return false;
        }
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        set_result(file, NAMED_FILE_NOT_A_FILE, NAMED_FILE_DIRECTORY, 0);
        return false;
    }
    HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        set_result(file, missing ? NAMED_FILE_MISSING : NAMED_FILE_UNREADABLE, NAMED_FILE_OTHER, int(error));
        return false;
    }
    const NamedFileKind kind = kind_of_handle(handle);
    LARGE_INTEGER size = {};
    if (kind != NAMED_FILE_REGULAR) {
        CloseHandle(handle);
        set_result(file, NAMED_FILE_NOT_A_FILE, kind, 0);
        return false;
    }
    if (!GetFileSizeEx(handle, &size)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        set_result(file, NAMED_FILE_UNREADABLE, NAMED_FILE_REGULAR, int(error));
        return false;
    }
    file->size = static_cast<uint64_t>(size.QuadPart);
    if (file->size > limit) {
        CloseHandle(handle);
        set_result(file, NAMED_FILE_TOO_LARGE, NAMED_FILE_REGULAR, 0);
        return false;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    set_result(file, NAMED_FILE_OPEN, NAMED_FILE_REGULAR, 0);
    return true;
}

bool named_file_open(NamedFile* file, const char* path, uint64_t limit)
{
    if (file == nullptr)
        return false;
    const int length = path ? MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0) : 0;
    std::wstring wide(length > 0 ? size_t(length) : 1, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), length);
    return named_file_open_wide(file, wide.c_str(), limit);
}

namespace {

// One read of at most want bytes: false with the system's error when it
// fails; *n 0 at the end of the file.
bool read_some(const NamedFile* file, uint8_t* into, size_t want, size_t* n, int* error)
{
    DWORD count = 0;
    if (!ReadFile(handle_of(file), into, DWORD(want), &count, nullptr)) {
        *error = int(GetLastError());
        return false;
    }
    *n = count;
    return true;
}

}  // namespace

void named_file_close(NamedFile* file)
{
    if (file == nullptr || file->handle == -1)
        return;
    CloseHandle(handle_of(file));
    file->handle = -1;
}

#else

namespace {

NamedFileKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return NAMED_FILE_REGULAR;
    if (S_ISDIR(mode))
        return NAMED_FILE_DIRECTORY;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return NAMED_FILE_DEVICE;
    if (S_ISFIFO(mode))
        return NAMED_FILE_PIPE;
    if (S_ISSOCK(mode))
        return NAMED_FILE_SOCKET;
    return NAMED_FILE_OTHER;
}

}  // namespace

bool named_file_open(NamedFile* file, const char* path, uint64_t limit)
{
    if (file == nullptr)
        return false;
    *file = NamedFile{};
    file->handle = -1;
    if (path == nullptr || path[0] == '\0') {
        set_result(file, NAMED_FILE_MISSING, NAMED_FILE_OTHER, ENOENT);
        return false;
    }
    // The kind first, from the name: opening a device or a FIFO may block or
    // act on the device.
    struct stat named = {};
    if (stat(path, &named) != 0) {
        const int error = errno;
        set_result(file, error == ENOENT || error == ENOTDIR ? NAMED_FILE_MISSING : NAMED_FILE_UNREADABLE,
                   NAMED_FILE_OTHER, error);
        return false;
    }
    if (kind_of_mode(named.st_mode) != NAMED_FILE_REGULAR) {
        set_result(file, NAMED_FILE_NOT_A_FILE, kind_of_mode(named.st_mode), 0);
        return false;
    }
    // The open cannot block even when the name was changed to a FIFO since;
    // the descriptor's own kind is what counts.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        set_result(file, error == ENOENT ? NAMED_FILE_MISSING : NAMED_FILE_UNREADABLE, NAMED_FILE_OTHER, error);
        return false;
    }
    struct stat opened = {};
    if (fstat(fd, &opened) != 0) {
        const int error = errno;
        close(fd);
        set_result(file, NAMED_FILE_UNREADABLE, NAMED_FILE_OTHER, error);
        return false;
    }
    if (kind_of_mode(opened.st_mode) != NAMED_FILE_REGULAR) {
        close(fd);
        set_result(file, NAMED_FILE_NOT_A_FILE, kind_of_mode(opened.st_mode), 0);
        return false;
    }
    file->size = static_cast<uint64_t>(opened.st_size);
    if (file->size > limit) {
        close(fd);
        set_result(file, NAMED_FILE_TOO_LARGE, NAMED_FILE_REGULAR, 0);
        return false;
    }
    file->handle = fd;
    set_result(file, NAMED_FILE_OPEN, NAMED_FILE_REGULAR, 0);
    return true;
}

namespace {

bool read_some(const NamedFile* file, uint8_t* into, size_t want, size_t* n, int* error)
{
    for (;;) {
        const ssize_t count = read(int(file->handle), into, want);
        if (count >= 0) {
            *n = size_t(count);
            return true;
        }
        if (errno != EINTR) {
            *error = errno;
            return false;
        }
    }
}

}  // namespace

void named_file_close(NamedFile* file)
{
    if (file == nullptr || file->handle == -1)
        return;
    close(int(file->handle));
    file->handle = -1;
}

#endif

bool named_file_read(NamedFile* file, uint8_t* buffer, uint64_t capacity, uint64_t* got)
{
    if (got)
        *got = 0;
    if (file == nullptr || file->result != NAMED_FILE_OPEN || (buffer == nullptr && capacity > 0))
        return false;
    uint64_t total = 0;
    uint8_t probe = 0;
    for (;;) {
        // The buffer in steps of at most 1 MiB, then the one byte that
        // tells a file that ends there from one that goes on.
        const bool probing = total == capacity;
        const uint64_t left = capacity - total;
        const size_t want = probing ? 1 : size_t(left < (1u << 20) ? left : (1u << 20));
        size_t n = 0;
        int error = 0;
        if (!read_some(file, probing ? &probe : buffer + total, want, &n, &error)) {
            set_result(file, NAMED_FILE_UNREADABLE, NAMED_FILE_REGULAR, error);
            break;
        }
        if (n == 0)
            break;
        if (probing) {
            set_result(file, NAMED_FILE_TOO_LARGE, NAMED_FILE_REGULAR, 0);
            break;
        }
        total += n;
    }
    if (got)
        *got = total;
    return file->result == NAMED_FILE_OPEN;
}

const char* named_file_kind_text(NamedFileKind kind)
{
    switch (kind) {
    case NAMED_FILE_DIRECTORY:
        return "a directory";
    case NAMED_FILE_DEVICE:
        return "a device";
    case NAMED_FILE_PIPE:
        return "a pipe (FIFO)";
    case NAMED_FILE_SOCKET:
        return "a socket";
    default:
        return "not a regular file";
    }
}

uint64_t named_file_found_size(const NamedFile* file, uint64_t got, uint64_t limit, bool* more)
{
    const bool too_large = file != nullptr && file->result == NAMED_FILE_TOO_LARGE;
    const bool grew = too_large && file->size <= limit;
    if (more != nullptr)
        *more = grew;
    return too_large && !grew ? file->size : got;
}
