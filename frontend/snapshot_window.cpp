// The Snapshot window.
#include "frontend/snapshot_window.h"

#include <cwchar>

#include "frontend/app_colours.h"
#include "frontend/app_dpi.h"
#include "frontend/settings.h"

namespace {

// Creates the snapshot window, lays it out and carries out its slot actions. The caller's state
// goes in as the creation parameter, is stored in the window at WM_NCCREATE, and is read back for
// each later message. WM_CREATE then builds the controls, places them and fills the slot labels,
// in that order, because the later steps use the handles made by the first. Button clicks and
// digit keys both arrive as WM_COMMAND and end in run_slot, where mode decides between saving and
// loading.
const wchar_t kSaveInfo[] =
    L"Choose a numbered slot to save the current paused game. Snapshots are stored in the Saves folder beside "
    L"Portavel.exe.";
const wchar_t kLoadInfo[] =
    L"Choose a numbered slot to load. Green means currently loaded; red means not loaded. Empty slots are "
    L"disabled.";

// Null until WM_NCCREATE has stored the pointer; the window procedure relies on that to pass
// earlier messages on.
SnapshotWindowState* state_of(HWND window)
{
    return reinterpret_cast<SnapshotWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The 10 x 10 size at the origin is a placeholder until snapshot_window_layout places the control.
// For a child window the menu argument carries the control id, which WM_COMMAND and the label
// colouring later go by.
HWND make_control(HWND parent, const wchar_t* window_class, const wchar_t* text, DWORD style, int id)
{
    HWND control = CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
    if (control) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(app_dpi_control_font()), FALSE);
    }
    return control;
}

// Without settings, or with a stored number outside 1 to 5, the answer is 1, so the result minus
// one is a valid index into slot_buttons.
int32_t current_slot(const SnapshotWindowState* state)
{
    int32_t slot = state->context.settings ? state->context.settings->snapshot_slot : 1;
    return slot >= 1 && slot <= SNAPSHOT_SLOTS ? slot : 1;
}

// The controls in their tab order: the info label, each slot's button and
// label, the result label and Close.
void create_controls(HWND window, SnapshotWindowState* state)
{
    state->info = make_control(window, L"STATIC", state->mode ? kSaveInfo : kLoadInfo, 0, SNAPSHOT_ID_INFO);
    for (int32_t i = 0; i < SNAPSHOT_SLOTS; ++i) {
        wchar_t text[8];
        // The ampersand makes the digit the button's access key: slot 3 gets "&3", shown as an
        // underlined 3.
        swprintf(text, 8, L"&%d", i + 1);
        state->slot_buttons[i] = make_control(window, L"BUTTON", text, WS_TABSTOP, SNAPSHOT_ID_SLOT_BUTTON + i);
        state->slot_labels[i] = make_control(window, L"STATIC", L"", SS_CENTERIMAGE, SNAPSHOT_ID_SLOT_LABEL + i);
    }
    state->result =
        make_control(window, L"STATIC", L"No snapshot action has been performed.", SS_CENTERIMAGE, SNAPSHOT_ID_RESULT);
    state->close = make_control(window, L"BUTTON", L"&Close", WS_TABSTOP | BS_DEFPUSHBUTTON, SNAPSHOT_ID_CLOSE);
}

// A refused action keeps the window open with its text in the result label;
// a done one closes it.
void run_slot(HWND window, SnapshotWindowState* state, int32_t slot)
{
    wchar_t status[SNAPSHOT_STATUS_CAPACITY];
    bool ok = state->mode ? snapshot_save_slot(&state->context, slot, status, SNAPSHOT_STATUS_CAPACITY)
                          : snapshot_load_slot(&state->context, slot, status, SNAPSHOT_STATUS_CAPACITY);
    // The caller hears the text of refusals and successes alike, while the window still exists.
    if (state->hooks.status) {
        state->hooks.status(state->hooks.user, status);
    }
    if (!ok) {
        // The slot files are looked at again, so labels and buttons match what is on disk after
        // the refusal.
        snapshot_window_refresh_slots(window, state);
        SetWindowTextW(state->result, status);
        NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, state->result, OBJID_CLIENT, CHILDID_SELF);
        return;
    }
    if (!state->mode) {
        // Recorded before the hook and before the window goes, so the hook and the caller can both
        // read the load from the state.
        state->loaded = 1;
        state->loaded_slot = slot;
        if (state->hooks.loaded) {
            state->hooks.loaded(state->hooks.user, slot);
        }
    }
    DestroyWindow(window);
}

}  // namespace

HWND snapshot_window_create(HWND owner, SnapshotWindowState* state)
{
    if (!state) {
        return nullptr;
    }
    // WM_CREATE runs inside this call, so mode, context and loaded_slot must be set in the state
    // beforehand. The scaled size is that of the whole window with its caption and frame, which is
    // why the layout measures the client area itself.
    return CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, L"BrackwynStaticRecompSnapshotWindow",
                           state->mode ? L"Save Snapshot" : L"Load Snapshot",
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                           app_dpi_scale(SNAPSHOT_WINDOW_WIDTH), app_dpi_scale(SNAPSHOT_WINDOW_HEIGHT), owner, nullptr, GetModuleHandleW(nullptr), state);
}

