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
#include <memory>
#include <string>
#include <vector>

#include "recompiler/named_file.h"
#include "recompiler/ssmp_analysis.h"
#include "recompiler/ssmp_emit.h"
#include "recompiler/ssmp_figures.h"
#include "recompiler/ssmp_upload.h"

namespace {

constexpr uint64_t kImageSize = 1048576;
constexpr uint64_t kCopierHeaderSize = 512;

int refuse(const std::string& message) {
    std::fprintf(stderr, "portavel_ssmp: %s\n", message.c_str());
    return 1;
}

// Reads the image into its 1 MiB, its kind and size judged before a byte is
// read (named_file): what else the path names is refused in one line that
// says what it is.
bool read_image(const std::string& path, std::vector<uint8_t>* image, std::string* why) {
    NamedFile file{};
    uint64_t got = 0;
    const bool whole = named_file_open(&file, path.c_str(), kImageSize) &&
                       named_file_read(&file, image->data(), kImageSize, &got) && got == kImageSize;
    named_file_close(&file);
    if (whole) {
        return true;
    }
    bool more = false;
    const uint64_t size = named_file_found_size(&file, got, kImageSize, &more);
    switch (file.result) {
    case NAMED_FILE_MISSING:
        *why = "there is no image " + path;
        break;
    case NAMED_FILE_NOT_A_FILE:
        *why = path + " is " + named_file_kind_text(file.kind) + ", not an image file";
        break;
    case NAMED_FILE_UNREADABLE:
        *why = "cannot read " + path + ": " + std::strerror(file.error);
        break;
    default:
        *why = size == kImageSize + kCopierHeaderSize
                   ? path + " is a 1 MiB image behind a 512-byte copier header; drop the header (tail -c +513 " +
                         path + " > plain.sfc) and give the plain image"
                   : path + " holds " + (more ? "more than 1048576" : std::to_string(size)) +
                         " bytes, not a 1 MiB image";
        break;
    }
    return false;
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
    // A refused image leaves no earlier program behind as its own.
    std::remove(out_path.c_str());
    std::vector<uint8_t> image(kImageSize);
    std::string why;
    if (!read_image(image_path, &image, &why)) {
        return refuse(why);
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
