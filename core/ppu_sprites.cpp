// The PPU's sprites: decoding an OAM entry and evaluating the sprites of one
// frame line into the sprite colour and priority lines that the renderer
// reads for every pixel of that line.
#include "core/ppu.h"

#include <bit>
#include <cstring>

namespace {

constexpr int kMaxSpritesInRange = 32;
constexpr int kMaxSlivers = 34;

inline bool vram_known(const Ppu* ppu, uint32_t i) {
    return (ppu->vram_known[i >> 3] >> (i & 7)) & 1;
}

struct ListedSprite {
    PpuOamEntry entry;
    uint32_t row;  // row within the sprite, vertical flip applied
};

}  // namespace

// Sprite n is four low-table bytes and two bits of high-table byte 512 + n / 4
// (X bit 8, then the size bit); all five bytes must be known.
bool ppu_oam_entry(const Ppu* ppu, int sprite, PpuOamEntry* out) {
    if (!ppu || !out || sprite < 0 || sprite > 127) return false;
    uint32_t n = static_cast<uint32_t>(sprite);
    uint32_t high = 512 + n / 4;
    if (((ppu->oam_known[n >> 1] >> ((n & 1) * 4)) & 0x0F) != 0x0F) return false;
    if (!((ppu->oam_known[high >> 3] >> (high & 7)) & 1)) return false;
    const uint8_t* b = &ppu->oam[4 * n];
    uint32_t bits = ppu->oam[high] >> (2 * (n & 3));
    out->x = static_cast<uint16_t>(b[0] | ((bits & 1) << 8));
    out->y = b[1];
    out->tile = b[2];
    out->name_select = b[3] & 1;
    out->palette = (b[3] >> 1) & 7;
    out->priority = (b[3] >> 4) & 3;
    out->hflip = (b[3] >> 6) & 1;
    out->vflip = (b[3] >> 7) & 1;
    out->size = (bits & 2) ? 16 : 8;
    return true;
}

