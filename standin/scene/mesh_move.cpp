// Moving points: the moved points' polygons and the points around them found, their normals and
// the hierarchy's bounds brought up to date, and the change recorded, on every core for a large
// brush.
#include <algorithm>
#include <atomic>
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

// Entries (a power of two) of the table of recently listed leaves (see ListAroundOwnedPolygons).
constexpr std::int32_t kRecentLeaves = 256;

}  // namespace

void Mesh::MovePoints(const std::vector<std::int32_t>& indices, const std::vector<Vec3>& positions) {
  const bool large = static_cast<std::int64_t>(indices.size()) >= kTuning.movedPoints.threshold;
  const bool rising = CheckMove(indices, positions);
  // Kept as the points are written, so that a move cut short (out of memory in a scratch list or
  // the refit) can be undone: a move happens whole or not at all.
  m_scratchBefore.resize(indices.size());
  NextMoveEpoch();
  bool repeats = false;
  if (large && rising) {
    WriteRisingPositionsOnTeam(indices, positions);
  } else {
    for (std::size_t i = 0; i < indices.size(); ++i) m_scratchBefore[i] = m_positions[indices[i]];
    repeats = WritePositions(indices, positions, large);
  }
  m_changes.BeforeMove(indices, m_scratchBefore);
  try {
    // The polygons around the moved points, then every point of those polygons: their normals
    // (and the corner angles they weigh polygon normals by) are the ones that can change.
    if (large) {
      if (repeats) {
        m_scratchMoved.assign(indices.begin(), indices.end());
        std::sort(m_scratchMoved.begin(), m_scratchMoved.end());
        m_scratchMoved.erase(std::unique(m_scratchMoved.begin(), m_scratchMoved.end()), m_scratchMoved.end());
      }
      CollectMoveOnTeam(repeats ? m_scratchMoved : indices);
      FinishMoveOnTeam();
    } else {
      CollectMoveHere(indices);
      UpdatePolygons(m_scratchPolygons);
      FinishMoveHere();
    }
  } catch (...) {
    UndoCutShortMove(indices);
    throw;
  }
  // A large move's found points begin with the moved ones.
  static const std::vector<std::int32_t> kNone;
  m_changes.AfterMove(large ? kNone : indices, m_scratchPoints, PointCount());
}

void Mesh::WriteRisingPositionsOnTeam(const std::vector<std::int32_t>& indices,
                                      const std::vector<Vec3>& positions) {
  // No point twice: each iteration reads and writes only its own point's entries.
  const std::uint16_t moved = static_cast<std::uint16_t>(m_epoch - 1);
  ForEachIndex(
      static_cast<std::int64_t>(indices.size()),
      [&](std::int64_t i) {
        const std::int32_t point = indices[i];
        m_scratchBefore[i] = m_positions[point];
        m_positions[point] = positions[i];
        m_pointMark[point] = moved;
      },
      kTuning.movedPoints);
}

bool Mesh::WritePositions(const std::vector<std::int32_t>& indices, const std::vector<Vec3>& positions,
                          bool markMoved) noexcept {
  if (!markMoved) {
    for (std::size_t i = 0; i < indices.size(); ++i) m_positions[indices[i]] = positions[i];
    return false;
  }
  const std::uint16_t moved = static_cast<std::uint16_t>(m_epoch - 1);
  bool repeats = false;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::int32_t point = indices[i];
    m_positions[point] = positions[i];
    repeats |= m_pointMark[point] == moved;
    m_pointMark[point] = moved;
  }
  return repeats;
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

bool Mesh::CheckMove(const std::vector<std::int32_t>& indices, const std::vector<Vec3>& positions) const {
  if (indices.size() != positions.size()) {
    throw MeshError("move lists " + std::to_string(indices.size()) + " point indices but " +
                    std::to_string(positions.size()) + " positions");
  }
  // On this thread: some 10 us for 9.5k points, about what sharing it out saved on an idle
  // machine, where each pass of the team is one more wait for helpers on a busy one.
  bool rising = true;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] < 0 || static_cast<std::size_t>(indices[i]) >= PointCount()) {
      throw MeshError("move refers to point " + std::to_string(indices[i]) + ", but the mesh has " +
                      std::to_string(PointCount()) + " points");
    }
    if (!IsFinite(positions[i])) {
      throw MeshError("move gives point " + std::to_string(indices[i]) + " the non-finite position " +
                      FormatVec(positions[i]));
    }
    rising &= i == 0 || indices[i - 1] < indices[i];
  }
  return rising;
}

