// What the benchmarks of the Windows program under Wine share: the program
// built for the synthetic game (Portavel-game.exe of the Windows build) is
// copied into a folder of its own (mkdtemp: two runs at once share no file),
// with the game in its Rom folder and settings that run it at once, and
// started there under Wine in a given prefix, whose own wineserver serves it.
// The program writes a statistics line to audio-runtime.log beside itself at
// the end of its first frame step and about once a second after it; those
// lines are what the benchmarks wait for and read.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "game_image.h"

// The value of the environment variable name, or fallback when it is unset
// or empty.
inline std::string wine_program_setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Whether the program's audio output is on, as a user plays (it needs a
// sound server under Wine, e.g. PulseAudio with a null sink), or off.
enum class WineProgramAudio { off, on };

// Why the program cannot be run here (empty when it can): no Windows build
// of it, no X display for Wine's windows, or with audio on no sound server;
// scripts/desktop_check.sh says which service is missing and how to start it.
inline std::string wine_program_missing(const std::filesystem::path& program, WineProgramAudio audio)
{
    if (!std::filesystem::exists(program))
        return "no Windows build of the game program at " + program.string();
    std::string command = "bash '" PORTAVEL_DESKTOP_CHECK "' display";
    if (audio == WineProgramAudio::on)
        command += " sound";
    FILE* check = popen(command.c_str(), "r");
    if (check == nullptr)
        return "cannot run " PORTAVEL_DESKTOP_CHECK;
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, check) != nullptr)
        said += buffer;
    const int status = pclose(check);
    if (status == 0)
        return "";
    // Its lines "skipped: ...", one for each service missing, as one text.
    std::string why;
    for (size_t at = 0; at < said.size();) {
        size_t end = said.find('\n', at);
        if (end == std::string::npos)
            end = said.size();
        std::string line = said.substr(at, end - at);
        if (line.rfind("skipped: ", 0) == 0)
            line.erase(0, 9);
        if (!line.empty())
            why += (why.empty() ? "" : "; and ") + line;
        at = end + 1;
    }
    return why.empty() ? "the check of the X display and the sound server failed" : why;
}

// Makes a fresh folder under the temporary directory holding Portavel.exe
// (a copy of program), Rom/game.sfc and a settings.ini that skips the
// Welcome window, runs the game as soon as it is loaded, paces frames at the
// PAL rate and turns audio on or off. An empty path when any of it fails
// (what was made is removed).
inline std::filesystem::path wine_program_prepare_folder(const std::filesystem::path& program,
                                                         WineProgramAudio audio)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "portavel-wine-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    const std::filesystem::path folder = pattern;
    std::error_code error;
    std::ofstream settings;
    if (std::filesystem::create_directories(folder / "Rom", error);
        !error && std::filesystem::copy_file(program, folder / "Portavel.exe", error) &&
        std::filesystem::copy_file(game_image_path, folder / "Rom" / "game.sfc", error))
        settings.open(folder / "settings.ini", std::ios::binary);
    settings << "[General]\r\nWelcomeShown=1\r\nAutoRunOnLoad=1\r\nPalFrameLock=1\r\n[Audio]\r\nEnabled="
             << (audio == WineProgramAudio::on ? "1" : "0") << "\r\n";
    settings.close();
    if (error || !settings) {
        std::filesystem::remove_all(folder, error);
        return {};
    }
    return folder;
}

// The statistics log of the program started in folder.
inline std::filesystem::path wine_program_log(const std::filesystem::path& folder)
{
    return folder / "audio-runtime.log";
}

// The statistics lines the log holds so far (none while it does not exist).
inline size_t wine_program_statistics_lines(const std::filesystem::path& log)
{
    std::ifstream in(log);
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line))
        lines += line.find("guest_fps=") != std::string::npos;
    return lines;
}

// Sets the child's environment for Wine in prefix: its messages off, and no
// Mono or Gecko installer asked for should the prefix be brought up to date.
inline void wine_program_child_environment(const std::string& prefix)
{
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=", 1);
}

// Starts Portavel.exe of folder under Wine in prefix, in that folder; the
// child's id, or -1. The child is the Windows process itself (the wine
// script and loader replace themselves with it).
inline pid_t wine_program_start(const std::filesystem::path& folder, const std::string& prefix)
{
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    if (chdir(folder.c_str()) != 0) {
        _exit(127);
    }
    wine_program_child_environment(prefix);
    execlp("wine", "wine", "Portavel.exe", static_cast<char*>(nullptr));
    _exit(127);
}

// Ends the program: asked first, killed after five seconds.
inline void wine_program_end(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
        return;
    }
    kill(child, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
}

// Runs a Wine tool in prefix with the given arguments (no shell between) and
// waits for it; true when it ran and ended with 0.
inline bool wine_program_run_tool(const std::string& prefix, const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // Its output (Wine's notes, reg's confirmations) is not the benchmark's.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        wine_program_child_environment(prefix);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ends the wineserver of prefix (and every Wine process it serves) and waits
// until it is gone; a prefix with no server running is left as it is.
inline void wine_program_end_server(const std::string& prefix)
{
    wine_program_run_tool(prefix, {"wineserver", "-k"});
    wine_program_run_tool(prefix, {"wineserver", "-w"});
}

// The resident memory of a running process from /proc: VmRSS (now) and
// VmHWM (its peak), in KiB. False when the process or the fields are gone.
struct WineProgramMemory {
    double rss_kib;
    double peak_kib;
};

inline bool wine_program_memory(pid_t process, WineProgramMemory* memory)
{
    std::ifstream in("/proc/" + std::to_string(process) + "/status");
    std::string line;
    *memory = {};
    bool rss = false, peak = false;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            memory->rss_kib = std::atof(line.c_str() + 6);
            rss = true;
        } else if (line.rfind("VmHWM:", 0) == 0) {
            memory->peak_kib = std::atof(line.c_str() + 6);
            peak = true;
        }
    }
    return rss && peak;
}

// True when process is the Windows program itself (its command line names
// Portavel.exe), so that its memory is the program's and not a loader's.
inline bool wine_program_is_program(pid_t process)
{
    std::ifstream in("/proc/" + std::to_string(process) + "/cmdline", std::ios::binary);
    const std::string command_line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return command_line.find("Portavel.exe") != std::string::npos;
}
