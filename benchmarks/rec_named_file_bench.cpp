// What refusing a named file costs: named_file on each kind of file that is
// not an image (a 4 GiB sparse file, a FIFO with no writer, a directory, a
// device) and on the 1 MiB image it reads, then the recompiler itself run
// on them with the supported program's data, as the build and run.sh run
// it: its time and the peak resident size of the process (the counter
// peak_kib), which must stay that of reading the data, not of the file.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recompiler/named_file.h"

extern char** environ;

namespace {

constexpr uint64_t kImageSize = 1048576;

// The files, made once in a folder of their own.
struct Files {
    std::string folder;
    std::string sparse, fifo, directory, image;

    // Removed when the benchmark ends.
    ~Files()
    {
        for (const std::string& path : {sparse, fifo, image, folder + "/out/figures.report"})
            unlink(path.c_str());
        for (const std::string& path : {directory, folder + "/out", folder})
            rmdir(path.c_str());
    }
};

const Files& files()
{
    static Files made = [] {
        Files f;
        char pattern[] = "/tmp/portavel-named-file-XXXXXX";
        f.folder = mkdtemp(pattern) ? pattern : "/tmp";
        f.sparse = f.folder + "/sparse.sfc";
        f.fifo = f.folder + "/fifo.sfc";
        f.directory = f.folder + "/folder.sfc";
        f.image = f.folder + "/image.sfc";
        if (std::FILE* out = std::fopen(f.sparse.c_str(), "wb")) {
            std::fclose(out);
            if (truncate(f.sparse.c_str(), off_t(1) << 32) != 0)
                std::perror("truncate");
        }
        mkfifo(f.fifo.c_str(), 0600);
        mkdir(f.directory.c_str(), 0700);
        if (std::FILE* out = std::fopen(f.image.c_str(), "wb")) {
            std::vector<uint8_t> bytes(kImageSize, 0xEA);
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        return f;
    }();
    return made;
}

const std::string& path_of(int which)
{
    const Files& f = files();
    static const std::string kDevice = "/dev/zero";
    const std::string* paths[] = {&f.sparse, &f.fifo, &f.directory, &kDevice, &f.image};
    return *paths[which];
}

const char* const kNames[] = {"sparse_4GiB", "fifo", "directory", "device", "image_1MiB"};

void BM_NamedFileOpenAndRead(benchmark::State& state)
{
    const std::string& path = path_of(int(state.range(0)));
    std::vector<uint8_t> buffer(kImageSize);
    uint64_t read = 0;
    for (auto _ : state) {
        NamedFile file{};
        uint64_t got = 0;
        if (named_file_open(&file, path.c_str(), kImageSize))
            named_file_read(&file, buffer.data(), kImageSize, &got);
        named_file_close(&file);
        read += got;
        benchmark::DoNotOptimize(file.result);
    }
    state.SetLabel(kNames[state.range(0)]);
    state.counters["bytes_read"] = benchmark::Counter(double(read), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NamedFileOpenAndRead)->DenseRange(0, 4);

// The recompiler on the file, with the supported program's data, as one
// process: its peak resident size in KiB.
void BM_RecompilerRefuses(benchmark::State& state)
{
    const std::string& image = path_of(int(state.range(0)));
    std::vector<std::string> arguments = {PORTAVEL_RECOMPILE_TOOL};
    std::vector<std::string> data;
    if (DIR* folder = opendir(PORTAVEL_PROGRAM_DATA)) {
        while (dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                data.push_back(std::string(PORTAVEL_PROGRAM_DATA) + "/" + name);
        }
        closedir(folder);
    }
    for (const std::string& file : data) {
        arguments.push_back("--facts");
        arguments.push_back(file);
    }
    const std::string out = files().folder + "/out";
    mkdir(out.c_str(), 0700);
    for (const char* word : {"--image", image.c_str(), "--output-dir", out.c_str()})
        arguments.push_back(word);
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    long peak = 0;
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the recompiler");
            break;
        }
        int status = 0;
        rusage usage = {};
        wait4(child, &status, 0, &usage);
        peak = usage.ru_maxrss > peak ? usage.ru_maxrss : peak;
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetLabel(kNames[state.range(0)]);
    state.counters["peak_kib"] = double(peak);
}
BENCHMARK(BM_RecompilerRefuses)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
