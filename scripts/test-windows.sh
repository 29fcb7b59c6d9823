#!/usr/bin/env bash
# The Windows test command: cross-builds the SDK, the tool, the runtime, the runner and the tests
# for 64-bit Windows with MinGW-w64, and runs every test under wine. Exits non-zero on any failure.
#
#   build-windows/deps/       Windows-built dependencies, made once (GoogleTest; header-only
#                             packages linked in)
#   build-windows/wine/       the private wine prefix every program runs in
#   build-windows/            the cross-build itself
#
# GL tests need a display under wine: they run inside xvfb-run when it is installed, else they
# skip with one line. Last, the runner's output is compared with the Linux build's (build/, from
# scripts/test.sh; built here when missing). DABWRIGHT_JOBS sets the parallelism (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 cmake xvfb xauth)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "test-windows: missing packages: ${missing[*]}" >&2
    echo "test-windows: install them as root with: apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "test-windows: installing ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi
# The header-only packages and GoogleTest's sources come from the Linux build's dependencies.
scripts/deps.sh

jobs=${DABWRIGHT_JOBS:-$(nproc)}
build=$root/build-windows
deps=$build/deps
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$build"

# Everything wine runs (test discovery at build time too) uses a private, quiet prefix, with
# MinGW's runtime DLLs on its search path.
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
export WINEPREFIX=$build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="Z:${gcc_dir//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib"
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/.ready" ]; then
  echo "test-windows: creating the wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  # A crashing test must end with its backtrace, not wait at a dialog on the virtual display.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
  wineserver -w
  touch "$WINEPREFIX/.ready"
fi
# One server for the whole run, so that many short-lived test processes never race a server that
# is shutting down. The processes wine starts beside the first program (its services, and on a
# display its desktop) live as long as the server and keep that program's output open: a program
# of our own starts them, writing into a log, never a test.
serve_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
  wine "$@" >>"$build/wine-services.log" 2>&1 || true
}
serve_wine cmd /c exit

# ---------------------------------------------------------------- dependencies' prefix (once)
if [ ! -f "$deps/.complete" ]; then
  rm -rf "$deps" "$build/deps-build"
  mkdir -p "$deps/include" "$deps/share/cmake"
  ln -s /usr/include/CLI "$deps/include/CLI"
  ln -s /usr/include/stb "$deps/include/stb"
  [ -f /usr/include/tiny_obj_loader.h ] && ln -s /usr/include/tiny_obj_loader.h "$deps/include/tiny_obj_loader.h"
  # CLI11's package files find their headers relative to themselves: copied, they name ours.
  cp -r /usr/share/cmake/CLI11 "$deps/share/cmake/CLI11"
  cmake -S /usr/src/googletest -B "$build/deps-build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON
  cmake --build "$build/deps-build/googletest" -j "$jobs"
  cmake --install "$build/deps-build/googletest"
  touch "$deps/.complete"
fi

# ---------------------------------------------------------------- cross-build
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DDABWRIGHT_WINDOWS_PREFIX="$deps" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDABWRIGHT_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"

# ---------------------------------------------------------------- tests under wine
cd "$build"
# In about one run in four, one of the ~790 wine processes exits at once, failed, with no output
# at all, whichever the test (4 of 17 runs, on older builds as often): a process start under
# wine fails, not the test. Such a test runs once more; a test that fails twice fails the run.
# Rarer still, a process sits at its start with no CPU time until the timeout: 120 s (the longest
# test takes under 20 s here, with every core busy) ends such a wait at a cost of two minutes,
# not five, before the same once-more.
ctest_options="--output-on-failure --no-tests=error --timeout 120 --repeat until-pass:2"
if command -v xvfb-run >/dev/null; then
  # One virtual display for the whole run; every wine process draws its GL context through it.
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$(declare -f serve_wine); build='$build'
    serve_wine '$build/bin/wine_desktop.exe' && ctest $ctest_options -j $jobs"
  # The desktop held that display: it ends with the display, and the server serves on without.
  serve_wine cmd /c exit
else
  echo "test-windows: no xvfb-run, so the GL tests skip: wine needs an X display for a WGL context"
  ctest $ctest_options -j "$jobs"
fi
cd "$root"

# ---------------------------------------------------------------- the runner against Linux's
# The same sculpt on both platforms, in this run: the Linux build from scripts/test.sh, or the
# runner alone when that build is not there.
if [ ! -x build/bin/dabwright ] || [ ! -x build/bin/obj_compare ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$jobs" --target dabwright_app dabwright obj_compare
fi
scripts/compare-runners.sh "$root/build" "$build"

# Every test of the Linux build is in this one too, apart from those of the Linux-only window
# (labelled linux-only).
list_tests() { (cd "$1" && ctest -N -LE linux-only) | sed -n 's/^ *Test *#[0-9]*: //p' | sort; }
missing=$(comm -23 <(list_tests build) <(list_tests "$build") || true)
if list_tests build | grep -q '_NOT_BUILT$'; then
  echo "test-windows: the Linux build's tests are not built (scripts/test.sh builds them): lists not compared"
elif [ -n "$missing" ]; then
  echo "test-windows: tests of the Linux build missing from the Windows build:" >&2
  echo "$missing" >&2
  exit 1
else
  echo "test-windows: all $(list_tests "$build" | wc -l) tests of the Linux build ran under wine"
fi
