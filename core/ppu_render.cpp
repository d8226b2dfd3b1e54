// The PPU's dot renderer: one pixel per dot from BG1, BG2 (BG modes 2 and 3,
// offset-per-tile in mode 2, mosaic) and the sprite line, in a fixed priority
// order, through the master brightness into the work frame; the work frame is
// published at the first dot of vertical blank.
//
// Speed: the hook runs every 4 master clocks, so a dot should cost a few
// loads. At the first dot of a line the whole line is composed at once into
// the column cache, one layer at a time (each tile-row half decoded once
// into a line of colour numbers and priorities, then one pass that picks the
// front pixel of each position), and the following dots only copy; on lines
// where writes move the epoch only the rest of a column is composed. The
// tilemap and offset-per-tile entries that a line reads are kept for the
// lines after it, which share them. Every derived value (layer parameters,
// decoded tile rows, tilemap and offset-per-tile entries, the column cache)
// is stamped with the render epoch, which each write that can change a
// picture moves; a stale stamp means "compute again". A pixel therefore
// always shows the registers and memories as they stand at its own dot, and
// a pixel built from an unknown byte is only marked in the cache: the stop
// comes at that pixel's own dot, as it would if every pixel were fetched on
// its own (compose_pixel, the reference the composer is tested against,
// does just that).
#include "core/ppu.h"

#include <algorithm>
#include <bit>
#include <cstring>

constexpr PpuPlaneSpread kPpuPlaneSpread;

namespace {

// floor(c x b / 15) for every brightness b and 5-bit channel c.
struct BrightnessTable {
    uint8_t scale[16][32];
    constexpr BrightnessTable() : scale() {
        for (int b = 0; b < 16; ++b)
            for (int c = 0; c < 32; ++c) scale[b][c] = static_cast<uint8_t>(c * b / 15);
    }
};
constexpr BrightnessTable kBrightness;

// Fixed priority values of the sprites' four priorities (BG1 3/9, BG2 1/7).
constexpr uint8_t kSpritePriority[4] = {2, 4, 6, 8};
constexpr uint8_t kLayerPriority[2][2] = {{3, 9}, {1, 7}};

// The colour of CGRAM colour n, whose bytes are known: its two bytes as they
// stand, since a high byte always has bit 7 clear.
inline uint16_t known_color(const Ppu* ppu, uint32_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t color;  // one load: the low byte comes first
        std::memcpy(&color, &ppu->cgram[2 * n], sizeof color);
        return color;
    }
    return static_cast<uint16_t>(ppu->cgram[2 * n] | (ppu->cgram[2 * n + 1] << 8));
}

// Colour n needs both of its bytes known: bits 2n and 2n+1 sit side by side
// in byte n / 4 of the known bitmap.
inline bool cgram_color(const Ppu* ppu, uint32_t n, uint16_t* color) {
    if (((ppu->cgram_known[n >> 2] >> ((n & 3) * 2)) & 3) != 3) return false;
    *color = known_color(ppu, n);
    return true;
}

// Whether the colours first ... first + count - 1 (first and count multiples
// of 16: a palette, or all 256 colours) are all known: their known bits fill
// count / 4 whole bytes of the bitmap, looked at four at a time.
inline bool colors_known(const Ppu* ppu, uint32_t first, uint32_t count) {
    for (uint32_t b = first / 4; b < (first + count) / 4; b += 4) {
        uint32_t bits;
        std::memcpy(&bits, &ppu->cgram_known[b], sizeof bits);
        if (bits != 0xFFFFFFFFu) return false;
    }
    return true;
}

void build_layer(const Ppu* ppu, int layer, PpuLayerParams* lp) {
    const uint8_t* r = ppu->regs;
    uint8_t mode = r[0x05] & 7;
    lp->enabled = static_cast<uint8_t>((r[0x2C] >> layer) & 1);
    lp->bpp = 0;
    if (mode == 2) lp->bpp = 4;
    if (mode == 3) lp->bpp = layer == 0 ? 8 : 4;
    lp->tile_shift = static_cast<uint8_t>((r[0x05] >> (4 + layer)) & 1 ? 4 : 3);
    lp->mosaic = static_cast<uint8_t>((r[0x06] >> layer) & 1 ? (r[0x06] >> 4) + 1 : 1);
    lp->hscroll = ppu->bg_hscroll[layer];
    lp->vscroll = ppu->bg_vscroll[layer];
    uint8_t sc = r[0x07 + layer];
    lp->map_base = static_cast<uint16_t>((sc & 0xFC) << 8);
    lp->map_wide = sc & 1;
    lp->map_tall = (sc >> 1) & 1;
    lp->char_base = ((r[0x0B] >> (4 * (layer & 1))) & 0x0F) * 8192u;
    lp->priority_low = layer < 2 ? kLayerPriority[layer][0] : 0;
    lp->priority_high = layer < 2 ? kLayerPriority[layer][1] : 0;
}

// The derived parameters as the registers stand.
void build_params(const Ppu* ppu, PpuRenderParams* params) {
    PpuRenderParams& p = *params;
    p.epoch = ppu->render_epoch;
    p.blank = ppu->ppu_forced_blank || ppu->ppu_brightness == 0;
    p.mode = ppu->regs[0x05] & 7;
    p.sprites = (ppu->regs[0x2C] >> 4) & 1;
    p.brightness = ppu->ppu_brightness;
    build_layer(ppu, 0, &p.layer[0]);
    build_layer(ppu, 1, &p.layer[1]);
    build_layer(ppu, 2, &p.bg3);  // the offset-per-tile map; tile size from $2105 bit 6
}

// Bring the derived parameters up to the current epoch.
inline const PpuRenderParams& current_params(Ppu* ppu) {
    if (ppu->params.epoch != ppu->render_epoch) build_params(ppu, &ppu->params);
    return ppu->params;
}

// Whether the pixel-at-a-time path keeps its values from one pixel to the
// next (the epoch-stamped parameters, tile-row and offset-per-tile memos):
// the reference mode builds each one afresh for every pixel.
enum class Memos { kept, none };

// The tilemap rule: the byte address of the entry at layer coordinates
// (lx, ly), which are never negative.
inline uint16_t entry_address(const PpuLayerParams& lp, uint32_t lx, uint32_t ly) {
    uint32_t shift = lp.tile_shift;
    uint32_t across = lp.map_wide ? 64 : 32;
    uint32_t down = lp.map_tall ? 64 : 32;
    uint32_t tx = (lx & ((across << shift) - 1)) >> shift;
    uint32_t ty = (ly & ((down << shift) - 1)) >> shift;
    uint32_t screen = (ty >> 5) * (lp.map_wide ? 2 : 1) + (tx >> 5);
    uint32_t word = lp.map_base + screen * 1024 + (ty & 31) * 32 + (tx & 31);
    return static_cast<uint16_t>(word * 2);
}

