// A file the user names (a ROM image, a program's facts or figures, a
// context list): its kind and size are judged before a byte of it is read.
// A directory, a device, a pipe or a socket is refused at once, without
// waiting on it: the open never blocks and nothing is read from it. A file
// larger than its use is refused from the size its file system gives, and a
// read never takes more than the caller's buffer and one byte, so a file
// that grows (or lies about its size) cannot take more memory or time.
//
// Used by the tools (portavel-recompile, portavel_ssmp: POSIX, or Windows in
// the cross build) and by the program's ROM loader (wide paths, Windows).
#pragma once

#include <cstdint>

enum NamedFileResult {
    NAMED_FILE_OPEN = 0,   // a regular file, open, no larger than the limit
    NAMED_FILE_MISSING,    // nothing of that name
    NAMED_FILE_NOT_A_FILE, // a directory, a device, a pipe or a socket: see kind
    NAMED_FILE_TOO_LARGE,  // larger than the limit (size holds its size)
    NAMED_FILE_UNREADABLE, // it exists but cannot be opened or read (error)
};

enum NamedFileKind {
    NAMED_FILE_REGULAR = 0,
    NAMED_FILE_DIRECTORY,
    NAMED_FILE_DEVICE, // a character or block device, or a Windows device name (CON, COM1, ...)
    NAMED_FILE_PIPE,   // a FIFO or a named pipe
    NAMED_FILE_SOCKET,
    NAMED_FILE_OTHER,  // anything else that is not a regular file
};

// One named file. After named_file_open: result says what was found; with
// NAMED_FILE_OPEN the file stays open until named_file_close (which every
// open needs, whatever its result).
struct NamedFile {
    NamedFileResult result;
    NamedFileKind kind;
    uint64_t size;   // the regular file's size as the file system gives it
    int error;       // errno, or GetLastError on Windows, of the step that failed; 0 otherwise
    intptr_t handle; // the descriptor or HANDLE while open; -1 otherwise
};

// Opens path for reading when it names a regular file of at most limit
// bytes. Returns whether it did (file->result is NAMED_FILE_OPEN).
bool named_file_open(NamedFile* file, const char* path, uint64_t limit);
#ifdef _WIN32
bool named_file_open_wide(NamedFile* file, const wchar_t* path, uint64_t limit);
#endif

// Reads the open file into buffer, up to capacity bytes, then tries one
// byte more. *got is the count read. Returns true when the whole file was
// read (the end came at or before capacity); false when more followed
// (result becomes NAMED_FILE_TOO_LARGE) or a read failed
// (NAMED_FILE_UNREADABLE).
bool named_file_read(NamedFile* file, uint8_t* buffer, uint64_t capacity, uint64_t* got);

// The size a refused read of at most limit bytes found: the file system's
// when it refused the file as larger, else got, the bytes read. *more is
// set when the file held more than limit although the file system gave no
// more (it grew, or its size was wrong), so that the size is not known.
uint64_t named_file_found_size(const NamedFile* file, uint64_t got, uint64_t limit, bool* more);

// Closes the file when it is open; a null record or a closed file is ignored.
void named_file_close(NamedFile* file);

// What a file that is not a regular one is, for a message: "a directory",
// "a device", "a pipe (FIFO)", "a socket" or "not a regular file".
const char* named_file_kind_text(NamedFileKind kind);
