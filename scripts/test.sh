#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the same tests again under
# AddressSanitizer with leak detection. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
# A configuration that finds no tests is a failure, not a pass.
(cd build && ctest --output-on-failure --no-tests=error -j "$jobs")

# Second configuration: the same tests with AddressSanitizer and LeakSanitizer.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDABWRIGHT_SANITIZE=ON -DDABWRIGHT_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
# LeakSanitizer misreads the thread-local ranges of Mesa's exited render threads on some binary
# layouts and crashes; not intercepting __tls_get_addr keeps leak detection without that.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure --no-tests=error -j "$jobs")

# Third: every libFuzzer target for a bounded time (DABWRIGHT_FUZZ_SECONDS, default 60), with clang.
scripts/fuzz.sh
