// The project's own SDL gamepad functions over a scripted XInput: the list
// and instance ids across reconnects, button and axis conversion, labels,
// and start and stop. Two tests start the layer over the real XInput DLL.
#include <gtest/gtest.h>

#include <windows.h>
#include <xinput.h>

#include <cstring>
#include <vector>

#include "frontend/sdl_layer/sdl_layer.h"

namespace {

// Drives the gamepad layer through a scripted backend of four slots, so a test can plug pads,
// press buttons and count the polls. The fixture clears the script and installs the backend, but
// leaves the start to each test, which first connects the slots it needs. Later changes to the
// script are followed by SDL_UpdateGamepads before the handles are read again. The tests at the
// end take the backend away and start over the platform's XInput instead.
struct ScriptedXInput {
    bool connected[4];
    SdlLayerPadState state[4];
    int calls;
};
ScriptedXInput script;

// The user pointer is the one given with the backend, here the script. The call is counted before
// the slot is looked at, so polls of empty slots count too. For those the answer is 0 and the
// state stays unwritten.
int scripted_state(void* user, uint32_t slot, SdlLayerPadState* state)
{
    ScriptedXInput* s = static_cast<ScriptedXInput*>(user);
    ++s->calls;
    if (slot >= 4 || !s->connected[slot]) {
        return 0;
    }
    *state = s->state[slot];
    return 1;
}

class SdlLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&script, 0, sizeof script);
        SdlLayerBackend backend{&script, scripted_state};
        sdl_layer_set_backend(&backend);
    }
    void TearDown() override
    {
        // Stops while the script is still installed. Tests that have already stopped the layer
        // reach this with no start left, so a surplus stop has to be harmless.
        SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
        sdl_layer_set_backend(nullptr);
    }
    // The ids listed now, in order.
    std::vector<SDL_JoystickID> listed()
    {
        int count = -1;
        SDL_JoystickID* ids = SDL_GetGamepads(&count);
        std::vector<SDL_JoystickID> out;
        if (ids) {
            for (int i = 0; i < count; ++i) {
                out.push_back(ids[i]);
            }
            // The list carries its length twice: in count and by a 0 after the last id.
            EXPECT_EQ(ids[count], 0u);
        }
        // Also reached with null, when the layer is not started.
        SDL_free(ids);
        return out;
    }
};

}  // namespace

TEST_F(SdlLayerTest, ListsConnectedSlotsAndGivesEachConnectionANewId)
{
    EXPECT_EQ(SDL_GetGamepads(nullptr), nullptr);  // not started
    script.connected[0] = true;
    script.connected[2] = true;
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    // Ids count on over the whole process; these are the next two.
    const std::vector<SDL_JoystickID> ids = listed();
    ASSERT_EQ(ids.size(), 2u);
    const SDL_JoystickID a = ids[0];
    const SDL_JoystickID b = ids[1];
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, a + 1);

    SDL_Gamepad* first = SDL_OpenGamepad(a);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(SDL_GamepadConnected(first));
    EXPECT_STREQ(SDL_GetGamepadName(first), "XInput Controller");
    EXPECT_EQ(SDL_OpenGamepad(a), first);  // the same handle, one more reference
    // Gives back the second open's reference only. The first is kept to the end of the test, so
    // the handle outlives the unplugging below.
    SDL_CloseGamepad(first);
    EXPECT_TRUE(SDL_GamepadConnected(first));

    // Unplugged: the handle reads nothing from the next update on.
    script.state[0].buttons = XINPUT_GAMEPAD_A;
    SDL_UpdateGamepads();
    EXPECT_TRUE(SDL_GetGamepadButton(first, SDL_GAMEPAD_BUTTON_SOUTH));
    script.connected[0] = false;
    SDL_UpdateGamepads();
    EXPECT_FALSE(SDL_GamepadConnected(first));
    EXPECT_FALSE(SDL_GetGamepadButton(first, SDL_GAMEPAD_BUTTON_SOUTH));
    EXPECT_EQ(SDL_GetGamepadName(first), nullptr);
    EXPECT_EQ(listed(), (std::vector<SDL_JoystickID>{b}));

    // Plugged in again: a new id, and the old handle stays disconnected.
    script.connected[0] = true;
    SDL_UpdateGamepads();
    // The list follows the slots, not the ids: slot 0's new id b + 1 comes before slot 2's older
    // b.
    EXPECT_EQ(listed(), (std::vector<SDL_JoystickID>{b + 1, b}));
    EXPECT_FALSE(SDL_GamepadConnected(first));
    EXPECT_EQ(SDL_OpenGamepad(a), nullptr);
    SDL_Gamepad* again = SDL_OpenGamepad(b + 1);
    ASSERT_NE(again, nullptr);
    // The old handle is still held here, so a different pointer means the new connection has a
    // handle of its own.
    EXPECT_NE(again, first);
    // The script kept slot 0's A bit through the unplugging, so the new handle reads it as
    // pressed.
    EXPECT_TRUE(SDL_GetGamepadButton(again, SDL_GAMEPAD_BUTTON_SOUTH));
    SDL_CloseGamepad(first);
    SDL_CloseGamepad(again);
    EXPECT_EQ(SDL_OpenGamepad(0), nullptr);
    // b + 1 was the last id given out, so b + 2 belongs to no connection.
    EXPECT_EQ(SDL_OpenGamepad(b + 2), nullptr);
}

