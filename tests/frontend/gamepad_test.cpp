// The gamepad over a scripted SDL: start-up, which pad is opened and how it
// is named, the mapping of every control with the axis thresholds, the
// disconnect and the reconnect countdown, capture polling, control names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/bindings.h"
#include "frontend/gamepad.h"
#include "sdl_fake.h"

namespace {

// Indexed by SNES control, each value the id of the gamepad control bound to it.
// DefaultBindingsDriveTheirSnesBits compares this copy with gamepad_default_bindings, so a change
// to the defaults has to be made here too.
const int32_t defaults[12] = {1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 17, 18};

// Each test starts from a reset fake and a zeroed record. TearDown shuts the pad down before
// counting, so a handle or pad list still held after that is a leak and fails the test. Tests that
// shut down themselves run gamepad_shutdown a second time here, so it has to accept a record that
// is already zeroed.
class GamepadTest : public ::testing::Test {
protected:
    Gamepad pad{};
    void SetUp() override { fake_sdl_reset(); }
    void TearDown() override
    {
        gamepad_shutdown(&pad);
        EXPECT_EQ(fake_sdl().handles_open, 0);
        EXPECT_EQ(fake_sdl().lists_outstanding, 0);
    }
    // A smaller capacity exercises the cut. It must not exceed the 128 elements of the local
    // buffer, which starts uninitialised, so the returned string depends on gamepad_control_name
    // writing a terminator.
    std::wstring control_name(int32_t id, uint32_t capacity = 128)
    {
        wchar_t text[128];
        gamepad_control_name(&pad, id, text, capacity);
        return text;
    }
};

}  // namespace

TEST_F(GamepadTest, InitStartsPollingModeAndOpensTheFirstPad)
{
    fake_sdl_plug(0, 7, "Pad Seven");
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    EXPECT_EQ(fake_sdl().hint_name, "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS");
    EXPECT_EQ(fake_sdl().hint_value, "0");
    // With SDL's gamepad events off, the state changes only through explicit update calls, which
    // is why start-up must have made at least one before it looks for a pad.
    EXPECT_FALSE(fake_sdl().events_enabled);
    EXPECT_EQ(fake_sdl().mapping_calls, 0);
    EXPECT_GE(fake_sdl().update_calls, 1);
    EXPECT_EQ(pad.sdl_started, 1);
    EXPECT_EQ(pad.connected_at_start, 1);
    EXPECT_EQ(pad.reconnect_countdown, 60);
    EXPECT_EQ(gamepad_is_connected(&pad), 1);
    EXPECT_EQ(std::wstring(gamepad_display_name(&pad)), L"Pad Seven");
}

TEST_F(GamepadTest, AMappingFileIsHandedOnAsUtf8)
{
    // The wide path has to arrive as UTF-8 bytes: the single unit U+00E9 becomes the two bytes C3
    // A9.
    ASSERT_EQ(gamepad_init(&pad, L"C:\\maps\\pads-\u00e9.txt"), 1);
    EXPECT_EQ(fake_sdl().mapping_calls, 1);
    EXPECT_EQ(fake_sdl().mapping_file, "C:\\maps\\pads-\xc3\xa9.txt");
    gamepad_shutdown(&pad);
    // An empty path counts as no mapping file, so the call count stays at 1. Init returns 1
    // although no pad is plugged in: the result tells that SDL started, and connected_at_start
    // tells whether a pad was found.
    ASSERT_EQ(gamepad_init(&pad, L""), 1);
    EXPECT_EQ(fake_sdl().mapping_calls, 1);
    EXPECT_EQ(pad.connected_at_start, 0);
}

TEST_F(GamepadTest, SdlThatCannotStartLeavesNoGamepadForTheRun)
{
    fake_sdl().init_succeeds = false;
    // A pad is present, so the zeros below come from the failed start and not from an empty pad
    // list.
    fake_sdl_plug(0, 1, "Pad");
    EXPECT_EQ(gamepad_init(&pad, nullptr), 0);
    EXPECT_EQ(pad.sdl_started, 0);
    EXPECT_EQ(pad.sdl_gamepad, nullptr);
    EXPECT_EQ(gamepad_poll(&pad, defaults), 0);
    EXPECT_EQ(gamepad_first_active_control(&pad), 0);
    EXPECT_EQ(gamepad_open_first(&pad), 0);
    EXPECT_EQ(fake_sdl().list_calls, 0);
    EXPECT_EQ(std::wstring(gamepad_display_name(&pad)), L"No gamepad connected");
    // Quit must pair with a successful start; here there was none, so shutdown leaves SDL alone.
    gamepad_shutdown(&pad);
    EXPECT_EQ(fake_sdl().quit_calls, 0);
}

