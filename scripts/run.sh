#!/usr/bin/env bash
# Builds the Windows program (mingw-w64, build/windows) and starts it under
# Wine. Installs what is missing first (scripts/setup.sh). Wine shows its
# windows on an X display, so one is needed (DISPLAY); the program runs in a
# Wine prefix of its own (build/program-prefix), not in the tests' prefix
# with its test settings.
#
#   bash scripts/run.sh [IMAGE]
#
# IMAGE: the user's ROM image; the program is recompiled from it and accepts
# only that image (the build refuses an image that is not the supported one).
# Without it the build keeps the image it was last given, or, never given
# one, links the empty program, which refuses every ROM.
set -euo pipefail

image_option=()
if [[ $# -gt 1 ]]; then
  echo "usage: bash scripts/run.sh [IMAGE]" >&2
  exit 2
fi
if [[ $# -eq 1 ]]; then
  if [[ ! -f "$1" ]]; then
    echo "run.sh: no such image: $1" >&2
    exit 2
  fi
  image_option=(-DPORTAVEL_IMAGE="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")")
fi

# Without a display Wine cannot open the window and ends without a word (its
# messages are off), so say so before anything is built.
if [[ -z "${DISPLAY:-}" ]]; then
  cat >&2 <<'MESSAGE'
run.sh: Portavel needs an X display, and none is set (DISPLAY is empty).
Run this command in a terminal of your graphical desktop session, or over
"ssh -X" from a machine with an X server; Wine shows the program's window there.
MESSAGE
  exit 1
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh

build=$root/build
dir=$build/windows

# The prefix comes first: a build from an image runs the sound program's
# generator under Wine.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$WINEPREFIX"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" wineboot -i
fi
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DPORTAVEL_WINEPREFIX="$build/wineprefix" "${image_option[@]}" >/dev/null
# The program alone: the tests are built by scripts/test.sh.
cmake --build "$dir" -j "$(nproc)" --target Portavel

program=$dir/Portavel.exe

# The program's own prefix: a window manager manages its windows and a crash
# shows Wine's dialog, as on a user's desktop.
export WINEPREFIX=$build/program-prefix
mkdir -p "$WINEPREFIX"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" wineboot -i
fi
status=0
wine "$program" || status=$?
if [[ $status -ne 0 ]]; then
  echo "run.sh: Wine ended with $status on display $DISPLAY; run with WINEDEBUG=err+all to see why." >&2
fi
exit $status
