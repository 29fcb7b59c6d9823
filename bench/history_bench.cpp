// What the stroke history costs per stroke, against the floor of copying the positions.
//
// BM_HistoryStroke/<points>: a stroke's bookkeeping on an icosphere: BeginStroke (the mesh's
// record of first values opened), then EndStroke after about 200 points near one spot were moved
// through the SDK (the move, and the undo that keeps the sphere as it was, are not timed).
// BM_HistoryUndoRedo/<points>: one undo and one redo of such a stroke, each a put of its points
// through the SDK (normals and ray-cast structure refreshed for them). Both should stay flat as
// the mesh grows.
// BM_HistoryCopyFloor/<points>: one plain copy of the positions, what a history that copied the
// array would cost per stroke before any comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_api.h"
#include "host_objects.h"
#include "mesh.h"
#include "mesh_generators.h"
#include "stroke_history.h"

namespace {

struct HistorySubject {
  std::shared_ptr<scene::Mesh> mesh;
  std::shared_ptr<XSI::detail::MeshHandle> handle;
  std::vector<std::size_t> brush;  // the points a "dab" moves
  // Held between dabs, as a tool holds its copy: the handle keeps no array of its own after a put.
  XSI::detail::MeshHandle::Vector3Storage positions;
};

HistorySubject& HistorySubjectWithPoints(std::int64_t points) {
  static std::map<std::int64_t, HistorySubject> cache;
  HistorySubject& subject = cache[points];
  if (subject.mesh) return subject;
  const int frequency = static_cast<int>(std::lround(std::sqrt((static_cast<double>(points) - 2) / 10.0)));
  subject.mesh = scene::MakeIcosphereByFrequency(1.0, frequency);
  XSI::host::GetScene().AddObject("history_sphere_" + std::to_string(points), subject.mesh);
  subject.handle = XSI::detail::AcquireMeshHandle(subject.mesh);
  // About 200 points around one spot, found with the mesh's own radius query.
  const double radius = std::sqrt(800.0 / static_cast<double>(subject.mesh->PointCount()));
  const scene::Vec3 spot = scene::Normalized(scene::Vec3{0.3, 0.4, 0.8});
  for (const scene::PointDistance& found : subject.mesh->PointsWithinRadius(spot, radius)) {
    subject.brush.push_back(static_cast<std::size_t>(found.point));
  }
  return subject;
}

void MoveBrushPoints(HistorySubject& subject) {
  XSI::detail::MeshHandle::Vector3Storage& positions = subject.positions;
  positions = subject.handle->Positions();
  for (const std::size_t point : subject.brush) {
    const XSI::CVector3 p = positions.Get(point);
    positions.Mutable(point) = XSI::CVector3(p.GetX() * 1.01, p.GetY() * 1.01, p.GetZ() * 1.01);
  }
  subject.handle->PutPositions(positions);
}

void BM_HistoryStroke(benchmark::State& state) {
  HistorySubject& subject = HistorySubjectWithPoints(state.range(0));
  runtime::StrokeHistory history;
  std::size_t bytes = 0;
  for (auto _ : state) {
    history.BeginStroke();
    state.PauseTiming();
    MoveBrushPoints(subject);
    state.ResumeTiming();
    history.EndStroke();
    state.PauseTiming();
    bytes = history.MemoryBytes();
    history.Undo();
    state.ResumeTiming();
  }
  state.counters["points"] = static_cast<double>(subject.mesh->PointCount());
  state.counters["moved"] = static_cast<double>(subject.brush.size());
  state.counters["step_bytes"] = static_cast<double>(bytes);
}

void BM_HistoryUndoRedo(benchmark::State& state) {
  HistorySubject& subject = HistorySubjectWithPoints(state.range(0));
  runtime::StrokeHistory history;
  history.BeginStroke();
  MoveBrushPoints(subject);
  history.EndStroke();
  for (auto _ : state) {
    history.Undo();
    history.Redo();
  }
  history.Undo();
  state.counters["points"] = static_cast<double>(subject.mesh->PointCount());
  state.counters["moved"] = static_cast<double>(subject.brush.size());
}

void BM_HistoryCopyFloor(benchmark::State& state) {
  HistorySubject& subject = HistorySubjectWithPoints(state.range(0));
  for (auto _ : state) {
    std::vector<scene::Vec3> copy = subject.mesh->Positions();
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(subject.mesh->PointCount());
}

BENCHMARK(BM_HistoryStroke)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryUndoRedo)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryCopyFloor)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
