// The frame rate of the Windows program as a user runs it: Portavel-game.exe
// (the program built for the synthetic game) is started under Wine in a
// folder of its own with the game in its Rom folder and AutoRunOnLoad set
// (benchmarks/wine_program.h), runs until its first statistics line (Wine may
// start cold on a loaded machine: the wait is generous) and a few seconds
// more, and is ended; its once-a-second statistics lines in audio-runtime.log
// give the guest and presented frame rates, which frame pacing should hold at
// 50.006979 frames a second, and the longest frame step of each second
// (frame_peak_ms) and the longest paint (paint_peak_ms: the bars and
// StretchDIBits of one frame). The processor time the program used (user and
// system, from the ended child's resource use) over the wall-clock time it
// ran gives the share of one core it takes. Audio is on, as a user plays:
// the program feeds DirectSound (Wine's PulseAudio driver; scripts/test.sh
// starts a PulseAudio server with a null sink), and a run in which the
// output was closed, or open and not playing, in any measured second is
// refused (benchmarks/frame_rate_log.h), since it did not do a user's work.
// Just before it is ended, its
// resident memory while it plays (VmRSS, and the peak VmHWM, of the Windows
// process from /proc; Wine's server and services not counted).
//
// Needs the Windows build (build/windows, or PORTAVEL_WINDOWS_BUILD), its
// Wine prefix (PORTAVEL_WINEPREFIX), an X display (DISPLAY, e.g. Xvfb) and a
// sound server (PULSE_SERVER, e.g. PulseAudio with a null sink); without
// either it stops at once, saying which and how to start it.
// Run by hand: build/native/benchmarks/benchmark_frontend_frame_rate_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "frame_rate_log.h"
#include "wine_program.h"

namespace {

constexpr double kPalFramesPerSecond = 50.006979;
constexpr int kRunSeconds = 8;
// The longest wait for the first statistics line: Wine starting cold.
constexpr int kStartSeconds = 120;

// Runs the program in folder until its first statistics line (at most
// kStartSeconds) and the given time after it, then ends it; *core_share is
// the processor time it used over the time it ran, *memory its resident
// memory just before it was ended.
bool run_program(const std::filesystem::path& folder, const std::string& prefix, int seconds, double* core_share,
                 WineProgramMemory* memory)
{
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = wine_program_start(folder, prefix);
    if (child < 0) {
        return false;
    }
    int status = 0;
    const auto start_bound = started + std::chrono::seconds(kStartSeconds);
    while (wine_program_statistics_lines(wine_program_log(folder)) == 0 &&
           std::chrono::steady_clock::now() < start_bound) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return false;  // it ended on its own: it could not start
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (waitpid(child, &status, WNOHANG) == child) {
        return false;
    }
    if (!wine_program_is_program(child) || !wine_program_memory(child, memory)) {
        *memory = {};
    }
    wine_program_end(child);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds_of = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    *core_share = wall > 0 ? (seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)) / wall : 0.0;
    return true;
}

void BM_FrameRateUnderWine(benchmark::State& state)
{
    const std::filesystem::path build = wine_program_setting("PORTAVEL_WINDOWS_BUILD", PORTAVEL_DEFAULT_WINDOWS_BUILD);
    const std::string prefix = wine_program_setting("PORTAVEL_WINEPREFIX", PORTAVEL_DEFAULT_WINEPREFIX);
    const std::filesystem::path program = build / "Portavel-game.exe";
    if (const std::string missing = wine_program_missing(program, WineProgramAudio::on); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    FrameRates rates{};
    double core_share = 0;
    WineProgramMemory memory{};
    for (auto _ : state) {
        const std::filesystem::path folder = wine_program_prepare_folder(program, WineProgramAudio::on);
        if (folder.empty()) {
            state.SkipWithError("cannot prepare a folder for the program");
            return;
        }
        const bool ran = run_program(folder, prefix, kRunSeconds + int(kSettlingLines), &core_share, &memory);
        const bool read = ran && frame_rate_read(wine_program_log(folder), &rates);
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        if (!ran) {
            state.SkipWithError("the program did not run under Wine");
            return;
        }
        if (!read) {
            state.SkipWithError("the program wrote too few statistics lines (did the game run?)");
            return;
        }
        if (const std::string refusal = frame_rate_refusal(rates); !refusal.empty()) {
            // Each second that did not play, as the program logged it.
            for (const std::string& line : rates.silent_lines)
                std::fprintf(stderr, "open, not playing: %s\n", line.c_str());
            state.SkipWithError(refusal.c_str());
            return;
        }
    }
    state.counters["guest_fps"] = rates.guest_fps;
    state.counters["presented_fps"] = rates.presented_fps;
    state.counters["guest_vs_pal"] = rates.guest_fps / kPalFramesPerSecond;
    state.counters["seconds_measured"] = double(rates.lines);
    state.counters["core_share"] = core_share;
    state.counters["frame_step_peak_ms"] = rates.frame_peak_ms;
    state.counters["frame_step_peak_mean_ms"] = rates.frame_peak_mean_ms;
    state.counters["paint_peak_ms"] = rates.paint_peak_ms;
    state.counters["audio_playing_share"] = double(rates.audio_playing_lines) / double(rates.lines);
    state.counters["audio_underruns"] = rates.underruns;
    // 0 when the process could not be read (not the program itself).
    state.counters["resident_mib"] = memory.rss_kib / 1024.0;
    state.counters["resident_peak_mib"] = memory.peak_kib / 1024.0;
}
BENCHMARK(BM_FrameRateUnderWine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