// The colour indices of one row of a tile with `pairs` plane pairs whose
// first pair is at byte row: planes 2i and 2i+1 are the byte pair at row +
// 16 i. A pair starts at an even address, so both of its known bits sit in
// one bitmap byte. False when a plane byte is unknown.
template <uint32_t pairs>
inline bool decode_planes(const Ppu* ppu, uint32_t row, const uint64_t* spread, uint64_t* indices) {
    uint64_t result = 0;
    for (uint32_t pair = 0; pair < pairs; ++pair) {
        uint32_t b = (row + pair * 16) & 0xFFFF;
        if (((ppu->vram_known[b >> 3] >> (b & 7)) & 3) != 3) return false;
        result |= spread[ppu->vram[b]] << (2 * pair) | spread[ppu->vram[b + 1]] << (2 * pair + 1);
    }
    *indices = result;
    return true;
}

// Decode the 8-pixel half of a tile row that layer coordinate (lx, ly) falls
// in: the entry, the tile, the row's plane bytes (all of which must be known)
// and the colour index of each of the eight positions lx & 7. A tilemap
// entry's address is even, so both of its known bits sit in one bitmap byte
// and its second byte never wraps.
bool decode_tile_row(const Ppu* ppu, const PpuLayerParams& lp, uint16_t address, uint32_t lx,
                     uint32_t ly, PpuTileRowMemo* memo) {
    if (((ppu->vram_known[address >> 3] >> (address & 7)) & 3) != 3) return false;
    const uint16_t e = static_cast<uint16_t>(ppu->vram[address] | (ppu->vram[address + 1] << 8));
    uint32_t size = 1u << lp.tile_shift;
    uint32_t px = lx & (size - 1) & ~7u;  // first column of the half, before flipping
    uint32_t py = ly & (size - 1);
    bool hflip = (e >> 14) & 1;
    if (hflip) px = size - 1 - px;
    if ((e >> 15) & 1) py = size - 1 - py;
    uint32_t tile = e & 0x3FF;
    if (size == 16) tile = (tile + (py / 8) * 16 + px / 8) & 0x3FF;
    py &= 7;
    uint32_t row = lp.char_base + tile * (lp.bpp * 8u) + py * 2;
    const uint64_t* spread = hflip ? kPpuPlaneSpread.flipped : kPpuPlaneSpread.normal;
    bool known = lp.bpp == 8 ? decode_planes<4>(ppu, row, spread, &memo->indices)
                             : decode_planes<2>(ppu, row, spread, &memo->indices);
    if (!known) return false;
    memo->entry = e;
    return true;
}

// The two offset-per-tile entries of the column that x belongs to.
template <Memos memos>
inline bool offset_entries(Ppu* ppu, const PpuRenderParams& p, int x, uint16_t* horizontal,
                           uint16_t* vertical) {
    PpuOffsetMemo fresh{};
    PpuOffsetMemo& m = memos == Memos::kept ? ppu->offset_memo : fresh;
    int32_t column = x & ~7;
    if (memos == Memos::none || m.epoch != ppu->render_epoch || m.column != column) {
        uint32_t lx = static_cast<uint32_t>(column) + (p.bg3.hscroll & ~7u);
        uint32_t ly = p.bg3.vscroll;
        if (!ppu_vram_word(ppu, entry_address(p.bg3, lx, ly), &m.horizontal) ||
            !ppu_vram_word(ppu, entry_address(p.bg3, lx, ly + 8), &m.vertical)) {
            m.epoch = 0;
            return false;
        }
        m.epoch = ppu->render_epoch;
        m.column = column;
    }
    *horizontal = m.horizontal;
    *vertical = m.vertical;
    return true;
}

template <Memos memos>
inline bool offset_per_tile(Ppu* ppu, const PpuRenderParams& p, int layer, int x, int y, uint32_t* lx,
                            uint32_t* ly) {
    uint16_t horizontal, vertical;
    if (!offset_entries<memos>(ppu, p, x, &horizontal, &vertical)) return false;
    uint32_t enable = layer == 0 ? 0x2000 : 0x4000;
    if (horizontal & enable)
        *lx = (horizontal & 0xFFF8u) + (p.layer[layer].hscroll & 7u) + static_cast<uint32_t>(x);
    if (vertical & enable) *ly = vertical + static_cast<uint32_t>(y);
    return true;
}

// The decoded tile-row half at layer coordinates (lx, ly), through the
// layer's memo: its tilemap entry and its eight colour indices.
template <Memos memos>
inline bool tile_half(Ppu* ppu, const PpuLayerParams& lp, int layer, uint32_t lx, uint32_t ly,
                      uint16_t* entry, uint64_t* indices) {
    uint16_t address = entry_address(lp, lx, ly);
    uint32_t size_mask = (1u << lp.tile_shift) - 1;
    uint32_t key = static_cast<uint32_t>(address) << 5 | (ly & size_mask) << 1 | ((lx >> 3) & (size_mask >> 3));
    PpuTileRowMemo fresh{};
    PpuTileRowMemo& memo = memos == Memos::kept ? ppu->tile_memo[layer] : fresh;
    if (memos == Memos::none || memo.epoch != ppu->render_epoch || memo.key != key) {
        if (!decode_tile_row(ppu, lp, address, lx, ly, &memo)) {
            memo.epoch = 0;
            return false;
        }
        memo.epoch = ppu->render_epoch;
        memo.key = key;
    }
    *entry = memo.entry;
    *indices = memo.indices;
    return true;
}

// Colour number, colour and priority of a non-zero colour index.
inline bool layer_color(const Ppu* ppu, const PpuLayerParams& lp, uint16_t entry, uint32_t index,
                        PpuLayerPixel* out) {
    uint32_t number = lp.bpp == 8 ? index : ((entry >> 10) & 7u) * 16 + index;
    if (!cgram_color(ppu, number, &out->color)) return false;
    out->color_number = static_cast<uint8_t>(number);
    out->priority = (entry >> 13) & 1 ? lp.priority_high : lp.priority_low;
    out->transparent = 0;
    return true;
}

