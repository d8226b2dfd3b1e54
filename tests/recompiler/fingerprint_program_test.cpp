// The machine's observable results, held against figures recorded once: how
// the core runs time may change for speed, what it produces may not. Four
// kinds of run are fingerprinted frame by frame:
//   - the synthetic game (tests/images/game.s, recompiled) for 300 frames with
//     a scripted pad, through the static core API;
//   - the same game stopped fail-closed in the middle of a frame, once by a
//     WRAM byte it reads made unknown and once by a changed ROM byte of an
//     instruction it runs;
//   - a DMA- and HDMA-heavy access script: timed S-CPU accesses that upload
//     a picture by general DMA every vertical blank, change scrolls, colours
//     and brightness per line through four HDMA channels, talk to the APU
//     ports, use the multiply unit and the H/V IRQ, with the automatic
//     joypad read on;
//   - random pictures: the busy PPU scene with random changes and unknown
//     bytes, displayed while random register writes fall between dots.
// For every frame the fingerprint takes the published frame and its known
// bitmap, the S-DSP's PCM digest and frame count, the event digest and
// count, the master clock, the S-CPU and S-SMP cycle totals, and every stop
// with its clock. The frames' fingerprints are chained; the chain is checked
// at a few frames of each run, so a difference is found near where it began.
#include "core/static_core.h"

#include "core/machine.h"
#include "core/scpu_step.h"
#include "game_image.h"
#include "tests/recompiler/machine_facts.h"
#include "tests/recompiler/test_random.h"
#include "tests/core/ppu_scene.h"
#include "tests/image_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------ the fingerprint

using machine_facts::facts_of;
using machine_facts::Fingerprint;
using machine_facts::MachineFacts;

// The chain over a run's frames: each frame's facts folded in order.
struct Chain {
    Fingerprint f;
    int frames = 0;
    MachineFacts last{};
    std::vector<uint64_t> after;  // the chain after each frame

    void add(const Machine* machine)
    {
        last = facts_of(machine);
        f.bytes(&last, sizeof last);
        ++frames;
        after.push_back(f.value);
    }
};

// A recorded point of a run: the chain after `frame` frames.
struct Checkpoint {
    int frame;
    uint64_t chain;
};

// The figures recorded at the end of a run, to be compared one by one.
struct Ending {
    int frames;
    uint64_t chain;
    MachineFacts facts;
};

void expect_facts(const MachineFacts& got, const MachineFacts& want, const std::string& where)
{
    EXPECT_EQ(got.picture, want.picture) << where << ": the published frame";
    EXPECT_EQ(got.pcm, want.pcm) << where << ": the PCM digest";
    EXPECT_EQ(got.pcm_frames, want.pcm_frames) << where << ": the S-DSP frames";
    EXPECT_EQ(got.events, want.events) << where << ": the event digest";
    EXPECT_EQ(got.event_count, want.event_count) << where << ": the event count";
    EXPECT_EQ(got.master_clock, want.master_clock) << where << ": the master clock";
    EXPECT_EQ(got.scpu_cycles, want.scpu_cycles) << where << ": the S-CPU cycles";
    EXPECT_EQ(got.ssmp_cycles, want.ssmp_cycles) << where << ": the S-SMP cycles";
    EXPECT_EQ(got.stops, want.stops) << where << ": the stop records";
}

// The chain at each recorded point the run reached.
void expect_checkpoints(const Chain& chain, const std::vector<Checkpoint>& points, const std::string& run)
{
    for (const Checkpoint& p : points) {
        ASSERT_LE(p.frame, chain.frames) << run << " ended before frame " << p.frame;
        EXPECT_EQ(chain.after[static_cast<size_t>(p.frame - 1)], p.chain) << run << " after frame " << p.frame;
    }
}

void expect_ending(const Chain& chain, const Ending& want, const std::string& run)
{
    EXPECT_EQ(chain.frames, want.frames) << run << ": frames";
    EXPECT_EQ(chain.f.value, want.chain) << run << ": the chain";
    expect_facts(chain.last, want.facts, run + " at the end");
}

// ------------------------------------------------------------ the game

using machine_facts::scripted_pad;

struct GameCore {
    std::vector<uint8_t> image = test_read_image(game_image_path);
    StaticCore* core = nullptr;
    std::vector<SdspFrame> audio = std::vector<SdspFrame>(CORE_AUDIO_FIFO_FRAMES);

