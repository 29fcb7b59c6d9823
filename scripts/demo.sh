#!/usr/bin/env bash
# Installs what is missing, builds, and runs the headless sculpting runner on the built-in scene.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target dabwright_app dabwright
build/bin/dabwright "$@"
