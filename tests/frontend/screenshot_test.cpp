// Screenshots: the BMP bytes of known frames, the padding of odd widths, the
// file names with the frame number and the local time, the folder, and the
// capture's outcomes and status texts.
#include "frontend/screenshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

using namespace test_files;

uint32_t u32_at(const std::vector<unsigned char>& b, size_t offset)
{
    return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (static_cast<uint32_t>(b[offset + 3]) << 24);
}

uint16_t u16_at(const std::vector<unsigned char>& b, size_t offset)
{
    return static_cast<uint16_t>(b[offset] | (b[offset + 1] << 8));
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder of this test's own in the temporary folder.
class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = make_temp_folder(L"screenshot"); }
    void TearDown() override { end_temp_folder(folder_); }
    std::wstring folder_;
};

// A 3 x 2 picture: stride 12 (9 bytes and 3 zero bytes), the bottom row
// first, blue, green, red per pixel, read with a source stride of 16 bytes.
TEST_F(ScreenshotTest, HeaderAndPixelOrderOfAKnownFrame)
{
    const uint32_t pixels[8] = {
        0xFF102030, 0xFF405060, 0xFF708090, 0xDEADBEEF,  // top row, then a word past the width
        0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203, 0xDEADBEEF,  // bottom row
    };
    std::wstring path = folder_ + L"\\known.bmp";
    ASSERT_TRUE(screenshot_write_bmp(path.c_str(), pixels, 3, 2, 16));
    std::vector<unsigned char> b = read_file(path);
    ASSERT_EQ(b.size(), 54u + 24u);
    const unsigned char header[54] = {
        'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                     // file header
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,       // size, width, height, planes, bits, BI_RGB
        24, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(memcmp(b.data(), header, 54), 0);
    const unsigned char rows[24] = {
        0xC0, 0xB0, 0xA0, 0xF0, 0xE0, 0xD0, 0x03, 0x02, 0x01, 0, 0, 0,  // bottom row first
        0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0x90, 0x80, 0x70, 0, 0, 0,
    };
    EXPECT_EQ(memcmp(b.data() + 54, rows, 24), 0);
}

// The game frame needs no padding; a 1366-wide picture pads each row by two
// zero bytes to a stride of 4,100.
TEST_F(ScreenshotTest, SizesAndPadding)
{
    struct Case {
        int32_t width, height;
        uint32_t stride;
    };
    const Case cases[] = {{256, 224, 768}, {1366, 768, 4100}, {1, 1, 4}};
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * c.height);
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                pixels[static_cast<size_t>(y) * c.width + x] = 0xFF000000u | (static_cast<uint32_t>(y & 0xFF) << 16) |
                                                               (static_cast<uint32_t>(x & 0xFF) << 8) | 0x5A;
            }
        }
        // The bottom-left pixel is marked.
        pixels[static_cast<size_t>(c.height - 1) * c.width] = 0xFF112233;
        std::wstring path = folder_ + L"\\size.bmp";
        ASSERT_TRUE(screenshot_write_bmp(path.c_str(), pixels.data(), c.width, c.height, c.width * 4));
        std::vector<unsigned char> b = read_file(path);
        ASSERT_EQ(b.size(), 54u + static_cast<size_t>(c.stride) * c.height) << c.width;
        EXPECT_EQ(u32_at(b, 2), b.size());
        EXPECT_EQ(u32_at(b, 18), static_cast<uint32_t>(c.width));
        EXPECT_EQ(u32_at(b, 22), static_cast<uint32_t>(c.height));
        EXPECT_EQ(u16_at(b, 28), 24);
        EXPECT_EQ(u32_at(b, 34), c.stride * c.height);
        EXPECT_EQ(b[54], 0x33);  // blue of the bottom-left pixel
        EXPECT_EQ(b[55], 0x22);
        EXPECT_EQ(b[56], 0x11);
        // The top row is stored last; its second pixel is (x 1, y 0).
        size_t top = 54 + static_cast<size_t>(c.stride) * (c.height - 1);
        if (c.width > 1) {
            EXPECT_EQ(b[top + 3], 0x5A);
            EXPECT_EQ(b[top + 4], 0x01);
            EXPECT_EQ(b[top + 5], 0x00);
        }
        for (uint32_t pad = static_cast<uint32_t>(c.width) * 3; pad < c.stride; ++pad) {
            ASSERT_EQ(b[top + pad], 0) << c.width;
            ASSERT_EQ(b[54 + pad], 0) << c.width;
        }
    }
}

