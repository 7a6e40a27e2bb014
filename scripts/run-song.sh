#!/usr/bin/env bash
# Installs what is missing, builds and plays the executable song.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DPIANOLA_BUILD_TESTS=OFF -DPIANOLA_BUILD_BENCH=OFF
exec build/pianola
