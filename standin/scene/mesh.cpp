#include "mesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>

#include "fast_atan2.h"
#include "huge_pages.h"
#include "parallel.h"
#include "point_distance_sort.h"
#include "triangle_bvh.h"

namespace scene {
namespace {

// Points in one move above which their polygons and points are found, and polygons or points
// above which their normals are recomputed, on several threads; and the least each thread then
// takes.
constexpr std::int64_t kParallelMoveGrain = 2048;
constexpr std::int64_t kParallelMoveShare = 256;

std::int64_t MoveGrain(std::size_t count) {
  return ShareOnceReaching(count, kParallelMoveGrain, kParallelMoveShare);
}

// Results of the last radius query from which the next one walks the tree on several threads
// (and results from which their triangles are looked up so), and the fewest each thread then
// looks up.
constexpr std::size_t kParallelQueryResults = 4096;
constexpr std::int64_t kParallelQueryShare = 512;

std::string FormatVec(const Vec3& v) {
  std::ostringstream out;
  out.precision(17);
  out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
  return out.str();
}

// Fills starts/items as a CSR table from (key, value) pairs already grouped by counting.
struct CsrBuilder {
  std::vector<std::int32_t> starts;
  explicit CsrBuilder(std::size_t keys) { AssignOnHugePages(starts, keys + 1); }
  UninitializedVector<std::int32_t> Finish(std::vector<std::int32_t>& cursor) {
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    AssignOnHugePages(cursor, starts.size() - 1);
    std::copy(starts.begin(), starts.end() - 1, cursor.begin());
    // Every entry is written by the caller's scatter.
    UninitializedVector<std::int32_t> items;
    ResizeOnHugePages(items, static_cast<std::size_t>(starts.back()));
    return items;
  }
};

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

Mesh::Mesh(std::vector<Vec3> points, const std::vector<std::vector<std::int32_t>>& polygons)
    : m_positions(std::move(points)) {
  std::size_t total = 0;
  for (const auto& polygon : polygons) total += polygon.size();
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw MeshError("mesh has too many polygon corners (" + std::to_string(total) + ")");
  }
  m_polygonStarts.reserve(polygons.size() + 1);
  m_polygonIndices.reserve(total);
  m_polygonStarts.push_back(0);
  for (const auto& polygon : polygons) {
    m_polygonIndices.insert(m_polygonIndices.end(), polygon.begin(), polygon.end());
    m_polygonStarts.push_back(static_cast<std::int32_t>(m_polygonIndices.size()));
  }
  Build();
}

Mesh::Mesh(std::vector<Vec3> points, std::vector<std::int32_t> polygonStarts,
           std::vector<std::int32_t> polygonIndices)
    : m_positions(std::move(points)),
      m_polygonStarts(std::move(polygonStarts)),
      m_polygonIndices(std::move(polygonIndices)) {
  if (m_polygonStarts.empty() || m_polygonStarts.front() != 0 ||
      static_cast<std::size_t>(m_polygonStarts.back()) != m_polygonIndices.size()) {
    throw MeshError("polygon offsets do not describe the " + std::to_string(m_polygonIndices.size()) +
                    " polygon corners given");
  }
  for (std::size_t i = 0; i + 1 < m_polygonStarts.size(); ++i) {
    if (m_polygonStarts[i + 1] < m_polygonStarts[i]) {
      throw MeshError("polygon offsets decrease at polygon " + std::to_string(i));
    }
  }
  Build();
}

Mesh::~Mesh() = default;

void Mesh::Build() {
  const std::size_t pointCount = m_positions.size();
  if (pointCount > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw MeshError("mesh has too many points (" + std::to_string(pointCount) + ")");
  }
  for (std::size_t i = 0; i < pointCount; ++i) {
    if (!IsFinite(m_positions[i])) {
      throw MeshError("point " + std::to_string(i) + " has a non-finite coordinate " +
                      FormatVec(m_positions[i]));
    }
  }
  // Queries read positions at random, and an all-triangle mesh's corner lists as its triangles:
  // large ones move to memory that can use huge pages.
  MoveOntoHugePages(m_positions, std::size_t{8} << 20);
  MoveOntoHugePages(m_polygonIndices, std::size_t{8} << 20);
  m_polygonCount = m_polygonStarts.empty() ? 0 : m_polygonStarts.size() - 1;
  const std::size_t polygonCount = m_polygonCount;
  // Checked on every core; should any polygon be wrong, the first is found again here to name it.
  std::atomic<bool> wrong{false};
  ParallelFor(static_cast<std::int64_t>(polygonCount), [&](std::int64_t p) {
    const std::int32_t begin = m_polygonStarts[p], end = m_polygonStarts[p + 1];
    bool bad = end - begin < 3;
    for (std::int32_t c = begin; c < end; ++c) {
      bad |= static_cast<std::uint32_t>(m_polygonIndices[c]) >= static_cast<std::uint32_t>(pointCount);
    }
    if (bad) wrong.store(true, std::memory_order_relaxed);
  });
  for (std::size_t p = 0; p < polygonCount && wrong.load(std::memory_order_relaxed); ++p) {
    const std::int32_t size = m_polygonStarts[p + 1] - m_polygonStarts[p];
    if (size < 3) {
      throw MeshError("polygon " + std::to_string(p) + " has " + std::to_string(size) +
                      " points; a polygon needs at least 3");
    }
    for (std::int32_t c = m_polygonStarts[p]; c < m_polygonStarts[p + 1]; ++c) {
      const std::int32_t index = m_polygonIndices[c];
      if (index < 0 || static_cast<std::size_t>(index) >= pointCount) {
        throw MeshError("polygon " + std::to_string(p) + " refers to point " + std::to_string(index) +
                        ", but the mesh has " + std::to_string(pointCount) + " points");
      }
    }
  }

  // Polygon normals, then the triangulation (which projects on each polygon's plane).
  AssignOnHugePages(m_polygonNormals, polygonCount);
  m_uniformPolygonSize = 0;
  if (polygonCount > 0) {
    const std::int32_t first = m_polygonStarts[1] - m_polygonStarts[0];
    if ((first == 3 || first == 4) &&
        m_polygonIndices.size() == static_cast<std::size_t>(first) * polygonCount) {
      bool uniform = true;
      for (std::size_t p = 0; p < polygonCount && uniform; ++p)
        uniform = m_polygonStarts[p + 1] - m_polygonStarts[p] == first;
      if (uniform) m_uniformPolygonSize = first;
    }
  }
  // Polygons of one size start at multiples of it: the offsets need no storage.
  if (m_uniformPolygonSize != 0) std::vector<std::int32_t>().swap(m_polygonStarts);
  // Both written for every corner in the loop below, on every core.
  if (m_uniformPolygonSize == 0) ResizeOnHugePages(m_cornerPolygon, m_polygonIndices.size());
  ResizeOnHugePages(m_cornerAngles, m_uniformPolygonSize == 3 ? 2 * polygonCount : m_polygonIndices.size());
  ParallelFor(static_cast<std::int64_t>((polygonCount + 3) / 4), [&](std::int64_t run) {
    const std::int32_t first = static_cast<std::int32_t>(4 * run);
    const int count =
        static_cast<int>(std::min<std::size_t>(4, polygonCount - static_cast<std::size_t>(first)));
    const std::int32_t polygons[4] = {first, first + 1, first + 2, first + 3};
    UpdatePolygonRun(polygons, count);
    if (m_uniformPolygonSize == 0) {
      for (int i = 0; i < count; ++i) {
        std::fill(m_cornerPolygon.begin() + PolygonStart(polygons[i]),
                  m_cornerPolygon.begin() + PolygonStart(polygons[i] + 1), polygons[i]);
      }
    }
  });
  // A polygon of n corners becomes n - 2 triangles, stored after those of the polygons before
  // it, so every polygon knows where its triangles go and all are triangulated at once.
  // Triangles alone need no table: their corner lists are the triangles.
  m_triangleCount = m_polygonIndices.size() - 2 * polygonCount;
  if (m_uniformPolygonSize != 3) {
    ResizeOnHugePages(m_triangleCorners, 3 * m_triangleCount);
    ResizeOnHugePages(m_trianglePolygons, m_triangleCount);
    ParallelFor(static_cast<std::int64_t>(polygonCount), [&](std::int64_t p) {
      thread_local std::vector<std::int32_t> scratch;
      TriangulatePolygon(static_cast<std::int32_t>(p), scratch);
    });
  }

  // The hierarchy needs only points and triangles: built before the tables below, its build's
  // working storage is gone again before they claim theirs, which keeps the peak lower.
  m_bvh = std::make_unique<TriangleBvh>(m_positions, Triangles());

  // Corners of each point, for normals, in the order of the corners. Counted and placed on every
  // core where threads can share counters; a point's corners then arrive in any order and are
  // sorted back (a handful each).
  {
    using Marks = std::conditional_t<kMarksCanBeShared, SharedMarks, PlainMarks>;
    const auto corners = static_cast<std::int64_t>(m_polygonIndices.size());
    const std::int64_t grain = kMarksCanBeShared ? kParallelGrain : std::numeric_limits<std::int64_t>::max();
    CsrBuilder csr(pointCount);
    ParallelFor(
        corners, [&](std::int64_t c) { Marks::Increment(csr.starts[m_polygonIndices[c] + 1]); }, grain);
    std::vector<std::int32_t> cursor;
    m_pointCorners = csr.Finish(cursor);
    ParallelFor(
        corners,
        [&](std::int64_t c) {
          m_pointCorners[Marks::Increment(cursor[m_polygonIndices[c]])] = static_cast<std::int32_t>(c);
        },
        grain);
    if (corners >= grain) {
      ParallelFor(static_cast<std::int64_t>(pointCount), [&](std::int64_t point) {
        std::sort(m_pointCorners.begin() + csr.starts[point], m_pointCorners.begin() + csr.starts[point + 1]);
      });
    }
    m_pointCornerStarts = std::move(csr.starts);
  }
  // Edge neighbours from polygon edges: at each corner of a point, the corners before and after
  // it in its polygon (where they are another point), sorted with repeats dropped. Points are
  // apart, so this runs on every core.
  {
    auto neighboursOf = [&](std::int64_t point, std::vector<std::int32_t>& list) {
      list.clear();
      for (std::int32_t k = m_pointCornerStarts[point]; k < m_pointCornerStarts[point + 1]; ++k) {
        const std::int32_t corner = m_pointCorners[k];
        const std::int32_t polygon = CornerPolygon(corner);
        const std::int32_t begin = PolygonStart(polygon), end = PolygonStart(polygon + 1);
        const std::int32_t previous = m_polygonIndices[corner == begin ? end - 1 : corner - 1];
        const std::int32_t next = m_polygonIndices[corner + 1 == end ? begin : corner + 1];
        if (previous != point) list.push_back(previous);
        if (next != point) list.push_back(next);
      }
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    };
    // On a closed surface (each edge between two polygons) every point has as many neighbours as
    // corners: each list then goes straight to its point's place in the corners' table, whose
    // starts serve (4 MB less for a million points), and one pass is all it takes. Where any
    // point has another number, the counts kept on the way place the lists in a second pass.
    AssignOnHugePages(m_neighborStarts, pointCount + 1);
    ResizeOnHugePages(m_neighbors, m_polygonIndices.size());
    std::atomic<bool> asManyAsCorners{true};
    ParallelFor(static_cast<std::int64_t>(pointCount), [&](std::int64_t i) {
      thread_local std::vector<std::int32_t> list;
      neighboursOf(i, list);
      m_neighborStarts[i + 1] = static_cast<std::int32_t>(list.size());
      if (m_neighborStarts[i + 1] == m_pointCornerStarts[i + 1] - m_pointCornerStarts[i]) {
        std::copy(list.begin(), list.end(), m_neighbors.begin() + m_pointCornerStarts[i]);
      } else {
        asManyAsCorners.store(false, std::memory_order_relaxed);
      }
    });
    if (asManyAsCorners.load(std::memory_order_relaxed)) {
      std::vector<std::int32_t>().swap(m_neighborStarts);
    } else {
      for (std::size_t i = 0; i < pointCount; ++i) m_neighborStarts[i + 1] += m_neighborStarts[i];
      UninitializedVector<std::int32_t>().swap(m_neighbors);
      ResizeOnHugePages(m_neighbors, static_cast<std::size_t>(m_neighborStarts[pointCount]));
      ParallelFor(static_cast<std::int64_t>(pointCount), [&](std::int64_t i) {
        thread_local std::vector<std::int32_t> list;
        neighboursOf(i, list);
        std::copy(list.begin(), list.end(), m_neighbors.begin() + m_neighborStarts[i]);
      });
    }
  }

  AssignOnHugePages(m_normals, pointCount);
  ParallelFor(static_cast<std::int64_t>(pointCount),
              [&](std::int64_t i) { m_normals[i] = ComputePointNormal(static_cast<std::int32_t>(i)); });

  AssignOnHugePages(m_pointMark, pointCount);
  AssignOnHugePages(m_polygonMark, polygonCount);
}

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

void Mesh::UpdatePolygonPair(std::int32_t a, std::int32_t b) {
#if defined(SCENE_ATAN2_PAIR_SSE2)
  // Each step of the triangle pass above, on both triangles at once (a in the low lane, b in the
  // high one): the same operations in the same order, so the same bits. Where either is out of
  // the comfortable range, both take the pass above.
  if (b >= 0 && PolygonStart(a + 1) - PolygonStart(a) == 3 && PolygonStart(b + 1) - PolygonStart(b) == 3) {
    const std::int32_t* ia = m_polygonIndices.data() + PolygonStart(a);
    const std::int32_t* ib = m_polygonIndices.data() + PolygonStart(b);
    const Vec3 *a0 = &m_positions[ia[0]], *a1 = &m_positions[ia[1]], *a2 = &m_positions[ia[2]];
    const Vec3 *b0 = &m_positions[ib[0]], *b1 = &m_positions[ib[1]], *b2 = &m_positions[ib[2]];
    const __m128d p0x = _mm_set_pd(b0->x, a0->x), p0y = _mm_set_pd(b0->y, a0->y),
                  p0z = _mm_set_pd(b0->z, a0->z);
    const __m128d p1x = _mm_set_pd(b1->x, a1->x), p1y = _mm_set_pd(b1->y, a1->y),
                  p1z = _mm_set_pd(b1->z, a1->z);
    const __m128d p2x = _mm_set_pd(b2->x, a2->x), p2y = _mm_set_pd(b2->y, a2->y),
                  p2z = _mm_set_pd(b2->z, a2->z);
    const __m128d e01x = _mm_sub_pd(p1x, p0x), e01y = _mm_sub_pd(p1y, p0y), e01z = _mm_sub_pd(p1z, p0z);
    const __m128d e02x = _mm_sub_pd(p2x, p0x), e02y = _mm_sub_pd(p2y, p0y), e02z = _mm_sub_pd(p2z, p0z);
    const __m128d e12x = _mm_sub_pd(p2x, p1x), e12y = _mm_sub_pd(p2y, p1y), e12z = _mm_sub_pd(p2z, p1z);
    const __m128d nx = _mm_sub_pd(_mm_mul_pd(e01y, e02z), _mm_mul_pd(e01z, e02y));
    const __m128d ny = _mm_sub_pd(_mm_mul_pd(e01z, e02x), _mm_mul_pd(e01x, e02z));
    const __m128d nz = _mm_sub_pd(_mm_mul_pd(e01x, e02y), _mm_mul_pd(e01y, e02x));
    auto dot = [](__m128d ux, __m128d uy, __m128d uz, __m128d vx, __m128d vy, __m128d vz) {
      return _mm_add_pd(_mm_add_pd(_mm_mul_pd(ux, vx), _mm_mul_pd(uy, vy)), _mm_mul_pd(uz, vz));
    };
    const __m128d twiceArea = _mm_sqrt_pd(dot(nx, ny, nz, nx, ny, nz));
    const __m128d c0 = dot(e01x, e01y, e01z, e02x, e02y, e02z);
    const __m128d c1 = _mm_xor_pd(_mm_set1_pd(-0.0), dot(e01x, e01y, e01z, e12x, e12y, e12z));
    const __m128d c2 = dot(e02x, e02y, e02z, e12x, e12y, e12z);
    // Finite, and the area at least 2^-900, in both lanes: what the single pass checks.
    const __m128d finiteLimit = _mm_set1_pd(std::numeric_limits<double>::max());
    const __m128d absMask = _mm_set1_pd(-0.0);
    auto finite = [&](__m128d v) { return _mm_cmple_pd(_mm_andnot_pd(absMask, v), finiteLimit); };
    const __m128d ok =
        _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(twiceArea, _mm_set1_pd(0x1p-900)), finite(twiceArea)),
                   _mm_and_pd(finite(c0), _mm_and_pd(finite(c1), finite(c2))));
    if (_mm_movemask_pd(ok) == 3) {
      const __m128d inverse = _mm_div_pd(_mm_set1_pd(1.0), twiceArea);
      double x[2], y[2], z[2];
      _mm_storeu_pd(x, _mm_mul_pd(nx, inverse));
      _mm_storeu_pd(y, _mm_mul_pd(ny, inverse));
      _mm_storeu_pd(z, _mm_mul_pd(nz, inverse));
      m_polygonNormals[a] = Vec3{x[0], y[0], z[0]};
      m_polygonNormals[b] = Vec3{x[1], y[1], z[1]};
      const __m128d first = Atan2NonNegativeLanes(twiceArea, c0, inverse);
      const __m128d second = Atan2NonNegativeLanes(twiceArea, c1, inverse);
      double* anglesA = m_cornerAngles.data() + AngleSlot(a, PolygonStart(a));
      double* anglesB = m_cornerAngles.data() + AngleSlot(b, PolygonStart(b));
      _mm_storeu_pd(anglesA, _mm_unpacklo_pd(first, second));
      _mm_storeu_pd(anglesB, _mm_unpackhi_pd(first, second));
      if (m_uniformPolygonSize != 3) {
        anglesA[2] = ThirdAngle(anglesA);
        anglesB[2] = ThirdAngle(anglesB);
      }
      return;
    }
  }