TEST_F(ScreenshotTest, RefusedArgumentsWriteNothing)
{
    const uint32_t pixel = 0xFF000000;
    std::wstring path = folder_ + L"\\refused.bmp";
    EXPECT_FALSE(screenshot_write_bmp(nullptr, &pixel, 1, 1, 4));
    EXPECT_FALSE(screenshot_write_bmp(path.c_str(), nullptr, 1, 1, 4));
    EXPECT_FALSE(screenshot_write_bmp(path.c_str(), &pixel, 0, 1, 4));
    EXPECT_FALSE(screenshot_write_bmp(path.c_str(), &pixel, 1, -1, 4));
    EXPECT_FALSE(screenshot_write_bmp(path.c_str(), &pixel, 1, 1, 0));
    EXPECT_FALSE(exists(path));
    std::wstring missing = folder_ + L"\\no-such-folder\\x.bmp";
    EXPECT_FALSE(screenshot_write_bmp(missing.c_str(), &pixel, 1, 1, 4));
    EXPECT_FALSE(screenshot_write_u32(nullptr, 1));
}

TEST_F(ScreenshotTest, WriteU32IsLittleEndian)
{
    std::wstring path = folder_ + L"\\u32.bin";
    FILE* file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(screenshot_write_u32(file, 0x01020304u));
    fclose(file);
    std::vector<unsigned char> b = read_file(path);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[3], 1);
}

TEST(ScreenshotNames, FrameNumberAndLocalTime)
{
    SYSTEMTIME time = {};
    time.wYear = 2026;
    time.wMonth = 3;
    time.wDay = 4;
    time.wHour = 5;
    time.wMinute = 6;
    time.wSecond = 7;
    time.wMilliseconds = 89;
    wchar_t name[512];
    ASSERT_TRUE(screenshot_game_frame_name(name, 512, L"C:\\P\\Screenshots", 7, &time));
    EXPECT_STREQ(name, L"C:\\P\\Screenshots\\brackwyn-frame-00000007-20260304-050607-089.bmp");
    time.wMonth = 12;
    time.wHour = 23;
    time.wMilliseconds = 999;
    ASSERT_TRUE(screenshot_full_screen_name(name, 512, L"D:\\S", 1366, 768, 123456789, &time));
    EXPECT_STREQ(name, L"D:\\S\\brackwyn-fullscreen-1366x768-frame-123456789-20261204-230607-999.bmp");
    // A name that does not fit is refused, not cut.
    EXPECT_FALSE(screenshot_game_frame_name(name, 20, L"C:\\P\\Screenshots", 7, &time));
    EXPECT_STREQ(name, L"");
}

