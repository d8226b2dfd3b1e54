// One program run from power-on twice, with the fast paths and in the
// reference mode (every tick and every dot on its own, the APU cycle by
// cycle, no memo), frame by frame with the same scripted pad, the two
// compared after every frame: the picture with its known bits, the audio
// the frame gave out, the memories with their known bits, the master
// clock, the cycle totals, the event digest, the trace, every stop record
// and the frame's status. The first frame that differs fails the run, naming what differs.
//
// Linked once per program (recompiler/mode_comparison.cmake):
//
//   <runner> --image IMAGE --frames N      compare N frames (fewer when both
//                                          runs stop in the same frame)
//   <runner> --skip REASON                 report the test skipped
#include "core/machine.h"
#include "core/static_core.h"
#include "tests/image_file.h"
#include "tests/recompiler/machine_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using machine_facts::Fingerprint;

// What the command line asks for.
struct ComparisonOptions {
    std::string image;
    std::string skip;  // the reason the test is skipped, or empty
    int frames = 0;
};

// What one frame of one run leaves to be seen.
struct FrameRecord {
    int ran = 0;                         // core_run_frame's answer
    std::string text;                    // the stop text after a stop
    machine_facts::MachineFacts facts{};
    machine_facts::MachineMemories memories{};
    uint64_t trace = 0;
    uint64_t audio = 0;                  // the frames core_read_audio gave out
    uint64_t audio_frames = 0;
    uint64_t dispatch_total = 0;
    FrameStatus status{};
};

struct ModeRun {
    StaticCore* core = nullptr;
    std::vector<SdspFrame> audio = std::vector<SdspFrame>(CORE_AUDIO_FIFO_FRAMES);

    ModeRun(const std::vector<uint8_t>& image, bool reference_mode)
    {
        char error[256] = {};
        if (!core_create(&core, image.data(), image.size(), error, sizeof error)) {
            ADD_FAILURE() << "the core: " << error;
            return;
        }
        core_set_reference_mode(core, reference_mode);
    }
    ~ModeRun() { core_destroy(core); }

    FrameRecord frame(int call)
    {
        FrameRecord r;
        r.ran = core_run_frame(core, machine_facts::scripted_pad(call), 1, nullptr, nullptr, &r.status);
        if (!r.ran)
            r.text = core_last_error(core);
        const uint64_t got = core_read_audio(core, audio.data(), audio.size());
        Fingerprint f;
        f.bytes(audio.data(), got * sizeof(SdspFrame));
        r.audio = f.value;
        r.audio_frames = got;
        const Machine* m = core->machine;
        r.facts = machine_facts::facts_of(m);
        r.memories = machine_facts::memories_of(m);
        r.trace = machine_facts::trace_digest(m);
        r.dispatch_total = core->dispatch_total;
        return r;
    }
};

// Each figure that differs, named, with both values.
std::string differences(const FrameRecord& fast, const FrameRecord& reference)
{
    std::string out;
    auto figure = [&](const char* name, uint64_t a, uint64_t b) {
        if (a != b)
            out += std::string("\n  ") + name + ": " + std::to_string(a) + " with the fast paths, " +
                   std::to_string(b) + " in the reference mode";
    };
    figure("the run's answer", static_cast<uint64_t>(fast.ran), static_cast<uint64_t>(reference.ran));
    if (fast.text != reference.text)
        out += "\n  the stop text: \"" + fast.text + "\" with the fast paths, \"" + reference.text +
               "\" in the reference mode";
    figure("the published frame", fast.facts.picture, reference.facts.picture);
    figure("the PCM digest", fast.facts.pcm, reference.facts.pcm);
    figure("the S-DSP frames", fast.facts.pcm_frames, reference.facts.pcm_frames);
    figure("the audio read", fast.audio, reference.audio);
    figure("the audio frames read", fast.audio_frames, reference.audio_frames);
    figure("the event digest", fast.facts.events, reference.facts.events);
    figure("the event count", fast.facts.event_count, reference.facts.event_count);
    figure("the master clock", fast.facts.master_clock, reference.facts.master_clock);
    figure("the S-CPU cycles", fast.facts.scpu_cycles, reference.facts.scpu_cycles);
    figure("the S-SMP cycles", fast.facts.ssmp_cycles, reference.facts.ssmp_cycles);
    figure("the dispatch steps", fast.dispatch_total, reference.dispatch_total);
    figure("the stop records", fast.facts.stops, reference.facts.stops);
    figure("WRAM", fast.memories.wram, reference.memories.wram);
    figure("VRAM", fast.memories.vram, reference.memories.vram);
    figure("CGRAM", fast.memories.cgram, reference.memories.cgram);
    figure("OAM", fast.memories.oam, reference.memories.oam);
    figure("ARAM", fast.memories.aram, reference.memories.aram);
    figure("the trace", fast.trace, reference.trace);
    figure("the frame number", fast.status.frame_number, reference.status.frame_number);
    figure("the frame presented", fast.status.presented, reference.status.presented);
    return out;
}

// The test, registered by main with the options it was given.
class FrameByFrame : public testing::Test {
public:
    explicit FrameByFrame(ComparisonOptions options) : options_(std::move(options)) {}

    void TestBody() override
    {
        if (!options_.skip.empty())
            GTEST_SKIP() << options_.skip;
        const std::string& path = options_.image;
        ASSERT_FALSE(path.empty()) << "no --image given";
        ASSERT_GT(options_.frames, 0) << "no --frames given";
        const std::vector<uint8_t> image = test_read_image(path.c_str());
        ASSERT_EQ(image.size(), BUS_ROM_SIZE) << path;
        ModeRun fast(image, false);
        ModeRun reference(image, true);
        ASSERT_NE(fast.core, nullptr);
        ASSERT_NE(reference.core, nullptr);
        int call = 1;
        for (; call <= options_.frames; ++call) {
            const FrameRecord a = fast.frame(call);
            const FrameRecord b = reference.frame(call);
            const std::string differ = differences(a, b);
            ASSERT_TRUE(differ.empty()) << path << ": frame " << call << " differs:" << differ;
            if (!a.ran) {
                std::printf("both runs stopped in frame %d: %s\n", call, a.text.c_str());
                break;
            }
        }
        std::printf("%d frames the same in both modes (%s)\n", std::min(call, options_.frames), path.c_str());
    }

private:
    ComparisonOptions options_;
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    ComparisonOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--image" && i + 1 < argc) {
            options.image = argv[++i];
        } else if (arg == "--frames" && i + 1 < argc) {
            options.frames = std::atoi(argv[++i]);
        } else if (arg == "--skip" && i + 1 < argc) {
            options.skip = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s (--image IMAGE --frames N | --skip REASON)\n", argv[0]);
            return 2;
        }
    }
    testing::RegisterTest("ModeComparison", "FrameByFrame", nullptr, nullptr, __FILE__, __LINE__,
                          [options]() -> testing::Test* { return new FrameByFrame(options); });
    return RUN_ALL_TESTS();
}
