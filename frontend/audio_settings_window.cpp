// The Audio Settings window and the glue that opens and closes the audio
// output for the current core.
#include "frontend/audio_settings_window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/static_core.h"
#include "frontend/app_colours.h"
#include "frontend/app_dpi.h"
#include "frontend/audio_device.h"
#include "frontend/modal_loop.h"

namespace {

// Builds the Audio Settings window, runs it modally, and closes or reopens the audio output to
// suit. audio_dialog_run copies the live settings and statistics into an AudioDialogState on its
// stack, and the window procedure finds that state through GWLP_USERDATA. Controls are filled from
// the copy and read back into it on OK; the shell's own settings change only after the modal loop
// has ended with applied set. Reopening goes through app_restart_audio, which closes the old
// output and clears the core's queue before it opens a new one. The shell is reached through
// callbacks, which are tested for null before use.
constexpr wchar_t kMessageTitle[] = L"Kestrova (SNES)";
constexpr wchar_t kAudioBoxTitle[] = L"Audio Settings";
// Each rate is also stored as its list entry's item data, so these can be reordered or extended
// without touching the code that loads and applies them.
constexpr int kOutputRates[] = {32040, 44100, 48000, 96000};
// The position in this array is the value stored in resampler_mode, so the order matters.
// audio_dialog_apply accepts indices 0 to 2 and must change with the number of names.
constexpr const wchar_t* kResamplerNames[] = {L"Cubic Hermite", L"Linear", L"Nearest-neighbour"};
constexpr uint32_t kNumberTextCapacity = 64;      // 63 characters read from an edit
constexpr uint32_t kLongestDeviceText = 512;      // list entries are read into this much

// --------------------------------------------------------------- shell calls

StaticCore* shell_core(const AudioShell* shell)
{
    // Asked again at each use instead of being kept, so audio_dialog_run sees whether there is
    // still a core once its modal loop has ended. A missing callback counts as no core.
    return shell->current_core != nullptr ? shell->current_core(shell->user) : nullptr;
}

int shell_paused(const AudioShell* shell)
{
    // Without the callback the game counts as running, so audio_dialog_run will try to pause it.
    return shell->is_paused != nullptr ? shell->is_paused(shell->user) : 0;
}

void shell_status(const AudioShell* shell, const wchar_t* text)
{
    if (shell->set_status != nullptr)
        shell->set_status(shell->user, text);
}

// ------------------------------------------------------------ control making

HINSTANCE instance_of(HWND window)
{
    return reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
}

void set_default_font(HWND control)
{
    // WM_SETFONT does not hand the font over: the control only refers to it, so the font has to
    // outlive the control and must not be deleted along with it.
    if (control != nullptr)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(app_dpi_control_font()), TRUE);
}

// Positions and sizes are passed unscaled and go through app_dpi_scale here, so a caller that
// scaled them as well would scale twice. For a child window the menu argument carries the control
// id, which comes back in the low word of WM_COMMAND; labels and group boxes pass 0. Returns null
// when the control could not be created.
HWND add_control(HWND parent, DWORD ex_style, const wchar_t* class_name, const wchar_t* text, DWORD style, int x,
                 int y, int width, int height, int id)
{
    HWND control = CreateWindowExW(ex_style, class_name, text, WS_CHILD | WS_VISIBLE | style, app_dpi_scale(x),
                                   app_dpi_scale(y), app_dpi_scale(width), app_dpi_scale(height), parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_of(parent), nullptr);
    set_default_font(control);
    return control;
}

HWND add_group(HWND parent, const wchar_t* text, int x, int y, int width, int height)
{
    // The box is a sibling of the controls drawn inside it, not their parent. They stay direct
    // children of the window, so their WM_COMMAND messages arrive at its own procedure.
    return add_control(parent, 0, L"BUTTON", text, BS_GROUPBOX, x, y, width, height, 0);
}

// A drop-down list with client edge (and a vertical scroll bar when asked).
HWND add_list(HWND parent, int id, int x, int y, int width, int height, bool scroll)
{
    return add_control(parent, WS_EX_CLIENTEDGE, L"COMBOBOX", L"",
                       WS_TABSTOP | CBS_DROPDOWNLIST | (scroll ? WS_VSCROLL : 0), x, y, width, height, id);
}

