// The picture unit: VRAM, CGRAM and OAM with one known bit per byte, the
// registers $2100-$213F behind the bus's PPU owner, their latches, and the dot
// renderer that draws BG modes 2 and 3 (BG1, BG2, offset-per-tile, mosaic,
// 8x8/16x16 sprites, a fixed priority order and the master brightness) into a
// work frame that is published at the first dot of vertical blank.
//
// The PPU is fail-closed: a data-port access while the display is being
// drawn, a read of a memory byte that holds no known value, a read of a
// write-only register before any byte has crossed the PPU bus, or a visible
// pixel built from an unknown byte stops it with ppu_stop = PPU_UNAVAILABLE
// (6). A stop lasts until the next power-on (ppu_init).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/bus.h"
#include "core/sched.h"

inline constexpr uint32_t PPU_VRAM_SIZE = 65536;
inline constexpr uint32_t PPU_CGRAM_SIZE = 512;
inline constexpr uint32_t PPU_OAM_SIZE = 544;
inline constexpr uint32_t PPU_FRAME_WIDTH = 256;
inline constexpr uint32_t PPU_FRAME_LINES = 224;           // visible lines without overscan
inline constexpr uint32_t PPU_FRAME_LINES_OVERSCAN = 239;  // with SETINI bit 2
inline constexpr uint32_t PPU_FRAME_PIXELS = PPU_FRAME_WIDTH * PPU_FRAME_LINES_OVERSCAN;
inline constexpr uint32_t PPU_BITMAP_LINE_BYTES = 32;  // known bits of one line
inline constexpr uint32_t PPU_BITMAP_BYTES = PPU_BITMAP_LINE_BYTES * PPU_FRAME_LINES_OVERSCAN;

// A pixel of one background layer, as ppu_bg_pixel builds it.
struct PpuLayerPixel {
    uint16_t color;         // BGR555
    uint8_t color_number;   // CGRAM colour number
    uint8_t priority;       // fixed priority value (BG1 3/9, BG2 1/7)
    uint8_t layer;          // 0 = BG1, 1 = BG2
    uint8_t transparent;    // 1: colour index 0, the other fields are 0
};

// One sprite as the OAM describes it.
struct PpuOamEntry {
    uint16_t x;          // 9 bits, bit 8 from the high table
    uint8_t y;
    uint8_t tile;
    uint8_t name_select;  // attribute bit 0
    uint8_t palette;      // attribute bits 1-3
    uint8_t priority;     // attribute bits 4-5
    uint8_t hflip;        // attribute bit 6
    uint8_t vflip;        // attribute bit 7
    uint8_t size;         // 8 or 16 pixels, for width and height
};

// What the renderer derives from the registers. It is rebuilt whenever
// render_epoch has moved since it was built, so it always equals what the
// registers say at the dot being drawn; it never holds state of its own.
// The same rule holds for the memos and the column cache below.
struct PpuLayerParams {
    uint8_t enabled;       // TM bit of the layer
    uint8_t bpp;           // 4 or 8; 0: the layer draws nothing in this mode
    uint8_t tile_shift;    // 3 for 8x8 tiles, 4 for 16x16
    uint8_t mosaic;        // mosaic size, 1 = off
    uint16_t hscroll;
    uint16_t vscroll;
    uint16_t map_base;     // (SC & 0xFC) x 256, a word address
    uint8_t map_wide;      // SC bit 0: 64 tiles across
    uint8_t map_tall;      // SC bit 1: 64 tiles down
    uint32_t char_base;    // character base in bytes (up to 15 x 8,192)
    uint8_t priority_low;  // fixed priority value with entry bit 13 clear
    uint8_t priority_high; // ... and set
};

struct PpuRenderParams {
    uint64_t epoch;        // render_epoch these were built for; 0 = never built
    uint8_t blank;         // forced blank or brightness 0: every pixel is black
    uint8_t mode;          // $2105 & 7
    uint8_t sprites;       // TM bit 4
    uint8_t brightness;    // 1-15 while not blank
    PpuLayerParams layer[2];
    PpuLayerParams bg3;    // only map/scroll/tile size are used, for offset-per-tile
};

// The last tile-row half that a layer decoded on the pixel-at-a-time path
// (ppu_bg_pixel and ppu_compose_pixel; the line composer keeps a memo of its
// own within a span): the colour indices of eight
// layer pixels (byte k of indices for layer x & 7 = k, flips applied) and the
// tilemap entry they came from, for the entry address, fine row and half in
// key. Valid only while epoch equals render_epoch, so a hit returns exactly
// what a fresh fetch would.
struct PpuTileRowMemo {
    uint64_t epoch;        // 0 = empty
    uint32_t key;          // entry byte address << 5 | fine row << 1 | half
    uint16_t entry;
    uint64_t indices;
};

