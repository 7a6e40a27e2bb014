#!/usr/bin/env bash
# Builds the browser version into build-web/: a static site with the page,
# its scripts, the player and engine as a WebAssembly module, the song
# compiler as a second one, and the built-in song. Nothing is fetched from
# elsewhere. Serve it with
#   python3 -m http.server -d build-web 8000
# and open http://localhost:8000/.
#
# The built-in song is made by the native build's song tools (in build/, or
# the folder in PIANOLA_NATIVE_BUILD); the WebAssembly objects go to
# build-wasm/.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${PIANOLA_NATIVE_BUILD:-build}
objects=build-wasm
site=build-web
jobs=${PIANOLA_JOBS:-4}

# Debian's emscripten finds its Node modules (acorn) only here.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

[ -f "$native/build.ninja" ] || cmake -S . -B "$native" -G Ninja >/dev/null
cmake --build "$native" -j"$jobs" --target pianola_song

emcmake cmake -S web -B "$objects" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIANOLA_WEB_SIZE_PROFILE=ON >/dev/null
cmake --build "$objects" -j"$jobs"

rm -rf "$site"
mkdir -p "$site"
cp web/index.html web/edit.html web/edit.js web/pianola.css web/page.js web/worklet.js web/wav_worker.js web/wasm.js web/live.js "$site/"
cp "$objects/pianola.wasm" "$objects/pianola-songc.wasm" "$objects/pianola-edit.wasm" "$site/"
cp "$native/embedded_song.bin" "$site/song.bin"
echo "built $site/: serve it with python3 -m http.server -d $site"
