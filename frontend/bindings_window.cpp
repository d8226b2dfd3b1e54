// The Controller Bindings window (see bindings_window.h).
#include "frontend/bindings_window.h"

#include <cstdarg>
#include <cwchar>

#include "frontend/app_colours.h"
#include "frontend/app_main_window.h"
#include "frontend/app_modal_window.h"
#include "frontend/bindings.h"
#include "frontend/gamepad.h"
#include "frontend/settings.h"
#include "frontend/text.h"

namespace {

// Sizes the buffers for key names and gamepad control names alike; set_text adds 16 to it for its
// comparison buffer.
constexpr uint32_t kKeyNameCapacity = 192;          // 191 characters
constexpr uint32_t kKeyStatusCapacity = 96;         // a key assignment's status: 95 characters
constexpr uint32_t kGamepadStatusCapacity = 192;    // a gamepad assignment's status: 191 characters
constexpr uint32_t kStatusCapacity = 512;
// Row i starts at kRowTop + kRowPitch * i. With twelve rows the last starts at 129 + 28 * 11 = 437
// and its 25-high button ends at 462, just above the Defaults box at 472, so a larger pitch or
// another row means moving everything below.
constexpr int kRowTop = 129;
constexpr int kRowPitch = 28;
constexpr int kHeaderTop = 108;
constexpr int kHeaderHeight = kRowTop - kHeaderTop;

constexpr wchar_t kDuplicateText[] =
    L"Each SNES control needs a different assigned input. Change the highlighted duplicate before applying.";
constexpr wchar_t kDuplicateTitle[] = L"Controls";

void show(HWND control, bool visible)
{
    if (control) {
        ShowWindow(control, visible ? SW_SHOW : SW_HIDE);
    }
}

void enable(HWND control, bool enabled)
{
    if (control) {
        EnableWindow(control, enabled ? TRUE : FALSE);
    }
}

// A control's new text, announced as a change of its name; the same text
// again changes nothing.
void set_text(HWND control, const wchar_t* text)
{
    // Holds 207 characters, more than the longest name (191). A longer text would be read back cut
    // off, never compare equal, and so be set and announced again at every call.
    wchar_t current[kKeyNameCapacity + 16] = {};
    if (!control) {
        return;
    }
    // bindings_refresh passes every row of the current mode through here, so this comparison keeps
    // the unchanged rows from being redrawn and announced each time.
    GetWindowTextW(control, current, static_cast<int>(sizeof current / sizeof current[0]));
    if (std::wcscmp(current, text) == 0) {
        return;
    }
    SetWindowTextW(control, text);
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

void set_status(ToolWindowState* state, const wchar_t* text)
{
    // Unlike set_text this does not compare first, so a repeated message, such as a second
    // reserved key in a row, is announced again.
    SetWindowTextW(state->status_label, text);
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, state->status_label, OBJID_CLIENT, CHILDID_SELF);
}

// A formatted status, cut to capacity - 1 characters.
void set_status_format(ToolWindowState* state, uint32_t capacity, const wchar_t* format, ...)
{
    wchar_t whole[kStatusCapacity] = {};
    va_list arguments;
    va_start(arguments, format);
    std::vswprintf(whole, kStatusCapacity, format, arguments);
    va_end(arguments);
    // The result of vswprintf is not looked at, and it reports a text that does not fit as an
    // error; the forced terminator keeps the copy below inside the buffer in that case too.
    whole[kStatusCapacity - 1] = L'\0';
    wchar_t text[kStatusCapacity];
    // The smaller of the two sizes is used because text itself holds only kStatusCapacity
    // characters; a capacity of 96 leaves at most 95 characters plus the terminator.
    text_copy(text, capacity < kStatusCapacity ? capacity : kStatusCapacity, whole);
    set_status(state, text);
}

bool gamepad_mode(const ToolWindowState* state)
{
    // Index 1 is Gamepad because create_controls adds Keyboard first. No selection gives CB_ERR
    // (-1), which counts as keyboard. The list, not settings.source, decides the mode here.
    return SendMessageW(state->source_list, CB_GETCURSEL, 0, 0) == 1;
}

HWND apply_button(const ToolWindowState* state)
{
    // The state keeps no handle for Apply, so it is looked up by id in the parent of the source
    // list; the list must therefore exist before this is called.
    return GetDlgItem(GetParent(state->source_list), IDC_BINDINGS_APPLY);
}

HWND add_label(HWND window, const wchar_t* text, DWORD style, int x, int y, int width, int height, bool visible)
{
    // SS_NOPREFIX makes an ampersand in the text show as itself instead of underlining the next
    // letter.
    return app_modal_add_control(window, L"STATIC", text, SS_NOPREFIX | style, x, y, width, height, 0, visible);
}

HWND add_button(HWND window, int id, const wchar_t* text, int x, int y, int width, int height, bool visible)
{
    return app_modal_add_control(window, L"BUTTON", text, WS_TABSTOP | BS_PUSHBUTTON, x, y, width, height, id,
                                 visible);
}

HWND add_group(HWND window, const wchar_t* text, int x, int y, int width, int height, bool visible)
{
    return app_modal_add_control(window, L"BUTTON", text, BS_GROUPBOX, x, y, width, height, 0, visible);
}

// Every control in its tab order; the ones of the other mode start hidden
// and bindings_refresh settles what shows.
void create_controls(HWND window, ToolWindowState* state)
{
    add_group(window, L"Active input", 14, 12, 712, 84, true);
    add_label(window, L"Use for gameplay:", 0, 30, 39, 125, 22, true);
    state->source_list = app_modal_add_control(window, L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                                               158, 35, 190, 160, IDC_BINDINGS_SOURCE);
    SendMessageW(state->source_list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Keyboard"));
    SendMessageW(state->source_list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Gamepad"));
    // Must follow both CB_ADDSTRING calls, since an index that does not exist yet cannot be
    // selected. CB_SETCURSEL sends no CBN_SELCHANGE, so WM_CREATE calls bindings_refresh itself
    // afterwards.
    SendMessageW(state->source_list, CB_SETCURSEL, state->settings.source == 1 ? 1 : 0, 0);
    state->status_label = app_modal_add_control(window, L"STATIC", L"", SS_NOPREFIX, 30, 65, 675, 20,
                                                IDC_BINDINGS_STATUS);

    add_label(window, L"SNES control", 0, 24, 108, 122, 22, true);
    // The headers over the buttons end where the first row's buttons begin.
    state->input_header = add_label(window, L"Assigned input", 0, 158, kHeaderTop, 260, kHeaderHeight, true);
    state->change_header = add_label(window, L"Change assignment", 0, 438, kHeaderTop, 190, kHeaderHeight, true);
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        int y = kRowTop + kRowPitch * i;
        add_label(window, bindings_control_name(i), 0, 24, y + 5, 122, 22, true);
        // The key button and the gamepad label of a row occupy the same place, and
        // bindings_refresh shows one or the other. Both start empty and get their text there; the
        // id carries the row number, which on_command subtracts out again.
        state->key_buttons[i] = add_button(window, IDC_BINDINGS_KEY_BUTTON + i, L"", 158, y, 260, 25, true);
        state->gamepad_labels[i] = add_label(window, L"", SS_CENTER, 158, y + 1, 260, 24, false);
        wchar_t change[64];
        std::swprintf(change, 64, L"Change %ls...", bindings_control_name(i));
        state->change_buttons[i] = add_button(window, IDC_BINDINGS_CHANGE_BUTTON + i, change, 438, y, 190, 25, false);
    }
    // This box covers the area of the Change buttons (both start at x 438, y 129), so the two may
    // never be visible together.
    state->keyboard_help_group = add_group(window, L"Changing keyboard keys", 438, 129, 288, 112, false);
    state->keyboard_help_text = add_label(window,
                                          L"Choose the current-key button beside a control, then press the "
                                          L"replacement key. Escape cancels. Choose Apply to save all changes.",
                                          0, 454, 151, 252, 70, false);

    add_group(window, L"Defaults", 14, 472, 350, 72, true);
    state->standard_button = add_button(window, IDC_BINDINGS_STANDARD, L"Standard keyboard", 30, 495, 150, 30, true);
    state->classic_button = add_button(window, IDC_BINDINGS_CLASSIC, L"Classic keyboard", 192, 495, 150, 30, true);
    // Spans x 95 to 285 and so overlaps both keyboard preset buttons (30 to 180 and 192 to 342);
    // bindings_refresh has to show either this one or those two.
    state->snes_layout_button =
        add_button(window, IDC_BINDINGS_SNES_LAYOUT, L"SNES gamepad layout", 95, 495, 190, 30, true);
    state->gamepad_help_group = add_group(window, L"Gamepad behavior", 380, 472, 346, 72, false);
    state->gamepad_help_text = add_label(window,
                                         L"Choose Change, release held controls, then press the new button or "
                                         L"direction. Escape cancels capture. Keyboard resumes if the gamepad "
                                         L"disconnects.",
                                         0, 396, 492, 312, 40, false);
    app_modal_add_control(window, L"BUTTON", L"Apply", WS_TABSTOP | BS_DEFPUSHBUTTON, 552, 558, 82, 32,
                          IDC_BINDINGS_APPLY);
    app_modal_add_control(window, L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 644, 558, 82, 32,
                          IDC_BINDINGS_CANCEL);
}

// ------------------------------------------------------------ key capture

// A key button starts the capture of its row: every other control that could
// start another capture or apply is disabled until the capture ends.
void start_key_capture(ToolWindowState* state, int32_t row)
{
    // Holds the row being captured, or -1 when none is; the window procedure and on_command test
    // it before they act.
    state->key_capture = row;
    for (HWND button : state->key_buttons) {
        enable(button, false);
    }
    // The row's own button is enabled again because a disabled window cannot hold the keyboard
    // focus, which it is given at the end. A click on it during the capture is ignored by the
    // check in on_command.
    enable(state->key_buttons[row], true);
    set_text(state->key_buttons[row], L"Press a key...");
    enable(state->source_list, false);
    enable(state->standard_button, false);
    enable(state->classic_button, false);
    enable(apply_button(state), false);
    set_status_format(state, kStatusCapacity, L"Press the new keyboard key for %ls. Escape cancels.",
                      bindings_control_name(row));
    app_focus_control(state->key_buttons[row]);
}

void end_key_capture(ToolWindowState* state, int32_t row)
{
    // Cleared before bindings_refresh, which reads it to decide whether the key buttons, presets
    // and source list are enabled and whether the resting status is written. Apply is enabled
    // separately because the refresh does not touch it.
    state->key_capture = -1;
    enable(apply_button(state), true);
    bindings_refresh(state);
    // Comes last, as the row's button must be visible and enabled again to take the focus.
    app_focus_control(state->key_buttons[row]);
}

// A key pressed during a capture. A reserved key keeps the capture running;
// any other is taken, even one bound to another control (Apply refuses the
// duplicate).
void captured_key(ToolWindowState* state, int32_t key)
{
    int32_t row = state->key_capture;
    if (bindings_is_reserved_key(key)) {
        set_status(state,
                   L"That key is reserved for a portavel shortcut. Press a different key, or Escape to cancel.");
        return;
    }
    // Only the window's own copy changes here. It is stored before end_key_capture so that the
    // refresh in there already shows the new key's name.
    state->settings.action[row] = key;
    end_key_capture(state, row);
    wchar_t name[kKeyNameCapacity];
    bindings_key_name(key, name, kKeyNameCapacity);
    // Set after end_key_capture, whose refresh writes the general status and would overwrite this
    // message. The fixed words take 43 of the 95 characters, leaving 52 for both names together;
    // longer names cost the end of the sentence.
    set_status_format(state, kKeyStatusCapacity, L"%ls is now assigned to %ls. Choose Apply to save.",
                      bindings_control_name(row), name);
}

// -------------------------------------------------------- gamepad capture

// A Change button starts the capture of its row, polled by the window's
// timer; it first waits for every control to be released, so a button held
// when Change was chosen is not taken.
void start_gamepad_capture(HWND window, ToolWindowState* state, int32_t row)
{
    // Tested before any state changes, so this early return leaves nothing to undo.
    if (!gamepad_is_connected(state->gamepad)) {
        set_status(state, L"Connect a gamepad before changing a gamepad assignment.");
        return;
    }
    state->gamepad_capture = row;
    // Example: with a button still down, polls report it and the flag stays 1; the first poll that
    // reports 0 clears it, and only a press seen in a later poll is stored.
    state->awaiting_release = 1;
    for (HWND button : state->change_buttons) {
        enable(button, false);
    }
    enable(state->source_list, false);
    enable(state->snes_layout_button, false);
    enable(apply_button(state), false);
    set_status_format(state, kStatusCapacity,
                      L"Release all gamepad controls, then press the control for %ls. Escape cancels.",
                      bindings_control_name(row));
    SetTimer(window, BINDINGS_CAPTURE_TIMER, BINDINGS_CAPTURE_PERIOD_MS, nullptr);
}

// Shared by success, disconnect and Escape. It leaves the binding as it is and lets the refresh
// write the general status, so callers set their own message, and any focus, afterwards.
void end_gamepad_capture(HWND window, ToolWindowState* state)
{
    KillTimer(window, BINDINGS_CAPTURE_TIMER);
    state->gamepad_capture = -1;
    state->awaiting_release = 0;
    enable(apply_button(state), true);
    bindings_refresh(state);
}

// One poll of the capture: a disconnect ends it; while it waits for the
// release, a control still held keeps it waiting; after that, the first
// control pressed is taken.
void poll_gamepad_capture(HWND window, ToolWindowState* state)
{
    // Copied first because end_gamepad_capture resets the field to -1 while the row is still
    // needed for the status and the focus.
    int32_t row = state->gamepad_capture;
    int32_t control = gamepad_first_active_control(state->gamepad);
    // Checked before the control value is used, so a disconnect can neither count as the awaited
    // release nor store a binding.
    if (!gamepad_is_connected(state->gamepad)) {
        end_gamepad_capture(window, state);
        set_status(state, L"Gamepad disconnected. Capture cancelled; keyboard gameplay remains available.");
        return;
    }
    if (state->awaiting_release) {
        if (control == 0) {
            state->awaiting_release = 0;
            set_status_format(state, kStatusCapacity, L"Press the new gamepad control for %ls. Escape cancels.",
                              bindings_control_name(row));
        }
        return;
    }
    if (control == 0) {
        return;
    }
    // Stored before the capture ends, so that the refresh already shows the new assignment in the
    // row's label.
    state->settings.gamepad_action[row] = control;
    end_gamepad_capture(window, state);
    wchar_t name[kKeyNameCapacity];
    gamepad_control_name(state->gamepad, control, name, kKeyNameCapacity);
    set_status_format(state, kGamepadStatusCapacity, L"%ls is now assigned to %ls. Choose Apply to save.",
                      bindings_control_name(row), name);
    // The Change buttons were disabled during the capture, so the focus can return only after
    // end_gamepad_capture has refreshed them.
    app_focus_control(state->change_buttons[row]);
}

// ------------------------------------------------------------------ apply

// The warning names the two controls of the first equal pair and what they
// share; the later one's button gets the focus. The earlier of the pair is
// the first entry equal to the later one.
void refuse_duplicate(HWND window, const int32_t* table, int32_t later, const wchar_t* shared, HWND duplicate)
{
    // With entries 5, 7, 5 and later = 2 the search stops at once at 0, and the warning names
    // controls 0 and 2. The bound on later keeps the index inside the table even when nothing
    // matches.
    int32_t earlier = 0;
    while (earlier < later && table[earlier] != table[later]) {
        ++earlier;
    }
    wchar_t text[kStatusCapacity] = {};
    std::swprintf(text, kStatusCapacity, L"%ls\n\n%ls and %ls are both assigned to %ls.", kDuplicateText,
                  bindings_control_name(earlier), bindings_control_name(later), shared);
    text[kStatusCapacity - 1] = L'\0';
    // The call returns only when the box is closed; the focus is set after it because the box
    // holds the focus while it is open.
    MessageBoxW(window, text, kDuplicateTitle, MB_OK | MB_ICONWARNING);
    app_focus_control(duplicate);
}

// Apply takes the selected source and refuses two equal entries: in the
// gamepad table when the gamepad is the source, and in the keyboard table
// always, since keys that cannot be used would be replaced by the Standard
// keys at the next start. The keys show only in keyboard mode, so a
// duplicate key found in gamepad mode brings the keyboard view back to
// show it. Without a duplicate the copy replaces the live record.
void apply(HWND window, ToolWindowState* state)
{
    // A reference to the window's copy, so a refused Apply leaves the live record untouched and
    // the edits in place for correction.
    FrontendSettings& settings = state->settings;
    settings.source = gamepad_mode(state) ? 1 : 0;
    if (settings.source == 1) {
        // A negative result means no duplicate. This table is checked first, so when both tables
        // have one, the gamepad warning is shown and the keys are looked at on the next Apply.
        int32_t duplicate = bindings_find_duplicate(settings.gamepad_action);
        if (duplicate >= 0) {
            wchar_t name[kKeyNameCapacity];
            gamepad_control_name(state->gamepad, settings.gamepad_action[duplicate], name, kKeyNameCapacity);
            refuse_duplicate(window, settings.gamepad_action, duplicate, name, state->change_buttons[duplicate]);
            return;
        }
    }
    int32_t duplicate = bindings_find_duplicate(settings.action);
    if (duplicate >= 0) {
        if (settings.source == 1) {
            // CB_SETCURSEL does not notify the window, so the source and the view are updated by
            // hand. The refresh must come before the warning, since the key button to be focused
            // is hidden in gamepad mode. The source then stays on Keyboard until Gamepad is chosen
            // again.
            SendMessageW(state->source_list, CB_SETCURSEL, 0, 0);
            settings.source = 0;
            bindings_refresh(state);
        }
        wchar_t name[kKeyNameCapacity];
        bindings_key_name(settings.action[duplicate], name, kKeyNameCapacity);
        refuse_duplicate(window, settings.action, duplicate, name, state->key_buttons[duplicate]);
        return;
    }
    if (state->target) {
        *state->target = settings;
    }
    // Set together with the copy before DestroyWindow, which delivers WM_DESTROY before it
    // returns. Cancel and the close box destroy the window without passing here, so the flag and
    // the live record stay as they were.
    state->applied = 1;
    DestroyWindow(window);
}

// The list reacts to a changed selection only, the buttons to clicks; a
// capture is started only while none runs.
void on_command(HWND window, ToolWindowState* state, int id, int code)
{
    // The list is handled before the code is compared with BN_CLICKED, because notification codes
    // are defined per control class: CBN_SELCHANGE is 1, BN_CLICKED is 0.
    if (id == IDC_BINDINGS_SOURCE) {
        if (code == CBN_SELCHANGE) {
            state->settings.source = gamepad_mode(state) ? 1 : 0;
            bindings_refresh(state);
        }
        return;
    }
    if (code != BN_CLICKED) {
        return;
    }
    // Id 3205 gives row 5. The key and Change ranges start 200 apart with the single ids from 3300
    // between them, so the row count must stay below 100 for the tests to remain distinct.
    if (id >= IDC_BINDINGS_KEY_BUTTON && id < IDC_BINDINGS_KEY_BUTTON + SNES_CONTROL_COUNT) {
        if (state->key_capture < 0 && state->gamepad_capture < 0) {
            start_key_capture(state, id - IDC_BINDINGS_KEY_BUTTON);
        }
        return;
    }
    if (id >= IDC_BINDINGS_CHANGE_BUTTON && id < IDC_BINDINGS_CHANGE_BUTTON + SNES_CONTROL_COUNT) {
        if (state->key_capture < 0 && state->gamepad_capture < 0) {
            start_gamepad_capture(window, state, id - IDC_BINDINGS_CHANGE_BUTTON);
        }
        return;
    }
    switch (id) {
    case IDC_BINDINGS_STANDARD:
    case IDC_BINDINGS_CLASSIC:
        // Both presets share this branch and the flag picks Classic. The table changed belongs to
        // the window's copy, so a preset still needs Apply and is discarded by Cancel.
        bindings_apply_keyboard_preset(state->settings.action, id == IDC_BINDINGS_CLASSIC);
        bindings_refresh(state);
        break;
    case IDC_BINDINGS_SNES_LAYOUT:
        gamepad_default_bindings(state->settings.gamepad_action);
        bindings_refresh(state);
        break;
    case IDC_BINDINGS_APPLY:
        apply(window, state);
        break;
    case IDC_BINDINGS_CANCEL:
        DestroyWindow(window);
        break;
    default:
        break;
    }
}

}  // namespace

// Works by building the lParam a key message would carry, with the scan code in bits 16 to 23 and
// the extended flag in bit 24, which is the form GetKeyNameTextW expects. A null buffer or zero
// capacity leaves everything untouched.
void bindings_key_name(int32_t virtual_key, wchar_t* buffer, uint32_t capacity)
{
    if (!buffer || capacity == 0) {
        return;
    }
    UINT scan_code = MapVirtualKeyW(static_cast<UINT>(virtual_key), MAPVK_VK_TO_VSC);
    LONG key_data = static_cast<LONG>((scan_code & 0xFF) << 16);
    // The arrows share their scan codes with the numeric keypad and differ only in the extended
    // flag. The left arrow has scan code 0x4B, giving 0x014B0000; without bit 24 the name would be
    // that of the keypad's 4 key.
    if (virtual_key >= BINDINGS_VK_LEFT && virtual_key <= BINDINGS_VK_DOWN) {
        key_data |= 1 << 24;
    }
    wchar_t name[kKeyNameCapacity] = {};
    // Zero means the system has no name for this scan code; the fallback shows the decimal key
    // code, so code 7 reads "VK 7".
    if (GetKeyNameTextW(key_data, name, static_cast<int>(kKeyNameCapacity)) <= 0) {
        std::swprintf(name, kKeyNameCapacity, L"VK %u", static_cast<unsigned>(virtual_key));
    }
    text_copy(buffer, capacity, name);
}

void bindings_refresh(ToolWindowState* state)
{
    // Returns without effect until create_controls has made the source list, on which the mode
    // depends.
    if (!state || !state->source_list) {
        return;
    }
    const bool pad_mode = gamepad_mode(state);
    const bool key_capturing = state->key_capture >= 0;
    const bool pad_capturing = state->gamepad_capture >= 0;
    const bool connected = gamepad_is_connected(state->gamepad) != 0;

    set_text(state->input_header, pad_mode ? L"Assigned input" : L"Current key - choose to change");
    show(state->change_header, pad_mode);
    show(state->gamepad_help_group, pad_mode);
    show(state->gamepad_help_text, pad_mode);
    show(state->keyboard_help_group, !pad_mode);
    show(state->keyboard_help_text, !pad_mode);
    for (int32_t i = 0; i < SNES_CONTROL_COUNT; ++i) {
        show(state->key_buttons[i], !pad_mode);
        show(state->gamepad_labels[i], pad_mode);
        show(state->change_buttons[i], pad_mode);
        wchar_t name[kKeyNameCapacity];
        // Only the texts of the visible mode are brought up to date; the hidden ones may be stale,
        // which is why each change of the selected mode has to be followed by a refresh.
        if (pad_mode) {
            gamepad_control_name(state->gamepad, state->settings.gamepad_action[i], name, kKeyNameCapacity);
            set_text(state->gamepad_labels[i], name);
            // Capturing needs a gamepad, so without one the assignments can be read but not
            // changed.
            enable(state->change_buttons[i], connected && !pad_capturing);
        } else {
            bindings_key_name(state->settings.action[i], name, kKeyNameCapacity);
            set_text(state->key_buttons[i], name);
            // False for every row while key_capture is set, so end_key_capture has to clear that
            // field before it calls here.
            enable(state->key_buttons[i], !key_capturing);
        }
    }
    show(state->standard_button, !pad_mode);
    show(state->classic_button, !pad_mode);
    show(state->snes_layout_button, pad_mode);
    enable(state->standard_button, !pad_mode && !key_capturing);
    enable(state->classic_button, !pad_mode && !key_capturing);
    enable(state->snes_layout_button, pad_mode && !pad_capturing);
    enable(state->source_list, !key_capturing && !pad_capturing);

    // During a capture the status line holds its prompt, which must not be replaced by the general
    // text below.
    if (key_capturing || pad_capturing) {
        return;
    }
    if (connected) {
        // Both formats take exactly one name, because the same single argument is passed for
        // either; a changed wording must keep one %ls.
        set_status_format(state, kStatusCapacity,
                          pad_mode ? L"Gamepad selected: %ls. Keyboard shortcuts remain available."
                                   : L"Keyboard selected. %ls is connected and can be selected above.",
                          gamepad_display_name(state->gamepad));
    } else {
        set_status(state, pad_mode ? L"Gamepad selected, but none is connected. Gameplay uses the keyboard until one "
                                     L"connects."
                                   : L"Keyboard selected. No gamepad is currently connected.");
    }
}

int bindings_show(HWND owner, HINSTANCE instance, FrontendSettings* settings, Gamepad* gamepad)
{
    return app_run_modal_window(owner, instance, BINDINGS_WINDOW_CLASS_NAME, BINDINGS_WINDOW_TITLE, bindings_wnd_proc,
                                BINDINGS_WINDOW_WIDTH, BINDINGS_WINDOW_HEIGHT, settings, gamepad);
}

LRESULT CALLBACK bindings_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The state is attached at this message so that WM_CREATE and everything after it can find it.
    // The result must be nonzero, or the creation of the window is abandoned.
    if (message == WM_NCCREATE) {
        app_modal_keep_state(window, lparam);
        return 1;
    }
    ToolWindowState* state = app_modal_state(window);
    // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE; no state is
    // attached then and they take the default handling.
    if (!state) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
    case WM_CREATE:
        // DefWindowProcW would normally store the title during WM_NCCREATE, but that message is
        // answered above without it, so the title is set here.
        SetWindowTextW(window, BINDINGS_WINDOW_TITLE);
        create_controls(window, state);
        bindings_refresh(state);
        return 0;
    case WM_COMMAND:
        on_command(window, state, LOWORD(wparam), HIWORD(wparam));
        return 0;
    case WM_TIMER:
        if (wparam == BINDINGS_CAPTURE_TIMER) {
            // KillTimer does not remove a WM_TIMER already in the queue, so one can still arrive
            // after the capture has ended; without this test it would be polled with row -1.
            if (state->gamepad_capture >= 0) {
                poll_gamepad_capture(window, state);
            }
            return 0;
        }
        break;
    case WM_APP_CAPTURED_KEY:
        // Outside a capture the row is -1, and captured_key would use it as an index, so such a
        // message is dropped.
        if (state->key_capture >= 0) {
            captured_key(state, static_cast<int32_t>(wparam));
        }
        return 0;
    case WM_APP_CANCEL_KEY_CAPTURE:
        if (state->key_capture >= 0) {
            // The row is passed by value, so it survives end_key_capture setting the field to -1.
            // The binding was never written, so the refresh shows the old key again; the status
            // follows because the refresh overwrites it.
            end_key_capture(state, state->key_capture);
            set_status(state, L"Keyboard assignment capture cancelled.");
        }
        return 0;
    case WM_APP_CANCEL_GAMEPAD_CAPTURE:
        if (state->gamepad_capture >= 0) {
            end_gamepad_capture(window, state);
            set_status(state, L"Gamepad assignment capture cancelled.");
            app_focus_control(state->change_buttons[0]);
        }
        return 0;
    case WM_CTLCOLORSTATIC:
        // Here lparam is the control and wparam its device context. A null brush means no special
        // colour, and the default handling below supplies one.
        if (HBRUSH brush =
                app_window_colour_for_control(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam))) {
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        // Every way out ends here, so the capture timer stops with the window.
        KillTimer(window, BINDINGS_CAPTURE_TIMER);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
