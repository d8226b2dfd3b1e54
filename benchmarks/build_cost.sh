#!/usr/bin/env bash
# The first build's cost: the synthetic program shaped like the supported one
# (benchmarks/synthetic_program.h: 72,070 contexts on 673 pages, as the
# supported program has 71,986 on 670; PORTAVEL_SYNTHETIC_SHAPE="BANKS
# ROUTINES STRIDE" gives another, "12 250 18" the same contexts packed on 253
# pages) written as an image with its page figures, recompiled by the
# project's recompiler, and its emitted program compiled natively and with
# mingw-w64, each as its build tree compiles the generated program (the flags
# of rec_game_program in the tree's compile_commands.json, and as many pages
# a translation unit: build/native is RelWithDebInfo, build/windows is
# Release). Reports the wall time and the processor seconds (user + system)
# at the jobs used, and the load average around each step: other work on the
# machine moves the wall time much more than the processor seconds.
#
#   bash benchmarks/build_cost.sh [--jobs N] [--sample K] [--only native|windows|whole]
#                                 [--whole] [--keep]
#
#   --jobs N     compile jobs (default: the number of cores)
#   --sample K   compile every K-th translation unit of pages only and scale
#                the processor seconds to all (the tables are always compiled)
#   --only T     one of the two compilers (native, windows), or only the
#                whole build (whole, implies --whole)
#   --whole      also make the whole first build of the Windows program from
#                the image in a fresh Release tree, ccache off: the host
#                tools, the recompilation, the sound program's generator and
#                its output, the pages, the core, the frontend and the final
#                link (see "the whole" below for the sound program); needs
#                wine and a Wine prefix (PORTAVEL_WINEPREFIX, else
#                build/wineprefix as scripts/test.sh makes it)
#   --keep       keep the work folder (printed) instead of removing it
#
# Needs a configured build/native (its recompiler and the image writer are
# built here) and build/windows (configured here when missing, with
# scripts/test.sh's arguments). Never run by ctest or CI: a full run takes
# some 600 processor seconds, --whole about as much again. ccache is not used for
# anything it times.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native=${PORTAVEL_NATIVE_BUILD:-$root/build/native}
windows=${PORTAVEL_WINDOWS_BUILD:-$root/build/windows}
jobs=$(nproc)
sample=1
only=""
whole=0
keep=0
usage() {
  echo "usage: bash benchmarks/build_cost.sh [--jobs N] [--sample K] [--only native|windows|whole] [--whole] [--keep]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case $1 in
    --jobs) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; jobs=$2; shift 2 ;;
    --sample) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; sample=$2; shift 2 ;;
    --only) [[ $# -ge 2 && ( $2 == native || $2 == windows || $2 == whole ) ]] || usage; only=$2; shift 2 ;;
    --whole) whole=1; shift ;;
    --keep) keep=1; shift ;;
    *) usage ;;
  esac
done
for tool in ninja python3 cmake; do
  command -v "$tool" >/dev/null || { echo "build_cost.sh: $tool is not installed" >&2; exit 1; }
done
if [[ ! -f $native/build.ninja ]]; then
  echo "build_cost.sh: no configured native build in $native (scripts/test.sh makes one)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/portavel-build-cost.XXXXXX")
if [[ $keep -eq 0 ]]; then
  trap 'rm -rf "$work"' EXIT
else
  echo "work folder: $work"
fi
export CCACHE_DISABLE=1

load() { cut -d' ' -f1-3 /proc/loadavg; }

# "wall user sys" of a command, its children included.
timed() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >"$work/timed.log" 2>&1; } 2>"$work/time.txt" || {
    cat "$work/timed.log" >&2
    echo "build_cost.sh: failed: $*" >&2
    exit 1
  }
  tail -n1 "$work/time.txt"
}

# ------------------------------------------------------------ the program
cmake --build "$native" --target portavel-recompile rec_synthetic_program >"$work/tools.log" 2>&1 || {
  cat "$work/tools.log" >&2
  exit 1
}
"$native/benchmarks/rec_synthetic_program" "$work/image.sfc" "$work/figures.txt" ${PORTAVEL_SYNTHETIC_SHAPE:-} >"$work/shape.txt"
mkdir -p "$work/gen"
read -r wall user sys < <(timed "$native/recompiler/portavel-recompile" --facts "$work/figures.txt" --image "$work/image.sfc" \
                                --output-dir "$work/gen" --report "$work/figures.report")
