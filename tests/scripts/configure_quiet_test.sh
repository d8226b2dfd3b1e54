#!/usr/bin/env bash
# The configure step as scripts/run.sh runs it (the Windows program, no
# image), without the processor test vectors beside the checkout: it warns of
# nothing, since a user building the program can act on none of it (what only
# the tests use is said by the tests themselves).
#
#   configure_quiet_test.sh WORK_DIR
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work/no-vectors"
cmake -S "$root" -B "$work/tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DPORTAVEL_WINEPREFIX="$work/prefix" \
  -DPORTAVEL_IMAGE= -DPORTAVEL_ORACLE_DIR="$work/no-vectors" >"$work/out.log" 2>"$work/err.log"
status=$?
if [[ $status -ne 0 ]]; then
  echo "configure_quiet_test: the configure step failed ($status):" >&2
  cat "$work/err.log" >&2
  exit 1
fi
if [[ -s "$work/err.log" ]]; then
  echo "configure_quiet_test: the configure step printed on its error output:" >&2
  cat "$work/err.log" >&2
  exit 1
fi
rm -rf "$work"
echo "configure_quiet_test: ok"