#endif
  UpdatePolygon(a);
  if (b >= 0) UpdatePolygon(b);
}

namespace {
#if defined(SCENE_ATAN2_QUAD_AVX)
// Asked once, as the library loads.
const bool kMachineHasAvx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();

__attribute__((target("avx"))) inline __m256d Lanes(const Vec3* const p[4], double Vec3::*axis) {
  return _mm256_set_pd(p[3]->*axis, p[2]->*axis, p[1]->*axis, p[0]->*axis);
}
__attribute__((target("avx"))) inline __m256d Dot(__m256d ux, __m256d uy, __m256d uz, __m256d vx, __m256d vy,
                                                  __m256d vz) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ux, vx), _mm256_mul_pd(uy, vy)), _mm256_mul_pd(uz, vz));
}
__attribute__((target("avx"))) inline __m256d Finite(__m256d v) {
  return _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), v),
                       _mm256_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ);
}
#else
constexpr bool kMachineHasAvx = false;
#endif
}  // namespace

#if defined(SCENE_ATAN2_QUAD_AVX)
// The pair pass above, four lanes wide: the same operations in the same order, so the same bits.
__attribute__((target("avx"))) bool Mesh::UpdateTriangleQuad(const std::int32_t* polygons) {
  const Vec3* p[3][4];
  for (int l = 0; l < 4; ++l) {
    if (PolygonStart(polygons[l] + 1) - PolygonStart(polygons[l]) != 3) return false;
    const std::int32_t* idx = m_polygonIndices.data() + PolygonStart(polygons[l]);
    for (int k = 0; k < 3; ++k) p[k][l] = &m_positions[idx[k]];
  }
  const __m256d p0x = Lanes(p[0], &Vec3::x), p0y = Lanes(p[0], &Vec3::y), p0z = Lanes(p[0], &Vec3::z);
  const __m256d p1x = Lanes(p[1], &Vec3::x), p1y = Lanes(p[1], &Vec3::y), p1z = Lanes(p[1], &Vec3::z);
  const __m256d p2x = Lanes(p[2], &Vec3::x), p2y = Lanes(p[2], &Vec3::y), p2z = Lanes(p[2], &Vec3::z);
  const __m256d e01x = _mm256_sub_pd(p1x, p0x), e01y = _mm256_sub_pd(p1y, p0y),
                e01z = _mm256_sub_pd(p1z, p0z);
  const __m256d e02x = _mm256_sub_pd(p2x, p0x), e02y = _mm256_sub_pd(p2y, p0y),
                e02z = _mm256_sub_pd(p2z, p0z);
  const __m256d e12x = _mm256_sub_pd(p2x, p1x), e12y = _mm256_sub_pd(p2y, p1y),
                e12z = _mm256_sub_pd(p2z, p1z);
  const __m256d nx = _mm256_sub_pd(_mm256_mul_pd(e01y, e02z), _mm256_mul_pd(e01z, e02y));
  const __m256d ny = _mm256_sub_pd(_mm256_mul_pd(e01z, e02x), _mm256_mul_pd(e01x, e02z));
  const __m256d nz = _mm256_sub_pd(_mm256_mul_pd(e01x, e02y), _mm256_mul_pd(e01y, e02x));
  const __m256d twiceArea = _mm256_sqrt_pd(Dot(nx, ny, nz, nx, ny, nz));
  const __m256d c0 = Dot(e01x, e01y, e01z, e02x, e02y, e02z);
  const __m256d c1 = _mm256_xor_pd(_mm256_set1_pd(-0.0), Dot(e01x, e01y, e01z, e12x, e12y, e12z));
  const __m256d c2 = Dot(e02x, e02y, e02z, e12x, e12y, e12z);
  const __m256d ok = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(twiceArea, _mm256_set1_pd(0x1p-900), _CMP_GE_OQ), Finite(twiceArea)),
      _mm256_and_pd(Finite(c0), _mm256_and_pd(Finite(c1), Finite(c2))));
  if (_mm256_movemask_pd(ok) != 15) return false;
  const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), twiceArea);
  double x[4], y[4], z[4], first[4], second[4];
  _mm256_storeu_pd(x, _mm256_mul_pd(nx, inverse));
  _mm256_storeu_pd(y, _mm256_mul_pd(ny, inverse));
  _mm256_storeu_pd(z, _mm256_mul_pd(nz, inverse));
  _mm256_storeu_pd(first, Atan2NonNegativeQuad(twiceArea, c0, inverse));
  _mm256_storeu_pd(second, Atan2NonNegativeQuad(twiceArea, c1, inverse));
  for (int l = 0; l < 4; ++l) {
    m_polygonNormals[polygons[l]] = Vec3{x[l], y[l], z[l]};
    double* angles = m_cornerAngles.data() + AngleSlot(polygons[l], PolygonStart(polygons[l]));
    angles[0] = first[l];
    angles[1] = second[l];
    if (m_uniformPolygonSize != 3) angles[2] = ThirdAngle(angles);
  }
  return true;
}
#else
bool Mesh::UpdateTriangleQuad(const std::int32_t*) { return false; }
#endif

