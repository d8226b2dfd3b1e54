// portavel_ssmp: generates the static sound program from a 1 MiB ROM image.
//
//   portavel_ssmp --image <rom.sfc> --out <program.cpp> [--no-figures | --strict-figures]
//
// It finds the sound program's upload image through the game's start-up
// routine in bank $0E, reads its blocks, analyses the program that lands at
// $0300 and writes the program's C++ source. What it needs to make a program
// at all refuses the image: a 1 MiB image, the sound interface and the upload
// where the game puts them, an analysis that finishes. The published figures
// of the supported game give the jump-table extents as facts; every other
// figure is compared and each one that differs is reported, and the program
// is built from the image's own analysis (it is fail-closed whatever the
// analysis admits). --strict-figures refuses on any difference; --no-figures
// is for test programs, whose tables are delimited by the analysis itself.
// Exit code 0 on success, 1 on any refusal, with the reason on standard error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "recompiler/ssmp_analysis.h"
#include "recompiler/ssmp_emit.h"
#include "recompiler/ssmp_figures.h"
#include "recompiler/ssmp_upload.h"

namespace {

int refuse(const std::string& message) {
    std::fprintf(stderr, "portavel_ssmp: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_path;
    std::string out_path;
    bool figures = true;
    bool strict = false;
    const char usage[] = "usage: portavel_ssmp --image <rom.sfc> --out <program.cpp> [--no-figures | --strict-figures]";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--image" && i + 1 < argc) {
            image_path = argv[++i];
        } else if (arg == "--out" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (arg == "--no-figures") {
            figures = false;
        } else if (arg == "--strict-figures") {
            strict = true;
        } else {
            return refuse(usage);
        }
    }
    if (image_path.empty() || out_path.empty() || (strict && !figures)) {
        return refuse(usage);
    }
    std::ifstream file(image_path, std::ios::binary);
    if (!file) {
        return refuse("cannot read " + image_path);
    }
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (image.size() != 1048576) {
        return refuse(image_path + " is not a 1 MiB image");
    }

    std::string error;
    SsmpUpload upload;
    if (!ssmp_upload_find(image.data(), image.size(), &upload, &error)) {
        return refuse(error);
    }
    auto aram = std::make_unique<SsmpAram>();
    ssmp_upload_to_aram(image.data(), upload, aram.get());

    std::vector<SsmpTableBound> bounds;
    if (figures) {
        bounds = ssmp_figures_table_bounds(ssmp_figures_kestrova());
    }
    SsmpProgramFacts program;
    if (!ssmp_analysis_run(*aram, upload.entry, bounds, &program, &error)) {
        return refuse(error);
    }
    std::printf("upload image at $%02X:%04X, %zu blocks\n%s", upload.image_address >> 16,
                upload.image_address & 0xFFFF, upload.blocks.size(),
                ssmp_emit_report(program).c_str());
    std::vector<std::string> differences;
    if (figures && ssmp_figures_compare(ssmp_figures_kestrova(), program, &differences) > 0) {
        const size_t n = differences.size();
        if (strict) {
            refuse("the sound program's figures differ: " + differences.front());
        } else {
            std::fprintf(stderr, "portavel_ssmp: built from the image's own analysis; %zu of the sound program's "
                         "figures %s from it:\n", n, n == 1 ? "differs" : "differ");
        }
        for (const std::string& difference : differences) {
            std::fprintf(stderr, "  %s\n", difference.c_str());
        }
        if (strict) {
            return 1;
        }
        std::fprintf(stderr, "portavel_ssmp: the sound program runs what the analysis proved and stops "
                     "fail-closed wherever the game leaves it\n");
    }

    const size_t slash = image_path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? image_path : image_path.substr(slash + 1);
    const std::string source = ssmp_emit_program(program, "the upload image in " + name);
    // The stream is closed before the answer: a write that only fails when
    // the buffer reaches the disk must not leave a cut program behind a zero.
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(source.data(), static_cast<std::streamsize>(source.size()));
    out.close();
    if (!out) {
        return refuse("cannot write " + out_path);
    }
    return 0;
}
