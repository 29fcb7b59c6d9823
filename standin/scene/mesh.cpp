// Mesh: its geometry (polygon and point normals, corner angles), the triangulation of its
// polygons and its queries. Building is in mesh_build.cpp, moving points in mesh_move.cpp, the
// polygon update in vector lanes in mesh_polygon_lanes.cpp.
#include "mesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "fast_atan2.h"
#include "parallel.h"
#include "point_distance_sort.h"
#include "polygon_triangulation.h"
#include "triangle_bvh.h"

namespace scene {
namespace {

double Orient2d(const double* a, const double* b, const double* c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

double MaxAbs(const Vec3& v) { return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))); }

// v times the power of two that brings its largest component near 1 (v itself when zero).
Vec3 ScaledToUnitRange(const Vec3& v) {
  const double m = MaxAbs(v);
  if (!(m > 0.0)) return v;
  // Per component: the factor itself may lie beyond the double range.
  const int e = -std::ilogb(m);
  return {std::ldexp(v.x, e), std::ldexp(v.y, e), std::ldexp(v.z, e)};
}

// b - a, halved when the plain difference overflows (halving is exact away from the subnormals,
// where the plain difference never overflows); scale tells which.
Vec3 Difference(const Vec3& b, const Vec3& a, double& scale) {
  const Vec3 d = b - a;
  if (IsFinite(d)) {
    scale = 1.0;
    return d;
  }
  scale = 0.5;
  return b * 0.5 - a * 0.5;
}

// True when squares of the value stay normal and finite, so plain formulas lose nothing.
bool InComfortableRange(double v) { return std::isfinite(v) && v >= 0x1p-900; }

// The interior angle at corner p between the edges to its neighbours: exact formula in the
// common case, the same on edges rescaled (the angle does not depend on their lengths) when the
// plain products would overflow or vanish. Zero when an edge has zero length.
double CornerAngle(const Vec3& p, const Vec3& previous, const Vec3& next) {
  const Vec3 e1 = previous - p, e2 = next - p;
  const Vec3 c = Cross(e1, e2);
  const double sine = Length(c), cosine = Dot(e1, e2);
  if (InComfortableRange(std::max(sine, std::fabs(cosine)))) return Atan2NonNegative(sine, cosine);
  double ignored = 1.0;
  const Vec3 u = ScaledToUnitRange(Difference(previous, p, ignored));
  const Vec3 v = ScaledToUnitRange(Difference(next, p, ignored));
  return Atan2NonNegative(Length(Cross(u, v)), Dot(u, v));
}

}  // namespace

double ScaledDistanceBetween(const Vec3& a, const Vec3& b) {
  double scale = 1.0;
  const Vec3 difference = Difference(a, b, scale);
  const double m = MaxAbs(difference);
  if (!(m > 0.0)) return 0.0;
  return std::ldexp(Length(ScaledToUnitRange(difference)), std::ilogb(m)) / scale;
}

Mesh::~Mesh() = default;

Vec3 Mesh::ComputePolygonNormal(std::int32_t polygon) const {
  const std::int32_t begin = PolygonStart(polygon), size = PolygonStart(polygon + 1) - begin;
  const std::int32_t* idx = m_polygonIndices.data() + begin;
  const Vec3 base = m_positions[idx[0]];
  Vec3 sum;
  if (size == 3) {
    // A triangle: one cross product.
    sum = Cross(m_positions[idx[1]] - base, m_positions[idx[2]] - base);
  } else {
    // Newell's method, relative to the first corner so that distance from the origin costs no precision.
    for (std::int32_t i = 0; i < size; ++i) {
      const Vec3 a = m_positions[idx[i]] - base;
      const Vec3 b = m_positions[idx[i + 1 == size ? 0 : i + 1]] - base;
      sum.x += (a.y - b.y) * (a.z + b.z);
      sum.y += (a.z - b.z) * (a.x + b.x);
      sum.z += (a.x - b.x) * (a.y + b.y);
    }
  }
  if (InComfortableRange(MaxAbs(sum))) return Normalized(sum);
  return ComputeFarRangePolygonNormal(polygon);
}

