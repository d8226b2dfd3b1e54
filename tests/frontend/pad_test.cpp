// The keyboard pad and the bindings it reads: latching across frames, the
// opposite directions, auto-repeat, key lookup, the presets and the checks,
// and when the keyboard drives the game.
#include <gtest/gtest.h>

#include <string>

#include "frontend/bindings.h"
#include "frontend/gamepad.h"
#include "frontend/pad.h"
#include "frontend/settings.h"
#include "sdl_fake.h"

namespace {

// One frame as the frame step runs it: the word goes to the core, then the
// delivered latches are forgotten.
uint16_t deliver_frame(PadState* pad)
{
    // The word joins held and latched bits. Clearing by that word, not wholesale, forgets only
    // what this frame carried.
    uint16_t word = pad_bits(pad);
    pad_clear_latched(pad, word);
    return word;
}

}  // namespace

// A press sets the bit in both held and latched, and a release takes it out of held only. The
// latch alone therefore carries the tap into the first frame, and the second frame reads 0.
TEST(PadState, ATapShorterThanAFrameIsDeliveredExactlyOnce)
{
    PadState pad{};
    pad_press(&pad, SNES_PAD_A, 0, 0);
    pad_release(&pad, SNES_PAD_A);
    EXPECT_EQ(deliver_frame(&pad), SNES_PAD_A);
    EXPECT_EQ(deliver_frame(&pad), 0);
}

TEST(PadState, AHeldKeyStaysThroughFramesUntilReleased)
{
    PadState pad{};
    pad_press(&pad, SNES_PAD_B, 0, 0);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(deliver_frame(&pad), SNES_PAD_B);
    }
    // The first delivered frame already emptied the latch. If a repeat latched again, B would
    // still be delivered for one frame after the release below.
    pad_press(&pad, SNES_PAD_B, 0, 1);  // auto-repeat
    EXPECT_EQ(pad.latched, 0);
    EXPECT_EQ(deliver_frame(&pad), SNES_PAD_B);
    pad_release(&pad, SNES_PAD_B);
    EXPECT_EQ(deliver_frame(&pad), 0);
}

TEST(PadState, ANewDirectionCancelsTheLatchedOpposite)
{
    PadState pad{};
    pad_press(&pad, SNES_PAD_LEFT, SNES_PAD_RIGHT, 0);
    pad_press(&pad, SNES_PAD_Y, 0, 0);
    // The third argument names the bit to drop from latched. Held keeps LEFT because that key is
    // still physically down, so releasing it later leaves RIGHT and Y alone.
    pad_press(&pad, SNES_PAD_RIGHT, SNES_PAD_LEFT, 0);
    EXPECT_EQ(pad.latched, SNES_PAD_RIGHT | SNES_PAD_Y);
    EXPECT_EQ(pad.held, SNES_PAD_LEFT | SNES_PAD_RIGHT | SNES_PAD_Y);
    pad_release(&pad, SNES_PAD_LEFT);
    EXPECT_EQ(deliver_frame(&pad), SNES_PAD_RIGHT | SNES_PAD_Y);
}

TEST(PadState, AutoRepeatChangesHeldOnly)
{
    PadState pad{};
    pad_press(&pad, SNES_PAD_UP, SNES_PAD_DOWN, 0);
    deliver_frame(&pad);
    pad_release(&pad, SNES_PAD_UP);
    pad_press(&pad, SNES_PAD_DOWN, SNES_PAD_UP, 0);
    // UP returns to held but is not latched, and although DOWN is passed as its opposite, the
    // waiting DOWN latch survives. Only a fresh press may cancel an opposite.
    pad_press(&pad, SNES_PAD_UP, SNES_PAD_DOWN, 1);  // repeat of a key held again
    EXPECT_EQ(pad.held, SNES_PAD_UP | SNES_PAD_DOWN);
    EXPECT_EQ(pad.latched, SNES_PAD_DOWN);
}

TEST(PadState, ClearAndNullsAndZeroBits)
{
    PadState pad{};
    // Zero is what the key lookup returns for an unbound key, so pressing it must change nothing.
    pad_press(&pad, 0, SNES_PAD_LEFT, 0);
    EXPECT_EQ(pad_bits(&pad), 0);
    pad_press(&pad, SNES_PAD_L, 0, 0);
    pad_press(&pad, SNES_PAD_R, 0, 0);
    // Both keys are still held here; only the latch of L goes, which shows that the mask is
    // honoured bit by bit.
    pad_clear_latched(&pad, SNES_PAD_L);
    EXPECT_EQ(pad.latched, SNES_PAD_R);
    pad_clear(&pad);
    EXPECT_EQ(pad.held, 0);
    EXPECT_EQ(pad.latched, 0);
    EXPECT_EQ(pad_bits(nullptr), 0);
    pad_clear(nullptr);
    pad_press(nullptr, SNES_PAD_A, 0, 0);
    pad_release(nullptr, SNES_PAD_A);
    pad_clear_latched(nullptr, 0xFFFF);
}

