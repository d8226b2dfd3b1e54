// The settings store's file operations over the real files, each call one
// numbered step, with one step made to fail (as a full disk, a short write
// or a read-back that differs), something else run just before one step
// (another save, as a second instance would make it), or the process ended
// there. Installed with settings_use_io for the life of the record.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/settings.h"
#include "frontend/settings_io.h"

struct SettingsFakeIo {
    enum class Failure { error, short_write, corrupt_read };

    // The steps so far: "read", "read back" (of a copy), "create", "write",
    // "flush", "close", "move", "remove".
    std::vector<std::string> steps;
    int fail_at = -1;
    std::string fail_every;  // every step of this name fails
    Failure failure = Failure::error;
    DWORD error = ERROR_DISK_FULL;
    int before_at = -1;
    std::function<void()> before;
    int end_process_at = -1;
    UINT end_code = 77;
    // Writes whose bytes hold this fail as a full disk.
    std::string fail_writes_holding;
    // How many copies were moved into place.
    int moves = 0;

    SettingsFakeIo()
    {
        io = {this, read_file, create_new, write, flush, close, move, remove};
        settings_use_io(&io);
    }
    ~SettingsFakeIo() { settings_use_io(nullptr); }
    SettingsFakeIo(const SettingsFakeIo&) = delete;
    SettingsFakeIo& operator=(const SettingsFakeIo&) = delete;

    // The indexes of the steps that can fail (all but close and remove).
    std::vector<int> failable() const
    {
        std::vector<int> out;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i] != "close" && steps[i] != "remove") {
                out.push_back(static_cast<int>(i));
            }
        }
        return out;
    }

private:
    SettingsIo io;
    bool nested = false;

    static SettingsFakeIo* self(void* context) { return static_cast<SettingsFakeIo*>(context); }
    static const SettingsIo* real() { return settings_io_platform(); }

    // Counts the step; true when it is the one to fail. Runs what comes
    // before it and ends the process where asked.
    bool step(const char* name)
    {
        if (nested) {
            return false;
        }
        const int index = static_cast<int>(steps.size());
        steps.push_back(name);
        if (index == end_process_at) {
            TerminateProcess(GetCurrentProcess(), end_code);
        }
        if (index == before_at && before) {
            nested = true;
            before();
            nested = false;
        }
        return index == fail_at || fail_every == name;
    }

    static bool is_copy(const wchar_t* path)
    {
        const std::wstring p = path;
        return p.size() > 4 && p.compare(p.size() - 4, 4, L".new") == 0;
    }

    static SettingsReadResult read_file(void* context, const wchar_t* path, std::vector<unsigned char>* bytes,
                                        bool* read_only)
    {
        SettingsFakeIo* fake = self(context);
        const bool fail = fake->step(is_copy(path) ? "read back" : "read");
        if (fail && fake->failure != Failure::corrupt_read) {
            bytes->clear();
            SetLastError(fake->error);
            return SettingsReadResult::failed;
        }
        const SettingsReadResult result = real()->read_file(nullptr, path, bytes, read_only);
        if (fail && result == SettingsReadResult::read && !bytes->empty()) {
            (*bytes)[bytes->size() / 2] ^= 0x20;
        }
        return result;
    }

    static void* create_new(void* context, const wchar_t* path)
    {
        SettingsFakeIo* fake = self(context);
        if (fake->step("create")) {
            SetLastError(fake->error);
            return nullptr;
        }
        return real()->create_new(nullptr, path);
    }

    static bool write(void* context, void* file, const unsigned char* bytes, uint32_t size, uint32_t* written)
    {
        SettingsFakeIo* fake = self(context);
        bool fail = fake->step("write");
        if (!fake->fail_writes_holding.empty() && !fake->nested &&
            std::string(reinterpret_cast<const char*>(bytes), size).find(fake->fail_writes_holding) !=
                std::string::npos) {
            fail = true;
        }
        if (fail && fake->failure == Failure::short_write) {
            return real()->write(nullptr, file, bytes, size / 2, written);
        }
        if (fail) {
            *written = 0;
            SetLastError(fake->error);
            return false;
        }
        return real()->write(nullptr, file, bytes, size, written);
    }

    static bool flush(void* context, void* file)
    {
        SettingsFakeIo* fake = self(context);
        if (fake->step("flush")) {
            SetLastError(fake->error);
            return false;
        }
        return real()->flush(nullptr, file);
    }

    static void close(void* context, void* file)
    {
        self(context)->step("close");
        real()->close(nullptr, file);
    }

    static bool move(void* context, const wchar_t* from, const wchar_t* to, bool replace)
    {
        SettingsFakeIo* fake = self(context);
        if (fake->step("move")) {
            SetLastError(fake->error);
            return false;
        }
        const bool moved = real()->move(nullptr, from, to, replace);
        fake->moves += moved && !fake->nested;
        return moved;
    }

    static void remove(void* context, const wchar_t* path)
    {
        self(context)->step("remove");
        real()->remove(nullptr, path);
    }
};
