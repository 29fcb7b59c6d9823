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

// Corners of each point, for normals, in the order of the corners. Counted and placed on every
// core where threads can share counters; a point's corners then arrive in any order and are
// sorted back (a handful each).
void Mesh::ListPointCorners() {
  const std::size_t pointCount = m_positions.size();
  using Marks = std::conditional_t<kMarksCanBeShared, SharedMarks, PlainMarks>;
  const auto corners = static_cast<std::int64_t>(m_polygonIndices.size());
  const std::int64_t grain = kMarksCanBeShared ? kTuning.loop.grain : std::numeric_limits<std::int64_t>::max();
  CsrBuilder csr(pointCount);
  ForEachIndex(
      corners, [&](std::int64_t c) { Marks::Increment(csr.starts[m_polygonIndices[c] + 1]); }, grain);
  std::vector<std::int32_t> cursor;
  m_pointCorners = csr.Finish(cursor);
  ForEachIndex(
      corners,
      [&](std::int64_t c) {
        m_pointCorners[Marks::Increment(cursor[m_polygonIndices[c]])] = static_cast<std::int32_t>(c);
      },
      grain);
  if (corners >= grain) {
    ForEachIndex(static_cast<std::int64_t>(pointCount), [&](std::int64_t point) {
      std::sort(m_pointCorners.begin() + csr.starts[point], m_pointCorners.begin() + csr.starts[point + 1]);
    });
  }
  m_pointCornerStarts = std::move(csr.starts);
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