HWND add_button(HWND parent, int id, const wchar_t* text, int x, int y, int width, bool is_default)
{
    return add_control(parent, 0, L"BUTTON", text, WS_TABSTOP | (is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x,
                       y, width, 32, id);
}

void list_add(HWND list, const wchar_t* text, LPARAM data)
{
    // The lists have no CBS_SORT style, so entries are appended in call order. The volume and
    // latency lists rely on this, since their index is their value. A negative answer (CB_ERR or
    // CB_ERRSPACE) means that nothing was added, and then there is no entry to attach data to.
    const LRESULT index = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (index >= 0)
        SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
}

int list_selection(HWND list)
{
    // CB_ERR (-1) when nothing is selected; audio_dialog_apply has to test for it before using the
    // index.
    return static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0));
}

void set_check(HWND box, int32_t value)
{
    SendMessageW(box, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
}

int32_t is_checked(HWND box)
{
    // The boxes are two-state, so anything but BST_CHECKED reads as 0, and a setting read back
    // this way is exactly 0 or 1.
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void set_number(HWND edit, int32_t value)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%d", static_cast<int>(value));
    SetWindowTextW(edit, text);
}

// The entry's text into out (capacity characters), empty when it cannot be
// read or is longer than the buffer allows.
void list_text(HWND list, int index, wchar_t* out, uint32_t capacity)
{
    out[0] = L'\0';
    // CB_GETLBTEXT takes no buffer size, so the length has to be asked first. It leaves out the
    // terminator, hence >=: with a capacity of 512, a text of 511 characters fits and one of 512
    // is refused.
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0 || static_cast<uint64_t>(length) >= capacity)
        return;
    if (SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(out)) < 0)
        out[0] = L'\0';
}

