// The keyboard pad: the bound keys held down and the presses not yet given to
// the core. The word handed to the core is held OR latched, so a tap released
// before the next frame still reaches the game in exactly one frame, and a
// new press of a direction cancels the latched opposite one.
#pragma once

#include <cstdint>
#include <type_traits>

struct FrontendSettings;
struct Gamepad;

struct PadState {
    uint16_t held;     // bits of the bound keys that are down now
    uint16_t latched;  // bits pressed since they were last delivered
};

static_assert(std::is_standard_layout_v<PadState> && std::is_trivially_copyable_v<PadState>);

// All of these ignore a null state.
void pad_clear(PadState* pad);
// A key-down of a bound key: holds bit and, unless it is an auto-repeat,
// latches it in place of its opposite direction. A bit of 0 is ignored.
void pad_press(PadState* pad, uint16_t bit, uint16_t opposite, int is_repeat);
void pad_release(PadState* pad, uint16_t bit);
// Forget the latched bits that were delivered in word.
void pad_clear_latched(PadState* pad, uint16_t word);
// held | latched; 0 for null.
uint16_t pad_bits(const PadState* pad);
// 0 while the gamepad is the chosen source and one is connected; else 1.
int pad_keyboard_allowed(const FrontendSettings* settings, Gamepad* gamepad);
