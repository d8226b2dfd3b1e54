// Driving a modal tool window from inside its own message loop: a script of
// steps run one per tick of a thread timer (so each step runs in whatever
// loop is running, the window's or a message box's), the message box the
// code under test opens, and the check of a window's controls against a
// table of ids, texts, rectangles and kinds.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "frontend/app_dpi.h"

namespace window_script {

// A step answers false to be tried again on the next tick. A step that opens
// a modal loop (a message box) lets the following steps run inside it. When
// the steps do not finish within about ten seconds, every message box is
// answered and the window of window_class destroyed, so the loop ends.
// must_finish false lets the body end before every step ran (a step that
// answers a box the code under test may not open).
struct Script {
    std::vector<std::function<bool()>> steps;
    const wchar_t* window_class = nullptr;
    bool must_finish = true;
    size_t next = 0;
    int ticks = 0;
    bool timed_out = false;
};

inline Script*& current_script()
{
    static Script* script = nullptr;
    return script;
}

inline void CALLBACK script_tick(HWND, UINT, UINT_PTR, DWORD)
{
    Script* script = current_script();
    if (!script || script->next >= script->steps.size()) {
        return;
    }
    if (++script->ticks > 1000) {
        script->timed_out = true;
        if (HWND box = FindWindowW(L"#32770", nullptr)) {
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        if (HWND window = script->window_class ? FindWindowW(script->window_class, nullptr) : nullptr) {
            DestroyWindow(window);
        }
        script->next = script->steps.size();
        return;
    }
    size_t index = script->next++;
    if (!script->steps[index]() && script->next == index + 1) {
        script->next = index;
    }
}

// Runs the steps while body runs (body holds the modal loop).
inline void run_scripted(Script& script, const std::function<void()>& body)
{
    current_script() = &script;
    UINT_PTR timer = SetTimer(nullptr, 0, 10, script_tick);
    body();
    KillTimer(nullptr, timer);
    current_script() = nullptr;
    EXPECT_FALSE(script.timed_out) << "step " << script.next << " never finished";
    if (script.must_finish) {
        EXPECT_EQ(script.next, script.steps.size()) << "the window closed before every step ran";
    }
}

// A step that waits for a message box titled title, keeps its text and
// answers OK.
inline std::function<bool()> dismiss_box(const wchar_t* title, std::vector<std::wstring>* texts)
{
    return [title, texts] {
        HWND box = FindWindowW(L"#32770", title);
        if (!box) {
            return false;
        }
        wchar_t text[1024] = {};
        GetWindowTextW(GetDlgItem(box, 0xFFFF), text, 1024);
        texts->push_back(text);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return true;
    };
}

// A step that runs check on the open window of class_name.
inline std::function<bool()> with_window(const wchar_t* class_name, std::function<void(HWND)> check)
{
    return [class_name, check] {
        HWND window = FindWindowW(class_name, nullptr);
        if (!window) {
            return false;
        }
        check(window);
        return true;
    };
}

// A step that clicks a button of the open window of class_name.
inline std::function<bool()> click(const wchar_t* class_name, int id)
{
    return with_window(class_name, [id](HWND window) {
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
    });
}

// A step that types path into the file name box of the open Open dialog (an
// edit in a combo box), then chooses Open.
inline std::function<bool()> open_file(const std::wstring& path)
{
    return with_window(L"#32770", [path](HWND dialog) {
        HWND name = GetDlgItem(dialog, 1148);
        HWND inner = FindWindowExW(name, nullptr, L"ComboBox", nullptr);
        HWND edit = FindWindowExW(inner ? inner : name, nullptr, L"Edit", nullptr);
        SetWindowTextW(edit ? edit : name, path.c_str());
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
}

// A step that waits until no message box is open.
inline std::function<bool()> box_gone()
{
    return [] { return FindWindowW(L"#32770", nullptr) == nullptr; };
}

// NUMBER is a number edit, DIAGNOSTICS a read-only multi-line edit.
enum ControlKind { LABEL, CENTRED_LABEL, GROUP, LIST, CHECK, PUSH, DEFAULT_PUSH, NUMBER, DIAGNOSTICS };

struct ControlRow {
    ControlKind kind;
    int id;
    std::wstring text;  // compared unless it is "*"
    int x, y, width, height;
    bool visible = true;  // the control's own WS_VISIBLE
};

inline std::wstring text_of(HWND window)
{
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

// Every child of window in creation (tab) order against the rows: class,
// id, text, rectangle in client coordinates, visibility (its own, so that a
// window not shown can be checked too), tab stop, kind and the controls'
// font. A drop-down list's height is that of its list, which the window
// system sizes in its own way, so it is not compared.
inline void expect_controls(HWND window, const std::vector<ControlRow>& rows)
{
    const HGDIOBJ font = app_dpi_control_font();
    size_t index = 0;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++index) {
        ASSERT_LT(index, rows.size()) << "more controls than the table";
        const ControlRow& row = rows[index];
        SCOPED_TRACE(::testing::Message() << "control " << index << " id " << row.id);
        wchar_t class_name[32] = {};
        GetClassNameW(child, class_name, 32);
        const wchar_t* expected_class = row.kind == LABEL || row.kind == CENTRED_LABEL ? L"Static"
                                        : row.kind == LIST                             ? L"ComboBox"
                                        : row.kind == NUMBER || row.kind == DIAGNOSTICS ? L"Edit"
                                                                                        : L"Button";
        EXPECT_EQ(_wcsicmp(class_name, expected_class), 0);
        EXPECT_EQ(GetDlgCtrlID(child), row.id);
        if (row.text != L"*") {
            EXPECT_EQ(text_of(child), row.text);
        }
        RECT r = {};
        GetWindowRect(child, &r);
        MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, row.x);
        EXPECT_EQ(r.top, row.y);
        EXPECT_EQ(r.right - r.left, row.width);
        if (row.kind != LIST) {
            EXPECT_EQ(r.bottom - r.top, row.height);
        }
        EXPECT_EQ(reinterpret_cast<HGDIOBJ>(SendMessageW(child, WM_GETFONT, 0, 0)), font);
        LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
        LONG_PTR ex_style = GetWindowLongPtrW(child, GWL_EXSTYLE);
        EXPECT_EQ((style & WS_VISIBLE) != 0, row.visible);
        bool tab_stop = row.kind != LABEL && row.kind != CENTRED_LABEL && row.kind != GROUP;
        EXPECT_EQ((style & WS_TABSTOP) != 0, tab_stop);
        switch (row.kind) {
        case CENTRED_LABEL: EXPECT_EQ(style & SS_TYPEMASK, SS_CENTER); break;
        case GROUP: EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX); break;
        case CHECK: EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX); break;
        case PUSH: EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON); break;
        case DEFAULT_PUSH: EXPECT_EQ(style & BS_TYPEMASK, BS_DEFPUSHBUTTON); break;
        // Only a list's type shows: the combo box hands its scroll bar and
        // client edge to its list (Wine clears them from the box's own
        // styles).
        case LIST: EXPECT_EQ(style & 0x3, CBS_DROPDOWNLIST); break;
        case NUMBER:
            EXPECT_TRUE(style & ES_NUMBER);
            EXPECT_TRUE(style & ES_AUTOHSCROLL);
            EXPECT_TRUE(ex_style & WS_EX_CLIENTEDGE);
            break;
        case DIAGNOSTICS:
            EXPECT_EQ(style & (ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL),
                      ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL);
            EXPECT_TRUE(ex_style & WS_EX_CLIENTEDGE);
            break;
        case LABEL: break;
        }
    }
    EXPECT_EQ(index, rows.size());
}

// The "key=value" lines of one section of a settings file.
inline std::vector<std::wstring> section_lines(const std::wstring& path, const wchar_t* section)
{
    std::vector<wchar_t> buffer(16384);
    DWORD length = GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
    std::vector<std::wstring> lines;
    for (DWORD i = 0; i < length;) {
        std::wstring line(&buffer[i]);
        if (line.empty()) {
            break;
        }
        i += static_cast<DWORD>(line.size()) + 1;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace window_script
