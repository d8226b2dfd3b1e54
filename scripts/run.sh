#!/usr/bin/env bash
# Builds the Windows program (mingw-w64, build/program) and starts it under
# Wine. Installs what the program's build and Wine need first, when missing
# (scripts/setup.sh --program: not the tests' tool-chain). Wine shows its
# windows on an X display, so one is needed (DISPLAY); the program runs in a
# Wine prefix of its own (build/program-prefix), not in the tests' prefix
# with its test settings. A build from an image also makes build/wineprefix,
# where the build runs the sound program's generator under Wine.
#
#   bash scripts/run.sh [IMAGE]
#
# IMAGE: the user's ROM image; the program is recompiled from it. The image
# is judged first, before anything of the program is compiled: one that is
# not the supported program (a path that is not a file, another size, one
# the analysis cannot finish, other pages of code) is refused with one line
# saying what was found and what to do, then its report's path, and
# forgotten (scripts/image_check.sh). An image
# that is the program but whose figures differ from the project's data in
# places is built, and the differences are reported. Without IMAGE the build
# takes the last image that was accepted, or, never given one, links the
# empty program, which refuses every ROM.
set -euo pipefail

if [[ $# -gt 1 ]]; then
  echo "usage: bash scripts/run.sh [IMAGE]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/image_check.sh"
build=$root/build
# The program's own build tree; the tests' Windows build (build/windows) is
# another, so neither takes the other's image.
dir=$build/program
# The recompiler's report of the image, where the build writes it.
report=$dir/recompiler/generated/portavel_image_program/figures.report
image=""
if [[ $# -eq 1 ]]; then
  # What is not a regular file is refused before anything reads it.
  if ! image_check_file "$1" "$report"; then
    echo "run.sh: nothing was built from $1" >&2
    exit 1
  fi
  image="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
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

cd "$root"

bash scripts/setup.sh --program

# The last image whose program was accepted, kept outside CMake's cache so
# that a refused one is never kept.
accepted_file=$dir/accepted-image
if [[ -z "$image" && -f "$accepted_file" ]]; then
  image=$(cat "$accepted_file")
  if [[ ! -f "$image" ]]; then
    echo "run.sh: the image last built, $image, is gone; building without an image" >&2
    image=""
  fi
fi

# A new prefix is made on a server of its own, which is let end before
# anything runs in it: the server that made a prefix keeps a second set of
# Wine's services, and programs run on it are slow.
export WINEDEBUG=${WINEDEBUG:--all}
make_prefix() {
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "run.sh: making the Wine prefix $WINEPREFIX (the first time only, about a minute)"
    mkdir -p "$WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" wineboot -i
    wineserver -w 2>/dev/null || true
  fi
}
configure() {
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DPORTAVEL_WINEPREFIX="$build/wineprefix" -DPORTAVEL_IMAGE="$1" >/dev/null
}
echo "run.sh: configuring the program's build in $dir"
configure "$image"

# The image is judged before anything else is built: the recompiler (for
# the build machine) and its analysis of the image alone.
if [[ -n "$image" ]]; then
  check_log=$dir/image-check.log
  echo "run.sh: checking $image against the supported program (the first time, the recompiler is built for it: about a minute)"
  if ! cmake --build "$dir" -j "$(nproc)" --target portavel_image_program_check >"$check_log" 2>&1; then
    image_check_show "$check_log"
    # Forget the refused image: the next run without an argument builds the
    # last one accepted, or none.
    previous=""
    if [[ -f "$accepted_file" && "$(cat "$accepted_file")" != "$image" ]]; then
      previous=$(cat "$accepted_file")
    else
      rm -f "$accepted_file"
    fi
    configure "$previous" || true
    echo "run.sh: nothing was built from $image" >&2
    exit 1
  fi
  # What the check reported (figures that differ, if any), then the build.
  grep '^portavel-recompile: \|^  ' "$check_log" || true
  echo "$image" >"$accepted_file"
  # Only a build from an image needs this prefix: it runs the sound
  # program's generator under Wine there (PORTAVEL_WINEPREFIX).
  WINEPREFIX=$build/wineprefix make_prefix
else
  rm -f "$accepted_file"
fi
# The program alone: the tests are built by scripts/test.sh. The first build
# from an image compiles the whole recompiled program, some 400 s of
# processor time: say so before the long wait (ninja shows its progress).
if [[ -n "$image" ]] && ninja -C "$dir" -n Portavel 2>/dev/null | grep -q 'scpu_page_'; then
  cores=$(nproc)
  echo "run.sh: compiling the program recompiled from $image; the first time this takes about $((400 / cores / 60 + 1)) minutes on $cores cores"
fi
cmake --build "$dir" -j "$(nproc)" --target Portavel

program=$dir/Portavel.exe

# The program's own prefix: a window manager manages its windows and a crash
# shows Wine's dialog, as on a user's desktop.
export WINEPREFIX=$build/program-prefix
make_prefix
# Wine's error output is shown and kept: a crash of any of the program's
# threads is reported there ("Unhandled ..."), and the exit code alone does
# not always tell it.
errors_log=$dir/wine-errors.log
status=0
set +e
{ wine "$program" 2>&1 1>&3 3>&- | tee "$errors_log" >&2; } 3>&1
status=${PIPESTATUS[0]}
set -e
if grep -q 'Unhandled ' "$errors_log"; then
  echo "run.sh: Portavel crashed (Wine's report: $(grep -m1 'Unhandled ' "$errors_log")); the whole report is in $errors_log" >&2
  [[ $status -ne 0 ]] || status=70
elif [[ $status -ne 0 ]]; then
  echo "run.sh: Wine ended with $status on display $DISPLAY; run with WINEDEBUG=err+all to see why." >&2
fi
exit $status
