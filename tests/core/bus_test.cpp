// Tests of the untimed bus: initialisation, the LoROM map and access speeds,
// WRAM known bits, open bus, the WRAM port, the CPU I/O registers with the
// multiply/divide unit, owner dispatch, failure recording and the S-CPU's
// power-on from the reset vector.
#include "core/bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A register-block owner that records what it was asked and answers with a
// configurable status and byte.
struct FakeOwner {
    // Answered by both read and write. Anything but BUS_OK makes the fake refuse the access,
    // though it still counts and records it.
    BusStatus status = BUS_OK;
    uint8_t value = 0;
    int reads = 0;
    int writes = 0;
    uint16_t last_address = 0;
    uint8_t last_written = 0;
    uint8_t preset_seen = 0xEE;  // what *out held when the read arrived

    // The bus calls owners through plain function pointers, so this is static and finds its object
    // through user. The byte is stored only when status is BUS_OK; a refusal leaves *out as it
    // arrived, which lets tests see that a refused read changes nothing. preset_seen has to be
    // taken before that store.
    static BusStatus read(void* user, uint16_t address, uint8_t* out)
    {
        auto* self = static_cast<FakeOwner*>(user);
        self->reads++;
        self->last_address = address;
        self->preset_seen = *out;
        if (self->status == BUS_OK)
            *out = self->value;
        return self->status;
    }
    // The count, address and byte are recorded even when status is a refusal, so writes counts the
    // calls that arrived, not the ones accepted.
    static BusStatus write(void* user, uint16_t address, uint8_t value)
    {
        auto* self = static_cast<FakeOwner*>(user);
        self->writes++;
        self->last_address = address;
        self->last_written = value;
        return self->status;
    }
    // The entry holds a raw pointer to this object, so the fake must outlive the bus's use of it
    // and must not be moved after registration.
    BusOwner entry() { return BusOwner{this, &FakeOwner::read, &FakeOwner::write}; }
};

// A 1 MiB image whose byte at offset o is a function of o, so every decoded
// offset can be checked by value; the reset vector is $8123.
std::vector<uint8_t> make_rom()
{
    // The low byte of o * 7 differs between neighbouring offsets, and o >> 15 mixes in the 32 KiB
    // bank number. The same place in two banks therefore gives different bytes: offset 0 holds $00
    // and offset $8000 holds $01.
    std::vector<uint8_t> rom(BUS_ROM_SIZE);
    for (size_t o = 0; o < rom.size(); ++o)
        rom[o] = static_cast<uint8_t>((o * 7) ^ (o >> 15));
    // In the LoROM map $00:FFFC is image offset $7FFC. The vector is little-endian, low byte
    // first, and is set after the loop because the loop would overwrite it.
    rom[0x7FFC] = 0x23;
    rom[0x7FFD] = 0x81;
    return rom;
}

// Common set-up for the bus tests: a patterned ROM, a bus and one fake per owner slot. The bus
// keeps a pointer to rom's bytes but its own copy of table, so rom must stay in place, and a
// change to table takes effect only after another init(). The fakes' status and value can be
// changed at any time, since the bus reaches them through pointers.
class BusTest : public ::testing::Test {
protected:
    // Declared before bus, so it is destroyed after it; the bus points straight into this buffer.
    std::vector<uint8_t> rom = make_rom();
    std::unique_ptr<Bus> bus = std::make_unique<Bus>();
    FakeOwner ppu, apuio, input, cpu_io, dma;
    BusOwnerTable table{};

    // The owners go into the table before init() because bus_init copies it. The default profile
    // makes every WRAM byte known; tests of unknown WRAM call init() again with the other profile.
    void SetUp() override
    {
        table.ppu = ppu.entry();
        table.apuio = apuio.entry();
        table.input = input.entry();
        table.cpu_io = cpu_io.entry();
        table.dma = dma.entry();
        init(POWER_ON_ZERO_WRAM);
    }
    // Can be called again within a test to power the bus on afresh with another profile or owner
    // table. The ASSERT inside needs a void function, and its failure leaves only init(), not the
    // test that called it.
    void init(PowerOnProfile profile)
    {
        std::memset(bus.get(), 0x5C, sizeof(Bus));  // dirty, to see that init clears it
        // The fill above leaves $5C bytes in this pointer. Nulling it here means that no garbage
        // address remains, whatever bus_init does with the field.
        bus->scheduler = nullptr;
        ASSERT_EQ(bus_init(bus.get(), rom.data(), rom.size(), &table, profile), BUS_OK);
    }
    // A failed read is reported but does not end the test.
    uint8_t read_ok(uint32_t address)
    {
        uint8_t value = 0;
        EXPECT_EQ(bus_read(bus.get(), address, &value), BUS_OK) << std::hex << address;
        return value;
    }
    void write_ok(uint32_t address, uint8_t value)
    {
        EXPECT_EQ(bus_write(bus.get(), address, value), BUS_OK) << std::hex << address;
    }
    // Checks the bus's stored failure record, not a return value. The address is the 24-bit one
    // with its bank; the value is 0 for a failed read and the byte being written for a failed
    // write.
    void expect_failure(BusStatus status, uint32_t address, uint8_t value)
    {
        EXPECT_EQ(bus->bus_stop, status);
        EXPECT_EQ(bus->bus_failure_address, address);
        EXPECT_EQ(bus->bus_failure_value, value);
    }
};

// Several calls are wrong in two ways at once, so the status shows which check comes first.
TEST_F(BusTest, InitRefusesInThisOrder)
{
    Bus* b = bus.get();
    EXPECT_EQ(bus_init(nullptr, rom.data(), rom.size(), &table, 1), BUS_ARGUMENT);
    EXPECT_EQ(bus_init(b, nullptr, 12, &table, 7), BUS_ARGUMENT);  // null ROM before size
    EXPECT_EQ(bus_init(b, rom.data(), rom.size(), nullptr, 1), BUS_ARGUMENT);
    // An empty image with a valid pointer is a wrong ROM, not a bad argument. The size must match
    // exactly: one byte less or more is refused too.
    EXPECT_EQ(bus_init(b, rom.data(), 0, &table, 1), BUS_WRONG_ROM);
    EXPECT_EQ(bus_init(b, rom.data(), BUS_ROM_SIZE - 1, &table, 1), BUS_WRONG_ROM);
    EXPECT_EQ(bus_init(b, rom.data(), BUS_ROM_SIZE + 1, &table, 2), BUS_WRONG_ROM);  // size before profile
    // With the right size, the same profile 2 now gives ARGUMENT, which proves that the line
    // before it was decided by the size.
    EXPECT_EQ(bus_init(b, rom.data(), BUS_ROM_SIZE, &table, 2), BUS_ARGUMENT);
    EXPECT_EQ(bus_init(b, rom.data(), BUS_ROM_SIZE, &table, 0xFFFFFFFF), BUS_ARGUMENT);
}

