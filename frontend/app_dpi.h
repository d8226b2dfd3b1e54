// The scale of every window and the room it has: the program is system-DPI aware (its manifest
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
// The work area windows are placed in: the one set with
// app_dpi_set_work_area, else that of the monitor nearest window (the
// primary monitor's for null; the whole screen when no monitor can be read).
RECT app_dpi_work_area(HWND window);
// Place and fit the windows in work from now on (null: each monitor's own
// again); lets one screen stand for the screens of other sizes.
void app_dpi_set_work_area(const RECT* work);
// The DPI at which a window of width x height (written for 96 dpi, its frame
// included) fits inside a work area of work_width x work_height: app_dpi(),
// or lower, in steps of 12 dpi, when the window would not fit at it.
uint32_t app_dpi_fitting(int width, int height, int work_width, int work_height);
// Before a tool window of width x height opens over owner: lays the windows
// made from now on out at app_dpi_fitting for owner's work area, so that all
// of it is on the screen. Answers what app_dpi_set takes to undo this once
// the window has closed.
uint32_t app_dpi_fit_window(int width, int height, HWND owner);
