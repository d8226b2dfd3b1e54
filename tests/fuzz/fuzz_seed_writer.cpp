// Writes the fuzz targets' seed corpora: fuzz_seed_writer CORPUS IMAGES TEXT...
// CORPUS/analysis, CORPUS/sound and CORPUS/core get every image (*.sfc) of
// the folder IMAGES (the first two without the fill after the code), and
// CORPUS/analysis also the images made to work the
// analysis hardest (the two PHP loops and the many calls into one body among
// them); CORPUS/text gets each TEXT file once per reader, behind the byte
// that picks it (fuzz_text_parsers.cpp), and a listing of a small program.
#include "tests/recompiler/rec_adversarial_images.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out)
        std::fprintf(stderr, "fuzz_seed_writer: cannot write %s\n", path.string().c_str());
    return bool(out);
}

std::string read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An image without the fill after its last bank with code (the fill being
// its last byte), so that the fuzzer's mutations go where the code is.
std::string trimmed(std::string image)
{
    size_t end = image.size();
    while (end > 0 && image[end - 1] == image.back())
        --end;
    image.resize(std::min(image.size(), (end + 0x7FFF) / 0x8000 * 0x8000));
    return image;
}

std::string bytes_of(const std::vector<uint8_t>& image)
{
    return trimmed(std::string(image.begin(), image.end()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_seed_writer CORPUS IMAGES TEXT...\n");
        return 1;
    }
    const std::filesystem::path corpus = argv[1];
    for (const char* target : {"analysis", "sound", "core", "text"})
        std::filesystem::create_directories(corpus / target);
    bool ok = true;
    size_t images = 0;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
        if (entry.path().extension() != ".sfc")
            continue;
        const std::string image = read(entry.path());
        const std::string name = entry.path().filename().string();
        // The core takes only the whole image; the sound generator pads.
        ok = write(corpus / "core" / name, image) && ok;
        ok = write(corpus / "analysis" / name, trimmed(image)) && ok;
        ok = write(corpus / "sound" / name, trimmed(image)) && ok;
        ++images;
    }
    const struct {
        const char* name;
        std::vector<uint8_t> image;
    } made[] = {
        {"php_loop.sfc", adversarial_php_loop()},
        {"php_loop_in_handler.sfc", adversarial_php_loop_in_handler()},
        {"calls_into_one_body.sfc", adversarial_shared_body(400, 8000)},
        {"many_exits.sfc", adversarial_many_exits(100)},
        {"php_choices.sfc", adversarial_php_choices(6)},
    };
    for (const auto& m : made)
        ok = write(corpus / "analysis" / m.name, bytes_of(m.image)) && ok;
    for (int i = 3; i < argc; ++i) {
        const std::string text = read(argv[i]);
        const std::string name = std::filesystem::path(argv[i]).filename().string();
        for (char reader = 0; reader < 4; ++reader)
            ok = write(corpus / "text" / (std::to_string(int(reader)) + "_" + name), std::string(1, reader) + text) &&
                 ok;
    }
    ok = write(corpus / "text" / "3_listing", std::string(1, '\3') +
                                                  "008000 18 FB A9 80 8D 00 42 20 10 80 80 FE\n"
                                                  "008010 08 E2 30 28 60\n008020 40\n00FFEA 20 80\n00FFFC 00 80\n") &&
         ok;
    if (images == 0) {
        std::fprintf(stderr, "fuzz_seed_writer: no image in %s\n", argv[2]);
        return 1;
    }
    return ok ? 0 : 1;
}
