// The scripted SDL gamepad functions (see sdl_fake.h).
#include "sdl_fake.h"

#include <cstdlib>
#include <cstring>

// Answers the SDL gamepad calls from one shared FakeSdl record and counts the calls as they
// arrive. A handle holds just an instance id, so each read goes back to the pad table and sees
// what the test has changed since the open. The name, button, axis and label reads share one check
// that the pad is still there, and give null, false, 0 or the unknown label once it fails. Listing
// and opening yield nothing until a start has succeeded.
struct SDL_Gamepad {
    SDL_JoystickID id;
};

namespace {

FakeSdl fake;

// Empty places hold id 0, so a lookup of 0 must find nothing instead of the first empty place.
FakeSdlPad* fake_find(SDL_JoystickID id)
{
    for (FakeSdlPad& pad : fake.pads) {
        if (pad.id != 0 && pad.id == id) {
            return &pad;
        }
    }
    return nullptr;
}

// The pad behind a handle while it is still plugged in as that connection.
FakeSdlPad* fake_live(SDL_Gamepad* gamepad)
{
    // A stop kills open handles without closing them; each still needs its close to bring
    // handles_open down.
    if (!gamepad || !fake.started) {
        return nullptr;
    }
    // Plugging a new id into the same place overwrites the old one, so an earlier connection's
    // handle finds no pad.
    FakeSdlPad* pad = fake_find(gamepad->id);
    return pad && pad->connected ? pad : nullptr;
}

}  // namespace

FakeSdl& fake_sdl()
{
    return fake;
}

void fake_sdl_reset()
{
    // This also leaves started false, so listing and opening fail until the next start.
    fake = FakeSdl{};
    fake.init_succeeds = true;
    fake.events_enabled = true;
}

FakeSdlPad& fake_sdl_plug(int index, SDL_JoystickID id, const char* name)
{
    FakeSdlPad& pad = fake.pads[index];
    // The caller gets a reference into the shared record and can go on scripting buttons, axes and
    // labels through it.
    pad = FakeSdlPad{};
    pad.id = id;
    pad.openable = true;
    pad.name = name;
    pad.connected = true;
    return pad;
}

extern "C" {

bool SDL_SetHint(const char* name, const char* value)
{
    fake.hint_name = name ? name : "";
    fake.hint_value = value ? value : "";
    return true;
}

bool SDL_InitSubSystem(SDL_InitFlags flags)
{
    ++fake.init_calls;
    if (flags != SDL_INIT_GAMEPAD || !fake.init_succeeds) {
        return false;
    }
    fake.started = true;
    return true;
}

void SDL_QuitSubSystem(SDL_InitFlags flags)
{
    ++fake.quit_calls;
    // started is a flag, not a count: one stop undoes several starts.
    if (flags == SDL_INIT_GAMEPAD) {
        fake.started = false;
    }
}

void SDL_SetGamepadEventsEnabled(bool enabled)
{
    fake.events_enabled = enabled;
}

int SDL_AddGamepadMappingsFromFile(const char* file)
{
    ++fake.mapping_calls;
    fake.mapping_file = file ? file : "";
    return 0;
}

void SDL_UpdateGamepads(void)
{
    ++fake.update_calls;
}

SDL_JoystickID* SDL_GetGamepads(int* count)
{
    ++fake.list_calls;
    *count = 0;
    if (!fake.started) {
        return nullptr;
    }
    // One zeroed entry more than the places, so even four connected pads are followed by an ending
    // 0.
    SDL_JoystickID* list = static_cast<SDL_JoystickID*>(std::calloc(FAKE_SDL_PADS + 1, sizeof(SDL_JoystickID)));
    for (const FakeSdlPad& pad : fake.pads) {
        if (pad.id != 0 && pad.connected) {
            list[(*count)++] = pad.id;
        }
    }
    ++fake.lists_outstanding;
    return list;
}

void SDL_free(void* memory)
{
    if (memory) {
        // Null is not counted, since a refused listing never raised the count.
        --fake.lists_outstanding;
    }
    std::free(memory);
}

SDL_Gamepad* SDL_OpenGamepad(SDL_JoystickID instance_id)
{
    ++fake.open_calls;
    FakeSdlPad* pad = fake_find(instance_id);
    if (!fake.started || !pad || !pad->connected || !pad->openable) {
        return nullptr;
    }
    ++fake.handles_open;
    // Opening the same id twice gives two handles, each needing its own close.
    return new SDL_Gamepad{instance_id};
}

bool SDL_GamepadConnected(SDL_Gamepad* gamepad)
{
    return fake_live(gamepad) != nullptr;
}

const char* SDL_GetGamepadName(SDL_Gamepad* gamepad)
{
    FakeSdlPad* pad = fake_live(gamepad);
    return pad ? pad->name : nullptr;
}

bool SDL_GetGamepadButton(SDL_Gamepad* gamepad, SDL_GamepadButton button)
{
    FakeSdlPad* pad = fake_live(gamepad);
    return pad && button >= 0 && button < FAKE_SDL_BUTTONS && pad->buttons[button];
}

Sint16 SDL_GetGamepadAxis(SDL_Gamepad* gamepad, SDL_GamepadAxis axis)
{
    FakeSdlPad* pad = fake_live(gamepad);
    return pad && axis >= 0 && axis < FAKE_SDL_AXES ? pad->axes[axis] : 0;
}

SDL_GamepadButtonLabel SDL_GetGamepadButtonLabel(SDL_Gamepad* gamepad, SDL_GamepadButton button)
{
    FakeSdlPad* pad = fake_live(gamepad);
    // labels has entries for the four face buttons only.
    if (!pad || button < SDL_GAMEPAD_BUTTON_SOUTH || button > SDL_GAMEPAD_BUTTON_NORTH) {
        return SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN;
    }
    return pad->labels[button];
}

void SDL_CloseGamepad(SDL_Gamepad* gamepad)
{
    ++fake.close_calls;
    if (gamepad) {
        --fake.handles_open;
        delete gamepad;
    }
}

}  // extern "C"
