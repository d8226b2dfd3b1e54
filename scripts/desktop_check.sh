#!/usr/bin/env bash
# Whether the services a run under Wine needs answer: an X display for its
# windows, a PulseAudio server for its sound. Each one missing is said in a
# line "skipped: ..." with the command that starts it, and the exit code is
# 77 (the tests' skip code); when all answer, COMMAND runs in place of this
# script (without one the exit code is 0).
#
#   bash scripts/desktop_check.sh [display] [sound] [-- COMMAND...]
set -u

display_start='Xvfb :99 -screen 0 1280x1024x24 -nolisten tcp & export DISPLAY=:99'
sound_start='pulseaudio -n --start --exit-idle-time=-1 -L module-native-protocol-unix -L module-null-sink'

# display_answers: whether the X server DISPLAY names accepts a connection
# (its local socket, or its TCP port for host:N).
display_answers() {
  local display=${DISPLAY:-}
  [[ -n "$display" ]] || return 1
  local host=${display%%:*} number=${display#*:}
  number=${number%%.*}
  [[ "$number" =~ ^[0-9]+$ ]] || return 1
  if [[ -z "$host" || "$host" == unix ]]; then
    [[ -S /tmp/.X11-unix/X$number ]]
  else
    timeout 3 bash -c "exec 3<>/dev/tcp/$host/$((6000 + number))" 2>/dev/null
  fi
}

missing=0
while [[ $# -gt 0 && "$1" != -- ]]; do
  case $1 in
    display)
      if ! display_answers; then
        if [[ -z "${DISPLAY:-}" ]]; then
          why="DISPLAY is empty"
        else
          why="DISPLAY=$DISPLAY does not answer"
        fi
        echo "skipped: no X display for Wine's windows ($why); start one: $display_start"
        missing=1
      fi
      ;;
    sound)
      if ! command -v pactl >/dev/null 2>&1; then
        echo "skipped: no way to reach a sound server (pactl is not installed); run: bash scripts/setup.sh"
        missing=1
      elif ! timeout 5 pactl info >/dev/null 2>&1; then
        where=${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER does not answer}
        echo "skipped: no PulseAudio server for Wine's sound (${where:-none is running}); start one: $sound_start"
        missing=1
      fi
      ;;
    *)
      echo "desktop_check: unknown service $1 (display or sound)" >&2
      exit 2
      ;;
  esac
  shift
done
[[ $missing -eq 0 ]] || exit 77
[[ $# -gt 0 ]] || exit 0
shift
exec "$@"