    explicit GameCore(bool reference_mode = false)
    {
        char error[256] = {};
        if (!core_create(&core, image.data(), image.size(), error, sizeof error))
            ADD_FAILURE() << "the game's core: " << error;
        core_set_reference_mode(core, reference_mode);
    }
    ~GameCore() { core_destroy(core); }

    // One frame; false after a stop.
    bool run(int call)
    {
        const int ok = core_run_frame(core, scripted_pad(call), 1, nullptr, nullptr, nullptr);
        core_read_audio(core, audio.data(), audio.size());
        return ok != 0;
    }
};

const std::vector<Checkpoint> kGameCheckpoints = {
    {1, 0x92268A8F23AE3490ull},
    {3, 0x568D1BFF8803DACEull},
    {4, 0xAFDF12D1C730C7E8ull},
    {10, 0x510CDC2CE4AA5CE5ull},
    {50, 0xE000D8B319F552E3ull},
    {100, 0x504467FD8FD46455ull},
    {175, 0x725E4DBDADDBA7F4ull},
    {250, 0x09599E7D9C4A727Cull},
};
const Ending kGameEnding = {300, 0xC9120E4FFE60089Eull, {0xA3C3408512F39264ull, 0xE4247B658BFE03D6ull, 192034, 0x701B02E1F02A8EFCull, 291326, 127551796, 15652534, 6145107, 0x0243CFA845185AA5ull}};

// The same figures with the fast paths and in the reference mode, where
// every tick runs on its own: a fast path that passes time wrongly shows as
// a difference here even where no recorded figure would have caught it.
TEST(Fingerprint, SyntheticGame)
{
    for (const bool reference_mode : {false, true}) {
        const std::string where = reference_mode ? "the game, reference mode" : "the game";
        GameCore game(reference_mode);
        ASSERT_NE(game.core, nullptr);
        Chain chain;
        for (int call = 1; call <= 300; ++call) {
            ASSERT_TRUE(game.run(call)) << where << ", frame " << call << ": " << core_last_error(game.core);
            chain.add(game.core->machine);
        }
        expect_checkpoints(chain, kGameCheckpoints, where);
        expect_ending(chain, kGameEnding, where);
    }
}

// The game stopped in the middle of a frame: after `frames` good frames the
// game runs on, step by step, to line 100 of the picture, where it waits
// for the NMI; the fixture then breaks something that wait reads, and the
// next frame's run must stop at the same clock with the same records.
struct StopCase {
    const char* name;
    int frames;
    void (*spoil)(GameCore* game);
    Ending ending;
};

// LAST_NMI (WRAM $0052), which the wait compares, made unknown.
void spoil_last_nmi(GameCore* game)
{
    Bus& bus = game->core->machine->bus;
    bus.wram_known[0x52 >> 3] = static_cast<uint8_t>(bus.wram_known[0x52 >> 3] & ~(1u << (0x52 & 7)));
}

// The operand byte of the instruction the S-CPU runs next changed in the
// core's ROM copy (bank $00, LoROM): the code guard refuses it.
void spoil_next_instruction(GameCore* game)
{
    const ScpuRegisters& r = game->core->machine->scpu.regs;
    game->core->rom[(static_cast<uint32_t>(r.PC) + 1) & 0x7FFF] ^= 0x40;
}

const StopCase kStopCases[] = {
    {"unknown WRAM", 40, spoil_last_nmi,
     {41, 0xED50467496E7D370ull, {0x22F27C73495611D3ull, 0x48B73B0B1F01DDD5ull, 25834, 0xB3E3BB2593680F71ull, 38942, 17159192, 2075878, 826684, 0x332D1737609F8833ull}}},
    {"changed code", 40, spoil_next_instruction,
     {41, 0xFAC9898DEBB1CB8Dull, {0x22F27C73495611D3ull, 0x338C6B3CF410CB75ull, 25833, 0xB3E3BB2593680F71ull, 38942, 17159156, 2075874, 826682, 0x03C4148E39214ED7ull}}},
};

