// One gamepad read through SDL3's gamepad functions in polling mode, on the
// UI thread only: the first listed gamepad that opens is used, its twelve
// bindings are turned into an SNES joypad word once per frame tick, a
// disconnect closes it and a new open is tried every 60 polls.
#pragma once

#include <cstdint>
#include <type_traits>

struct SDL_Gamepad;

// GamepadControl: the id of a gamepad control, 0 meaning none.
enum GamepadControl : int32_t {
    GAMEPAD_NONE = 0,
    GAMEPAD_DPAD_UP = 1,
    GAMEPAD_DPAD_DOWN = 2,
    GAMEPAD_DPAD_LEFT = 3,
    GAMEPAD_DPAD_RIGHT = 4,
    GAMEPAD_LEFT_STICK_UP = 5,
    GAMEPAD_LEFT_STICK_DOWN = 6,
    GAMEPAD_LEFT_STICK_LEFT = 7,
    GAMEPAD_LEFT_STICK_RIGHT = 8,
    GAMEPAD_SOUTH = 9,
    GAMEPAD_EAST = 10,
    GAMEPAD_WEST = 11,
    GAMEPAD_NORTH = 12,
    GAMEPAD_LEFT_SHOULDER = 13,
    GAMEPAD_RIGHT_SHOULDER = 14,
    GAMEPAD_LEFT_TRIGGER = 15,
    GAMEPAD_RIGHT_TRIGGER = 16,
    GAMEPAD_START = 17,
    GAMEPAD_BACK = 18,
    GAMEPAD_LEFT_STICK_BUTTON = 19,
    GAMEPAD_RIGHT_STICK_BUTTON = 20,
};
inline constexpr int32_t GAMEPAD_CONTROL_MAX = 20;
// An axis counts only strictly beyond this.
inline constexpr int32_t GAMEPAD_AXIS_THRESHOLD = 16384;
// Polls between two open attempts while no gamepad is open.
inline constexpr int32_t GAMEPAD_RECONNECT_POLLS = 60;
inline constexpr uint32_t GAMEPAD_NAME_CAPACITY = 160;  // wide characters, NUL included

// Invariants: sdl_gamepad is set only while sdl_started is 1; display_name is
// empty while no gamepad is open; reconnect_countdown lies in 0 ... 60.
struct Gamepad {
    SDL_Gamepad* sdl_gamepad;            // the open gamepad, or null
    int32_t sdl_started;                 // 1 once the gamepad subsystem started
    int32_t connected_at_start;          // result of the first open (not read)
    int32_t reconnect_countdown;         // polls left before the next open attempt
    wchar_t display_name[GAMEPAD_NAME_CAPACITY];
};

static_assert(std::is_standard_layout_v<Gamepad> && std::is_trivially_copyable_v<Gamepad>);

// All of these accept a null gamepad (result 0, nothing done).
int gamepad_init(Gamepad* gamepad, const wchar_t* mapping_file);
int gamepad_open_first(Gamepad* gamepad);
uint16_t gamepad_poll(Gamepad* gamepad, const int32_t* bindings);
int32_t gamepad_first_active_control(Gamepad* gamepad);
int gamepad_is_connected(Gamepad* gamepad);
const wchar_t* gamepad_display_name(Gamepad* gamepad);
// A null gamepad still names the control, without a button label.
void gamepad_control_name(Gamepad* gamepad, int32_t id, wchar_t* buffer, uint32_t capacity);
void gamepad_default_bindings(int32_t* bindings);
void gamepad_shutdown(Gamepad* gamepad);
