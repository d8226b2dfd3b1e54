// The gamepad over SDL3's gamepad functions (see gamepad.h).
#include "frontend/gamepad.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#if PORTAVEL_HAVE_SDL3
#include <SDL3/SDL.h>
#else
#include "frontend/sdl_layer/sdl_layer.h"
#endif

#include "frontend/bindings.h"

namespace {

enum InputKind { INPUT_NONE, INPUT_BUTTON, INPUT_AXIS_BELOW, INPUT_AXIS_ABOVE };

struct ControlRead {
    InputKind kind;
    int input;              // an SDL_GamepadButton or SDL_GamepadAxis
    const wchar_t* name;
};

// Indexed by GamepadControl id.
const ControlRead control_reads[GAMEPAD_CONTROL_MAX + 1] = {
    {INPUT_NONE, 0, L"Unknown gamepad control"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_DPAD_UP, L"D-pad Up"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_DPAD_DOWN, L"D-pad Down"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_DPAD_LEFT, L"D-pad Left"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, L"D-pad Right"},
    {INPUT_AXIS_BELOW, SDL_GAMEPAD_AXIS_LEFTY, L"Left Stick Up"},
    {INPUT_AXIS_ABOVE, SDL_GAMEPAD_AXIS_LEFTY, L"Left Stick Down"},
    {INPUT_AXIS_BELOW, SDL_GAMEPAD_AXIS_LEFTX, L"Left Stick Left"},
    {INPUT_AXIS_ABOVE, SDL_GAMEPAD_AXIS_LEFTX, L"Left Stick Right"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_SOUTH, L"South / bottom face button"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_EAST, L"East / right face button"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_WEST, L"West / left face button"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_NORTH, L"North / top face button"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, L"Left shoulder"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, L"Right shoulder"},
    {INPUT_AXIS_ABOVE, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, L"Left trigger"},
    {INPUT_AXIS_ABOVE, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, L"Right trigger"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_START, L"Start / Menu"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_BACK, L"Back / View"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_LEFT_STICK, L"Left stick button"},
    {INPUT_BUTTON, SDL_GAMEPAD_BUTTON_RIGHT_STICK, L"Right stick button"},
};

const int32_t default_bindings[SNES_CONTROL_COUNT] = {
    GAMEPAD_DPAD_UP, GAMEPAD_DPAD_DOWN, GAMEPAD_DPAD_LEFT, GAMEPAD_DPAD_RIGHT,
    GAMEPAD_SOUTH, GAMEPAD_EAST, GAMEPAD_WEST, GAMEPAD_NORTH,
    GAMEPAD_LEFT_SHOULDER, GAMEPAD_RIGHT_SHOULDER, GAMEPAD_START, GAMEPAD_BACK,
};

const wchar_t connected_fallback_name[] = L"Connected gamepad";
const wchar_t none_connected_name[] = L"No gamepad connected";

// Copies at most capacity - 1 characters of text and ends with NUL.
void gamepad_copy_text(wchar_t* out, uint32_t capacity, const wchar_t* text)
{
    uint32_t n = 0;
    while (text[n] != 0 && n + 1 < capacity) {
        out[n] = text[n];
        ++n;
    }
    out[n] = 0;
}

// An axis is active only strictly beyond the threshold; ids outside 1 ... 20
// never are.
bool gamepad_control_active(SDL_Gamepad* pad, int32_t id)
{
    if (!pad || id < 1 || id > GAMEPAD_CONTROL_MAX) {
        return false;
    }
    const ControlRead& read = control_reads[id];
    switch (read.kind) {
    case INPUT_BUTTON:
        return SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(read.input));
    case INPUT_AXIS_BELOW:
        return SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(read.input)) < -GAMEPAD_AXIS_THRESHOLD;
    case INPUT_AXIS_ABOVE:
        return SDL_GetGamepadAxis(pad, static_cast<SDL_GamepadAxis>(read.input)) > GAMEPAD_AXIS_THRESHOLD;
    default:
        return false;
    }
}

