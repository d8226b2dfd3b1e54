// Frame pacing, stepping and presentation: the PAL frame period against the
// performance counter with one waitable timer, one frame of the static core
// per due tick, the audio pumps around it, and the presentation frame painted
// into the main window.
//
// Both pacing modes: PAL-locked with its resync, and audio-paced
// (PalFrameLock 0) deciding from the live audio queue; the frame step with
// the pad word, the audio pumps and the fail-closed hand-off; the paint with
// the IntegerScale rule; and the frame statistics: both frame rates over
// one-second windows, the FPS title and a line of audio-runtime.log at most
// once a second.
#pragma once

#include <windows.h>

#include <cstdint>

struct StaticCore;

// Run by the message loop when the frame timer is signalled.
void frame_tick();
// One frame of the current core; false after a fail-closed stop.
bool frame_step();
// The CoreAudioCallback given to core_run_frame; user is the AudioOutput.
void frame_audio_callback(StaticCore* core, void* user);
// Restart pacing from now.
void frame_reset_deadline();
// Set the frame timer for the pacing deadline (a window timer stands in when
// it cannot be set); false when neither can be set.
bool frame_arm_timer();
// Once per stepped frame: the frame rates, the title and the log line.
void frame_update_statistics();
// The main window's WM_PAINT.
void frame_paint(HWND window);
// The text the picture area shows where there is no picture, following the
// state: Browse while no ROM is chosen, Run once one is and none is loaded;
// null in the game view and while a ROM loads.
const wchar_t* frame_prompt();
// The running title, with a core loaded and the game not paused; with
// ShowFpsCounter it carries the painted frames per second.
void frame_update_title();

// Start the frame statistics afresh for a new core or a reset: the
// one-second window, the painted count, both rates and the last painted
// frame number (the log's time and the pacing counters run on).
void frame_clear_statistics();

// The picture's rectangle inside a picture area of width x height for the
// IntegerScale setting (0 the 4:3 fit, 1 ... 4 the largest integer scale up
// to it that fits).
struct FramePicture {
    int x, y, width, height;
};
FramePicture frame_picture_rect(int area_width, int area_height, int32_t integer_scale);
