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

for target in midi_file_fuzz:midi song_image_fuzz:images bank_fuzz:banks speech_text_fuzz:speech song_sound_fuzz:songs; do
  name=${target%%:*}
  dir=$corpus/${target##*:}
  echo "== $name for $seconds s"
  (cd build-fuzz && ./"$name" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "../$dir" 2>&1 | tail -n 12)
done
