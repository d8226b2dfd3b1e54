// The access keys of every menu and every window, read from the real menu
// bar and the real windows as their commands open them: within one menu or
// one window no two texts share a key, except the ones this table keeps,
// whose texts are the program's own as they stand. The main window's keys are
// its toolbar's and its menu bar's together: Alt with a letter reaches both
// (the Browse button reads Run once a ROM is chosen). A label's key, pressed
// in the window's own loop, moves the focus to the control the label names.
#include "app_fixture.h"
#include "window_script.h"

#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/app_audio.h"
#include "frontend/app_dialogs.h"
#include "frontend/app_information.h"
#include "frontend/app_snapshot.h"
#include "frontend/app_welcome.h"
#include "frontend/audio_settings_window.h"
#include "frontend/bindings_window.h"
#include "frontend/settings_window.h"

using namespace app_test;
using namespace window_script;

namespace {

// The key of a text: the character after its first lone '&' ("&&" is a
// literal ampersand), upper-cased; 0 when it has none. A menu item's
// shortcut after the tab is not part of it.
wchar_t access_key(const std::wstring& text)
{
    const std::wstring label = text.substr(0, text.find(L'\t'));
    for (size_t i = 0; i + 1 < label.size(); ++i) {
        if (label[i] == L'&') {
            if (label[i + 1] != L'&') {
                return static_cast<wchar_t>(std::towupper(label[i + 1]));
            }
            ++i;
        }
    }
    return 0;
}

// Texts by key, for the keys two or more texts share.
using Collisions = std::map<wchar_t, std::multiset<std::wstring>>;

Collisions collisions_of(const std::vector<std::wstring>& texts)
{
    Collisions all;
    for (const std::wstring& text : texts) {
        if (wchar_t key = access_key(text)) {
            all[key].insert(text);
        }
    }
    Collisions shared;
    for (const auto& [key, with_key] : all) {
        if (with_key.size() > 1) {
            shared[key] = with_key;
        }
    }
    return shared;
}

std::vector<std::wstring> menu_texts(HMENU menu)
{
    std::vector<std::wstring> texts;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        if (GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION) > 0) {
            texts.push_back(text);
        }
    }
    return texts;
}

// The texts of a window's children that can carry a key: buttons of every
// kind, and static texts that do not show '&' as it is.
std::vector<std::wstring> window_texts(HWND window)
{
    std::vector<std::wstring> texts;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[32] = {};
        GetClassNameW(child, kind, 32);
        const bool button = _wcsicmp(kind, L"Button") == 0;
        const bool label = _wcsicmp(kind, L"Static") == 0 && !(GetWindowLongW(child, GWL_STYLE) & SS_NOPREFIX);
        if (button || label) {
            texts.push_back(window_text(child));
        }
    }
    return texts;
}

// The keys of a window's labels (static texts that show their key, and
// group boxes) in creation order.
std::vector<wchar_t> label_keys(HWND window)
{
    std::vector<wchar_t> keys;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[32] = {};
        GetClassNameW(child, kind, 32);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        const bool label = (_wcsicmp(kind, L"Static") == 0 && !(style & SS_NOPREFIX)) ||
                           (_wcsicmp(kind, L"Button") == 0 && (style & BS_TYPEMASK) == BS_GROUPBOX);
        if (label && IsWindowVisible(child)) {
            if (wchar_t key = access_key(window_text(child))) {
                keys.push_back(key);
            }
        }
    }
    return keys;
}

// Alt with a letter as the keyboard sends it to the focused control; the
// loop's translation turns it into the character the dialog keys act on.
void press_alt(wchar_t key)
{
    const LPARAM alt_down = (1 << 29) | (MapVirtualKeyW(key, MAPVK_VK_TO_VSC) << 16) | 1;
    PostMessageW(GetFocus(), WM_SYSKEYDOWN, key, alt_down);
}

// A key pressed and the id of the control that has the focus after it.
using Presses = std::vector<std::pair<wchar_t, int>>;

class AccessKeysTest : public AppWindowTest {
protected:
    void SetUp() override
    {
        AppWindowTest::SetUp();
        ShowWindow(main(), SW_SHOW);
        pump();
    }

