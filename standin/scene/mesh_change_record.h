// MeshChangeRecord: what the moves of a mesh's points changed, kept in one place for every reader.
//
// A mesh writes into its record at every move, and the readers take from it what they need:
// - the points each recent move changed (position or normal), by version, so that a renderer or
//   an SDK view that saw an older version rewrites only those;
// - while a reader has it open (a stroke of the host's history), the position each point had
//   before the first move that touched it, so that an undo step holds only what the stroke moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_set.h"
#include "scene_export.h"
#include "vec3.h"

namespace scene {

class DABWRIGHT_SCENE_API MeshChangeRecord {
 public:
  // The points moved since the first values were opened, in the order they were first moved,
  // with their positions before that first move.
  struct FirstValues {
    std::vector<std::int32_t> points;
    std::vector<Vec3> before;
    // False when the record could not hold them all (past its limit, or out of memory): it then
    // holds none, and what moved cannot be told from it.
    bool complete = true;
  };

  // Grows by one with every move.
  std::uint64_t Version() const { return m_version; }
  // Appends to out every point whose position or normal changed in the moves after version
  // `since` (repeats possible, any order) and returns true; returns false, appending nothing,
  // when the record no longer reaches that far back (or `since` is not a past version), in which
  // case the caller must treat every point as changed. The last few moves only are kept.
  bool PointsChangedSince(std::uint64_t since, std::vector<std::int32_t>& out) const;

  // Starts keeping first values afresh for a mesh of pointCount points, at most pointLimit of
  // them. One reader at a time: opening again forgets what was kept.
  void OpenFirstValues(std::size_t pointCount, std::size_t pointLimit = SIZE_MAX) noexcept;
  bool FirstValuesOpen() const { return m_firstOpen; }
  // What was kept since the opening; closes. Empty and complete when none was open.
  FirstValues CloseFirstValues() noexcept;

 private:
  friend class Mesh;
  // Keeps the first values of the points a move moves: before[i] is where moved[i] was before it
  // (so the move may have written the positions already).
  void BeforeMove(const std::vector<std::int32_t>& moved, const std::vector<Vec3>& before) noexcept;
  // After the move: a new version, whose changed points are these.
  void AfterMove(const std::vector<std::int32_t>& moved, const std::vector<std::int32_t>& renormalized,
                 std::size_t pointCount) noexcept;
  void LoseFirstValues() noexcept;

  std::uint64_t m_version = 0;
  struct Move {
    std::uint64_t version = 0;  // the version the move produced
    std::vector<std::int32_t> points;
  };
  std::vector<Move> m_moves;  // oldest first; bounded so it cannot grow with a stroke
  std::size_t m_movePoints = 0;

  bool m_firstOpen = false;
  std::size_t m_firstLimit = 0;
  FirstValues m_first;
  // One bit per point of the mesh: set for the points in m_first. All clear while closed.
  BitSet m_firstKept;
};

}  // namespace scene
