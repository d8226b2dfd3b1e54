// Snapshot slots: the slot paths and the Saves folder, the slot
// descriptions, and save and load through the core, which refuses both with
// its fixed message while the current slot is still taken and written.
#include "frontend/snapshot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "frontend/settings.h"
#include "test_files.h"

namespace {

using test_files::end_temp_folder;
using test_files::make_temp_folder;

const wchar_t kRefusal[] = L"This operation is not exposed by the Kestrova static core.";

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_temp_folder(L"snapshot");
        saves_ = root_ + L"\\Saves";
        settings_path_ = root_ + L"\\settings.ini";
        settings_frontend_defaults(&settings_);
        context_ = {};
        context_.settings = &settings_;
        context_.settings_path = settings_path_.c_str();
        context_.saves_folder = saves_.c_str();
    }
    void TearDown() override { end_temp_folder(root_); }
    std::wstring slot_path(int slot) const
    {
        return saves_ + L"\\snapshot-slot-" + std::to_wstring(slot) + L".scsnap";
    }
    void place_slot(int slot, const SYSTEMTIME* local_time, const std::string& content = std::string())
    {
        CreateDirectoryW(saves_.c_str(), nullptr);
        HANDLE file = CreateFileW(slot_path(slot).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        if (!content.empty()) {
            ASSERT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
        }
        if (local_time) {
            FILETIME local = {};
            FILETIME utc = {};
            ASSERT_TRUE(SystemTimeToFileTime(local_time, &local));
            ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
            ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &utc));
        }
        CloseHandle(file);
    }
    int32_t saved_slot() const
    {
        FrontendSettings read = {};
        settings_load_frontend(&read, settings_path_.c_str());
        return read.snapshot_slot;
    }
    std::wstring root_, saves_, settings_path_;
    FrontendSettings settings_;
    SnapshotContext context_;
};

TEST_F(SnapshotTest, SlotPathMakesTheSavesFolder)
{
    wchar_t out[4096];
    ASSERT_TRUE(snapshot_slot_path(saves_.c_str(), 3, out, 4096));
    EXPECT_EQ(std::wstring(out), slot_path(3));
    EXPECT_TRUE(GetFileAttributesW(saves_.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    // Cut to the capacity.
    ASSERT_TRUE(snapshot_slot_path(saves_.c_str(), 5, out, 6));
    EXPECT_EQ(std::wstring(out), slot_path(5).substr(0, 5));
    // Slots outside 1 to 5, a missing parent and a file in the folder's place.
    for (int32_t slot : {0, 6, -1}) {
        EXPECT_FALSE(snapshot_slot_path(saves_.c_str(), slot, out, 4096)) << slot;
        EXPECT_STREQ(out, L"");
    }
    std::wstring deep = root_ + L"\\missing\\Saves";
    EXPECT_FALSE(snapshot_slot_path(deep.c_str(), 1, out, 4096));
    std::wstring blocked = root_ + L"\\blocked";
    FILE* file = _wfopen(blocked.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_FALSE(snapshot_slot_path(blocked.c_str(), 1, out, 4096));
    EXPECT_FALSE(snapshot_slot_exists(blocked.c_str(), 1));
}

TEST_F(SnapshotTest, ExistsOnlyForFiles)
{
    EXPECT_FALSE(snapshot_slot_exists(saves_.c_str(), 2));
    place_slot(2, nullptr);
    EXPECT_TRUE(snapshot_slot_exists(saves_.c_str(), 2));
    CreateDirectoryW(slot_path(4).c_str(), nullptr);
    EXPECT_FALSE(snapshot_slot_exists(saves_.c_str(), 4));
    EXPECT_FALSE(snapshot_slot_exists(saves_.c_str(), 0));
}

// No file in a slot was written by this program (the core saves none), so
// whatever it holds, an empty file, random bytes or a file of a snapshot's
// look, it is listed as unreadable with its date, never as saved.
TEST_F(SnapshotTest, DescribesEmptySlotsAndListsEveryPlacedFileAsUnreadable)
{
    wchar_t out[192];
    snapshot_describe_slot(saves_.c_str(), 1, true, -1, out, 192);
    EXPECT_STREQ(out, L"Empty slot - Not loaded");
    snapshot_describe_slot(saves_.c_str(), 1, false, -1, out, 192);
    EXPECT_STREQ(out, L"Empty slot");

    SYSTEMTIME when = {};
    when.wYear = 2025;
    when.wMonth = 11;
    when.wDay = 23;
    when.wHour = 14;
    when.wMinute = 5;
    wchar_t date[64];
    wchar_t time[64];
    ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &when, nullptr, date, 64), 0);
    ASSERT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &when, nullptr, time, 64), 0);
    const std::wstring unreadable =
        L"Unreadable: not a snapshot of this program, written " + std::wstring(date) + L" " + time;

    std::string random(4096, '\0');
    uint32_t seed = 0x2545F491u;
    for (char& c : random) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    const std::string contents[] = {std::string(), random, "PORTAVEL-SNAPSHOT\x01" + std::string(200000, '\0')};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        place_slot(2, &when, content);
        snapshot_describe_slot(saves_.c_str(), 2, false, 2, out, 192);
        EXPECT_EQ(std::wstring(out), unreadable);
        snapshot_describe_slot(saves_.c_str(), 2, true, 3, out, 192);
        EXPECT_EQ(std::wstring(out), unreadable + L" - Not loaded");
        snapshot_describe_slot(saves_.c_str(), 2, true, 2, out, 192);
        EXPECT_EQ(std::wstring(out), unreadable + L" - Loaded");
    }
    snapshot_describe_slot(saves_.c_str(), 2, true, 3, out, 4);
    EXPECT_STREQ(out, L"Unr");
}