// One layer's pixel at frame position (x, y) under the current parameters.
template <Memos memos = Memos::kept>
bool bg_pixel(Ppu* ppu, const PpuRenderParams& p, int layer, int x, int y, PpuLayerPixel* out) {
    const PpuLayerParams& lp = p.layer[layer];
    *out = PpuLayerPixel{0, 0, 0, static_cast<uint8_t>(layer), 1};
    if (lp.bpp == 0) return true;
    if (lp.mosaic > 1) {
        x -= x % lp.mosaic;
        y -= y % lp.mosaic;
    }
    uint32_t lx = static_cast<uint32_t>(x) + lp.hscroll;
    uint32_t ly = static_cast<uint32_t>(y) + lp.vscroll;
    if (p.mode == 2 && !offset_per_tile<memos>(ppu, p, layer, x, y, &lx, &ly)) return false;
    uint16_t entry;
    uint64_t indices;
    if (!tile_half<memos>(ppu, lp, layer, lx, ly, &entry, &indices)) return false;
    uint32_t index = static_cast<uint32_t>(indices >> (8 * (lx & 7))) & 0xFF;
    return index == 0 || layer_color(ppu, lp, entry, index, out);
}

constexpr uint16_t kUnknownPixel = PPU_UNKNOWN_PIXEL;

// One composed pixel the slow way, each layer's pixel fetched on its own:
// the reference that the line composer below must equal pixel for pixel.
// BGR555, or kUnknownPixel when a byte it needs is unknown (or the BG mode
// is not 2 or 3).
template <Memos memos = Memos::kept>
uint16_t compose_pixel(Ppu* ppu, int x, int y) {
    PpuRenderParams fresh;
    if (memos == Memos::none) build_params(ppu, &fresh);
    const PpuRenderParams& p = memos == Memos::kept ? current_params(ppu) : fresh;
    if (p.blank) return 0;
    uint16_t color;
    if ((p.mode != 2 && p.mode != 3) || !cgram_color(ppu, 0, &color)) return kUnknownPixel;
    uint8_t priority = 0;
    bool unknown = false;
    for (int layer = 0; layer < 2; ++layer) {
        if (!p.layer[layer].enabled) continue;
        PpuLayerPixel pixel;
        if (!bg_pixel<memos>(ppu, p, layer, x, y, &pixel)) {
            unknown = true;
        } else if (!pixel.transparent && pixel.priority > priority) {
            color = pixel.color;
            priority = pixel.priority;
        }
    }
    const uint8_t sprite = ppu->sprite_color_line[x];
    if (p.sprites && sprite != 0 && kSpritePriority[ppu->sprite_priority_line[x] & 3] > priority &&
        !cgram_color(ppu, sprite, &color))
        unknown = true;
    if (unknown) return kUnknownPixel;
    if (p.brightness == 15) return color;
    const uint8_t* scale = kBrightness.scale[p.brightness];
    return static_cast<uint16_t>(scale[color & 31] | scale[(color >> 5) & 31] << 5 | scale[(color >> 10) & 31] << 10);
}

// ---------------------------------------------------------------- line composer
//
// A span of a line is composed one layer at a time: each background's tile
// rows are decoded once into a line of colour numbers, priority values and
// unknown marks, then one pass picks the front pixel of every position.
// Within a span the parameters, memories and sprite lines stand still (any
// change moves the epoch or drops the cache), so this equals compose_pixel
// at every position.

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// Byte k is 0xFF where byte k of v is not 0, else 0.
inline uint64_t nonzero_bytes(uint64_t v) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t high = (((v & low7) + low7) | v) & ~low7;
    return (high >> 7) * 0xFF;
}

// Eight layer pixels, byte k for pixel k: the colour number (0 where
// transparent, which is the backdrop's own), the priority value (0 where
// transparent) and 0xFF where a byte the pixel needs is unknown.
struct LayerBytes {
    uint64_t number;
    uint64_t priority;
    uint64_t unknown;
};

// A layer's fetch rules for one span, worked out once: the tilemap rule of
// entry_address and the tile rule of decode_tile_row, written out again so
// that the pixel-at-a-time path stays a reference of its own. The entries
// read go to the layer's slots, which outlive the span (see PpuEntrySlot).
struct LayerFetch {
    PpuEntrySlot* slots;
    bool planes_known;        // every character byte is known: no plane needs its own check
    const uint8_t* vram;
    const uint8_t* known;
    uint32_t x_mask;          // layer x within the map, in pixels
    uint32_t y_mask;
    uint32_t shift;           // tile size in bits
    uint32_t screens_across;  // 1 or 2
    uint32_t map_base;        // word address
    uint32_t char_base;       // byte address
    uint32_t tile_bytes;      // 32 or 64
    uint32_t size_mask;       // tile size - 1
    uint8_t priority_low;
    uint8_t priority_high;
    bool palettes;            // 4 bits per pixel: the entry's palette counts
};

LayerFetch layer_fetch(Ppu* ppu, const PpuLayerParams& lp, int layer) {
    LayerFetch f;
    f.slots = ppu->entry_cache.slot[layer];
    f.planes_known = ppu->entry_cache.planes_known[layer] != 0;
    f.vram = ppu->vram;
    f.known = ppu->vram_known;
    f.shift = lp.tile_shift;
    f.x_mask = ((lp.map_wide ? 64u : 32u) << f.shift) - 1;
    f.y_mask = ((lp.map_tall ? 64u : 32u) << f.shift) - 1;
    f.screens_across = lp.map_wide ? 2 : 1;
    f.map_base = lp.map_base;
    f.char_base = lp.char_base;
    f.tile_bytes = lp.bpp * 8u;
    f.size_mask = (1u << f.shift) - 1;
    f.priority_low = lp.priority_low;
    f.priority_high = lp.priority_high;
    f.palettes = lp.bpp != 8;
    return f;
}

// Read the entry of tile row ty for the half at layer x mx within the map
// into a slot: the tile, flips, palette and priority that every line of the
// tile row shares.
[[gnu::noinline]] void read_entry(const LayerFetch& f, uint32_t mx, uint32_t ty, uint32_t key, PpuEntrySlot* slot) {
    const uint32_t tx = mx >> f.shift;
    const uint32_t word =
        f.map_base + ((ty >> 5) * f.screens_across + (tx >> 5)) * 1024 + (ty & 31) * 32 + (tx & 31);
    // An entry's address is even: both known bits in one bitmap byte, no wrap.
    const uint32_t address = (word * 2) & 0xFFFF;
    *slot = PpuEntrySlot{static_cast<uint16_t>(key), {0, 0}, 0, 0, 0, 0, 0};
    if (((f.known[address >> 3] >> (address & 7)) & 3) != 3) return;
    const uint32_t e = f.vram[address] | f.vram[address + 1] << 8;
    uint32_t px = mx & f.size_mask & ~7u;
    if (e & 0x4000) px = f.size_mask - px;
    // The tile of the half's column, then the one 16 below it, the lower
    // half of a 16x16 tile (unused for 8x8).
    for (uint32_t lower = 0; lower < 2; ++lower) {
        const uint32_t tile = ((e & 0x3FF) + lower * 16 + (px >> 3)) & 0x3FF;
        slot->rows[lower] = static_cast<uint16_t>(f.char_base + tile * f.tile_bytes);
    }
    slot->flip_y = static_cast<uint8_t>(e & 0x8000 ? f.size_mask : 0);
    slot->hflip = (e >> 14) & 1;
    slot->palette = static_cast<uint8_t>(f.palettes ? ((e >> 10) & 7u) * 16 : 0);
    slot->priority = e & 0x2000 ? f.priority_high : f.priority_low;
    slot->known = 1;
}

