#!/usr/bin/env bash
# scripts/desktop_check.sh, which the tests and benchmarks under Wine run
# first: a service that does not answer is a skip (exit code 77) whose line
# names it and the command that starts it; with all there the command runs
# in its place, with its own exit code.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check=$root/scripts/desktop_check.sh
failures=0
# No X server has this display number here (and no host answers on it).
absent_display=:987

# name|environment (NAME=VALUE, or -NAME to unset)|arguments|exit code|the
# whole output (an extended regular expression)
cases=(
  "no DISPLAY|-DISPLAY|display -- echo ran|77|^skipped: no X display for Wine's windows \(DISPLAY is empty\); start one: Xvfb :99 -screen 0 1280x1024x24 -nolisten tcp & export DISPLAY=:99$"
  "a display that does not answer|DISPLAY=$absent_display|display -- echo ran|77|^skipped: no X display for Wine's windows \(DISPLAY=$absent_display does not answer\); start one: Xvfb"
  "a display on a host that does not answer|DISPLAY=127.0.0.1$absent_display|display|77|DISPLAY=127.0.0.1$absent_display does not answer"
  "a sound server that does not answer|PULSE_SERVER=unix:/nonexistent/native|sound -- echo ran|77|^skipped: no PulseAudio server for Wine's sound \(PULSE_SERVER=unix:/nonexistent/native does not answer\); start one: pulseaudio -n --start --exit-idle-time=-1 -L module-native-protocol-unix -L module-null-sink$"
  "both missing, each said|-DISPLAY PULSE_SERVER=unix:/nonexistent/native|display sound -- echo ran|77|^skipped: no X display.*"$'\n'"skipped: no PulseAudio server"
  "nothing asked: the command runs|-DISPLAY|-- bash -c 'echo ran; exit 3'|3|^ran$"
  "nothing asked and no command|-DISPLAY||0|^$"
  "an unknown service|-DISPLAY|printer -- echo ran|2|unknown service printer"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name environment arguments code says <<<"$entry"
  settings=()
  for setting in $environment; do
    if [[ $setting == -* ]]; then
      settings+=(-u "${setting#-}")
    else
      settings+=("$setting")
    fi
  done
  output=$(eval "env ${settings[*]} bash '$check' $arguments" 2>&1)
  status=$?
  if [[ $status -ne $code ]]; then
    echo "desktop_check_test: $name: exit code $status, expected $code; output: $output" >&2
    failures=$((failures + 1))
  elif ! [[ $output =~ $says ]]; then
    echo "desktop_check_test: $name: the output does not match /$says/: $output" >&2
    failures=$((failures + 1))
  fi
done
[[ $failures -eq 0 ]] || exit 1
echo "desktop_check_test: ${#cases[@]} cases ok"
