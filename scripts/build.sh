#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1). The other
# arguments go to CMake's configure step, except --target NAME (repeatable),
# which builds only those targets.
#
#   scripts/build.sh [DIR] [CMAKE_ARGS...] [--target NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
configure=() targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ]; then
    [ $# -ge 2 ] || { echo "build.sh: --target needs a name" >&2; exit 2; }
    targets+=(--target "$2")
    shift 2
  else
    configure+=("$1")
    shift
  fi
done
cmake -S . -B "$dir" -G Ninja "${configure[@]}" >/dev/null
cmake --build "$dir" "${targets[@]}"