// A slot that is no regular file (a folder of the slot's name, a FIFO of
// the host) holds no snapshot: it is listed as none, without a date, cannot
// be loaded, and a load of it says what it is; nothing waits on the FIFO.
TEST_F(SnapshotTest, ASlotThatIsNoFileIsListedAsNoneWithoutADate)
{
    struct Case {
        const char* what;
        std::wstring saves;  // slot 3 of this folder is the one judged
        const wchar_t* listed;
        const wchar_t* is;
    };
    std::vector<Case> cases = {{"a folder", saves_, L"Not a snapshot file (a folder)", L" is a folder."}};
    CreateDirectoryW(saves_.c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(slot_path(3).c_str(), nullptr));
#ifdef PORTAVEL_TEST_FIFO_SAVES
    cases.push_back({"a FIFO", test_files::widen(PORTAVEL_TEST_FIFO_SAVES), L"Not a snapshot file (a pipe)",
                     L" is a pipe."});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wchar_t out[192];
        snapshot_describe_slot(c.saves.c_str(), 3, false, -1, out, 192);
        EXPECT_EQ(std::wstring(out), c.listed);
        snapshot_describe_slot(c.saves.c_str(), 3, true, -1, out, 192);
        EXPECT_EQ(std::wstring(out), c.listed + std::wstring(L" - Not loaded"));
        EXPECT_FALSE(snapshot_slot_exists(c.saves.c_str(), 3));

        context_.saves_folder = c.saves.c_str();
        wchar_t status[SNAPSHOT_STATUS_CAPACITY];
        EXPECT_FALSE(snapshot_load_slot(&context_, 3, status, SNAPSHOT_STATUS_CAPACITY));
        wchar_t path[4096];
        ASSERT_TRUE(snapshot_slot_path(c.saves.c_str(), 3, path, 4096));
        EXPECT_EQ(std::wstring(status), L"Snapshot slot 3 is not a snapshot file: " + std::wstring(path) + c.is);
    }
}

// The core refuses every save; the slot still becomes current and is
// written, and no slot file appears.
TEST_F(SnapshotTest, SaveIsRefusedButTakesTheSlot)
{
    wchar_t status[SNAPSHOT_STATUS_CAPACITY];
    EXPECT_FALSE(snapshot_save_slot(&context_, 3, status, SNAPSHOT_STATUS_CAPACITY));
    EXPECT_STREQ(status, kRefusal);
    EXPECT_EQ(settings_.snapshot_slot, 3);
    EXPECT_EQ(saved_slot(), 3);
    EXPECT_FALSE(snapshot_slot_exists(saves_.c_str(), 3));
    // A slot outside 1 to 5 is slot 1.
    EXPECT_FALSE(snapshot_save_slot(&context_, 9, status, SNAPSHOT_STATUS_CAPACITY));
    EXPECT_EQ(settings_.snapshot_slot, 1);
    EXPECT_EQ(saved_slot(), 1);
    // A Saves folder that cannot be made.
    std::wstring deep = root_ + L"\\missing\\Saves";
    context_.saves_folder = deep.c_str();
    EXPECT_FALSE(snapshot_save_slot(&context_, 2, status, SNAPSHOT_STATUS_CAPACITY));
    EXPECT_STREQ(status, L"The Saves folder could not be created beside Portavel.exe.");
    EXPECT_EQ(settings_.snapshot_slot, 2);
}