// The eight layer pixels of the tile-row half at layer coordinates (lx, ly)
// (byte k for lx & 7 = k), from a tile with `pairs` plane pairs, its entry
// through the slot that the frame column keeps for this half.
template <uint32_t pairs>
inline LayerBytes fetch_half(const LayerFetch& f, PpuEntrySlot& slot, uint32_t lx, uint32_t ly) {
    constexpr LayerBytes kUnknown{0, 0, ~uint64_t{0}};
    const uint32_t mx = lx & f.x_mask;
    const uint32_t ty = (ly & f.y_mask) >> f.shift;
    const uint32_t key = (mx >> 3) << 6 | ty;
    if (slot.key != key) read_entry(f, mx, ty, key, &slot);
    if (!slot.known) return kUnknown;
    // size - 1 - py is size - 1 ^ py: the tile size is a power of two.
    const uint32_t py = (ly & f.size_mask) ^ slot.flip_y;
    const uint32_t row = slot.rows[py >> 3] + (py & 7) * 2;
    const uint64_t* spread = slot.hflip ? kPpuPlaneSpread.flipped : kPpuPlaneSpread.normal;
    uint64_t indices = 0;
    uint32_t any_plane = 0;  // bit of each pixel whose colour index is not 0
    for (uint32_t pair = 0; pair < pairs; ++pair) {
        const uint32_t b = (row + pair * 16) & 0xFFFF;
        if (!f.planes_known && ((f.known[b >> 3] >> (b & 7)) & 3) != 3) return kUnknown;
        indices |= spread[f.vram[b]] << (2 * pair) | spread[f.vram[b + 1]] << (2 * pair + 1);
        any_plane |= f.vram[b] | f.vram[b + 1];
    }
    // The colour number and priority rule of layer_color, for the whole
    // half: byte k of opaque is 1 where pixel k has a colour, else 0.
    const uint64_t opaque = spread[any_plane];
    return LayerBytes{indices | slot.palette * opaque, slot.priority * opaque, 0};
}

// The half a layer fetched last in this span, for layer coordinates whose
// x / 8 and y are half and row: those fix the entry, the fine row and the half.
struct HalfMemo {
    uint32_t half;  // kNoHalf: empty
    uint32_t row;
    LayerBytes bytes;
};
constexpr uint32_t kNoHalf = 0xFFFFFFFFu;  // layer x stays far below 2^35

template <uint32_t pairs>
inline LayerBytes layer_half(const LayerFetch& f, PpuEntrySlot& slot, uint32_t lx, uint32_t ly, HalfMemo* memo) {
    if (memo->half != lx >> 3 || memo->row != ly) {
        memo->half = lx >> 3;
        memo->row = ly;
        memo->bytes = fetch_half<pairs>(f, slot, lx, ly);
    }
    return memo->bytes;
}

// Bytes s ... 7 of first followed by bytes 0 ... s - 1 of second.
inline uint64_t join_bytes(uint64_t first, uint64_t second, uint32_t s) {
    return s == 0 ? first : first >> (8 * s) | second << (64 - 8 * s);
}

inline uint64_t load_bytes(const uint8_t* bytes) {
    uint64_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Byte k is 0xFF where byte k of a is greater than byte k of b, else 0; for
// bytes below 128, so that no byte borrows from the next.
inline uint64_t greater_bytes(uint64_t a, uint64_t b) {
    constexpr uint64_t high = 0x8080808080808080ull;
    return ((((a | high) - (b + kEveryByte)) & high) >> 7) * 0xFF;
}

// One layer's pixels of a span, by frame x.
struct LayerLine {
    alignas(8) uint8_t number[PPU_FRAME_WIDTH];
    uint8_t priority[PPU_FRAME_WIDTH];
    uint8_t unknown[PPU_FRAME_WIDTH];
};

// Whether every byte of the count 1 KB blocks of VRAM from block first on
// (wrapping at 64 KB) is known. A block once found whole stays so (known
// bits are never cleared), so each is looked at in full only until then.
bool vram_blocks_known(Ppu* ppu, uint32_t first, uint32_t count) {
    uint64_t& whole = ppu->entry_cache.whole_blocks;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t block = (first + i) & 63;
        if ((whole >> block) & 1) continue;
        for (uint32_t b = block * 128; b < block * 128 + 128; b += 8)
            if (load_bytes(&ppu->vram_known[b]) != ~uint64_t{0}) return false;
        whole |= uint64_t{1} << block;
    }
    return true;
}

// The little-endian VRAM word at an even byte address, whose two known bits
// share a bitmap byte.
inline bool vram_entry(const Ppu* ppu, uint32_t address, uint16_t* out) {
    if (((ppu->vram_known[address >> 3] >> (address & 7)) & 3) != 3) return false;
    *out = static_cast<uint16_t>(ppu->vram[address] | ppu->vram[address + 1] << 8);
    return true;
}