// Runs init twice over a dirtied bus, once per profile. The profiles are told apart by the known
// bits: the unknown profile zeroes the WRAM bytes as well, but marks none of them as readable.
TEST_F(BusTest, InitSetsPowerOnValues)
{
    init(POWER_ON_UNKNOWN_WRAM);
    EXPECT_EQ(bus->rom, rom.data());
    EXPECT_EQ(bus->rom_size, BUS_ROM_SIZE);
    EXPECT_EQ(bus->profile, 0u);
    EXPECT_EQ(bus->wrio, 0xFF);
    EXPECT_EQ(bus->math.wrmpya, 0xFF);
    EXPECT_EQ(bus->math.wrdiv, 0xFFFF);
    EXPECT_EQ(bus->math.rddiv, 0);
    EXPECT_EQ(bus->math.rdmpy, 0);
    EXPECT_EQ(bus->math.multiply_steps, 0);
    EXPECT_EQ(bus->math.divide_steps, 0);
    EXPECT_EQ(bus->bus_stop, BUS_OK);
    EXPECT_EQ(bus->open_bus_valid, 0);
    EXPECT_EQ(bus->wram_port_address, 0u);
    EXPECT_EQ(bus->memsel, 0);
    EXPECT_EQ(bus->nmitimen, 0);
    EXPECT_EQ(bus->timing.current_row, nullptr);
    EXPECT_EQ(bus->timing.instruction_open, 0);
    // One known bit per WRAM byte, hence the division by 8. ASSERT stops at the first wrong entry
    // instead of reporting thousands.
    for (uint32_t i = 0; i < BUS_WRAM_SIZE / 8; ++i)
        ASSERT_EQ(bus->wram_known[i], 0) << i;
    for (uint32_t i = 0; i < BUS_WRAM_SIZE; ++i)
        ASSERT_EQ(bus->wram[i], 0) << i;
    // The bus holds the table by value, so it must equal the fixture's byte for byte.
    EXPECT_EQ(std::memcmp(&bus->owners, &table, sizeof table), 0);

    init(POWER_ON_ZERO_WRAM);
    for (uint32_t i = 0; i < BUS_WRAM_SIZE / 8; ++i)
        ASSERT_EQ(bus->wram_known[i], 0xFF) << i;
}

// bus_decode needs no bus: the address alone decides the owner and the offset.
TEST(BusDecode, MemoryMap)
{
    struct Case {
        uint32_t address;
        BusOwnerKind kind;
        // Set for WRAM and ROM only; the other kinds expect 0.
        uint32_t offset;
    };
    // A ROM offset is (bank & $7F) * $8000 + (address & $7FFF), wrapped to 1 MiB. For $41:2100
    // that is $208000 + $2100 = $20A100, which wraps to $0A100. In banks $00-$3F and $80-$BF the
    // low half holds WRAM and registers instead, and banks $7E-$7F are WRAM, but $FE-$FF are ROM.
    const Case cases[] = {
        {0x7E0000, BUS_KIND_WRAM, 0x00000},     {0x7E1FFF, BUS_KIND_WRAM, 0x01FFF},
        {0x7E2000, BUS_KIND_WRAM, 0x02000},     {0x7F0000, BUS_KIND_WRAM, 0x10000},
        {0x7FFFFF, BUS_KIND_WRAM, 0x1FFFF},     {0x000000, BUS_KIND_WRAM, 0x00000},
        {0x001FFF, BUS_KIND_WRAM, 0x01FFF},     {0x3F1234, BUS_KIND_WRAM, 0x01234},
        {0x800005, BUS_KIND_WRAM, 0x00005},     {0xBF1FFF, BUS_KIND_WRAM, 0x01FFF},
        {0x002000, BUS_KIND_OPEN_BUS, 0},       {0x0020FF, BUS_KIND_OPEN_BUS, 0},
        {0x002100, BUS_KIND_PPU, 0},            {0xBF213F, BUS_KIND_PPU, 0},
        {0x002140, BUS_KIND_APUIO, 0},          {0x00217F, BUS_KIND_APUIO, 0},
        {0x002180, BUS_KIND_WRAM_PORT, 0},      {0x802183, BUS_KIND_WRAM_PORT, 0},
        {0x002184, BUS_KIND_OPEN_BUS, 0},       {0x004015, BUS_KIND_OPEN_BUS, 0},
        {0x004016, BUS_KIND_INPUT, 0},          {0x004017, BUS_KIND_INPUT, 0},
        {0x004018, BUS_KIND_OPEN_BUS, 0},       {0x0041FF, BUS_KIND_OPEN_BUS, 0},
        {0x004200, BUS_KIND_CPU_IO, 0},         {0x00421F, BUS_KIND_CPU_IO, 0},
        {0x004220, BUS_KIND_OPEN_BUS, 0},       {0x0042FF, BUS_KIND_OPEN_BUS, 0},
        {0x004300, BUS_KIND_DMA, 0},            {0xA0437F, BUS_KIND_DMA, 0},
        {0x004380, BUS_KIND_OPEN_BUS, 0},       {0x007FFF, BUS_KIND_OPEN_BUS, 0},
        {0x008000, BUS_KIND_ROM, 0x00000},      {0x808000, BUS_KIND_ROM, 0x00000},
        {0x208000, BUS_KIND_ROM, 0x00000},      {0x400000, BUS_KIND_ROM, 0x00000},
        {0x408000, BUS_KIND_ROM, 0x00000},      {0xC00000, BUS_KIND_ROM, 0x00000},
        {0x00FFFC, BUS_KIND_ROM, 0x07FFC},      {0x0DFFFF, BUS_KIND_ROM, 0x6FFFF},
        {0x1FFFFF, BUS_KIND_ROM, 0xFFFFF},      {0x3F8000, BUS_KIND_ROM, 0xF8000},
        {0x412100, BUS_KIND_ROM, 0x0A100},      {0x7D1234, BUS_KIND_ROM, 0xE9234},
        {0xFFFFFF, BUS_KIND_ROM, 0xFFFFF},      {0xE14016, BUS_KIND_ROM, 0x0C016},
    };
    for (const Case& c : cases) {
        const BusTarget t = bus_decode(c.address);
        EXPECT_EQ(t.valid, 1) << std::hex << c.address;
        EXPECT_EQ(t.kind, c.kind) << std::hex << c.address;
        EXPECT_EQ(t.offset, c.offset) << std::hex << c.address;
    }
    // Anything above 24 bits is invalid rather than wrapped; $1000000 is the first such address.
    EXPECT_EQ(bus_decode(0x1000000).valid, 0);
    EXPECT_EQ(bus_decode(0x1234567).valid, 0);
    EXPECT_EQ(bus_decode(0xFFFFFFFF).valid, 0);
}

