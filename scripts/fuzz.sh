#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 60), seeded with song images, MIDI files and banks made by the song tools
# and a speech text. The sound target makes whole songs from its input.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DPIANOLA_FUZZ=ON -DPIANOLA_BUILD_TESTS=OFF -DPIANOLA_BUILD_BENCH=OFF

corpus=build-fuzz/corpus
mkdir -p "$corpus/images" "$corpus/midi" "$corpus/banks" "$corpus/speech" "$corpus/songs"
# Seeds: the song inside the program, as an image and as the score it
# decompiles to (the normal build's tool writes them).
scripts/build.sh build >/dev/null
seed=$(mktemp -d)
build/pianola-tool decompile -o "$seed" >/dev/null
build/pianola-tool compile "$seed/score.mid" "$seed/bank.toml" -o "$corpus/images/built-in.bin"
cp "$seed/score.mid" "$corpus/midi/"
cp "$seed/bank.toml" "$corpus/banks/"
# Speech: a steering byte, then a text with waits, multipliers and pauses.
printf '\x25!hh2eh_l5ow 3q!DHAX_sil' > "$corpus/speech/hello"
# Songs: any bytes make a song; the image's bytes give the first ones some
# size (an input of a few bytes makes an empty song).
split -b 1024 "$corpus/images/built-in.bin" "$corpus/songs/built-in-"
rm -rf "$seed"

# The targets run side by side, as many at a time as there are cores, each
# for its full time. A target that fails, or that ran no input, fails the run.
targets=(midi_file_fuzz:midi song_image_fuzz:images bank_fuzz:banks speech_text_fuzz:speech song_sound_fuzz:songs)
logs=build-fuzz/logs
mkdir -p "$logs"
at_once=$(nproc)
run_target() {
  local name=${1%%:*} dir=$corpus/${1##*:}
  [ -x "build-fuzz/$name" ] || { echo "fuzz.sh: build-fuzz/$name is missing" >"$logs/$name.log"; return 1; }
  (cd build-fuzz && ./"$name" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "../$dir") \
    >"$logs/$name.log" 2>&1 || return 1
  # libFuzzer's final statistics: at least one input was run.
  grep -Eq '^stat::number_of_executed_units: *[1-9]' "$logs/$name.log"
}
pids=() status=0
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do sleep 1; done
  run_target "$target" &
  pids+=("$!")
done
for i in "${!targets[@]}"; do
  name=${targets[$i]%%:*}
  result=ok
  wait "${pids[$i]}" || { result=FAILED; status=1; }
  echo "== $name for $seconds s: $result"
  tail -n 12 "$logs/$name.log"
done
exit $status
