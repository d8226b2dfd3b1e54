// Controller ports: two standard joypads on the serial ports $4016/$4017 and the
// automatic joypad read whose results the S-CPU sees at $4218-$421F.
//
// JoyPorts is the bus's INPUT owner and the scheduler's auto-joypad hook. It never
// allocates and keeps only a borrowed link to the bus, used for the open-bus byte.
#pragma once

#include <cstdint>

#include "core/bus.h"

// SNES joypad bits, one 16-bit word per controller; bits 0-3 are never used.
constexpr uint16_t SNES_PAD_B = 0x8000;
constexpr uint16_t SNES_PAD_Y = 0x4000;
constexpr uint16_t SNES_PAD_SELECT = 0x2000;
constexpr uint16_t SNES_PAD_START = 0x1000;
constexpr uint16_t SNES_PAD_UP = 0x0800;
constexpr uint16_t SNES_PAD_DOWN = 0x0400;
constexpr uint16_t SNES_PAD_LEFT = 0x0200;
constexpr uint16_t SNES_PAD_RIGHT = 0x0100;
constexpr uint16_t SNES_PAD_A = 0x0080;
constexpr uint16_t SNES_PAD_X = 0x0040;
constexpr uint16_t SNES_PAD_L = 0x0020;
constexpr uint16_t SNES_PAD_R = 0x0010;

// Indices into input_strobes.
enum JoyStrobe : uint32_t {
    JOY_STROBE_LATCH = 0,      // bit 0 of the last $4016 write
    JOY_STROBE_AUTO_LATCH = 1, // held by the automatic read from step 0 to step 2
    JOY_STROBE_LATCH_LINE = 2, // strobe latch OR auto-read latch
};

// Indices into input_sampled (the bits taken by the last odd auto-read step).
enum JoySample : uint32_t {
    JOY_SAMPLE_PORT1_DATA1 = 0,
    JOY_SAMPLE_PORT2_DATA1 = 1,
    JOY_SAMPLE_PORT1_DATA2 = 2, // always 0: no multitap
    JOY_SAMPLE_PORT2_DATA2 = 3, // always 0
};

// The two controller ports. Invariants: input_live_pad has bits 0-3 clear; while the
// latch line is set, both shift registers equal the live words whenever anyone looks
// at them (every pad change, latch change and serial read reloads them first).
struct JoyPorts {
    Bus* bus;                        // borrowed; only its open-bus byte is used
    uint16_t input_live_pad[2];      // current pad word of port 1 and port 2
    uint16_t input_serial_shift[2];  // serial shift registers; bit 15 is the next bit out
    uint16_t input_auto_result[4];   // JOY1 ($4218/9) .. JOY4 ($421E/F)
    uint8_t input_sampled[4];        // indexed by JoySample
    uint8_t input_strobes[3];        // indexed by JoyStrobe
    uint64_t input_report_sequence;  // pad words set since initialisation
};

// Clears every field and stores the bus link. A null JoyPorts is ignored.
void joy_init(JoyPorts* joy, Bus* bus);

// Sets the live pad word of port 0 or 1 (low four bits stored as 0). Other ports and a
// null JoyPorts are ignored.
void joy_set_pad(JoyPorts* joy, uint32_t port, uint32_t pad);

// Takes the next serial bit (0 or 1) of port 0 or 1; see joy.cpp for the latch rule.
uint8_t joy_shift_bit(JoyPorts* joy, uint32_t port);

// The INPUT owner's read and write (user is the JoyPorts): $4016/$4017 serial ports,
// $4218-$421F auto-read results.
BusStatus joy_read(void* user, uint16_t address, uint8_t* out);
BusStatus joy_write(void* user, uint16_t address, uint8_t value);

// The scheduler's auto-joypad hook: one step (0-34) of the automatic read. Returns 0,
// or 6 (the scheduler's INPUT_UNAVAILABLE) for a null JoyPorts.
uint32_t joy_autojoy_step(void* user, uint32_t step, uint32_t enabled);
