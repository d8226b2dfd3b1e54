// The project's own SDL3 gamepad functions over XInput (see sdl_layer.h).
//
// Up to four XInput user slots. SDL_UpdateGamepads asks every slot for its
// state; a slot that answers after not answering is a new connection and
// gets the next instance id. Handles come from a small pool: opening an id
// that is already open returns the same handle with one more reference.
#include "frontend/sdl_layer/sdl_layer.h"

#include <windows.h>
#include <xinput.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t LAYER_SLOTS = 4;
constexpr uint32_t LAYER_HANDLES = 16;

struct LayerSlot {
    SDL_JoystickID id;        // 0 while nothing is connected
    SdlLayerPadState state;   // zero while nothing is connected
};

using XInputGetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

struct Layer {
    int init_count;
    SdlLayerBackend backend;        // the one in use while started
    SdlLayerBackend installed;      // from sdl_layer_set_backend
    int have_installed;
    HMODULE xinput;                 // loaded at the first start, kept until the process ends
    XInputGetStateFn xinput_get_state;
    SDL_JoystickID next_id;
    LayerSlot slots[LAYER_SLOTS];
};

Layer layer;

}  // namespace

struct SDL_Gamepad {
    SDL_JoystickID id;   // the connection this handle was opened for
    uint32_t slot;
    int references;      // 0: the pool entry is free
};

namespace {

SDL_Gamepad handles[LAYER_HANDLES];

int sdl_layer_xinput_state(void* user, uint32_t slot, SdlLayerPadState* state)
{
    (void)user;
    XINPUT_STATE xs;
    std::memset(&xs, 0, sizeof xs);
    if (!layer.xinput_get_state || layer.xinput_get_state(slot, &xs) != ERROR_SUCCESS) {
        return 0;
    }
    state->buttons = xs.Gamepad.wButtons;
    state->left_trigger = xs.Gamepad.bLeftTrigger;
    state->right_trigger = xs.Gamepad.bRightTrigger;
    state->thumb_left_x = xs.Gamepad.sThumbLX;
    state->thumb_left_y = xs.Gamepad.sThumbLY;
    state->thumb_right_x = xs.Gamepad.sThumbRX;
    state->thumb_right_y = xs.Gamepad.sThumbRY;
    return 1;
}

// The XInput DLLs from the newest down; the layer cannot start without one.
// Once found, the DLL stays loaded until the process ends, and a later start
// takes it again: XInput may keep a thread of its own running after the
// first call (Wine's does), and unloading the DLL under that thread made the
// program crash at exit now and then.
int sdl_layer_load_xinput()
{
    if (layer.xinput) {
        return 1;
    }
    const wchar_t* names[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};
    for (const wchar_t* name : names) {
        HMODULE module = LoadLibraryW(name);
        if (!module) {
            continue;
        }
        FARPROC proc = GetProcAddress(module, "XInputGetState");
        if (proc) {
            layer.xinput = module;
            layer.xinput_get_state = reinterpret_cast<XInputGetStateFn>(reinterpret_cast<void*>(proc));
            return 1;
        }
        FreeLibrary(module);
    }
    return 0;
}

// Takes every slot's state; a slot that starts answering is a new connection.
void sdl_layer_scan()
{
    for (uint32_t slot = 0; slot < LAYER_SLOTS; ++slot) {
        SdlLayerPadState state;
        std::memset(&state, 0, sizeof state);
        LayerSlot& s = layer.slots[slot];
        if (layer.backend.get_state && layer.backend.get_state(layer.backend.user, slot, &state)) {
            if (s.id == 0) {
                s.id = ++layer.next_id;
                if (s.id == 0) {
                    s.id = ++layer.next_id;
                }
            }
            s.state = state;
        } else {
            s.id = 0;
            std::memset(&s.state, 0, sizeof s.state);
        }
    }
}

// The state behind a handle while its connection lasts, else null.
const SdlLayerPadState* sdl_layer_live_state(SDL_Gamepad* gamepad)
{
    if (layer.init_count == 0 || !gamepad || gamepad->references == 0 || gamepad->slot >= LAYER_SLOTS) {
        return nullptr;
    }
    const LayerSlot& s = layer.slots[gamepad->slot];
    return s.id != 0 && s.id == gamepad->id ? &s.state : nullptr;
}

// XInput's Y grows upward, SDL's downward; -32768 has no positive twin and
// becomes 32767.
Sint16 sdl_layer_invert(int16_t value)
{
    return value == -32768 ? static_cast<Sint16>(32767) : static_cast<Sint16>(-value);
}

Sint16 sdl_layer_trigger(uint8_t value)
{
    return static_cast<Sint16>(static_cast<int32_t>(value) * 32767 / 255);
}

}  // namespace