// The two offset-per-tile entries of one 8-pixel column, under the same rule
// (the pixel-at-a-time path as well).
struct PpuOffsetMemo {
    uint64_t epoch;        // 0 = empty
    int32_t column;        // x & ~7 the entries belong to
    uint16_t horizontal;
    uint16_t vertical;
};

// The composed pixels of the line being drawn, as they stand under `epoch`,
// for the positions from `first` on (0x8000 marks a pixel built from an
// unknown byte). A span is a column from the dot that composed it to its
// end, or, on a line whose writes have not moved the epoch, the whole rest
// of the line. Cleared whenever the sprite line is rebuilt or dropped, so a
// valid cache always belongs to the sprite line as it stands.
struct PpuColumnCache {
    uint64_t epoch;        // 0 = empty
    uint32_t first;        // 256 y + x of the first position composed
    uint32_t count;        // positions composed from first on, within line y
    uint8_t moved;         // the epoch moved (or the sprite line was rebuilt) during this line
    uint8_t columns_only;  // ... during the line before: compose a column at a time
    uint16_t unobserved_h;      // the last dot H whose pixel the cache holds known, from the composing dot on (0xFFFF: the whole rest of the line)
    uint16_t pixels[256];  // indexed by x
};

// A tilemap entry as the line composer keeps it for the lines after the one
// that read it. Frame column c of a layer has slots 2c and 2c + 1 for the
// tile-row halves its eight pixels come from (the second only when the
// layer x is not a multiple of 8); under one epoch a column reads the same
// halves on every line, and the entry is the same for every line of a tile
// row, so only the row's plane bytes are read again line by line.
struct PpuEntrySlot {
    uint16_t key;       // (layer x within the map) / 8 << 6 | tile row within the map; 0xFFFF: empty
    uint16_t rows[2];   // byte address (mod 64 KB) of the half's first row, in the upper and lower tile of a 16x16
    uint8_t flip_y;     // tile size - 1 when flipped vertically, else 0
    uint8_t hflip;
    uint8_t palette;    // first colour number of the entry's palette (4 bits per pixel), else 0
    uint8_t priority;   // the layer's fixed priority value for the entry
    uint8_t known;      // 0: a byte of the entry is unknown (rows ... priority are then 0)
};

// The composer's entries of both layers, the layer coordinates of the 32
// frame columns (the scrolls and offset-per-tile entries worked in) and
// whether the layers' characters are all known, valid while epoch equals
// render_epoch (which every write that can change an entry, a plane byte,
// its known bit or the layers' registers moves), so each always holds what
// reading again would give. whole_blocks outlives the epoch: only power-on
// (or a reset, to be safe) clears it, as only power-on clears known bits.
struct PpuEntryCache {
    uint64_t epoch;                 // 0 = empty
    PpuEntrySlot slot[2][64];
    uint32_t columns_read;          // bit c: frame column c's layer coordinates below are worked out
    uint32_t column_x[2][32];       // layer x of the column's first pixel, offset-per-tile applied
    uint32_t column_y[2][32];       // what a line adds to its frame y for the layer y: scroll or offset
    uint8_t column_known[32];       // 0: one of the column's offset-per-tile entries is unknown
    uint8_t planes_known[2];        // 1: every byte of the layer's characters is known
    uint64_t whole_blocks;          // bit i: every byte of VRAM 1 KB block i is known (stays: known bits are never cleared)
};

// The picture unit. Invariants: byte i of a memory is known when bit (i & 7)
// of its known bitmap byte i / 8 is set, and known bits are only ever set
// (power-on clears them); CGRAM high bytes have bit 7 clear; regs holds the
// last byte written to $2100-$2133 ($2134-$213F stay 0); the addresses stay
// in their ranges (VRAM 15 bits, OAM byte 10 bits, OAM reload 9 bits);
// ppu_stop is 0 or PPU_UNAVAILABLE. The fields after ppu_stop are derived
// caches of the renderer: they never change what is drawn.
struct Ppu {
    Scheduler* scheduler;  // the same Machine's scheduler, may be null in tests

    uint8_t regs[64];      // register mirror $2100-$213F

    uint8_t vram[PPU_VRAM_SIZE];  // byte address = word address x 2 (+1 high)
    uint8_t vram_known[PPU_VRAM_SIZE / 8];
    uint8_t cgram[PPU_CGRAM_SIZE];  // colour n: bytes 2n (low), 2n+1 (high, bit 7 = 0)
    uint8_t cgram_known[PPU_CGRAM_SIZE / 8];
    uint8_t oam[PPU_OAM_SIZE];  // low table 0-511, high table 512-543
    uint8_t oam_known[PPU_OAM_SIZE / 8];