TEST(Fingerprint, GameStopsMidFrame)
{
    for (const StopCase& c : kStopCases) {
        for (const bool reference_mode : {false, true}) {
            SCOPED_TRACE(reference_mode ? "reference mode" : "fast paths");
            GameCore game(reference_mode);
            ASSERT_NE(game.core, nullptr);
            Chain chain;
            int call = 1;
            for (; call <= c.frames; ++call) {
                ASSERT_TRUE(game.run(call)) << c.name << ", frame " << call << ": " << core_last_error(game.core);
                chain.add(game.core->machine);
            }
            Machine* m = game.core->machine;
            while (m->scheduler.v != 100)
                ASSERT_EQ(machine_step(m), 0) << c.name;
            c.spoil(&game);
            EXPECT_FALSE(game.run(call)) << c.name << ": no stop";
            chain.add(game.core->machine);
            const Machine* machine = game.core->machine;
            // Mid-frame: after the frame began and before it was published.
            EXPECT_GT(machine->scheduler.v, 0) << c.name;
            EXPECT_LT(machine->scheduler.v, machine->scheduler.vblank_line) << c.name;
            expect_ending(chain, c.ending, c.name);
        }
    }
}

// ------------------------------------------------------------ the access script

// A machine of its own, driven by timed S-CPU accesses from the test (no
// program runs): the game's image is mapped, WRAM starts known zero.
struct ScriptMachine {
    std::vector<uint8_t> image = test_read_image(game_image_path);
    std::unique_ptr<Machine> machine = std::make_unique<Machine>();
    std::vector<SdspFrame> audio = std::vector<SdspFrame>(CORE_AUDIO_FIFO_FRAMES);
    Chain chain;
    uint64_t seen_counter = 0;
    bool ok = true;

    explicit ScriptMachine(bool reference_mode)
    {
        BusOwnerTable owners{};
        SchedHooks hooks{};
        ok = machine_construct(machine.get(), image.data(), image.size(), &owners, &hooks, POWER_ON_ZERO_WRAM) ==
             BUS_OK;
        machine->scheduler.reference_mode = reference_mode;
    }
    Bus* bus() { return &machine->bus; }

    // A publication since the last look adds a frame to the chain; the S-DSP
    // ring is emptied as a frontend would.
    void look()
    {
        machine_audio_read(machine.get(), audio.data(), nullptr, audio.size());
        if (machine->ppu.published_counter != seen_counter) {
            seen_counter = machine->ppu.published_counter;
            chain.add(machine.get());
        }
    }
    bool write(uint32_t address, uint8_t value)
    {
        ok = ok && bus_timed_write(bus(), address, value);
        look();
        return ok;
    }
    uint8_t read(uint32_t address)
    {
        uint8_t value = 0;
        ok = ok && bus_timed_read(bus(), address, &value);
        look();
        return value;
    }
    void internal()
    {
        ok = ok && bus_internal_cycle(bus());
        look();
    }
    // Untimed WRAM set-up, as if the bytes had always been there.
    void poke(uint32_t address, uint8_t value) { bus_write(bus(), address, value); }
    // A general DMA of `count` bytes from WRAM $7E:source to B-bus $21bbad on channel ch.
    void dma(int ch, uint8_t mode, uint8_t bbad, uint16_t source, uint16_t count)
    {
        const uint32_t base = 0x4300 + 0x10 * static_cast<uint32_t>(ch);
        write(base + 0, mode);
        write(base + 1, bbad);
        write(base + 2, static_cast<uint8_t>(source));
        write(base + 3, static_cast<uint8_t>(source >> 8));
        write(base + 4, 0x7E);
        write(base + 5, static_cast<uint8_t>(count));
        write(base + 6, static_cast<uint8_t>(count >> 8));
        write(0x420B, static_cast<uint8_t>(1u << ch));
        internal();
        internal();
    }
    void wait_for_vblank()
    {
        while (ok && (read(0x4212) & 0x80) == 0)
            internal();
    }
    void wait_for_picture()
    {
        while (ok && (read(0x4212) & 0x80) != 0)
            internal();
    }
};