Vec3 Mesh::ComputeFarRangePolygonNormal(std::int32_t polygon) const {
  // Corners relative to the first, brought near unit size by one power of two (which changes no
  // direction), so huge polygons do not overflow and tiny ones do not vanish.
  const std::int32_t begin = PolygonStart(polygon), size = PolygonStart(polygon + 1) - begin;
  const std::int32_t* idx = m_polygonIndices.data() + begin;
  const Vec3 base = m_positions[idx[0]];
  double halving = 1.0;
  for (std::int32_t i = 1; i < size; ++i) {
    double scale = 1.0;
    Difference(m_positions[idx[i]], base, scale);
    halving = std::min(halving, scale);
  }
  double largest = 0.0;
  auto relative = [&](std::int32_t i) {
    return halving == 1.0 ? m_positions[idx[i]] - base : m_positions[idx[i]] * 0.5 - base * 0.5;
  };
  for (std::int32_t i = 1; i < size; ++i) largest = std::max(largest, MaxAbs(relative(i)));
  if (!(largest > 0.0)) return {};
  const int e = -std::ilogb(largest);
  auto scaled = [&](std::int32_t i) {
    const Vec3 r = relative(i);
    return Vec3{std::ldexp(r.x, e), std::ldexp(r.y, e), std::ldexp(r.z, e)};
  };
  Vec3 sum;
  for (std::int32_t i = 0; i < size; ++i) {
    const Vec3 a = scaled(i);
    const Vec3 b = scaled(i + 1 == size ? 0 : i + 1);
    sum.x += (a.y - b.y) * (a.z + b.z);
    sum.y += (a.z - b.z) * (a.x + b.x);
    sum.z += (a.x - b.x) * (a.y + b.y);
  }
  return Normalized(ScaledToUnitRange(sum));
}

void Mesh::UpdatePolygon(std::int32_t polygon) {
  const std::int32_t begin = PolygonStart(polygon);
  if (PolygonStart(polygon + 1) - begin == 3) {
    // A triangle in one pass: its cross product gives the normal and, as twice the area, the
    // sine part of all three corner angles.
    const std::int32_t* idx = m_polygonIndices.data() + begin;
    const Vec3& p0 = m_positions[idx[0]];
    const Vec3& p1 = m_positions[idx[1]];
    const Vec3& p2 = m_positions[idx[2]];
    const Vec3 e01 = p1 - p0, e02 = p2 - p0, e12 = p2 - p1;
    const Vec3 n = Cross(e01, e02);
    const double twiceArea = Length(n);
    const double c0 = Dot(e01, e02), c1 = -Dot(e01, e12), c2 = Dot(e02, e12);
    if (InComfortableRange(twiceArea) && std::isfinite(c0) && std::isfinite(c1) && std::isfinite(c2)) {
      const double inverse = 1.0 / twiceArea;
      m_polygonNormals[polygon] = n * inverse;
      double* angles = m_cornerAngles.data() + AngleSlot(polygon, begin);
      Atan2NonNegativePair(twiceArea, c0, c1, inverse, angles);
      // The angles of a triangle add up to pi: the third costs no arctangent (and differs from
      // computing it by rounding only, about 1e-15 rad). Where all polygons are triangles it is
      // not even stored (see AngleAtTriangleCorner).
      if (m_uniformPolygonSize != 3) angles[2] = ThirdAngle(angles);
      return;
    }
  }
  m_polygonNormals[polygon] = ComputePolygonNormal(polygon);
  ComputeCornerAngles(polygon);
}

void Mesh::ComputeCornerAngles(std::int32_t polygon) {
  const std::int32_t begin = PolygonStart(polygon), size = PolygonStart(polygon + 1) - begin;
  const std::int32_t* idx = m_polygonIndices.data() + begin;
  double* angles = m_cornerAngles.data() + AngleSlot(polygon, begin);
  // An all-triangle mesh keeps the first two; its third is then pi less them here too.
  for (std::int32_t local = 0; local < (m_uniformPolygonSize == 3 ? 2 : size); ++local) {
    angles[local] = CornerAngle(m_positions[idx[local]], m_positions[idx[local == 0 ? size - 1 : local - 1]],
                                m_positions[idx[local + 1 == size ? 0 : local + 1]]);
  }
}

Vec3 Mesh::ComputePointNormal(std::int32_t point) const {
  Vec3 sum;
  const std::int32_t first = m_pointCornerStarts[point], end = m_pointCornerStarts[point + 1];
  if (m_uniformPolygonSize == 3) {
    for (std::int32_t k = first; k < end; ++k) {
      const std::int32_t corner = m_pointCorners[k];
      const std::int32_t triangle = corner / 3;
      sum += m_polygonNormals[triangle] * AngleAtTriangleCorner(triangle, corner - 3 * triangle);
    }
  } else {
    for (std::int32_t k = first; k < end; ++k) {
      const std::int32_t corner = m_pointCorners[k];
      sum += m_polygonNormals[CornerPolygon(corner)] * m_cornerAngles[corner];
    }
  }
  return Normalized(sum);
}

