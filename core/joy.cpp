// Controller ports and the automatic joypad read.
//
// Each port holds one standard pad: a 16-bit live word and a 16-bit shift register.
// The latch line (the $4016 strobe OR the auto-read latch) keeps both registers equal
// to the live words while it is set; once it falls, each serial read takes bit 15 and
// shifts in a 1, so a pad reports its twelve buttons, four 0 bits and then 1s.
#include "core/joy.h"

#include <cstring>

#include "core/bus.h"
#include "core/sched.h"

// Copies both live words into both shift registers.
static void reload_shift_registers(JoyPorts* joy) {
    joy->input_serial_shift[0] = joy->input_live_pad[0];
    joy->input_serial_shift[1] = joy->input_live_pad[1];
}

// Recomputes the latch line from the two latches and reloads the registers while it
// is set, so that a latch that stays high keeps following the pads.
static void update_latch_line(JoyPorts* joy) {
    uint8_t line = joy->input_strobes[JOY_STROBE_LATCH] | joy->input_strobes[JOY_STROBE_AUTO_LATCH];
    joy->input_strobes[JOY_STROBE_LATCH_LINE] = line ? 1 : 0;
    if (line) reload_shift_registers(joy);
}

void joy_init(JoyPorts* joy, Bus* bus) {
    if (!joy) return;
    std::memset(joy, 0, sizeof *joy);
    reload_shift_registers(joy);
    joy->bus = bus;
}

void joy_set_pad(JoyPorts* joy, uint32_t port, uint32_t pad) {
    if (!joy || port > 1) return;
    joy->input_live_pad[port] = static_cast<uint16_t>(pad & 0xFFF0u);
    joy->input_report_sequence += 1;
    if (joy->input_strobes[JOY_STROBE_LATCH_LINE]) reload_shift_registers(joy);
}

// While the latch line is set the register is reloaded and its bit 15 returned without
// shifting (so a held strobe reads the B button again and again); otherwise bit 15 goes
// out and a 1 comes in at bit 0.
uint8_t joy_shift_bit(JoyPorts* joy, uint32_t port) {
    if (!joy || port > 1) return 0;
    if (joy->input_strobes[JOY_STROBE_LATCH_LINE]) {
        reload_shift_registers(joy);
        return static_cast<uint8_t>(joy->input_serial_shift[port] >> 15);
    }
    uint16_t reg = joy->input_serial_shift[port];
    joy->input_serial_shift[port] = static_cast<uint16_t>((reg << 1) | 1u);
    return static_cast<uint8_t>(reg >> 15);
}

// The serial ports merge the open-bus byte into bits 2-7 ($4017 also drives bits 2-4
// high); a read with no known open-bus byte fails before anything is shifted. The
// auto-read results are plain reads with no side effect.
BusStatus joy_read(void* user, uint16_t address, uint8_t* out) {
    JoyPorts* joy = static_cast<JoyPorts*>(user);
    if (!joy || !out || !joy->bus) return BUS_ARGUMENT;
    if (address >= 0x4218 && address <= 0x421F) {
        uint16_t word = joy->input_auto_result[(address - 0x4218) >> 1];
        *out = static_cast<uint8_t>((address & 1) ? word >> 8 : word & 0xFF);
        return BUS_OK;
    }
    if (address != 0x4016 && address != 0x4017) return BUS_INPUT_UNAVAILABLE;
    if (!joy->bus->open_bus_valid) return BUS_UNKNOWN_OPEN_BUS;
    uint8_t high = joy->bus->open_bus & 0xFC;
    if (address == 0x4016) {
        *out = static_cast<uint8_t>(high | joy_shift_bit(joy, 0));
    } else {
        *out = static_cast<uint8_t>(high | joy_shift_bit(joy, 1) | 0x1C);
    }
    return BUS_OK;
}

// Only $4016 is written: bit 0 is the strobe latch. (The bus drops $4017 writes itself.)
BusStatus joy_write(void* user, uint16_t address, uint8_t value) {
    JoyPorts* joy = static_cast<JoyPorts*>(user);
    if (!joy) return BUS_ARGUMENT;
    if (address != 0x4016) return BUS_INPUT_UNAVAILABLE;
    joy->input_strobes[JOY_STROBE_LATCH] = value & 1;
    update_latch_line(joy);
    return BUS_OK;
}

// The auto-read release: the auto-read latch drops and the latch line follows the
// strobe latch alone.
static void autojoy_release(JoyPorts* joy) {
    joy->input_strobes[JOY_STROBE_AUTO_LATCH] = 0;
    update_latch_line(joy);
}

// One step of the automatic read, called 128 master clocks apart. Step 0 latches,
// step 1 clears the results, step 2 releases the latch, then sixteen pairs of an odd
// sample step and an even append step shift each pad's bits into its result, B first.
// With the read switched off every step only releases the latch.
uint32_t joy_autojoy_step(void* user, uint32_t step, uint32_t enabled) {
    JoyPorts* joy = static_cast<JoyPorts*>(user);
    if (!joy) return SCHED_INPUT_UNAVAILABLE;
    if (!enabled) {
        autojoy_release(joy);
        return SCHED_OK;
    }
    if (step == 0) {
        joy->input_strobes[JOY_STROBE_AUTO_LATCH] = 1;
        update_latch_line(joy);
    } else if (step == 1) {
        for (uint16_t& result : joy->input_auto_result) result = 0;
    } else if (step == 2) {
        autojoy_release(joy);
    } else if (step <= 34 && (step & 1)) {
        joy->input_sampled[JOY_SAMPLE_PORT1_DATA1] = joy_shift_bit(joy, 0);
        joy->input_sampled[JOY_SAMPLE_PORT2_DATA1] = joy_shift_bit(joy, 1);
        joy->input_sampled[JOY_SAMPLE_PORT1_DATA2] = 0;
        joy->input_sampled[JOY_SAMPLE_PORT2_DATA2] = 0;
    } else if (step <= 34) {
        // JOY1/JOY2 take the ports' data line 1, JOY3/JOY4 their data line 2: the
        // sample order matches the result order.
        for (int i = 0; i < 4; ++i) {
            joy->input_auto_result[i] =
                static_cast<uint16_t>((joy->input_auto_result[i] << 1) | joy->input_sampled[i]);
        }
    }
    return SCHED_OK;
}