// The UTF-8 name as wide text of at most 159 characters; empty when there is
// no name or it is not valid UTF-8, and then the fallback name.
void gamepad_set_display_name(Gamepad* gamepad, const char* utf8)
{
    gamepad->display_name[0] = 0;
    if (utf8 && utf8[0] != 0) {
        wchar_t wide[1024];
        int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, 1024);
        if (n > 0) {
            uint32_t length = static_cast<uint32_t>(n - 1);
            if (length > GAMEPAD_NAME_CAPACITY - 1) {
                length = GAMEPAD_NAME_CAPACITY - 1;
                // Never end on the first half of a surrogate pair.
                if (wide[length - 1] >= 0xD800 && wide[length - 1] <= 0xDBFF) {
                    --length;
                }
            }
            std::memcpy(gamepad->display_name, wide, length * sizeof(wchar_t));
            gamepad->display_name[length] = 0;
        }
    }
    if (gamepad->display_name[0] == 0) {
        gamepad_copy_text(gamepad->display_name, GAMEPAD_NAME_CAPACITY, connected_fallback_name);
    }
}

// Opens the first listed gamepad that opens. The caller has checked that SDL
// started and that none is open.
void gamepad_open_listed(Gamepad* gamepad)
{
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (!ids) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        SDL_Gamepad* pad = SDL_OpenGamepad(ids[i]);
        if (pad) {
            gamepad->sdl_gamepad = pad;
            gamepad_set_display_name(gamepad, SDL_GetGamepadName(pad));
            break;
        }
    }
    SDL_free(ids);
}

// A gamepad that SDL no longer reports as connected is closed at once, so
// its buttons stop counting in this very poll.
void gamepad_check_disconnect(Gamepad* gamepad)
{
    if (gamepad->sdl_gamepad && !SDL_GamepadConnected(gamepad->sdl_gamepad)) {
        SDL_CloseGamepad(gamepad->sdl_gamepad);
        gamepad->sdl_gamepad = nullptr;
        gamepad->display_name[0] = 0;
    }
}

}  // namespace

// Starts SDL's gamepad subsystem in polling mode (no events, none in the
// background) and opens the first gamepad. 0 when SDL cannot start, which
// leaves the record zero: no gamepad for the whole run.
int gamepad_init(Gamepad* gamepad, const wchar_t* mapping_file)
{
    if (!gamepad) {
        return 0;
    }
    std::memset(gamepad, 0, sizeof *gamepad);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "0");
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
        return 0;
    }
    gamepad->sdl_started = 1;
    SDL_SetGamepadEventsEnabled(false);
    if (mapping_file && mapping_file[0] != 0) {
        char utf8[1040];
        if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, mapping_file, -1, utf8, sizeof utf8,
                                nullptr, nullptr) > 0) {
            SDL_AddGamepadMappingsFromFile(utf8);
        }
    }
    SDL_UpdateGamepads();
    gamepad->connected_at_start = gamepad_open_first(gamepad);
    gamepad->reconnect_countdown = GAMEPAD_RECONNECT_POLLS;
    return 1;
}

int gamepad_open_first(Gamepad* gamepad)
{
    if (!gamepad || !gamepad->sdl_started) {
        return 0;
    }
    if (!gamepad->sdl_gamepad) {
        gamepad_open_listed(gamepad);
    }
    return gamepad->sdl_gamepad != nullptr;
}

// Once per frame tick. Without a gamepad an open is tried only every 60
// polls, so an unplugged pad is found again about 60 ticks later without
// listing the devices on every tick.
uint16_t gamepad_poll(Gamepad* gamepad, const int32_t* bindings)
{
    if (!gamepad || !gamepad->sdl_started || !bindings) {
        return 0;
    }
    SDL_UpdateGamepads();
    gamepad_check_disconnect(gamepad);
    if (!gamepad->sdl_gamepad) {
        bool attempt = gamepad->reconnect_countdown == 0;
        if (!attempt) {
            --gamepad->reconnect_countdown;
            attempt = gamepad->reconnect_countdown == 0;
        }
        if (attempt) {
            gamepad_open_first(gamepad);
            gamepad->reconnect_countdown = GAMEPAD_RECONNECT_POLLS;
        }
        if (!gamepad->sdl_gamepad) {
            return 0;
        }
    }
    uint16_t word = 0;
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        if (gamepad_control_active(gamepad->sdl_gamepad, bindings[i])) {
            word = static_cast<uint16_t>(word | bindings_control_bit(i));
        }
    }
    return word;
}

