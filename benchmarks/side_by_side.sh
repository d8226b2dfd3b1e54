#!/usr/bin/env bash
# Two commits' speed side by side in one run: each commit checked out in a
# temporary worktree, built as Release (benchmark_game_bench only), then the
# two executables run in turn, A B A B ..., pinned to one core, so that the
# load of a shared machine falls on both alike. For each pair it takes the
# processor time a frame (Google Benchmark's CPU time of BM_GameFrame) and the
# ratio AFTER/BEFORE; then callgrind's instructions a frame of each
# (BM_GameInstructionsPerFrame), which do not move with the load. The load
# average is printed before, between and after, to be stated with the figures.
#
#   bash benchmarks/side_by_side.sh [--rounds N] [--cpu C] [--jobs J] [--keep]
#                                   [--no-instructions] BEFORE [AFTER]
#
#   BEFORE, AFTER  commits (anything git rev-parse takes); AFTER defaults to HEAD
#   --rounds N     pairs of timed runs (default 5)
#   --cpu C        the core both sides are pinned to (default 5)
#   --jobs J       compile jobs of each build (default 4)
#   --keep         keep the work folder (printed) with both builds
#   --no-instructions  leave out the callgrind counts (they take minutes)
#
# Both sides run the benchmark source of this tree (benchmarks/game_bench.cpp
# copied over the commit's own), so that they measure the same loop however
# the harness changed between them; the game image is each commit's own,
# and a difference of the two images or of their dispatch steps a frame is
# reported, since the two sides then run different work. Never run by ctest
# or CI.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=5
cpu=5
jobs=4
keep=0
instructions=1
usage() {
  echo "usage: bash benchmarks/side_by_side.sh [--rounds N] [--cpu C] [--jobs J] [--keep] [--no-instructions] BEFORE [AFTER]" >&2
  exit 2
}
commits=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --rounds) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift 2 ;;
    --cpu) [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage; cpu=$2; shift 2 ;;
    --jobs) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-instructions) instructions=0; shift ;;
    -*) usage ;;
    *) commits+=("$1"); shift ;;
  esac