TEST_F(GamepadTest, APadThatDoesNotOpenIsSkipped)
{
    // The first open fails and the search goes on to the next pad, hence two open calls and the
    // second pad's name.
    fake_sdl_plug(0, 3, "Broken").openable = false;
    fake_sdl_plug(1, 4, "Second \xc3\x9c");
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    EXPECT_EQ(fake_sdl().open_calls, 2);
    EXPECT_EQ(std::wstring(gamepad_display_name(&pad)), L"Second \u00dc");
}

TEST_F(GamepadTest, NamesFallBackAndAreCut)
{
    fake_sdl_plug(0, 1, nullptr);
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    EXPECT_EQ(std::wstring(gamepad_display_name(&pad)), L"Connected gamepad");
    gamepad_shutdown(&pad);

    fake_sdl_reset();
    // The byte FF cannot occur in valid UTF-8. One bad byte rejects the whole name in favour of
    // the fallback text, rather than showing the readable part.
    fake_sdl_plug(0, 1, "bad \xff utf-8");
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    EXPECT_EQ(std::wstring(gamepad_display_name(&pad)), L"Connected gamepad");
    gamepad_shutdown(&pad);

    fake_sdl_reset();
    // Static, so that the pointer from c_str stays valid through TearDown, which runs after the
    // locals of the test body are gone.
    static const std::string long_name(300, 'n');
    fake_sdl_plug(0, 1, long_name.c_str());
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    // 300 characters are cut to 159, which with the terminator make 160 elements.
    EXPECT_EQ(std::wstring(gamepad_display_name(&pad)), std::wstring(159, L'n'));
}

