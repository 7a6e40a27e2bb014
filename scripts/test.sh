#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite,
# then builds the tests again with AddressSanitizer and UndefinedBehavior-
# Sanitizer and runs them there too, and finally runs each fuzz target for a
# minute. First it checks the sources' format. After the normal build it prints the speed figures and tests the
# browser build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# The sources follow .clang-format (scripts/check-format.sh --fix formats them).
scripts/check-format.sh

# Every CI build treats a warning as an error.
werror=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON
scripts/build.sh build "$werror"
(cd build && ctest --output-on-failure -j"$jobs")

# Speed figures against FluidSynth, printed for the log; never a failure.
scripts/bench.sh build || echo "bench.sh could not measure (exit $?)"

# The browser build, in headless Chromium.
scripts/test-web.sh

scripts/build.sh build-sanitize "$werror" -DPIANOLA_SANITIZE=ON -DPIANOLA_BUILD_BENCH=OFF
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs")

scripts/fuzz.sh 60