// Speeds are in master cycles per access. MEMSEL shortens only ROM accesses in banks $80-$FF:
// $80:8000 goes from 8 to 6, while $BF:7FFF, just below the ROM half, stays at 8.
TEST_F(BusTest, AccessSpeeds)
{
    struct Case {
        uint32_t address;
        uint32_t slow;  // MEMSEL bit 0 clear
        uint32_t fast;  // MEMSEL bit 0 set
    };
    const Case cases[] = {
        {0x400000, 8, 8},  {0x7FFFFF, 8, 8},  {0x7E0000, 8, 8},  {0xC00000, 8, 6},
        {0xFFFFFF, 8, 6},  {0x000000, 8, 8},  {0x001FFF, 8, 8},  {0x002000, 6, 6},
        {0x003FFF, 6, 6},  {0x004000, 12, 12}, {0x004016, 12, 12}, {0x0041FF, 12, 12},
        {0x004200, 6, 6},  {0x005FFF, 6, 6},  {0x006000, 8, 8},  {0x007FFF, 8, 8},
        {0x008000, 8, 8},  {0x3FFFFF, 8, 8},  {0x800000, 8, 8},  {0x802100, 6, 6},
        {0x804017, 12, 12}, {0x808000, 8, 6},  {0xBFFFFF, 8, 6},  {0xBF7FFF, 8, 8},
    };
    for (const Case& c : cases) {
        // Set directly, so this test does not depend on the $420D write path.
        bus->memsel = 0;
        EXPECT_EQ(bus_access_speed(bus.get(), c.address), c.slow) << std::hex << c.address;
        bus->memsel = 1;
        EXPECT_EQ(bus_access_speed(bus.get(), c.address), c.fast) << std::hex << c.address;
    }
    // Without a bus there is no MEMSEL to read, and the answer is the slow speed, even for an
    // address that could be fast.
    EXPECT_EQ(bus_access_speed(nullptr, 0x808000), 8u);
}

// A run of instruction bytes in ROM is what bus_peek_timed finds at each of
// its addresses; a run that leaves ROM, wraps at the bank's end or jumps in
// the image (the two 32 KiB halves of a bank above $3F) is no run.
TEST_F(BusTest, RomRunsAgreeWithEachBytePeeked)
{
    struct Case {
        uint32_t address;
        uint32_t length;
        bool run;
    };
    // Edges of a run: four bytes at $00:FFFC end exactly at $FFFF, while four at $00:FFFD would
    // leave the bank. Two bytes at $40:7FFF are refused because that byte is image offset $7FFF
    // and the next address, $40:8000, is offset 0. A length of 0 is no run.
    const Case cases[] = {
        {0x008000, 4, true},  {0x00FFFC, 4, true},  {0x00FFFD, 4, false}, {0x00FFFF, 1, true},
        {0x007FFE, 3, false}, {0x00FFFE, 2, true},  {0x808123, 3, true},  {0x40FFFE, 2, true},
        {0x407FFF, 2, false}, {0x407FFE, 2, true},  {0xC00000, 4, true},  {0xFFFFFD, 3, true},
        {0xFFFFFE, 3, false}, {0x7D7FFF, 1, true},  {0x7E8000, 2, false}, {0x001000, 2, false},
        {0x1000000, 1, false}, {0x008000, 0, false},
    };
    for (const Case& c : cases) {
        // Both MEMSEL values are tried because the run's single speed must hold for each of its
        // bytes, and in banks $80-$FF that speed changes with MEMSEL.
        for (uint8_t memsel = 0; memsel < 2; ++memsel) {
            bus->memsel = memsel;
            // 99 is no real access speed, so it shows below that a refused run leaves the output
            // untouched.
            uint32_t speed = 99;
            const uint8_t* run = bus_rom_run(bus.get(), c.address, c.length, &speed);
            // Has to be an ASSERT: if a run that was expected came back null, or the reverse, the
            // comparisons below would make no sense.
            ASSERT_EQ(run != nullptr, c.run) << std::hex << c.address << " " << c.length;
            if (run == nullptr) {
                EXPECT_EQ(speed, 99u);
                continue;
            }
            for (uint32_t i = 0; i < c.length; ++i) {
                uint8_t peeked = 0;
                uint32_t peeked_speed = 0;
                ASSERT_TRUE(bus_peek_timed(bus.get(), c.address + i, &peeked, &peeked_speed));
                EXPECT_EQ(run[i], peeked) << std::hex << c.address + i;
                EXPECT_EQ(speed, peeked_speed) << std::hex << c.address + i;
            }
        }
    }
    uint32_t speed = 0;
    EXPECT_EQ(bus_rom_run(nullptr, 0x008000, 1, &speed), nullptr);
    EXPECT_EQ(bus_rom_run(bus.get(), 0x008000, 1, nullptr), nullptr);
}

// A WRAM byte is readable only once its known bit is set. Mirrors share both byte and bit, so a
// write through one bank makes the byte readable through the others.
TEST_F(BusTest, WramKnownBitsAndMirrors)
{
    init(POWER_ON_UNKNOWN_WRAM);
    // The odd starting value shows that a refused read leaves the caller's byte alone; the failure
    // record still holds 0 as its value.
    uint8_t value = 0x77;
    EXPECT_EQ(bus_read(bus.get(), 0x000000, &value), BUS_UNKNOWN_WRAM);
    EXPECT_EQ(value, 0x77);
    expect_failure(BUS_UNKNOWN_WRAM, 0x000000, 0);

    // The low 8 KiB of every system bank is WRAM $7E:0000-$7E:1FFF.
    write_ok(0x7E0005, 0xA5);
    EXPECT_EQ(read_ok(0x000005), 0xA5);
    EXPECT_EQ(read_ok(0x800005), 0xA5);
    EXPECT_EQ(read_ok(0x3F0005), 0xA5);
    write_ok(0xBF1FFF, 0x3C);
    EXPECT_EQ(read_ok(0x7E1FFF), 0x3C);
    // Byte 4 next to the written one stays unknown.
    EXPECT_EQ(bus_read(bus.get(), 0x000004, &value), BUS_UNKNOWN_WRAM);
    // The top byte of WRAM.
    write_ok(0x7FFFFF, 0x99);
    EXPECT_EQ(bus->wram[0x1FFFF], 0x99);
    // Bit 7 is the known bit of the last byte ($1FFFF & 7 = 7). The other seven stay clear because
    // a write marks only its own byte.
    EXPECT_EQ(bus->wram_known[0x1FFFF >> 3], 0x80);

    init(POWER_ON_ZERO_WRAM);
    EXPECT_EQ(read_ok(0x000000), 0x00);
    EXPECT_EQ(read_ok(0x7FFFFF), 0x00);
}

TEST_F(BusTest, RomReadsAndWrites)
{
    // Six addresses of image offset 0: $20:8000 is $100000 and $40:8000 is $200000 before the wrap
    // to 1 MiB, and bit 7 of the bank is dropped.
    for (uint32_t address : {0x008000u, 0x808000u, 0x208000u, 0x400000u, 0x408000u, 0xC08000u})
        EXPECT_EQ(read_ok(address), rom[0]) << std::hex << address;
    EXPECT_EQ(read_ok(0x0DFFFF), rom[0x6FFFF]);
    EXPECT_EQ(read_ok(0xFFFFFF), rom[0xFFFFF]);
    // A write to ROM is accepted, changes nothing and drives the open bus.
    write_ok(0x008000, static_cast<uint8_t>(rom[0] ^ 0xFF));
    // The byte written was the inverse of the one stored, so a write that had reached the image
    // would show here.
    EXPECT_EQ(read_ok(0x008000), rom[0]);
    write_ok(0x018000, 0x42);
    EXPECT_EQ(read_ok(0x002000), 0x42);
    // A bus whose image is gone refuses ROM with MAPPING.
    bus->rom = nullptr;
    uint8_t value = 0;
    EXPECT_EQ(bus_read(bus.get(), 0x808000, &value), BUS_MAPPING);
    expect_failure(BUS_MAPPING, 0x808000, 0);
}

