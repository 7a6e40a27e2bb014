#!/usr/bin/env bash
# Speed against a peer, in one run on one core: the realtime factors
# (seconds of music per CPU second) of the engine benchmarks, of the whole
# engine at each lane width against its scalar path, of the built-in
# song rendered by the tool, and of FluidSynth rendering the song's
# decompiled score with the General MIDI sound font; then their ratios.
#
#   scripts/bench.sh [BUILD_DIR]     (default build/, built as Release)
#
# CPU time is the user plus system time of each finished process, so the
# figures hold on a loaded machine better than wall time would. The factors
# are printed, never checked: speed is a measurement, not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$build/pianola-tool
bench=$build/pianola-bench
font=/usr/share/sounds/sf2/FluidR3_GM.sf2
for f in "$tool" "$bench"; do
  [[ -x $f ]] || { echo "bench.sh: $f is missing: build first (scripts/build.sh $build)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# CPU seconds (user + system) of one command, run pinned to one core.
cpu_seconds() {
  /usr/bin/time -f '%U %S' -o "$work/time" taskset -c "$(( $(nproc) - 1 ))" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f", $1 + $2 }' "$work/time"
}

# Length in seconds of a WAV file (libsndfile's header).
wav_seconds() {
  python3 - "$1" <<'PY'
import sys, struct
with open(sys.argv[1], 'rb') as f:
    data = f.read()
# Walk the RIFF chunks: fmt gives the frame size and rate, data the length.
pos, rate, frame, frames = 12, 0, 0, 0
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if tag == b'fmt ':
        channels, rate = struct.unpack('<HI', data[pos + 10:pos + 16])
        bits = struct.unpack('<H', data[pos + 22:pos + 24])[0]
        frame = channels * bits // 8
    if tag == b'data':
        frames = min(size, len(data) - pos - 8) // frame
    pos += 8 + size + (size & 1)
print(f"{frames / rate:.3f}")
PY
}

echo "== engine benchmarks (realtime_x: seconds of music per CPU second, and the time per sample frame)"
"$bench" --benchmark_filter='BM_EmbeddedSong|BM_SixtyFour' --benchmark_min_time=1 2>/dev/null |
  awk '/^BM_/ {
    x = ""; frame = ""
    for (i = 1; i <= NF; ++i) {
      if ($i ~ /^realtime_x=/) { x = $i; sub("realtime_x=", "", x); sub("/s", "", x) }
      if ($i ~ /^ns_per_frame=/) { frame = $i; sub("ns_per_frame=", "", frame) }
    }
    if (x != "") printf "%-26s %8.1fx%s\n", $1, x, frame == "" ? "" : "   " frame " per frame"
  }' |
  tee "$work/engine"

echo "== the whole engine at each lane width (the built-in song once; every width renders the same samples)"
# width 0 is the scalar path, 4 SSE2, 8 AVX2, 16 AVX-512 (not measured where the
# processor lacks it); each figure against the scalar one.
"$bench" --benchmark_filter='BM_LaneWidth' --benchmark_min_time=0.01 2>/dev/null |
  awk '/^BM_LaneWidth/ {
    width = $1; sub(".*width:", "", width)
    x = ""
    for (i = 1; i <= NF; ++i) if ($i ~ /^realtime_x=/) { x = $i; sub("realtime_x=", "", x); sub("/s", "", x) }
    if (x == "") { print "lanes " width ": not measured (" $0 ")"; next }
    if (width == 0) scalar = x
    name = width == 0 ? "scalar" : width " lanes"
    printf "%-9s %8.1fx realtime", name, x
    if (width != 0 && scalar != "") printf "   %5.2fx the scalar path", x / scalar
    printf "\n"
  }'

echo "== the built-in song, rendered as float by pianola-tool and by FluidSynth"
"$tool" decompile -o "$work/song" >/dev/null
pianola_cpu=$(cpu_seconds "$tool" render --format float -o "$work/pianola.wav")
pianola_len=$(wav_seconds "$work/pianola.wav")
if command -v fluidsynth >/dev/null && [[ -f $font ]]; then
  fluid_cpu=$(cpu_seconds fluidsynth -ni -q -r 44100 -o synth.cpu-cores=1 -F "$work/fluid.wav" "$font" "$work/song/score.mid")
  fluid_len=$(wav_seconds "$work/fluid.wav")
else
  echo "(fluidsynth or $font not installed: scripts/install-deps.sh installs them)"
  fluid_cpu="" fluid_len=""
fi
awk -v pc="$pianola_cpu" -v pl="$pianola_len" -v fc="$fluid_cpu" -v fl="$fluid_len" 'BEGIN {
  px = pl / pc
  printf "pianola-tool render    %7.1f s of music in %6.2f CPU s: %6.1fx realtime\n", pl, pc, px
  if (fc != "") {
    fx = fl / fc
    printf "fluidsynth -ni -F      %7.1f s of music in %6.2f CPU s: %6.1fx realtime\n", fl, fc, fx
    printf "pianola / fluidsynth   %6.2fx\n", px / fx
  }
}'