// Each control of the table, bound to every SNES control at once, read as
// its button or as its axis just inside and just beyond the threshold.
TEST_F(GamepadTest, EveryControlMapsWithItsThreshold)
{
    FakeSdlPad& fake = fake_sdl_plug(0, 1, "Pad");
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    // Rows for buttons leave both axis values at 0. For an axis the comparison is strict in both
    // directions: 16384 and -16384 are still at rest, 16385 and -16385 are active.
    struct Case {
        int32_t id;
        int button;      // -1: an axis
        int axis;
        Sint16 inside;   // not active
        Sint16 beyond;   // active
    };
    const Case cases[] = {
        {1, SDL_GAMEPAD_BUTTON_DPAD_UP, -1, 0, 0},
        {2, SDL_GAMEPAD_BUTTON_DPAD_DOWN, -1, 0, 0},
        {3, SDL_GAMEPAD_BUTTON_DPAD_LEFT, -1, 0, 0},
        {4, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, -1, 0, 0},
        {5, -1, SDL_GAMEPAD_AXIS_LEFTY, -16384, -16385},
        {6, -1, SDL_GAMEPAD_AXIS_LEFTY, 16384, 16385},
        {7, -1, SDL_GAMEPAD_AXIS_LEFTX, -16384, -16385},
        {8, -1, SDL_GAMEPAD_AXIS_LEFTX, 16384, 16385},
        {9, SDL_GAMEPAD_BUTTON_SOUTH, -1, 0, 0},
        {10, SDL_GAMEPAD_BUTTON_EAST, -1, 0, 0},
        {11, SDL_GAMEPAD_BUTTON_WEST, -1, 0, 0},
        {12, SDL_GAMEPAD_BUTTON_NORTH, -1, 0, 0},
        {13, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, -1, 0, 0},
        {14, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, -1, 0, 0},
        {15, -1, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 16384, 16385},
        {16, -1, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 16384, 16385},
        {17, SDL_GAMEPAD_BUTTON_START, -1, 0, 0},
        {18, SDL_GAMEPAD_BUTTON_BACK, -1, 0, 0},
        {19, SDL_GAMEPAD_BUTTON_LEFT_STICK, -1, 0, 0},
        {20, SDL_GAMEPAD_BUTTON_RIGHT_STICK, -1, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t bindings[12];
        for (int32_t& b : bindings) {
            b = c.id;
        }
        // Puts the pad back at rest in place, so nothing held in the previous case leaks into this
        // one and the open pad keeps its id and name. The new value is built in full before the
        // assignment, so reading from the object being replaced is fine.
        fake = FakeSdlPad{fake.id, true, fake.name, true, {}, {}, {}};
        EXPECT_EQ(gamepad_poll(&pad, bindings), 0) << "id " << c.id << " at rest";
        if (c.button >= 0) {
            fake.buttons[c.button] = true;
        } else {
            fake.axes[c.axis] = c.inside;
            EXPECT_EQ(gamepad_poll(&pad, bindings), 0) << "id " << c.id << " at the threshold";
            EXPECT_EQ(gamepad_first_active_control(&pad), 0) << "id " << c.id;
            fake.axes[c.axis] = c.beyond;
        }
        // All twelve bindings name the same control, so one active control sets all twelve SNES
        // bits, 4 to 15; the low four bits stay clear.
        EXPECT_EQ(gamepad_poll(&pad, bindings), 0xFFF0) << "id " << c.id;
        EXPECT_EQ(gamepad_first_active_control(&pad), c.id);
    }
}

TEST_F(GamepadTest, DefaultBindingsDriveTheirSnesBits)
{
    int32_t bindings[12];
    gamepad_default_bindings(bindings);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(bindings[i], defaults[i]);
    }
    FakeSdlPad& fake = fake_sdl_plug(0, 1, "Pad");
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    struct Case {
        int button;
        uint16_t bit;
    };
    const Case cases[] = {
        {SDL_GAMEPAD_BUTTON_DPAD_UP, SNES_PAD_UP}, {SDL_GAMEPAD_BUTTON_DPAD_DOWN, SNES_PAD_DOWN},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, SNES_PAD_LEFT}, {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, SNES_PAD_RIGHT},
        {SDL_GAMEPAD_BUTTON_SOUTH, SNES_PAD_B}, {SDL_GAMEPAD_BUTTON_EAST, SNES_PAD_A},
        {SDL_GAMEPAD_BUTTON_WEST, SNES_PAD_Y}, {SDL_GAMEPAD_BUTTON_NORTH, SNES_PAD_X},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SNES_PAD_L}, {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SNES_PAD_R},
        {SDL_GAMEPAD_BUTTON_START, SNES_PAD_START}, {SDL_GAMEPAD_BUTTON_BACK, SNES_PAD_SELECT},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK, 0}, {SDL_GAMEPAD_BUTTON_GUIDE, 0},
    };
    for (const Case& c : cases) {
        // Releases the button of the previous case; otherwise its bit would be combined with the
        // one under test.
        for (bool& b : fake.buttons) {
            b = false;
        }
        fake.buttons[c.button] = true;
        EXPECT_EQ(gamepad_poll(&pad, bindings), c.bit) << "button " << c.button;
    }
    // Two controls at once, and a stick that the defaults do not use.
    for (bool& b : fake.buttons) {
        b = false;
    }
    fake.buttons[SDL_GAMEPAD_BUTTON_SOUTH] = true;
    fake.buttons[SDL_GAMEPAD_BUTTON_DPAD_LEFT] = true;
    // Full right on the stick activates control 8, which no default binding names, so it adds no
    // right bit to the D-pad's left.
    fake.axes[SDL_GAMEPAD_AXIS_LEFTX] = 32767;
    EXPECT_EQ(gamepad_poll(&pad, bindings), SNES_PAD_B | SNES_PAD_LEFT);
    EXPECT_EQ(gamepad_poll(&pad, nullptr), 0);
}