void Mesh::UpdatePolygonRun(const std::int32_t* polygons, int count) {
  if (count == 4 && kMachineHasAvx && UpdateTriangleQuad(polygons)) return;
  for (int i = 0; i < count; i += 2) UpdatePolygonPair(polygons[i], i + 1 < count ? polygons[i + 1] : -1);
}

void Mesh::UpdatePolygons(const std::vector<std::int32_t>& polygons) {
  const std::size_t count = polygons.size();
  const std::int64_t grain = MoveGrain(count);
  ParallelFor(
      static_cast<std::int64_t>((count + 3) / 4),
      [&](std::int64_t run) {
        const std::size_t i = 4 * static_cast<std::size_t>(run);
        UpdatePolygonRun(polygons.data() + i, static_cast<int>(std::min<std::size_t>(4, count - i)));
      },
      grain == std::numeric_limits<std::int64_t>::max() ? grain : grain / 4);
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

  // Ear clipping over a ring of the remaining corners. Only reflex corners can lie inside an ear
  // of a simple polygon, so they are kept on a list of their own and an ear test looks at those
  // alone. A self-overlapping or degenerate polygon may have no ear left: once a whole pass over
  // the ring finds none, or the tests have cost kEarWorkPerCorner per corner, the rest is fanned,
  // so no polygon costs more than a bounded amount of work per corner.
  constexpr std::int64_t kEarWorkPerCorner = 4096;
  scratch.resize(5 * static_cast<std::size_t>(size));
  std::int32_t* prev = scratch.data();
  std::int32_t* next = prev + size;
  std::int32_t* reflexPrev = next + size;  // the list of reflex corners, -1 ends it
  std::int32_t* reflexNext = reflexPrev + size;
  std::int32_t* reflex = reflexNext + size;  // 1 when on the list
  std::int32_t reflexHead = -1;
  for (std::int32_t i = 0; i < size; ++i) {
    prev[i] = (i + size - 1) % size;
    next[i] = (i + 1) % size;
  }
  auto isConvex = [&](std::int32_t i) { return Orient2d(at(prev[i]), at(i), at(next[i])) > 0.0; };
  auto setReflex = [&](std::int32_t i, bool on) {
    if ((reflex[i] != 0) == on) return;
    reflex[i] = on ? 1 : 0;
    if (on) {
      reflexPrev[i] = -1;
      reflexNext[i] = reflexHead;
      if (reflexHead >= 0) reflexPrev[reflexHead] = i;
      reflexHead = i;
      return;
    }
    if (reflexPrev[i] >= 0)
      reflexNext[reflexPrev[i]] = reflexNext[i];
    else
      reflexHead = reflexNext[i];
    if (reflexNext[i] >= 0) reflexPrev[reflexNext[i]] = reflexPrev[i];
  };
  for (std::int32_t i = 0; i < size; ++i) reflex[i] = 0;
  for (std::int32_t i = size - 1; i >= 0; --i) setReflex(i, !isConvex(i));
  std::int64_t work = 0;
  const std::int64_t budget = kEarWorkPerCorner * size;
  auto isEar = [&](std::int32_t i) {
    ++work;
    if (reflex[i]) return false;
    const std::int32_t a = prev[i], c = next[i];
    for (std::int32_t j = reflexHead; j >= 0; j = reflexNext[j]) {
      ++work;
      if (j == a || j == c) continue;
      const double* p = at(j);
      if (Orient2d(at(a), at(i), p) >= 0.0 && Orient2d(at(i), at(c), p) >= 0.0 &&
          Orient2d(at(c), at(a), p) >= 0.0) {
        return false;
      }
    }
    return true;
  };
  std::int32_t remaining = size;
  std::int32_t i = 0;
  std::int32_t misses = 0;
  while (remaining > 3) {
    if (misses > remaining || work > budget) {
      // No ear within reach: fan what is left of the ring from this corner.
      for (std::int32_t j = next[i]; next[j] != i; j = next[j]) emit(i, j, next[j]);
      return;
    }
    if (isEar(i)) {
      emit(prev[i], i, next[i]);
      const std::int32_t a = prev[i], c = next[i];
      next[a] = c;
      prev[c] = a;
      setReflex(i, false);
      setReflex(a, !isConvex(a));
      setReflex(c, !isConvex(c));
      i = a;
      --remaining;
      misses = 0;
    } else {
      i = next[i];
      ++misses;
    }
  }
  emit(prev[i], i, next[i]);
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
  if (maxCount == 0 || !(radius >= 0.0) || !std::isfinite(radius) || !IsFinite(centre)) return found;
  // A stroke's queries find about as many points each time: room for a little more than the
  // last one found spares the list its many regrowths.
  thread_local std::size_t lastFound = 0;
  found.reserve(lastFound + lastFound / 4 + 16);
  // Each point once; its triangle (its lowest-numbered one) is looked up for those kept only.
  auto take = [&](std::vector<PointDistance>& list, std::int32_t point) {
    const double distance = DistanceBetween(m_positions[point], centre);
    if (distance <= radius) list.push_back({point, -1, distance});
  };
  if (lastFound >= kParallelQueryResults) {
    // The last query found many points and this one likely does too: walk on every core (the
    // sort below puts the results in their one order).
    m_bvh->CollectPointsNearSphere(
        centre, radius, found,
        [&](std::vector<PointDistance>& list, std::int32_t point) { take(list, point); });
  } else {
    m_bvh->VisitPointsNearSphere(centre, radius, [&](std::int32_t point) { take(found, point); });
  }
  // Per thread, so concurrent queries on one mesh stay safe and a stroke reuses the storage.
  thread_local DistanceSortScratch sortScratch;
  SortNearestFirst(found, sortScratch);
  lastFound = found.size();
  if (found.size() > maxCount) found.resize(maxCount);
  // Each lookup misses the cache: many are shared out.
  ParallelFor(
      static_cast<std::int64_t>(found.size()),
      [&](std::int64_t i) { found[i].triangle = FirstTriangleOf(found[i].point); },
      ShareOnceReaching(found.size(), kParallelQueryResults, kParallelQueryShare));
  return found;
}

