#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, all at once.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60, or DABWRIGHT_FUZZ_SECONDS)
# A crash leaves its input in build-fuzz/findings/<target>/; copy it into
# tests/fuzz/corpus/<target>/ as a regression once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${DABWRIGHT_FUZZ_SECONDS:-60}}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, fuzzing skipped"
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDABWRIGHT_FUZZ=ON \
  -DDABWRIGHT_BUILD_TESTS=OFF -DDABWRIGHT_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"

mapfile -t targets < <(grep -v '^$' build-fuzz/fuzzers.txt || true)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pids=()
for t in "${targets[@]}"; do
  work=build-fuzz/work/$t
  findings=build-fuzz/findings/$t
  rm -rf "$work" && mkdir -p "$work" "$findings"
  # The seeds are copied: libFuzzer adds what it finds to its first corpus folder.
  cp -r tests/fuzz/corpus/"$t"/. "$work"/ 2>/dev/null || true
  (build-fuzz/bin/"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
     -artifact_prefix="$findings/" -print_final_stats=1 "$work" >build-fuzz/"$t".log 2>&1 \
     && echo "fuzz: $t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' build-fuzz/"$t".log | awk '{print $2}') runs, no fault" \
     || { echo "fuzz: $t FAILED (see build-fuzz/$t.log, input in $findings/)"; tail -40 build-fuzz/"$t".log; exit 1; }) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
