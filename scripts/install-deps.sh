#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Runs apt-get as root, or through sudo for a normal user; does nothing when
# everything is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsndfile1-dev libcli11-dev libtomlplusplus-dev liblzma-dev
  libfftw3-dev
  xvfb xauth xfonts-base xdotool x11-apps x11-utils locales
  clang libclang-rt-14-dev clang-format
  libssl-dev
  lv2-dev liblilv-dev lilv-utils sordi
  emscripten nodejs chromium chromium-driver
  fluidsynth fluid-soundfont-gm planetblupi-music-midi time python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