    uint16_t bg_hscroll[4];  // BG1-BG4, 10 bits
    uint16_t bg_vscroll[4];
    int16_t m7a;  // used only by the multiplier ($2134-$2136)
    int16_t m7b;

    uint16_t ppu_vram_address;     // word address, 15 bits
    uint16_t vram_prefetch;        // word read ahead for $2139/$213A
    uint16_t oam_reload_address;   // word address from $2102/$2103, 9 bits
    uint16_t ppu_oam_address;      // byte address, 10 bits
    uint8_t vram_increment;        // 1, 32 or 128 words
    uint8_t vram_remap;            // 0-3
    uint8_t vram_increment_on_high;  // 1: step after $2119/$213A, 0: after $2118/$2139
    uint8_t vram_prefetch_valid;   // 1 when both prefetched bytes were known
    uint8_t oam_write_latch;       // even-address byte waiting for its odd partner
    uint8_t ppu_oam_write_pending;
    uint8_t ppu_cgram_address;     // colour number, wraps at 256
    uint8_t cgram_write_latch;     // low byte waiting for the high byte
    uint8_t ppu_cgram_second;      // 0: next CGRAM access is the low byte
    uint8_t scroll_latch;          // previous byte written to any BG scroll register
    uint8_t hscroll_latch;         // previous byte written to a horizontal scroll register
    uint8_t mode7_latch;           // previous byte written to $210D/$210E/$211B-$2120
    uint8_t counters_latched;      // set by $2137, cleared by reading $213F
    uint8_t hcounter_flipflop;     // $213C: 0 = low byte next
    uint8_t vcounter_flipflop;     // $213D: 0 = low byte next
    uint16_t latched_hcounter;     // 9 bits
    uint16_t latched_vcounter;     // 9 bits
    uint8_t open_bus;              // last byte that crossed the PPU bus
    uint8_t open_bus_valid;
    uint8_t ppu_forced_blank;      // $2100 bit 7
    uint8_t ppu_brightness;        // $2100 bits 0-3
    uint8_t overscan;              // $2133 bit 2

    // Renderer.
    uint16_t work_frame[PPU_FRAME_PIXELS];       // BGR555, line y at 256 y
    uint16_t published_frame[PPU_FRAME_PIXELS];
    uint8_t work_known[PPU_BITMAP_BYTES];        // pixel x of line y: bit x & 7 of byte 32 y + x / 8
    uint8_t published_known[PPU_BITMAP_BYTES];
    uint8_t sprite_color_line[256];     // 0 = no sprite pixel, else CGRAM colour 128-255
    uint8_t sprite_priority_line[256];  // priority 0-3 of that sprite pixel
    uint8_t sprite_line_valid;
    uint8_t range_over;   // more than 32 sprites in range on the last evaluated line
    uint8_t time_over;    // more than 34 slivers needed on the last evaluated line
    uint16_t sprite_line_y;
    uint16_t published_height;  // 224 or 239
    uint64_t published_counter; // frames published since power-on
    uint8_t published_valid;
    uint8_t published_this_frame;  // set from publication until line 0

    uint32_t ppu_stop;  // 0 or PPU_UNAVAILABLE

    // Derived render caches (see PpuRenderParams, PpuTileRowMemo and PpuEntryCache).
    // Starts at 1 and moves with every register write that can change a
    // composed pixel; anything that changes the registers or memories other
    // than through ppu_reg_write must move it too, or the caches go stale.
    uint64_t render_epoch;
    PpuRenderParams params;
    PpuTileRowMemo tile_memo[2];
    PpuOffsetMemo offset_memo;
    PpuColumnCache column_cache;
    PpuEntryCache entry_cache;
};

static_assert(std::is_standard_layout_v<Ppu> && std::is_trivially_copyable_v<Ppu>);

// Power-on: zero the whole record, keep the scheduler, then ppu_reset. Null ignored.
void ppu_init(Ppu* ppu, Scheduler* scheduler);
// Register state to its power-on values; memories and the published frame stay.
void ppu_reset(Ppu* ppu);

// The bus's PPU owner (user = the Ppu, address $2100-$213F). BUS_OK or
// BUS_PPU_UNAVAILABLE; a null Ppu or out byte, or another address, answers 6
// without touching ppu_stop, every other refusal also sets ppu_stop.
BusStatus ppu_reg_read(void* user, uint16_t address, uint8_t* out);
BusStatus ppu_reg_write(void* user, uint16_t address, uint8_t value);