    // The texts of a modal tool window, read inside its own loop; then,
    // from its first control on, each label's key pressed in turn there,
    // with where the focus went.
    struct Modal {
        std::vector<std::wstring> texts;
        Presses presses;
    };
    Modal modal_window(const wchar_t* class_name, const std::function<void()>& open)
    {
        Modal seen;
        std::vector<wchar_t> keys;
        bool pressed = false;
        Script script;
        script.window_class = class_name;
        script.steps = {with_window(class_name,
                                    [&](HWND window) {
                                        seen.texts = window_texts(window);
                                        keys = label_keys(window);
                                        SetFocus(GetNextDlgTabItem(window, nullptr, FALSE));
                                    }),
                        [&] {
                            HWND window = FindWindowW(class_name, nullptr);
                            if (!window) {
                                return true;
                            }
                            if (pressed) {
                                seen.presses.push_back({keys[seen.presses.size()], GetDlgCtrlID(GetFocus())});
                            }
                            if (seen.presses.size() == keys.size()) {
                                DestroyWindow(window);
                                return true;
                            }
                            press_alt(keys[seen.presses.size()]);
                            pressed = true;
                            return false;
                        }};
        run_scripted(script, open);
        return seen;
    }
};

TEST_F(AccessKeysTest, EveryMenuAndWindowHasUniqueKeysButTheKeptPairs)
{
    struct Place {
        std::string what;
        std::vector<std::wstring> texts;
        Collisions kept;
        Presses presses;           // each label's key pressed in turn, and the control then focused
        Presses expected = {};
    };
    std::vector<Place> places;

    const std::vector<std::wstring> bar = menu_texts(g_shell.menu);
    places.push_back({"File menu", menu_texts(GetSubMenu(g_shell.menu, 0)), {{L'R', {L"&Run\tF7", L"&Reset ROM"}}}, {}});
    places.push_back({"Settings menu",
                      menu_texts(GetSubMenu(g_shell.menu, 1)),
                      {{L'A', {L"&Audio Settings...\tF6", L"&Auto-Run at Startup", L"&About"}}},
                      {}});
    // The windows of the main loop have no labels with keys: any found is
    // listed as a press that went nowhere.
    const auto no_labels = [](HWND window) {
        Presses found;
        for (wchar_t key : label_keys(window)) {
            found.push_back({key, 0});
        }
        return found;
    };
    const auto main_window = [&](const wchar_t* path) {
        SetWindowTextW(g_shell.rom_path_edit, path);
        app_update_command_states();
        std::vector<std::wstring> texts = window_texts(main());
        texts.insert(texts.end(), bar.begin(), bar.end());
        return texts;
    };
    places.push_back({"main window", main_window(L""), {}, no_labels(main())});
    places.push_back({"main window with a ROM chosen", main_window(L"C:\\rom.sfc"), {}, no_labels(main())});
    SetWindowTextW(g_shell.rom_path_edit, L"");
    app_update_command_states();
    const auto modal_place = [&](const char* what, const wchar_t* class_name, const std::function<void()>& open,
                                 Collisions kept, Presses expected) {
        Modal seen = modal_window(class_name, open);
        places.push_back({what, seen.texts, kept, seen.presses, expected});
    };
    modal_place("Settings", SETTINGS_WINDOW_CLASS_NAME, [] { app_run_settings_dialog(); }, {}, {});
    modal_place("Controller Bindings", BINDINGS_WINDOW_CLASS_NAME, [] { app_run_bindings_dialog(); }, {}, {});
    // Output rate and Resampler share R: the second press goes on to the
    // second label.
    modal_place("Audio Settings", AUDIO_SETTINGS_CLASS_NAME, [] { audio_dialog_run(app_audio_shell()); },
                {{L'R', {L"Output &rate:", L"&Resampler:"}}},
                {{L'D', 2003}, {L'V', 2004}, {L'R', 2009}, {L'R', 2010}, {L'F', 2022}, {L'P', 2011}});
    load_core_paused();
    modal_place("Save Snapshot", L"BrackwynStaticRecompSnapshotWindow", [] { snapshot_window_run(1); }, {}, {});
    modal_place("Load Snapshot", L"BrackwynStaticRecompSnapshotWindow", [] { snapshot_window_run(0); }, {}, {});
    app_show_welcome(0);
    ASSERT_NE(g_shell.welcome_window, nullptr);
    places.push_back({"Welcome", window_texts(g_shell.welcome_window), {}, no_labels(g_shell.welcome_window)});
    DestroyWindow(g_shell.welcome_window);
    SendMessageW(main(), WM_COMMAND, CMD_ABOUT, 0);
    ASSERT_NE(g_shell.information_window, nullptr);
    places.push_back({"About", window_texts(g_shell.information_window), {}, no_labels(g_shell.information_window)});

    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        EXPECT_FALSE(place.texts.empty());
        EXPECT_EQ(collisions_of(place.texts), place.kept);
        EXPECT_EQ(place.presses, place.expected);
    }
}

}  // namespace
