// What a dab costs at the SDK's point arrays, against the floor of copying those arrays.
//
// BM_WriteRead/<points>: the tool's round trip per dab on an icosphere: move about 200 points
// near one spot in the position array it read from the mesh, PutPositionArray (diff, point move,
// normal and ray-cast structure updates), then GetPositionArray and GetNormalArray again.
// BM_CowCopyWrite/<points>: the array part alone: copy a position array and write the brush's
// points into the copy (the chunks they fall in are copied, nothing else).
// BM_CopyFloor/<points>: three plain copies of a std::vector of that many 3-double points, which
// is what the same round trip would cost if every array crossing the SDK were copied.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_api.h"
#include "mesh_generators.h"
#include "xsi_sdk.h"

namespace {

constexpr double kRadius = 1.0;

struct Subject {
  XSI::PolygonMesh mesh;
  std::vector<XSI::LONG> brush;        // the points under the brush
  std::vector<XSI::CVector3> offsets;  // how far each brush point moves per dab
};

// One sphere per size, put in the host scene once; the handle keeps it alive whatever the
// other benchmarks do to the scene.
Subject& SubjectWithPoints(std::int64_t points) {
  static std::map<std::int64_t, Subject> cache;
  Subject& subject = cache[points];
  if (subject.mesh.IsValid()) return subject;
  const int frequency = static_cast<int>(std::lround(std::sqrt((static_cast<double>(points) - 2) / 10.0)));
  auto object = XSI::host::GetScene().AddObject("bench_sphere_" + std::to_string(points),
                                                scene::MakeIcosphereByFrequency(kRadius, frequency));
  const XSI::X3DObject target(XSI::host::MakeObjectRef(object));
  subject.mesh = target.GetActivePrimitive().GetGeometry(XSI::kCurrentTime);

  // About 200 points: the sphere's area is 4 pi R^2 for N points, so a disc of radius
  // R sqrt(800 / N) holds about 200 of them.
  XSI::CVector3 spot(0.3, 0.4, 0.8);
  spot.NormalizeInPlace();
  spot *= kRadius;
  const double centre[3] = {spot.GetX(), spot.GetY(), spot.GetZ()};
  const double radius = kRadius * std::sqrt(800.0 / static_cast<double>(object->mesh->PointCount()));
  const XSI::PointLocatorData under = subject.mesh.GetClosestLocationsWithinRadius(centre, radius, -1);
  std::vector<XSI::LONG> corners(3 * static_cast<std::size_t>(under.GetCount()));
  std::vector<float> weights(corners.size());
  subject.mesh.GetTriangleVertexIndexArray(under, -1, nullptr, corners.data());
  subject.mesh.GetTriangleWeightArray(under, -1, nullptr, weights.data());
  const XSI::CVector3Array normals = subject.mesh.GetPoints().GetNormalArray();
  for (std::size_t k = 0; k < corners.size(); k += 3) {
    const std::size_t whole = weights[k] == 1.0f ? 0 : (weights[k + 1] == 1.0f ? 1 : 2);
    const XSI::LONG point = corners[k + whole];
    subject.brush.push_back(point);
    subject.offsets.push_back(normals[point] * 1e-3);
  }
  return subject;
}

void BM_WriteRead(benchmark::State& state) {
  Subject& subject = SubjectWithPoints(state.range(0));
  // The tool's caches, as RefreshCaches leaves them.
  XSI::CVector3Array positions = subject.mesh.GetPoints().GetPositionArray();
  XSI::CVector3Array normals = subject.mesh.GetPoints().GetNormalArray();
  double sign = 1.0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < subject.brush.size(); ++k) {
      XSI::CVector3& p = positions[subject.brush[k]];
      p += subject.offsets[k] * sign;
    }
    subject.mesh.GetPoints().PutPositionArray(positions);
    positions = subject.mesh.GetPoints().GetPositionArray();
    normals = subject.mesh.GetPoints().GetNormalArray();
    benchmark::DoNotOptimize(normals.GetStorage());
    sign = -sign;  // back and forth, so the sphere keeps its shape however long the run
  }
  state.counters["moved"] = static_cast<double>(subject.brush.size());
}
BENCHMARK(BM_WriteRead)->Arg(10242)->Arg(100002)->Arg(998562)->Unit(benchmark::kMicrosecond);

void BM_CowCopyWrite(benchmark::State& state) {
  Subject& subject = SubjectWithPoints(state.range(0));
  const XSI::CVector3Array source = subject.mesh.GetPoints().GetPositionArray();
  for (auto _ : state) {
    XSI::CVector3Array copy = source;
    for (std::size_t k = 0; k < subject.brush.size(); ++k) copy[subject.brush[k]] += subject.offsets[k];
    benchmark::DoNotOptimize(copy.GetStorage());
  }
}
BENCHMARK(BM_CowCopyWrite)->Arg(10242)->Arg(100002)->Arg(998562)->Unit(benchmark::kMicrosecond);

void BM_CopyFloor(benchmark::State& state) {
  const std::vector<std::array<double, 3>> source(static_cast<std::size_t>(state.range(0)), {1.0, 2.0, 3.0});
  for (auto _ : state) {
    std::vector<std::array<double, 3>> a = source;
    std::vector<std::array<double, 3>> b = source;
    std::vector<std::array<double, 3>> c = source;
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyFloor)->Arg(10242)->Arg(100002)->Arg(998562)->Unit(benchmark::kMicrosecond);

// The same three copies into storage allocated once, so the figure is the copying alone, without
// the page faults that fresh large allocations cost: the strictest floor to compare against.
void BM_CopyFloorPreallocated(benchmark::State& state) {
  const std::vector<std::array<double, 3>> source(static_cast<std::size_t>(state.range(0)), {1.0, 2.0, 3.0});
  std::vector<std::array<double, 3>> a(source.size());
  std::vector<std::array<double, 3>> b(source.size());
  std::vector<std::array<double, 3>> c(source.size());
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), a.begin());
    std::copy(source.begin(), source.end(), b.begin());
    std::copy(source.begin(), source.end(), c.begin());
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyFloorPreallocated)->Arg(10242)->Arg(100002)->Arg(998562)->Unit(benchmark::kMicrosecond);

}  // namespace
