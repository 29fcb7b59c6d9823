#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libegl-dev libgl-dev libopengl-dev libgl1-mesa-dri libegl-mesa0
  libstb-dev libcli11-dev
  # The level of detail drawn while the camera moves (Linux builds).
  libmeshoptimizer-dev
  clang libclang-rt-14-dev
  # The window, and its end-to-end test and screenshot: an X server, xdotool, xwd and convert.
  libglfw3-dev libimgui-dev xvfb xauth xdotool x11-apps imagemagick
  # Tests: real OBJ files from other tools.
  assimp-testmodels
  # Benchmarks only: the OBJ reader is compared with this library's parse of the same file.
  libtinyobjloader-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing packages: ${missing[*]}" >&2
  echo "deps: install them as root with:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}"
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
