// What an autosave costs the event thread: the copy of the positions it hands over and the start
// of the writer's thread (the write itself, and the wait for it, are not timed). Should stay well
// under 5 ms at 1M points, so a stroke never waits on an autosave.
//
// BM_AutosaveHandOff/<points>: copy + RecoveryWriter::Start.
// BM_AutosaveWrite/<points>: the whole write on the writer's thread, for scale (not the event
// thread's cost).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recovery_file.h"

namespace {

namespace fs = std::filesystem;

std::vector<scene::Vec3> Points(std::int64_t count) {
  std::vector<scene::Vec3> points(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {i * 1e-3, -1.0 * i, 0.5};
  return points;
}

// A folder of this run for the files, removed when the benchmark ends.
struct BenchFolder {
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "dabwright_recovery_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

void BM_AutosaveHandOff(benchmark::State& state) {
  const std::vector<scene::Vec3> positions = Points(state.range(0));
  BenchFolder folder;
  const std::string file = (folder.path / "bench.recovery").string();
  runtime::RecoveryWriter writer;
  for (auto _ : state) {
    writer.Start(file, "", positions);  // the copy is made here, as the window makes it
    state.PauseTiming();
    writer.Wait();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AutosaveHandOff)->Arg(40962)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutosaveWrite(benchmark::State& state) {
  const std::vector<scene::Vec3> positions = Points(state.range(0));
  BenchFolder folder;
  const std::string file = (folder.path / "bench.recovery").string();
  for (auto _ : state) runtime::WriteRecoveryFile(file, "", positions);
  state.SetBytesProcessed(state.iterations() * state.range(0) *
                          static_cast<std::int64_t>(sizeof(scene::Vec3)));
}
BENCHMARK(BM_AutosaveWrite)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
