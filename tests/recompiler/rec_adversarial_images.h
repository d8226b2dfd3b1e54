// Images made to make the whole-program analysis work hard, for its tests
// and its benchmark: 1 MiB LoROM images ($FF fill, as an erased ROM) whose
// bank $00 holds a small program at $8000, reset and NMI vectors included.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// LoROM: $bb:8000-$bb:FFFF is offset (bb & $7F) * $8000 + (address & $7FFF).
struct AdversarialImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100000, 0xFF);
    uint32_t at = 0x008000;  // the next 24-bit address

    void put(std::initializer_list<uint8_t> code)
    {
        for (uint8_t b : code) {
            bytes[((at >> 16) & 0x7F) * 0x8000 + (at & 0x7FFF)] = b;
            ++at;
        }
    }

    void vectors(uint16_t reset, uint16_t nmi)
    {
        bytes[0x7FFC] = uint8_t(reset);
        bytes[0x7FFD] = uint8_t(reset >> 8);
        bytes[0x7FEA] = uint8_t(nmi);
        bytes[0x7FEB] = uint8_t(nmi >> 8);
    }
};

// PHP then BRA back to it, the reset and the NMI vector on it.
inline std::vector<uint8_t> adversarial_php_loop()
{
    AdversarialImage w;
    w.put({0x08, 0x80, 0xFD});  // PHP; BRA $8000
    w.vectors(0x8000, 0x8000);
    return w.bytes;
}

// The same loop reached only from the NMI handler: the reset goes to native
// mode, turns NMI on and waits.
inline std::vector<uint8_t> adversarial_php_loop_in_handler()
{
    AdversarialImage w;
    w.put({0x18, 0xFB, 0xA9, 0x80, 0x8D, 0x00, 0x42, 0x80, 0xFE});  // CLC XCE LDA #$80 STA $4200 BRA *
    w.at = 0x008010;
    w.put({0x08, 0x80, 0xFD});  // $8010: PHP; BRA $8010
    w.vectors(0x8000, 0x8010);
    return w.bytes;
}

// CALLS JSRs that enter one body of LENGTH one-byte instructions (and its
// RTS) at different points, then NMI on and a wait; the NMI handler is an
// RTI. CALLS * 3 + LENGTH must stay below about 32,700 (bank $00).
inline std::vector<uint8_t> adversarial_shared_body(uint32_t calls, uint32_t length)
{
    AdversarialImage w;
    w.put({0x18, 0xFB});  // CLC XCE
    const uint32_t body = 0x8002 + calls * 3 + 8;
    for (uint32_t i = 0; i < calls; ++i) {
        const uint32_t entry = body + uint32_t(uint64_t(i) * length / calls);
        w.put({0x20, uint8_t(entry), uint8_t(entry >> 8)});  // JSR
    }
    w.put({0xA9, 0x80, 0x8D, 0x00, 0x42, 0x80, 0xFE});  // LDA #$80 STA $4200 BRA *
    const uint16_t nmi = uint16_t(w.at);
    w.put({0x40});  // RTI
    for (uint32_t i = 0; i < length; ++i)
        w.put({0xE8});  // INX
    w.put({0x60});      // RTS
    w.vectors(0x8000, nmi);
    return w.bytes;
}

// One routine of BLOCKS blocks, each a BNE over an RTS: every block reaches
// the RTS of every block after it, so the returns reached grow with the
// square of the routine.
inline std::vector<uint8_t> adversarial_many_exits(uint32_t blocks)
{
    AdversarialImage w;
    w.put({0x18, 0xFB, 0xA9, 0x80, 0x8D, 0x00, 0x42, 0x20, 0x20, 0x80, 0x80, 0xFE, 0x40});
    w.at = 0x008020;
    for (uint32_t i = 0; i < blocks; ++i)
        w.put({0xD0, 0x01, 0x60});  // BNE over the RTS; RTS
    w.put({0x60});
    w.vectors(0x8000, 0x800C);
    return w.bytes;
}

// LEVELS levels of two PHPs, one of which each path takes (a BEQ between
// them), then one PLP per level: every choice is a PHP stack of its own, so
// the stacks double with each level.
inline std::vector<uint8_t> adversarial_php_choices(uint32_t levels)
{
    AdversarialImage w;
    w.put({0x18, 0xFB, 0xA9, 0x80, 0x8D, 0x00, 0x42});
    for (uint32_t i = 0; i < levels; ++i)
        w.put({0xF0, 0x03, 0x08, 0x80, 0x01, 0x08});  // BEQ to the second; PHP; BRA over it; PHP
    for (uint32_t i = 0; i < levels; ++i)
        w.put({0x28});  // PLP
    w.put({0x80, 0xFE});
    const uint16_t nmi = uint16_t(w.at);
    w.put({0x40});
    w.vectors(0x8000, nmi);
    return w.bytes;
}

// BANKS banks of code that every native mode reaches at every instruction
// (a BEQ over each REP #$10, REP #$20, SEP #$10 and SEP #$20), each bank
// ending with a JML to the next: two contexts per byte.
inline std::vector<uint8_t> adversarial_every_mode(uint32_t banks)
{
    AdversarialImage w;
    w.put({0x18, 0xFB});
    for (uint32_t bank = 0; bank < banks; ++bank) {
        w.at = bank << 16 | (bank == 0 ? 0x8002 : 0x8000);
        while ((w.at & 0xFFFF) < 0xFF90) {
            w.put({0xF0, 0x02, 0xC2, 0x10, 0xF0, 0x02, 0xC2, 0x20});
            w.put({0xF0, 0x02, 0xE2, 0x10, 0xF0, 0x02, 0xE2, 0x20});
        }
        w.put({0x5C, 0x00, 0x80, uint8_t(bank + 1)});  // JML to the next bank
    }
    w.at = 0x00FFB0;
    w.put({0x40});
    w.vectors(0x8000, 0xFFB0);
    return w.bytes;
}