void Mesh::MovePoints(const std::vector<std::int32_t>& indices, const std::vector<Vec3>& positions,
                      std::vector<std::int32_t>* normalsChanged) {
  if (indices.size() != positions.size()) {
    throw MeshError("move lists " + std::to_string(indices.size()) + " point indices but " +
                    std::to_string(positions.size()) + " positions");
  }
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] < 0 || static_cast<std::size_t>(indices[i]) >= PointCount()) {
      throw MeshError("move refers to point " + std::to_string(indices[i]) + ", but the mesh has " +
                      std::to_string(PointCount()) + " points");
    }
    if (!IsFinite(positions[i])) {
      throw MeshError("move gives point " + std::to_string(indices[i]) + " the non-finite position " +
                      FormatVec(positions[i]));
    }
  }
  if (++m_epoch == 0) {
    std::fill(m_pointMark.begin(), m_pointMark.end(), 0);
    std::fill(m_polygonMark.begin(), m_polygonMark.end(), 0);
    m_epoch = 1;
  }
  // The polygons around the moved points, then every point of those polygons: their normals
  // (and the corner angles they weigh polygon normals by) are the ones that can change.
  std::vector<std::int32_t>& polygons = m_scratchPolygons;
  std::vector<std::int32_t>& touchedTriangles = m_scratchTriangles;
  std::vector<std::int32_t>& points = m_scratchPoints;
  polygons.clear();
  touchedTriangles.clear();
  points.clear();
  m_changes.BeforeMove(indices, m_positions);
  for (std::size_t i = 0; i < indices.size(); ++i) m_positions[indices[i]] = positions[i];
  // Walks that mark each polygon and point once. A large brush walks on every core, each polygon
  // and point claimed by one thread, which also works out the normals and corner angles of the
  // polygons it claimed (their corners are all in place) and refits the hierarchy's leaves that
  // hold their triangles: the data is in its cache then, and the move needs two passes less over
  // the team.
  const std::uint16_t epoch = m_epoch;
  const bool refit = m_bvh->NodeCount() > 0;
  double leafMagnitude = 0.0;  // the largest of the refitted leaves'
  auto collect = [&](std::int64_t share) {
    const std::size_t team = static_cast<std::size_t>(TeamSize());
    if (m_moveShares.size() < team) m_moveShares.resize(team);
    for (MoveShare& found : m_moveShares) {
      found.polygons.clear();
      found.points.clear();
      found.leafNodes.clear();
      found.magnitude = 0.0;
    }
    if (refit) m_bvh->BeginRefit();
    ParallelShares(
        static_cast<std::int64_t>(indices.size()), share,
        [&](int participant, std::int64_t begin, std::int64_t end) {
          MoveShare& mine = m_moveShares[static_cast<std::size_t>(participant)];
          const std::size_t first = mine.polygons.size();
          for (std::int64_t i = begin; i < end; ++i) {
            const std::int32_t point = indices[i];
            for (std::int32_t k = m_pointCornerStarts[point]; k < m_pointCornerStarts[point + 1]; ++k) {
              const std::int32_t polygon = CornerPolygon(m_pointCorners[k]);
              if (!SharedMarks::Claim(m_polygonMark[polygon], epoch)) continue;
              mine.polygons.push_back(polygon);
              const std::int32_t polygonBegin = PolygonStart(polygon), polygonEnd = PolygonStart(polygon + 1);
              if (refit) {
                // A polygon of n corners has n - 2 triangles, stored after those of the polygons
                // before it.
                const std::int32_t endTriangle = polygonEnd - 2 * (polygon + 1);
                for (std::int32_t t = polygonBegin - 2 * polygon; t < endTriangle; ++t)
                  m_bvh->RefitLeavesOf(m_positions, t, mine.leafNodes, mine.magnitude);
              }
              for (std::int32_t c = polygonBegin; c < polygonEnd; ++c) {
                if (SharedMarks::Claim(m_pointMark[m_polygonIndices[c]], epoch))
                  mine.points.push_back(m_polygonIndices[c]);
              }
            }
          }
          for (std::size_t j = first; j < mine.polygons.size(); j += 4) {
            UpdatePolygonRun(mine.polygons.data() + j,
                             static_cast<int>(std::min<std::size_t>(4, mine.polygons.size() - j)));
          }
        });
    std::size_t polygonTotal = 0, pointTotal = 0, nodeTotal = 0;
    for (const MoveShare& found : m_moveShares) {
      polygonTotal += found.polygons.size();
      pointTotal += found.points.size();
      nodeTotal += found.leafNodes.size();
    }
    polygons.reserve(polygonTotal);
    points.reserve(pointTotal);
    m_scratchLeafNodes.clear();
    m_scratchLeafNodes.reserve(nodeTotal);
    for (const MoveShare& found : m_moveShares) {
      polygons.insert(polygons.end(), found.polygons.begin(), found.polygons.end());
      points.insert(points.end(), found.points.begin(), found.points.end());
      m_scratchLeafNodes.insert(m_scratchLeafNodes.end(), found.leafNodes.begin(), found.leafNodes.end());
      leafMagnitude = std::max(leafMagnitude, found.magnitude);
    }
  };
  // The same walks on one thread, without a branch on the marks: whether a polygon or point is
  // met for the first time is as good as random, so a branch on it is often mispredicted. Every
  // entry is written, and kept only when fresh.
  auto collectHere = [&]() {
    std::size_t bound = 0;
    for (const std::int32_t point : indices)
      bound += static_cast<std::size_t>(m_pointCornerStarts[point + 1] - m_pointCornerStarts[point]);
    polygons.resize(bound);
    std::size_t kept = 0;
    for (const std::int32_t point : indices) {
      for (std::int32_t k = m_pointCornerStarts[point]; k < m_pointCornerStarts[point + 1]; ++k) {
        const std::int32_t polygon = CornerPolygon(m_pointCorners[k]);
        const bool fresh = m_polygonMark[polygon] != epoch;
        m_polygonMark[polygon] = epoch;
        polygons[kept] = polygon;
        kept += fresh ? 1 : 0;
      }
    }
    polygons.resize(kept);
    if (m_uniformPolygonSize != 3) {
      for (const std::int32_t polygon : polygons) {
        const std::int32_t endTriangle = PolygonStart(polygon + 1) - 2 * (polygon + 1);
        for (std::int32_t t = PolygonStart(polygon) - 2 * polygon; t < endTriangle; ++t)
          touchedTriangles.push_back(t);
      }
    }
    bound = 0;
    for (const std::int32_t polygon : polygons)
      bound += static_cast<std::size_t>(PolygonStart(polygon + 1) - PolygonStart(polygon));
    points.resize(bound);
    kept = 0;
    for (const std::int32_t polygon : polygons) {
      for (std::int32_t c = PolygonStart(polygon); c < PolygonStart(polygon + 1); ++c) {
        const std::int32_t point = m_polygonIndices[c];
        const bool fresh = m_pointMark[point] != epoch;
        m_pointMark[point] = epoch;
        points[kept] = point;
        kept += fresh ? 1 : 0;
      }
    }
    points.resize(kept);
  };
  const bool large = kMarksCanBeShared && static_cast<std::int64_t>(indices.size()) >= kParallelMoveGrain;
  if (large) {
    collect(kParallelMoveShare);
  } else {
    collectHere();
    UpdatePolygons(polygons);
  }
  // Each iteration writes only its own point's entries, so large brushes use every core; small
  // ones stay on this thread, where waking others would cost more than it saves.
  const std::int64_t pointCount = static_cast<std::int64_t>(points.size());
  if (large) {
    // The normals and the refit of the leaves' ancestors need nothing of each other: the refit
    // is one more share (the first, the longest) beside the normals'.
    const std::int64_t shares = std::max<std::int64_t>(
        1, std::min<std::int64_t>(detail::kSharesPerThread * TeamSize(), pointCount / kParallelMoveShare));
    ParallelForUneven(shares + 1, [&](std::int64_t share) {
      if (share == 0) {
        if (refit) m_bvh->FinishRefit(m_positions, m_scratchLeafNodes, leafMagnitude);
        return;
      }
      for (std::int64_t i = pointCount * (share - 1) / shares; i < pointCount * share / shares; ++i)
        m_normals[points[i]] = ComputePointNormal(points[i]);
    });
  } else {
    ParallelFor(
        pointCount, [&](std::int64_t i) { m_normals[points[i]] = ComputePointNormal(points[i]); },
        MoveGrain(points.size()));
    m_bvh->Refit(m_positions, m_uniformPolygonSize == 3 ? polygons : touchedTriangles);
  }
  if (normalsChanged) normalsChanged->insert(normalsChanged->end(), points.begin(), points.end());
  m_changes.AfterMove(indices, points, PointCount());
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