void snapshot_window_layout(HWND window, SnapshotWindowState* state)
{
    RECT client = {};
    if (!window || !state || !GetClientRect(window, &client)) {
        return;
    }
    int w = client.right - client.left;
    int h = client.bottom - client.top;
    auto s = app_dpi_scale;
    MoveWindow(state->info, s(18), s(16), w - s(36), s(54), TRUE);
    for (int i = 0; i < SNAPSHOT_SLOTS; ++i) {
        // Rows are 52 units apart at 96 dpi: slot 1 starts at 88 and slot 5 at 88 + 52 * 4 = 296.
        // The taller button begins 6 units above its label so that the two look level.
        int y = s(88 + 52 * i);
        MoveWindow(state->slot_buttons[i], s(24), y - s(6), s(62), s(34), TRUE);
        MoveWindow(state->slot_labels[i], s(104), y, w - s(128), s(26), TRUE);
    }
    // The result label and Close are measured from the bottom edge, so they follow the window's
    // height while the slot rows stay at the top.
    MoveWindow(state->result, s(24), h - s(94), w - s(48), s(30), TRUE);
    MoveWindow(state->close, w / 2 - s(58), h - s(50), s(116), s(34), TRUE);
}

void snapshot_window_refresh_slots(HWND window, SnapshotWindowState* state)
{
    if (!window || !state) {
        return;
    }
    for (int32_t i = 0; i < SNAPSHOT_SLOTS; ++i) {
        wchar_t text[192];
        snapshot_describe_slot(state->context.saves_folder, i + 1, state->mode == 0, state->loaded_slot, text, 192);
        SetWindowTextW(state->slot_labels[i], text);
        NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, state->slot_labels[i], OBJID_CLIENT, CHILDID_SELF);
        // Repainting makes the label ask for its colour again, so green and red follow
        // loaded_slot.
        InvalidateRect(state->slot_labels[i], nullptr, TRUE);
        // Saving may fill an empty slot, so every button stays enabled; loading needs a regular
        // file in the slot.
        bool enabled = state->mode != 0 || snapshot_slot_exists(state->context.saves_folder, i + 1);
        EnableWindow(state->slot_buttons[i], enabled ? TRUE : FALSE);
    }
    InvalidateRect(window, nullptr, TRUE);
}

// In Load mode the slot labels are green for the loaded slot and red for
// the others.
LRESULT CALLBACK snapshot_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The default procedure must still see this message, since its answer lets the creation go on.
    if (message == WM_NCCREATE) {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wparam, lparam);
    }
    SnapshotWindowState* state = state_of(window);
    if (!state) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
    case WM_CREATE:
        SetWindowTextW(window, state->mode ? L"Save Snapshot" : L"Load Snapshot");
        create_controls(window, state);
        snapshot_window_layout(window, state);
        snapshot_window_refresh_slots(window, state);
        SetFocus(state->slot_buttons[current_slot(state) - 1]);
        return 0;
    case WM_SIZE:
        snapshot_window_layout(window, state);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_ESCAPE) {
            DestroyWindow(window);
            return 0;
        }
        if (wparam >= '1' && wparam <= '5') {
            // The key takes the same path as a click: '3' gives id 5000 + 2, which WM_COMMAND
            // turns back into slot 3.
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(SNAPSHOT_ID_SLOT_BUTTON + (wparam - '1'), BN_CLICKED), 0);
            return 0;
        }
        break;
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        if (id >= SNAPSHOT_ID_SLOT_BUTTON && id < SNAPSHOT_ID_SLOT_BUTTON + SNAPSHOT_SLOTS) {
            run_slot(window, state, id - SNAPSHOT_ID_SLOT_BUTTON + 1);
            return 0;
        }
        if (id == SNAPSHOT_ID_CLOSE) {
            DestroyWindow(window);
            return 0;
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
        int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
        if (state->mode == 0 && id >= SNAPSHOT_ID_SLOT_LABEL && id < SNAPSHOT_ID_SLOT_LABEL + SNAPSHOT_SLOTS) {
            HDC dc = reinterpret_cast<HDC>(wparam);
            SetBkMode(dc, TRANSPARENT);
            // Label id 5102 is slot 3. With loaded_slot at -1 no label matches and all five are
            // red.
            bool loaded = id - SNAPSHOT_ID_SLOT_LABEL + 1 == state->loaded_slot;
            SetTextColor(dc, loaded ? RGB(0, 120, 35) : RGB(190, 0, 0));
            // A system brush belongs to the system and must not be deleted.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        if (HBRUSH brush =
                app_window_colour_for_control(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam))) {
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