// WRAM layout of the script: tiles and maps at $7E:2000 (8 KiB, uploaded to
// VRAM word 0 and then again to the maps), colours at $7E:4000, OAM at
// $7E:4200, HDMA tables at $7E:5000 on.
void script_set_up(ScriptMachine* m)
{
    for (uint32_t i = 0; i < 0x2000; ++i)
        m->poke(0x7E2000 + i, static_cast<uint8_t>((i * 37) ^ (i >> 5)));
    for (uint32_t i = 0; i < 512; ++i)
        m->poke(0x7E4000 + i, static_cast<uint8_t>((i & 1) ? (i * 3) & 0x7F : i * 11));
    for (uint32_t i = 0; i < 544; ++i)
        m->poke(0x7E4200 + i, static_cast<uint8_t>(i < 512 ? (i * 29) & 0xFF : 0x55));
    // Channel 1: BG2 horizontal scroll, two bytes to one register, a new value every 4 lines.
    uint32_t t = 0x7E5000;
    for (int k = 0; k < 60; ++k) {
        m->poke(t++, 4);
        m->poke(t++, static_cast<uint8_t>(k * 5));
        m->poke(t++, 0);
    }
    m->poke(t++, 0);
    // Channel 2: colour 0 every line in repeat mode, two bytes to $2122 after $2121.
    t = 0x7E5200;
    m->poke(t++, 0x80 | 100);
    for (int k = 0; k < 100; ++k) {
        m->poke(t++, static_cast<uint8_t>(k * 3));
        m->poke(t++, static_cast<uint8_t>(k & 0x1F));
    }
    m->poke(t++, 0);
    // Channel 3: brightness, three steps.
    t = 0x7E5500;
    const uint8_t brightness[] = {40, 0x0F, 60, 0x0A, 80, 0x0D};
    for (uint8_t b : brightness)
        m->poke(t++, b);
    m->poke(t++, 0);
    // Channel 4: BG1 vertical scroll in indirect mode from $7E:5800.
    t = 0x7E5600;
    for (int k = 0; k < 8; ++k) {
        m->poke(t++, 16);
        m->poke(t++, static_cast<uint8_t>(0x00 + 2 * k));
        m->poke(t++, 0x58);
    }
    m->poke(t++, 0);
    for (int k = 0; k < 16; ++k)
        m->poke(0x7E5800 + k, static_cast<uint8_t>(k * 9));
}

void script_picture_registers(ScriptMachine* m)
{
    m->write(0x2101, 0x02);  // sprite tiles at word 0x4000
    m->write(0x2105, 0x02);  // mode 2
    m->write(0x2107, 0x10);  // BG1 map at word 0x1000
    m->write(0x2108, 0x14);  // BG2 map at word 0x1400
    m->write(0x2109, 0x18);  // offset-per-tile map at word 0x1800
    m->write(0x210B, 0x00);  // both charsets at word 0
    m->write(0x212C, 0x13);
    m->write(0x2115, 0x80);
}

// The upload of one vertical blank: VRAM in three pieces, CGRAM and OAM.
void script_upload(ScriptMachine* m, int frame)
{
    m->write(0x2116, 0);
    m->write(0x2117, static_cast<uint8_t>((frame & 1) ? 0x10 : 0x00));
    m->dma(0, 0x01, 0x18, 0x2000, 0x1000);
    m->write(0x2116, 0);
    m->write(0x2117, 0x14);
    m->dma(0, 0x01, 0x18, 0x2000 + static_cast<uint16_t>(frame * 64), 0x0800);
    m->write(0x2116, 0);
    m->write(0x2117, 0x18);
    m->dma(5, 0x01, 0x18, 0x2800, 0x0100);
    m->write(0x2121, 0);
    m->dma(6, 0x00, 0x22, 0x4000, 512);
    m->write(0x2102, 0);
    m->write(0x2103, 0);
    m->dma(7, 0x00, 0x04, 0x4200, 544);
}

void script_hdma_channels(ScriptMachine* m)
{
    auto channel = [&](int ch, uint8_t mode, uint8_t bbad, uint16_t table, uint8_t indirect_bank) {
        const uint32_t base = 0x4300 + 0x10 * static_cast<uint32_t>(ch);
        m->write(base + 0, mode);
        m->write(base + 1, bbad);
        m->write(base + 2, static_cast<uint8_t>(table));
        m->write(base + 3, static_cast<uint8_t>(table >> 8));
        m->write(base + 4, 0x7E);
        m->write(base + 7, indirect_bank);
    };
    channel(1, 0x02, 0x0F, 0x5000, 0);     // BG2 H scroll, write twice
    channel(2, 0x02, 0x22, 0x5200, 0);     // colour 0, two bytes to $2122
    channel(3, 0x00, 0x00, 0x5500, 0);     // INIDISP
    channel(4, 0x42, 0x0E, 0x5600, 0x7E);  // BG1 V scroll, indirect
}

const std::vector<Checkpoint> kScriptCheckpoints = {
    {1, 0xB606FD6D11B42017ull},
    {4, 0xEA83EC7750E47C75ull},
    {10, 0xDB47B7786448E958ull},
    {20, 0xB455EB8715D4C5ADull},
};
const Ending kScriptEnding = {24, 0x6770BC17D422357Aull, {0x2A67ECF990332BD5ull, 0xBB01C92F926FAE85ull, 15198, 0x065DD50BFC5DE7D8ull, 31315, 10094972, 0, 486348, 0x0243CFA845185AA5ull}};