// Follows the last byte driven on the bus through a chain of accesses. Each step depends on the
// value the previous one left, so the order matters and a new step must keep the values distinct.
TEST_F(BusTest, OpenBusRules)
{
    uint8_t value = 0;
    // Nothing has been driven since init, so an open-bus read has no known answer and is refused
    // instead of returning a made-up byte.
    EXPECT_EQ(bus_read(bus.get(), 0x002000, &value), BUS_UNKNOWN_OPEN_BUS);
    expect_failure(BUS_UNKNOWN_OPEN_BUS, 0x002000, 0);
    EXPECT_EQ(bus_read(bus.get(), 0x002181, &value), BUS_UNKNOWN_OPEN_BUS);
    EXPECT_EQ(bus_read(bus.get(), 0x004205, &value), BUS_UNKNOWN_OPEN_BUS);
    expect_failure(BUS_UNKNOWN_OPEN_BUS, 0x004205, 0);

    // A ROM read drives it.
    const uint8_t rom_byte = read_ok(0x0D8123);
    // $0D:8123 is offset $68123, which holds $F5 ^ $0D = $F8. Three unmapped reads in a row return
    // it, so reading the open bus does not disturb it.
    EXPECT_EQ(read_ok(0x002000), rom_byte);
    EXPECT_EQ(read_ok(0x004380), rom_byte);
    EXPECT_EQ(read_ok(0x807FFF), rom_byte);
    // A WRAM write drives it.
    write_ok(0x000010, 0x5A);
    EXPECT_EQ(read_ok(0x0042FF), 0x5A);
    EXPECT_EQ(read_ok(0x002182), 0x5A);  // $2181-$2183 read the open bus
    EXPECT_EQ(read_ok(0x004200), 0x5A);  // write-only CPU I/O registers read it too
    // An unmapped write drives it.
    write_ok(0x006000, 0x11);
    EXPECT_EQ(read_ok(0x002000), 0x11);

    // PPU and APU reads drive it; controller ports, CPU I/O and DMA do not.
    ppu.value = 0x21;
    EXPECT_EQ(read_ok(0x002118), 0x21);
    EXPECT_EQ(read_ok(0x002000), 0x21);
    input.value = 0x01;
    dma.value = 0x43;
    EXPECT_EQ(read_ok(0x004016), 0x01);
    EXPECT_EQ(read_ok(0x004300), 0x43);
    EXPECT_EQ(read_ok(0x004213), 0xFF);
    // The three reads above returned $01, $43 and $FF, yet the open bus still holds the $21 of the
    // PPU read.
    EXPECT_EQ(read_ok(0x002000), 0x21);
    apuio.value = 0xAA;
    EXPECT_EQ(read_ok(0x002140), 0xAA);
    EXPECT_EQ(read_ok(0x002000), 0xAA);

    // Writes through INPUT, CPU_IO and DMA, and the ignored $4017 and
    // $420E-$421F writes, leave it; PPU and APU writes set it.
    write_ok(0x004016, 0x01);
    write_ok(0x004017, 0x02);
    write_ok(0x004201, 0x03);
    write_ok(0x00420E, 0x04);
    write_ok(0x00421F, 0x05);
    write_ok(0x004302, 0x06);
    // The six writes carried $01 to $06; $AA is still there, so none of them drove the bus.
    EXPECT_EQ(read_ok(0x002000), 0xAA);
    write_ok(0x002122, 0x07);
    EXPECT_EQ(read_ok(0x002000), 0x07);
    write_ok(0x002143, 0x08);
    EXPECT_EQ(read_ok(0x002000), 0x08);
    write_ok(0x002181, 0x09);
    EXPECT_EQ(read_ok(0x002000), 0x09);
}

// A write to $4017 or to $420E-$421F succeeds but has no effect, not even on the open bus or the
// failure record. Comparing the whole struct with a copy catches a change in any field.
TEST_F(BusTest, IgnoredWritesChangeNothing)
{
    std::unique_ptr<Bus> before = std::make_unique<Bus>(*bus);
    write_ok(0x004017, 0x5A);
    for (uint32_t a = 0x420E; a <= 0x421F; ++a)
        write_ok(a, 0xA5);
    EXPECT_EQ(std::memcmp(before.get(), bus.get(), sizeof(Bus)), 0);
    // The owners live outside the bus, so the comparison above cannot see a call to them; their
    // write counts can.
    EXPECT_EQ(input.writes + cpu_io.writes + dma.writes, 0);
}

// An address above 24 bits fails, and the record keeps only its low 24 bits: $1234567 is stored as
// $234567, and $1000000 as 0.
TEST_F(BusTest, MappingFailures)
{
    uint8_t value = 0;
    EXPECT_EQ(bus_read(bus.get(), 0x1234567, &value), BUS_MAPPING);
    expect_failure(BUS_MAPPING, 0x234567, 0);
    EXPECT_EQ(bus_write(bus.get(), 0x1000000, 0x9A), BUS_MAPPING);
    expect_failure(BUS_MAPPING, 0x000000, 0x9A);
}

TEST_F(BusTest, NullArgumentsAreNotRecorded)
{
    uint8_t value = 0;
    EXPECT_EQ(bus_read(nullptr, 0, &value), BUS_ARGUMENT);
    // The address is bad too, which alone would give MAPPING; the null output pointer is noticed
    // first.
    EXPECT_EQ(bus_read(bus.get(), 0x1234567, nullptr), BUS_ARGUMENT);
    EXPECT_EQ(bus_write(nullptr, 0, 0), BUS_ARGUMENT);
    EXPECT_EQ(bus_cpu_io_write(nullptr, 0x4200, 0), BUS_ARGUMENT);
    // An owner answering ARGUMENT has it passed on, never recorded.
    ppu.status = BUS_ARGUMENT;
    EXPECT_EQ(bus_read(bus.get(), 0x002100, &value), BUS_ARGUMENT);
    EXPECT_EQ(bus_write(bus.get(), 0x002100, 1), BUS_ARGUMENT);
    EXPECT_EQ(bus->bus_stop, BUS_OK);
    EXPECT_EQ(bus->bus_failure_address, 0u);
}

TEST_F(BusTest, LastFailureWins)
{
    uint8_t value = 0;
    EXPECT_EQ(bus_read(bus.get(), 0x002000, &value), BUS_UNKNOWN_OPEN_BUS);
    dma.status = BUS_DMA_UNAVAILABLE;
    // The record holds the full address $80:4305 with its bank, although the owner is handed only
    // the 16-bit part.
    EXPECT_EQ(bus_write(bus.get(), 0x804305, 0x3B), BUS_DMA_UNAVAILABLE);
    expect_failure(BUS_DMA_UNAVAILABLE, 0x804305, 0x3B);
    // A later success does not clear it.
    write_ok(0x000000, 1);
    expect_failure(BUS_DMA_UNAVAILABLE, 0x804305, 0x3B);
}

