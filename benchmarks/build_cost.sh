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
#   bash benchmarks/build_cost.sh [--jobs N] [--sample K] [--only native|windows]
#                                 [--rest] [--keep]
#
#   --jobs N     compile jobs (default: the number of cores)
#   --sample K   compile every K-th translation unit of pages only and scale
#                the processor seconds to all (the tables are always compiled)
#   --only T     one of the two compilers
#   --rest       also build the rest of the Windows program (target Portavel
#                of a fresh Release tree without an image, ccache off: the
#                host tools, the core, the frontend and the link; not the
#                sound program an image brings) and give the whole Windows
#                program's figures, the rest's and the pages' added
#   --keep       keep the work folder (printed) instead of removing it
#
# Needs a configured build/native (its recompiler and the image writer are
# built here) and build/windows (configured here when missing, with
# scripts/test.sh's arguments). Never run by ctest or CI: a full run takes
# some 600 processor seconds, --rest some 130 more. ccache is not used for
# anything it times.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native=${PORTAVEL_NATIVE_BUILD:-$root/build/native}
windows=${PORTAVEL_WINDOWS_BUILD:-$root/build/windows}
jobs=$(nproc)
sample=1
only=""
rest=0
keep=0
usage() {
  echo "usage: bash benchmarks/build_cost.sh [--jobs N] [--sample K] [--only native|windows] [--rest] [--keep]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case $1 in
    --jobs) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; jobs=$2; shift 2 ;;
    --sample) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; sample=$2; shift 2 ;;
    --only) [[ $# -ge 2 && ( $2 == native || $2 == windows ) ]] || usage; only=$2; shift 2 ;;
    --rest) rest=1; shift ;;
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
  if [[ $name == windows ]]; then
    awk -v compiled="$compiled" -v units="$units" -v user="$user" -v sys="$sys" -v wall="$wall" \
        -v tables="$(awk -v u="$tuser" -v s="$tsys" 'BEGIN { print u + s }')" \
        'BEGIN { print (user + sys) * units / compiled + tables, wall * units / compiled }' >"$work/windows_pages.txt"
  fi
}

if [[ $only != windows ]]; then
  compile native "$native"
fi
if [[ $only != native ]]; then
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

# ------------------------------------------------------------ the rest
if [[ $rest -eq 1 && $only != native ]]; then
  rest_tree=$work/windows-rest
  cmake -S "$root" -B "$rest_tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_CXX_COMPILER_LAUNCHER= \
    -DCMAKE_C_COMPILER_LAUNCHER= -DPORTAVEL_IMAGE= -DPORTAVEL_BENCHMARKS=OFF >"$work/rest-configure.log" 2>&1 || {
    cat "$work/rest-configure.log" >&2
    exit 1
  }
  before=$(load)
  read -r wall user sys < <(timed cmake --build "$rest_tree" -j "$jobs" --target Portavel)
  after=$(load)
  read -r pages_cpu pages_wall <"$work/windows_pages.txt"
  awk -v jobs="$jobs" -v wall="$wall" -v user="$user" -v sys="$sys" -v pcpu="$pages_cpu" -v pwall="$pages_wall" \
      -v before="$before" -v after="$after" 'BEGIN {
    printf "windows, the rest of the program (Portavel without an image: host tools, core, frontend, link) at -j%d:\n", jobs
    printf "  %.1f s wall, %.1f s processor; load average before %s, after %s\n", wall, user + sys, before, after
    printf "the whole Windows program from an image at -j%d (the two added): %.0f s wall, %.0f s processor\n",
           jobs, wall + pwall, user + sys + pcpu
  }'
fi