// The layer coordinates of frame columns first ... last (column x / 8) in
// the entry cache, where they are not there yet: the scrolls, and in mode 2
// the column's offset-per-tile entries, read once for both layers and every
// line under the epoch.
void column_coordinates(Ppu* ppu, const PpuRenderParams& p, uint32_t first, uint32_t last) {
    PpuEntryCache& c = ppu->entry_cache;
    const uint32_t wanted = static_cast<uint32_t>((uint64_t{2} << last) - (uint64_t{1} << first));
    if ((c.columns_read & wanted) == wanted) return;
    for (uint32_t column = first; column <= last; ++column) {
        if ((c.columns_read >> column) & 1) continue;
        const uint32_t x = column * 8;
        for (int l = 0; l < 2; ++l) {
            c.column_x[l][column] = x + p.layer[l].hscroll;
            c.column_y[l][column] = p.layer[l].vscroll;
        }
        c.column_known[column] = 1;
        if (p.mode != 2) continue;
        const uint32_t lx = x + (p.bg3.hscroll & ~7u);
        const uint32_t ly = p.bg3.vscroll;
        uint16_t horizontal, vertical;
        if (!vram_entry(ppu, entry_address(p.bg3, lx, ly), &horizontal) ||
            !vram_entry(ppu, entry_address(p.bg3, lx, ly + 8), &vertical)) {
            c.column_known[column] = 0;
            continue;
        }
        for (int l = 0; l < 2; ++l) {
            const uint32_t enable = l == 0 ? 0x2000 : 0x4000;
            if (horizontal & enable) c.column_x[l][column] = (horizontal & 0xFFF8u) + (p.layer[l].hscroll & 7u) + x;
            if (vertical & enable) c.column_y[l][column] = vertical;
        }
    }
    c.columns_read |= wanted;
}

// The first column whose pixels a layer decodes for a span from x0 on.
inline int first_column(const PpuLayerParams& lp, int x0) {
    return (lp.mosaic > 1 ? x0 - x0 % lp.mosaic : x0) & ~7;
}

// Layer pixels x0 ... x1 of line y (and, where they share a column, their
// neighbours). With mosaic the pixels at the top-left of each block are
// decoded, from the block that x0 falls in on, and copied over their blocks.
template <uint32_t pairs>
void layer_line(Ppu* ppu, const PpuRenderParams& p, int layer, int x0, int x1, int y, LayerLine* out) {
    const PpuLayerParams& lp = p.layer[layer];
    const LayerFetch f = layer_fetch(ppu, lp, layer);
    const PpuEntryCache& oc = ppu->entry_cache;
    const int mosaic = lp.mosaic;
    const int first = first_column(lp, x0);
    const uint32_t row = static_cast<uint32_t>(mosaic > 1 ? y - y % mosaic : y);
    HalfMemo memo{kNoHalf, 0, {}};
    for (int column = first; column <= x1; column += 8) {
        const uint32_t c = static_cast<uint32_t>(column) >> 3;
        LayerBytes bytes{0, 0, ~uint64_t{0}};
        if (oc.column_known[c]) {
            const uint32_t lx = oc.column_x[layer][c];
            const uint32_t ly = row + oc.column_y[layer][c];
            // The column's layer x runs on contiguously over at most two halves.
            const uint32_t s = lx & 7;
            PpuEntrySlot* slots = &f.slots[2 * c];
            bytes = layer_half<pairs>(f, slots[0], lx, ly, &memo);
            if (s != 0) {
                const LayerBytes next = layer_half<pairs>(f, slots[1], lx + 8 - s, ly, &memo);
                bytes.number = join_bytes(bytes.number, next.number, s);
                bytes.priority = join_bytes(bytes.priority, next.priority, s);
                if ((bytes.unknown | next.unknown) != 0) bytes.unknown = join_bytes(bytes.unknown, next.unknown, s);
            }
        }
        std::memcpy(&out->number[column], &bytes.number, 8);
        std::memcpy(&out->priority[column], &bytes.priority, 8);
        std::memcpy(&out->unknown[column], &bytes.unknown, 8);
    }
    if (mosaic > 1) {
        // From the right, so that no block's first pixel is overwritten before it is copied.
        for (int x = x1; x >= x0; --x) {
            const int from = x - x % mosaic;
            out->number[x] = out->number[from];
            out->priority[x] = out->priority[from];
            out->unknown[x] = out->unknown[from];
        }
    }
}

// A layer that draws nothing: every pixel transparent and known.
constexpr LayerLine kEmptyLayerLine{};

// The composed pixels x0 ... x1 of line y into out[x0 ... x1], each BGR555
// or kUnknownPixel, as compose_pixel gives them. Returns the first x whose
// pixel is kUnknownPixel, x1 + 1 when there is none.
int compose_span(Ppu* ppu, int x0, int x1, int y, uint16_t* out) {
    const PpuRenderParams& p = current_params(ppu);
    if (p.blank) {
        for (int x = x0; x <= x1; ++x) out[x] = 0;
        return x1 + 1;
    }
    uint16_t backdrop;
    if ((p.mode != 2 && p.mode != 3) || !cgram_color(ppu, 0, &backdrop)) {
        for (int x = x0; x <= x1; ++x) out[x] = kUnknownPixel;
        return x0;
    }
    int first_unknown = x1 + 1;
    PpuEntryCache& entries = ppu->entry_cache;
    if (entries.epoch != ppu->render_epoch) {
        std::memset(entries.slot, 0xFF, sizeof entries.slot);  // every slot empty
        entries.columns_read = 0;
        // A layer's 1,024 characters take 8 KB per bit of a pixel from its base.
        for (int l = 0; l < 2; ++l)
            entries.planes_known[l] =
                vram_blocks_known(ppu, p.layer[l].char_base >> 10, p.layer[l].bpp * 8u) ? 1 : 0;
        entries.epoch = ppu->render_epoch;
    }
    LayerLine lines[2];
    int first = x0 & ~7;
    for (int l = 0; l < 2; ++l)
        if (p.layer[l].enabled) first = std::min(first, first_column(p.layer[l], x0));
    column_coordinates(ppu, p, static_cast<uint32_t>(first) >> 3, static_cast<uint32_t>(x1) >> 3);
    const LayerLine* layer[2];
    for (int l = 0; l < 2; ++l) {
        layer[l] = &kEmptyLayerLine;
        if (!p.layer[l].enabled) continue;
        if (p.layer[l].bpp == 8)
            layer_line<4>(ppu, p, l, x0, x1, y, &lines[l]);
        else
            layer_line<2>(ppu, p, l, x0, x1, y, &lines[l]);
        layer[l] = &lines[l];
    }
    const LayerLine& a = *layer[0];
    const LayerLine& b = *layer[1];
    const bool all_colors = colors_known(ppu, 0, 256);
    const bool sprites = p.sprites;
    const uint8_t* scale = kBrightness.scale[p.brightness];
    const bool full_bright = p.brightness == 15;
    // Eight positions at a time, byte k for position column + k.
    for (int column = x0 & ~7; column <= x1; column += 8) {
        const uint64_t pa = load_bytes(&a.priority[column]), pb = load_bytes(&b.priority[column]);
        const uint64_t na = load_bytes(&a.number[column]), nb = load_bytes(&b.number[column]);
        // The layers' priority values never tie unless both are transparent,
        // when the number is 0, the backdrop.
        const uint64_t a_front = greater_bytes(pa, pb);
        uint64_t number = (na & a_front) | (nb & ~a_front);
        const uint64_t front = (pa & a_front) | (pb & ~a_front);
        uint64_t unknown = load_bytes(&a.unknown[column]) | load_bytes(&b.unknown[column]);
        uint64_t sprite = 0, sprite_front = 0;
        if (sprites) {
            sprite = load_bytes(&ppu->sprite_color_line[column]);
            if (sprite != 0) {
                // Sprite priorities 0-3 stand for the values 2, 4, 6 and 8.
                const uint64_t value = ((load_bytes(&ppu->sprite_priority_line[column]) & 3 * kEveryByte) << 1) +
                                       2 * kEveryByte;
                sprite_front = nonzero_bytes(sprite) & greater_bytes(value, front);
                number = (sprite & sprite_front) | (number & ~sprite_front);
            }
        }
        if (!all_colors) {
            // Every opaque layer pixel needs its colour, in front or not; a
            // sprite pixel only where it is in front.
            for (int k = 0; k < 8; ++k) {
                const int shift = 8 * k;
                uint16_t unused;
                if ((((pa >> shift) & 0xFF) != 0 && !cgram_color(ppu, (na >> shift) & 0xFF, &unused)) ||
                    (((pb >> shift) & 0xFF) != 0 && !cgram_color(ppu, (nb >> shift) & 0xFF, &unused)) ||
                    (((sprite_front >> shift) & 0xFF) != 0 && !cgram_color(ppu, (sprite >> shift) & 0xFF, &unused)))
                    unknown |= uint64_t{0xFF} << shift;
            }
        }
        if (unknown == 0 && full_bright && column >= x0 && column + 7 <= x1) {
            // The usual column: eight known colours as they stand.
            uint8_t numbers[8];
            std::memcpy(numbers, &number, sizeof numbers);
            for (int k = 0; k < 8; ++k) out[column + k] = known_color(ppu, numbers[k]);
            continue;
        }
        const int from = column < x0 ? x0 : column;
        const int to = column + 7 > x1 ? x1 : column + 7;
        for (int x = from; x <= to; ++x) {
            const int shift = 8 * (x - column);
            if ((unknown >> shift) & 0xFF) {
                out[x] = kUnknownPixel;
                first_unknown = std::min(first_unknown, x);
                continue;
            }
            uint16_t color = known_color(ppu, (number >> shift) & 0xFF);
            if (p.brightness != 15)
                color = static_cast<uint16_t>(scale[color & 31] | scale[(color >> 5) & 31] << 5 |
                                              scale[(color >> 10) & 31] << 10);
            out[x] = color;
        }
    }
    return first_unknown;
}