// Owners get the address without its bank, so one owner serves the mirrors in each bank that has
// registers.
TEST_F(BusTest, OwnerDispatch)
{
    ppu.value = 0x12;
    EXPECT_EQ(read_ok(0x802118), 0x12);
    EXPECT_EQ(ppu.last_address, 0x2118);
    write_ok(0xBF2101, 0x34);
    EXPECT_EQ(ppu.last_address, 0x2101);
    EXPECT_EQ(ppu.last_written, 0x34);

    // The 64 APU addresses fold onto four ports.
    apuio.value = 0x56;
    // The port is $2140 plus the low two bits of the address: $2175 becomes $2141, and $217E below
    // becomes $2142.
    EXPECT_EQ(read_ok(0x002175), 0x56);
    EXPECT_EQ(apuio.last_address, 0x2141);
    write_ok(0x00217E, 0x78);
    EXPECT_EQ(apuio.last_address, 0x2142);
    EXPECT_EQ(apuio.last_written, 0x78);

    input.value = 0x01;
    EXPECT_EQ(read_ok(0x004017), 0x01);
    EXPECT_EQ(input.last_address, 0x4017);
    write_ok(0x004016, 0x01);
    EXPECT_EQ(input.writes, 1);
    EXPECT_EQ(input.last_written, 0x01);

    dma.value = 0x9A;
    EXPECT_EQ(read_ok(0x00437F), 0x9A);
    EXPECT_EQ(dma.last_address, 0x437F);
    write_ok(0x804300, 0x01);
    EXPECT_EQ(dma.last_address, 0x4300);

    // An owner's refusal is passed on unchanged and recorded.
    apuio.status = BUS_APUIO_UNAVAILABLE;
    // Not 0, so the check below can tell an untouched output byte from a cleared one.
    uint8_t value = 0x66;
    EXPECT_EQ(bus_read(bus.get(), 0x002143, &value), BUS_APUIO_UNAVAILABLE);
    EXPECT_EQ(value, 0x66);
    expect_failure(BUS_APUIO_UNAVAILABLE, 0x002143, 0);
    input.status = BUS_INPUT_UNAVAILABLE;
    EXPECT_EQ(bus_write(bus.get(), 0x004016, 0x01), BUS_INPUT_UNAVAILABLE);
    expect_failure(BUS_INPUT_UNAVAILABLE, 0x004016, 0x01);
}

// An empty owner slot gives a status that names the missing part. $4218 reports the input owner
// and $4212 the scheduler, although both lie in the CPU I/O range.
TEST_F(BusTest, MissingOwners)
{
    // Clearing the fixture's table is not enough: the bus uses its own copy until the next init().
    table = BusOwnerTable{};
    init(POWER_ON_ZERO_WRAM);
    struct Case {
        uint32_t address;
        BusStatus status;
    };
    const Case reads[] = {
        {0x002100, BUS_PPU_UNAVAILABLE},   {0x002140, BUS_APUIO_UNAVAILABLE},
        {0x004016, BUS_INPUT_UNAVAILABLE}, {0x004218, BUS_INPUT_UNAVAILABLE},
        {0x004212, BUS_TIMING_UNAVAILABLE}, {0x004300, BUS_DMA_UNAVAILABLE},
    };
    // Without this, the $4212 read would stop with UNKNOWN_OPEN_BUS before it looked for the
    // scheduler.
    write_ok(0x000000, 0x00);  // a known open bus for $4210-$4212
    for (const Case& c : reads) {
        uint8_t value = 0;
        EXPECT_EQ(bus_read(bus.get(), c.address, &value), c.status) << std::hex << c.address;
        expect_failure(c.status, c.address, 0);
    }
    const Case writes[] = {
        {0x002100, BUS_PPU_UNAVAILABLE},    {0x002140, BUS_APUIO_UNAVAILABLE},
        {0x004016, BUS_INPUT_UNAVAILABLE},  {0x004200, BUS_TIMING_UNAVAILABLE},
        {0x004207, BUS_TIMING_UNAVAILABLE}, {0x00420A, BUS_TIMING_UNAVAILABLE},
        {0x00420B, BUS_TIMING_UNAVAILABLE}, {0x00420C, BUS_TIMING_UNAVAILABLE},
        {0x004300, BUS_DMA_UNAVAILABLE},
    };
    for (const Case& c : writes) {
        EXPECT_EQ(bus_write(bus.get(), c.address, 0x81), c.status) << std::hex << c.address;
        expect_failure(c.status, c.address, 0x81);
    }
    // $4200 keeps its value even when the scheduler is missing.
    EXPECT_EQ(bus->nmitimen, 0x81);
    // Without a DMA owner $420B fails after the scheduler accepted it.
    table.cpu_io = cpu_io.entry();
    init(POWER_ON_ZERO_WRAM);
    // The DMA slot is still empty, and the scheduler has been called once before that is
    // discovered; its side of the write is not undone.
    EXPECT_EQ(bus_write(bus.get(), 0x00420B, 0x01), BUS_DMA_UNAVAILABLE);
    EXPECT_EQ(cpu_io.writes, 1);
}

// The port address has 17 bits, set in three parts by $2181-$2183. Each access to $2180 uses the
// byte at that address and then moves on by one, wrapping from $1FFFF to 0.
TEST_F(BusTest, WramPort)
{
    write_ok(0x002181, 0xFF);
    write_ok(0x002182, 0xFF);
    write_ok(0x002183, 0x01);
    EXPECT_EQ(bus->wram_port_address, 0x1FFFFu);
    write_ok(0x002180, 0xAB);
    EXPECT_EQ(bus->wram[0x1FFFF], 0xAB);
    EXPECT_EQ(bus->wram_port_address, 0u);
    EXPECT_EQ(read_ok(0x7FFFFF), 0xAB);

    // Each register replaces only its own bits; $2183 takes only bit 0.
    write_ok(0x002181, 0x34);
    write_ok(0x002182, 0x12);
    write_ok(0x002183, 0xFE);
    // $FE has bit 0 clear, so bit 16 of the address goes from 1 back to 0 and the other seven bits
    // written are dropped.
    EXPECT_EQ(bus->wram_port_address, 0x01234u);
    write_ok(0x002183, 0x03);
    write_ok(0x002181, 0x00);
    // $03 set bit 16 again and $00 cleared the low byte; the middle $12 was kept, giving $11200,
    // which is $7F:1200.
    EXPECT_EQ(bus->wram_port_address, 0x11200u);

    // Reads advance the address.
    write_ok(0x7F1200, 0x10);
    write_ok(0x7F1201, 0x20);
    EXPECT_EQ(read_ok(0x802180), 0x10);
    EXPECT_EQ(read_ok(0x002180), 0x20);
    EXPECT_EQ(bus->wram_port_address, 0x11202u);
    // The read wraps from the top of WRAM to 0.
    write_ok(0x002181, 0xFF);
    write_ok(0x002182, 0xFF);
    write_ok(0x002183, 0x01);
    // Finds the $AB written through the port at the start, then wraps as the write did.
    EXPECT_EQ(read_ok(0x002180), 0xAB);
    EXPECT_EQ(bus->wram_port_address, 0u);
}

