#!/usr/bin/env bash
# scripts/run.sh's steps, on a copy of the scripts whose tools (cmake, ninja,
# Wine) are stand-ins that record their calls: it says what it does before
# each long step, makes the build's Wine prefix only for a build from an
# image and only once that image is accepted, and always the program's own.
#
#   run_steps_test.sh WORK_DIR
set -u
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$1
failures=0
fail() {
  echo "run_steps_test: $1" >&2
  echo "--- output:" >&2
  echo "$output" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
root=$work/root
bin=$work/bin
mkdir -p "$root/scripts" "$bin"
cp "$source_root/scripts/run.sh" "$source_root/scripts/image_check.sh" "$root/scripts/"
# The packages are there.
echo 'exit 0' >"$root/scripts/setup.sh"
calls=$work/calls
# cmake: the image check refuses an image whose name holds "wrong".
cat >"$bin/cmake" <<'TOOL'
#!/usr/bin/env bash
ARGUMENTS="$*"
echo "cmake $*" >>"$CALLS"
# A configure step makes its build folder.
while [[ $# -gt 0 ]]; do
  [[ "$1" == -B ]] && mkdir -p "$2"
  shift
done
if [[ " $ARGUMENTS " == *" portavel_image_program_check "* ]] && grep -q wrong "$RUN_STEPS_IMAGE"; then
  echo "portavel-recompile: the image is not the program of these figures"
  exit 1
fi
exit 0
TOOL
cat >"$bin/wineboot" <<'TOOL'
#!/usr/bin/env bash
echo "wineboot $WINEPREFIX $*" >>"$CALLS"
mkdir -p "$WINEPREFIX" && touch "$WINEPREFIX/system.reg"
TOOL
for tool in ninja wineserver wine; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$CALLS"\n' "$tool" >"$bin/$tool"
done
chmod +x "$bin"/*
export CALLS=$calls PATH=$bin:$PATH DISPLAY=:99

wrong=$work/wrong.sfc good=$work/good.sfc
echo wrong >"$wrong"
echo good >"$good"

# name|image|exit code|the lines said, in this order (extended regular
# expressions)|prefixes that must exist afterwards|prefixes that must not
cases=(
  "no image||0|^run.sh: configuring the program's build in .*/build/program$;^run.sh: making the Wine prefix .*/build/program-prefix|program-prefix|wineprefix"
  "a wrong image|$wrong|1|^run.sh: configuring;^run.sh: checking .*wrong.sfc against the supported program \(the first time, the recompiler is built for it: about a minute\)$;^run.sh: the image is not the program of these figures$;^run.sh: nothing was built from||wineprefix program-prefix"
  "an accepted image|$good|0|^run.sh: checking .*good.sfc;^run.sh: making the Wine prefix .*/build/wineprefix ;^run.sh: making the Wine prefix .*/build/program-prefix|wineprefix program-prefix|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name image code says present absent <<<"$entry"
  rm -rf "$root/build"
  : >"$calls"
  export RUN_STEPS_IMAGE=${image:-/dev/null}
  output=$(bash "$root/scripts/run.sh" ${image:+"$image"} 2>&1)
  status=$?
  [[ $status -eq $code ]] || fail "$name: exit code $status, expected $code"
  # Each line after the one before it.
  rest=$output
  IFS=';' read -r -a lines <<<"$says"
  for line in "${lines[@]}"; do
    at=$(grep -n -m1 -E -- "$line" <<<"$rest" | cut -d: -f1)
    if [[ -z "$at" ]]; then
      fail "$name: no line /$line/ (in this order)"
      break
    fi
    rest=$(tail -n +"$((at + 1))" <<<"$rest")
  done
  for prefix in $present; do
    [[ -f "$root/build/$prefix/system.reg" ]] || fail "$name: build/$prefix was not made"
  done
  for prefix in $absent; do
    [[ ! -e "$root/build/$prefix" ]] || fail "$name: build/$prefix was made"
  done
done
rm -rf "$work"
if [[ $failures -gt 0 ]]; then
  exit 1
fi
echo "run_steps_test: ${#cases[@]} cases ok"