void Mesh::NextMoveEpoch() {
  // Two values a move: a large one marks its moved points with the first.
  if (m_epoch >= 0xFFFD) {
    std::fill(m_pointMark.begin(), m_pointMark.end(), 0);
    std::fill(m_polygonMark.begin(), m_polygonMark.end(), 0);
    m_epoch = 0;
  }
  m_epoch = static_cast<std::uint16_t>(m_epoch + 2);
}

// The walks of a large move, on every core without a claim on shared marks: a polygon is
// handled by the thread holding its first moved corner (no corner before it moved), which only
// reads the moved points' marks, so each polygon is found once and no mark is written while the
// threads walk. That thread also works out the polygon's normal and corner angles (its corners
// are all in place) while its data is in the cache, and lists the leaves holding its triangles
// and its corners that did not move; those few, met by several threads, are made unique here.
void Mesh::CollectMoveOnTeam(const std::vector<std::int32_t>& moved) {
  const std::uint16_t movedMark = static_cast<std::uint16_t>(m_epoch - 1);
  const bool refit = m_bvh->NodeCount() > 0;
  const std::size_t team = static_cast<std::size_t>(TeamSize());
  if (m_moveShares.size() < team) m_moveShares.resize(team);
  for (MoveShare& found : m_moveShares) {
    found.unmovedCorners.clear();
    found.leaves.clear();
  }
  ForEachRange(static_cast<std::int64_t>(moved.size()), kTuning.movedPoints,
               [&](int thread, std::int64_t begin, std::int64_t end) {
                 MoveShare& mine = m_moveShares[static_cast<std::size_t>(thread)];
                 FindOwnedPolygons(moved.data() + begin, moved.data() + end, movedMark, mine.polygons);
                 ListAroundOwnedPolygons(mine, movedMark, refit);
                 const std::vector<std::int32_t>& polygons = mine.polygons;
                 for (std::size_t j = 0; j < polygons.size(); j += 4) {
                   UpdatePolygonRun(polygons.data() + j,
                                    static_cast<int>(std::min<std::size_t>(4, polygons.size() - j)));
                 }
               });
  std::vector<std::int32_t>& points = m_scratchPoints;
  std::size_t pointBound = moved.size(), leafTotal = 0;
  for (const MoveShare& found : m_moveShares) {
    pointBound += found.unmovedCorners.size();
    leafTotal += found.leaves.size();
  }
  points.reserve(pointBound);
  points.assign(moved.begin(), moved.end());
  const std::uint16_t met = m_epoch;
  for (const MoveShare& found : m_moveShares) {
    for (const std::int32_t point : found.unmovedCorners) {
      if (PlainMarks::Claim(m_pointMark[point], met)) points.push_back(point);
    }
  }
  m_scratchLeaves.clear();
  m_scratchLeaves.reserve(leafTotal);
  for (const MoveShare& found : m_moveShares)
    m_scratchLeaves.insert(m_scratchLeaves.end(), found.leaves.begin(), found.leaves.end());
}

void Mesh::FindOwnedPolygons(const std::int32_t* begin, const std::int32_t* end, std::uint16_t movedMark,
                             std::vector<std::int32_t>& polygons) const {
  // Every entry is written and kept only when owned: whether a corner is the first moved one is
  // as good as random, so a branch on it is often mispredicted.
  std::size_t bound = 0;
  for (const std::int32_t* p = begin; p != end; ++p)
    bound += static_cast<std::size_t>(m_pointCornerStarts[*p + 1] - m_pointCornerStarts[*p]);
  polygons.resize(bound);
  std::size_t kept = 0;
  if (m_uniformPolygonSize == 3) {
    // Both earlier corners' marks read whatever the corner, so the loop has no branch to miss.
    for (const std::int32_t* p = begin; p != end; ++p) {
      for (std::int32_t k = m_pointCornerStarts[*p]; k < m_pointCornerStarts[*p + 1]; ++k) {
        const std::int32_t corner = m_pointCorners[k];
        const std::int32_t polygon = corner / 3, local = corner - 3 * polygon;
        const std::int32_t* idx = m_polygonIndices.data() + 3 * polygon;
        const bool firstMoved = m_pointMark[idx[0]] == movedMark,
                   secondMoved = m_pointMark[idx[1]] == movedMark;
        const bool owned = local == 0 || (!firstMoved && (local == 1 || !secondMoved));
        polygons[kept] = polygon;
        kept += owned ? 1 : 0;
      }
    }
  } else {
    for (const std::int32_t* p = begin; p != end; ++p) {
      for (std::int32_t k = m_pointCornerStarts[*p]; k < m_pointCornerStarts[*p + 1]; ++k) {
        const std::int32_t corner = m_pointCorners[k];
        const std::int32_t polygon = CornerPolygon(corner);
        bool owned = true;
        for (std::int32_t c = PolygonStart(polygon); c < corner; ++c)
          owned &= m_pointMark[m_polygonIndices[c]] != movedMark;
        polygons[kept] = polygon;
        kept += owned ? 1 : 0;
      }
    }
  }
  polygons.resize(kept);
}

