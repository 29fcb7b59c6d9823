#include "mesh_change_record.h"

#include <algorithm>
#include <new>
#include <utility>

namespace scene {
namespace {

// Enough moves for a renderer that draws every few events; the point cap keeps huge moves from
// being held at all (a caller then re-reads everything, which is what such a move costs anyway).
constexpr std::size_t kRecentMoves = 16;
constexpr std::size_t kRecentMinPoints = 1 << 16;

}  // namespace

void MeshChangeRecord::BeforeMove(const std::vector<std::int32_t>& moved,
                                  const std::vector<Vec3>& before) noexcept {
  if (!m_firstOpen || !m_first.complete) return;
  try {
    for (std::size_t i = 0; i < moved.size(); ++i) {
      const std::int32_t point = moved[i];
      if (m_firstKept.Has(static_cast<std::size_t>(point))) continue;
      if (m_first.points.size() >= m_firstLimit) {
        LoseFirstValues();
        return;
      }
      m_first.points.push_back(point);
      m_first.before.push_back(before[i]);
      m_firstKept.Insert(static_cast<std::size_t>(point));
    }
  } catch (const std::bad_alloc&) {
    LoseFirstValues();
  }
}

void MeshChangeRecord::AfterMove(const std::vector<std::int32_t>& moved,
                                 const std::vector<std::int32_t>& renormalized,
                                 std::size_t pointCount) noexcept {
  ++m_version;
  const std::size_t cap = std::max(kRecentMinPoints, pointCount / 4);
  const std::size_t size = moved.size() + renormalized.size();
  try {
    if (size <= cap) {
      // The oldest move's storage is reused once the list is full, so a stroke allocates nothing.
      std::vector<std::int32_t> points;
      if (m_moves.size() >= kRecentMoves) {
        points = std::move(m_moves.front().points);
        m_movePoints -= points.size();
        m_moves.erase(m_moves.begin());
      }
      points.clear();
      points.insert(points.end(), moved.begin(), moved.end());
      points.insert(points.end(), renormalized.begin(), renormalized.end());
      m_moves.push_back({m_version, std::move(points)});
      m_movePoints += size;
      while (m_movePoints > cap) {
        m_movePoints -= m_moves.front().points.size();
        m_moves.erase(m_moves.begin());
      }
      return;
    }
  } catch (const std::bad_alloc&) {
    // Falls through: a move the list lacks must not look like one that changed nothing.
  }
  // Too big to keep (or no memory to): everything up to here is forgotten, so no reader can
  // reach past this move.
  m_moves.clear();
  m_movePoints = 0;
}

bool MeshChangeRecord::PointsChangedSince(std::uint64_t since, std::vector<std::int32_t>& out) const {
  if (since > m_version) return false;
  if (since == m_version) return true;
  // The list must hold every move from since + 1 on.
  if (m_moves.empty() || m_moves.front().version > since + 1) return false;
  for (const Move& move : m_moves) {
    if (move.version > since) out.insert(out.end(), move.points.begin(), move.points.end());
  }
  return true;
}

void MeshChangeRecord::OpenFirstValues(std::size_t pointCount, std::size_t pointLimit) noexcept {
  CloseFirstValues();
  m_firstOpen = true;
  m_firstLimit = pointLimit;
  m_first = FirstValues();
  try {
    // Kept from the last opening (then all clear), unless the mesh's size differs.
    if (m_firstKept.Room() != (pointCount + 63) / 64 * 64) {
      m_firstKept.Release();
      m_firstKept.Grow(pointCount);
    }
  } catch (const std::bad_alloc&) {
    LoseFirstValues();
  }
}

MeshChangeRecord::FirstValues MeshChangeRecord::CloseFirstValues() noexcept {
  FirstValues first;
  if (!m_firstOpen) return first;
  m_firstOpen = false;
  if (m_first.complete) {
    for (const std::int32_t point : m_first.points) m_firstKept.ClearWordOf(static_cast<std::size_t>(point));
  }
  first = std::move(m_first);
  m_first = FirstValues();
  return first;
}

void MeshChangeRecord::LoseFirstValues() noexcept {
  m_first.complete = false;
  m_first.points = std::vector<std::int32_t>();
  m_first.before = std::vector<Vec3>();
  // Which bits are set is no longer known: all are cleared (no allocation).
  m_firstKept.Clear();
}

}  // namespace scene
