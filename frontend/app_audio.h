// The shell's side of the audio output's glue: the AudioShell table through
// which the Audio Settings window and app_stop_audio / app_restart_audio
// reach the shell state and the shared window functions.
#pragma once

struct AudioShell;

// The table for the current shell state (its main window as it is now).
const AudioShell* app_audio_shell();