void sdl_layer_set_backend(const SdlLayerBackend* backend)
{
    if (backend) {
        layer.installed = *backend;
        layer.have_installed = 1;
    } else {
        std::memset(&layer.installed, 0, sizeof layer.installed);
        layer.have_installed = 0;
    }
}

extern "C" {

// Hints are accepted and have no effect here: the layer delivers no events,
// in the background or otherwise.
bool SDL_SetHint(const char* name, const char* value)
{
    return name != nullptr && value != nullptr;
}

bool SDL_InitSubSystem(SDL_InitFlags flags)
{
    if ((flags & SDL_INIT_GAMEPAD) == 0) {
        return false;
    }
    if (layer.init_count > 0) {
        ++layer.init_count;
        return true;
    }
    if (layer.have_installed) {
        layer.backend = layer.installed;
    } else {
        if (!sdl_layer_load_xinput()) {
            return false;
        }
        layer.backend.user = nullptr;
        layer.backend.get_state = sdl_layer_xinput_state;
    }
    std::memset(layer.slots, 0, sizeof layer.slots);
    std::memset(handles, 0, sizeof handles);
    layer.init_count = 1;
    sdl_layer_scan();
    return true;
}

// The last quit closes every handle; the XInput DLL stays loaded (see
// sdl_layer_load_xinput).
void SDL_QuitSubSystem(SDL_InitFlags flags)
{
    if ((flags & SDL_INIT_GAMEPAD) == 0 || layer.init_count == 0) {
        return;
    }
    if (--layer.init_count > 0) {
        return;
    }
    std::memset(handles, 0, sizeof handles);
    std::memset(layer.slots, 0, sizeof layer.slots);
    std::memset(&layer.backend, 0, sizeof layer.backend);
}

void SDL_SetGamepadEventsEnabled(bool enabled)
{
    (void)enabled;
}

// XInput has one fixed layout; there is nothing a mapping could change.
int SDL_AddGamepadMappingsFromFile(const char* file)
{
    (void)file;
    return 0;
}

void SDL_UpdateGamepads(void)
{
    if (layer.init_count > 0) {
        sdl_layer_scan();
    }
}

SDL_JoystickID* SDL_GetGamepads(int* count)
{
    if (count) {
        *count = 0;
    }
    if (layer.init_count == 0) {
        return nullptr;
    }
    SDL_JoystickID* list = static_cast<SDL_JoystickID*>(std::calloc(LAYER_SLOTS + 1, sizeof(SDL_JoystickID)));
    if (!list) {
        return nullptr;
    }
    int n = 0;
    for (uint32_t slot = 0; slot < LAYER_SLOTS; ++slot) {
        if (layer.slots[slot].id != 0) {
            list[n++] = layer.slots[slot].id;
        }
    }
    if (count) {
        *count = n;
    }
    return list;
}

void SDL_free(void* memory)
{
    std::free(memory);
}

SDL_Gamepad* SDL_OpenGamepad(SDL_JoystickID instance_id)
{
    if (layer.init_count == 0 || instance_id == 0) {
        return nullptr;
    }
    uint32_t slot = LAYER_SLOTS;
    for (uint32_t i = 0; i < LAYER_SLOTS; ++i) {
        if (layer.slots[i].id == instance_id) {
            slot = i;
        }
    }
    if (slot == LAYER_SLOTS) {
        return nullptr;
    }
    SDL_Gamepad* free_entry = nullptr;
    for (SDL_Gamepad& handle : handles) {
        if (handle.references > 0 && handle.id == instance_id) {
            ++handle.references;
            return &handle;
        }
        if (handle.references == 0 && !free_entry) {
            free_entry = &handle;
        }
    }
    if (!free_entry) {
        return nullptr;
    }
    free_entry->id = instance_id;
    free_entry->slot = slot;
    free_entry->references = 1;
    return free_entry;
}

bool SDL_GamepadConnected(SDL_Gamepad* gamepad)
{
    return sdl_layer_live_state(gamepad) != nullptr;
}

const char* SDL_GetGamepadName(SDL_Gamepad* gamepad)
{
    return sdl_layer_live_state(gamepad) ? "XInput Controller" : nullptr;
}

bool SDL_GetGamepadButton(SDL_Gamepad* gamepad, SDL_GamepadButton button)
{
    const SdlLayerPadState* state = sdl_layer_live_state(gamepad);
    if (!state) {
        return false;
    }
    uint16_t mask = 0;
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH: mask = XINPUT_GAMEPAD_A; break;
    case SDL_GAMEPAD_BUTTON_EAST: mask = XINPUT_GAMEPAD_B; break;
    case SDL_GAMEPAD_BUTTON_WEST: mask = XINPUT_GAMEPAD_X; break;
    case SDL_GAMEPAD_BUTTON_NORTH: mask = XINPUT_GAMEPAD_Y; break;
    case SDL_GAMEPAD_BUTTON_BACK: mask = XINPUT_GAMEPAD_BACK; break;
    case SDL_GAMEPAD_BUTTON_START: mask = XINPUT_GAMEPAD_START; break;
    case SDL_GAMEPAD_BUTTON_LEFT_STICK: mask = XINPUT_GAMEPAD_LEFT_THUMB; break;
    case SDL_GAMEPAD_BUTTON_RIGHT_STICK: mask = XINPUT_GAMEPAD_RIGHT_THUMB; break;
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER: mask = XINPUT_GAMEPAD_LEFT_SHOULDER; break;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER: mask = XINPUT_GAMEPAD_RIGHT_SHOULDER; break;
    case SDL_GAMEPAD_BUTTON_DPAD_UP: mask = XINPUT_GAMEPAD_DPAD_UP; break;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: mask = XINPUT_GAMEPAD_DPAD_DOWN; break;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: mask = XINPUT_GAMEPAD_DPAD_LEFT; break;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: mask = XINPUT_GAMEPAD_DPAD_RIGHT; break;
    default: break;  // the guide button is not reported by XInput
    }
    return (state->buttons & mask) != 0;
}

