#!/usr/bin/env bash
# Takes docs/view.png: the window on the built-in icosphere under its own X server, after a hover,
# a Push stroke and a right click that opens the tool's menu. Needs a built build/ (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -s '-screen 0 1000x700x24' "$0" --inside
fi

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
"$root/build/bin/dabwright-view" --size 1000x700 --verbose >"$work/out.txt" 2>&1 &
pid=$!
wait_for() {  # wait_for PATTERN: polls the window's output every 25 ms
  for _ in $(seq 1 2400); do
    grep -q "$1" "$work/out.txt" && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$work/out.txt" >&2; return 1; }
    sleep 0.025
  done
  return 1
}
wait_for 'dabwright-view: ready'
window=$(grep -o 'window 0x[0-9a-f]*' "$work/out.txt" | cut -d' ' -f2)
moves=""
for x in $(seq 430 8 590); do moves+=" mousemove --window $window $x $((330 - (x - 430) / 4))"; done
xdotool mousemove --window "$window" 430 330 mousedown 1 $moves mouseup 1
wait_for 'stroke 1 kept'
xdotool mousemove --window "$window" 560 300 click 3
wait_for 'context menu: Push at'
# The menu's line is logged as its frame is built; give the frame time to reach the screen.
sleep 0.3
xwd -root -silent | convert xwd:- -strip "png:$root/docs/view.png"
echo "wrote docs/view.png"