// For the capture of a new binding: the lowest active control id. Without a
// gamepad an open is tried at once; the reconnect countdown is left alone.
int32_t gamepad_first_active_control(Gamepad* gamepad)
{
    if (!gamepad || !gamepad->sdl_started) {
        return 0;
    }
    SDL_UpdateGamepads();
    gamepad_check_disconnect(gamepad);
    if (!gamepad->sdl_gamepad && !gamepad_open_first(gamepad)) {
        return 0;
    }
    for (int32_t id = 1; id <= GAMEPAD_CONTROL_MAX; ++id) {
        if (gamepad_control_active(gamepad->sdl_gamepad, id)) {
            return id;
        }
    }
    return 0;
}

int gamepad_is_connected(Gamepad* gamepad)
{
    return gamepad && gamepad->sdl_gamepad && SDL_GamepadConnected(gamepad->sdl_gamepad) ? 1 : 0;
}

// Callers print this with "%s", so even a null record gets text.
const wchar_t* gamepad_display_name(Gamepad* gamepad)
{
    if (!gamepad_is_connected(gamepad)) {
        return none_connected_name;
    }
    return gamepad->display_name[0] != 0 ? gamepad->display_name : connected_fallback_name;
}

// The table name, with the printed label of a face button of the connected
// gamepad in parentheses ("South / bottom face button (A)").
void gamepad_control_name(Gamepad* gamepad, int32_t id, wchar_t* buffer, uint32_t capacity)
{
    if (!buffer || capacity == 0) {
        return;
    }
    const wchar_t* base = control_reads[0].name;
    if (id >= 1 && id <= GAMEPAD_CONTROL_MAX) {
        base = control_reads[id].name;
    }
    const wchar_t* label = nullptr;
    if (id >= GAMEPAD_SOUTH && id <= GAMEPAD_NORTH && gamepad_is_connected(gamepad)) {
        switch (SDL_GetGamepadButtonLabel(gamepad->sdl_gamepad,
                                          static_cast<SDL_GamepadButton>(control_reads[id].input))) {
        case SDL_GAMEPAD_BUTTON_LABEL_A: label = L"A"; break;
        case SDL_GAMEPAD_BUTTON_LABEL_B: label = L"B"; break;
        case SDL_GAMEPAD_BUTTON_LABEL_X: label = L"X"; break;
        case SDL_GAMEPAD_BUTTON_LABEL_Y: label = L"Y"; break;
        case SDL_GAMEPAD_BUTTON_LABEL_CROSS: label = L"Cross"; break;
        case SDL_GAMEPAD_BUTTON_LABEL_CIRCLE: label = L"Circle"; break;
        case SDL_GAMEPAD_BUTTON_LABEL_SQUARE: label = L"Square"; break;
        case SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE: label = L"Triangle"; break;
        default: break;
        }
    }
    wchar_t text[96];
    gamepad_copy_text(text, 96, base);
    if (label) {
        size_t n = wcslen(text);
        text[n++] = L' ';
        text[n++] = L'(';
        text[n] = 0;
        gamepad_copy_text(text + n, static_cast<uint32_t>(96 - n), label);
        n = wcslen(text);
        text[n++] = L')';
        text[n] = 0;
    }
    gamepad_copy_text(buffer, capacity, text);
}

void gamepad_default_bindings(int32_t* bindings)
{
    if (!bindings) {
        return;
    }
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        bindings[i] = default_bindings[i];
    }
}

void gamepad_shutdown(Gamepad* gamepad)
{
    if (!gamepad) {
        return;
    }
    if (gamepad->sdl_gamepad) {
        SDL_CloseGamepad(gamepad->sdl_gamepad);
    }
    gamepad->display_name[0] = 0;
    gamepad->sdl_gamepad = nullptr;
    if (gamepad->sdl_started) {
        SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    }
    std::memset(gamepad, 0, sizeof *gamepad);
}