TEST_F(ScreenshotTest, FolderJoinAndCreation)
{
    wchar_t out[SCREENSHOT_PATH_CAPACITY];
    ASSERT_TRUE(screenshot_folder(folder_.c_str(), out, SCREENSHOT_PATH_CAPACITY));
    EXPECT_EQ(std::wstring(out), folder_ + L"\\Screenshots");
    EXPECT_TRUE(GetFileAttributesW(out) & FILE_ATTRIBUTE_DIRECTORY);
    // Already there, and joined without a second separator.
    std::wstring slash = folder_ + L"/";
    ASSERT_TRUE(screenshot_folder(slash.c_str(), out, SCREENSHOT_PATH_CAPACITY));
    EXPECT_EQ(std::wstring(out), slash + L"Screenshots");
    // A file where the folder should be.
    std::wstring blocked = folder_ + L"\\blocked";
    CreateDirectoryW(blocked.c_str(), nullptr);
    FILE* file = _wfopen((blocked + L"\\Screenshots").c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_FALSE(screenshot_folder(blocked.c_str(), out, SCREENSHOT_PATH_CAPACITY));
}

// Without a core, or in full screen without the window, nothing is written
// and the status gives the failure text; the audio is not touched.
// A file that opens but whose writes fail (a pipe whose other end is gone):
// the write answers false instead of reporting a saved picture.
TEST_F(ScreenshotTest, AWriteThatFailsAfterTheFileOpenedIsRefused)
{
    const wchar_t pipe_name[] = L"\\\\.\\pipe\\portavel-screenshot-test";
    HANDLE server = CreateNamedPipeW(pipe_name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 64, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::vector<uint32_t> pixels(256 * 224, 0x00112233u);
    // The far end closes as soon as the writer has opened its file.
    struct Closer {
        HANDLE server;
        bool opened;
        static DWORD WINAPI run(void* parameter)
        {
            Closer* closer = static_cast<Closer*>(parameter);
            closer->opened = ConnectNamedPipe(closer->server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            CloseHandle(closer->server);
            return 0;
        }
    } closer = {server, false};
    HANDLE thread = CreateThread(nullptr, 0, Closer::run, &closer, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(screenshot_write_bmp(pipe_name, pixels.data(), 256, 224, 1024));
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    EXPECT_TRUE(closer.opened) << "the file did not open";
}

TEST_F(ScreenshotTest, CaptureFailureTexts)
{
    wchar_t status[SCREENSHOT_STATUS_CAPACITY];
    bool restart = true;
    ScreenshotRequest request = {};
    request.exe_folder = folder_.c_str();
    // Each says why: there is no game.
    EXPECT_FALSE(screenshot_capture(&request, status, SCREENSHOT_STATUS_CAPACITY, &restart));
    EXPECT_STREQ(status, L"Unable to save the current game-frame screenshot. No game is loaded: load and run the ROM "
                         L"first.");
    EXPECT_FALSE(restart);
    request.borderless = 1;
    EXPECT_FALSE(screenshot_capture(&request, status, SCREENSHOT_STATUS_CAPACITY, &restart));
    EXPECT_STREQ(status, L"Unable to save the fullscreen screenshot. No game is loaded: load and run the ROM first.");
    EXPECT_FALSE(screenshot_capture(nullptr, status, SCREENSHOT_STATUS_CAPACITY, nullptr));
    EXPECT_STREQ(status, L"Unable to save the current game-frame screenshot. No game is loaded: load and run the ROM "
                         L"first.");
    // A status buffer too small for the text gets what fits.
    wchar_t small[16] = L"x";
    EXPECT_FALSE(screenshot_capture(nullptr, small, 16, nullptr));
    EXPECT_STREQ(small, L"Unable to save ");
    wchar_t out[8] = L"x";
    EXPECT_FALSE(screenshot_save_game_frame(nullptr, folder_.c_str(), out, 8));
    EXPECT_STREQ(out, L"");
    EXPECT_FALSE(exists(folder_ + L"\\Screenshots"));
}

LRESULT CALLBACK red_window(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

// The borderless view writes the whole client area with its size in the
// name; a window that is not borderless is refused.
TEST_F(ScreenshotTest, FullScreenCapturesTheClientArea)
{
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = red_window;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ScreenshotTestWindow";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"ScreenshotTestWindow", L"", WS_POPUP | WS_VISIBLE, 10, 10, 66,
                                  40, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    UpdateWindow(window);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
    wchar_t out[SCREENSHOT_PATH_CAPACITY];
    EXPECT_FALSE(screenshot_save_full_screen(window, 0, 5, folder_.c_str(), out, SCREENSHOT_PATH_CAPACITY));

    ScreenshotRequest request = {};
    request.borderless = 1;
    request.main_window = window;
    request.exe_folder = folder_.c_str();
    wchar_t status[SCREENSHOT_STATUS_CAPACITY];
    ASSERT_TRUE(screenshot_capture(&request, status, SCREENSHOT_STATUS_CAPACITY, nullptr));
    std::wstring text = status;
    std::wstring prefix = L"Fullscreen screenshot saved at frame 0: " + folder_ +
                          L"\\Screenshots\\brackwyn-fullscreen-66x40-frame-00000000-";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << std::string(text.begin(), text.end());
    std::wstring path = text.substr(text.find(L": ") + 2);
    std::vector<unsigned char> b = read_file(path);
    ASSERT_EQ(b.size(), 54u + 200u * 40u);  // 66 x 3 = 198, padded to 200
    EXPECT_EQ(u32_at(b, 18), 66u);
    EXPECT_EQ(b[54], 0x00);  // blue, green, red of the bottom-left pixel
    EXPECT_EQ(b[55], 0x00);
    EXPECT_EQ(b[56], 0xFF);
    EXPECT_EQ(b[54 + 198], 0);
    DestroyWindow(window);
}

}  // namespace
