// StrokeHistory: undo and redo for the host, one step per stroke (a left press to its release),
// storing only the points a stroke changed with their values before and after.
//
// A stroke opens the first values of every mesh's change record: each move then keeps, for the
// points it moves first, their positions before it. When the stroke ends those points are read
// with their positions now: the memory and the time of a step grow with what the stroke touched,
// never with the mesh. Undo and redo put the stored values back through the SDK's mesh, so normals
// and the ray-cast structure are refreshed as after any other move of the points.
//
// A step that cannot be stored (no memory for it) is dropped with one warning in the host log;
// the program goes on, and so does the sculpting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "vec3.h"

namespace scene {
class Mesh;
}
namespace runtime {

class ToolSession;

struct StrokeHistoryOptions {
  StrokeHistoryOptions() = default;
  explicit StrokeHistoryOptions(std::size_t budget) : budgetBytes(budget) {}
  // Most bytes the stored steps may hold; the oldest steps are dropped to stay within it.
  std::size_t budgetBytes = std::size_t{1} << 30;
  // Most points one stroke may move on one mesh and still be kept for undo; a stroke that moves
  // more is dropped as one whose step could not be stored.
  std::size_t stepPointLimit = SIZE_MAX;
  // Test seam: called with the bytes a step is about to take, before it takes them; a
  // std::bad_alloc thrown there is handled as that allocation failing.
  std::function<void(std::size_t bytes)> beforeStoring;
};

// What one step changed on one mesh: parallel arrays, ascending point indices.
struct MeshChange {
  std::weak_ptr<scene::Mesh> mesh;  // an expired mesh is skipped by undo and redo
  std::size_t pointCount = 0;       // the mesh's point count when recorded; a mismatch is skipped
  std::vector<std::int32_t> indices;
  std::vector<scene::Vec3> before;
  std::vector<scene::Vec3> after;
};

// One undoable step: everything one stroke changed.
struct HistoryStep {
  std::vector<MeshChange> changes;
  std::size_t bytes = 0;  // what the step holds, as counted against the budget
};

class StrokeHistory {
 public:
  explicit StrokeHistory(const StrokeHistoryOptions& options = {});
  ~StrokeHistory();
  StrokeHistory(const StrokeHistory&) = delete;
  StrokeHistory& operator=(const StrokeHistory&) = delete;

  // Opens a stroke on every mesh in the host's scene; call it just before a left press reaches
  // the tool. A stroke still open is ended first. Steps hold plain values and may outlive the
  // plug-in.
  void BeginStroke();
  // Ends the open stroke: every point whose position differs from its position at the stroke's
  // start becomes part of one new step, and the redo steps are cleared. Returns true when a step
  // was stored; false when no stroke was open or nothing moved (the redo steps are then kept),
  // or when the step could not be stored (one warning is logged, the redo steps are cleared,
  // since they no longer follow from the mesh, and the older undo steps stay).
  bool EndStroke();
  bool StrokeOpen() const { return m_strokeOpen; }

  // Puts the newest step's points back to their values before it (Redo: after it), exactly.
  // When a session is given, its tool gets MouseEnter before its next pointer event so it sees the
  // restored shape before it dabs again. False (and nothing changes) when there is no step or a
  // stroke is open.
  bool Undo(ToolSession* session = nullptr);
  bool Redo(ToolSession* session = nullptr);

  std::size_t UndoCount() const { return m_undo.size(); }
  std::size_t RedoCount() const { return m_redo.size(); }
  // Bytes held by every stored step, undo and redo.
  std::size_t MemoryBytes() const { return m_bytes; }
  std::size_t BudgetBytes() const { return m_options.budgetBytes; }
  // Sets the budget and drops steps (oldest undo first, then the farthest redo) until they fit; a
  // step larger than the whole budget is not kept at all.
  void SetBudgetBytes(std::size_t bytes);
  // Steps dropped to stay within the budget since construction or the last Clear.
  std::size_t DroppedSteps() const { return m_dropped; }
  // Strokes whose step could not be stored, since construction or the last Clear.
  std::size_t LostSteps() const { return m_lost; }
  // Forgets every step and any open stroke (for a front end that loads another scene).
  void Clear();

 private:
  struct OpenMesh {
    std::shared_ptr<scene::Mesh> mesh;
    std::size_t pointCount = 0;
  };
  // Closes the mesh's first values and fills change with what the stroke changed there (nothing
  // when it moved nothing); false when the record could not keep the stroke. Throws
  // std::bad_alloc.
  bool ChangeOf(OpenMesh& open, MeshChange& change);
  void CloseOpenMeshes() noexcept;
  void Apply(const HistoryStep& step, bool undo, ToolSession* session);
  void Trim();

  StrokeHistoryOptions m_options;
  std::vector<OpenMesh> m_open;  // one per mesh while a stroke is open
  bool m_strokeOpen = false;
  bool m_openFailed = false;  // the stroke's opening ran out of memory
  std::deque<HistoryStep> m_undo;
  std::deque<HistoryStep> m_redo;
  std::size_t m_bytes = 0;
  std::size_t m_dropped = 0;
  std::size_t m_lost = 0;
};

}  // namespace runtime