void publish(Ppu* ppu) {
    uint32_t lines = ppu->overscan ? PPU_FRAME_LINES_OVERSCAN : PPU_FRAME_LINES;
    std::memcpy(ppu->published_frame, ppu->work_frame, lines * PPU_FRAME_WIDTH * sizeof(uint16_t));
    std::memcpy(ppu->published_known, ppu->work_known, lines * PPU_BITMAP_LINE_BYTES);
    ppu->published_valid = 1;
    ppu->published_this_frame = 1;
    ppu->published_counter++;
    ppu->published_height = static_cast<uint16_t>(lines);
}

uint32_t stop(Ppu* ppu) {
    ppu->ppu_stop = BUS_PPU_UNAVAILABLE;
    return SCHED_DOMAIN_CALLBACK;
}

bool valid_position(int x, int y) {
    return x >= 0 && x < static_cast<int>(PPU_FRAME_WIDTH) && y >= 0 &&
           y < static_cast<int>(PPU_FRAME_LINES_OVERSCAN);
}

// Pixel number pos (256 y + x) of the work frame, and its known bit.
inline void store_pixel(Ppu* ppu, uint32_t pos, uint16_t color) {
    ppu->work_frame[pos] = color;
    ppu->work_known[pos >> 3] = static_cast<uint8_t>(ppu->work_known[pos >> 3] | (1u << (pos & 7)));
}

// Pixels pos ... pos + count - 1 of the work frame, and their known bits:
// the bits of whole bitmap bytes are set a byte at a time.
inline void store_pixels(Ppu* ppu, uint32_t pos, const uint16_t* colors, uint32_t count) {
    std::memcpy(&ppu->work_frame[pos], colors, count * sizeof(uint16_t));
    uint8_t* known = ppu->work_known;
    const uint32_t end = pos + count;
    const uint32_t first = pos >> 3, last = (end - 1) >> 3;
    const uint32_t head = 0xFFu << (pos & 7);         // bits from pos on in its byte
    const uint32_t tail = 0xFFu >> (7 - ((end - 1) & 7));  // bits up to end - 1 in its byte
    if (first == last) {
        known[first] = static_cast<uint8_t>(known[first] | (head & tail));
        return;
    }
    known[first] = static_cast<uint8_t>(known[first] | head);
    if (last - first > 1) std::memset(&known[first + 1], 0xFF, last - first - 1);
    known[last] = static_cast<uint8_t>(known[last] | tail);
}

// Whether the column cache holds pixel number pos (256 y + x) under the
// current epoch.
inline bool cache_holds(const Ppu* ppu, uint32_t pos) {
    const PpuColumnCache& cache = ppu->column_cache;
    return cache.epoch == ppu->render_epoch && pos - cache.first < cache.count;
}

