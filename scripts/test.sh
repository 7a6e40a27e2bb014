#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite,
# then builds the tests again with AddressSanitizer and UndefinedBehavior-
# Sanitizer and runs them there too, the tests labelled tsan under Thread-
# Sanitizer, and finally runs each fuzz target for a minute. First it checks the sources' format. After the normal build it
# prints the speed figures and tests the browser build.
#
# Each build folder is configured with every option it needs stated here,
# whatever an earlier configure (scripts/run-song.sh, a developer's own)
# left in its cache. A step that finds nothing to run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# Each phase's wall-clock time, printed as it ends and again at the end.
phase_start=$SECONDS
phase_times=()
phase_done() {
  local took=$((SECONDS - phase_start))
  phase_times+=("$(printf '%-22s %5d s' "$1" "$took")")
  echo "== phase $1: $took s"
  phase_start=$SECONDS
}

# The sources follow .clang-format (scripts/check-format.sh --fix formats them).
scripts/check-format.sh
phase_done "install and format"

# The options of every build: the cached PIANOLA_ options are dropped first,
# so none survives from an earlier configure. Every CI build treats a
# warning as an error.
common=(-U 'PIANOLA_*' -UCMAKE_BUILD_TYPE -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DPIANOLA_BUILD_TESTS=ON
        -DPIANOLA_BUILD_LV2=ON -DPIANOLA_FUZZ=OFF -DPIANOLA_EXHAUSTIVE_TESTS=OFF)
normal=("${common[@]}" -DPIANOLA_SANITIZE=OFF -DPIANOLA_BUILD_BENCH=ON)
sanitize=("${common[@]}" -DPIANOLA_SANITIZE=ON -DPIANOLA_BUILD_BENCH=OFF)
tsan=("${common[@]}" -DPIANOLA_SANITIZE=OFF -DPIANOLA_TSAN=ON -DPIANOLA_BUILD_BENCH=OFF)

scripts/build.sh build "${normal[@]}"
phase_done "build"
(cd build && ctest --no-tests=error --output-on-failure -j"$jobs")
phase_done "tests"

# Speed figures against FluidSynth, printed for the log. A measurement that
# fails is reported and does not fail the run; a missing program (exit 2) does.
status=0
scripts/bench.sh build || status=$?
[ "$status" -ne 2 ] || exit 2
[ "$status" -eq 0 ] || echo "bench.sh could not measure (exit $status)"
phase_done "speed figures"

# The browser build, in headless Chromium.
scripts/test-web.sh
phase_done "browser"

scripts/build.sh build-sanitize "${sanitize[@]}"
phase_done "sanitizer build"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --no-tests=error --output-on-failure -j"$jobs")
phase_done "sanitizer tests"

# The tests of calls on several threads at once, under ThreadSanitizer: only
# their binaries are built, and any report fails them.
cmake -S . -B build-tsan -G Ninja "${tsan[@]}" >/dev/null
cmake --build build-tsan --target pianola_tsan_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -L tsan --no-tests=error --output-on-failure -j"$jobs")
phase_done "thread sanitizer"

scripts/fuzz.sh 60
phase_done "fuzz"
printf '%s\n' "== phase times:" "${phase_times[@]}"
