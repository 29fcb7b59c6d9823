// The tool's own two loops of a large dab, alone: the sampling loop (a corner chosen per location,
// a position read, a square root, two appends) and the Push loop (four reads, two writes and
// their checks per point), copied from tool/brush/, over the points under a large brush (about
// 9.5k) of the 1M-point icosphere that BM_DragStepLarge strokes.
//
// BM_ToolLoops/0: over plain std::vectors, the floor of element access.
// BM_ToolLoops/1: through the SDK's arrays, each written in place (the tool's positions in a
// stroke: after the first dab its chunks are its own).
// BM_ToolLoops/2: the same, the normals shared with the host's view at every dab, as the tool's
// normal cache is in a stroke: each chunk's first write copies it.
// The ratio of 1 (and 2) to 0 is how far the SDK's element access is from a flat array's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "host_api.h"
#include "mesh_generators.h"
#include "xsi_sdk.h"

namespace {

constexpr double kSphereRadius = 10.0;
constexpr int kFrequency = 316;  // 998,562 points
constexpr double kPointsUnderBrush = 10000.0;

// What the tool holds when its loops start: the radius query's locations (corners and weights
// per location), the brush, and its caches of the mesh's positions and normals.
struct LoopInput {
  std::vector<XSI::LONG> corners;
  std::vector<float> weights;
  XSI::CVector3 centre;
  float radius = 0.0f;
  double opacity = 0.0;
  XSI::CVector3Array positions;
  XSI::CVector3Array normals;
};

const LoopInput& Input() {
  static std::unique_ptr<LoopInput> input;
  if (input) return *input;
  input = std::make_unique<LoopInput>();
  XSI::host::ResetHost();
  auto object = XSI::host::GetScene().AddObject("loops_sphere",
                                                scene::MakeIcosphereByFrequency(kSphereRadius, kFrequency));
  const XSI::X3DObject target(XSI::host::MakeObjectRef(object));
  XSI::PolygonMesh mesh = target.GetActivePrimitive().GetGeometry(XSI::kCurrentTime);
  const double points = static_cast<double>(object->mesh->PointCount());
  input->radius = static_cast<float>(2.0 * kSphereRadius * std::sqrt(kPointsUnderBrush / points));
  input->centre = XSI::CVector3(0.0, 0.0, kSphereRadius);
  const double centre[3] = {0.0, 0.0, kSphereRadius};
  const XSI::PointLocatorData nearby = mesh.GetClosestLocationsWithinRadius(centre, input->radius, -1);
  input->corners.assign(3 * static_cast<std::size_t>(nearby.GetCount()), -1);
  input->weights.assign(input->corners.size(), 0.0f);
  mesh.GetTriangleVertexIndexArray(nearby, -1, nullptr, input->corners.data());
  mesh.GetTriangleWeightArray(nearby, -1, nullptr, input->weights.data());
  input->positions = mesh.GetPoints().GetPositionArray();
  input->normals = mesh.GetPoints().GetNormalArray();
  // Small enough that the points stay where they are, dab after dab.
  input->opacity = 1e-300;
  return *input;
}

XSI::LONG ChooseCorner(const XSI::LONG corners[3], const float weights[3]) {
  if (weights[1] > weights[0] && weights[1] > weights[2]) return corners[1];
  if (weights[2] > weights[0] && weights[2] > weights[1]) return corners[2];
  return corners[0];
}

bool IsFinite(const XSI::CVector3& v) {
  return std::isfinite(v.GetX()) && std::isfinite(v.GetY()) && std::isfinite(v.GetZ());
}

// The two loops over any arrays with the SDK's element interface: Positions and Normals index
// CVector3s, Indices and Distances take appends.
template <class Vectors, class Indices, class Distances, class Count, class Append, class Clear>
void RunLoops(const LoopInput& in, Vectors& positions, Vectors& normals, Indices& indices,
              Distances& distances, Count count, Append append, Clear clear) {
  // Sampling (tool/brush/surface_sampling.cpp).
  clear(indices);
  clear(distances);
  const Vectors& readPositions = positions;
  const XSI::LONG pointCount = count(positions) < count(normals) ? count(positions) : count(normals);
  const XSI::LONG nearbyCount = static_cast<XSI::LONG>(in.corners.size() / 3);
  for (XSI::LONG i = 0; i < nearbyCount; ++i) {
    const XSI::LONG v = ChooseCorner(&in.corners[3 * static_cast<std::size_t>(i)],
                                     &in.weights[3 * static_cast<std::size_t>(i)]);
    if (v < 0 || v >= pointCount) continue;
    const XSI::CVector3& p = readPositions[v];
    const double dx = in.centre.GetX() - p.GetX();
    const double dy = in.centre.GetY() - p.GetY();
    const double dz = in.centre.GetZ() - p.GetZ();
    append(indices, v);
    append(distances, static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz)));
  }
  // Push (tool/brush/push_deformation.cpp).
  const Indices& readIndices = indices;
  const Distances& readDistances = distances;
  const Vectors& readNormals = normals;
  for (XSI::LONG i = 0; i < count(readIndices) && i < count(readDistances); ++i) {
    const XSI::LONG p = readIndices[i];
    if (p < 0 || p >= count(positions) || p >= count(normals)) continue;
    const double falloff = static_cast<double>(1.0f - readDistances[i] / in.radius);
    XSI::CVector3 displacement = readNormals[p];
    displacement.ScaleInPlace(falloff);
    displacement.ScaleInPlace(in.opacity);
    const XSI::CVector3 moved = displacement + readPositions[p];
    if (!IsFinite(displacement) || !IsFinite(moved)) continue;
    normals[p] = displacement;
    positions[p] = moved;
  }
}

void BM_ToolLoops(benchmark::State& state) {
  const LoopInput& in = Input();
  const int variant = static_cast<int>(state.range(0));
  if (variant == 0) {
    std::vector<XSI::CVector3> positions(static_cast<std::size_t>(in.positions.GetCount()));
    std::vector<XSI::CVector3> normals(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      positions[i] = in.positions[static_cast<XSI::LONG>(i)];
      normals[i] = in.normals[static_cast<XSI::LONG>(i)];
    }
    std::vector<XSI::LONG> indices;
    std::vector<float> distances;
    auto count = [](const auto& v) { return static_cast<XSI::LONG>(v.size()); };
    auto append = [](auto& v, auto value) { v.push_back(value); };
    auto clear = [](auto& v) { v.clear(); };
    for (auto _ : state) {
      RunLoops(in, positions, normals, indices, distances, count, append, clear);
      benchmark::ClobberMemory();
    }
    state.counters["under_brush"] = static_cast<double>(indices.size());
  } else {
    XSI::CVector3Array positions = in.positions;
    XSI::CVector3Array normals = in.normals;
    const XSI::CVector3Array hostNormals = in.normals;  // the host's view the tool's cache shares
    // The positions' chunks become the tool's own, as after its first dab.
    for (XSI::LONG i = 0; i < positions.GetCount(); ++i) positions[i] = in.positions[i];
    XSI::CLongArray indices;
    XSI::CFloatArray distances;
    auto count = [](const auto& v) { return v.GetCount(); };
    auto append = [](auto& v, auto value) { v.Add(value); };
    auto clear = [](auto& v) { v.Clear(); };
    for (auto _ : state) {
      if (variant == 2) normals = hostNormals;
      RunLoops(in, positions, normals, indices, distances, count, append, clear);
      benchmark::ClobberMemory();
    }
    state.counters["under_brush"] = static_cast<double>(indices.GetCount());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ToolLoops)->ArgName("sdk")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