TEST_F(BusTest, WramPortReadOfUnknownByteKeepsAddress)
{
    init(POWER_ON_UNKNOWN_WRAM);
    write_ok(0x002181, 0x40);
    uint8_t value = 0x77;
    EXPECT_EQ(bus_read(bus.get(), 0x002180, &value), BUS_UNKNOWN_WRAM);
    EXPECT_EQ(value, 0x77);
    // The record names the port register the CPU accessed, not the WRAM byte $40 behind it.
    expect_failure(BUS_UNKNOWN_WRAM, 0x002180, 0);
    // The address advances only after a successful access, so the same byte can be tried again.
    EXPECT_EQ(bus->wram_port_address, 0x40u);
    // A write through the port makes the byte known.
    write_ok(0x002180, 0xC3);
    EXPECT_EQ(read_ok(0x000040), 0xC3);
    EXPECT_EQ(bus->wram_port_address, 0x41u);
}

// Each flag register takes some bits from the scheduler's byte and fills the undriven ones from
// the open bus.
TEST_F(BusTest, SchedulerFlagReadsMergeOpenBus)
{
    struct Case {
        uint16_t address;
        uint8_t open_bus;
        uint8_t flags;
        uint8_t expected;
    };
    // $4210 takes bit 7 from the flags, bits 4-6 from the open bus and a fixed 2 in the low four
    // bits: with $5A on the bus and $80 from the scheduler, $80 | $50 | $02 = $D2. $4211 takes bit
    // 7 from the flags and the rest from the bus. $4212 takes bits 7, 6 and 0 (mask $C1) from the
    // flags and bits 1-5 (mask $3E) from the bus.
    const Case cases[] = {
        {0x4210, 0x5A, 0x80, 0xD2}, {0x4210, 0x5A, 0x00, 0x52}, {0x4210, 0xFF, 0xFF, 0xF2},
        {0x4210, 0x00, 0x00, 0x02}, {0x4211, 0x5A, 0x80, 0xDA}, {0x4211, 0xFF, 0x00, 0x7F},
        {0x4211, 0x00, 0x7F, 0x00}, {0x4212, 0xFF, 0x00, 0x3E}, {0x4212, 0x00, 0xFF, 0xC1},
        {0x4212, 0x81, 0x41, 0x41},
    };
    for (const Case& c : cases) {
        bus->open_bus = c.open_bus;
        bus->open_bus_valid = 1;
        cpu_io.value = c.flags;
        // Reset for each case, so the 0 checked below must come from this read and not from an
        // earlier one.
        cpu_io.preset_seen = 0xEE;
        EXPECT_EQ(read_ok(c.address), c.expected) << std::hex << c.address << " " << int(c.flags);
        EXPECT_EQ(cpu_io.last_address, c.address);
        EXPECT_EQ(cpu_io.preset_seen, 0x00);  // the owner's byte is preset to 0
        EXPECT_EQ(bus->open_bus, c.open_bus);  // CPU I/O reads do not drive it
    }
    // The scheduler's refusal is the bus result.
    cpu_io.status = BUS_TIMING_UNAVAILABLE;
    uint8_t value = 0;
    EXPECT_EQ(bus_read(bus.get(), 0x804212, &value), BUS_TIMING_UNAVAILABLE);
    expect_failure(BUS_TIMING_UNAVAILABLE, 0x804212, 0);
}

TEST_F(BusTest, SchedulerFlagReadWithoutOpenBusStopsBeforeTheScheduler)
{
    uint8_t value = 0;
    EXPECT_EQ(bus_read(bus.get(), 0x004210, &value), BUS_UNKNOWN_OPEN_BUS);
    // The open bus is checked before the owner is called, so a read that will be refused cannot
    // change the scheduler's state.
    EXPECT_EQ(cpu_io.reads, 0);
    expect_failure(BUS_UNKNOWN_OPEN_BUS, 0x004210, 0);
}

TEST_F(BusTest, CpuIoRegisterReads)
{
    // $4213 returns the byte last written to $4201, which is $FF after power-on.
    EXPECT_EQ(read_ok(0x004213), 0xFF);
    write_ok(0x004201, 0x5C);
    EXPECT_EQ(read_ok(0x004213), 0x5C);
    // Written straight into the unit, with four different bytes, so swapped halves or swapped
    // registers would show.
    bus->math.rddiv = 0xBEEF;
    bus->math.rdmpy = 0xCAFE;
    EXPECT_EQ(read_ok(0x004214), 0xEF);
    EXPECT_EQ(read_ok(0x004215), 0xBE);
    EXPECT_EQ(read_ok(0x004216), 0xFE);
    EXPECT_EQ(read_ok(0x004217), 0xCA);
    for (uint16_t a = 0x4218; a <= 0x421F; ++a) {
        // Each address answers with its own low byte, so the eight registers must reach the input
        // owner unfolded.
        input.value = static_cast<uint8_t>(a);
        EXPECT_EQ(read_ok(a), static_cast<uint8_t>(a));
        EXPECT_EQ(input.last_address, a);
    }
}

TEST_F(BusTest, CpuIoRegisterWrites)
{
    write_ok(0x004200, 0x81);
    EXPECT_EQ(bus->nmitimen, 0x81);
    EXPECT_EQ(cpu_io.last_address, 0x4200);
    EXPECT_EQ(cpu_io.last_written, 0x81);
    for (uint16_t a : {uint16_t{0x4207}, uint16_t{0x4208}, uint16_t{0x4209}, uint16_t{0x420A}}) {
        write_ok(a, static_cast<uint8_t>(a));
        EXPECT_EQ(cpu_io.last_address, a);
    }
    // One write to $4200 and four to $4207-$420A.
    EXPECT_EQ(cpu_io.writes, 5);

    // $420B and $420C go to the scheduler, then to the DMA controller.
    write_ok(0x00420B, 0x03);
    EXPECT_EQ(cpu_io.last_address, 0x420B);
    EXPECT_EQ(dma.last_address, 0x420B);
    EXPECT_EQ(dma.last_written, 0x03);
    write_ok(0x00420C, 0x80);
    EXPECT_EQ(dma.last_address, 0x420C);
    EXPECT_EQ(dma.writes, 2);
    // The scheduler's refusal keeps the DMA controller out.
    cpu_io.status = BUS_TIMING_UNAVAILABLE;
    EXPECT_EQ(bus_write(bus.get(), 0x00420B, 0x01), BUS_TIMING_UNAVAILABLE);
    // Still 2: the refused $420B never reached the DMA controller. The order matters, because a
    // transfer the scheduler rejected must not be started.
    EXPECT_EQ(dma.writes, 2);
    expect_failure(BUS_TIMING_UNAVAILABLE, 0x00420B, 0x01);
    cpu_io.status = BUS_OK;
    dma.status = BUS_DMA_UNAVAILABLE;
    EXPECT_EQ(bus_write(bus.get(), 0x00420C, 0x02), BUS_DMA_UNAVAILABLE);
    expect_failure(BUS_DMA_UNAVAILABLE, 0x00420C, 0x02);

    // Only bit 0 is kept: $FF stores 1 and $FE stores 0.
    write_ok(0x00420D, 0xFF);
    EXPECT_EQ(bus->memsel, 1);
    write_ok(0x00420D, 0xFE);
    EXPECT_EQ(bus->memsel, 0);

    write_ok(0x004204, 0x34);
    write_ok(0x004205, 0x12);
    EXPECT_EQ(bus->math.wrdiv, 0x1234);
    write_ok(0x004202, 0x56);
    EXPECT_EQ(bus->math.wrmpya, 0x56);
}

