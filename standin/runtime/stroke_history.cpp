/*
 * Keeps undo and redo steps that hold just the points each stroke moved. BeginStroke opens a
 * first-values record on each mesh of the scene, EndStroke turns those records into one
 * HistoryStep, and Apply writes a step's old or new positions back through the mesh handle. Undo
 * and Redo move a step between the backs of m_undo and m_redo, so Trim drops from the fronts.
 * m_bytes must equal the sum of the steps' bytes in both deques, so code that drops a step has to
 * take its bytes off.
 */
#include "stroke_history.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "host_api.h"
#include "host_objects.h"
#include "mesh.h"
#include "tool_session.h"

namespace runtime {

using XSI::detail::MeshHandle;

namespace {

// Counts one MeshChange with, per point, one index and two positions, the before and the after.
std::size_t ChangeBytes(std::size_t points) {
  return sizeof(MeshChange) + points * (sizeof(std::int32_t) + 2 * sizeof(scene::Vec3));
}

void LogWarning(const std::string& text) {
  XSI::Application().LogMessage(XSI::CString::FromUtf8(text), XSI::siWarningMsg);
}

}  // namespace

StrokeHistory::StrokeHistory(const StrokeHistoryOptions& options) : m_options(options) {}

StrokeHistory::~StrokeHistory() { CloseOpenMeshes(); }

void StrokeHistory::BeginStroke() {
  if (m_strokeOpen) EndStroke();
  m_strokeOpen = true;
  m_openFailed = false;
  try {
    for (const std::shared_ptr<scene::SceneObject>& object : XSI::host::GetScene().Objects()) {
      if (!object->mesh) continue;
      bool seen = false;  // two objects may share one mesh
      for (const OpenMesh& open : m_open) seen = seen || open.mesh == object->mesh;
      if (seen) continue;
      // Listed before its record is opened, so that if opening throws, the record is still closed
      // when the stroke ends.
      m_open.push_back({object->mesh, object->mesh->PointCount()});
      object->mesh->Changes().OpenFirstValues(object->mesh->PointCount(), m_options.stepPointLimit);
    }
  } catch (const std::bad_alloc&) {
    m_openFailed = true;  // told, and the step dropped, when the stroke ends
  }
}

bool StrokeHistory::ChangeOf(OpenMesh& open, MeshChange& change) {
  scene::MeshChangeRecord::FirstValues first = open.mesh->Changes().CloseFirstValues();
  if (!first.complete) return false;
  // A changed point count means the recorded indices no longer fit, so the mesh counts as unmoved:
  // true with an empty change is not a failure.
  if (first.points.empty() || open.mesh->PointCount() != open.pointCount) return true;
  // The points that ended where they began are left out, and the rest go in ascending order.
  const std::vector<scene::Vec3>& now = open.mesh->Positions();
  // Holds places in the record, not point numbers, so that points and before stay paired through
  // the sort. With points 7, 2, 5 where 5 is back at its start, order is 0, 1, sorts to 1, 0 and
  // gives indices 2, 7.
  std::vector<std::size_t> order;
  order.reserve(first.points.size());
  for (std::size_t k = 0; k < first.points.size(); ++k) {
    if (first.before[k] != now[static_cast<std::size_t>(first.points[k])]) order.push_back(k);
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return first.points[a] < first.points[b]; });
  if (m_options.beforeStoring) m_options.beforeStoring(ChangeBytes(order.size()));
  change.mesh = open.mesh;
  change.pointCount = open.pointCount;
  change.indices.reserve(order.size());
  change.before.reserve(order.size());
  change.after.reserve(order.size());
  for (const std::size_t k : order) {
    change.indices.push_back(first.points[k]);
    change.before.push_back(first.before[k]);
    change.after.push_back(now[static_cast<std::size_t>(first.points[k])]);
  }
  return true;
}

void StrokeHistory::CloseOpenMeshes() noexcept {
  for (OpenMesh& open : m_open) open.mesh->Changes().CloseFirstValues();
  m_open.clear();
}

bool StrokeHistory::EndStroke() {
  if (!m_strokeOpen) return false;
  m_strokeOpen = false;
  bool complete = !m_openFailed;
  try {
    HistoryStep step;
    for (OpenMesh& open : m_open) {
      MeshChange change;
      // ChangeOf stands first in the && so that it runs, and closes its record, for each mesh even
      // once one has failed. After a failure nothing more is gathered, since a partial step could
      // not restore the stroke.
      complete = ChangeOf(open, change) && complete;
      if (!complete || change.indices.empty()) continue;
      step.bytes += ChangeBytes(change.indices.size());
      step.changes.push_back(std::move(change));
    }
    CloseOpenMeshes();
    if (complete) {
      if (step.changes.empty()) return false;
      step.bytes += sizeof(HistoryStep);
      if (m_options.beforeStoring) m_options.beforeStoring(sizeof(HistoryStep));
      m_undo.push_back(std::move(step));  // the one step that may fail: nothing changed before it
      for (const HistoryStep& dropped : m_redo) m_bytes -= dropped.bytes;
      m_redo.clear();
      m_bytes += m_undo.back().bytes;
      Trim();
      return true;
    }
  } catch (const std::bad_alloc&) {
    // A throw in ChangeOf leaves the records of later meshes open, so they are closed here.
    CloseOpenMeshes();
    complete = false;
  }
  // The stroke changed the mesh, so the redo steps no longer follow from it; the undo steps
  // before it still put their own points back.
  for (const HistoryStep& dropped : m_redo) m_bytes -= dropped.bytes;
  m_redo.clear();
  ++m_lost;
  LogWarning(m_openFailed || m_options.stepPointLimit == SIZE_MAX
                 ? "undo: out of memory: the stroke just ended is not kept and cannot be undone (earlier "
                   "steps are kept)"
                 : "undo: the stroke just ended moved more than " + std::to_string(m_options.stepPointLimit) +
                       " points: it is not kept and cannot be undone (earlier steps are kept)");
  return false;
}

bool StrokeHistory::Undo(ToolSession* session) {
  if (m_strokeOpen || m_undo.empty()) return false;
  // The step only changes deques afterwards, so m_bytes, which counts both, stays as it is.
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
  // With a budget of 100, undo steps of 60 and 30 and a redo step of 40, the total of 130 falls to
  // 70 when the 60 goes, and the rest stay. Redo steps go only once no undo step is left.
  while (m_bytes > m_options.budgetBytes && !m_undo.empty()) {
    m_bytes -= m_undo.front().bytes;
    m_undo.pop_front();
    ++m_dropped;
  }
  while (m_bytes > m_options.budgetBytes && !m_redo.empty()) {
    m_bytes -= m_redo.front().bytes;
    m_redo.pop_front();
    ++m_dropped;
  }
}

void StrokeHistory::Clear() {
  // An open stroke is abandoned, not stored: its records close and a later EndStroke returns
  // false. The options, budget included, stay.
  CloseOpenMeshes();
  m_strokeOpen = false;
  m_undo.clear();
  m_redo.clear();
  m_bytes = 0;
  m_dropped = 0;
  m_lost = 0;
}

}  // namespace runtime