TEST_F(GamepadTest, BindingsOutsideTheTableAreNeverActive)
{
    FakeSdlPad& fake = fake_sdl_plug(0, 1, "Pad");
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    // Everything is held down, so a result of 0 can only come from the ids. The valid ones run
    // from 1 to 20; 0 and 21 lie just outside.
    for (bool& b : fake.buttons) {
        b = true;
    }
    for (Sint16& a : fake.axes) {
        a = 32767;
    }
    int32_t bindings[12] = {0, 21, -1, 1000, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(gamepad_poll(&pad, bindings), 0);
    // Index 5 is the SNES A control. The invalid ids around it must not keep a valid binding from
    // working.
    bindings[5] = GAMEPAD_EAST;
    EXPECT_EQ(gamepad_poll(&pad, bindings), SNES_PAD_A);
}

TEST_F(GamepadTest, UnpluggedPadReadsZeroAtOnceAndIsFoundAgainAfterSixtyPolls)
{
    FakeSdlPad& fake = fake_sdl_plug(0, 5, "Pad");
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    fake.buttons[SDL_GAMEPAD_BUTTON_START] = true;
    ASSERT_EQ(gamepad_poll(&pad, defaults), SNES_PAD_START);

    fake.connected = false;
    // Init has already listed the pads, so the checks below compare against this count.
    const int lists_before = fake_sdl().list_calls;
    EXPECT_EQ(gamepad_poll(&pad, defaults), 0);  // poll 1 after the unplug
    EXPECT_EQ(pad.sdl_gamepad, nullptr);
    EXPECT_EQ(fake_sdl().close_calls, 1);
    EXPECT_EQ(pad.display_name[0], L'\0');
    EXPECT_EQ(gamepad_is_connected(&pad), 0);

    // Plugged in again as a new connection with a new id.
    fake_sdl_plug(0, 6, "Pad again").buttons[SDL_GAMEPAD_BUTTON_START] = true;
    // The poll that noticed the loss counts as the first of the sixty, so polls 2 to 59 must read
    // 0 without asking SDL for a list, even though a pad is already back.
    for (int poll = 2; poll <= 59; ++poll) {
        EXPECT_EQ(gamepad_poll(&pad, defaults), 0) << "poll " << poll;
    }
    EXPECT_EQ(fake_sdl().list_calls, lists_before);
    // The sixtieth poll opens the pad and reads it in the same call, so the held button shows at
    // once.
    EXPECT_EQ(gamepad_poll(&pad, defaults), SNES_PAD_START);  // poll 60
    EXPECT_EQ(fake_sdl().list_calls, lists_before + 1);
    EXPECT_EQ(pad.reconnect_countdown, 60);
    EXPECT_EQ(std::wstring(gamepad_display_name(&pad)), L"Pad again");
}

TEST_F(GamepadTest, WithoutAPadAnOpenIsTriedEverySixtyPolls)
{
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    const int lists_after_init = fake_sdl().list_calls;
    for (int poll = 1; poll <= 180; ++poll) {
        gamepad_poll(&pad, defaults);
        // Integer division gives the expected tries: 0 extra lists up to poll 59, 1 from poll 60,
        // 2 from poll 120 and 3 at poll 180.
        EXPECT_EQ(fake_sdl().list_calls, lists_after_init + poll / 60) << "poll " << poll;
    }
    // A countdown at 0 (a record set up by hand) tries at once.
    pad.reconnect_countdown = 0;
    fake_sdl_plug(2, 9, "Late");
    // The new pad has nothing held, so the poll still returns 0; the connection check tells that
    // it was opened.
    EXPECT_EQ(gamepad_poll(&pad, defaults), 0);
    EXPECT_EQ(gamepad_is_connected(&pad), 1);
    EXPECT_EQ(pad.reconnect_countdown, 60);
}

TEST_F(GamepadTest, CaptureOpensAtOnceAndLeavesTheCountdownAlone)
{
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    // Moves the countdown off 60. From a full countdown, a capture that wrongly refilled it would
    // go unnoticed.
    gamepad_poll(&pad, defaults);
    ASSERT_EQ(pad.reconnect_countdown, 59);
    FakeSdlPad& fake = fake_sdl_plug(0, 2, "Pad");
    EXPECT_EQ(gamepad_first_active_control(&pad), 0);
    EXPECT_EQ(gamepad_is_connected(&pad), 1);
    EXPECT_EQ(pad.reconnect_countdown, 59);
    // The smallest active id wins.
    fake.buttons[SDL_GAMEPAD_BUTTON_BACK] = true;
    // 20000 is beyond the threshold of 16384, so control 8 is active together with Back, control
    // 18, and 8 is reported.
    fake.axes[SDL_GAMEPAD_AXIS_LEFTX] = 20000;
    EXPECT_EQ(gamepad_first_active_control(&pad), GAMEPAD_LEFT_STICK_RIGHT);
    // Capture notices the unplug by itself and drops the pad, again without touching the
    // countdown.
    fake.connected = false;
    EXPECT_EQ(gamepad_first_active_control(&pad), 0);
    EXPECT_EQ(gamepad_is_connected(&pad), 0);
    EXPECT_EQ(pad.reconnect_countdown, 59);
}

TEST_F(GamepadTest, ControlNamesCarryTheFaceButtonLabelsOfAConnectedPad)
{
    EXPECT_EQ(control_name(GAMEPAD_SOUTH), L"South / bottom face button");
    FakeSdlPad& fake = fake_sdl_plug(0, 1, "Pad");
    // The labels are indexed south, east, west, north. An unknown label adds no suffix, as the
    // north button shows.
    fake.labels[0] = SDL_GAMEPAD_BUTTON_LABEL_A;
    fake.labels[1] = SDL_GAMEPAD_BUTTON_LABEL_CIRCLE;
    fake.labels[2] = SDL_GAMEPAD_BUTTON_LABEL_SQUARE;
    fake.labels[3] = SDL_GAMEPAD_BUTTON_LABEL_UNKNOWN;
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    EXPECT_EQ(control_name(GAMEPAD_SOUTH), L"South / bottom face button (A)");
    EXPECT_EQ(control_name(GAMEPAD_EAST), L"East / right face button (Circle)");
    EXPECT_EQ(control_name(GAMEPAD_WEST), L"West / left face button (Square)");
    EXPECT_EQ(control_name(GAMEPAD_NORTH), L"North / top face button");
    EXPECT_EQ(control_name(GAMEPAD_LEFT_TRIGGER), L"Left trigger");
    EXPECT_EQ(control_name(GAMEPAD_RIGHT_STICK_BUTTON), L"Right stick button");
    EXPECT_EQ(control_name(0), L"Unknown gamepad control");
    EXPECT_EQ(control_name(21), L"Unknown gamepad control");
    // The capacity includes the terminator: 8 leaves seven characters, and 1 leaves an empty
    // string.
    EXPECT_EQ(control_name(GAMEPAD_SOUTH, 8), L"South /");
    EXPECT_EQ(control_name(GAMEPAD_SOUTH, 1), L"");

    struct Label {
        SDL_GamepadButtonLabel label;
        const wchar_t* text;
    };
    const Label labels[] = {
        {SDL_GAMEPAD_BUTTON_LABEL_B, L" (B)"}, {SDL_GAMEPAD_BUTTON_LABEL_X, L" (X)"},
        {SDL_GAMEPAD_BUTTON_LABEL_Y, L" (Y)"}, {SDL_GAMEPAD_BUTTON_LABEL_CROSS, L" (Cross)"},
        {SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE, L" (Triangle)"},
    };
    for (const Label& l : labels) {
        // The label changes while the pad stays open, so the name must be built from the present
        // label and not from one saved at opening.
        fake.labels[0] = l.label;
        EXPECT_EQ(control_name(GAMEPAD_SOUTH), std::wstring(L"South / bottom face button") + l.text);
    }

    // No poll runs after the unplug, yet the suffix must already be gone.
    fake.connected = false;
    EXPECT_EQ(control_name(GAMEPAD_SOUTH), L"South / bottom face button");
    wchar_t text[64];
    gamepad_control_name(nullptr, GAMEPAD_EAST, text, 64);
    EXPECT_EQ(std::wstring(text), L"East / right face button");
    // Nothing to compare: the call passes by returning without writing through the null buffer.
    gamepad_control_name(&pad, GAMEPAD_EAST, nullptr, 64);
}

TEST_F(GamepadTest, ShutdownClosesStopsAndZeroes)
{
    fake_sdl_plug(0, 1, "Pad");
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    gamepad_shutdown(&pad);
    EXPECT_EQ(fake_sdl().close_calls, 1);
    EXPECT_EQ(fake_sdl().quit_calls, 1);
    EXPECT_FALSE(fake_sdl().started);
    const Gamepad zero{};
    // The whole record is compared, so a field added to Gamepad must be cleared by shutdown as
    // well.
    EXPECT_EQ(0, std::memcmp(&pad, &zero, sizeof pad));

    // Every call here takes a null record and must answer as if no pad were there. The last two
    // return nothing to check and pass by returning.
    EXPECT_EQ(gamepad_init(nullptr, nullptr), 0);
    EXPECT_EQ(gamepad_poll(nullptr, defaults), 0);
    EXPECT_EQ(gamepad_is_connected(nullptr), 0);
    EXPECT_EQ(gamepad_first_active_control(nullptr), 0);
    EXPECT_EQ(std::wstring(gamepad_display_name(nullptr)), L"No gamepad connected");
    gamepad_shutdown(nullptr);
    gamepad_default_bindings(nullptr);
}