void Mesh::TriangulatePolygon(std::int32_t polygon, std::vector<std::int32_t>& scratch) {
  const std::int32_t begin = PolygonStart(polygon), size = PolygonStart(polygon + 1) - begin;
  const std::int32_t* idx = m_polygonIndices.data() + begin;
  const std::size_t firstTriangle = static_cast<std::size_t>(begin - 2 * polygon);
  std::int32_t* out = m_triangleCorners.data() + 3 * firstTriangle;
  std::fill(m_trianglePolygons.begin() + firstTriangle,
            m_trianglePolygons.begin() + firstTriangle + (size - 2), polygon);
  auto emit = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
    out[0] = idx[a];
    out[1] = idx[b];
    out[2] = idx[c];
    out += 3;
  };
  auto fan = [&]() {
    for (std::int32_t i = 1; i + 1 < size; ++i) emit(0, i, i + 1);
  };
  const Vec3 normal = m_polygonNormals[polygon];
  if (size == 3 || normal == Vec3{}) {
    fan();
    return;
  }
  // Project on the polygon's plane with a basis (u, v) such that u x v = normal, so the polygon
  // runs counter-clockwise in 2D.
  const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  const Vec3 axis = (ax <= ay && ax <= az) ? Vec3{1, 0, 0} : (ay <= az ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
  const Vec3 u = Normalized(Cross(axis, normal));
  const Vec3 v = Cross(normal, u);
  const Vec3 base = m_positions[idx[0]];
  std::vector<double> q(2 * static_cast<std::size_t>(size));
  for (std::int32_t i = 0; i < size; ++i) {
    const Vec3 d = m_positions[idx[i]] - base;
    q[2 * i] = Dot(d, u);
    q[2 * i + 1] = Dot(d, v);
  }
  auto at = [&](std::int32_t i) { return &q[2 * static_cast<std::size_t>(i)]; };
  bool convex = true;
  for (std::int32_t i = 0; i < size && convex; ++i) {
    convex = Orient2d(at((i + size - 1) % size), at(i), at((i + 1) % size)) >= 0.0;
  }
  if (convex) {
    fan();
    return;
  }

  // The ears' corners are numbered within the polygon; then turned into its points.
  ClipEars(q.data(), size, scratch, out);
  for (std::int32_t k = 0; k < 3 * (size - 2); ++k) out[k] = idx[out[k]];
}

std::size_t Mesh::PolygonCount() const { return m_polygonCount; }

IndexRange Mesh::Polygon(std::size_t i) const {
  if (i >= PolygonCount()) return {};
  return {m_polygonIndices.data() + PolygonStart(i),
          static_cast<std::size_t>(PolygonStart(i + 1) - PolygonStart(i))};
}

IndexRange Mesh::Neighbors(std::int32_t point) const {
  if (point < 0 || static_cast<std::size_t>(point) >= PointCount()) return {};
  const std::vector<std::int32_t>& starts = NeighborStarts();
  return {m_neighbors.data() + starts[point], static_cast<std::size_t>(starts[point + 1] - starts[point])};
}

void Mesh::AppendTrianglesOfPoint(std::int32_t point, std::vector<std::int32_t>& out) const {
  if (point < 0 || static_cast<std::size_t>(point) >= PointCount()) return;
  const TriangleList triangles = Triangles();
  std::int32_t last = -1;
  // The point's corners ascend, so its polygons do, and each polygon's triangles follow those of
  // the polygons before it: the list comes out in triangle order.
  for (std::int32_t k = m_pointCornerStarts[point]; k < m_pointCornerStarts[point + 1]; ++k) {
    const std::int32_t polygon = CornerPolygon(m_pointCorners[k]);
    if (polygon == last) continue;  // a point repeated in one polygon: its triangles once
    last = polygon;
    const std::int32_t end = PolygonStart(polygon + 1) - 2 * (polygon + 1);
    for (std::int32_t t = PolygonStart(polygon) - 2 * polygon; t < end; ++t) {
      const std::int32_t* corners = triangles.Corners(static_cast<std::size_t>(t));
      for (int k = 0; k < 3; ++k) {
        if (corners[k] == point) out.push_back(t);
      }
    }
  }
}

std::int32_t Mesh::FirstTriangleOf(std::int32_t point) const {
  // The point's corners ascend, so its first one is in its lowest polygon, whose triangles come
  // before those of every later polygon.
  const std::int32_t corner = m_pointCorners[m_pointCornerStarts[point]];
  if (m_uniformPolygonSize == 3) return corner / 3;
  const std::int32_t polygon = CornerPolygon(corner);
  const TriangleList triangles = Triangles();
  const std::int32_t end = PolygonStart(polygon + 1) - 2 * (polygon + 1);
  for (std::int32_t t = PolygonStart(polygon) - 2 * polygon; t < end; ++t) {
    const std::int32_t* corners = triangles.Corners(static_cast<std::size_t>(t));
    if (corners[0] == point || corners[1] == point || corners[2] == point) return t;
  }
  return -1;  // not reached: a polygon's triangles hold all its corners
}

