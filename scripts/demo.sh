#!/usr/bin/env bash
# Installs what is missing, builds, and runs the headless sculpting runner on the built-in scene:
# build/demo/ receives the sculpted mesh and pictures of the view before and after the strokes.
# Extra arguments go to the runner (e.g. scripts/demo.sh --verbose). DABWRIGHT_BUILD_DIR
# chooses the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${DABWRIGHT_BUILD_DIR:-build}"

scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target dabwright_app dabwright

out="$PWD/$build/demo"
mkdir -p "$out"
rm -f "$out/sculpted.obj" "$out/before.png" "$out/after.png"
"$build/bin/dabwright" --out "$out/sculpted.obj" --before-png "$out/before.png" --png "$out/after.png" "$@"

echo
echo "demo files:"
for f in sculpted.obj before.png after.png; do
  if [ -f "$out/$f" ]; then echo "  $out/$f"; fi
done
