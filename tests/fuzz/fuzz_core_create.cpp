// libFuzzer target: core_create on an image (the input as it stands), in a
// build made for the power_on test image: a wrong size or digest is refused
// with its text; the image itself powers on, resets and is destroyed.
#include "core/static_core.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StaticCore* core = nullptr;
    char error[256];
    if (!core_create(&core, data, size, error, sizeof error)) {
        if (core != nullptr || error[0] == '\0')
            __builtin_trap();  // a refusal leaves nothing and says why
        return 0;
    }
    core_reset(core, error, sizeof error);
    core_destroy(core);
    return 0;
}
