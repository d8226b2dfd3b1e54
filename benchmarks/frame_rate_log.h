// The frame-rate benchmark's reading of the program's audio-runtime.log: the
// rates and peaks of the seconds measured, and whether the run did a user's
// work (its sound output open and playing in every one of them).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The first statistics lines cover the load and the first frames.
inline constexpr size_t kSettlingLines = 2;

struct FrameRates {
    double guest_fps;
    double presented_fps;
    double frame_peak_ms;       // the longest frame step of any second measured
    double frame_peak_mean_ms;  // the mean of the seconds' longest frame steps
    double paint_peak_ms;       // the longest paint (StretchDIBits and the bars) of any second
    size_t lines;
    size_t audio_open_lines;     // seconds with the audio output open
    size_t audio_playing_lines;  // of those, the seconds it was playing
    double underruns;            // underruns counted over the seconds measured
    // The lines of the seconds whose output was open and not playing, as the
    // program wrote them (what it was doing shows in them).
    std::vector<std::string> silent_lines;
};

inline double frame_rate_field(const std::string& line, const char* name)
{
    const size_t at = line.find(name);
    return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + std::strlen(name));
}

// The statistics lines of log after the settling ones, summed up in *rates;
// false when it holds no line past them.
inline bool frame_rate_read(const std::filesystem::path& log, FrameRates* rates)
{
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> samples;
    while (std::getline(in, line)) {
        if (line.find("guest_fps=") != std::string::npos && line.find("presented_fps=") != std::string::npos)
            samples.push_back(line);
    }
    if (samples.size() <= kSettlingLines) {
        return false;
    }
    *rates = {};
    for (size_t i = kSettlingLines; i < samples.size(); ++i) {
        rates->guest_fps += frame_rate_field(samples[i], "guest_fps=");
        rates->presented_fps += frame_rate_field(samples[i], "presented_fps=");
        const double peak = frame_rate_field(samples[i], "frame_peak_ms=");
        rates->frame_peak_mean_ms += peak;
        rates->frame_peak_ms = std::max(rates->frame_peak_ms, peak);
        rates->paint_peak_ms = std::max(rates->paint_peak_ms, frame_rate_field(samples[i], "paint_peak_ms="));
        const bool open = samples[i].find(" open=1 ") != std::string::npos;
        const bool playing = samples[i].find(" playing=1 ") != std::string::npos;
        rates->audio_open_lines += open;
        rates->audio_playing_lines += open && playing;
        if (open && !playing)
            rates->silent_lines.push_back(samples[i]);
        rates->lines += 1;
    }
    rates->underruns =
        frame_rate_field(samples.back(), "underruns=") - frame_rate_field(samples[kSettlingLines - 1], "underruns=");
    rates->guest_fps /= double(rates->lines);
    rates->presented_fps /= double(rates->lines);
    rates->frame_peak_mean_ms /= double(rates->lines);
    return true;
}

// Why the run is refused (empty when it is not): a second with the output
// closed, or open and not playing; either way it did not do a user's work.
inline std::string frame_rate_refusal(const FrameRates& rates)
{
    if (rates.audio_open_lines != rates.lines)
        return "the program's audio output was not open in " + std::to_string(rates.lines - rates.audio_open_lines) +
               " of " + std::to_string(rates.lines) +
               " seconds measured (is a sound server running? PULSE_SERVER)";
    if (rates.audio_playing_lines != rates.lines)
        return "the program's audio output was open but not playing in " +
               std::to_string(rates.lines - rates.audio_playing_lines) + " of " + std::to_string(rates.lines) +
               " seconds measured (their lines are printed above)";
    return "";
}
