// Shared helpers of the static core API and diagnostics tests: the power_on
// test image, a core that frees itself, frames fed straight into the S-DSP
// output ring, and the diagnostic log read back as CR LF lines.
#pragma once

#include "core/machine.h"
#include "core/static_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "power_on_image.h"

namespace core_test {

// The power_on image: reset at $00:8123 (BRA to itself), interrupts at $8125.
inline constexpr uint32_t kResetAddress = 0x008123;
inline constexpr uint32_t kResetKey = (kResetAddress << 3) | 7;  // emulation mode: 0x0004091F

inline std::vector<uint8_t> load_power_on_image()
{
    std::ifstream in(power_on_image_path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CoreDeleter {
    void operator()(StaticCore* core) const { core_destroy(core); }
};
using CorePtr = std::unique_ptr<StaticCore, CoreDeleter>;

// A core made from the power_on image; fails the test when creation fails.
inline CorePtr create_power_on_core()
{
    const std::vector<uint8_t> rom = load_power_on_image();
    StaticCore* core = nullptr;
    char error[256] = "untouched";
    const int created = core_create(&core, rom.data(), rom.size(), error, sizeof error);
    EXPECT_EQ(created, 1) << error;
    EXPECT_STREQ(error, "");
    return CorePtr(core);
}

// Put n frames into the S-DSP output ring as the S-DSP would: frame i is
// {first + i, -(first + i)}, known unless it is the frame unknown_at.
inline void feed_sdsp_frames(Machine* machine, uint32_t n, int16_t first, int64_t unknown_at = -1)
{
    Sdsp& dsp = machine->apu.sdsp;
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_LT(dsp.out_count, SDSP_RING_FRAMES);
        const int16_t value = static_cast<int16_t>(first + static_cast<int16_t>(i));
        dsp.out_frames[dsp.out_write] = SdspFrame{value, static_cast<int16_t>(-value)};
        dsp.out_known[dsp.out_write] = static_cast<int64_t>(i) == unknown_at ? 0 : 1;
        dsp.out_write = (dsp.out_write + 1) & (SDSP_RING_FRAMES - 1);
        dsp.out_count++;
    }
}

// The text split at CR LF. Sets *bare_line_feed when a LF comes without CR
// before it, and *ends_with_crlf when the text ends with CR LF.
inline std::vector<std::string> split_crlf(const std::string& text, bool* bare_line_feed = nullptr,
                                           bool* ends_with_crlf = nullptr)
{
    std::vector<std::string> lines;
    std::string line;
    bool bare = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            lines.push_back(line);
            line.clear();
            ++i;
        } else {
            if (text[i] == '\n')
                bare = true;
            line += text[i];
        }
    }
    const bool crlf = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    if (!line.empty() || !crlf)
        lines.push_back(line);
    if (bare_line_feed != nullptr)
        *bare_line_feed = bare;
    if (ends_with_crlf != nullptr)
        *ends_with_crlf = crlf;
    return lines;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a log as key/value pairs in file order (the whole line as the
// key when it has no '=').
inline std::vector<std::pair<std::string, std::string>> key_values(const std::vector<std::string>& lines)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            out.emplace_back(line, "");
        else
            out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

// A folder of its own under the temporary folder, removed again at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("portavel-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + name);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    // A UTF-8 path of a file in the folder.
    std::string utf8(const std::filesystem::path& name) const
    {
        const std::u8string text = (path_ / name).u8string();
        return std::string(text.begin(), text.end());
    }

private:
    std::filesystem::path path_;
};

} // namespace core_test