// Evaluate frame line y: find at most 32 sprites in range (from the rotation
// start when OAM priority rotation is on), then draw their 8-pixel slivers
// from the last found to the first, so that the first found ends in front;
// the 35th sliver is not drawn. False when an OAM byte of an examined sprite
// or a plane byte of a fetched sliver is unknown.
bool ppu_evaluate_sprites(Ppu* ppu, uint16_t y) {
    if (!ppu) return false;
    ppu->column_cache.epoch = 0;  // its pixels were composed against the old sprite lines
    std::memset(ppu->sprite_color_line, 0, sizeof(ppu->sprite_color_line));
    std::memset(ppu->sprite_priority_line, 0, sizeof(ppu->sprite_priority_line));
    ppu->range_over = 0;
    ppu->time_over = 0;

    uint32_t first = (ppu->regs[0x03] & 0x80) ? (ppu->ppu_oam_address / 4u) & 0x7F : 0;
    // The reference mode looks at every sprite on its own, with its own check.
    const bool every_sprite = ppu->scheduler != nullptr && ppu->scheduler->reference_mode;
    bool all_known = !every_sprite;
    for (uint32_t b = 0; b < PPU_OAM_SIZE / 8; b += 4) {
        uint32_t bits;
        std::memcpy(&bits, &ppu->oam_known[b], sizeof bits);
        all_known = all_known && bits == 0xFFFFFFFFu;
    }
    // No sprite is taller than 16 lines: most are passed over on Y alone.
    // With the whole OAM known (the usual case) no sprite needs its own
    // check, and the sprites near the line are found first, bit i for the
    // i-th examined, so that only those are looked at one by one.
    uint64_t near[2] = {~uint64_t{0}, ~uint64_t{0}};
    if (all_known) {
        for (uint32_t half = 0; half < 2; ++half) {
            uint64_t bits = 0;  // from the last of the half down, each one shifted in at bit 0
            for (uint32_t i = 64 * half + 63; i + 1 > 64 * half; --i)
                bits = bits << 1 | (((y - ppu->oam[4 * ((first + i) & 0x7F) + 1]) & 0xFFu) < 16);
            near[half] = bits;
        }
    }
    ListedSprite list[kMaxSpritesInRange];
    int count = 0;
    for (uint32_t i = 0; i < 128; ++i) {
        const uint64_t ahead = near[i >> 6] >> (i & 63);
        if (ahead == 0) {
            i |= 63;  // none in the rest of this half
            continue;
        }
        i += static_cast<uint32_t>(std::countr_zero(ahead));
        // Every examined sprite must be known; only those in range are
        // decoded in full.
        uint32_t n = (first + i) & 0x7F;
        uint32_t high = 512 + n / 4;
        if (!all_known && (((ppu->oam_known[n >> 1] >> ((n & 1) * 4)) & 0x0F) != 0x0F ||
                           !((ppu->oam_known[high >> 3] >> (high & 7)) & 1)))
            return false;
        uint32_t row = (y - ppu->oam[4 * n + 1]) & 0xFF;
        if (row >= 16) continue;
        uint32_t bits = ppu->oam[high] >> (2 * (n & 3));
        uint32_t size = (bits & 2) ? 16 : 8;
        if (row >= size) continue;
        uint32_t x = ppu->oam[4 * n] | ((bits & 1) << 8);
        if (!(x <= 256 || x + size - 1 >= 512)) continue;
        if (count == kMaxSpritesInRange) {
            ppu->range_over = 1;
            break;
        }
        PpuOamEntry& e = list[count].entry;
        ppu_oam_entry(ppu, static_cast<int>(n), &e);
        list[count].row = e.vflip ? e.size - 1u - row : row;
        ++count;
    }

    uint8_t obsel = ppu->regs[0x01];
    uint32_t base = (obsel & 7u) * 8192;
    uint32_t second_base = base + 4096u * (((obsel >> 3) & 3u) + 1);
    int slivers = 0;
    for (int s = count - 1; s >= 0 && !ppu->time_over; --s) {
        const PpuOamEntry& e = list[s].entry;
        uint32_t row = list[s].row;
        uint32_t width_slivers = e.size / 8u;
        for (uint32_t l = 0; l < width_slivers; ++l) {
            uint32_t sliver_x = (e.x + 8 * l) & 511;
            if (!(e.x == 256 || sliver_x < 256 || sliver_x + 7 >= 512)) continue;
            uint32_t column = e.hflip ? width_slivers - 1 - l : l;
            uint32_t tile = ((e.tile & 0xF0u) + ((e.tile + column) & 0x0Fu) + (row / 8) * 16) & 0xFF;
            uint32_t a = ((e.name_select ? second_base : base) + tile * 32 + (row & 7) * 2) & 0xFFFF;
            uint32_t plane_address[4] = {a, (a + 1) & 0xFFFF, (a + 16) & 0xFFFF, (a + 17) & 0xFFFF};
            uint8_t planes[4];
            for (int i = 0; i < 4; ++i) {
                if (!vram_known(ppu, plane_address[i])) return false;
                planes[i] = ppu->vram[plane_address[i]];
            }
            if (++slivers > kMaxSlivers) {
                ppu->time_over = 1;
                break;
            }
            const uint64_t* spread = e.hflip ? kPpuPlaneSpread.flipped : kPpuPlaneSpread.normal;
            uint64_t indices = spread[planes[0]] | spread[planes[1]] << 1 | spread[planes[2]] << 2 |
                               spread[planes[3]] << 3;
            for (uint32_t p = 0; p < 8; ++p, indices >>= 8) {
                uint32_t index = static_cast<uint32_t>(indices & 0xFF);
                uint32_t position = (e.x + 8 * l + p) & 511;
                if (position < 256 && index != 0) {
                    ppu->sprite_color_line[position] = static_cast<uint8_t>(128 + e.palette * 16 + index);
                    ppu->sprite_priority_line[position] = e.priority;
                }
            }
        }
    }
    ppu->sprite_line_valid = 1;
    ppu->sprite_line_y = y;
    return true;
}