TEST_F(SdlLayerTest, ButtonsMapFromXInputBits)
{
    script.connected[1] = true;
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    // The pad in slot 1 is first in the list, as empty slots are left out. at(0) throws on an
    // empty list, which fails the test instead of reading past the end.
    SDL_Gamepad* pad = SDL_OpenGamepad(listed().at(0));
    ASSERT_NE(pad, nullptr);
    struct Case {
        uint16_t xinput;
        SDL_GamepadButton button;
    };
    const Case cases[] = {
        {XINPUT_GAMEPAD_A, SDL_GAMEPAD_BUTTON_SOUTH}, {XINPUT_GAMEPAD_B, SDL_GAMEPAD_BUTTON_EAST},
        {XINPUT_GAMEPAD_X, SDL_GAMEPAD_BUTTON_WEST}, {XINPUT_GAMEPAD_Y, SDL_GAMEPAD_BUTTON_NORTH},
        {XINPUT_GAMEPAD_BACK, SDL_GAMEPAD_BUTTON_BACK}, {XINPUT_GAMEPAD_START, SDL_GAMEPAD_BUTTON_START},
        {XINPUT_GAMEPAD_LEFT_THUMB, SDL_GAMEPAD_BUTTON_LEFT_STICK},
        {XINPUT_GAMEPAD_RIGHT_THUMB, SDL_GAMEPAD_BUTTON_RIGHT_STICK},
        {XINPUT_GAMEPAD_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER},
        {XINPUT_GAMEPAD_RIGHT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER},
        {XINPUT_GAMEPAD_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_UP},
        {XINPUT_GAMEPAD_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_DOWN},
        {XINPUT_GAMEPAD_DPAD_LEFT, SDL_GAMEPAD_BUTTON_DPAD_LEFT},
        {XINPUT_GAMEPAD_DPAD_RIGHT, SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
    };
    for (const Case& c : cases) {
        script.state[1].buttons = c.xinput;
        SDL_UpdateGamepads();
        // With a single bit set, all 14 buttons are read back, so a bit that reaches a wrong or a
        // second button fails as well as one that reaches none.
        for (const Case& other : cases) {
            EXPECT_EQ(SDL_GetGamepadButton(pad, other.button), other.button == c.button)
                << "XInput bit " << c.xinput << ", button " << other.button;
        }
        EXPECT_FALSE(SDL_GetGamepadButton(pad, SDL_GAMEPAD_BUTTON_GUIDE));
    }
    SDL_CloseGamepad(pad);
}

TEST_F(SdlLayerTest, AxesFollowSdlsConventions)
{
    script.connected[0] = true;
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    SDL_Gamepad* pad = SDL_OpenGamepad(listed().at(0));
    ASSERT_NE(pad, nullptr);
    struct Case {
        int16_t lx, ly, rx, ry;
        uint8_t lt, rt;
        Sint16 leftx, lefty, rightx, righty, left_trigger, right_trigger;
    };
    // X passes unchanged and Y is negated. -32768 would become 32768, one more than a Sint16
    // holds, so 32767 is expected. Triggers scale from 0..255 to 0..32767 and drop the fraction:
    // 128 x 32767 / 255 = 16447.75 gives 16447.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // XInput's up (positive Y) is SDL's negative Y.
        {100, 32767, -100, -32767, 255, 128, 100, -32767, -100, 32767, 32767, 16447},
        // 127 x 32767 / 255 = 16319.25, 1 x 32767 / 255 = 128.5: truncated.
        {-32768, -32768, 32767, 16385, 127, 1, -32768, 32767, 32767, -16385, 16319, 128},
    };
    for (const Case& c : cases) {
        // The values go in by position, with the triggers before the sticks, unlike the order in
        // Case.
        script.state[0] = SdlLayerPadState{0, c.lt, c.rt, c.lx, c.ly, c.rx, c.ry};
        SDL_UpdateGamepads();
        EXPECT_EQ(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX), c.leftx);
        EXPECT_EQ(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY), c.lefty);
        EXPECT_EQ(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX), c.rightx);
        EXPECT_EQ(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY), c.righty);
        EXPECT_EQ(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER), c.left_trigger);
        EXPECT_EQ(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER), c.right_trigger);
    }
    // The last case leaves all six axes non-zero, so this 0 cannot come from a neighbouring axis.
    EXPECT_EQ(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_INVALID), 0);
    SDL_CloseGamepad(pad);
}

