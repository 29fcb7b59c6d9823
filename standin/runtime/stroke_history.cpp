/*
 * Records what each stroke did to the scene's meshes and plays it backward or forward. BeginStroke
 * keeps a copy-on-write view of each mesh's positions, and EndStroke compares it with the current
 * ones and pushes the differences as a step on the undo deque. Undo and Redo apply the step at the
 * back of one deque and move it to the back of the other, so both must alternate with the mesh
 * state the steps were recorded from. A running byte total covers both deques, and Trim cuts it to
 * the budget.
 */
#include "stroke_history.h"

#include <utility>

#include "host_api.h"
#include "host_objects.h"
#include "mesh.h"
#include "tool_session.h"

namespace runtime {

using XSI::detail::MeshHandle;

struct StrokeHistory::Snapshot {
  // Keeps the mesh alive while the stroke is open; a finished step holds it only weakly.
  std::shared_ptr<scene::Mesh> mesh;
  // Held so the handle, and with it the chunks the tool's arrays share, outlives the stroke.
  std::shared_ptr<MeshHandle> handle;
  MeshHandle::Vector3Storage positions;
};

namespace {

scene::Vec3 ToScene(const XSI::CVector3& v) { return {v.GetX(), v.GetY(), v.GetZ()}; }

// Counts elements, not capacity, which is why EndStroke shrinks the arrays first. Three moved
// points count as three indices and six vectors, plus the struct itself.
std::size_t ChangeBytes(const MeshChange& change) {
  return sizeof(MeshChange) + change.indices.size() * sizeof(std::int32_t) +
         (change.before.size() + change.after.size()) * sizeof(scene::Vec3);
}

}  // namespace

StrokeHistory::StrokeHistory(const StrokeHistoryOptions& options) : m_options(options) {}

StrokeHistory::~StrokeHistory() = default;

void StrokeHistory::BeginStroke() {
  if (m_strokeOpen) EndStroke();
  m_open.clear();
  for (const std::shared_ptr<scene::SceneObject>& object : XSI::host::GetScene().Objects()) {
    if (!object->mesh) continue;
    bool seen = false;  // two objects may share one mesh
    // Without this check a shared mesh would get two identical changes in one step, counted twice
    // against the budget.
    for (const Snapshot& snapshot : m_open) seen = seen || snapshot.mesh == object->mesh;
    if (seen) continue;
    Snapshot snapshot;
    snapshot.mesh = object->mesh;
    snapshot.handle = XSI::detail::AcquireMeshHandle(object->mesh);
    // A copy shares every chunk with the view the tool is handed: nothing is copied here.
    snapshot.positions = snapshot.handle->Positions();
    m_open.push_back(std::move(snapshot));
  }
  m_strokeOpen = true;
}

bool StrokeHistory::EndStroke() {
  if (!m_strokeOpen) return false;
  m_strokeOpen = false;
  HistoryStep step;
  for (Snapshot& snapshot : m_open) {
    const MeshHandle::Vector3Storage& now = snapshot.handle->Positions();
    // A mesh whose point count changed is left out of the step; the other meshes are still
    // recorded.
    if (now.size() != snapshot.positions.size()) continue;  // not a move of points
    MeshChange change;
    change.mesh = snapshot.mesh;
    change.pointCount = now.size();
    // Chunks still shared with the snapshot hold the same values and are never read.
    snapshot.positions.ForEachDifferingChunk(
        now, [&](std::size_t chunk, const XSI::CVector3* was, const XSI::CVector3* is, std::size_t length) {
          // Turns a chunk number into the index of its first point. If the shift were 10, entry 5
          // of chunk 2 would be point 2 * 1024 + 5 = 2053.
          const std::size_t base = chunk << MeshHandle::Vector3Storage::kChunkShift;
          for (std::size_t k = 0; k < length; ++k) {
            // A written chunk also holds points that did not move, or that moved and came back;
            // they are not stored.
            if (was[k] == is[k]) continue;
            change.indices.push_back(static_cast<std::int32_t>(base + k));
            change.before.push_back(ToScene(was[k]));
            change.after.push_back(ToScene(is[k]));
          }
        });
    if (change.indices.empty()) continue;
    change.indices.shrink_to_fit();
    change.before.shrink_to_fit();
    change.after.shrink_to_fit();
    step.bytes += ChangeBytes(change);
    step.changes.push_back(std::move(change));
  }
  m_open.clear();
  if (step.changes.empty()) return false;
  step.bytes += sizeof(HistoryStep);

  // The redo steps lead on from a state the new stroke has replaced. Their bytes leave the total
  // before the steps go.
  for (const HistoryStep& dropped : m_redo) m_bytes -= dropped.bytes;
  m_redo.clear();
  m_bytes += step.bytes;
  m_undo.push_back(std::move(step));
  Trim();
  return true;
}

bool StrokeHistory::Undo(ToolSession* session) {
  if (m_strokeOpen || m_undo.empty()) return false;
  Apply(m_undo.back(), true, session);
  m_redo.push_back(std::move(m_undo.back()));
  m_undo.pop_back();
  return true;
}

bool StrokeHistory::Redo(ToolSession* session) {
  if (m_strokeOpen || m_redo.empty()) return false;
  Apply(m_redo.back(), false, session);
  m_undo.push_back(std::move(m_redo.back()));
  m_redo.pop_back();
  return true;
}

void StrokeHistory::Apply(const HistoryStep& step, bool undo, ToolSession* session) {
  for (const MeshChange& change : step.changes) {
    const std::shared_ptr<scene::Mesh> mesh = change.mesh.lock();
    if (!mesh || mesh->PointCount() != change.pointCount) continue;
    const std::shared_ptr<MeshHandle> handle = XSI::detail::AcquireMeshHandle(mesh);
    // Through the handle, as a tool's put: only the chunks written are copied and compared, and
    // the mesh refreshes normals and its ray-cast structure for the moved points.
    MeshHandle::Vector3Storage positions = handle->Positions();
    const std::vector<scene::Vec3>& values = undo ? change.before : change.after;
    for (std::size_t i = 0; i < change.indices.size(); ++i) {
      const scene::Vec3& v = values[i];
      positions.Mutable(static_cast<std::size_t>(change.indices[i])) = XSI::CVector3(v.x, v.y, v.z);
    }
    handle->PutPositions(positions, /*keep=*/true);
  }
  if (session) session->RequireMouseEnter();
}

void StrokeHistory::SetBudgetBytes(std::size_t bytes) {
  m_options.budgetBytes = bytes;
  Trim();
}

void StrokeHistory::Trim() {
  // New steps are pushed at the back, so the front is the oldest. With a budget of 100 and undo
  // steps of 60 and 50 bytes, the 60 goes and 50 remain.
  while (m_bytes > m_options.budgetBytes && !m_undo.empty()) {
    m_bytes -= m_undo.front().bytes;
    m_undo.pop_front();
    ++m_dropped;
  }
  // Undo pushes at the back here too, so the front is the step that would be redone last. Dropping
  // it leaves the nearer steps in sequence.
  while (m_bytes > m_options.budgetBytes && !m_redo.empty()) {
    m_bytes -= m_redo.front().bytes;
    m_redo.pop_front();
    ++m_dropped;
  }
}

// The budget is kept; only the steps, the open stroke and the counters are reset.
void StrokeHistory::Clear() {
  m_open.clear();
  m_strokeOpen = false;
  m_undo.clear();
  m_redo.clear();
  m_bytes = 0;
  m_dropped = 0;
}

}  // namespace runtime
