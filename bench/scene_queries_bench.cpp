// Scene-level cost of what the brush asks on every mouse event: one segment cast, one radius
// query, and the point move behind every dab, on icospheres of about 10k, 100k and 1M points;
// and what loading costs: building a mesh (normals, neighbours, hierarchy) and triangulating
// awkward polygons.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "mesh_generators.h"
#include "triangle_bvh.h"
#include "vec3.h"

namespace {

constexpr double kRadius = 1.0;

// Built once per size and shared by the benchmarks; the 1M-point sphere takes a while.
scene::Mesh& SphereWithPoints(std::int64_t points) {
  static std::map<std::int64_t, std::shared_ptr<scene::Mesh>> cache;
  auto& mesh = cache[points];
  if (!mesh) {
    const int frequency = static_cast<int>(std::lround(std::sqrt((points - 2) / 10.0)));
    mesh = scene::MakeIcosphereByFrequency(kRadius, frequency);
  }
  return *mesh;
}

// A brush radius that covers about 200 points: the sphere's area is 4 pi R^2 for N points.
double BrushRadius(std::int64_t points) { return kRadius * std::sqrt(800.0 / static_cast<double>(points)); }

scene::Vec3 RandomFrontPoint(std::mt19937_64& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  scene::Vec3 p{n(rng), n(rng), n(rng)};
  p.z = std::fabs(p.z) + 0.2;
  return scene::Normalized(p) * kRadius;
}

void BM_RayCast(benchmark::State& state) {
  const scene::Mesh& mesh = SphereWithPoints(state.range(0));
  // Rays from a camera in front of the sphere through random points on its visible side.
  std::mt19937_64 rng(1);
  const scene::Vec3 eye{0.0, 0.0, 5.0 * kRadius};
  std::vector<scene::Vec3> directions;
  for (int i = 0; i < 4096; ++i) directions.push_back(scene::Normalized(RandomFrontPoint(rng) - eye) * 50.0);
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto hit = mesh.CastSegment(eye, directions[i++ & 4095]);
    hits += hit.has_value();
    benchmark::DoNotOptimize(hit);
  }
  state.counters["hit_rate"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RayCast)->Arg(10242)->Arg(100002)->Arg(998562);

void BM_RadiusQuery(benchmark::State& state) {
  const scene::Mesh& mesh = SphereWithPoints(state.range(0));
  const double radius = BrushRadius(state.range(0));
  std::mt19937_64 rng(2);
  std::vector<scene::Vec3> centres;
  for (int i = 0; i < 4096; ++i) centres.push_back(RandomFrontPoint(rng));
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const auto points = mesh.PointsWithinRadius(centres[i++ & 4095], radius);
    found += points.size();
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["points_found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RadiusQuery)->Arg(10242)->Arg(100002)->Arg(998562);

// The query of a large brush alone: about 10k points, as under BM_DragStepLarge's dab, where
// the query is shared out over the team; like the dab, at two spots a point apart in turn.
void BM_RadiusQueryLarge(benchmark::State& state) {
  const scene::Mesh& mesh = SphereWithPoints(state.range(0));
  // A disc of radius r on the sphere holds about points * r^2 / (4 R^2) of them.
  const double radius = 2.0 * kRadius * std::sqrt(10000.0 / static_cast<double>(state.range(0)));
  const double spacing = kRadius * std::sqrt(4.0 / static_cast<double>(state.range(0)));
  const scene::Vec3 centres[2] = {scene::Normalized({0.3, 0.2, 1.0}) * kRadius,
                                  scene::Normalized({0.3 + spacing, 0.2, 1.0}) * kRadius};
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const auto points = mesh.PointsWithinRadius(centres[i++ & 1], radius);
    found += points.size();
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["points_found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RadiusQueryLarge)->Arg(998562)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Moves the points under a brush out along their normals and back on alternate iterations, so
// the mesh does not drift; each move updates normals and the hierarchy around them.
template <class Under>
void MoveOutAndBack(benchmark::State& state, scene::Mesh& mesh, const Under& under, double step) {
  std::vector<std::int32_t> indices;
  std::vector<scene::Vec3> out, back;
  for (const auto& p : under) {
    indices.push_back(p.point);
    back.push_back(mesh.Positions()[p.point]);
    out.push_back(mesh.Positions()[p.point] + mesh.Normals()[p.point] * step);
  }
  bool outwards = true;
  for (auto _ : state) {
    mesh.MovePoints(indices, outwards ? out : back);
    outwards = !outwards;
  }
  // What the last move's entry in the mesh's record of change lists.
  std::vector<std::int32_t> changed;
  mesh.PointsChangedSince(mesh.Version() - 1, changed);
  if (!outwards) mesh.MovePoints(indices, back);
  state.counters["points_moved"] = static_cast<double>(indices.size());
  state.counters["points_changed"] = static_cast<double>(changed.size());
}

// The points under one brush.
void BM_MovePoints(benchmark::State& state) {
  scene::Mesh& mesh = SphereWithPoints(state.range(0));
  const auto under = mesh.PointsWithinRadius(RandomFrontPoint(*std::make_unique<std::mt19937_64>(3)),
                                             BrushRadius(state.range(0)));
  MoveOutAndBack(state, mesh, under, 0.01 * BrushRadius(state.range(0)));
}
BENCHMARK(BM_MovePoints)->Arg(10242)->Arg(100002)->Arg(998562);

// The same for a large brush, about 10k points under it on the 1M-point sphere, where the move
// runs on the thread team: the scene's share of BM_DragStepLarge's write-back. Second argument:
// 0 the points in ascending order (as the SDK's put lists them), 1 nearest the brush first.
void BM_MovePointsLarge(benchmark::State& state) {
  scene::Mesh& mesh = SphereWithPoints(state.range(0));
  auto under = mesh.PointsWithinRadius(RandomFrontPoint(*std::make_unique<std::mt19937_64>(3)),
                                       BrushRadius(state.range(0)) * std::sqrt(50.0));
  if (state.range(1) == 0) {
    std::sort(under.begin(), under.end(), [](const auto& a, const auto& b) { return a.point < b.point; });
  }
  MoveOutAndBack(state, mesh, under, 0.01 * BrushRadius(state.range(0)));
}
BENCHMARK(BM_MovePointsLarge)
    ->ArgNames({"points", "nearest_first"})
    ->Args({998562, 0})
    ->Args({998562, 1})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

// Everything a mesh builds from its points and polygons (triangulation, normals, neighbours,
// the hierarchy), from the same icosphere's data each time.
void BM_MeshBuild(benchmark::State& state) {
  const scene::Mesh& source = SphereWithPoints(state.range(0));
  std::vector<std::int32_t> starts{0}, indices;
  for (std::size_t p = 0; p < source.PolygonCount(); ++p) {
    const scene::IndexRange polygon = source.Polygon(p);
    indices.insert(indices.end(), polygon.begin(), polygon.end());
    starts.push_back(static_cast<std::int32_t>(indices.size()));
  }
  for (auto _ : state) {
    scene::Mesh mesh(source.Positions(), starts, indices);
    benchmark::DoNotOptimize(mesh.Normals().data());
  }
  state.counters["points"] = static_cast<double>(source.PointCount());
}
BENCHMARK(BM_MeshBuild)->Arg(10242)->Arg(100002)->Arg(998562)->Arg(10000002)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hierarchy's build alone, on the mesh's points and triangles: the largest part of the above.
void BM_BvhBuild(benchmark::State& state) {
  const scene::Mesh& source = SphereWithPoints(state.range(0));
  for (auto _ : state) {
    const scene::TriangleBvh bvh(source.Positions(), source.Triangles());
    benchmark::DoNotOptimize(&bvh);
  }
  state.counters["points"] = static_cast<double>(source.PointCount());
}
BENCHMARK(BM_BvhBuild)->Arg(998562)->Arg(10000002)->Unit(benchmark::kMillisecond)->UseRealTime();

// One polygon of the given number of corners: the four corners of a square repeated with two of
// one round swapped, where ear clipping finds no ear; and, for comparison, a simple star.
void BM_TriangulateRepeatedSquare(benchmark::State& state) {
  const int corners = static_cast<int>(state.range(0));
  const std::vector<scene::Vec3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<std::int32_t> polygon;
  for (int i = 0; i < corners; ++i) polygon.push_back(i % 4);
  std::swap(polygon[corners / 2], polygon[corners / 2 + 1]);
  for (auto _ : state) {
    scene::Mesh mesh(points, {polygon});
    benchmark::DoNotOptimize(mesh.TriangleCount());
  }
}
BENCHMARK(BM_TriangulateRepeatedSquare)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_TriangulateStar(benchmark::State& state) {
  const int corners = static_cast<int>(state.range(0));
  std::vector<scene::Vec3> points;
  std::vector<std::int32_t> polygon;
  for (int i = 0; i < corners; ++i) {
    const double angle = 2 * scene::kPi * i / corners, radius = i % 2 ? 0.5 : 1.0;
    points.push_back({radius * std::cos(angle), radius * std::sin(angle), 0});
    polygon.push_back(i);
  }
  for (auto _ : state) {
    scene::Mesh mesh(points, {polygon});
    benchmark::DoNotOptimize(mesh.TriangleCount());
  }
}
BENCHMARK(BM_TriangulateStar)->Arg(4000)->Arg(8000)->Arg(200000)->Unit(benchmark::kMillisecond);

// One polygon of corners at even angles and random radii (about half of them reflex, in no
// pattern): the whole mesh build, most of it the triangulation.
void BM_TriangulateRandomRadii(benchmark::State& state) {
  const int corners = static_cast<int>(state.range(0));
  std::mt19937 random(7);
  std::uniform_real_distribution<double> radius(0.2, 1.0);
  std::vector<scene::Vec3> points;
  std::vector<std::int32_t> polygon;
  for (int i = 0; i < corners; ++i) {
    const double angle = 2 * scene::kPi * i / corners, r = radius(random);
    points.push_back({r * std::cos(angle), r * std::sin(angle), 0});
    polygon.push_back(i);
  }
  for (auto _ : state) {
    scene::Mesh mesh(points, {polygon});
    benchmark::DoNotOptimize(mesh.TriangleCount());
  }
}
BENCHMARK(BM_TriangulateRandomRadii)->Arg(8000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
