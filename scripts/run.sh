#!/usr/bin/env bash
# Builds the Windows program (mingw-w64, build/windows) and starts it under
# Wine. Installs what is missing first (scripts/setup.sh).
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
cmake --build "$dir" -j "$(nproc)"

program=$dir/Portavel.exe

exec wine "$program"