// Reads of RDMPY/RDDIV through the bus after n more steps of the unit.
struct MathSample {
    // Total steps since the start, not steps since the previous sample. The loops only count
    // upwards, so samples must be listed in rising order.
    int steps;
    uint16_t rdmpy;
    uint16_t rddiv;
};

TEST_F(BusTest, MultiplicationWithPartialResults)
{
    write_ok(0x004202, 0x12);
    write_ok(0x004203, 0x34);
    EXPECT_EQ(bus->math.wrmpyb, 0x34);
    // The unit needs eight steps, one per multiplicand bit. The result registers can be read at
    // any point in between, and games may see the partial values.
    EXPECT_EQ(bus->math.multiply_steps, 8);
    // 0x12 = bits 1 and 4: the product gains 0x34 << 1 at step 2 and
    // 0x34 << 4 at step 5; the multiplicand shifts out of RDDIV.
    const MathSample samples[] = {
        {0, 0x0000, 0x3412}, {1, 0x0000, 0x1A09}, {2, 0x0068, 0x0D04}, {4, 0x0068, 0x0341},
        {5, 0x03A8, 0x01A0}, {8, 0x03A8, 0x0034}, {9, 0x03A8, 0x0034},
    };
    int done = 0;
    for (const MathSample& s : samples) {
        // Steps the unit only by the difference to the next sample, so the bus reads between
        // samples happen in the middle of one running multiplication.
        for (; done < s.steps; ++done)
            bus_math_step(&bus->math);
        const uint16_t rdmpy = static_cast<uint16_t>(read_ok(0x004216) | (read_ok(0x004217) << 8));
        const uint16_t rddiv = static_cast<uint16_t>(read_ok(0x004214) | (read_ok(0x004215) << 8));
        EXPECT_EQ(rdmpy, s.rdmpy) << "after " << s.steps << " steps";
        EXPECT_EQ(rddiv, s.rddiv) << "after " << s.steps << " steps";
    }
}

TEST_F(BusTest, ProductsAfterEightSteps)
{
    struct Case {
        uint8_t a, b;
        uint16_t product;
    };
    const Case cases[] = {{0xFF, 0xFF, 0xFE01}, {0x00, 0x9C, 0x0000}, {0x80, 0x02, 0x0100}, {0x01, 0xFF, 0x00FF}};
    for (const Case& c : cases) {
        write_ok(0x004202, c.a);
        write_ok(0x004203, c.b);
        // Besides giving the product, the eight steps leave the unit idle, which the next case
        // needs: a $4203 write during a calculation starts nothing.
        for (int i = 0; i < 8; ++i)
            bus_math_step(&bus->math);
        EXPECT_EQ(bus->math.rdmpy, c.product) << int(c.a) << " x " << int(c.b);
        // The multiplicand has been shifted out, which leaves the multiplier in the low byte of
        // RDDIV.
        EXPECT_EQ(bus->math.rddiv, c.b);
    }
}

// RDMPY starts as the dividend and ends as the remainder, while RDDIV shifts left each step and
// gains a 1 whenever the shifted divisor fits.
TEST_F(BusTest, DivisionWithPartialResults)
{
    write_ok(0x004204, 0x34);
    write_ok(0x004205, 0x12);
    write_ok(0x004206, 0x10);
    EXPECT_EQ(bus->math.wrdivb, 0x10);
    // 0x1234 / 0x10: step k compares with the divisor << (16 - k), which fits
    // at step 8 (0x1000), 11 (0x200), 15 (0x20) and 16 (0x10).
    const MathSample samples[] = {
        {0, 0x1234, 0x0000}, {7, 0x1234, 0x0000}, {8, 0x0234, 0x0001}, {10, 0x0234, 0x0004},
        {11, 0x0034, 0x0009}, {14, 0x0034, 0x0048}, {15, 0x0014, 0x0091}, {16, 0x0004, 0x0123},
        {17, 0x0004, 0x0123},
    };
    int done = 0;
    for (const MathSample& s : samples) {
        for (; done < s.steps; ++done)
            bus_math_step(&bus->math);
        EXPECT_EQ(bus->math.rdmpy, s.rdmpy) << "after " << s.steps << " steps";
        EXPECT_EQ(bus->math.rddiv, s.rddiv) << "after " << s.steps << " steps";
    }
}

TEST_F(BusTest, QuotientsAfterSixteenSteps)
{
    struct Case {
        uint16_t dividend;
        uint8_t divisor;
        uint16_t quotient, remainder;
    };
    // A zero divisor is not an error: 0 fits at each of the sixteen steps and subtracts nothing,
    // so the quotient is $FFFF and the remainder is the dividend.
    const Case cases[] = {
        {0x1234, 0x00, 0xFFFF, 0x1234}, {0xFFFF, 0xFF, 0x0101, 0x0000}, {0xFFFF, 0x01, 0xFFFF, 0x0000},
        {0x0005, 0x07, 0x0000, 0x0005}, {0xFFFF, 0x00, 0xFFFF, 0xFFFF}, {1000, 7, 142, 6},
    };
    for (const Case& c : cases) {
        write_ok(0x004204, static_cast<uint8_t>(c.dividend));
        write_ok(0x004205, static_cast<uint8_t>(c.dividend >> 8));
        write_ok(0x004206, c.divisor);
        // The dividend shows in RDMPY as soon as $4206 is written, before any step.
        EXPECT_EQ(bus->math.rdmpy, c.dividend);
        for (int i = 0; i < 16; ++i)
            bus_math_step(&bus->math);
        EXPECT_EQ(bus->math.rddiv, c.quotient) << c.dividend << " / " << int(c.divisor);
        EXPECT_EQ(bus->math.rdmpy, c.remainder) << c.dividend << " / " << int(c.divisor);
    }
}

