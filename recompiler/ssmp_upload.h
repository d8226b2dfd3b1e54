// Finding the sound program in a 1 MiB LoROM image and reading its upload
// image.
//
// The game's sound interface in bank $0E opens with a JMP at $0E:8000 to its
// start-up routine, which points a direct-page long pointer at the upload
// image (in its own bank, the bank byte from PHK) and then calls the upload
// routine, whose reads go through that pointer with Y advancing. The finder
// follows the start-up routine's straight line up to that first call with a
// small evaluator of the 65816 instructions that can set the pointer, finds
// the pointer's direct-page offset in the upload routine's first LDA [dp],Y,
// and takes the pointer's three bytes and Y from the evaluated state.
//
// The upload image is a list of blocks, each a 16-bit length and a 16-bit
// ARAM address (little-endian) followed by that many bytes; a block of length
// 0 ends it, and its address is where the APU is told to start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SsmpUploadBlock {
    uint16_t aram_address;
    uint16_t length;        // 1 or more
    uint32_t image_offset;  // offset of the block's first byte in the image
};

struct SsmpUpload {
    uint32_t startup_routine;  // 24-bit S-CPU addresses
    uint32_t upload_routine;
    uint8_t pointer_offset;    // direct-page offset of the long pointer
    uint32_t image_address;    // the pointer: the upload image's S-CPU address
    uint16_t first_y;          // Y at the upload routine's first read through it
    uint16_t entry;            // the address named by the final, empty block
    std::vector<SsmpUploadBlock> blocks;
};

// ARAM as the upload leaves it: each byte with a known flag.
struct SsmpAram {
    uint8_t bytes[65536];
    uint8_t known[65536];
};

// The image offset of a LoROM S-CPU address, or false when the address is no
// ROM byte of an image of the given size.
bool ssmp_upload_rom_offset(uint32_t address, size_t image_size, uint32_t* offset);

// Locates the upload image through the start-up routine and reads its blocks.
// False with a message naming the address that was not understood.
bool ssmp_upload_find(const uint8_t* image, size_t size, SsmpUpload* out, std::string* error);

// Reads the blocks of an upload image at the S-CPU address image_address,
// the first read being at image_address + first_y. False with a message when
// a byte lies outside the ROM or Y would pass $FFFF.
bool ssmp_upload_read_blocks(const uint8_t* image, size_t size, uint32_t image_address,
                             uint16_t first_y, SsmpUpload* out, std::string* error);

// ARAM after the blocks are stored in order (later blocks win); every byte
// not stored is unknown.
void ssmp_upload_to_aram(const uint8_t* image, const SsmpUpload& upload, SsmpAram* aram);