echo "synthetic program: $(cat "$work/shape.txt"); recompiled in ${wall} s wall" \
     "($(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }') s processor)"
pages=$(ls "$work/gen" | grep -c '^scpu_page_.*\.cpp$')
echo "emitted: $pages page files and the tables ($(du -sk "$work/gen" | cut -f1) KiB of C++)"

# ------------------------------------------------------------ compiling
# The compile command of the generated program's tables in a build tree (the
# flags of its pages too), as a ninja rule with $in and $out, the launcher
# dropped, and on a second line "unity" when the tree compiles several pages
# a translation unit.
page_rule() {
  python3 - "$1/compile_commands.json" <<'EOF'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
entry = next((e for e in entries if e['file'].endswith('/rec_game_program/scpu_program.cpp')), None)
if entry is None:
    sys.exit('build_cost.sh: no rec_game_program in ' + sys.argv[1])
words = shlex.split(entry['command']) if 'command' in entry else entry['arguments']
if words[0].endswith('ccache'):
    words = words[1:]
out = []
i = 0
while i < len(words):
    if words[i] in ('-o', '-c', '-MT', '-MF'):
        i += 2
        continue
    if words[i] != '-MD':
        out.append(words[i])
    i += 1
print(' '.join(shlex.quote(w) for w in out))
print('unity' if any('/rec_game_program.dir/Unity/' in e['file'] for e in entries) else 'pages')
EOF
}

# compile NAME TREE: every (sampled) unit of pages and the tables with TREE's
# flags, the pages grouped as TREE groups them (PORTAVEL_PROGRAM_PAGES_PER_UNIT
# of its cache in a unity build, else one a unit).
compile() {
  local name=$1 tree=$2 dir=$work/$1
  mkdir -p "$dir/units"
  local rule kind per_unit=1
  { read -r rule; read -r kind; } < <(page_rule "$tree")
  if [[ $kind == unity ]]; then
    per_unit=$(sed -n 's/^PORTAVEL_PROGRAM_PAGES_PER_UNIT:[A-Z]*=//p' "$tree/CMakeCache.txt")
  fi
  [[ $per_unit =~ ^[1-9][0-9]*$ ]] || { echo "build_cost.sh: no pages a unit in $tree" >&2; exit 1; }
  local files=("$work"/gen/scpu_page_*.cpp) units=0 i
  for ((i = 0; i < ${#files[@]}; i += per_unit)); do
    printf '#include "%s"\n' "${files[@]:i:per_unit}" >"$dir/units/unit_$units.cpp"
    units=$((units + 1))
  done
  {
    echo "rule cxx"
    echo "  command = $rule -c \$in -o \$out"
    for ((i = 0; i < units; i += sample)); do
      echo "build $dir/unit_$i.o: cxx $dir/units/unit_$i.cpp"
    done
  } >"$dir/build.ninja"
  local compiled before after
  compiled=$(grep -c '^build ' "$dir/build.ninja")
  before=$(load)
  read -r wall user sys < <(timed ninja -C "$dir" -j "$jobs")
  after=$(load)
  # The tables' file alone.
  read -r twall tuser tsys < <(timed sh -c "$rule -c '$work/gen/scpu_program.cpp' -o '$dir/scpu_program.o'")
  awk -v name="$name" -v rule="$rule" -v compiled="$compiled" -v units="$units" -v pages="$pages" \
      -v per_unit="$per_unit" -v jobs="$jobs" -v wall="$wall" -v user="$user" -v sys="$sys" \
      -v tables="$(awk -v u="$tuser" -v s="$tsys" 'BEGIN { print u + s }')" \
      -v before="$before" -v after="$after" 'BEGIN {
    cpu = user + sys
    printf "%s: %s\n", name, rule
    printf "  %d pages, %d a translation unit: %d units\n", pages, per_unit, units
    if (compiled == units)
      printf "  all units at -j%d: %.1f s wall, %.1f s processor (user %.1f, system %.1f)\n", jobs, wall, cpu, user, sys
    else
      printf "  %d of %d units at -j%d: %.1f s wall, %.1f s processor; all units scaled: %.0f s processor\n",
             compiled, units, jobs, wall, cpu, cpu * units / compiled
    printf "  the tables (scpu_program.cpp): %.1f s processor\n", tables
    printf "  load average before %s, after %s\n", before, after
  }'
}

if [[ $only == whole ]]; then
  whole=1
fi
if [[ $only != windows && $only != whole ]]; then
  compile native "$native"
fi
if [[ $only != native && $only != whole ]]; then
  if [[ ! -f $windows/compile_commands.json ]]; then
    cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DPORTAVEL_WINEPREFIX="$root/build/wineprefix" -DPORTAVEL_IMAGE= >"$work/windows-configure.log" 2>&1 || {
      cat "$work/windows-configure.log" >&2
      exit 1
    }
  fi
  compile windows "$windows"
fi

# ------------------------------------------------------------ the whole
# A user's first build of the Windows program from an image, whole: a fresh
# Release tree configured with the image and built to Portavel.exe: the
# host tools (the recompiler built natively by the tree), the recompilation,
# the sound program's generator built and run under Wine, the pages, the
# core, the frontend and the final link. The synthetic program's image holds
# no sound program, so the one of the synthetic game (tests/images/game.s,
# bank $0E, which the synthetic program leaves empty) is put into it; the
# generator checks a sound program against the supported program's figures,
# which this one is not, so it runs with --no-figures here (the Wine the tree
# runs its tools with is a wrapper that adds it). That sound program is
# small: a user's build generates and compiles a larger one.
if [[ $whole -eq 1 ]]; then
  command -v wine >/dev/null || { echo "build_cost.sh: wine is not installed" >&2; exit 1; }
  wineprefix=${PORTAVEL_WINEPREFIX:-$root/build/wineprefix}
  cmake --build "$native" --target portavel_test_images >"$work/images.log" 2>&1 || {
    cat "$work/images.log" >&2
    exit 1
  }
  python3 - "$work/image.sfc" "$native/tests/images/game.sfc" "$work/whole.sfc" <<'PYTHON'
import sys
image = bytearray(open(sys.argv[1], 'rb').read())
game = open(sys.argv[2], 'rb').read()
bank = slice(0x0E * 0x8000, 0x0F * 0x8000)
if any(b != 0xFF for b in image[bank]):
    sys.exit('build_cost.sh: the synthetic program uses bank $0E, where the sound program goes')
image[bank] = game[bank]
open(sys.argv[3], 'wb').write(image)
PYTHON
  mkdir -p "$work/data"
  cp "$work/figures.txt" "$work/data/figures.txt"
  cat >"$work/wine-no-figures" <<'WRAPPER'
#!/bin/sh
case $1 in
  *portavel_ssmp.exe) exec wine "$@" --no-figures ;;
  *) exec wine "$@" ;;