// The sections build on each other: the unit must be in the middle of a calculation at each write,
// and the step counts carry over.
TEST_F(BusTest, RestartWhileTheUnitRuns)
{
    // $4203 during a division clears RDMPY and starts nothing.
    write_ok(0x004206, 0x00);
    bus_math_step(&bus->math);
    write_ok(0x004203, 0x05);
    EXPECT_EQ(bus->math.rdmpy, 0);
    EXPECT_EQ(bus->math.multiply_steps, 0);
    // One of the sixteen steps was done before the write, and the write did not disturb the rest.
    EXPECT_EQ(bus->math.divide_steps, 15);
    // The refused multiplier $05 is not stored either.
    EXPECT_EQ(bus->math.wrmpyb, 0);

    // $4206 during a multiplication loads RDMPY from WRDIV and starts nothing.
    for (int i = 0; i < 15; ++i)
        bus_math_step(&bus->math);
    write_ok(0x004203, 0x02);
    bus_math_step(&bus->math);
    write_ok(0x004204, 0x99);
    write_ok(0x004206, 0x03);
    // Only the low byte of WRDIV was replaced; its high byte is still the power-on $FF.
    EXPECT_EQ(bus->math.rdmpy, 0xFF99);
    EXPECT_EQ(bus->math.divide_steps, 0);
    EXPECT_EQ(bus->math.multiply_steps, 7);
    // Keeps the divisor 0 of the first division; the $03 was not taken.
    EXPECT_EQ(bus->math.wrdivb, 0);

    // A $4203 write while a multiplication runs clears RDMPY and keeps it going.
    write_ok(0x004203, 0x07);
    EXPECT_EQ(bus->math.rdmpy, 0);
    // Still the multiplier the running calculation started with, not $07.
    EXPECT_EQ(bus->math.wrmpyb, 0x02);
    EXPECT_EQ(bus->math.multiply_steps, 7);
}

TEST(BusStatusName, AllCodes)
{
    // The position in the list is the status code, so a new status must be added at its own
    // number, and the loop bound and the first INVALID code below must move with it.
    const char* const names[] = {
        "OK", "ARGUMENT", "WRONG_ROM", "MAPPING", "UNKNOWN_WRAM", "UNKNOWN_OPEN_BUS",
        "PPU_UNAVAILABLE", "APUIO_UNAVAILABLE", "INPUT_UNAVAILABLE", "TIMING_UNAVAILABLE",
        "DMA_UNAVAILABLE", "CODE_GUARD",
    };
    for (uint32_t code = 0; code < 12; ++code)
        EXPECT_STREQ(bus_status_name(code), names[code]);
    EXPECT_STREQ(bus_status_name(12), "INVALID");
    EXPECT_STREQ(bus_status_name(0xFFFFFFFF), "INVALID");
}

// A state with every field away from its power-on value.
ScpuState dirty_state()
{
    // The fill comes first so that bytes not named below, such as the tail of reason after its
    // string, are dirty too.
    ScpuState s;
    std::memset(&s, 0xA5, sizeof s);
    // X, Y and S have high bytes that power-on must change, and E is 0 so that entering emulation
    // mode is visible.
    s.regs = ScpuRegisters{0x9999, 0x1234, 0x5678, 0x03AB, 0x1111, 0x4444, 7, 9, 0xCB, 0};
    s.wai_waiting = 1;
    s.stp_stopped = 1;
    s.scpu_completed_cycles = 5;
    s.stop_flag = 1;
    s.scpu_failure_context = 0x123;
    s.scpu_failure_address = 0x456;
    std::strcpy(s.reason, "STP_REQUIRES_RESET");
    return s;
}

// The vector is read from the image without a bus access, and the call also clears the bus's
// failure status and NMITIMEN, both dirtied here first.
TEST_F(BusTest, PowerOnCpuFromTheResetVector)
{
    bus->bus_stop = BUS_CODE_GUARD;
    bus->nmitimen = 0x81;
    ScpuState s = dirty_state();
    EXPECT_EQ(bus_power_on_cpu(bus.get(), &s), BUS_OK);
    EXPECT_EQ(s.regs.PC, 0x8123);  // low byte at $FFFC, high at $FFFD
    // A keeps its full 16 bits. X and Y lose their high bytes, because index registers are 8 bits
    // wide in emulation mode, and S is forced into page 1: $03AB becomes $01AB.
    EXPECT_EQ(s.regs.A, 0x9999);
    EXPECT_EQ(s.regs.X, 0x0034);
    EXPECT_EQ(s.regs.Y, 0x0078);
    EXPECT_EQ(s.regs.S, 0x01AB);
    EXPECT_EQ(s.regs.D, 0);
    EXPECT_EQ(s.regs.DBR, 0);
    EXPECT_EQ(s.regs.PBR, 0);
    EXPECT_EQ(s.regs.P, 0xF7);  // $CB without D, with M, X and I
    EXPECT_EQ(s.regs.E, 1);
    EXPECT_EQ(s.wai_waiting, 0);
    EXPECT_EQ(s.stp_stopped, 0);
    EXPECT_EQ(s.scpu_completed_cycles, 0u);
    EXPECT_EQ(s.stop_flag, 0);
    EXPECT_EQ(s.scpu_failure_context, 0u);
    EXPECT_EQ(s.scpu_failure_address, 0u);
    // Checks the whole buffer, not just the first character, so no part of the old text remains.
    for (char c : s.reason)
        ASSERT_EQ(c, 0);
    EXPECT_EQ(bus->bus_stop, BUS_OK);
    EXPECT_EQ(bus->nmitimen, 0);
    // No access was made: the open bus is still unknown.
    EXPECT_EQ(bus->open_bus_valid, 0);
}

TEST_F(BusTest, PowerOnCpuRefusesAnUnreadableVector)
{
    EXPECT_EQ(bus_power_on_cpu(nullptr, nullptr), BUS_ARGUMENT);
    ScpuState s = dirty_state();
    EXPECT_EQ(bus_power_on_cpu(bus.get(), nullptr), BUS_ARGUMENT);
    EXPECT_EQ(bus_power_on_cpu(nullptr, &s), BUS_ARGUMENT);

    // A bus without its image (never initialised) cannot read the vector.
    std::unique_ptr<Bus> empty = std::make_unique<Bus>();
    std::memset(empty.get(), 0, sizeof(Bus));
    empty->nmitimen = 0x81;
    const ScpuState before = s;
    EXPECT_EQ(bus_power_on_cpu(empty.get(), &s), BUS_MAPPING);
    EXPECT_EQ(empty->bus_stop, BUS_MAPPING);
    EXPECT_EQ(empty->bus_failure_address, 0x00FFFCu);
    EXPECT_EQ(empty->bus_failure_value, 0);
    EXPECT_EQ(empty->nmitimen, 0x81);
    // The failed power-on leaves the CPU state byte for byte as it was, and NMITIMEN too: the
    // vector is read before anything is changed.
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);

    // An image of the wrong size is not read either.
    bus->rom_size = BUS_ROM_SIZE / 2;
    EXPECT_EQ(bus_power_on_cpu(bus.get(), &s), BUS_MAPPING);
    EXPECT_EQ(bus->bus_failure_address, 0x00FFFCu);
}

TEST_F(BusTest, MakeScpuOps)
{
    ScpuOps ops;
    // Fills each field with a non-null pattern, so one that the call forgot to set would fail its
    // comparison.
    std::memset(&ops, 0xFF, sizeof ops);
    EXPECT_EQ(bus_make_scpu_ops(&ops, bus.get()), &ops);
    EXPECT_EQ(ops.user, bus.get());
    EXPECT_EQ(ops.guard, &bus_guard_instruction);
    EXPECT_EQ(ops.read8, &bus_instruction_read8);
    EXPECT_EQ(ops.write8, &bus_instruction_write8);
    EXPECT_EQ(ops.timing, &bus_confirm_timing);
    // The function returns its first argument, so a null table gives null back.
    EXPECT_EQ(bus_make_scpu_ops(nullptr, bus.get()), nullptr);
}

} // namespace
