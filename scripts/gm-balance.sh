#!/usr/bin/env bash
# The starter bank against FluidSynth with FluidR3 GM: per score, the
# loudness of both renders and the largest channel-share, kit-piece and
# octave-band differences (Pianola minus FluidSynth, dB), over the
# planetblupi music files (their first 60 s) and the scores written for
# every GM family. Builds into build/ (or $BUILD_DIR) first.
#
#   scripts/gm-balance.sh [--parts] [--seconds S] [--family N] [FILE.mid...]
#   scripts/gm-balance.sh --calibrate | --profile [PROGRAM... dGROUP...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
scripts/build.sh "$dir" --target pianola-gm-balance >/dev/null
args=() files=()
while [ $# -gt 0 ]; do
  case $1 in
    --calibrate|--profile) exec "$dir/pianola-gm-balance" "$@" ;;
    --family|--seconds) args+=("$1" "${2:-}"); shift 2 || shift ;;
    --*) args+=("$1"); shift ;;
    *) files+=("$1"); shift ;;
  esac
done
if [ ${#files[@]} -eq 0 ] && [[ " ${args[*]-} " != *" --family "* ]]; then
  files=(/usr/share/planetblupi/music/*.mid)
  args+=(--families)
fi
exec "$dir/pianola-gm-balance" "${args[@]}" "${files[@]}"
