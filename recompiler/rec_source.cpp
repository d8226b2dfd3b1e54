// The code sources: the LoROM image and the memory listing.
#include "recompiler/rec_source.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// The read callback of an image source: user must point at a RecLoromImage, and a refused address
// leaves *out unwritten.
int lorom_read(const void* user, uint32_t address, uint8_t* out)
{
    const RecLoromImage* image = static_cast<const RecLoromImage*>(user);
    uint64_t offset = 0;
    if (!rec_source_lorom_offset(image, address, &offset))
        return 0;
    *out = image->bytes[offset];
    return 1;
}

int listing_read(const void* user, uint32_t address, uint8_t* out)
{
    const RecMemoryListing* listing = static_cast<const RecMemoryListing*>(user);
    // The binary search relies on the ascending order that parsing leaves. It stops at the first
    // address not below the wanted one, so a hole shows up as a different address there.
    const auto at = std::lower_bound(listing->addresses.begin(), listing->addresses.end(), address);
    if (at == listing->addresses.end() || *at != address)
        return 0;
    *out = listing->values[static_cast<size_t>(at - listing->addresses.begin())];
    // The two vectors run in parallel, so the position found among the addresses is also the
    // position of the byte.
    return 1;
}

// One hexadecimal number of exactly `digits` digits at *cursor, ended by a
// blank, a '#' or the end of the line; the cursor moves past it.
int parse_hex(const char** cursor, const char* end, uint32_t digits, uint32_t* value)
{
    // Works on a copy, so a refused number leaves both *cursor and *value as they were.
    const char* p = *cursor;
    uint32_t v = 0;
    for (uint32_t i = 0; i < digits; ++i, ++p) {
        if (p >= end || !std::isxdigit(static_cast<unsigned char>(*p)))
            return 0;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    // Without this test a longer number would pass as its first digits: "123" read as two digits
    // stops at the '3' and is refused.
    if (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '#')
        return 0;
    *cursor = p;
    *value = v;
    return 1;
}

} // namespace

int rec_source_lorom_offset(const RecLoromImage* image, uint32_t address, uint64_t* offset)
{
    if (image == nullptr || image->bytes == nullptr || offset == nullptr || address > 0xFFFFFF ||
        (address & 0xFFFF) < 0x8000)
        return 0;
    // Bit 7 of the bank is dropped, so banks $80-$FF repeat $00-$7F: $81:8010 gives 1 * $8000 +
    // $0010 = $8010.
    const uint64_t at = uint64_t((address >> 16) & 0x7F) * 0x8000 + (address & 0x7FFF);
    if (at >= image->size)
        return 0;
    *offset = at;
    return 1;
}

RecCodeSource rec_source_lorom(const RecLoromImage* image)
{
    return RecCodeSource{image, lorom_read};
}

// Lines are parsed into (address, byte) pairs first and sorted afterwards, so
// a listing may give its entries in any order.
int rec_source_parse_listing(const char* text, RecMemoryListing* listing, RecError* error)
{
    if (text == nullptr || listing == nullptr)
        return rec_error_set(error, "no listing to parse");
    std::vector<std::pair<uint32_t, uint8_t>> pairs;
    uint32_t line = 1;
    const char* p = text;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != '\n')
            ++end;
        const char* cursor = p;
        auto skip_blanks = [&] {
            while (cursor < end && (*cursor == ' ' || *cursor == '\t' || *cursor == '\r'))
                ++cursor;
        };
        skip_blanks();
        if (cursor < end && *cursor != '#') {
            uint32_t address = 0;
            if (!parse_hex(&cursor, end, 6, &address))
                return rec_error_set(error, "listing line %u: expected a 24-bit address of six hexadecimal digits", line);
            uint32_t count = 0;
            for (;;) {
                skip_blanks();
                if (cursor >= end || *cursor == '#')
                    break;
                uint32_t value = 0;
                if (!parse_hex(&cursor, end, 2, &value))
                    return rec_error_set(error, "listing line %u: expected a byte of two hexadecimal digits", line);
                // The address wraps within 24 bits: two bytes listed at $FFFFFF go to $FFFFFF and
                // $000000.
                pairs.emplace_back((address + count) & 0xFFFFFF, static_cast<uint8_t>(value));
                ++count;
            }
            if (count == 0)
                return rec_error_set(error, "listing line %u: an address without bytes", line);
        }
        // At the end of the text p stays on the terminator, which ends the loop; otherwise it
        // steps over the newline.
        p = *end == '\n' ? end + 1 : end;
        ++line;
    }
    // Sorting brings equal addresses next to each other, so comparing neighbours below finds each
    // duplicate, even across lines.
    std::sort(pairs.begin(), pairs.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // The old contents go only once every line has parsed, so a malformed line leaves the listing
    // untouched.
    listing->addresses.clear();
    listing->values.clear();
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0 && pairs[i].first == pairs[i - 1].first)
            return rec_error_set(error, "listing: the byte at $%02X:%04X is given twice",
                                 unsigned(pairs[i].first >> 16), unsigned(pairs[i].first & 0xFFFF));
        listing->addresses.push_back(pairs[i].first);
        listing->values.push_back(pairs[i].second);
    }
    return 1;
}

RecCodeSource rec_source_listing(const RecMemoryListing* listing)
{
    return RecCodeSource{listing, listing_read};
}
