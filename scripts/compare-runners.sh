#!/usr/bin/env bash
# compare-runners.sh LINUX_BUILD WINDOWS_BUILD
# Runs the Linux runner and the Windows runner (under wine, in the caller's WINEPREFIX) on the
# built-in script and on tests/data/long_session.txt, and compares the sculpted OBJ files: every
# coordinate within 1e-12 relative (the C libraries' atan2, sin and cos differ by a few ulp).
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$1
windows=$2
work=$windows/runner-comparison
rm -rf "$work"
mkdir -p "$work"
cp tests/data/long_session.txt "$work/"

status=0
for script in built-in long_session.txt; do
  args=()
  [ "$script" != built-in ] && args=(--script "$script")
  (cd "$work" && "$linux/bin/dabwright" "${args[@]}" --out linux.obj >linux.log 2>&1) ||
    { echo "compare-runners: the Linux runner failed on $script:"; cat "$work/linux.log"; exit 1; }
  (cd "$work" && wine "$windows/bin/dabwright.exe" "${args[@]}" --out windows.obj >windows.log 2>&1) ||
    { echo "compare-runners: the Windows runner failed on $script:"; cat "$work/windows.log"; exit 1; }
  echo -n "compare-runners: $script: "
  if ! "$linux/bin/obj_compare" "$work/linux.obj" "$work/windows.obj" 1e-12; then status=1; fi
done
exit $status
