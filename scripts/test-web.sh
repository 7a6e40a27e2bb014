#!/usr/bin/env bash
# Builds the browser version and drives it in headless Chromium: the player
# (tests/web/web_test.mjs) and the patch editor (tests/web/edit_test.mjs).
# Needs the native build in build/ (or the folder in PIANOLA_NATIVE_BUILD)
# for pianola-tool, the kernel sweep and the built-in song's sources.
# The screenshots of the playing page and of the patch editor are left in
# build-web-test/.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${PIANOLA_NATIVE_BUILD:-build}
jobs=${PIANOLA_JOBS:-4}

[ -f "$native/build.ninja" ] || cmake -S . -B "$native" -G Ninja >/dev/null
cmake --build "$native" -j"$jobs" --target pianola-tool pianola_song pianola-kernel-sweep
PIANOLA_NATIVE_BUILD=$native scripts/build-web.sh

# The same kernel results from both builds (the C libraries differ).
out=build-web-test
mkdir -p "$out"
"$native/pianola-kernel-sweep" >"$out/kernels-native.txt"
node --no-experimental-fetch build-wasm/kernel-sweep.js >"$out/kernels-wasm.txt"
status=0
if diff "$out/kernels-native.txt" "$out/kernels-wasm.txt" >/dev/null; then
  echo "ok   the kernels give the same bits in both builds ($(wc -l <"$out/kernels-native.txt") kernels)"
else
  echo "FAIL these kernels give other bits in the WebAssembly build than natively:"
  diff "$out/kernels-native.txt" "$out/kernels-wasm.txt" | sed -n 's/^< \([^ ]*\).*/       \1/p'
  status=1
fi

(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
node tests/web/web_test.mjs build-web "$native/pianola-tool" "$native/song/score.mid" assets/song/bank.toml "$out" || status=1
node tests/web/edit_test.mjs build-web "$native/pianola-tool" "$out" || status=1
exit $status
