// The project's own stand-in for the part of SDL3 that the gamepad uses, for
// builds without SDL3: the same function names, types and enumerations,
// backed by XInput (sdl_layer.cpp). Only the calls the gamepad makes exist.
//
// What the gamepad relies on, and this layer keeps:
// - every connection of a controller gets a new instance id (never 0), so an
//   open handle of an unplugged pad stays disconnected after a replug;
// - SDL_UpdateGamepads takes the state of every pad at once, and the getters
//   read that state: 0 / false for a handle that is no longer connected;
// - stick axes run from -32768 to 32767 with negative Y meaning up (XInput's
//   Y is negated, its -32768 giving 32767), triggers from 0 to 32767;
// - the face buttons of an XInput pad carry the labels A (south), B (east),
//   X (west) and Y (north).
// The layer keeps no events (gamepad events stay off) and reads no mapping
// files: it knows one layout, XInput's. Only the UI thread may call it.
#pragma once

#include <cstdint>

typedef uint8_t Uint8;
typedef int16_t Sint16;
typedef uint32_t Uint32;
typedef Uint32 SDL_JoystickID;
typedef Uint32 SDL_InitFlags;

#define SDL_INIT_GAMEPAD 0x00002000u
#define SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"

typedef struct SDL_Gamepad SDL_Gamepad;

typedef enum SDL_GamepadButton {
    SDL_GAMEPAD_BUTTON_INVALID = -1,
    SDL_GAMEPAD_BUTTON_SOUTH,
    SDL_GAMEPAD_BUTTON_EAST,
    SDL_GAMEPAD_BUTTON_WEST,
    SDL_GAMEPAD_BUTTON_NORTH,
    SDL_GAMEPAD_BUTTON_BACK,
    SDL_GAMEPAD_BUTTON_GUIDE,
    SDL_GAMEPAD_BUTTON_START,
    SDL_GAMEPAD_BUTTON_LEFT_STICK,
    SDL_GAMEPAD_BUTTON_RIGHT_STICK,
    SDL_GAMEPAD_BUTTON_LEFT_SHOULDER,
    SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER,
    SDL_GAMEPAD_BUTTON_DPAD_UP,
    SDL_GAMEPAD_BUTTON_DPAD_DOWN,
    SDL_GAMEPAD_BUTTON_DPAD_LEFT,
    SDL_GAMEPAD_BUTTON_DPAD_RIGHT
} SDL_GamepadButton;

typedef enum SDL_GamepadAxis {
    SDL_GAMEPAD_AXIS_INVALID = -1,
    SDL_GAMEPAD_AXIS_LEFTX,
    SDL_GAMEPAD_AXIS_LEFTY,
    SDL_GAMEPAD_AXIS_RIGHTX,
    SDL_GAMEPAD_AXIS_RIGHTY,
    SDL_GAMEPAD_AXIS_LEFT_TRIGGER,
    SDL_GAMEPAD_AXIS_RIGHT_TRIGGER
} SDL_GamepadAxis;

typedef enum SDL_GamepadButtonLabel {
    SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN,
    SDL_GAMEPAD_BUTTON_LABEL_A,
    SDL_GAMEPAD_BUTTON_LABEL_B,
    SDL_GAMEPAD_BUTTON_LABEL_X,
    SDL_GAMEPAD_BUTTON_LABEL_Y,
    SDL_GAMEPAD_BUTTON_LABEL_CROSS,
    SDL_GAMEPAD_BUTTON_LABEL_CIRCLE,
    SDL_GAMEPAD_BUTTON_LABEL_SQUARE,
    SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE
} SDL_GamepadButtonLabel;

extern "C" {

bool SDL_SetHint(const char* name, const char* value);
bool SDL_InitSubSystem(SDL_InitFlags flags);
void SDL_QuitSubSystem(SDL_InitFlags flags);
void SDL_SetGamepadEventsEnabled(bool enabled);
int SDL_AddGamepadMappingsFromFile(const char* file);
void SDL_UpdateGamepads(void);
// The connected gamepads' instance ids in a list ended by 0 (free it with
// SDL_free); *count gets the number. Null before the subsystem starts.
SDL_JoystickID* SDL_GetGamepads(int* count);
void SDL_free(void* memory);
SDL_Gamepad* SDL_OpenGamepad(SDL_JoystickID instance_id);
bool SDL_GamepadConnected(SDL_Gamepad* gamepad);
const char* SDL_GetGamepadName(SDL_Gamepad* gamepad);
bool SDL_GetGamepadButton(SDL_Gamepad* gamepad, SDL_GamepadButton button);
Sint16 SDL_GetGamepadAxis(SDL_Gamepad* gamepad, SDL_GamepadAxis axis);
SDL_GamepadButtonLabel SDL_GetGamepadButtonLabel(SDL_Gamepad* gamepad, SDL_GamepadButton button);
void SDL_CloseGamepad(SDL_Gamepad* gamepad);

}  // extern "C"

// Where the layer gets each pad's state: XInput's XInputGetState by default.
// The test of the layer installs a scripted table before starting the
// subsystem. get_state answers 1 with the pad's state for a connected user
// slot 0 ... 3, else 0. The state is XInput's gamepad record, field by field.
struct SdlLayerPadState {
    uint16_t buttons;         // XInput's button bits
    uint8_t left_trigger;     // 0 ... 255
    uint8_t right_trigger;
    int16_t thumb_left_x;     // XInput's convention: positive Y is up
    int16_t thumb_left_y;
    int16_t thumb_right_x;
    int16_t thumb_right_y;
};

struct SdlLayerBackend {
    void* user;
    int (*get_state)(void* user, uint32_t slot, SdlLayerPadState* state);
};

// Install a backend (copied); null goes back to XInput. Takes effect at the
// next SDL_InitSubSystem.
void sdl_layer_set_backend(const SdlLayerBackend* backend);
