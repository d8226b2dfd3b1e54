// The synthetic game (tests/images/game.s) end to end: recompiled at build
// time through the analysis with its facts and figures, its sound program
// generated from the same image, linked as the machine's own programs with
// the game image's digest, and run through the static core API for 300
// frames with a scripted pad. The presented frames and the game's WRAM are
// compared with a model of what the program computes and of how the console
// draws it (BG mode 2 with offset-per-tile, 4-bit tiles, 8x8 and 16x16
// sprites, the fixed priority order), and with a few pixels worked out by
// hand; the sound with what its program plays (the period of voice 0, the
// answers to the game's commands). The frames compared are also written as
// 24-bit BMP images into the test's working directory.
#include "core/static_core.h"

#include "core/machine.h"
#include "game_image.h"
#include "tests/image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------ the game's model
//
// The WRAM words of the program (tests/images/game.s) and its shadow OAM.
enum : uint32_t {
    kT = 0x40, kPx = 0x42, kPy = 0x44, kPad = 0x46, kHits = 0x4C, kPresses = 0x4E, kNmiCount = 0x50,
    kLag = 0x56, kQuot = 0x58, kRem = 0x5A, kAnim = 0x5C, kSoundAck = 0x76, kOam = 0x200, kOpt = 0x420,
};

constexpr uint16_t kPadB = 0x8000, kPadUp = 0x0800, kPadDown = 0x0400, kPadLeft = 0x0200, kPadRight = 0x0100,
                   kPadA = 0x0080;

// What one built frame holds: the game's variables and what the NMI handler
// uploads from them.
struct GameState {
    uint16_t t = 0, px = 120, py = 104, pad_prev = 0, hits = 0, presses = 0;
    uint16_t quot = 0, rem = 0, anim = 0, bg1h = 0, bg1v = 0, bg2h = 0, bg2v = 0;
    std::array<uint8_t, 544> oam{};
    std::array<uint16_t, 32> opt{};
};

constexpr uint16_t kRowOffset[4] = {0, 13, 26, 39};
constexpr uint16_t kRowY[4] = {24, 72, 120, 168};

// build_frame: the player's palette by division, the scrolls and colour 1,
// the 25 sprites with the hits, and the offset-per-tile row.
void build_frame(GameState* s)
{
    const uint16_t distance = static_cast<uint16_t>(3 * s->px + s->py);
    s->quot = distance / 7;
    s->rem = distance % 7;
    s->anim = static_cast<uint16_t>((s->t << 2) & 0x7FFF);
    s->bg1h = s->t & 0x3FF;
    s->bg1v = (s->t >> 1) & 0x3FF;
    s->bg2h = s->px >> 1;
    s->bg2v = static_cast<uint16_t>(-(s->t >> 2)) & 0x3FF;
    s->oam[0] = static_cast<uint8_t>(s->px);
    s->oam[1] = static_cast<uint8_t>(s->py);
    s->oam[2] = 0;
    s->oam[3] = static_cast<uint8_t>(0x30 | (s->rem << 1));
    for (int r = 0; r < 4; ++r) {
        const uint16_t base = static_cast<uint16_t>((s->t & 0xFF) * (r + 1) + kRowOffset[r]);
        for (int k = 0; k < 6; ++k) {
            const uint16_t ex = (base + 40 * k) & 0xFF;
            const uint16_t ey = kRowY[r];
            if (static_cast<uint16_t>(s->px - ex + 15) < 23 && static_cast<uint16_t>(s->py - ey + 15) < 23)
                ++s->hits;
            uint8_t* entry = &s->oam[4 * (1 + r * 6 + k)];
            entry[0] = static_cast<uint8_t>(ex);
            entry[1] = static_cast<uint8_t>(ey);
            entry[2] = 2;
            entry[3] = static_cast<uint8_t>(0x30 | ((4 + (k & 3)) << 1));
        }
    }
    for (int c = 0; c < 32; ++c)
        s->opt[c] = (c & 1) ? 0 : static_cast<uint16_t>(0x2000 | (((c * (s->t & 15)) >> 2) & 31));
}