// Every control of the window in creation (and tab) order, with the lists
// filled.
void create_controls(HWND window, AudioDialogState* state)
{
    const AudioSettings& s = state->settings;
    // Creation order is tab order, and a label's & key moves to the next control after it that can
    // take the focus. A label therefore has to be created directly before the control it names.
    state->enabled_check =
        audio_dialog_add_checkbox(window, IDC_AUDIO_ENABLED, L"Enable &audio output", 18, 12, 210, s.enabled);
    audio_dialog_add_label(window, L"DirectSound 8, signed 16-bit stereo; static DSP source: 32,040 Hz", 250, 16,
                           510);

    add_group(window, L"Output and resampling", 10, 45, 370, 300);
    audio_dialog_add_label(window, L"Output &device:", 25, 72, 110);
    // For a drop-down list the height includes the opened list, which is why these heights reach
    // far past the next row.
    state->device_list = add_list(window, IDC_AUDIO_DEVICE, 140, 68, 220, 260, true);
    audio_dialog_add_label(window, L"&Volume (0-100):", 25, 110, 110);
    state->volume_list = add_list(window, IDC_AUDIO_VOLUME, 140, 106, 92, 280, true);
    audio_dialog_add_label(window, L"Output &rate:", 25, 148, 110);
    state->rate_list = add_list(window, IDC_AUDIO_RATE, 140, 144, 130, 180, false);
    audio_dialog_add_label(window, L"&Resampler:", 25, 186, 110);
    state->resampler_list = add_list(window, IDC_AUDIO_RESAMPLER, 140, 182, 170, 150, false);
    state->latency_check = audio_dialog_add_checkbox(window, IDC_AUDIO_LATENCY_ENABLED,
                                                     L"Enable e&xtra latency (0-40 ms)", 25, 221, 230,
                                                     s.latency_enabled);
    state->latency_list = add_list(window, IDC_AUDIO_LATENCY, 262, 218, 92, 280, false);
    audio_dialog_add_label(window, L"Resume &fade (0-100 ms):", 25, 263, 190);
    state->resume_fade_edit = audio_dialog_add_number_edit(window, IDC_AUDIO_RESUME_FADE, 220, 259, s.resume_fade_ms);

    add_group(window, L"Buffering and recovery", 390, 45, 380, 300);
    audio_dialog_add_label(window, L"Safety &prebuffer (0-100 ms):", 405, 75, 220);
    state->safety_edit = audio_dialog_add_number_edit(window, IDC_AUDIO_SAFETY, 650, 70, s.safety_buffer_ms);
    state->recovery_check = audio_dialog_add_checkbox(window, IDC_AUDIO_RECOVERY,
                                                      L"Recover automatically from stale audio", 405, 113, 335,
                                                      s.recovery_enabled);
    audio_dialog_add_label(window, L"Recovery limit (10-500 ms):", 405, 154, 220);
    state->recovery_limit_edit =
        audio_dialog_add_number_edit(window, IDC_AUDIO_RECOVERY_LIMIT, 650, 149, s.recovery_threshold_ms);
    state->realign_check = audio_dialog_add_checkbox(window, IDC_AUDIO_REALIGN, L"Realign writer after an underrun",
                                                     405, 188, 335, s.realign_on_underrun);
    audio_dialog_add_label(window, L"Safety prebuffer is the first control to raise for crunchy audio.", 405, 228,
                           350);

    add_group(window, L"Clock synchronization", 10, 355, 370, 230);
    state->drift_check = audio_dialog_add_checkbox(window, IDC_AUDIO_DRIFT_ENABLED,
                                                   L"Enable device-latency drift correction", 25, 382, 330,
                                                   s.drift_correction_enabled);
    audio_dialog_add_label(window, L"Tolerance (0-20 ms):", 25, 421, 190);
    state->tolerance_edit = audio_dialog_add_number_edit(window, IDC_AUDIO_TOLERANCE, 245, 416, s.drift_tolerance_ms);
    audio_dialog_add_label(window, L"Maximum correction (0-10000 ppm):", 25, 459, 220);
    state->max_correction_edit =
        audio_dialog_add_number_edit(window, IDC_AUDIO_MAX_CORRECTION, 245, 454, s.max_rate_adjustment_ppm);
    audio_dialog_add_label(window, L"Averaging window (1-60 frames):", 25, 497, 220);
    state->averaging_edit = audio_dialog_add_number_edit(window, IDC_AUDIO_AVERAGING, 245, 492, s.averaging_frames);
    state->integral_check = audio_dialog_add_checkbox(window, IDC_AUDIO_INTEGRAL, L"Enable slow integral correction",
                                                      25, 532, 320, s.integral_correction_enabled);

    // Wide enough for its caption in the widest face the system may fall
    // back to, out to the window's right margin (10, as on the left).
    add_group(window, L"Last live diagnostics (captured before this window paused audio)", 390, 355, 394, 230);
    // Formatted once from the copied statistics; the read-only box is not refreshed while the
    // window is open.
    wchar_t diagnostics[AUDIO_DIAGNOSTICS_CAPACITY];
    audio_dialog_format_diagnostics(state, diagnostics, AUDIO_DIAGNOSTICS_CAPACITY);
    add_control(window, WS_EX_CLIENTEDGE, L"EDIT", diagnostics,
                WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 405, 382, 350, 185,
                IDC_AUDIO_DIAGNOSTICS);

    add_button(window, IDC_AUDIO_DEFAULTS, L"Restore defaults", 18, 602, 140, false);
    add_button(window, IDC_AUDIO_OK, L"OK", 535, 602, 105, true);
    add_button(window, IDC_AUDIO_CANCEL, L"Cancel", 650, 602, 105, false);

    // Must be the first entry: audio_dialog_load_controls falls back to index 0, and
    // audio_dialog_apply stores an empty device name for it.
    list_add(state->device_list, AUDIO_DEFAULT_DEVICE_NAME, 0);
    const uint32_t devices = audio_device_count();
    for (uint32_t i = 0; i < devices; ++i) {
        wchar_t name[AUDIO_DEVICE_NAME_CAPACITY];
        // A device whose name cannot be read gets no entry, so a list index is not a device
        // number. That is why devices are saved and looked up by their text.
        if (audio_device_name(i, name, AUDIO_DEVICE_NAME_CAPACITY))
            list_add(state->device_list, name, 0);
    }
    // One entry per percent from 0, so that index and value are the same: entry 75 is "75%". The
    // loop for the latency list below does the same for 0 to 40 ms. Loading and applying use the
    // index directly as the setting.
    for (unsigned volume = 0; volume <= 100; ++volume) {
        wchar_t text[16];
        std::swprintf(text, 16, L"%u%%", volume);
        list_add(state->volume_list, text, 0);
    }
    for (int rate : kOutputRates) {
        wchar_t text[16];
        std::swprintf(text, 16, L"%d Hz", rate);
        list_add(state->rate_list, text, rate);
    }
    for (const wchar_t* name : kResamplerNames)
        list_add(state->resampler_list, name, 0);
    for (unsigned ms = 0; ms <= 40; ++ms) {
        wchar_t text[16];
        std::swprintf(text, 16, L"%u ms", ms);
        list_add(state->latency_list, text, 0);
    }
}

