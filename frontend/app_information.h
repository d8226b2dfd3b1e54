// The Information window: a read-only text with a Close button, modeless and
// served by the main message loop. It shows the About text and the error
// report after a fail-closed stop (see app_failure.h).
#pragma once

#include <windows.h>

#include <cstdint>

struct InformationState;

inline constexpr wchar_t APP_INFORMATION_CLASS[] = L"BrackwynStaticRecompInformationWindow";
inline constexpr int32_t APP_INFORMATION_TEXT_ID = 5300;
inline constexpr int32_t APP_INFORMATION_CLOSE_ID = 5301;

// Open the Information window with title and text (the caller keeps text
// alive while the window is open), width x height; when it is open already,
// only raise it (title and text stay).
void app_show_information(const wchar_t* title, const wchar_t* text, int width, int height);
LRESULT CALLBACK information_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Place the text and Close for the window's client size.
void app_information_layout(HWND window, InformationState* state);
