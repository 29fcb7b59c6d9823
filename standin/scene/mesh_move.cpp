// Moving points: the moved points' polygons and the points around them found, their normals and
// the hierarchy's bounds brought up to date, and the change recorded, on every core for a large
// brush.
#include <algorithm>
#include <limits>

#include "mesh.h"
#include "parallel.h"
#include "triangle_bvh.h"
#include "vec3_text.h"

namespace scene {
namespace {

// The grain of a loop over a move of count points: shared out from kTuning.movedPoints's
// threshold on, whatever the loop's own count.
std::int64_t MoveGrain(std::size_t count) {
  return static_cast<std::int64_t>(count) >= kTuning.movedPoints.threshold
             ? kTuning.movedPoints.grain
             : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

void Mesh::MovePoints(const std::vector<std::int32_t>& indices, const std::vector<Vec3>& positions) {
  CheckMove(indices, positions);
  // Kept before anything changes, so that a move cut short (out of memory in a scratch list or
  // the refit) can be undone: a move happens whole or not at all.
  m_scratchBefore.resize(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) m_scratchBefore[i] = m_positions[indices[i]];
  NextMoveEpoch();
  m_changes.BeforeMove(indices, m_positions);
  for (std::size_t i = 0; i < indices.size(); ++i) m_positions[indices[i]] = positions[i];
  try {
    // The polygons around the moved points, then every point of those polygons: their normals
    // (and the corner angles they weigh polygon normals by) are the ones that can change.
    if (kMarksCanBeShared && static_cast<std::int64_t>(indices.size()) >= kTuning.movedPoints.threshold) {
      FinishMoveOnTeam(CollectMoveOnTeam(indices));
    } else {
      CollectMoveHere(indices);
      UpdatePolygons(m_scratchPolygons);
      FinishMoveHere();
    }
  } catch (...) {
    UndoCutShortMove(indices);
    throw;
  }
  m_changes.AfterMove(indices, m_scratchPoints, PointCount());
}

void Mesh::UndoCutShortMove(const std::vector<std::int32_t>& indices) noexcept {
  for (std::size_t i = 0; i < indices.size(); ++i) m_positions[indices[i]] = m_scratchBefore[i];
  // Walks that take no memory (memory may be what ran out): polygons met more than once are
  // simply recomputed again. The polygons around the points first, as the normals read them.
  for (const std::int32_t point : indices) {
    for (std::int32_t k = m_pointCornerStarts[point]; k < m_pointCornerStarts[point + 1]; ++k) {
      const std::int32_t polygon = CornerPolygon(m_pointCorners[k]);
      UpdatePolygonRun(&polygon, 1);
    }
  }
  for (const std::int32_t point : indices) {
    for (std::int32_t k = m_pointCornerStarts[point]; k < m_pointCornerStarts[point + 1]; ++k) {
      const std::int32_t polygon = CornerPolygon(m_pointCorners[k]);
      for (std::int32_t c = PolygonStart(polygon); c < PolygonStart(polygon + 1); ++c)
        m_normals[m_polygonIndices[c]] = ComputePointNormal(m_polygonIndices[c]);
    }
  }
  // Which leaves the cut-short refit reached is not known: all are refitted.
  m_bvh->RefitAll(m_positions);
}

void Mesh::CheckMove(const std::vector<std::int32_t>& indices, const std::vector<Vec3>& positions) const {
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
}

void Mesh::NextMoveEpoch() {
  if (++m_epoch == 0) {
    std::fill(m_pointMark.begin(), m_pointMark.end(), 0);
    std::fill(m_polygonMark.begin(), m_polygonMark.end(), 0);
    m_epoch = 1;
  }
}

// Walks that mark each polygon and point once. A large brush walks on every core, each polygon
// and point claimed by one thread, which also works out the normals and corner angles of the
// polygons it claimed (their corners are all in place) and refits the hierarchy's leaves that
// hold their triangles: the data is in its cache then, and the move needs two passes less over
// the team.
double Mesh::CollectMoveOnTeam(const std::vector<std::int32_t>& indices) {
  std::vector<std::int32_t>& polygons = m_scratchPolygons;
  std::vector<std::int32_t>& points = m_scratchPoints;
  polygons.clear();
  points.clear();
  const std::uint16_t epoch = m_epoch;
  const bool refit = m_bvh->NodeCount() > 0;
  double leafMagnitude = 0.0;  // the largest of the refitted leaves'
  const std::size_t team = static_cast<std::size_t>(TeamSize());
  if (m_moveShares.size() < team) m_moveShares.resize(team);
  for (MoveShare& found : m_moveShares) {
    found.polygons.clear();
    found.points.clear();
    found.leafNodes.clear();
    found.magnitude = 0.0;
  }
  if (refit) m_bvh->BeginRefit();
  ForEachRange(
      static_cast<std::int64_t>(indices.size()), kTuning.movedPoints.grain,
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
  return leafMagnitude;
}

// The same walks on one thread, without a branch on the marks: whether a polygon or point is
// met for the first time is as good as random, so a branch on it is often mispredicted. Every
// entry is written, and kept only when fresh.
void Mesh::CollectMoveHere(const std::vector<std::int32_t>& indices) {
  std::vector<std::int32_t>& polygons = m_scratchPolygons;
  std::vector<std::int32_t>& touchedTriangles = m_scratchTriangles;
  std::vector<std::int32_t>& points = m_scratchPoints;
  polygons.clear();
  touchedTriangles.clear();
  points.clear();
  const std::uint16_t epoch = m_epoch;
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
}

// Each iteration writes only its own point's entries, so large brushes use every core; small ones
// stay on this thread, where waking others would cost more than it saves.
void Mesh::FinishMoveOnTeam(double leafMagnitude) {
  const std::vector<std::int32_t>& points = m_scratchPoints;
  const std::int64_t pointCount = static_cast<std::int64_t>(points.size());
  const bool refit = m_bvh->NodeCount() > 0;
  // The normals and the refit of the leaves' ancestors need nothing of each other: the refit
  // is one more share (the first, the longest) beside the normals'.
  const std::int64_t shares = std::max<std::int64_t>(
      1, std::min<std::int64_t>(kTuning.chunksPerThread * TeamSize(), pointCount / kTuning.movedPoints.grain));
  ForEachTask(shares + 1, [&](std::int64_t share) {
    if (share == 0) {
      if (refit) m_bvh->FinishRefit(m_positions, m_scratchLeafNodes, leafMagnitude);
      return;
    }
    for (std::int64_t i = pointCount * (share - 1) / shares; i < pointCount * share / shares; ++i)
      m_normals[points[i]] = ComputePointNormal(points[i]);
  });
}

void Mesh::FinishMoveHere() {
  const std::vector<std::int32_t>& points = m_scratchPoints;
  const std::int64_t pointCount = static_cast<std::int64_t>(points.size());
  ForEachIndex(
      pointCount, [&](std::int64_t i) { m_normals[points[i]] = ComputePointNormal(points[i]); },
      MoveGrain(points.size()));
  m_bvh->Refit(m_positions, m_uniformPolygonSize == 3 ? m_scratchPolygons : m_scratchTriangles);
}

void Mesh::UpdatePolygons(const std::vector<std::int32_t>& polygons) {
  const std::size_t count = polygons.size();
  const std::int64_t grain = MoveGrain(count);
  ForEachIndex(
      static_cast<std::int64_t>((count + 3) / 4),
      [&](std::int64_t run) {
        const std::size_t i = 4 * static_cast<std::size_t>(run);
        UpdatePolygonRun(polygons.data() + i, static_cast<int>(std::min<std::size_t>(4, count - i)));
      },
      grain == std::numeric_limits<std::int64_t>::max() ? grain : grain / 4);
}

}  // namespace scene
