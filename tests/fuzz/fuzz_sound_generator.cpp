// libFuzzer target: the sound program's generator on an image (the input,
// padded with $FF or cut to the 1 MiB it reads): the upload found and
// copied to ARAM, the analysis, and the program emitted when it is taken.
#include "recompiler/ssmp_analysis.h"
#include "recompiler/ssmp_emit.h"
#include "recompiler/ssmp_upload.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kImageSize = 1048576;
    std::vector<uint8_t> image(data, data + (size < kImageSize ? size : kImageSize));
    image.resize(kImageSize, 0xFF);
    std::string error;
    SsmpUpload upload;
    if (!ssmp_upload_find(image.data(), image.size(), &upload, &error))
        return 0;
    auto aram = std::make_unique<SsmpAram>();
    ssmp_upload_to_aram(image.data(), upload, aram.get());
    SsmpProgramFacts program;
    if (!ssmp_analysis_run(*aram, upload.entry, {}, &program, &error))
        return 0;
    const std::string source = ssmp_emit_program(program, "the fuzzed image");
    if (source.empty())
        __builtin_trap();  // a program taken is always emitted
    return 0;
}