// A pixel that the column cache does not hold, or the first pixel of a
// line. The sprite line comes first: at x = 0 (and whenever it does not
// belong to this line) it is evaluated, when the display is on and sprites
// are enabled, or cleared. Then the pixels from x on are composed into the
// cache under the current epoch: the rest of the line at once, unless the
// epoch moved in the middle of this line or the one before, when the next
// write is likely to come soon and only the rest of x's column is composed.
// Either way every cached pixel is exactly what composing it at its own dot
// would give, since any change makes the epoch or the sprite line move.
[[gnu::noinline]] uint32_t draw_uncached(Ppu* ppu, int x, int y) {
    if (x == 0 || !ppu->sprite_line_valid || ppu->sprite_line_y != y) {
        bool display_on = !ppu->ppu_forced_blank && ppu->ppu_brightness != 0;
        if (display_on && (ppu->regs[0x2C] & 0x10)) {
            if (!ppu_evaluate_sprites(ppu, static_cast<uint16_t>(y))) return stop(ppu);
        } else {
            ppu->column_cache.epoch = 0;  // composed against the old sprite lines
            std::memset(ppu->sprite_color_line, 0, sizeof(ppu->sprite_color_line));
            std::memset(ppu->sprite_priority_line, 0, sizeof(ppu->sprite_priority_line));
            ppu->sprite_line_valid = 1;
            ppu->sprite_line_y = static_cast<uint16_t>(y);
        }
    }
    PpuColumnCache& cache = ppu->column_cache;
    const uint32_t pos = static_cast<uint32_t>(y) * PPU_FRAME_WIDTH + static_cast<uint32_t>(x);
    if (!cache_holds(ppu, pos)) {
        if (x == 0) {
            cache.columns_only = cache.moved;
            cache.moved = 0;
        } else if (pos - cache.first < cache.count) {
            cache.moved = 1;  // the pixel was composed, but under another epoch
        }
        const int last = cache.columns_only || cache.moved ? x | 7 : static_cast<int>(PPU_FRAME_WIDTH) - 1;
        const int first_unknown = compose_span(ppu, x, last, y, cache.pixels);
        cache.epoch = ppu->render_epoch;
        cache.first = pos;
        cache.count = static_cast<uint32_t>(last - x + 1);
        // The dots after x that may wait: up to the first unknown pixel (its
        // dot stops the PPU) or the end of what was composed.
        int unobserved_x = first_unknown;
        if (unobserved_x <= x) {
            unobserved_x = x + 1;
            while (unobserved_x <= last && cache.pixels[unobserved_x] != kUnknownPixel)
                ++unobserved_x;
        }
        cache.unobserved_h = unobserved_x == static_cast<int>(PPU_FRAME_WIDTH) ? 0xFFFF
                                                                     : static_cast<uint16_t>(84 + 4 * unobserved_x);
    }
    uint16_t color = cache.pixels[x];
    if (color == kUnknownPixel) return stop(ppu);
    store_pixel(ppu, pos, color);
    return SCHED_OK;
}

// The reference mode's pixel: the sprite line as draw_uncached prepares it,
// then the one pixel composed on its own, with no cache and no memo.
[[gnu::noinline]] uint32_t draw_one_pixel(Ppu* ppu, int x, int y) {
    if (x == 0 || !ppu->sprite_line_valid || ppu->sprite_line_y != y) {
        bool display_on = !ppu->ppu_forced_blank && ppu->ppu_brightness != 0;
        if (display_on && (ppu->regs[0x2C] & 0x10)) {
            if (!ppu_evaluate_sprites(ppu, static_cast<uint16_t>(y))) return stop(ppu);
        } else {
            std::memset(ppu->sprite_color_line, 0, sizeof(ppu->sprite_color_line));
            std::memset(ppu->sprite_priority_line, 0, sizeof(ppu->sprite_priority_line));
            ppu->sprite_line_valid = 1;
            ppu->sprite_line_y = static_cast<uint16_t>(y);
        }
    }
    const uint16_t color = compose_pixel<Memos::none>(ppu, x, y);
    if (color == kUnknownPixel) return stop(ppu);
    store_pixel(ppu, static_cast<uint32_t>(y) * PPU_FRAME_WIDTH + static_cast<uint32_t>(x), color);
    return SCHED_OK;
}

// H = 4: line 0 starts a frame, the vertical-blank line publishes it. The
// column cache goes with the sprite line it was composed against.
[[gnu::noinline]] uint32_t frame_dot(Ppu* ppu, uint16_t v) {
    if (v == 0) {
        std::memset(ppu->work_known, 0, sizeof(ppu->work_known));
        ppu->sprite_line_valid = 0;
        ppu->column_cache.epoch = 0;
        ppu->published_this_frame = 0;
    }
    if (v == ppu->scheduler->vblank_line && !ppu->published_this_frame) publish(ppu);
    return SCHED_OK;
}

}  // namespace

namespace {

// One dot of a running PPU (see ppu_render_dot).
inline uint32_t render_dot(Ppu* ppu, uint16_t v, uint16_t h) {
    if (ppu->ppu_stop) return SCHED_DOMAIN_CALLBACK;
    // Unsigned differences test both ends of each range at once.
    const uint32_t dot = h - 88u;
    const uint32_t y = v - 1u;
    const uint32_t lines = ppu->overscan ? PPU_FRAME_LINES_OVERSCAN : PPU_FRAME_LINES;
    if (dot >= 4 * PPU_FRAME_WIDTH || y >= lines) return h == 4 ? frame_dot(ppu, v) : SCHED_OK;
    const uint32_t x = dot >> 2;
    if (ppu->scheduler->reference_mode) return draw_one_pixel(ppu, static_cast<int>(x), static_cast<int>(y));
    const uint32_t pos = y * PPU_FRAME_WIDTH + x;
    if (x == 0 || !cache_holds(ppu, pos)) return draw_uncached(ppu, static_cast<int>(x), static_cast<int>(y));
    uint16_t color = ppu->column_cache.pixels[x];
    if (color == kUnknownPixel) return stop(ppu);
    store_pixel(ppu, pos, color);
    return SCHED_OK;
}

// After the dot at H = h of line v: the last H of the line up to which the
// following dots may wait unobserved (see Scheduler::ppu_unobserved_h).
// Nothing waits past a dot that may stop, publish, start a frame or a line,
// or compose: past a stop, before the first visible dot, or past what the
// line cache holds.
// Lines without picture and the dots after the last visible one do nothing
// until the next line. In the reference mode no dot waits.
inline void offer_unobserved(Ppu* ppu, uint16_t v, uint16_t h) {
    uint16_t until = 0;
    const uint32_t lines = ppu->overscan ? PPU_FRAME_LINES_OVERSCAN : PPU_FRAME_LINES;
    if (ppu->ppu_stop || h < 4 || ppu->scheduler->reference_mode) {
        until = 0;
    } else if (v - 1u >= lines || h >= 88 + 4 * PPU_FRAME_WIDTH) {
        until = 0xFFFF;
    } else if (h < 88) {
        until = 84;
    } else {
        const uint32_t pos = (v - 1u) * PPU_FRAME_WIDTH + ((h - 88u) >> 2);
        until = cache_holds(ppu, pos) ? ppu->column_cache.unobserved_h : h;
    }
    ppu->scheduler->ppu_unobserved_h = until;
}

}  // namespace

// One dot: line 0 starts a frame, the vertical-blank line publishes it, and
// the dots H = 88 ... 1,111 of lines 1 to 224 (239) draw x = 0 ... 255 of
// frame line V - 1. A stopped PPU draws and publishes nothing more. Most
// pixels come straight from the column cache (a valid cache belongs to the
// current sprite line, see PpuColumnCache); the rest take draw_uncached.
uint32_t ppu_render_dot(void* user, uint64_t /*master_clock*/, uint16_t v, uint16_t h) {
    Ppu* ppu = static_cast<Ppu*>(user);
    if (!ppu || !ppu->scheduler) return SCHED_ARGUMENT;
    const uint32_t r = render_dot(ppu, v, h);
    offer_unobserved(ppu, v, h);
    return r;
}

