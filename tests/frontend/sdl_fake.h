// A scripted stand-in for SDL3's gamepad functions: the test lists the pads
// (instance id, whether it opens, name, connected, buttons, axes, labels) and
// reads back which calls were made. Implements the functions declared in
// frontend/sdl_layer/sdl_layer.h.
#pragma once

#include <string>

#include "frontend/sdl_layer/sdl_layer.h"

inline constexpr int FAKE_SDL_PADS = 4;
inline constexpr int FAKE_SDL_BUTTONS = 15;
inline constexpr int FAKE_SDL_AXES = 6;

struct FakeSdlPad {
    SDL_JoystickID id;    // 0: no pad in this place
    bool openable;
    const char* name;     // null: the pad has no name
    bool connected;
    bool buttons[FAKE_SDL_BUTTONS];
    Sint16 axes[FAKE_SDL_AXES];
    SDL_GamepadButtonLabel labels[4];  // south, east, west, north
};

struct FakeSdl {
    bool init_succeeds;
    bool started;
    FakeSdlPad pads[FAKE_SDL_PADS];
    // What the code under test did.
    std::string hint_name;
    std::string hint_value;
    std::string mapping_file;
    bool events_enabled;
    int init_calls;
    int quit_calls;
    int mapping_calls;
    int update_calls;
    int list_calls;
    int lists_outstanding;    // lists handed out and not yet freed
    int open_calls;
    int handles_open;
    int close_calls;
};

// The one fake; reset before each test (init succeeds, no pads).
FakeSdl& fake_sdl();
void fake_sdl_reset();
// Put a connected, openable pad with this id and name into place index.
FakeSdlPad& fake_sdl_plug(int index, SDL_JoystickID id, const char* name);
