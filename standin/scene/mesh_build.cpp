// Mesh construction: the checks of the data given, then the tables every query and move reads,
// each built on every core where it can be.
#include <algorithm>
#include <atomic>
#include <limits>
#include <type_traits>

#include "huge_pages.h"
#include "mesh.h"
#include "parallel.h"
#include "triangle_bvh.h"
#include "vec3_text.h"

namespace scene {
namespace {

// Points to a bucket of the corner table's build: a few tens of thousands of corners each, so a
// bucket's sort stays in the cache; at most this many buckets.
constexpr std::int64_t kCornersPerBucket = 65536;
constexpr std::int64_t kMostBuckets = 4096;
// Pieces the corners are cut into to be counted and scattered, at most.
constexpr std::int64_t kMostCornerPieces = 64;

}  // namespace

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

void Mesh::Build() {
  CheckPoints();
  CheckPolygons();
  FindUniformPolygonSize();
  // Polygon normals, then the triangulation (which projects on each polygon's plane).
  ComputePolygonNormalsAndAngles();
  Triangulate();
  // The hierarchy needs only points and triangles: built before the tables below, its build's
  // working storage is gone again before they claim theirs, which keeps the peak lower.
  m_bvh = std::make_unique<TriangleBvh>(m_positions, Triangles());
  ListPointCorners();
  ListNeighbors();
  ComputePointNormals();
  AssignOnHugePages(m_pointMark, m_positions.size());
  AssignOnHugePages(m_polygonMark, m_polygonCount);
}

void Mesh::CheckPoints() {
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
}

void Mesh::CheckPolygons() {
  const std::size_t pointCount = m_positions.size();
  m_polygonCount = m_polygonStarts.empty() ? 0 : m_polygonStarts.size() - 1;
  const std::size_t polygonCount = m_polygonCount;
  // Checked on every core; should any polygon be wrong, the first is found again here to name it.
  std::atomic<bool> wrong{false};
  ForEachIndex(static_cast<std::int64_t>(polygonCount), [&](std::int64_t p) {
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
}

void Mesh::FindUniformPolygonSize() {
  const std::size_t polygonCount = m_polygonCount;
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
}

void Mesh::ComputePolygonNormalsAndAngles() {
  const std::size_t polygonCount = m_polygonCount;
  AssignOnHugePages(m_polygonNormals, polygonCount);
  // Both written for every corner in the loop below, on every core.
  if (m_uniformPolygonSize == 0) ResizeOnHugePages(m_cornerPolygon, m_polygonIndices.size());
  ResizeOnHugePages(m_cornerAngles, m_uniformPolygonSize == 3 ? 2 * polygonCount : m_polygonIndices.size());
  ForEachIndex(static_cast<std::int64_t>((polygonCount + 3) / 4), [&](std::int64_t run) {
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
}

void Mesh::Triangulate() {
  const std::size_t polygonCount = m_polygonCount;
  // A polygon of n corners becomes n - 2 triangles, stored after those of the polygons before
  // it, so every polygon knows where its triangles go and all are triangulated at once.
  // Triangles alone need no table: their corner lists are the triangles.
  m_triangleCount = m_polygonIndices.size() - 2 * polygonCount;
  if (m_uniformPolygonSize != 3) {
    ResizeOnHugePages(m_triangleCorners, 3 * m_triangleCount);
    ResizeOnHugePages(m_trianglePolygons, m_triangleCount);
    ForEachIndex(static_cast<std::int64_t>(polygonCount), [&](std::int64_t p) {
      thread_local std::vector<std::int32_t> scratch;
      TriangulatePolygon(static_cast<std::int32_t>(p), scratch);
    });
  }
}

// Corners of each point, for normals, in the order of the corners: a counting sort by point on
// every core without shared counters. The corners are cut into pieces and the points into
// buckets; each piece counts its corners per bucket and scatters them, in order, to its place in
// its bucket's part of the table; then each bucket sorts its part by point, keeping that order.
void Mesh::ListPointCorners() {
  const auto pointCount = static_cast<std::int64_t>(m_positions.size());
  const auto corners = static_cast<std::int64_t>(m_polygonIndices.size());
  // Buckets of a power of two points: a shift finds a point's (a division would cost more than
  // the rest of the count).
  const std::int64_t wanted = std::clamp<std::int64_t>(corners / kCornersPerBucket, 1, kMostBuckets);
  int shift = 0;
  while ((std::int64_t{1} << shift) * wanted < pointCount) ++shift;
  const std::int64_t bucketPoints = std::int64_t{1} << shift;
  const std::int64_t buckets = std::max<std::int64_t>(1, (pointCount + bucketPoints - 1) / bucketPoints);
  const std::int64_t pieces = std::clamp<std::int64_t>(corners / kTuning.loop.grain, 1, kMostCornerPieces);
  const auto pieceStart = [&](std::int64_t k) { return corners * k / pieces; };
  const auto bucketOf = [shift](std::int32_t point) { return static_cast<std::int64_t>(point) >> shift; };
  // Per piece and bucket: first the piece's corners in the bucket, then where they go.
  std::vector<std::int64_t> places(static_cast<std::size_t>(pieces * buckets), 0);
  ForEachTask(pieces, [&](std::int64_t k) {
    std::int64_t* counts = places.data() + k * buckets;
    for (std::int64_t c = pieceStart(k); c < pieceStart(k + 1); ++c) ++counts[bucketOf(m_polygonIndices[c])];
  });
  std::vector<std::int64_t> bucketStarts(static_cast<std::size_t>(buckets) + 1, 0);
  std::int64_t at = 0;
  for (std::int64_t b = 0; b < buckets; ++b) {
    bucketStarts[static_cast<std::size_t>(b)] = at;
    for (std::int64_t k = 0; k < pieces; ++k) {
      const std::int64_t count = places[static_cast<std::size_t>(k * buckets + b)];
      places[static_cast<std::size_t>(k * buckets + b)] = at;
      at += count;
    }
  }
  bucketStarts[static_cast<std::size_t>(buckets)] = at;
  // Every entry is written by the scatter below.
  ResizeOnHugePages(m_pointCorners, static_cast<std::size_t>(corners));
  ForEachTask(pieces, [&](std::int64_t k) {
    std::int64_t* next = places.data() + k * buckets;
    for (std::int64_t c = pieceStart(k); c < pieceStart(k + 1); ++c)
      m_pointCorners[next[bucketOf(m_polygonIndices[c])]++] = static_cast<std::int32_t>(c);
  });
  AssignOnHugePages(m_pointCornerStarts, static_cast<std::size_t>(pointCount) + 1);
  m_pointCornerStarts[static_cast<std::size_t>(pointCount)] = static_cast<std::int32_t>(corners);
  ForEachTask(buckets, [&](std::int64_t b) {
    const std::int64_t firstPoint = std::min(pointCount, b * bucketPoints);
    const std::int64_t endPoint = std::min(pointCount, firstPoint + bucketPoints);
    const std::int64_t begin = bucketStarts[static_cast<std::size_t>(b)];
    const std::int64_t end = bucketStarts[static_cast<std::size_t>(b) + 1];
    thread_local std::vector<std::int32_t> bucket, cursor;
    bucket.assign(m_pointCorners.begin() + begin, m_pointCorners.begin() + end);
    cursor.assign(static_cast<std::size_t>(endPoint - firstPoint) + 1, 0);
    for (const std::int32_t c : bucket)
      ++cursor[static_cast<std::size_t>(m_polygonIndices[c] - firstPoint) + 1];
    cursor[0] = static_cast<std::int32_t>(begin);
    for (std::size_t i = 1; i < cursor.size(); ++i) cursor[i] += cursor[i - 1];
    std::copy(cursor.begin(), cursor.end() - 1, m_pointCornerStarts.begin() + firstPoint);
    for (const std::int32_t c : bucket)
      m_pointCorners[cursor[static_cast<std::size_t>(m_polygonIndices[c] - firstPoint)]++] = c;
  });
}

// Edge neighbours from polygon edges: at each corner of a point, the corners before and after
// it in its polygon (where they are another point), sorted with repeats dropped. Points are
// apart, so this runs on every core.
void Mesh::ListNeighbors() {
  const std::size_t pointCount = m_positions.size();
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
  ForEachIndex(static_cast<std::int64_t>(pointCount), [&](std::int64_t i) {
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
    ForEachIndex(static_cast<std::int64_t>(pointCount), [&](std::int64_t i) {
      thread_local std::vector<std::int32_t> list;
      neighboursOf(i, list);
      std::copy(list.begin(), list.end(), m_neighbors.begin() + m_neighborStarts[i]);
    });
  }
}

void Mesh::ComputePointNormals() {
  const std::size_t pointCount = m_positions.size();
  AssignOnHugePages(m_normals, pointCount);
  ForEachIndex(static_cast<std::int64_t>(pointCount),
              [&](std::int64_t i) { m_normals[i] = ComputePointNormal(static_cast<std::int32_t>(i)); });
}

}  // namespace scene
