#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that Portavel needs and that
# are not installed yet. Quiet when nothing is missing.
#
#   bash scripts/setup.sh            everything: the program's build and the
#                                    tests' tool-chain (scripts/test.sh)
#   bash scripts/setup.sh --program  only what building the Windows program
#                                    and running it under Wine needs
#                                    (scripts/run.sh)
set -euo pipefail

usage() {
  echo "usage: bash scripts/setup.sh [--program]" >&2
  exit 2
}
program_only=0
if [[ $# -gt 1 ]]; then
  usage
elif [[ $# -eq 1 ]]; then
  [[ "$1" == --program ]] || usage
  program_only=1
fi

# What scripts/run.sh's build (build/program) uses, and nothing else.
program_packages=(
  # The build, and the build machine's compiler for the recompiler and the
  # sound program's generator (built for the build machine, run while the
  # program builds). The build machine's tools include the tests' input
  # maker, which reads JSON.
  cmake ninja-build g++ nlohmann-json3-dev
  # The cross compilers of the toolchain file (the posix thread model) and,
  # through their dependencies, the Windows headers and windres.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  # Runs the program, and the sound program's generator during a build from
  # an image.
  wine wine64
  # Every configuration, the program's too, defines the tests' targets: it
  # looks for ca65 and ld65 and adds GoogleTest's sources (nothing of either
  # is built for the program).
  cc65 googletest
)

# The tests' tool-chain on top of the program's: the native builds and their
# libraries, the fuzzing build (clang and its runtime), and the virtual
# display and sound server of the tests under Wine.
test_packages=(
  ccache git
  libgtest-dev libbenchmark-dev libssl-dev
  clang libclang-rt-14-dev
  mingw-w64
  xvfb xauth pulseaudio pulseaudio-utils
)

packages=("${program_packages[@]}")
if [[ $program_only -eq 0 ]]; then
  packages+=("${test_packages[@]}")
fi

# One dpkg-query for all of them; a package it does not know is missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
            awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' || true)
missing=()
for package in "${packages[@]}"; do
  if ! grep -qx -- "$package" <<<"$installed"; then
    missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: these packages are missing and this user cannot install them: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null
echo "setup: done"
