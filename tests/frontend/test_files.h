// File helpers for the Windows tests that need nothing of the shell: UTF-8
// paths made wide, whole files written and read, and fresh folders under the
// temporary folder removed with everything in them.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace test_files {

// UTF-8 text as wide text; the empty text when it does not convert.
inline std::wstring widen(const char* text)
{
    std::wstring out;
    int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (needed > 0) {
        out.resize(static_cast<size_t>(needed));
        MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), needed);
        out.resize(static_cast<size_t>(needed - 1));
    }
    return out;
}

inline bool file_exists(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

inline void write_file(const std::wstring& path, const void* data, size_t size)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    if (size) {
        ASSERT_EQ(std::fwrite(data, 1, size, file), size);
    }
    std::fclose(file);
}

// A whole file's bytes; empty when it cannot be opened.
inline std::vector<uint8_t> read_file(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file) {
        return bytes;
    }
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(file);
    return bytes;
}

// The same bytes as text, for searching a log or an INI file.
inline std::string read_text(const std::wstring& path)
{
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Delete a folder and everything below it (read-only files too); whether
// it is gone.
inline bool remove_tree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_DIRECTORY);
    RemoveDirectoryW(folder.c_str());
    return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// The process's working folder when its first test folder was made.
inline const std::wstring& starting_folder()
{
    static const std::wstring folder = [] {
        wchar_t path[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, path);
        return std::wstring(path);
    }();
    return folder;
}

// A fresh, empty folder under the temporary folder, named after tag, the
// process, the time and a count. Wine gives a run by hand the same process
// id again, so a name an earlier run left is passed over, never reused. A
// folder that cannot be made fails the test.
inline std::wstring make_temp_folder(const wchar_t* tag)
{
    starting_folder();
    wchar_t base[MAX_PATH] = {};
    EXPECT_GT(GetTempPathW(MAX_PATH, base), 0u);
    static int counter = 0;
    wchar_t name[MAX_PATH];
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::swprintf(name, MAX_PATH, L"%lsportavel-%ls-%lu-%llu-%d", base, tag, GetCurrentProcessId(),
                      static_cast<unsigned long long>(GetTickCount64()), ++counter);
        if (CreateDirectoryW(name, nullptr)) {
            return name;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    ADD_FAILURE() << "cannot make a folder under the temporary folder: " << GetLastError();
    return name;
}

// Ends a test's folder, and fails the test when it is left behind. A folder
// that is the working folder (a test may have moved into one of its own)
// cannot be removed while it is: the working folder goes back to where it
// was first.
inline void end_temp_folder(const std::wstring& folder)
{
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    if (_wcsnicmp(current, folder.c_str(), folder.size()) == 0) {
        SetCurrentDirectoryW(starting_folder().c_str());
    }
    EXPECT_TRUE(remove_tree(folder)) << "the test's folder is left behind (error " << GetLastError() << ")";
}

}  // namespace test_files
