#!/usr/bin/env bash
# Builds Portavel three ways and runs every test in each:
#   build/native    native g++ (RelWithDebInfo), with the benchmarks
#   build/sanitize  native g++ with AddressSanitizer and UndefinedBehaviorSanitizer
#   build/windows   mingw-w64 x86-64, tests run under Wine
#   build/fuzz      clang with libFuzzer and the sanitizers (only where clang++
#                   is found): each fuzz target runs a few seconds on its corpus
# Installs what is missing first (scripts/setup.sh). Exits non-zero when any
# configuration fails to build or any test fails.
#
#   bash scripts/test.sh [IMAGE]
#
# IMAGE: the user's ROM image; every configuration is built from it and runs
# the supported program's acceptance suite on it. Without IMAGE no build takes
# an image (not even one a build tree kept), and the acceptance tests are
# reported skipped.
set -uo pipefail

if [[ $# -gt 1 ]]; then
  echo "usage: bash scripts/test.sh [IMAGE]" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/image_check.sh"
image=""
if [[ $# -eq 1 ]]; then
  # What is not a regular file is refused before anything reads it.
  what=$(image_check_kind "$1")
  if [[ -n "$what" ]]; then
    echo "test.sh: $what; give the path of your ROM image, a file of $image_check_size_text bytes" >&2
    exit 2
  fi
  image="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fi

cd "$root"

bash scripts/setup.sh || { echo "test.sh: setup failed" >&2; exit 1; }

build=$root/build
jobs=$(nproc)
mkdir -p "$build"

# ccache: let caches made in another checkout of the repository hit.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

xvfb_pid=""
pulse_pid=""
wine_started=0

# ------------------------------------------------------------------ services
# A virtual X display and a PulseAudio daemon with a null sink, for tests of
# the program's window and sound output under Wine. A failure to start one
# is reported here, and the tests that need it are reported skipped with the
# reason (scripts/desktop_check.sh).
start_desktop_services() {
  local display_file=$build/xvfb.display
  rm -f "$display_file"
  if command -v Xvfb >/dev/null 2>&1; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
      3>"$display_file" >"$build/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local i
    for ((i = 0; i < 100; i++)); do
      [[ -s "$display_file" ]] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [[ -s "$display_file" ]]; then
      export DISPLAY=":$(head -n1 "$display_file")"
      echo "services: Xvfb on display $DISPLAY"
    else
      echo "services: warning: Xvfb did not start (see $build/xvfb.log)"
      kill "$xvfb_pid" 2>/dev/null
      xvfb_pid=""
    fi
  else
    echo "services: warning: Xvfb is not installed"
  fi

  if command -v pulseaudio >/dev/null 2>&1; then
    local pulse_dir=$build/pulse
    rm -rf "$pulse_dir"
    mkdir -p "$pulse_dir/runtime" "$pulse_dir/state" "$pulse_dir/config"
    chmod 700 "$pulse_dir/runtime"
    export PULSE_RUNTIME_PATH=$pulse_dir/runtime
    export PULSE_STATE_PATH=$pulse_dir/state
    export PULSE_CONFIG_PATH=$pulse_dir/config
    local socket=$pulse_dir/runtime/native
    pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
      --disallow-module-loading -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
      -L "module-null-sink sink_name=portavel_null rate=48000" \
      >"$build/pulse.log" 2>&1 &
    pulse_pid=$!
    export PULSE_SERVER=unix:$socket
    local i ready=0
    for ((i = 0; i < 100; i++)); do
      if pactl info >/dev/null 2>&1; then ready=1; break; fi
      kill -0 "$pulse_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [[ $ready -eq 1 ]]; then
      echo "services: PulseAudio with a null sink at $PULSE_SERVER"
    else
      echo "services: warning: PulseAudio did not start (see $build/pulse.log)"
      kill "$pulse_pid" 2>/dev/null
      pulse_pid=""
      unset PULSE_SERVER
    fi
  else
    echo "services: warning: PulseAudio is not installed"
  fi
}

# One Wine prefix in the build tree, made once, and one wineserver kept alive
# for the whole run, so that each test process starts quickly.
start_wine() {
  export WINEPREFIX=$build/wineprefix
  export WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  # A server left running in this prefix (an earlier run that was cut off)
  # is ended first.
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  # Wine's own start-up chatter goes to a log, shown only when this fails.
  local log=$build/wineboot.log rc
  : >"$log"
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    # The prefix is made with a server of its own, which is let finish and
    # end before the run's server boots the prefix again: tests run on the
    # server that made it (it keeps a second set of Wine's services) took
    # some 20 s each instead of 1 to 2.
    echo "wine: making the prefix $WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" wineboot -i >>"$log" 2>&1
    rc=$?
    if [[ $rc -ne 0 ]]; then
      echo "wine: wineboot -i failed ($rc):"
      cat "$log"
      return 1
    fi
    wineserver -w 2>/dev/null
  fi
  wineserver -p || return 1
  wine_started=1
  # Brings the prefix up to date and starts its services now rather than in
  # the first test.
  wineboot >>"$log" 2>&1
  rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "wine: wineboot failed ($rc):"
    cat "$log"
    return 1
  fi
  # No crash dialog: a crashing test must end, not wait for a click. Windows
  # not managed by a window manager: Xvfb has none, and Wine would otherwise
  # wait about two seconds for one each time a window is hidden or destroyed.
  local quiet=$WINEPREFIX/.portavel-test-settings
  if [[ ! -f "$quiet" ]]; then
    if wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >>"$log" 2>&1 &&
       wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >>"$log" 2>&1; then
      touch "$quiet"
    else
      echo "wine: could not set the test settings of the prefix:"
      cat "$log"
      return 1
    fi
  fi
}

stop_everything() {
  if [[ $wine_started -eq 1 ]]; then
    wineserver -k 2>/dev/null
    wine_started=0
  fi
  if [[ -n "$pulse_pid" ]]; then
    kill "$pulse_pid" 2>/dev/null
    wait "$pulse_pid" 2>/dev/null
    pulse_pid=""
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  fi
}
trap stop_everything EXIT
trap 'exit 130' INT TERM HUP

# ------------------------------------------------------------------ stages
stage_names=()
stage_results=()
total_passed=0
total_failed=0
total_skipped=0
failed=0

# run_stage NAME DIR PREPARE [cmake arguments...]: configures DIR, runs
# PREPARE (a function, or "-" for none), builds DIR and runs the tests, and
# records the outcome. PREPARE comes before the build because the Windows
# build itself runs the sound program's generator under Wine: the prefix and
# its server must exist before parallel build steps start Wine at once.
run_stage() {
  local name=$1 dir=$2 prepare=$3
  shift 3
  local start=$SECONDS
  echo
  echo "==== $name: configure and build ($dir)"
  if ! cmake -S "$root" -B "$dir" -G Ninja -DPORTAVEL_IMAGE="$image" "$@"; then
    record_stage "$name" "configure failed" $((SECONDS - start))
    return
  fi
  if [[ "$prepare" != - ]] && ! "$prepare"; then
    record_stage "$name" "test set-up failed" $((SECONDS - start))
    return
  fi
  if ! cmake --build "$dir" -j "$jobs"; then
    record_stage "$name" "build failed" $((SECONDS - start))
    return
  fi
  echo "==== $name: test"
  local log=$dir/ctest.log
  local junit=$dir/ctest-junit.xml
  rm -f "$junit"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --no-tests=error --timeout 600 \
    --output-junit "$junit" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)
  if [[ -n "$summary" ]]; then
    # ctest counts a skipped test among those that did not fail; its list of
    # the tests that did not run names each one "(Skipped)".
    local failed_count total_count skipped_count
    failed_count=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
    total_count=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
    skipped_count=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log")
    total_passed=$((total_passed + total_count - failed_count - skipped_count))
    total_failed=$((total_failed + failed_count))
    total_skipped=$((total_skipped + skipped_count))
    summary="$summary, $skipped_count skipped"
  fi
  print_skip_reasons "$junit"
  if [[ $rc -ne 0 ]]; then
    record_stage "$name" "tests failed: ${summary:-no tests ran}" $((SECONDS - start))
  else
    record_stage "$name" "ok: $summary" $((SECONDS - start)) ok
  fi
}

# print_skip_reasons JUNIT: the reason each skipped test gave, which ctest
# shows only with -V: from the tests' output kept in ctest's JUnit report (a
# test that runs ctest itself in the same tree would overwrite
# Testing/Temporary/LastTest.log), the text after "skipped: " or the line
# after GoogleTest's "Skipped". One line for each reason with the tests that
# gave it; a closing remark in parentheses, such as how many cases were
# read, is left out.
print_skip_reasons() {
  [[ -f "$1" ]] || return 0
  awk '
    function unescape(text) {
      gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
      gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
      return text
    }
    /<testcase name="/ {
      name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); name = unescape(name)
      skipped = 0; after_skipped = 0; found = ""; next
    }
    /<skipped/ { skipped = 1 }
    { line = $0; sub(/^[[:space:]]*<system-out>/, "", line) }
    skipped && found == "" {
      if (after_skipped) { found = line; after_skipped = 0 }
      else if (line ~ /^skipped: /) { found = substr(line, 10) }
      else if (line ~ /: Skipped$/) { after_skipped = 1 }
    }
    /<\/testcase>/ {
      if (skipped) {
        r = found == "" ? "no reason printed" : unescape(found)
        sub(/ \([^()]*\)$/, "", r)
        if (!(r in count)) { order[++reasons] = r }
        count[r]++
        names[r] = names[r] " " name
      }
      skipped = 0
    }
    END {
      for (j = 1; j <= reasons; j++) {
        printf "skipped, %d tests: %s:%s\n", count[order[j]], order[j], names[order[j]]
      }
    }' "$1"
}

# run_fuzz_stage: builds the fuzz targets with clang (tests/fuzz) and runs
# each for a fixed time on its seed corpus, in a fresh working corpus. Any
# crash, sanitizer report, input slower than the time-out or past the memory
# limit fails the stage; its input is kept in build/fuzz/fuzz/artifacts.
# Each entry: target, corpus, seconds, largest input, time-out per input (an
# image just inside the analysis's bound takes some 9 s to analyse and emit
# under the sanitizers).
fuzz_targets=(analysis:analysis:20:1048576:30 text_parsers:text:10:65536:10 sound_generator:sound:15:1048576:10
              core_create:core:10:1048576:10)
run_fuzz_stage() {
  local dir=$build/fuzz start=$SECONDS
  echo
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "==== fuzz: skipped (clang++ not found)"
    record_stage fuzz "skipped: clang++ not found" 0 ok
    return
  fi
  echo "==== fuzz: configure and build ($dir)"
  if ! CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTAVEL_IMAGE= \
         -DPORTAVEL_FUZZ=ON -DPORTAVEL_BENCHMARKS=OFF; then
    record_stage fuzz "configure failed" $((SECONDS - start))
    return
  fi
  if ! cmake --build "$dir" -j "$jobs" --target portavel_fuzz; then
    record_stage fuzz "build failed" $((SECONDS - start))
    return
  fi
  echo "==== fuzz: run"
  local work=$dir/fuzz/work artifacts=$dir/fuzz/artifacts
  rm -rf "$work" "$artifacts"
  mkdir -p "$artifacts"
  local entry name corpus seconds max_len timeout passed=0 failed_targets=()
  for entry in "${fuzz_targets[@]}"; do
    IFS=: read -r name corpus seconds max_len timeout <<<"$entry"
    mkdir -p "$work/$name"
    echo "fuzz_$name: $seconds s on fuzz/corpus/$corpus"
    if "$dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
         -max_len="$max_len" -artifact_prefix="$artifacts/${name}_" -print_final_stats=1 \
         "$work/$name" "$dir/fuzz/corpus/$corpus" >"$work/$name.log" 2>&1; then
      grep -E '^stat::number_of_executed_units' "$work/$name.log" | sed "s/^/fuzz_$name: /"
      passed=$((passed + 1))
    else
      echo "fuzz_$name FAILED (log $work/$name.log):"
      grep -E 'ERROR|SUMMARY|Test unit written' "$work/$name.log" | head -n 20
      failed_targets+=("$name")
    fi
  done
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + ${#failed_targets[@]}))
  if [[ ${#failed_targets[@]} -gt 0 ]]; then
    record_stage fuzz "failed: ${failed_targets[*]}" $((SECONDS - start))
  else
    record_stage fuzz "ok: $passed fuzz targets ran without a finding" $((SECONDS - start)) ok
  fi
}

record_stage() {
  stage_names+=("$1")
  stage_results+=("$(printf '%-9s %5d s  %s' "$1" "$3" "$2")")
  if [[ "${4:-}" != ok ]]; then failed=1; fi
}

run_start=$SECONDS
start_desktop_services

run_stage native "$build/native" - \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo

run_stage sanitize "$build/sanitize" - \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTAVEL_SANITIZE=ON -DPORTAVEL_BENCHMARKS=OFF

run_fuzz_stage

run_stage windows "$build/windows" start_wine \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DPORTAVEL_WINEPREFIX="$build/wineprefix"

stop_everything

echo
echo "==== summary ($((SECONDS - run_start)) s)"
for line in "${stage_results[@]}"; do
  echo "$line"
done
echo "Total: $total_passed passed, $total_failed failed, $total_skipped skipped"
exit $failed