uint32_t ppu_render_dots(void* user, uint16_t v, uint16_t h_first, uint16_t h_last, uint16_t* failed_h) {
    Ppu* ppu = static_cast<Ppu*>(user);
    if (!ppu || !ppu->scheduler || !failed_h) return SCHED_ARGUMENT;
    const uint32_t y = v - 1u;
    const uint32_t lines = ppu->overscan ? PPU_FRAME_LINES_OVERSCAN : PPU_FRAME_LINES;
    const bool every_dot = ppu->scheduler->reference_mode != 0;
    for (uint32_t h = h_first; h <= h_last;) {
        // A run of visible dots whose pixels the cache holds known is copied
        // as it stands; every other dot goes through render_dot (in the
        // reference mode, every dot).
        if (!every_dot && !ppu->ppu_stop && y < lines && h > 88 && h < 88 + 4 * PPU_FRAME_WIDTH) {
            uint32_t x = (h - 88) >> 2;
            const uint32_t last_x = std::min((h_last - 88u) >> 2, PPU_FRAME_WIDTH - 1);
            const uint32_t line = y * PPU_FRAME_WIDTH;
            const PpuColumnCache& cache = ppu->column_cache;
            if (cache_holds(ppu, line + x) && cache_holds(ppu, line + last_x)) {
                const uint32_t from = x;
                // The composing dot's own pixel aside, the cache holds the
                // pixels before unobserved_h's known; only beyond is each looked at.
                const uint32_t known_end = cache.unobserved_h == 0xFFFF ? PPU_FRAME_WIDTH : (cache.unobserved_h - 84u) >> 2;
                if (x > (cache.first & 255) && last_x < known_end) x = last_x + 1;
                while (x <= last_x && cache.pixels[x] != kUnknownPixel)
                    ++x;
                if (x != from) {
                    store_pixels(ppu, line + from, &ppu->column_cache.pixels[from], x - from);
                    h = 88 + 4 * x;
                    continue;
                }
            }
        }
        // Dots outside the picture do nothing but at H = 4 (see render_dot).
        if (!every_dot && !ppu->ppu_stop && h != 4 && (y >= lines || h < 88 || h >= 88 + 4 * PPU_FRAME_WIDTH)) {
            h = h < 4 ? 4 : (y < lines && h < 88) ? 88 : h_last + 4;
            continue;
        }
        const uint32_t r = render_dot(ppu, v, static_cast<uint16_t>(h));
        if (r != 0) {
            *failed_h = static_cast<uint16_t>(h);
            offer_unobserved(ppu, v, static_cast<uint16_t>(h));
            return r;
        }
        h += 4;
    }
    offer_unobserved(ppu, v, h_last);
    return SCHED_OK;
}

bool ppu_copy_published_frame(const Ppu* ppu, uint16_t* pixels, uint8_t* known, uint32_t capacity,
                              int16_t* width, uint16_t* height, uint64_t* counter) {
    if (!ppu || !pixels || !known || !width || !height || !counter) return false;
    if (!ppu->published_valid) return false;
    uint32_t lines = ppu->published_height;
    if (capacity < lines * PPU_FRAME_WIDTH) return false;
    std::memcpy(pixels, ppu->published_frame, lines * PPU_FRAME_WIDTH * sizeof(uint16_t));
    std::memcpy(known, ppu->published_known, lines * PPU_BITMAP_LINE_BYTES);
    *width = static_cast<int16_t>(PPU_FRAME_WIDTH);
    *height = static_cast<uint16_t>(lines);
    *counter = ppu->published_counter;
    return true;
}

bool ppu_compose_pixel(Ppu* ppu, int x, int y, uint16_t* color) {
    if (!ppu || !color || !valid_position(x, y)) return false;
    const uint16_t pixel = compose_pixel(ppu, x, y);
    if (pixel == kUnknownPixel) return false;
    *color = pixel;
    return true;
}

bool ppu_compose_span(Ppu* ppu, int x0, int x1, int y, uint16_t* out) {
    if (!ppu || !out || x0 > x1 || !valid_position(x0, y) || !valid_position(x1, y)) return false;
    compose_span(ppu, x0, x1, y, out);
    return true;
}

bool ppu_bg_pixel(Ppu* ppu, int layer, int x, int y, PpuLayerPixel* out) {
    if (!ppu || !out || layer < 0 || layer > 1 || !valid_position(x, y)) return false;
    return bg_pixel(ppu, current_params(ppu), layer, x, y, out);
}

// Mode 2 only: outside it the layer coordinates stay as they are.
bool ppu_offset_per_tile(Ppu* ppu, int layer, int x, int y, int32_t* lx, int32_t* ly) {
    if (!ppu || !lx || !ly || layer < 0 || layer > 1 || !valid_position(x, y) || *lx < 0 || *ly < 0)
        return false;
    const PpuRenderParams& p = current_params(ppu);
    if (p.mode != 2) return true;
    uint32_t ux = static_cast<uint32_t>(*lx), uy = static_cast<uint32_t>(*ly);
    if (!offset_per_tile<Memos::kept>(ppu, p, layer, x, y, &ux, &uy)) return false;
    *lx = static_cast<int32_t>(ux);
    *ly = static_cast<int32_t>(uy);
    return true;
}

// Layer 0 = BG1, 1 = BG2, 2 = BG3 (the offset-per-tile map).
bool ppu_tilemap_entry(const Ppu* ppu, int layer, int32_t lx, int32_t ly, int tile_size,
                       uint16_t* entry) {
    if (!ppu || !entry || layer < 0 || layer > 2 || lx < 0 || ly < 0) return false;
    if (tile_size != 8 && tile_size != 16) return false;
    PpuLayerParams lp{};
    build_layer(ppu, layer, &lp);
    lp.tile_shift = tile_size == 16 ? 4 : 3;
    return ppu_vram_word(ppu, entry_address(lp, static_cast<uint32_t>(lx), static_cast<uint32_t>(ly)),
                         entry);
}

bool ppu_cgram_color(const Ppu* ppu, int color_number, uint16_t* color) {
    if (!ppu || !color || color_number < 0 || color_number > 255) return false;
    return cgram_color(ppu, static_cast<uint32_t>(color_number), color);
}
