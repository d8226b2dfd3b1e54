// The frame-rate benchmark's judgement of a run from the program's log: a
// run is measured only when the sound output was open and playing in every
// second after the settling ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchmarks/frame_rate_log.h"

namespace {

// One statistics line as the program writes it, with only what the reading
// looks at.
std::string second(int frame, int open, int playing, int underruns = 0)
{
    return "frame=" + std::to_string(frame) + " open=" + std::to_string(open) +
           " paused=0 playing=" + std::to_string(playing) + " priming=" + std::to_string(open && !playing) +
           " underruns=" + std::to_string(underruns) +
           " guest_fps=50.000 presented_fps=50.000 frame_peak_ms=20.000 paint_peak_ms=1.000";
}

FrameRates read_log(const std::vector<std::string>& lines)
{
    // In the test's own working folder; written afresh and removed.
    const std::filesystem::path log = "frame_rate_log_test.log";
    {
        std::ofstream out(log, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    FrameRates rates{};
    EXPECT_TRUE(frame_rate_read(log, &rates));
    std::filesystem::remove(log);
    return rates;
}

TEST(FrameRateLog, RefusesEverySecondThatDidNotPlay)
{
    // The settling seconds may be anything: the load primes the output.
    const std::string settling[] = {second(1, 1, 0), second(50, 1, 0)};
    struct Case {
        const char* name;
        std::vector<std::string> measured;
        const char* refusal;  // the start of it; empty: the run is measured
        size_t silent;
    } cases[] = {
        {"every second playing", {second(100, 1, 1), second(150, 1, 1), second(200, 1, 1)}, "", 0},
        {"one second open and priming",
         {second(100, 1, 1), second(150, 1, 0), second(200, 1, 1)},
         "the program's audio output was open but not playing in 1 of 3 seconds measured",
         1},
        {"the last second open, not playing",
         {second(100, 1, 1), second(150, 1, 1), second(200, 1, 0)},
         "the program's audio output was open but not playing in 1 of 3 seconds measured",
         1},
        {"one second closed", {second(100, 1, 1), second(150, 0, 0), second(200, 1, 1)},
         "the program's audio output was not open in 1 of 3 seconds measured", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines(std::begin(settling), std::end(settling));
        lines.insert(lines.end(), c.measured.begin(), c.measured.end());
        const FrameRates rates = read_log(lines);
        EXPECT_EQ(rates.lines, 3u);
        EXPECT_EQ(rates.silent_lines.size(), c.silent);
        const std::string refusal = frame_rate_refusal(rates);
        if (*c.refusal == '\0')
            EXPECT_EQ(refusal, "");
        else
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
    }
}

TEST(FrameRateLog, KeepsTheLinesOfTheSilentSecondsAndCountsUnderrunsAfterSettling)
{
    const FrameRates rates = read_log({second(1, 1, 0, 0), second(50, 1, 1, 2), second(100, 1, 1, 2),
                                       second(150, 1, 0, 3), second(200, 1, 1, 5)});
    ASSERT_EQ(rates.silent_lines.size(), 1u);
    EXPECT_EQ(rates.silent_lines[0].rfind("frame=150 open=1 ", 0), 0u);
    EXPECT_EQ(rates.audio_playing_lines, 2u);
    EXPECT_EQ(rates.underruns, 3.0);
}

}  // namespace
