// The headline figure: the synthetic game (tests/images/game.s), recompiled
// through the analysis, run headless through core_run_frame with the pad
// moving the player, as frames per second and as a multiple of real time
// (50.006979 PAL frames a second). Each measured frame is a busy one: the
// NMI handler's DMA of OAM, VRAM and CGRAM, the main loop's multiplications
// and division, 25 sprites, BG1 and BG2 with offset-per-tile, and the
// recompiled sound program with a voice playing on the S-DSP.
//
// Beside the time, the machine's own counts per frame: dispatch steps, and,
// where valgrind is installed, the instructions a frame costs by callgrind
// (stable from run to run, unlike the time on a shared machine). For those
// the benchmark runs itself under callgrind twice, for a short and a long
// fixed number of frames (`--run-frames N`), and divides the difference by
// the frames between them, so creation and warm-up drop out.
//
// And the memory of a native process running the core: the benchmark starts
// itself for the warm-up and a fixed number of frames (`--run-frames N`) and
// reports the peak resident size of that process (ru_maxrss of the ended
// child): the executable with its generated program, the libraries, the
// image read from its file and everything core_create allocates.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/static_core.h"
#include "game_image.h"
#include "tests/image_file.h"

namespace {

constexpr double kPalFramesPerSecond = 21281370.0 / 425568.0;  // 50.006979
constexpr uint32_t kWarmUpFrames = 8;  // start-up, then pictures on screen
constexpr uint32_t kShortRunFrames = 10;
constexpr uint32_t kLongRunFrames = 40;

// The path of this executable, for running it again under valgrind.
std::string self_path;

// The pad of frame n after the warm-up: the player turns round every 64
// frames (right, down, left, up), running now and then.
uint16_t pad_of(uint32_t frame)
{
    static const uint16_t kPads[4] = {0x0100, 0x0400, 0x0200, 0x0800};
    return static_cast<uint16_t>(kPads[(frame >> 6) & 3] | ((frame & 32) ? 0x8000 : 0));
}

void report(benchmark::State& state)
{
    const double frames = static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(frames / kPalFramesPerSecond, benchmark::Counter::kIsRate);
}

// One frame per iteration, the pad turning the player round every 64 frames
// (right, down, left, up, each with B now and then). The audio FIFO is
// emptied as a frontend would, so that it never overflows.
void BM_GameFrame(benchmark::State& state)
{
    const std::vector<uint8_t> image = test_read_image(game_image_path);
    StaticCore* core = nullptr;
    char error[256] = {};
    if (!core_create(&core, image.data(), image.size(), error, sizeof error)) {
        state.SkipWithError(error);
        return;
    }
    static SdspFrame audio[CORE_AUDIO_FIFO_FRAMES];
    bool ok = core_run_frame(core, 0, kWarmUpFrames, nullptr, nullptr, nullptr) != 0;
    const uint64_t steps_before = core->dispatch_total;
    uint32_t frame = 0;
    for (auto _ : state) {
        if (!ok)
            break;
        ok = core_run_frame(core, pad_of(frame), 1, nullptr, nullptr, nullptr) != 0;
        core_read_audio(core, audio, CORE_AUDIO_FIFO_FRAMES);
        ++frame;
    }
    if (!ok)
        state.SkipWithError(core_last_error(core));
    report(state);
    if (frame > 0)
        state.counters["dispatch_steps_per_frame"] = static_cast<double>(core->dispatch_total - steps_before) / frame;
    core_destroy(core);
}
BENCHMARK(BM_GameFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The instructions callgrind counts for a run of `frames` frames of this
// executable, or 0 when valgrind cannot run it.
double callgrind_instructions(uint32_t frames)
{
    const std::string command = "valgrind --tool=callgrind --callgrind-out-file=/dev/null '" + self_path +
                                "' --run-frames " + std::to_string(frames) + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return 0;
    double collected = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const char* at = std::strstr(line, "Collected : ");
        if (at != nullptr)
            collected = std::strtod(at + 12, nullptr);
    }
    return pclose(pipe) == 0 ? collected : 0;
}

void BM_GameInstructionsPerFrame(benchmark::State& state)
{
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("valgrind is not installed");
        return;
    }
    double per_frame = 0;
    for (auto _ : state) {
        const double short_run = callgrind_instructions(kShortRunFrames);
        const double long_run = callgrind_instructions(kLongRunFrames);
        if (short_run == 0 || long_run <= short_run) {
            state.SkipWithError("callgrind did not count the runs");
            return;
        }
        per_frame = (long_run - short_run) / (kLongRunFrames - kShortRunFrames);
    }
    state.counters["instructions_per_frame"] = per_frame;
}
BENCHMARK(BM_GameInstructionsPerFrame)->Unit(benchmark::kSecond)->Iterations(1);

// The peak resident size, in KiB, of this executable run for the warm-up and
// `frames` frames, or 0 when the run failed.
double resident_peak_kib(uint32_t frames)
{
    const std::string count = std::to_string(frames);
    const pid_t child = fork();
    if (child < 0)
        return 0;
    if (child == 0) {
        execl(self_path.c_str(), self_path.c_str(), "--run-frames", count.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return double(usage.ru_maxrss);
}

// The argument is the number of frames after the warm-up: the peak should
// not grow with it.
void BM_GameResidentMemory(benchmark::State& state)
{
    double peak_kib = 0;
    for (auto _ : state) {
        peak_kib = resident_peak_kib(static_cast<uint32_t>(state.range(0)));
        if (peak_kib == 0) {
            state.SkipWithError("the run of the game failed");
            return;
        }
    }
    state.counters["resident_peak_mib"] = peak_kib / 1024.0;
}
BENCHMARK(BM_GameResidentMemory)->Arg(0)->Arg(3000)->Unit(benchmark::kSecond)->Iterations(1);

// `--run-frames N`: the warm-up and N frames, as the measured loop runs them.
int run_frames(uint32_t frames)
{
    const std::vector<uint8_t> image = test_read_image(game_image_path);
    StaticCore* core = nullptr;
    char error[256] = {};
    if (!core_create(&core, image.data(), image.size(), error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    static SdspFrame audio[CORE_AUDIO_FIFO_FRAMES];
    bool ok = core_run_frame(core, 0, kWarmUpFrames, nullptr, nullptr, nullptr) != 0;
    for (uint32_t frame = 0; ok && frame < frames; ++frame) {
        ok = core_run_frame(core, pad_of(frame), 1, nullptr, nullptr, nullptr) != 0;
        core_read_audio(core, audio, CORE_AUDIO_FIFO_FRAMES);
    }
    if (!ok)
        std::fprintf(stderr, "%s\n", core_last_error(core));
    core_destroy(core);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    self_path = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "--run-frames") == 0)
        return run_frames(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
