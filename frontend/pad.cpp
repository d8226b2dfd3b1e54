// The keyboard pad (see pad.h).
#include "frontend/pad.h"

#include "frontend/gamepad.h"
#include "frontend/settings.h"

void pad_clear(PadState* pad)
{
    if (!pad) {
        return;
    }
    pad->held = 0;
    pad->latched = 0;
}

// A fresh press latches its bit so that a tap shorter than a frame is still
// delivered once; it also drops a latched opposite direction, so that the
// frame never carries Left and Right (or Up and Down) from a quick change.
// An auto-repeated key-down only confirms the key is held.
void pad_press(PadState* pad, uint16_t bit, uint16_t opposite, int is_repeat)
{
    if (!pad || bit == 0) {
        return;
    }
    pad->held = static_cast<uint16_t>(pad->held | bit);
    if (!is_repeat) {
        pad->latched = static_cast<uint16_t>(bit | (pad->latched & ~opposite));
    }
}

void pad_release(PadState* pad, uint16_t bit)
{
    if (!pad) {
        return;
    }
    pad->held = static_cast<uint16_t>(pad->held & ~bit);
}

void pad_clear_latched(PadState* pad, uint16_t word)
{
    if (!pad) {
        return;
    }
    pad->latched = static_cast<uint16_t>(pad->latched & ~word);
}

uint16_t pad_bits(const PadState* pad)
{
    return pad ? static_cast<uint16_t>(pad->held | pad->latched) : 0;
}

int pad_keyboard_allowed(const FrontendSettings* settings, Gamepad* gamepad)
{
    if (settings && settings->source == 1 && gamepad_is_connected(gamepad)) {
        return 0;
    }
    return 1;
}
