// A build without an image (linked with the "no image" digest) knows it has
// no game and refuses every image by saying so, never as the wrong image.
#include "core/expected_digest.h"
#include "core/static_core.h"
#include "tests/core/core_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CoreNoImage, EveryImageIsRefusedAsABuildWithoutTheGame)
{
    EXPECT_EQ(expected_digest_present, 0);
    EXPECT_EQ(core_program_present(), 0);
    const std::vector<uint8_t> images[] = {
        core_test::load_power_on_image(),
        std::vector<uint8_t>(1048576, 0x00),
        std::vector<uint8_t>(1048576, 0xFF),
        std::vector<uint8_t>(1048575, 0xEA),
        std::vector<uint8_t>(1048576 + 512, 0xEA),
    };
    for (const std::vector<uint8_t>& rom : images) {
        StaticCore* core = nullptr;
        char error[256] = "untouched";
        EXPECT_EQ(core_create(&core, rom.data(), rom.size(), error, sizeof error), 0);
        EXPECT_EQ(core, nullptr);
        EXPECT_STREQ(error, CORE_NO_PROGRAM_MESSAGE);
    }
}

} // namespace