// The start-up code's frame: every sprite parked at Y 224, sprite 0 large.
GameState initial_state()
{
    GameState s;
    for (int n = 0; n < 128; ++n)
        s.oam[4 * n + 1] = 0xE0;
    s.oam[512] = 0x02;
    build_frame(&s);
    return s;
}

// One pass of the main loop with the pad read this frame.
void game_step(GameState* s, uint16_t pad)
{
    ++s->t;
    const uint16_t newly = pad & static_cast<uint16_t>(~s->pad_prev);
    s->pad_prev = pad;
    const int speed = (pad & kPadB) ? 4 : 2;
    if (pad & kPadRight)
        s->px = static_cast<uint16_t>(s->px + speed >= 241 ? 240 : s->px + speed);
    if (pad & kPadLeft)
        s->px = static_cast<uint16_t>(s->px - speed < 0 ? 0 : s->px - speed);
    if (pad & kPadDown)
        s->py = static_cast<uint16_t>(s->py + speed >= 209 ? 208 : s->py + speed);
    if (pad & kPadUp)
        s->py = static_cast<uint16_t>(s->py - speed < 0 ? 0 : s->py - speed);
    if (newly & kPadA)
        ++s->presses;
    build_frame(s);
}

// The pad of run call `call` (1-based): still, then right, down-left
// running, up, A tapped every five frames, up-left running.
uint16_t scripted_pad(int call)
{
    if (call <= 30)
        return 0;
    if (call <= 90)
        return kPadRight;
    if (call <= 130)
        return kPadDown | kPadLeft | kPadB;
    if (call <= 170)
        return kPadUp;
    if (call <= 230)
        return ((call / 5) & 1) ? kPadA : 0;
    return kPadLeft | kPadUp | kPadB;
}

// ------------------------------------------------------------ the picture's model

// Colour n of the palette table: red 7n mod 32, green n / 8, blue 13n + 5
// mod 32.
uint16_t palette_color(int n)
{
    return static_cast<uint16_t>(((n * 7) & 31) | ((n >> 3) << 5) | ((((n * 13) + 5) & 31) << 10));
}

// Colour index of BG tile `tile` at (x, y) inside it.
int bg_tile_index(int tile, int x, int y)
{
    switch (tile) {
    case 1: return 1;
    case 2: return (((x >> 2) ^ (y >> 2)) & 1) ? 2 : 0;
    case 3: return (y & 1) == 0 ? 3 : 0;
    default: return 0;
    }
}

// The tilemap entries of BG1 and BG2 at tile (tx, ty).
uint16_t bg_entry(int layer, int tx, int ty)
{
    if (layer == 0)
        return static_cast<uint16_t>(((tx ^ ty) & 3) | (((ty >> 3) & 3) << 10));
    return static_cast<uint16_t>((1 + ((tx >> 1) & 1)) | (4 << 10) | (((ty >> 3) & 1) << 13));
}

// Sprite tiles: 0, 1, 16 and 17 solid colour 1 (the player), 2 a diamond of
// colour 2 (the enemy).
int sprite_tile_index(int tile, int x, int y)
{
    static const uint8_t kDiamond[8] = {0x18, 0x3C, 0x7E, 0xFF, 0xFF, 0x7E, 0x3C, 0x18};
    if (tile == 0 || tile == 1 || tile == 16 || tile == 17)
        return 1;
    if (tile == 2)
        return (kDiamond[y] >> (7 - x)) & 1 ? 2 : 0;
    return 0;
}

