// The SNES controls and their bindings (see bindings.h).
#include "frontend/bindings.h"

#include "frontend/settings.h"

namespace {

struct ControlInfo {
    uint16_t bit;
    // Zero marks a control with no opposing direction, which holds for the eight buttons.
    uint16_t opposite;
    const wchar_t* name;
};

// Rows must stay in SnesControl order, because the lookups index this table directly and both
// presets use the same positions: index 4 is B here, 'D' in standard_keys and 'Z' in classic_keys.
const ControlInfo control_table[SNES_CONTROL_COUNT] = {
    {SNES_PAD_UP, SNES_PAD_DOWN, L"D-pad Up"},
    {SNES_PAD_DOWN, SNES_PAD_UP, L"D-pad Down"},
    {SNES_PAD_LEFT, SNES_PAD_RIGHT, L"D-pad Left"},
    {SNES_PAD_RIGHT, SNES_PAD_LEFT, L"D-pad Right"},
    {SNES_PAD_B, 0, L"B Button"},
    {SNES_PAD_A, 0, L"A Button"},
    {SNES_PAD_Y, 0, L"Y Button"},
    {SNES_PAD_X, 0, L"X Button"},
    {SNES_PAD_L, 0, L"L Button"},
    {SNES_PAD_R, 0, L"R Button"},
    {SNES_PAD_START, 0, L"Start Button"},
    {SNES_PAD_SELECT, 0, L"Select Button"},
};

// Windows virtual-key codes for letters equal the uppercase character codes, so the literals must
// be uppercase; lowercase 'a' (97) would mean numpad 1.
const int32_t standard_keys[SNES_CONTROL_COUNT] = {
    BINDINGS_VK_UP, BINDINGS_VK_DOWN, BINDINGS_VK_LEFT, BINDINGS_VK_RIGHT,
    'D', 'F', 'A', 'S', 'E', 'R', 'G', 'T',
};

const int32_t classic_keys[SNES_CONTROL_COUNT] = {
    BINDINGS_VK_UP, BINDINGS_VK_DOWN, BINDINGS_VK_LEFT, BINDINGS_VK_RIGHT,
    'Z', 'X', 'A', 'S', 'E', 'R', BINDINGS_VK_RETURN, BINDINGS_VK_SPACE,
};

bool control_in_range(int32_t control)
{
    return control >= 0 && control < SNES_CONTROL_COUNT;
}

}  // namespace

uint16_t bindings_control_bit(int32_t control)
{
    return control_in_range(control) ? control_table[control].bit : 0;
}

uint16_t bindings_opposite_bit(int32_t control)
{
    return control_in_range(control) ? control_table[control].opposite : 0;
}

const wchar_t* bindings_control_name(int32_t control)
{
    return control_in_range(control) ? control_table[control].name : L"Unknown";
}

int bindings_is_reserved_key(int32_t virtual_key)
{
    // The digits are the main-row keys; the numpad digits have other codes and stay bindable. The
    // range test relies on F1 to F8 being consecutive, 112 to 119.
    return virtual_key == BINDINGS_VK_ESCAPE || virtual_key == '1' || virtual_key == '2' ||
           (virtual_key >= BINDINGS_VK_F1 && virtual_key <= BINDINGS_VK_F8);
}

void bindings_apply_keyboard_preset(int32_t* action, int classic)
{
    if (!action) {
        return;
    }
    // Any nonzero value selects Classic.
    const int32_t* preset = classic ? classic_keys : standard_keys;
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        action[i] = preset[i];
    }
}

// The keys are checked in index order: each must be a usable virtual key
// (1 ... 254), not one of the shortcut keys, and differ from every later one.
int bindings_keys_valid(const int32_t* action)
{
    // Null has to be rejected here, since bindings_find_duplicate answers -1 for it, which the
    // final test would take as no duplicates.
    if (!action) {
        return 0;
    }
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        if (action[i] < 1 || action[i] > 254 || bindings_is_reserved_key(action[i])) {
            return 0;
        }
    }
    // A duplicate is reported by its later index, so it is at least 1 and only a negative result
    // means all keys differ.
    return bindings_find_duplicate(action) < 0;
}

int bindings_gamepad_valid(const int32_t* gamepad_action)
{
    if (!gamepad_action) {
        return 0;
    }
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        if (gamepad_action[i] < 1 || gamepad_action[i] > 20) {
            return 0;
        }
    }
    return 1;
}

int32_t bindings_find_duplicate(const int32_t* table)
{
    if (!table) {
        return -1;
    }
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        for (int32_t j = i + 1; j < SNES_CONTROL_COUNT; ++j) {
            if (table[i] == table[j]) {
                // The earlier entry decides which pair is first: if entries 0 and 5 match and so
                // do 1 and 2, the result is 5, not 2.
                return j;
            }
        }
    }
    return -1;
}

uint16_t bindings_key_to_pad_bit(const FrontendSettings* settings, int32_t virtual_key)
{
    if (!settings) {
        return 0;
    }
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        // The match goes by key, not by the control's name: under the Classic preset 'X' is found
        // at index 5 and gives the A button's bit.
        if (settings->action[i] == virtual_key) {
            return control_table[i].bit;
        }
    }
    return 0;
}
