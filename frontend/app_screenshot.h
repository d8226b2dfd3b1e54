// The shell's screenshot command: F8 and Capture Game Frame over the shell
// state, with the outcome on the status line.
#pragma once

// F8: capture the current game frame (the whole client area in the
// borderless game view).
void screenshot_capture();
