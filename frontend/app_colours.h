// The colours of static texts and check boxes: they paint with the
// background of the window they sit on (the tool windows' window colour),
// not the grey of a dialog.
//
// UI thread only.
#pragma once

#include <windows.h>

// WM_CTLCOLORSTATIC of a window with the window colour as its background:
// for a static text, a check box or a group box, the DC's background set to
// that colour and its brush returned; null for any other control (a
// read-only edit keeps its own look), which then gets default processing.
HBRUSH app_window_colour_for_control(HWND control, HDC dc);