// A colour in the presented form: each channel v widened to (v << 3) | (v >> 2).
uint32_t presented(uint16_t color)
{
    const uint32_t r = color & 31, g = (color >> 5) & 31, b = (color >> 10) & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

// The picture of a state as the NMI handler leaves the PPU: BG mode 2, BG1 at
// priorities 3/9 with the offset-per-tile row, BG2 at 1/7, sprites of
// priority 3 (8) with the lowest-numbered sprite in front, the backdrop
// colour 0, full brightness.
std::vector<uint32_t> render(const GameState& s)
{
    std::vector<uint32_t> frame(CORE_PRESENTED_PIXELS);
    const uint16_t hscroll[2] = {s.bg1h, s.bg2h};
    const uint16_t vscroll[2] = {s.bg1v, s.bg2v};
    auto cgram = [&](int n) { return n == 1 ? s.anim : palette_color(n); };
    for (int y = 0; y < 224; ++y) {
        // The sprite line: drawn from the last sprite in range to the first.
        int sprite_color[256] = {};
        int in_range = 0;
        for (int n = 127; n >= 0; --n) {
            const uint8_t* e = &s.oam[4 * n];
            const int size = (s.oam[512 + n / 4] >> (2 * (n & 3)) & 2) ? 16 : 8;
            const int row = (y - e[1]) & 0xFF;
            if (row >= size)
                continue;
            ++in_range;
            for (int p = 0; p < size; ++p) {
                const int x = e[0] + p;  // X bit 8 is never set
                const int tile = e[2] + (p / 8) + (row / 8) * 16;
                const int index = sprite_tile_index(tile, p & 7, row & 7);
                if (x < 256 && index != 0)
                    sprite_color[x] = 128 + ((e[3] >> 1) & 7) * 16 + index;
            }
        }
        EXPECT_LE(in_range, 8) << "line " << y << ": the model draws no sprite overflow";
        for (int x = 0; x < 256; ++x) {
            uint16_t color = palette_color(0);
            int priority = 0;
            for (int layer = 0; layer < 2; ++layer) {
                uint32_t lx = static_cast<uint32_t>(x + hscroll[layer]);
                uint32_t ly = static_cast<uint32_t>(y + vscroll[layer]);
                const uint16_t vertical = s.opt[x / 8];  // BG3 row 1; row 0 is all zero
                if (vertical & (layer == 0 ? 0x2000 : 0x4000))
                    ly = vertical + static_cast<uint32_t>(y);
                const uint16_t entry = bg_entry(layer, (lx & 255) >> 3, (ly & 255) >> 3);
                const int index = bg_tile_index(entry & 0x3FF, lx & 7, ly & 7);
                const int value = layer == 0 ? ((entry >> 13) & 1 ? 9 : 3) : ((entry >> 13) & 1 ? 7 : 1);
                if (index != 0 && value > priority) {
                    color = cgram(((entry >> 10) & 7) * 16 + index);
                    priority = value;
                }
            }
            if (sprite_color[x] != 0 && 8 > priority)
                color = cgram(sprite_color[x]);
            frame[static_cast<size_t>(y) * 256 + x] = presented(color);
        }
    }
    return frame;
}

// ------------------------------------------------------------ helpers

uint64_t fnv1a(const uint32_t* pixels, size_t count)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < count; ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (pixels[i] >> shift) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    return hash;
}

// A presented frame as a 24-bit BMP (bottom line first, BGR bytes).
bool write_bmp(const std::string& path, const uint32_t* pixels)
{
    const uint32_t width = CORE_FRAME_WIDTH, height = CORE_FRAME_HEIGHT;
    const uint32_t data_size = width * height * 3;  // 768-byte lines need no padding
    uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(2, 54 + data_size);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    header[26] = 1;
    header[28] = 24;
    put32(34, data_size);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    std::vector<uint8_t> line(width * 3);
    for (uint32_t y = height; ok && y-- > 0;) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = pixels[y * width + x];
            line[3 * x] = static_cast<uint8_t>(p);
            line[3 * x + 1] = static_cast<uint8_t>(p >> 8);
            line[3 * x + 2] = static_cast<uint8_t>(p >> 16);
        }
        ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    }
    return std::fclose(file) == 0 && ok;
}

uint16_t wram_word(const StaticCore* core, uint32_t address)
{
    const uint8_t* wram = core->machine->bus.wram;
    return static_cast<uint16_t>(wram[address] | (wram[address + 1] << 8));
}

// ------------------------------------------------------------ the run

