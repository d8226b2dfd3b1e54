// The colours of static texts and check boxes (see app_colours.h).
#include "frontend/app_colours.h"

#include <cwchar>

HBRUSH app_window_colour_for_control(HWND control, HDC dc)
{
    wchar_t class_name[16] = {};
    if (!control || !dc || !GetClassNameW(control, class_name, 16)) {
        return nullptr;
    }
    if (_wcsicmp(class_name, L"Static") != 0 && _wcsicmp(class_name, L"Button") != 0) {
        return nullptr;
    }
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
}