void run_access_script(bool reference_mode)
{
    ScriptMachine m(reference_mode);
    ASSERT_TRUE(m.ok);
    script_set_up(&m);
    m.write(0x2100, 0x80);
    script_picture_registers(&m);
    // All of VRAM from WRAM $7E:0000-$7E:FFFF, in forced blank, so that every
    // byte the picture fetches is known.
    m.write(0x2116, 0);
    m.write(0x2117, 0);
    m.dma(0, 0x01, 0x18, 0x0000, 0x0000);
    m.write(0x4207, 0x40);  // HTIME 64
    m.write(0x4208, 0x00);
    m.write(0x4209, 0x60);  // VTIME 96
    m.write(0x420A, 0x00);
    m.write(0x4200, 0x31);  // H and V IRQ, the automatic joypad read
    int frame = 0;
    while (m.ok && m.chain.frames < kScriptEnding.frames) {
        m.wait_for_vblank();
        script_upload(&m, frame);
        if (frame == 1)
            script_hdma_channels(&m);
        m.write(0x420C, frame >= 1 ? 0x1E : 0x00);
        m.write(0x2100, 0x0F);
        m.write(0x2140, static_cast<uint8_t>(frame));
        m.read(0x2140);
        m.read(0x2141);
        m.write(0x4202, static_cast<uint8_t>(frame * 7));
        m.write(0x4203, 13);
        for (int i = 0; i < 8; ++i)
            m.internal();
        m.read(0x4216);
        m.read(0x4211);
        m.wait_for_picture();
        // The picture: busy waiting as a main loop would, touching the
        // ports and the IRQ flag now and then.
        for (int i = 0; m.ok && i < 400; ++i) {
            m.read(0x7E0000 + static_cast<uint32_t>(i));
            m.read(0x4211);
            if ((i & 63) == 0)
                m.read(0x2142);
        }
        ++frame;
    }
    ASSERT_TRUE(m.ok) << "bus stop " << bus_status_name(m.machine->bus.bus_stop) << " at " << m.machine->bus.bus_failure_address;
    expect_checkpoints(m.chain, kScriptCheckpoints, "the script");
    expect_ending(m.chain, kScriptEnding, "the script");
}

TEST(Fingerprint, DmaAndHdmaScript)
{
    for (const bool reference_mode : {false, true}) {
        SCOPED_TRACE(reference_mode ? "reference mode" : "fast paths");
        run_access_script(reference_mode);
    }
}

// ------------------------------------------------------------ random pictures

// Registers that change the picture without a data port, with the values
// they may take (a mode other than 2 or 3 stops the PPU at its next dot).
void random_register_write(Machine* machine, Random* r, bool any_mode)
{
    static const uint16_t kRegisters[] = {0x210D, 0x210E, 0x210F, 0x2110, 0x212C, 0x2100, 0x2106,
                                          0x2105, 0x2101, 0x2102, 0x2103, 0x2107, 0x2108, 0x210B};
    const uint16_t address = kRegisters[r->below(sizeof kRegisters / sizeof kRegisters[0])];
    uint8_t value = static_cast<uint8_t>(r->next());
    switch (address) {
    case 0x2100: value = static_cast<uint8_t>(r->below(16) | (r->below(8) == 0 ? 0x80 : 0)); break;
    case 0x2105: value = static_cast<uint8_t>((any_mode && r->below(40) == 0 ? 1 : 2 + r->below(2)) | (value & 0x30)); break;
    case 0x212C: value &= 0x13; break;
    default: break;
    }
    bus_write(&machine->bus, address, value);
}

struct SceneCase {
    uint64_t seed;
    int vram_holes;  // unknown bytes of each memory
    int color_holes;
    int oam_holes;
    int frames;      // frames shown at most
    Ending ending;
};