// The start-up code ends within frame 1's picture (of the 425,568 master
// clocks of a frame the VRAM clear takes 262,144, the sound upload, some 300
// bytes at about 750 clocks each for the boot ROM's handshake, 200,000 or
// so), waits for the first line of frame 2 and turns NMI on: the first NMI comes at frame 2's
// vertical blank, at the end of the third run. From the fourth run on, run c
// begins with NMI c - 3, which uploads the frame the main loop built in the
// run before, and the main loop then builds frame c - 3 from the pad of run
// c. The picture presented at the end of run c is therefore the one built in
// run c - 1, and runs 1-3 present forced blank.
constexpr int kFirstPictureRun = 4;
constexpr int kRuns = 300;

// Pixels worked out by hand from the program's tables.
struct HandPixel {
    int run, x, y;
    uint32_t value;
    const char* what;
};
const HandPixel kHandPixels[] = {
    // The start-up frame: BG2's checker (tile 2, palette 4) at BG2's scroll 60
    // gives colour 66 at (0, 0); the player at (120, 104) in palette
    // (3 x 120 + 104) mod 7 = 2 is colour 161; enemy 1 at (0, 24), palette
    // 4, has colour 194 at (3, 24).
    {4, 0, 0, 0xFF7342FF, "colour 66, BG2"},
    {4, 120, 104, 0xFF39A594, "colour 161, the player"},
    {4, 3, 24, 0xFF73C6FF, "colour 194, enemy 1"},
    // The last frame: the player has run into the top left corner, palette 0.
    {300, 0, 0, 0xFF398494, "colour 129, the player"},
};

struct GameRun : ::testing::Test {
    std::vector<uint8_t> image = test_read_image(game_image_path);
    StaticCore* core = nullptr;
    void SetUp() override
    {
        char error[256] = {};
        ASSERT_EQ(core_create(&core, image.data(), image.size(), error, sizeof error), 1) << error;
    }
    void TearDown() override { core_destroy(core); }
};

// The sound program's answers on port 3: $A5 once it runs, then the last
// command, $80 + the presses of A so far (the first at run 175).
constexpr uint16_t kSoundReady = 0xA5;

// Rising zero crossings of the left channel, as frame numbers.
std::vector<size_t> rising_crossings(const std::vector<SdspFrame>& frames, size_t from, size_t to)
{
    std::vector<size_t> out;
    for (size_t i = from + 1; i < to; ++i)
        if (frames[i - 1].left < 0 && frames[i].left >= 0)
            out.push_back(i);
    return out;
}