// A settings.ini that cannot take the slot: the slot taken is said to be
// unsaved after the outcome, with the store's sentence (the file and why),
// and the file keeps its slot; taking the slot it holds writes nothing and
// says nothing more.
TEST_F(SnapshotTest, ASlotThatCannotBeWrittenIsSaidAfterTheOutcome)
{
    const std::wstring missing = root_ + L"\\missing\\settings.ini";
    struct Case {
        const char* what;
        bool read_only;            // settings.ini is there but read-only
        const std::wstring* path;  // else it is in a folder that is not there
        std::wstring why_starts;
        std::wstring why_ends;
    } cases[] = {
        {"read-only", true, &settings_path_, settings_path_ + L" is kept as it was: it is read-only.", L""},
        {"no folder", false, &missing,
         missing + L" was not made: its folder does not take a new file beside it (", L"error 3)."},
    };
    const std::wstring unsaved = L" The slot number could not be written to the settings file. ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context_.settings_path = c.path->c_str();
        settings_.snapshot_slot = 1;
        if (c.read_only) {
            ASSERT_TRUE(settings_save_frontend(&settings_, nullptr, settings_path_.c_str()));
            ASSERT_TRUE(SetFileAttributesW(settings_path_.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        // The store's own sentence for this save.
        FrontendSettings other = settings_;
        other.snapshot_slot = 3;
        std::wstring why;
        ASSERT_EQ(settings_save_frontend(&other, nullptr, c.path->c_str(), &why), 0);
        EXPECT_EQ(why.rfind(c.why_starts, 0), 0u) << testing::PrintToString(why);
        EXPECT_TRUE(why.size() >= c.why_ends.size() && why.compare(why.size() - c.why_ends.size(), std::wstring::npos,
                                                                   c.why_ends) == 0)
            << testing::PrintToString(why);

        wchar_t status[SNAPSHOT_STATUS_CAPACITY];
        EXPECT_FALSE(snapshot_save_slot(&context_, 3, status, SNAPSHOT_STATUS_CAPACITY));
        EXPECT_EQ(std::wstring(status), kRefusal + unsaved + why);
        EXPECT_FALSE(snapshot_load_slot(&context_, 2, status, SNAPSHOT_STATUS_CAPACITY));
        EXPECT_EQ(std::wstring(status), L"Snapshot slot 2 is empty." + unsaved + why);
        if (c.read_only) {
            EXPECT_EQ(saved_slot(), 1);
            EXPECT_FALSE(snapshot_save_slot(&context_, 1, status, SNAPSHOT_STATUS_CAPACITY));
            EXPECT_STREQ(status, kRefusal);
            SetFileAttributesW(settings_path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

TEST_F(SnapshotTest, LoadOfEmptyAndOfPlacedSlots)
{
    wchar_t status[SNAPSHOT_STATUS_CAPACITY];
    EXPECT_FALSE(snapshot_load_slot(&context_, 2, status, SNAPSHOT_STATUS_CAPACITY));
    EXPECT_STREQ(status, L"Snapshot slot 2 is empty.");
    EXPECT_EQ(saved_slot(), 2);
    place_slot(4, nullptr);
    EXPECT_FALSE(snapshot_load_slot(&context_, 4, status, SNAPSHOT_STATUS_CAPACITY));
    EXPECT_STREQ(status, kRefusal);
    EXPECT_EQ(settings_.snapshot_slot, 4);
    EXPECT_EQ(saved_slot(), 4);
    // The refusal is cut to the caller's buffer.
    wchar_t small[5];
    EXPECT_FALSE(snapshot_load_slot(&context_, 4, small, 5));
    EXPECT_STREQ(small, L"This");
    EXPECT_FALSE(snapshot_load_slot(nullptr, 1, status, SNAPSHOT_STATUS_CAPACITY));
    EXPECT_STREQ(status, L"Snapshot slot 1 is empty.");
}

}  // namespace
