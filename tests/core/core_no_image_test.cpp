// A build without an image (linked with the "no image" digest) refuses every
// image as the wrong one, whatever its digest.
#include "core/expected_digest.h"
#include "core/static_core.h"
#include "tests/core/core_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CoreNoImage, EveryImageIsTheWrongOne)
{
    EXPECT_EQ(expected_digest_present, 0);
    const std::vector<uint8_t> images[] = {
        core_test::load_power_on_image(),
        std::vector<uint8_t>(1048576, 0x00),
        std::vector<uint8_t>(1048576, 0xFF),
    };
    for (const std::vector<uint8_t>& rom : images) {
        ASSERT_EQ(rom.size(), 1048576u);
        StaticCore* core = nullptr;
        char error[128] = "untouched";
        EXPECT_EQ(core_create(&core, rom.data(), rom.size(), error, sizeof error), 0);
        EXPECT_EQ(core, nullptr);
        EXPECT_STREQ(error, "The ROM SHA-256 does not match the supported Kestrova Europe image.");
    }
}

} // namespace
