#!/bin/sh
# Our large dab (BM_DragStepLarge) and the peer sculpt program's, alternating in the same minutes
# on the same cores. Usage: bench/peer/large_dab_side_by_side.sh BUILD_DIR [ROUNDS] [CORES]
# Needs the peer program on PATH as `blender` (Debian's package) and xvfb-run.
set -eu
build=${1:?usage: large_dab_side_by_side.sh BUILD_DIR [ROUNDS] [CORES]}
rounds=${2:-3}
cores=${3:-0-5}
threads=$(taskset -c "$cores" nproc)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'move 400 300\n' > "$work/hover.txt"
"$build/bin/dabwright" --mesh icosphere:998562 --script "$work/hover.txt" --out "$work/ico1m.obj" > /dev/null
i=0
while [ "$i" -lt "$rounds" ]; do
  for tool in DRAW SMOOTH; do
    HOME="$work" TMPDIR="$work" taskset -c "$cores" xvfb-run -a -s "-screen 0 1280x1024x24" \
      blender --factory-startup -t "$threads" --python-exit-code 1 \
      --python "$here/large_dab_peer.py" -- "$work/ico1m.obj" "$tool" 3 2>&1 | grep '^PEER_DAB' || true
  done
  taskset -c "$cores" "$build/bin/dabwright_bench" --benchmark_filter='BM_DragStepLarge/' \
    --benchmark_min_time=0.5 2>&1 | grep '^BM_'
  i=$((i + 1))
done
