// Reads the tests' files into memory. A test image is read with one byte more
// than a ROM asked for, so a file of the wrong size shows as such instead of
// being cut to fit; a text file is read whole. A file that cannot be opened
// gives an empty image or text.
#pragma once

#include "core/bus.h"

#include <cstdint>
#include <cstdio>
#include <string>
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

inline std::string test_read_text(const std::string& path)
{
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}