std::optional<RayHit> Mesh::CastSegment(const Vec3& origin, const Vec3& direction) const {
  return m_bvh->CastSegment(m_positions, origin, direction);
}

std::vector<PointDistance> Mesh::PointsWithinRadius(const Vec3& centre, double radius,
                                                    std::size_t maxCount) const {
  std::vector<PointDistance> found;
  PointsWithinRadius(
      centre, radius, maxCount, &found,
      [](void* context, std::size_t count) {
        static_cast<std::vector<PointDistance>*>(context)->resize(count);
      },
      [](void* context, const PointDistance* first, const PointDistance* last, std::size_t index) {
        std::copy(first, last, static_cast<std::vector<PointDistance>*>(context)->data() + index);
      });
  return found;
}

void Mesh::PointsWithinRadius(const Vec3& centre, double radius, std::size_t maxCount, void* context,
                              TakeResultCount size, TakeResults take) const {
  if (maxCount == 0 || !(radius >= 0.0) || !std::isfinite(radius) || !IsFinite(centre)) {
    size(context, 0);
    return;
  }
  // Per calling thread, so concurrent queries on one mesh stay safe and a stroke reuses the
  // storage. (References: a thread-local named in the lambdas below would be each helper's own.)
  thread_local std::size_t lastFound = 0;
  thread_local std::vector<PointDistance> callerFound;
  std::vector<PointDistance>& found = callerFound;
  if (lastFound >= static_cast<std::size_t>(kTuning.queryResults.threshold)) {
    // The last query found many points and this one likely does too: the walk, the sort, the
    // triangles' lookups and the caller's entries on the team.
    thread_local TeamDistanceSort callerSort;
    TeamDistanceSort& sort = callerSort;
    sort.Begin(radius);
    m_bvh->VisitLeavesNearSphere(
        centre, radius, [&](int thread, const std::int32_t* first, const std::int32_t* last) {
          TeamDistanceSort::List& list = sort.ListOf(thread);
          TeamDistanceSort::Entry* at = list.Room(static_cast<std::size_t>(last - first));
          for (const std::int32_t* p = first; p != last; ++p) {
            const double distance = DistanceBetween(m_positions[*p], centre);
            if (distance <= radius) list.Put(at, *p, distance);
          }
          list.End(at);
        });
    lastFound = sort.Count();
    size(context, std::min(lastFound, maxCount));
    // Each triangle lookup misses the cache: done beside the sort of its range.
    sort.Sort(found, [&](PointDistance* first, PointDistance* last) {
      const std::size_t index = static_cast<std::size_t>(first - found.data());
      if (index >= maxCount) return;
      last = first + std::min(static_cast<std::size_t>(last - first), maxCount - index);
      for (PointDistance* p = first; p != last; ++p) p->triangle = FirstTriangleOf(p->point);
      take(context, first, last, index);
    });
    return;
  }
  found.clear();
  // Each point once; its triangle (its lowest-numbered one) is looked up for those kept only.
  m_bvh->VisitPointsNearSphere(centre, radius, [&](std::int32_t point) {
    const double distance = DistanceBetween(m_positions[point], centre);
    if (distance <= radius) found.push_back({point, -1, distance});
  });
  thread_local DistanceSortScratch sortScratch;
  SortNearestFirst(found, sortScratch);
  lastFound = found.size();
  if (found.size() > maxCount) found.resize(maxCount);
  size(context, found.size());
  // Each lookup misses the cache: many are shared out.
  ForEachRange(static_cast<std::int64_t>(found.size()), kTuning.queryResults,
               [&](int, std::int64_t begin, std::int64_t end) {
                 for (std::int64_t i = begin; i < end; ++i)
                   found[i].triangle = FirstTriangleOf(found[i].point);
                 take(context, found.data() + begin, found.data() + end, static_cast<std::size_t>(begin));
               });
}

void Mesh::Bounds(Vec3& min, Vec3& max) const {
  if (m_positions.empty()) {
    min = max = Vec3{};
    return;
  }
  min = max = m_positions.front();
  for (const Vec3& p : m_positions) {
    min = Min(min, p);
    max = Max(max, p);
  }
}

}  // namespace scene