TEST(Bindings, ControlTableAndKeyLookup)
{
    struct Row {
        uint16_t bit;
        uint16_t opposite;
        const wchar_t* name;
    };
    // The row order is the index shared by the action array and the key presets: entry 4 is B,
    // entry 11 is Select. Only the four directions have an opposite, and each pair points at each
    // other.
    const Row rows[12] = {
        {0x0800, 0x0400, L"D-pad Up"}, {0x0400, 0x0800, L"D-pad Down"},
        {0x0200, 0x0100, L"D-pad Left"}, {0x0100, 0x0200, L"D-pad Right"},
        {0x8000, 0, L"B Button"}, {0x0080, 0, L"A Button"}, {0x4000, 0, L"Y Button"},
        {0x0040, 0, L"X Button"}, {0x0020, 0, L"L Button"}, {0x0010, 0, L"R Button"},
        {0x1000, 0, L"Start Button"}, {0x2000, 0, L"Select Button"},
    };
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(bindings_control_bit(i), rows[i].bit) << i;
        EXPECT_EQ(bindings_opposite_bit(i), rows[i].opposite) << i;
        EXPECT_EQ(std::wstring(bindings_control_name(i)), rows[i].name) << i;
    }
    EXPECT_EQ(std::wstring(bindings_control_name(12)), L"Unknown");
    EXPECT_EQ(std::wstring(bindings_control_name(-1)), L"Unknown");
    EXPECT_EQ(bindings_control_bit(12), 0);

    FrontendSettings s;
    settings_frontend_defaults(&s);
    // Keys are Windows virtual-key codes: 38 is the Up arrow, and a letter is its upper-case
    // character.
    EXPECT_EQ(bindings_key_to_pad_bit(&s, 38), SNES_PAD_UP);
    EXPECT_EQ(bindings_key_to_pad_bit(&s, 'D'), SNES_PAD_B);
    EXPECT_EQ(bindings_key_to_pad_bit(&s, 'T'), SNES_PAD_SELECT);
    EXPECT_EQ(bindings_key_to_pad_bit(&s, 'Q'), 0);
    // Entry 9 is R and entry 4, B, already holds 'D'; the lower index is returned.
    s.action[9] = 'D';  // a duplicate that bypassed validation: the first control wins
    EXPECT_EQ(bindings_key_to_pad_bit(&s, 'D'), SNES_PAD_B);
    EXPECT_EQ(bindings_key_to_pad_bit(nullptr, 38), 0);
}

TEST(Bindings, PresetsReservedKeysAndChecks)
{
    int32_t keys[12];
    bindings_apply_keyboard_preset(keys, 1);
    const int32_t classic[12] = {38, 40, 37, 39, 'Z', 'X', 'A', 'S', 'E', 'R', 13, 32};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(keys[i], classic[i]);
    }
    EXPECT_EQ(bindings_keys_valid(keys), 1);
    bindings_apply_keyboard_preset(keys, 0);
    EXPECT_EQ(keys[4], 'D');
    EXPECT_EQ(keys[11], 'T');
    EXPECT_EQ(bindings_keys_valid(keys), 1);

    // Escape, 1, 2, F1, F4 and F8 are refused. The next list probes the neighbours of these codes,
    // plus Enter, which the classic preset binds to Start.
    for (int key : {27, 49, 50, 112, 115, 119}) {
        EXPECT_EQ(bindings_is_reserved_key(key), 1) << key;
    }
    for (int key : {26, 48, 51, 111, 120, 13}) {
        EXPECT_EQ(bindings_is_reserved_key(key), 0) << key;
    }

    // The later entry of the first equal pair.
    keys[2] = 'A';
    // Preset 0 already has 'A' at entry 6, so the pair is 2 and 6.
    EXPECT_EQ(bindings_find_duplicate(keys), 6);
    // Entries 0, 2 and 6 now match; the first pair is 0 and 2, so the answer drops to 2.
    keys[0] = 'A';
    EXPECT_EQ(bindings_find_duplicate(keys), 2);
    EXPECT_EQ(bindings_keys_valid(keys), 0);
    EXPECT_EQ(bindings_find_duplicate(nullptr), -1);
    EXPECT_EQ(bindings_keys_valid(nullptr), 0);

    int32_t controls[12];
    gamepad_default_bindings(controls);
    EXPECT_EQ(bindings_find_duplicate(controls), -1);
    // Unlike keys, gamepad controls may repeat: the duplicate is found at entry 4, yet the set
    // stays valid. The value 21 below is what makes it invalid.
    controls[3] = controls[4];
    EXPECT_EQ(bindings_gamepad_valid(controls), 1);
    EXPECT_EQ(bindings_find_duplicate(controls), 4);
    controls[11] = 21;
    EXPECT_EQ(bindings_gamepad_valid(controls), 0);
}

TEST(Bindings, TheKeyboardDrivesTheGameUnlessAConnectedGamepadIsChosen)
{
    fake_sdl_reset();
    FrontendSettings s;
    settings_frontend_defaults(&s);
    Gamepad pad{};
    // Initialisation succeeds with no device plugged in, so its result does not tell whether a
    // gamepad is connected.
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    EXPECT_EQ(pad_keyboard_allowed(&s, &pad), 1);
    s.source = 1;
    EXPECT_EQ(pad_keyboard_allowed(&s, &pad), 1);  // chosen, but none connected
    gamepad_shutdown(&pad);

    fake_sdl_plug(0, 1, "Pad");
    ASSERT_EQ(gamepad_init(&pad, nullptr), 1);
    EXPECT_EQ(pad_keyboard_allowed(&s, &pad), 0);
    s.source = 0;
    EXPECT_EQ(pad_keyboard_allowed(&s, &pad), 1);
    s.source = 1;
    // No gamepad call comes between this change and the check, so the connection is looked up at
    // the time of asking, not remembered from initialisation.
    fake_sdl().pads[0].connected = false;
    EXPECT_EQ(pad_keyboard_allowed(&s, &pad), 1);  // unplugged: back to the keyboard
    gamepad_shutdown(&pad);
    EXPECT_EQ(pad_keyboard_allowed(nullptr, nullptr), 1);
}
