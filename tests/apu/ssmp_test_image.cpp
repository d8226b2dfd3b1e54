// Writes the test sound program's image: ssmp_test_image <out.sfc>. Run by
// the build before the sound program generator, which reads it like the
// user's image.
#include <cstdio>

#include "tests/apu/ssmp_test_program.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ssmp_test_image <out.sfc>\n");
        return 1;
    }
    const SpcAssembler program = ssmp_test_program();
    const std::vector<uint8_t> image =
        ssmp_test_image(ssmp_test_upload_image(program.blocks(), 0x0300));
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "ssmp_test_image: cannot write %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