void Mesh::ListAroundOwnedPolygons(MoveShare& mine, std::uint16_t movedMark, bool refit) const {
  std::vector<std::int32_t>& unmoved = mine.unmovedCorners;
  std::size_t kept = unmoved.size(), bound = kept;
  for (const std::int32_t polygon : mine.polygons)
    bound += static_cast<std::size_t>(PolygonStart(polygon + 1) - PolygonStart(polygon));
  unmoved.resize(bound);
  // The leaf last listed in each entry of a small table: neighbouring polygons mostly share
  // leaves, so most repeats are dropped before QueueLeaves meets them on the calling thread (on
  // the large dab's 19k triangles, 6,100 leaves listed with 8 entries, 4,600 with 64, 3,100 with
  // 256).
  std::int32_t recent[kRecentLeaves];
  std::fill(recent, recent + kRecentLeaves, -1);
  for (const std::int32_t polygon : mine.polygons) {
    const std::int32_t polygonBegin = PolygonStart(polygon), polygonEnd = PolygonStart(polygon + 1);
    for (std::int32_t c = polygonBegin; c < polygonEnd; ++c) {
      const std::int32_t point = m_polygonIndices[c];
      unmoved[kept] = point;
      kept += m_pointMark[point] != movedMark ? 1 : 0;
    }
    if (!refit) continue;
    // A polygon of n corners has n - 2 triangles, stored after those of the polygons before it.
    const std::int32_t endTriangle = polygonEnd - 2 * (polygon + 1);
    for (std::int32_t t = polygonBegin - 2 * polygon; t < endTriangle; ++t) {
      const std::int32_t leaf = m_bvh->LeafOf(t);
      std::int32_t& last = recent[leaf & (kRecentLeaves - 1)];
      if (last == leaf) continue;
      last = leaf;
      mine.leaves.push_back(leaf);
    }
  }
  unmoved.resize(kept);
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

// The normals of the found points and the refit of the touched leaves, side by side on the team
// (each share writes only its own points' normals or its own nodes' bounds); the thread that
// finishes the last leaves' share then refits their ancestors while the others work out normals,
// so that no thread waits for that walk, which only one can take.
void Mesh::FinishMoveOnTeam() {
  const std::vector<std::int32_t>& points = m_scratchPoints;
  const std::int64_t pointCount = static_cast<std::int64_t>(points.size());
  const std::int64_t leafNodes = static_cast<std::int64_t>(m_bvh->QueueLeaves(m_scratchLeaves));
  const std::int64_t leafShares = (leafNodes + kTuning.refitNodes.grain - 1) / kTuning.refitNodes.grain;
  const std::int64_t pointShares = std::max<std::int64_t>(
      1,
      std::min<std::int64_t>(kTuning.chunksPerThread * TeamSize(), pointCount / kTuning.movedPoints.grain));
  m_scratchMagnitudes.assign(static_cast<std::size_t>(leafShares), 0.0);
  std::atomic<std::int64_t> leafSharesLeft{leafShares};
  ForEachTask(leafShares + pointShares, [&](std::int64_t share) {
    if (share < leafShares) {
      double magnitude = 0.0;
      m_bvh->RefitQueuedLeaves(m_positions, static_cast<std::size_t>(leafNodes * share / leafShares),
                               static_cast<std::size_t>(leafNodes * (share + 1) / leafShares), magnitude);
      m_scratchMagnitudes[static_cast<std::size_t>(share)] = magnitude;
      // Acquiring the other shares' bounds and magnitudes as it releases its own.
      if (leafSharesLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      for (const double leafMagnitude : m_scratchMagnitudes) magnitude = std::max(magnitude, leafMagnitude);
      m_bvh->FinishRefit(m_positions, magnitude);
      return;
    }
    share -= leafShares;
    for (std::int64_t i = pointCount * share / pointShares; i < pointCount * (share + 1) / pointShares; ++i)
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
