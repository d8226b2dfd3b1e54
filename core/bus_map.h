// The S-CPU bus's memory map and access speeds, and the untimed peek of the
// bytes whose value does not depend on time. Inline for every hot caller: the
// untimed accesses (bus.cpp) and the S-CPU's instruction path
// (core/bus_instruction_path.h) both decode an address at nearly every cycle,
// and a call would cost more than the decode.
#pragma once

#include <cstdint>

#include "core/bus.h"

inline constexpr uint32_t BUS_ADDRESS_LIMIT = 0x1000000;

// The image offset of a LoROM address: 32 KiB of each of 32 banks.
inline uint32_t bus_map_lorom_offset(uint32_t bank, uint32_t a)
{
    return ((bank & 0x1F) << 15) | (a & 0x7FFF);
}

// The LoROM memory map: 32 banks of 32 KiB at $8000-$FFFF of banks $00-$1F,
// mirrored through $20-$3F and $80-$BF and in both halves of $40-$7D and
// $C0-$FF; WRAM in $7E-$7F and in the low 8 KiB of the system banks.
[[gnu::always_inline]] inline BusTarget bus_map_decode(uint32_t address)
{
    BusTarget target = {BUS_KIND_OPEN_BUS, 0, 1};
    if (address >= BUS_ADDRESS_LIMIT) {
        target.valid = 0;
        return target;
    }
    const uint32_t bank = address >> 16;
    const uint32_t a = address & 0xFFFF;
    if (bank == 0x7E || bank == 0x7F) {
        target.kind = BUS_KIND_WRAM;
        target.offset = ((bank - 0x7E) << 16) | a;
    } else if ((bank >= 0x40 && bank <= 0x7D) || bank >= 0xC0) {
        target.kind = BUS_KIND_ROM;
        target.offset = bus_map_lorom_offset(bank, a);
    } else if (a < 0x2000) {
        target.kind = BUS_KIND_WRAM;
        target.offset = a;
    } else if (a >= 0x8000) {
        target.kind = BUS_KIND_ROM;
        target.offset = bus_map_lorom_offset(bank, a);
    } else if (a >= 0x2100 && a <= 0x213F) {
        target.kind = BUS_KIND_PPU;
    } else if (a >= 0x2140 && a <= 0x217F) {
        target.kind = BUS_KIND_APUIO;
    } else if (a >= 0x2180 && a <= 0x2183) {
        target.kind = BUS_KIND_WRAM_PORT;
    } else if (a == 0x4016 || a == 0x4017) {
        target.kind = BUS_KIND_INPUT;
    } else if (a >= 0x4200 && a <= 0x421F) {
        target.kind = BUS_KIND_CPU_IO;
    } else if (a >= 0x4300 && a <= 0x437F) {
        target.kind = BUS_KIND_DMA;
    }
    return target;
}

inline bool bus_map_wram_known(const Bus* bus, uint32_t offset)
{
    return (bus->wram_known[offset >> 3] >> (offset & 7)) & 1;
}

// ROM inside a full-size image, or WRAM whose byte is known: the bytes whose
// value does not depend on when they are read (bus_peek).
[[gnu::always_inline]] inline bool bus_map_peek(const Bus* bus, uint32_t address, uint8_t* out)
{
    const BusTarget target = bus_map_decode(address);
    if (bus == nullptr || out == nullptr || !target.valid)
        return false;
    if (target.kind == BUS_KIND_ROM) {
        if (bus->rom == nullptr || bus->rom_size != BUS_ROM_SIZE || target.offset >= bus->rom_size)
            return false;
        *out = bus->rom[target.offset];
        return true;
    }
    if (target.kind == BUS_KIND_WRAM && target.offset < BUS_WRAM_SIZE && bus_map_wram_known(bus, target.offset)) {
        *out = bus->wram[target.offset];
        return true;
    }
    return false;
}

// Master clocks of an access by its page ($xx00-$xxFF) in the system banks
// $00-$3F and $80-$BF: 8 below $2000, 6 up to $3FFF, 12 in the serial
// controller ports' region $4000-$41FF, 6 up to $5FFF, 8 up to $7FFF; 0 marks
// ROM from $8000, whose speed depends on the bank and MEMSEL.
struct BusSystemPageSpeed {
    uint8_t clocks[256];
    constexpr BusSystemPageSpeed() : clocks()
    {
        for (uint32_t page = 0; page < 256; ++page) {
            if (page < 0x20)
                clocks[page] = 8;
            else if (page < 0x40)
                clocks[page] = 6;
            else if (page < 0x42)
                clocks[page] = 12;
            else if (page < 0x60)
                clocks[page] = 6;
            else if (page < 0x80)
                clocks[page] = 8;
        }
    }
};
inline constexpr BusSystemPageSpeed BUS_SYSTEM_PAGE_SPEED;

// Master clocks of one S-CPU access: 6 (fast), 8 (slow) or 12 (the serial
// controller ports' region $4000-$41FF), by bank, address and MEMSEL. Banks
// $40-$7F are slow and $C0-$FF follow MEMSEL; the system banks go by page
// (bus_access_speed).
[[gnu::always_inline]] inline uint32_t bus_map_speed(const Bus* bus, uint32_t address)
{
    const uint32_t bank = (address >> 16) & 0xFF;
    const uint32_t clocks = (bank & 0x40) != 0 ? 0 : BUS_SYSTEM_PAGE_SPEED.clocks[(address >> 8) & 0xFF];
    if (clocks != 0)
        return clocks;
    return (bank & 0x80) != 0 && bus != nullptr && (bus->memsel & 1) ? 6 : 8;
}

// ROM is mapped in $8000-byte halves of a bank, each onto consecutive image
// offsets, so a run that stays inside the half of its first byte is ROM at
// consecutive offsets throughout; its speed depends only on the bank
// (bus_rom_run).
inline const uint8_t* bus_map_rom_run(const Bus* bus, uint32_t address, uint32_t length, uint32_t* speed)
{
    if (bus == nullptr || speed == nullptr || length == 0 || bus->rom == nullptr || bus->rom_size != BUS_ROM_SIZE ||
        (address & 0x7FFF) + length - 1 > 0x7FFF)
        return nullptr;
    const BusTarget first = bus_map_decode(address);
    if (!first.valid || first.kind != BUS_KIND_ROM || first.offset + length - 1 >= bus->rom_size)
        return nullptr;
    *speed = bus_map_speed(bus, address);
    return bus->rom + first.offset;
}