AudioDialogState* state_of(HWND window)
{
    // Null until WM_NCCREATE has stored the pointer, so messages that arrive earlier must not
    // depend on it.
    return reinterpret_cast<AudioDialogState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

} // namespace

// ------------------------------------------------------------------ controls

HWND audio_dialog_add_checkbox(HWND parent, int id, const wchar_t* text, int x, int y, int width, int checked)
{
    // BS_AUTOCHECKBOX flips the tick itself before the parent gets its WM_COMMAND, so a handler
    // that reads the box sees the new state.
    HWND box = add_control(parent, 0, L"BUTTON", text, WS_TABSTOP | BS_AUTOCHECKBOX, x, y, width, 24, id);
    set_check(box, checked);
    return box;
}

HWND audio_dialog_add_label(HWND parent, const wchar_t* text, int x, int y, int width)
{
    return add_control(parent, 0, L"STATIC", text, 0, x, y, width, 22, 0);
}

HWND audio_dialog_add_number_edit(HWND parent, int id, int x, int y, int32_t value)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%d", static_cast<int>(value));
    // ES_NUMBER only filters typing; pasted text can still hold other characters, and an edit can
    // be left empty. audio_dialog_read_number therefore checks the whole text.
    return add_control(parent, WS_EX_CLIENTEDGE, L"EDIT", text, WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, x, y, 92,
                       24, id);
}

void audio_dialog_format_diagnostics(const AudioDialogState* state, wchar_t* buffer, uint32_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return;
    // Emptied first, so a null state gives an empty text and not whatever the buffer held before.
    buffer[0] = L'\0';
    if (state == nullptr)
        return;
    const AudioStats& st = state->stats;
    // The arguments are matched to the format by position and type alone, so a field added to one
    // must be added at the same place in the other; the casts give each %u, %ld and %llu its exact
    // type. The edit control needs \r\n to break a line. When no output was open, the name is
    // empty and the replacement text is shown with the statistics as copied.
    std::swprintf(buffer, capacity,
                  L"Device: %ls\r\nRate: %d Hz | Queue: %u frames | Safe: %u | Target: %u\r\n"
                  L"Submitted: %llu host frames | Nonzero: %llu samples | Peak: %ld\r\n"
                  L"Average safe latency: %.2f ms | Ratio: %.6f\r\n"
                  L"Underruns: %llu | Recoveries: %llu | Dropped: %llu\r\n"
                  L"Write failures: %llu | Device reopens: %llu",
                  state->device_name[0] != L'\0' ? state->device_name : L"Audio device not open",
                  static_cast<int>(st.output_rate), static_cast<unsigned>(st.queue_frames),
                  static_cast<unsigned>(st.safe_frames), static_cast<unsigned>(st.target_frames),
                  static_cast<unsigned long long>(st.host_frames), static_cast<unsigned long long>(st.nonzero_samples),
                  static_cast<long>(st.peak), static_cast<double>(st.average_latency_ms), static_cast<double>(st.ratio),
                  static_cast<unsigned long long>(st.underruns), static_cast<unsigned long long>(st.recoveries),
                  static_cast<unsigned long long>(st.dropped_frames), static_cast<unsigned long long>(st.write_failures),
                  static_cast<unsigned long long>(st.device_reopens));
    // swprintf reports a text that does not fit as an error, so the end is set here for that case
    // too.
    buffer[capacity - 1] = L'\0';
}