esac
WRAPPER
  chmod +x "$work/wine-no-figures"
  whole_tree=$work/windows-whole
  before=$(load)
  read -r cwall cuser csys < <(timed cmake -S "$root" -B "$whole_tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DPORTAVEL_CCACHE=PORTAVEL_CCACHE-NOTFOUND \
    -DPORTAVEL_WINE="$work/wine-no-figures" -DPORTAVEL_WINEPREFIX="$wineprefix" -DPORTAVEL_BENCHMARKS=OFF \
    -DPORTAVEL_IMAGE="$work/whole.sfc" -DPORTAVEL_PROGRAM_DATA_DIR="$work/data")
  read -r wall user sys < <(timed cmake --build "$whole_tree" -j "$jobs" --target Portavel)
  after=$(load)
  [[ -f $whole_tree/Portavel.exe ]] || { echo "build_cost.sh: the whole build made no Portavel.exe" >&2; exit 1; }
  grep -q 'Generating the sound program' "$work/timed.log" ||
    { echo "build_cost.sh: the whole build did not generate the sound program" >&2; exit 1; }
  awk -v jobs="$jobs" -v wall="$wall" -v user="$user" -v sys="$sys" -v cwall="$cwall" -v cuser="$cuser" \
      -v csys="$csys" -v before="$before" -v after="$after" 'BEGIN {
    printf "windows, the whole first build from the image (host tools, recompilation, sound program, pages, core,\n"
    printf "  frontend, link) at -j%d: configure %.1f s wall, %.1f s processor; build %.1f s wall, %.1f s processor\n",
           jobs, cwall, cuser + csys, wall, user + sys
    printf "  together %.0f s wall, %.0f s processor; load average before %s, after %s\n",
           cwall + wall, cuser + csys + user + sys, before, after
  }'
fi
