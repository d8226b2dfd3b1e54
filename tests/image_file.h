// Reads a test image into memory. One byte more than a ROM is asked for, so a
// file of the wrong size shows as such instead of being cut to fit; a file
// that cannot be opened gives an empty image.
#pragma once

#include "core/bus.h"

#include <cstdint>
#include <cstdio>
#include <vector>

inline std::vector<uint8_t> test_read_image(const char* path)
{
    std::vector<uint8_t> image;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return image;
    image.resize(BUS_ROM_SIZE + 1);
    image.resize(std::fread(image.data(), 1, image.size(), file));
    std::fclose(file);
    return image;
}