// Whether the data ports may be used now: forced blank, no scheduler, vertical
// blank, or H below 4 or above 1,096.
bool ppu_vram_window_open(const Ppu* ppu);
// ppu_vram_address translated by the VRAM remap setting (0 for null).
uint16_t ppu_vram_remap(const Ppu* ppu);
// Reload the VRAM prefetch word from the remapped address.
void ppu_vram_prefetch(Ppu* ppu);
// The little-endian VRAM word at byte address b (second byte at b + 1 mod
// 65,536) when both bytes are known; false and nothing written otherwise.
// Inline: the renderer reads every tilemap entry through it.
inline bool ppu_vram_word(const Ppu* ppu, uint16_t byte_address, uint16_t* out) {
    if (!ppu || !out) return false;
    uint16_t second = static_cast<uint16_t>(byte_address + 1);
    if (!((ppu->vram_known[byte_address >> 3] >> (byte_address & 7)) & 1) ||
        !((ppu->vram_known[second >> 3] >> (second & 7)) & 1))
        return false;
    *out = static_cast<uint16_t>(ppu->vram[byte_address] | (ppu->vram[second] << 8));
    return true;
}

// Planar to packed, for the renderer and the sprites: entry b spreads the
// eight bits of a plane byte over the eight bytes of a word, byte k taking
// the bit of pixel k (bit 7 - k, or bit k when the tile is flipped
// horizontally). OR-ing plane i's word shifted left by i gives the colour
// indices of eight pixels at once.
struct PpuPlaneSpread {
    uint64_t normal[256];
    uint64_t flipped[256];
    constexpr PpuPlaneSpread() : normal(), flipped() {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k) {
                normal[b] |= static_cast<uint64_t>((b >> (7 - k)) & 1) << (8 * k);
                flipped[b] |= static_cast<uint64_t>((b >> k) & 1) << (8 * k);
            }
    }
};
// One definition (ppu_render.cpp), not an inline variable: the MinGW linker's
// link-time optimisation loses the symbol of an inline variable's shared
// section and warns once for every program it links.
extern const PpuPlaneSpread kPpuPlaneSpread;

// The PPU dot hook (user = the Ppu): called every 4 master clocks with line V
// and H in master clocks. Returns SCHED_OK, SCHED_ARGUMENT for a null Ppu or
// scheduler pointer, or SCHED_DOMAIN_CALLBACK once the PPU has stopped.
// After each dot it tells the scheduler how far the next dots may wait
// (Scheduler::ppu_unobserved_h). In the scheduler's reference mode every pixel is
// composed on its own at its dot (as ppu_compose_pixel does), no cache is
// kept and no dot waits; the picture is the same.
uint32_t ppu_render_dot(void* user, uint64_t master_clock, uint16_t v, uint16_t h);
// The scheduler's batch of dots (SchedPpuDotsFn): the dots h_first ... h_last
// of line v, each as ppu_render_dot would run it.
uint32_t ppu_render_dots(void* user, uint16_t v, uint16_t h_first, uint16_t h_last, uint16_t* failed_h);

// Copy the last published frame: height x 256 pixels and height x 32 bitmap
// bytes. False for a null pointer, before the first publication, or when the
// capacity (in pixels) is below height x 256.
bool ppu_copy_published_frame(const Ppu* ppu, uint16_t* pixels, uint8_t* known,
                              uint32_t capacity, int16_t* width, uint16_t* height,
                              uint64_t* counter);

// What the line composer gives for a pixel built from an unknown byte.
inline constexpr uint16_t PPU_UNKNOWN_PIXEL = 0x8000;

// Inner operations of the renderer; each answers false when a byte it needs
// is unknown (or, for a pixel, when the BG mode is not 2 or 3). Layers are 0
// (BG1) and 1 (BG2), and for ppu_tilemap_entry also 2 (BG3, the
// offset-per-tile map); ppu_compose_pixel uses the sprite lines as they stand.
bool ppu_evaluate_sprites(Ppu* ppu, uint16_t y);
bool ppu_compose_pixel(Ppu* ppu, int x, int y, uint16_t* color);
// The line composer: pixels x0 ... x1 of frame line y into out[x0 ... x1],
// each as ppu_compose_pixel gives it, or PPU_UNKNOWN_PIXEL where that answers
// false. False (nothing written) for a null pointer or positions out of range.
bool ppu_compose_span(Ppu* ppu, int x0, int x1, int y, uint16_t* out);
bool ppu_bg_pixel(Ppu* ppu, int layer, int x, int y, PpuLayerPixel* out);
bool ppu_offset_per_tile(Ppu* ppu, int layer, int x, int y, int32_t* lx, int32_t* ly);
bool ppu_tilemap_entry(const Ppu* ppu, int layer, int32_t lx, int32_t ly, int tile_size,
                       uint16_t* entry);
bool ppu_oam_entry(const Ppu* ppu, int sprite, PpuOamEntry* out);
bool ppu_cgram_color(const Ppu* ppu, int color_number, uint16_t* color);
