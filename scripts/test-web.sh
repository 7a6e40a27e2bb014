#!/usr/bin/env bash
# Builds the browser version and drives it in headless Chromium
# (tests/web/web_test.mjs). Needs the native build in build/ (or the folder
# in PIANOLA_NATIVE_BUILD) for pianola-tool and the built-in song's sources.
# The screenshot of the playing page is left in build-web-test/.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${PIANOLA_NATIVE_BUILD:-build}
jobs=${PIANOLA_JOBS:-4}

[ -f "$native/build.ninja" ] || cmake -S . -B "$native" -G Ninja >/dev/null
cmake --build "$native" -j"$jobs" --target pianola-tool pianola_song
PIANOLA_NATIVE_BUILD=$native scripts/build-web.sh

(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
node tests/web/web_test.mjs build-web "$native/pianola-tool" "$native/song/score.mid" assets/song/bank.toml build-web-test
