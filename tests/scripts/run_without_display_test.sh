#!/usr/bin/env bash
# scripts/run.sh without an X display: it stops at once, before building
# anything, with exit code 1 and a message that says what is missing and how
# to get it.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
output=$(env -u DISPLAY bash "$root/scripts/run.sh" 2>&1)
status=$?
fail() {
  echo "run_without_display_test: $1" >&2
  echo "--- output:" >&2
  echo "$output" >&2
  exit 1
}
[[ $status -eq 1 ]] || fail "exit code $status, expected 1"
grep -q "needs an X display, and none is set (DISPLAY is empty)" <<<"$output" || fail "no word of the display"
grep -q "graphical desktop session" <<<"$output" || fail "no word of how to get one"
echo "run_without_display_test: ok"