TEST_F(GameRun, PlaysThreeHundredFramesAsTheModelDoes)
{
    GameState state = initial_state();
    std::vector<SdspFrame> audio;            // every S-DSP frame of the run
    std::vector<size_t> audio_at_run(kRuns + 1);  // frames before each run
    std::vector<SdspFrame> batch(CORE_AUDIO_FIFO_FRAMES);
    GameState shown = state;  // the frame presented at the end of the run
    const std::vector<int> checked = {4, 5, 60, 128, 200, 300};
    for (int run = 1; run <= kRuns; ++run) {
        const uint16_t pad = scripted_pad(run);
        FrameStatus status{};
        audio_at_run[run] = audio.size();
        ASSERT_EQ(core_run_frame(core, pad, 1, nullptr, nullptr, &status), 1)
            << "run " << run << ": " << core_last_error(core);
        const uint64_t moved = core_read_audio(core, batch.data(), batch.size());
        audio.insert(audio.end(), batch.begin(), batch.begin() + static_cast<ptrdiff_t>(moved));
        ASSERT_EQ(core_audio_overflowed(core), 0u) << "run " << run;
        ASSERT_EQ(status.frame_number, static_cast<uint32_t>(run));
        const uint32_t* pixels = core_frame_pixels(core);
        ASSERT_NE(pixels, nullptr);
        if (run < kFirstPictureRun) {
            for (uint32_t i = 0; i < CORE_PRESENTED_PIXELS; ++i)
                ASSERT_EQ(pixels[i], 0xFF000000u) << "run " << run << " pixel " << i;
            continue;
        }
        shown = state;
        game_step(&state, pad);
        ASSERT_EQ(wram_word(core, kNmiCount), run - 3) << "run " << run;
        ASSERT_EQ(wram_word(core, kT), state.t) << "run " << run;
        if (run == 10 || run == 174 || run == 180) {
            EXPECT_EQ(wram_word(core, kSoundAck), run == 180 ? 0x81 : kSoundReady) << "run " << run;
        }
        if (std::find(checked.begin(), checked.end(), run) == checked.end())
            continue;
        const std::vector<uint32_t> expected = render(shown);
        char name[32];
        std::snprintf(name, sizeof name, "game_frame_%03d.bmp", run);
        EXPECT_TRUE(write_bmp(name, pixels)) << name;
        EXPECT_EQ(fnv1a(pixels, CORE_PRESENTED_PIXELS), fnv1a(expected.data(), expected.size())) << "run " << run;
        for (uint32_t i = 0; i < CORE_PRESENTED_PIXELS; ++i)
            ASSERT_EQ(pixels[i], expected[i]) << "run " << run << " at (" << i % 256 << ", " << i / 256 << ")";
        for (const HandPixel& hand : kHandPixels) {
            if (hand.run != run)
                continue;
            EXPECT_EQ(pixels[hand.y * 256 + hand.x], hand.value) << "run " << run << ": " << hand.what;
        }
    }
    // By hand: 297 frames built; the player runs right to the edge (240),
    // down-left at speed 4 to (80, 208), up to (80, 128), stands while A is
    // pressed six times, and runs up-left into the corner.
    EXPECT_EQ(state.t, 297);
    EXPECT_EQ(state.px, 0);
    EXPECT_EQ(state.py, 0);
    EXPECT_EQ(state.presses, 6);
    EXPECT_GT(state.hits, 0);
    // The game's own results after the last frame.
    EXPECT_EQ(wram_word(core, kPx), state.px);
    EXPECT_EQ(wram_word(core, kPy), state.py);
    EXPECT_EQ(wram_word(core, kHits), state.hits);
    EXPECT_EQ(wram_word(core, kPresses), state.presses);
    EXPECT_EQ(wram_word(core, kQuot), state.quot);
    EXPECT_EQ(wram_word(core, kRem), state.rem);
    EXPECT_EQ(wram_word(core, kAnim), state.anim);
    EXPECT_EQ(wram_word(core, kPad), scripted_pad(kRuns));
    EXPECT_EQ(wram_word(core, kLag), 0);
    EXPECT_EQ(wram_word(core, kSoundAck), 0x86);
    EXPECT_EQ(std::memcmp(&core->machine->bus.wram[kOam], state.oam.data(), state.oam.size()), 0);
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(wram_word(core, kOpt + 2 * c), state.opt[c]) << "column " << c;

    // The sound: 32,000 frames a second, silence until the sound program
    // keys voice 0 on in the second run.
    EXPECT_NEAR(static_cast<double>(audio.size()), kRuns * 32000.0 / 50.006979, 700.0);
    for (size_t i = 0; i < audio_at_run[2]; ++i)
        ASSERT_TRUE(audio[i].left == 0 && audio[i].right == 0) << "frame " << i;
    // Voice 0 alone (runs 10-174): its 16-sample square wave at pitch $0400
    // (a quarter sample a frame) repeats every 64 frames, with the same
    // volume on both sides.
    const std::vector<size_t> rising = rising_crossings(audio, audio_at_run[10], audio_at_run[175]);
    ASSERT_GT(rising.size(), 100u);
    for (size_t i = 1; i < rising.size(); ++i)
        ASSERT_EQ(rising[i] - rising[i - 1], 64u) << "crossing " << i;
    for (size_t i = audio_at_run[10]; i < audio_at_run[175]; ++i)
        ASSERT_EQ(audio[i].left, audio[i].right) << "frame " << i;
    // The first press keys voice 1 on, louder on the left.
    bool louder_left = false;
    for (size_t i = audio_at_run[175]; i < audio_at_run[185] && !louder_left; ++i)
        louder_left = audio[i].left != audio[i].right;
    EXPECT_TRUE(louder_left);
}

} // namespace