// Odd seeds may also choose a mode the renderer refuses.
const SceneCase kSceneCases[] = {
    {0x1234566ull, 0, 0, 0, 4,
     {4, 0xE7A7871B6DC02D70ull, {0x7E673D65462887C7ull, 0xFE67B7678E236C25ull, 2384, 0xD4F4164359F4D230ull, 2348, 1583726, 0, 76299, 0x0243CFA845185AA5ull}}},
    {0x9E3779B97F4A7C15ull, 0, 0, 0, 4,
     {3, 0xFC123B742D6049A9ull, {0x50168F2580E80011ull, 0x04E3ECFD27035015ull, 1499, 0xE76A65242DA315DEull, 1477, 995808, 0, 47975, 0x64D81097D6CC48F5ull}}},
    {0xDEADBEEEull, 0, 0, 0, 4,
     {4, 0x6E81461354C032B5ull, {0xA7B01A5FDA873DD2ull, 0xFA721016326DE815ull, 2395, 0xD131151C69F5DD00ull, 2360, 1590838, 0, 76642, 0x0243CFA845185AA5ull}}},
    {0x50ull, 3, 0, 0, 4,
     {4, 0xFEDC439094F6401Bull, {0xF6894A09926A0552ull, 0xC71A7ACF6691D745ull, 2042, 0xAB8E27C67ED6F842ull, 2013, 1356672, 0, 65360, 0x6883C87C244C093Dull}}},
    {0x77776ull, 40, 2, 0, 4,
     {1, 0xD72E8E67CA497868ull, {0x9C10EB0EF2C85085ull, 0xA8C7F832281A39C5ull, 2, 0x8DF90419FAC143ACull, 5, 1676, 0, 80, 0xA9B80C601D494A0Bull}}},
    {0xC0FFEEull, 0, 0, 1, 4,
     {1, 0xAB3BE66008436C5Aull, {0x9C10EB0EF2C85085ull, 0xA8C7F832281A39C5ull, 2, 0x8DF90419FAC143ACull, 5, 1452, 0, 69, 0x5A4AEAD9EF188B19ull}}},
};

TEST(Fingerprint, RandomPictures)
{
    const std::vector<uint8_t> image = test_read_image(game_image_path);
    std::vector<SdspFrame> audio(CORE_AUDIO_FIFO_FRAMES);
    for (const SceneCase& c : kSceneCases) {
        for (const bool reference_mode : {false, true}) {
            SCOPED_TRACE(reference_mode ? "reference mode" : "fast paths");
            Random r{c.seed};
            PpuScene scene;
            ppu_busy_scene(&scene);
            for (int i = 0; i < 200; ++i)
                scene.vram[r.below(PPU_VRAM_SIZE)] = static_cast<uint8_t>(r.next());
            for (int i = 0; i < 20; ++i)
                scene.colors[r.below(256)] = static_cast<uint16_t>(r.next() & 0x7FFF);
            for (int i = 0; i < 40; ++i)
                scene.oam[r.below(PPU_OAM_SIZE)] = static_cast<uint8_t>(r.next());
            for (int i = 0; i < c.vram_holes; ++i)
                scene.vram_holes.insert(r.below(PPU_VRAM_SIZE));
            for (int i = 0; i < c.color_holes; ++i)
                scene.color_holes.insert(r.below(256));
            for (int i = 0; i < c.oam_holes; ++i)
                scene.oam_holes.insert(r.below(PPU_OAM_SIZE));
            auto machine = std::make_unique<Machine>();
            BusOwnerTable owners{};
            SchedHooks hooks{};
            ASSERT_EQ(
                machine_construct(machine.get(), image.data(), image.size(), &owners, &hooks, POWER_ON_ZERO_WRAM),
                BUS_OK);
            ASSERT_TRUE(ppu_scene_load(&machine->ppu, scene));
            ASSERT_TRUE(ppu_busy_registers(&machine->ppu));
            machine->scheduler.reference_mode = reference_mode;
            const std::string name = "scene " + std::to_string(c.seed);
            Chain chain;
            uint64_t seen = machine->ppu.published_counter;
            SchedStatus status = SCHED_OK;
            while (chain.frames < c.frames) {
                // Mostly short gaps, so several writes fall inside a line, and
                // now and then a long one.
                const uint32_t gap = r.below(10) == 0 ? 2 * (1 + r.below(4000)) : 2 * (1 + r.below(120));
                status = sched_advance(&machine->scheduler, gap);
                machine_audio_read(machine.get(), audio.data(), nullptr, audio.size());
                if (machine->ppu.published_counter != seen || status != SCHED_OK) {
                    seen = machine->ppu.published_counter;
                    chain.add(machine.get());
                }
                if (status != SCHED_OK)
                    break;
                for (uint32_t n = r.below(3); n > 0; --n)
                    random_register_write(machine.get(), &r, c.seed & 1);
            }
            expect_ending(chain, c.ending, name);
        }
    }
}

} // namespace
