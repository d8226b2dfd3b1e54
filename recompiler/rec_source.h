// Where the recompiler reads instruction bytes from: a code source answers
// the byte at a 24-bit S-CPU address, or refuses an address it does not hold.
//
// Two sources exist. The user's ROM image in the LoROM layout (the program's
// only real source), and a memory listing: explicit bytes at explicit
// addresses, for synthetic programs whose code lies outside any image (the
// processor test vectors place their instruction anywhere in 24 bits).
#pragma once

#include <cstdint>
#include <vector>

#include "recompiler/rec_error.h"

// A byte source: read answers nonzero and the byte in *out, or 0 when the
// address holds no byte of the source.
struct RecCodeSource {
    const void* user;
    int (*read)(const void* user, uint32_t address, uint8_t* out);
};

// A LoROM image (borrowed bytes). $bb:aaaa with aaaa >= $8000 is image offset
// (bb & $7F) * $8000 + (aaaa & $7FFF); nothing below $8000 is in the image.
struct RecLoromImage {
    const uint8_t* bytes;
    uint64_t size;
};

// The image offset of a 24-bit address: nonzero and *offset when the address
// lies in the image, else 0.
int rec_source_lorom_offset(const RecLoromImage* image, uint32_t address, uint64_t* offset);
// A code source over the image (which must outlive it).
RecCodeSource rec_source_lorom(const RecLoromImage* image);

// A memory listing: bytes at 24-bit addresses, kept sorted by address with
// no address twice.
struct RecMemoryListing {
    std::vector<uint32_t> addresses;
    std::vector<uint8_t> values;
};

// Parse a listing text: one entry per line, a 24-bit address of exactly six
// hexadecimal digits and one or more bytes of exactly two that go to it and
// the addresses after it (address + 1 within 24 bits), separated by blanks;
// '#' starts a comment. A byte given twice, or a malformed line, is refused
// with its line number. Reading takes time linear in the text (and the
// sort of its bytes).
int rec_source_parse_listing(const char* text, RecMemoryListing* listing, RecError* error);
// A code source over the listing (which must outlive it and not change).
RecCodeSource rec_source_listing(const RecMemoryListing* listing);
