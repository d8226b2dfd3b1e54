#!/usr/bin/env bash
# Builds the Windows program (mingw-w64, build/windows) and starts it under
# Wine. Installs what is missing first (scripts/setup.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh

build=$root/build
dir=$build/windows
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DPORTAVEL_WINEPREFIX="$build/wineprefix" >/dev/null
cmake --build "$dir" -j "$(nproc)"

program=$dir/Portavel.exe

export WINEPREFIX=$build/wineprefix
export WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$WINEPREFIX"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" wineboot -i
fi
exec wine "$program"
