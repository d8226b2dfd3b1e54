// The scale of every window: the program is system-DPI aware (its manifest
// says so), so all its windows share one DPI, the screen's. Rectangles and
// font sizes are written for 96 dpi and scaled here to that DPI, so a text
// keeps fitting its control at 120 or 144 dpi.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>

// The DPI windows are laid out for: the one set with app_dpi_set, else the
// screen's (96 when it cannot be read).
uint32_t app_dpi();
// Lay the windows made from now on out for dpi (0: the screen's again).
// Fonts made for an earlier DPI stay valid for the windows that use them.
void app_dpi_set(uint32_t dpi);
// A length written for 96 dpi, scaled to app_dpi() (rounded to nearest).
int app_dpi_scale(int length);
// The font of the tool windows' controls: the default GUI font's face at
// 8 points for app_dpi(). Made once per DPI and kept for the whole run.
HFONT app_dpi_control_font();
// A "Segoe UI" font of the given points and weight for app_dpi(); the caller
// deletes it.
HFONT app_dpi_make_font(int points, int weight);
