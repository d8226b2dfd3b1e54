// The SNES controls and their bindings: which joypad bit each control drives,
// its display name, the keyboard presets, the keys that can never be bound,
// and the checks that decide whether a set of bindings can be used.
#pragma once

#include <cstdint>

#include "core/joy.h"

struct FrontendSettings;

// The index of an SNES control in the settings keys, the bindings and the
// control names.
enum SnesControl : int32_t {
    SNES_CONTROL_UP = 0,
    SNES_CONTROL_DOWN = 1,
    SNES_CONTROL_LEFT = 2,
    SNES_CONTROL_RIGHT = 3,
    SNES_CONTROL_B = 4,
    SNES_CONTROL_A = 5,
    SNES_CONTROL_Y = 6,
    SNES_CONTROL_X = 7,
    SNES_CONTROL_L = 8,
    SNES_CONTROL_R = 9,
    SNES_CONTROL_START = 10,
    SNES_CONTROL_SELECT = 11,
};
inline constexpr int32_t SNES_CONTROL_COUNT = 12;

// Virtual-key codes the bindings use by name.
inline constexpr int32_t BINDINGS_VK_RETURN = 13;
inline constexpr int32_t BINDINGS_VK_ESCAPE = 27;
inline constexpr int32_t BINDINGS_VK_SPACE = 32;
inline constexpr int32_t BINDINGS_VK_LEFT = 37;
inline constexpr int32_t BINDINGS_VK_UP = 38;
inline constexpr int32_t BINDINGS_VK_RIGHT = 39;
inline constexpr int32_t BINDINGS_VK_DOWN = 40;
inline constexpr int32_t BINDINGS_VK_F1 = 112;
inline constexpr int32_t BINDINGS_VK_F8 = 119;

// The joypad bit of a control; 0 outside 0 ... 11.
uint16_t bindings_control_bit(int32_t control);
// The opposite direction's bit (Left/Right, Up/Down); 0 for the other
// controls and outside 0 ... 11.
uint16_t bindings_opposite_bit(int32_t control);
// "D-pad Up" ... "Select Button"; "Unknown" outside 0 ... 11.
const wchar_t* bindings_control_name(int32_t control);

// 1 for the keys reserved for the program's shortcuts: Escape, '1', '2' and
// F1 to F8.
int bindings_is_reserved_key(int32_t virtual_key);
// The Standard (classic = 0) or Classic keyboard preset into twelve entries.
void bindings_apply_keyboard_preset(int32_t* action, int classic);
// 1 when the twelve keys can be used: each in 1 ... 254, none reserved, no
// two equal. 0 for null.
int bindings_keys_valid(const int32_t* action);
// 1 when every one of the twelve gamepad controls lies in 1 ... 20
// (duplicates allowed). 0 for null.
int bindings_gamepad_valid(const int32_t* gamepad_action);
// Compares every entry with every later one: the index of the later entry of
// the first equal pair, or -1 when all twelve differ (or for null).
int32_t bindings_find_duplicate(const int32_t* table);

// The bit of the first control (in index order) bound to the key; 0 when no
// control is bound to it or for a null record.
uint16_t bindings_key_to_pad_bit(const FrontendSettings* settings, int32_t virtual_key);
