// A synthetic S-CPU program about the supported program's size, built in
// memory: a main line in bank $00 that calls, in two modes, one routine at
// the start of each of several banks, which calls its bank's many small
// routines by JSR. Each small routine joins two modes at a SEP after a
// branch, so every one is admitted in four modes. With 12 banks of 250
// routines it has some 72,000 contexts: the analysis benchmark analyses it,
// and the first build's benchmark (benchmarks/build_cost.sh) recompiles and
// compiles it. The routines lie STRIDE bytes apart (at least their 18): at 18
// they fill 253 pages, some 285 contexts a page; at 54 the unused bytes
// between them spread the same contexts over 673 pages, about 107 a page,
// as the supported program's 71,986 contexts lie on 670.
#pragma once

#include "tests/recompiler/rec_adversarial_images.h"

#include <cstdint>
#include <vector>

// The program: BANKS banks of ROUTINES small routines each, STRIDE bytes
// apart.
inline std::vector<uint8_t> synthetic_program(uint32_t banks, uint32_t routines, uint32_t stride = 18)
{
    TestImageWriter w;
    // Reset: to native mode, NMI on, then call each bank's routine in M8X8
    // and in M16X16, and wait.
    w.at = 0x008000;
    w.put({0x18, 0xFB, 0xE2, 0x30, 0xA9, 0x80, 0x8D, 0x00, 0x42});
    for (uint32_t bank = 1; bank <= banks; ++bank) {
        w.put({0x22, 0x00, 0x80, uint8_t(bank)});  // JSL $bb:8000
        w.put({0xC2, 0x30});                        // REP #$30
        w.put({0x22, 0x00, 0x80, uint8_t(bank)});
        w.put({0xE2, 0x30});  // SEP #$30
    }
    w.put({0x80, 0xFE});  // BRA to itself
    // NMI: return at once.
    const uint32_t nmi = w.at;
    w.put({0x40});
    w.vectors(0x8000, uint16_t(nmi));

    for (uint32_t bank = 1; bank <= banks; ++bank) {
        const uint32_t base = bank << 16 | 0x8000;
        const uint32_t first = base + routines * 3 + 1;  // the small routines follow the calls
        w.at = base;
        for (uint32_t r = 0; r < routines; ++r) {
            const uint32_t entry = first + r * stride;
            w.put({0x20, uint8_t(entry), uint8_t(entry >> 8)});  // JSR
        }
        w.put({0x6B});  // RTL
        for (uint32_t r = 0; r < routines; ++r) {
            w.at = first + r * stride;
            w.put({0xAD, 0x00, 0x01,    // LDA $0100
                   0xD0, 0x02,          // BNE over the REP
                   0xC2, 0x20,          // REP #$20
                   0xE2, 0x20,          // SEP #$20: the join
                   0x8D, 0x02, 0x01,    // STA $0102
                   0x18,                // CLC
                   0x90, 0x01,          // BCC over the INX
                   0xE8,                // INX
                   0xEA,                // NOP
                   0x60});              // RTS
        }
    }
    return w.bytes;
}