done
[[ ${#commits[@]} -ge 1 && ${#commits[@]} -le 2 ]] || usage
[[ ${#commits[@]} -eq 2 ]] || commits+=(HEAD)
for tool in git cmake ninja python3 taskset; do
  command -v "$tool" >/dev/null || { echo "side_by_side.sh: $tool is not installed" >&2; exit 1; }
done
before=$(git -C "$root" rev-parse --verify --quiet "${commits[0]}^{commit}") ||
  { echo "side_by_side.sh: no such commit: ${commits[0]}" >&2; exit 2; }
after=$(git -C "$root" rev-parse --verify --quiet "${commits[1]}^{commit}") ||
  { echo "side_by_side.sh: no such commit: ${commits[1]}" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/portavel-side-by-side.XXXXXX")
cleanup() {
  local side
  for side in before after; do
    [[ -d $work/$side ]] && git -C "$root" worktree remove --force "$work/$side" >/dev/null 2>&1
  done
  rm -rf "$work"
}
if [[ $keep -eq 0 ]]; then
  trap cleanup EXIT
else
  echo "work folder: $work (remove its worktrees with git worktree remove)"
fi

# A commit built again in another run hits ccache where the tree has it.
export CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=true

load() { cut -d' ' -f1-3 /proc/loadavg; }
short() { git -C "$root" rev-parse --short "$1"; }

# build SIDE COMMIT: a Release tree of the commit with this tree's harness.
build() {
  local side=$1 commit=$2 tree=$work/$1
  git -C "$root" worktree add --detach "$tree" "$commit" >/dev/null 2>&1 ||
    { echo "side_by_side.sh: cannot check out $commit" >&2; exit 1; }
  cp "$root/benchmarks/game_bench.cpp" "$tree/benchmarks/game_bench.cpp"
  if ! { cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTAVEL_IMAGE= &&
         cmake --build "$tree/build" -j "$jobs" --target benchmark_game_bench; } >"$work/$side-build.log" 2>&1; then
    tail -n 30 "$work/$side-build.log" >&2
    echo "side_by_side.sh: the build of $side ($commit) failed" >&2
    exit 1
  fi
}
echo "before: $(short "$before")  after: $(short "$after")"
echo "building both as Release (load $(load))"
build before "$before"
build after "$after"
bench_before=$work/before/build/benchmarks/benchmark_game_bench
bench_after=$work/after/build/benchmarks/benchmark_game_bench
image_before=$(find "$work/before/build" -name game.sfc -print -quit)
image_after=$(find "$work/after/build" -name game.sfc -print -quit)
if ! cmp -s "$image_before" "$image_after"; then
  echo "note: the two commits' game images differ: the sides run different programs"
fi

# One timed run: JSON of BM_GameFrame into FILE.
timed_run() {
  taskset -c "$cpu" "$1" --benchmark_filter='^BM_GameFrame/' --benchmark_format=json >"$2" 2>/dev/null && [[ -s $2 ]] ||
    { echo "side_by_side.sh: a run of $1 failed" >&2; exit 1; }
}
echo "timed: $rounds rounds, before then after, pinned to core $cpu (load $(load))"
for ((i = 1; i <= rounds; i++)); do
  timed_run "$bench_before" "$work/time-before-$i.json"
  timed_run "$bench_after" "$work/time-after-$i.json"
done
echo "load after the timed runs: $(load)"

if [[ $instructions -eq 1 ]]; then
  if command -v valgrind >/dev/null; then
    echo "callgrind: both sides at once (the counts do not depend on the load)"
    "$bench_before" --benchmark_filter='^BM_GameInstructionsPerFrame/' --benchmark_format=json \
      >"$work/count-before.json" 2>/dev/null &
    counting=$!
    "$bench_after" --benchmark_filter='^BM_GameInstructionsPerFrame/' --benchmark_format=json \
      >"$work/count-after.json" 2>/dev/null || true
    wait "$counting" || true
  else
    echo "callgrind: valgrind is not installed, no instruction counts"
  fi
fi

python3 - "$work" "$rounds" <<'EOF'
import json, os, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])

def frame(path):
    runs = [b for b in json.load(open(path))['benchmarks'] if b.get('run_type', 'iteration') == 'iteration']
    if not runs or runs[0].get('error_occurred'):
        sys.exit('side_by_side.sh: no frame figure in ' + path)
    unit = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}[runs[0].get('time_unit', 'ns')]
    return runs[0]['cpu_time'] * unit, runs[0].get('dispatch_steps_per_frame', 0)

def count(side):
    path = os.path.join(work, 'count-%s.json' % side)
    if not os.path.exists(path):
        return None
    try:
        runs = json.load(open(path))['benchmarks']
    except ValueError:
        return None
    figure = runs[0].get('instructions_per_frame') if runs else None
    return figure or None

def spread(values, form):
    return '%s median, %s-%s' % (form % statistics.median(values), form % min(values), form % max(values))

before = [frame(os.path.join(work, 'time-before-%d.json' % i)) for i in range(1, rounds + 1)]
after = [frame(os.path.join(work, 'time-after-%d.json' % i)) for i in range(1, rounds + 1)]
ratios = [a[0] / b[0] for a, b in zip(after, before)]
print('processor time a frame, ms: before %s; after %s' %
      (spread([b[0] for b in before], '%.4f'), spread([a[0] for a in after], '%.4f')))
print('ratio after/before, pair by pair: %s' % spread(ratios, '%.3f'))
steps = (before[0][1], after[0][1])
print('dispatch steps a frame: before %.0f, after %.0f%s' %
      (steps[0], steps[1], '' if round(steps[0]) == round(steps[1]) else ' (different work)'))
counts = (count('before'), count('after'))
if all(counts):
    print('instructions a frame (callgrind): before %.3f million, after %.3f million (%+.2f %%)' %
          (counts[0] / 1e6, counts[1] / 1e6, 100.0 * (counts[1] / counts[0] - 1)))
elif any(os.path.exists(os.path.join(work, 'count-%s.json' % s)) for s in ('before', 'after')):
    print('instructions a frame: callgrind did not count both sides')
EOF
echo "load at the end: $(load)"