void audio_dialog_update_enables(AudioDialogState* state)
{
    if (state == nullptr)
        return;
    // Only greys the dependent controls. Their values are kept, and audio_dialog_apply still reads
    // and range-checks them: with drift correction off, an averaging window of 0 still stops OK.
    const BOOL latency = is_checked(state->latency_check);
    const BOOL drift = is_checked(state->drift_check);
    const BOOL recovery = is_checked(state->recovery_check);
    EnableWindow(state->latency_list, latency);
    EnableWindow(state->tolerance_edit, drift);
    EnableWindow(state->max_correction_edit, drift);
    EnableWindow(state->averaging_edit, drift);
    EnableWindow(state->integral_check, drift);
    EnableWindow(state->recovery_limit_edit, recovery);
}

// The saved device is looked for by the rule that opening it uses (the whole
// description, case included), so the list never shows a device that the
// output would not open.
void audio_dialog_load_controls(AudioDialogState* state)
{
    if (state == nullptr)
        return;
    const AudioSettings& s = state->settings;
    set_check(state->enabled_check, s.enabled);
    set_check(state->latency_check, s.latency_enabled);
    set_check(state->drift_check, s.drift_correction_enabled);
    set_check(state->integral_check, s.integral_correction_enabled);
    set_check(state->recovery_check, s.recovery_enabled);
    set_check(state->realign_check, s.realign_on_underrun);
    // Index and value are the same in this list and the next. A value outside the list clears the
    // selection, and audio_dialog_apply then refuses it as -1.
    SendMessageW(state->volume_list, CB_SETCURSEL, static_cast<WPARAM>(s.volume_percent), 0);
    SendMessageW(state->latency_list, CB_SETCURSEL, static_cast<WPARAM>(s.latency_ms), 0);
    const int rates = static_cast<int>(SendMessageW(state->rate_list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < rates; ++i) {
        // Compared through the item data, not the text. A saved rate that is not in the list
        // leaves the selection as it was; in a new window that is none, and OK is refused until a
        // rate is chosen.
        if (SendMessageW(state->rate_list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == s.output_sample_rate) {
            SendMessageW(state->rate_list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            break;
        }
    }
    SendMessageW(state->resampler_list, CB_SETCURSEL, static_cast<WPARAM>(s.resampler_mode), 0);
    set_number(state->safety_edit, s.safety_buffer_ms);
    set_number(state->tolerance_edit, s.drift_tolerance_ms);
    set_number(state->max_correction_edit, s.max_rate_adjustment_ppm);
    set_number(state->averaging_edit, s.averaging_frames);
    set_number(state->recovery_limit_edit, s.recovery_threshold_ms);
    set_number(state->resume_fade_edit, s.resume_fade_ms);

    // The default entry is chosen first and stays chosen when no name matches, for example while
    // the saved device is unplugged. OK then stores the empty name in place of the saved one.
    SendMessageW(state->device_list, CB_SETCURSEL, 0, 0);
    if (s.device_name[0] != L'\0') {
        const int devices = static_cast<int>(SendMessageW(state->device_list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < devices; ++i) {
            wchar_t text[kLongestDeviceText];
            list_text(state->device_list, i, text, kLongestDeviceText);
            if (audio_device_names_match(s.device_name, text)) {
                SendMessageW(state->device_list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
                break;
            }
        }
    }
    // Setting a tick with BM_SETCHECK sends no WM_COMMAND, so the greying has to be brought up to
    // date by hand after loading.
    audio_dialog_update_enables(state);
}

// Returns 1 and stores the value when the whole text is a number from low to high. Otherwise it
// names the range in a message box, selects the edit's text for retyping and returns 0 with the
// destination untouched. A null destination only checks.
int audio_dialog_read_number(HWND window, HWND edit, const wchar_t* field_name, int32_t low, int32_t high,
                             int32_t* destination)
{
    wchar_t text[kNumberTextCapacity] = {};
    GetWindowTextW(edit, text, kNumberTextCapacity);
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // make a good number fail.
    errno = 0;
    const long value = std::wcstol(text, &end, 10);
    // An empty text, one without digits, and one with anything after the number all fail. "12a"
    // stops at the a and is refused; 99999999999 does not fit a 32-bit long and is refused through
    // ERANGE.
    const bool whole = text[0] != L'\0' && end != text && end != nullptr && *end == L'\0' && errno != ERANGE;
    if (whole && value >= low && value <= high) {
        if (destination != nullptr)
            *destination = static_cast<int32_t>(value);
        return 1;
    }
    wchar_t message[256];
    std::swprintf(message, 256, L"%ls must be between %d and %d.", field_name != nullptr ? field_name : L"",
                  static_cast<int>(low), static_cast<int>(high));
    message[255] = L'\0';
    MessageBoxW(window, message, kAudioBoxTitle, MB_OK | MB_ICONWARNING);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    return 0;
}

// Field by field into the state's copy; the first failure keeps the window
// open (the lists fail silently, the numbers with their range message).
int audio_dialog_apply(AudioDialogState* state, HWND window)
{
    if (state == nullptr)
        return 0;
    AudioSettings& s = state->settings;
    const int volume = list_selection(state->volume_list);
    const int latency = list_selection(state->latency_list);
    // All checks here run before the first field is written, but later ones can still fail after
    // some fields have changed. That stays inside the window's copy, which reaches the shell only
    // once applied is set.
    if (volume < 0 || volume > 100 || latency < 0 || latency > 40)
        return 0;
    s.enabled = is_checked(state->enabled_check);
    s.volume_percent = volume;
    s.latency_enabled = is_checked(state->latency_check);
    s.latency_ms = latency;

    const int device = list_selection(state->device_list);
    // Emptied first, so entry 0, no selection and an unreadable entry all mean the default device.
    s.device_name[0] = L'\0';
    if (device > 0) {
        wchar_t text[kLongestDeviceText];
        list_text(state->device_list, device, text, kLongestDeviceText);
        const size_t length = std::wcslen(text);
        const size_t keep = length < SETTINGS_DEVICE_NAME_CAPACITY - 1 ? length : SETTINGS_DEVICE_NAME_CAPACITY - 1;
        std::wmemcpy(s.device_name, text, keep);
        s.device_name[keep] = L'\0';
    }

    const int rate = list_selection(state->rate_list);
    if (rate < 0)
        return 0;
    s.output_sample_rate =
        static_cast<int32_t>(SendMessageW(state->rate_list, CB_GETITEMDATA, static_cast<WPARAM>(rate), 0));
    const int resampler = list_selection(state->resampler_list);
    // The cast folds both ends into one test: -1 for no selection becomes 4294967295, which is
    // above 2.
    if (static_cast<unsigned>(resampler) > 2u)
        return 0;
    s.resampler_mode = resampler;

    // The || chain stops at the first field that fails, so the user sees one message at a time,
    // with the focus on that field.
    if (!audio_dialog_read_number(window, state->safety_edit, L"Safety prebuffer", 0, 100, &s.safety_buffer_ms) ||
        !audio_dialog_read_number(window, state->tolerance_edit, L"Drift tolerance", 0, 20, &s.drift_tolerance_ms) ||
        !audio_dialog_read_number(window, state->max_correction_edit, L"Maximum rate correction", 0, 10000,
                                  &s.max_rate_adjustment_ppm) ||
        !audio_dialog_read_number(window, state->averaging_edit, L"Averaging window", 1, 60, &s.averaging_frames) ||
        !audio_dialog_read_number(window, state->recovery_limit_edit, L"Recovery threshold", 10, 500,
                                  &s.recovery_threshold_ms) ||
        !audio_dialog_read_number(window, state->resume_fade_edit, L"Resume fade", 0, 100, &s.resume_fade_ms))
        return 0;

    s.drift_correction_enabled = is_checked(state->drift_check);
    s.integral_correction_enabled = is_checked(state->integral_check);
    s.recovery_enabled = is_checked(state->recovery_check);
    s.realign_on_underrun = is_checked(state->realign_check);
    return 1;
}

LRESULT CALLBACK audio_settings_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_NCCREATE: {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        // Stores the state pointer that audio_dialog_run passed to CreateWindowExW. This message
        // comes before WM_CREATE, which already needs the state to build the controls.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 1;
    }
    case WM_CREATE: {
        AudioDialogState* state = state_of(window);
        // -1 makes CreateWindowExW destroy the window and return null, which audio_dialog_run
        // reports.
        if (state == nullptr)
            return -1;
        // WM_NCCREATE is answered above without DefWindowProcW, which would have stored the
        // caption, so the title is set here.
        SetWindowTextW(window, AUDIO_SETTINGS_TITLE);
        create_controls(window, state);
        audio_dialog_load_controls(state);
        return 0;
    }
    case WM_COMMAND: {
        AudioDialogState* state = state_of(window);
        switch (LOWORD(wparam)) {
        case IDC_AUDIO_LATENCY_ENABLED:
        case IDC_AUDIO_DRIFT_ENABLED:
        case IDC_AUDIO_RECOVERY:
            audio_dialog_update_enables(state);
            return 0;
        case IDC_AUDIO_DEFAULTS:
            if (state != nullptr) {
                // Changes only the window's copy and shows it; Cancel still leaves the shell's
                // settings as they were.
                settings_audio_defaults(&state->settings);
                audio_dialog_load_controls(state);
            }
            return 0;
        case IDC_AUDIO_OK:
            // Answers 0 for a null state too, so state can be used inside the branch. applied has
            // to be set before the window goes, because it is what tells audio_dialog_run that OK
            // was pressed and not Cancel or the close box.
            if (audio_dialog_apply(state, window)) {
                state->applied = 1;
                DestroyWindow(window);
            }
            return 0;
        case IDC_AUDIO_CANCEL:
            DestroyWindow(window);
            return 0;
        default:
            break;
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
        // Labels, and also read-only edits such as the diagnostics box, ask for their colours
        // here: wparam is the device context and lparam the control. Without a brush the system's
        // default colours are used.
        if (HBRUSH brush =
                app_window_colour_for_control(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam))) {
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_GETMINMAXINFO: {
        MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = app_dpi_scale(AUDIO_SETTINGS_WIDTH);
        info->ptMinTrackSize.y = app_dpi_scale(AUDIO_SETTINGS_HEIGHT);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// ------------------------------------------------------------------ running

// Captures the settings and statistics, pauses a running game, runs the
// window modally over the disabled main window, and on OK saves the settings
// and reopens the output; then gives the game or the focus back.
void audio_dialog_run(const AudioShell* shell)
{
    if (shell == nullptr || shell->settings == nullptr)
        return;
    // Taken before anything is paused or opened, since showing the window moves the focus.
    HWND focus = GetFocus();
    AudioDialogState state;
    // Zeroing leaves applied at 0 and the device name empty, so closing the window by any way but
    // OK changes nothing.
    std::memset(&state, 0, sizeof(state));
    state.settings = *shell->settings;
    // Has to come before the pause and before any restart: audio_close zeroes the statistics and
    // the device name along with the rest of the output.
    audio_get_stats(shell->output, &state.stats);
    if (shell->output != nullptr && shell->output->device_name[0] != L'\0') {
        const size_t length = wcsnlen(shell->output->device_name, AUDIO_DEVICE_NAME_CAPACITY - 1);
        std::wmemcpy(state.device_name, shell->output->device_name, length);
        state.device_name[length] = L'\0';
    }

    // Remembers that the pause was made here, so a game that the user had already paused is not
    // started again at the end.
    bool paused_here = false;
    if (shell_core(shell) != nullptr && !shell_paused(shell)) {
        if (shell->pause != nullptr)
            shell->pause(shell->user, L"Paused while Audio Settings is open.");
        paused_here = true;
    }

    // Laid out small enough for the screen while it is open.
    const uint32_t dpi_before = app_dpi_fit_window(AUDIO_SETTINGS_WIDTH, AUDIO_SETTINGS_HEIGHT, shell->main_window);
    // WM_CREATE runs inside this call and scales every control, so the fitted DPI must already be
    // set. The state lives on this function's stack and must outlast the window that points to it.
    HWND window = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, AUDIO_SETTINGS_CLASS_NAME,
                                  AUDIO_SETTINGS_TITLE, WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                                  app_dpi_scale(AUDIO_SETTINGS_WIDTH), app_dpi_scale(AUDIO_SETTINGS_HEIGHT),
                                  shell->main_window, nullptr,
                                  GetModuleHandleW(nullptr), &state);
    // Undoes what was done so far: the DPI goes back and a game paused here runs again.
    if (window == nullptr) {
        app_dpi_set(dpi_before);
        MessageBoxW(shell->main_window, L"Unable to open Audio Settings.", kMessageTitle, MB_OK | MB_ICONERROR);
        if (paused_here && shell->play != nullptr)
            shell->play(shell->user);
        return;
    }
    if (shell->center_window != nullptr)
        shell->center_window(shell->user, window, shell->main_window);
    // Remembered so that a main window which was already disabled, say by another modal window, is
    // not enabled at the end.
    const bool main_enabled = shell->main_window != nullptr && IsWindowEnabled(shell->main_window);
    if (shell->main_window != nullptr)
        EnableWindow(shell->main_window, FALSE);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
    SetFocus(first ? first : window);

    const ModalLoopHooks hooks = {shell->user, nullptr, shell->dialog_navigation};
    const ModalLoopEnd end = modal_loop_run(window, &hooks);
    // The fitted DPI was meant for this window alone; the rest of the program scales with the
    // earlier one again.
    app_dpi_set(dpi_before);

    if (main_enabled)
        EnableWindow(shell->main_window, TRUE);

    if (state.applied) {
        *shell->settings = state.settings;
        std::wstring why;
        const bool saved =
            settings_save_audio(shell->settings, shell->settings_on_file, shell->settings_path, &why) != 0;
        // What was applied is used whether or not it could be saved; a failed
        // restart has shown its own message box.
        const bool restarted = shell_core(shell) != nullptr && app_restart_audio(shell, 1);
        // Picks one status text, with a failed save first. If the save worked but the restart
        // failed, no branch matches and the error text that app_restart_audio put into the status
        // line stays there.
        if (!saved) {
            shell_status(shell,
                         (L"Audio settings changed, but the settings file could not be written. " + why).c_str());
        } else if (shell_core(shell) == nullptr) {
            shell_status(shell, L"Audio settings saved. They will be used when the game starts.");
        } else if (restarted && audio_is_open(shell->output)) {
            shell_status(shell, L"Audio settings applied.");
        } else if (!shell->settings->enabled) {
            shell_status(shell, L"Audio settings applied. Audio output is disabled.");
        }
    }

    // The core is asked for again because it may have gone while the window was open. Either the
    // game is started again or the focus is handed back, not both.
    if (paused_here && shell_core(shell) != nullptr) {
        if (shell->play != nullptr)
            shell->play(shell->user);
    } else if (shell->restore_focus != nullptr) {
        shell->restore_focus(shell->user, focus);
    }
    modal_loop_repost_quit(&end);
}

// ---------------------------------------------------------------- the glue

void app_stop_audio(const AudioShell* shell)
{
    if (shell == nullptr)
        return;
    // The output is closed first, then the core's queue is cleared, so frames made for the closed
    // output are not left over for a later one.
    audio_close(shell->output);
    StaticCore* core = shell_core(shell);
    if (core != nullptr)
        core_clear_audio_queue(core);
}

// Returns 1 when the output is in the state the settings ask for: opened, or closed because audio
// is disabled or there is no core. Returns 0 for a null shell or a failed opening, whose error
// goes to the status line and, with show_box, into a message box.
int app_restart_audio(const AudioShell* shell, int show_box)
{
    if (shell == nullptr)
        return 0;
    // Runs before every other check, so no old output is left open even when no new one follows.
    audio_close(shell->output);
    StaticCore* core = shell_core(shell);
    if (core == nullptr)
        return 1;
    core_clear_audio_queue(core);
    if (shell->settings != nullptr && !shell->settings->enabled)
        return 1;
    wchar_t error[512] = {};
    if (audio_open(shell->output, shell->settings, shell->main_window, error, 512))
        return 1;
    // The opener's text is preferred because it names the step that failed; the general sentence
    // is for a failure that left the buffer empty.
    const wchar_t* text = error[0] != L'\0' ? error : L"Unable to start audio output.";
    shell_status(shell, text);
    if (show_box)
        MessageBoxW(shell->main_window, text, kAudioBoxTitle, MB_OK | MB_ICONWARNING);
    return 0;
}
