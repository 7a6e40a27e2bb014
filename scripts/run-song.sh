#!/usr/bin/env bash
# Installs what is missing, builds and plays the executable song. It builds
# only the program, in build/, and leaves the folder's options as they are,
# so scripts/test.sh before or after it finds the folder as it left it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build --target pianola
exec build/pianola