TEST_F(SdlLayerTest, FaceButtonsCarryXboxLabels)
{
    script.connected[3] = true;
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    SDL_Gamepad* pad = SDL_OpenGamepad(listed().at(0));
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(SDL_GetGamepadButtonLabel(pad, SDL_GAMEPAD_BUTTON_SOUTH), SDL_GAMEPAD_BUTTON_LABEL_A);
    EXPECT_EQ(SDL_GetGamepadButtonLabel(pad, SDL_GAMEPAD_BUTTON_EAST), SDL_GAMEPAD_BUTTON_LABEL_B);
    EXPECT_EQ(SDL_GetGamepadButtonLabel(pad, SDL_GAMEPAD_BUTTON_WEST), SDL_GAMEPAD_BUTTON_LABEL_X);
    EXPECT_EQ(SDL_GetGamepadButtonLabel(pad, SDL_GAMEPAD_BUTTON_NORTH), SDL_GAMEPAD_BUTTON_LABEL_Y);
    // Only the face buttons carry a letter; another button, or a null handle, gives the unknown
    // label.
    EXPECT_EQ(SDL_GetGamepadButtonLabel(pad, SDL_GAMEPAD_BUTTON_START), SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN);
    EXPECT_EQ(SDL_GetGamepadButtonLabel(nullptr, SDL_GAMEPAD_BUTTON_SOUTH), SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN);
    SDL_CloseGamepad(pad);
}

TEST_F(SdlLayerTest, StartsAndStopsByCount)
{
    // A refused start must not be counted, or the two stops below would not end the two real
    // starts.
    EXPECT_FALSE(SDL_InitSubSystem(0));
    script.connected[0] = true;
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    const SDL_JoystickID id = listed().at(0);
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    ASSERT_NE(pad, nullptr);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    EXPECT_TRUE(SDL_GamepadConnected(pad));  // one start is still counted
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    // The last stop disconnects a handle that is still open.
    EXPECT_FALSE(SDL_GamepadConnected(pad));
    EXPECT_EQ(SDL_GetGamepads(nullptr), nullptr);
    EXPECT_EQ(SDL_OpenGamepad(id), nullptr);
    // Taken after the last stop, so an update that still polled the slots would raise it.
    const int calls = script.calls;
    SDL_UpdateGamepads();
    EXPECT_EQ(script.calls, calls);
    EXPECT_TRUE(SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "0"));
    EXPECT_EQ(SDL_AddGamepadMappingsFromFile("mappings.txt"), 0);
}

TEST_F(SdlLayerTest, StartsOverThePlatformsXInput)
{
    // Removes the script that SetUp installed; this has to come before the start.
    sdl_layer_set_backend(nullptr);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
    int count = -1;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    // The number of pads depends on the machine, so any count from 0 to 4 passes, but the list
    // must exist even with none plugged in.
    ASSERT_NE(ids, nullptr);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 4);
    SDL_free(ids);
    SDL_UpdateGamepads();
}

// The XInput DLL loaded in this process, newest first; null for none.
HMODULE loaded_xinput()
{
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"}) {
        // GetModuleHandleW neither loads the DLL nor adds a reference, so this check cannot itself
        // keep it loaded.
        if (HMODULE module = GetModuleHandleW(name)) {
            return module;
        }
    }
    return nullptr;
}

// XInput may run a thread of its own after its first call (Wine's does), so
// the DLL is never unloaded under it: after each stop the DLL that answered
// stays loaded, and each later start takes the same one again.
TEST_F(SdlLayerTest, StoppingLeavesThePlatformsXInputLoaded)
{
    sdl_layer_set_backend(nullptr);
    HMODULE first = nullptr;
    // The first cycle records the DLL; the later ones show that a start after a stop finds the
    // same module.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD));
        SDL_UpdateGamepads();
        HMODULE loaded = loaded_xinput();
        ASSERT_NE(loaded, nullptr);
        if (cycle == 0) {
            first = loaded;
        }
        EXPECT_EQ(loaded, first);
        SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
        // Checked after the stop, where an unload would give null.
        EXPECT_EQ(loaded_xinput(), first);
    }
}
