// The time from starting the Windows program to its first frame, as a user
// waits for it: Portavel-game.exe (the program built for the synthetic game)
// is started under Wine in a folder of its own with the game in its Rom
// folder and AutoRunOnLoad set (benchmarks/wine_program.h): it starts, makes
// its window, finds and loads the game (the image's digest and copy, the
// machine's power-on), runs it and steps its first frame. The end is what the
// program itself reports: its first statistics line in audio-runtime.log,
// written at the end of the first frame step, just before that frame's paint
// is asked for. The clock runs from the start of `wine` to the moment the
// line is seen (the log is looked at every 5 ms).
//
// Two figures, as Wine starts in two ways:
//   cold  no wineserver runs for the prefix: the server, Wine's services and
//         its desktop start with the program (a user's first start after a
//         while). The files Wine reads are in the page cache from earlier
//         runs: this is not a cold start of the machine itself.
//   warm  a wineserver kept running for the prefix, after one start of the
//         program that is not measured (a start right after another, as in
//         the tests).
//
// The runs take a Wine prefix of their own (build/start-up-wineprefix, or
// PORTAVEL_START_UP_WINEPREFIX), made on the first run with the test
// settings of scripts/test.sh (no crash dialog, windows not managed: Xvfb has
// no window manager), because the cold runs end the prefix's wineserver
// before each start and so must not share it with anything else.
//
// Needs the Windows build (build/windows, or PORTAVEL_WINDOWS_BUILD) and an
// X display (DISPLAY, e.g. Xvfb).
// Run by hand: build/native/benchmarks/benchmark_frontend_start_up_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "wine_program.h"

namespace {

// The longest wait for the first frame: Wine starting cold on a loaded machine.
constexpr int kStartSeconds = 120;
constexpr int kRuns = 5;
// Written into a prefix once its test settings are set.
constexpr const char* kSettingsMark = ".portavel-test-settings";

// Makes the prefix when it does not exist yet, with the test settings; the
// server it leaves is ended. False when any step fails.
bool prepare_prefix(const std::string& prefix)
{
    std::error_code error;
    std::filesystem::create_directories(prefix, error);
    if (error) {
        return false;
    }
    if (!std::filesystem::exists(std::filesystem::path(prefix) / "system.reg") &&
        !wine_program_run_tool(prefix, {"wineboot", "-i"})) {
        return false;
    }
    const std::filesystem::path mark = std::filesystem::path(prefix) / kSettingsMark;
    if (!std::filesystem::exists(mark)) {
        if (!wine_program_run_tool(prefix, {"wine", "reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v",
                                            "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"}) ||
            !wine_program_run_tool(prefix, {"wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v",
                                            "Managed", "/t", "REG_SZ", "/d", "N", "/f"})) {
            return false;
        }
        std::ofstream(mark).put('\n');
    }
    wine_program_end_server(prefix);
    return true;
}

// One start of the program in a fresh folder: the seconds from its start to
// its first statistics line into *seconds. Ends the program and removes the
// folder. Empty on success, else what went wrong.
std::string time_first_frame(const std::filesystem::path& program, const std::string& prefix, double* seconds)
{
    const std::filesystem::path folder = wine_program_prepare_folder(program, WineProgramAudio::off);
    if (folder.empty()) {
        return "cannot prepare a folder for the program";
    }
    const std::filesystem::path log = wine_program_log(folder);
    std::string failure;
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = wine_program_start(folder, prefix);
    if (child < 0) {
        failure = "cannot start wine";
    } else {
        const auto bound = started + std::chrono::seconds(kStartSeconds);
        int status = 0;
        for (;;) {
            std::error_code error;
            if (std::filesystem::file_size(log, error) > 0 && !error && wine_program_statistics_lines(log) > 0) {
                *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                break;
            }
            if (waitpid(child, &status, WNOHANG) == child) {
                failure = "the program ended before its first frame";
                break;
            }
            if (std::chrono::steady_clock::now() > bound) {
                failure = "no first frame within " + std::to_string(kStartSeconds) + " s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        wine_program_end(child);
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return failure;
}

void BM_StartUpToFirstFrame(benchmark::State& state, bool cold)
{
    const std::filesystem::path build = wine_program_setting("PORTAVEL_WINDOWS_BUILD", PORTAVEL_DEFAULT_WINDOWS_BUILD);
    const std::string prefix =
        wine_program_setting("PORTAVEL_START_UP_WINEPREFIX", PORTAVEL_DEFAULT_START_UP_WINEPREFIX);
    const std::filesystem::path program = build / "Portavel-game.exe";
    if (const std::string missing = wine_program_missing(program, WineProgramAudio::off); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    if (!prepare_prefix(prefix)) {
        state.SkipWithError(("cannot make the Wine prefix " + prefix).c_str());
        return;
    }
    std::string failure;
    double seconds = 0;
    if (!cold) {
        // A server kept running, and the program started once in it.
        if (!wine_program_run_tool(prefix, {"wineserver", "-p"})) {
            state.SkipWithError("cannot start a persistent wineserver");
            return;
        }
        failure = time_first_frame(program, prefix, &seconds);
    }
    double fastest = 0, slowest = 0;
    for (auto _ : state) {
        if (!failure.empty()) {
            break;
        }
        if (cold) {
            wine_program_end_server(prefix);
        }
        failure = time_first_frame(program, prefix, &seconds);
        state.SetIterationTime(seconds);
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
        slowest = std::max(slowest, seconds);
    }
    wine_program_end_server(prefix);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["fastest_s"] = fastest;
    state.counters["slowest_s"] = slowest;
}
BENCHMARK_CAPTURE(BM_StartUpToFirstFrame, cold, true)
    ->Iterations(kRuns)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_StartUpToFirstFrame, warm, false)
    ->Iterations(kRuns)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