Sint16 SDL_GetGamepadAxis(SDL_Gamepad* gamepad, SDL_GamepadAxis axis)
{
    const SdlLayerPadState* state = sdl_layer_live_state(gamepad);
    if (!state) {
        return 0;
    }
    switch (axis) {
    case SDL_GAMEPAD_AXIS_LEFTX: return state->thumb_left_x;
    case SDL_GAMEPAD_AXIS_LEFTY: return sdl_layer_invert(state->thumb_left_y);
    case SDL_GAMEPAD_AXIS_RIGHTX: return state->thumb_right_x;
    case SDL_GAMEPAD_AXIS_RIGHTY: return sdl_layer_invert(state->thumb_right_y);
    case SDL_GAMEPAD_AXIS_LEFT_TRIGGER: return sdl_layer_trigger(state->left_trigger);
    case SDL_GAMEPAD_AXIS_RIGHT_TRIGGER: return sdl_layer_trigger(state->right_trigger);
    default: return 0;
    }
}

// An XInput pad is laid out like an Xbox pad: A, B, X, Y on the face.
SDL_GamepadButtonLabel SDL_GetGamepadButtonLabel(SDL_Gamepad* gamepad, SDL_GamepadButton button)
{
    if (!gamepad || gamepad->references == 0) {
        return SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN;
    }
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH: return SDL_GAMEPAD_BUTTON_LABEL_A;
    case SDL_GAMEPAD_BUTTON_EAST: return SDL_GAMEPAD_BUTTON_LABEL_B;
    case SDL_GAMEPAD_BUTTON_WEST: return SDL_GAMEPAD_BUTTON_LABEL_X;
    case SDL_GAMEPAD_BUTTON_NORTH: return SDL_GAMEPAD_BUTTON_LABEL_Y;
    default: return SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN;
    }
}

void SDL_CloseGamepad(SDL_Gamepad* gamepad)
{
    if (gamepad && gamepad->references > 0) {
        --gamepad->references;
    }
}

}  // extern "C"
