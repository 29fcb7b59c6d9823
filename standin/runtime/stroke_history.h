// StrokeHistory: undo and redo for the host, one step per stroke (a left press to its release),
// storing only the points a stroke changed with their values before and after.
//
// A stroke starts with a snapshot of every mesh's position array as the SDK hands it to the tool.
// Those arrays are copy-on-write chunks, so the snapshot copies nothing, and when the stroke ends
// only the chunks that no longer share storage with the snapshot are read: the memory and the
// time of a step grow with what the stroke touched, never with the mesh. Undo and redo put the
// stored values back through the SDK's mesh, so normals and the ray-cast structure are refreshed
// as after any other move of the points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "vec3.h"

namespace scene {
class Mesh;
}
namespace XSI {
namespace detail {
class MeshHandle;
}
}  // namespace XSI

namespace runtime {

class ToolSession;

struct StrokeHistoryOptions {
  // Most bytes the stored steps may hold; the oldest steps are dropped to stay within it.
  std::size_t budgetBytes = std::size_t{1} << 30;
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

  // Snapshots the positions of every mesh in the host's scene; call it just before a left press
  // reaches the tool. A stroke still open is ended first. The snapshot shares storage with the
  // arrays the tool wrote, which may have been allocated by the plug-in's code: end the stroke (or
  // Clear) before the plug-in is unloaded. Stored steps hold plain values and may outlive it.
  void BeginStroke();
  // Ends the open stroke: every point whose position differs from the snapshot becomes part of
  // one new step, and the redo steps are cleared. Returns true when a step was stored; false
  // when no stroke was open or nothing moved (the redo steps are then kept).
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
  // Forgets every step and any open stroke (for a front end that loads another scene).
  void Clear();

 private:
  struct Snapshot;
  void Apply(const HistoryStep& step, bool undo, ToolSession* session);
  void Trim();

  StrokeHistoryOptions m_options;
  std::vector<Snapshot> m_open;  // one per mesh while a stroke is open
  bool m_strokeOpen = false;
  std::deque<HistoryStep> m_undo;
  std::deque<HistoryStep> m_redo;
  std::size_t m_bytes = 0;
  std::size_t m_dropped = 0;
};

}  // namespace runtime
