// MeshHandle: keeps the SDK's chunked views of a mesh's positions and normals in step with the
// mesh from the differences alone.
#include <algorithm>
#include <exception>
#include <string>

#include "host_objects.h"
#include "parallel.h"

namespace XSI {
namespace detail {

namespace {

// How far ahead of its writes the normals view asks for the mesh's normals.
constexpr std::size_t kNormalsPrefetchAhead = 16;

CVector3 ToSdk(const scene::Vec3& v) { return CVector3(v.x, v.y, v.z); }

// A view of a mesh array, its memory taken and written on the team's threads: a large mesh's
// first views are fresh memory, which one thread faults in a page at a time.
MeshHandle::Vector3Storage ViewOf(const std::vector<scene::Vec3>& values) {
  return MeshHandle::Vector3Parts::Generate(
      values.size(), [&](std::size_t i) { return ToSdk(values[i]); },
      [](std::size_t blocks, auto&& fill) {
        scene::ForEachIndex(
            static_cast<std::int64_t>(blocks), [&](std::int64_t b) { fill(static_cast<std::size_t>(b)); },
            scene::kTuning.sdkViewBlocks);
      });
}

// The number of the lowest set bit of bits, which is not 0.
int LowestBit(std::uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_ctzll(bits);
#else
  int k = 0;
  while ((bits & 1) == 0) {
    bits >>= 1;
    ++k;
  }
  return k;
#endif
}

bool IsFinite(const CVector3& v) {
  return std::isfinite(v.GetX()) && std::isfinite(v.GetY()) && std::isfinite(v.GetZ());
}

std::string VectorText(const CVector3& v) {
  return "(" + CValue(v.GetX()).GetAsText().GetUtf8() + ", " + CValue(v.GetY()).GetAsText().GetUtf8() + ", " +
         CValue(v.GetZ()).GetAsText().GetUtf8() + ")";
}

}  // namespace

MeshHandle::MeshHandle(std::shared_ptr<scene::Mesh> mesh) : m_mesh(std::move(mesh)) {}

void MeshHandle::SyncNormals() {
  if (m_normalsBuilt && m_normalsVersion == m_mesh->Version()) return;
  const std::vector<scene::Vec3>& normals = m_mesh->Normals();
  m_normals = ViewOf(normals);
  m_normalsVersion = m_mesh->Version();
  m_normalsBuilt = true;
  ForgetNormalsBehind();
}

void MeshHandle::ForgetNormalsBehind() {
  // A pushing stroke comes here at every put, with nothing to forget.
  if (!m_normalsBehindSet && m_normalsBehind.size() == 0) return;
  m_normalsBehind = Vector3Storage();
  m_normalsBehindSet = false;
}

void MeshHandle::ForgetViews() noexcept {
  m_positions = Vector3Storage();
  m_lentPositions = Vector3Parts::Link();
  m_positionStamps = Vector3Parts::Stamps();
  m_positionsBuilt = false;
  m_normals = Vector3Storage();
  m_normalsBuilt = false;
  ForgetNormalsBehind();
}

bool MeshHandle::ListNormalsChangedSince(std::uint64_t version) {
  std::vector<std::int32_t>& points = m_normalsToWrite;
  points.clear();
  if (!m_mesh->PointsChangedSince(version, points)) return false;
  // The record lists a point once per move that changed it, and its position and normal apart:
  // each is written once.
  m_normalsListed.Grow(m_mesh->PointCount());
  std::size_t kept = 0;
  for (const std::int32_t point : points) {
    if (m_normalsListed.TryInsert(static_cast<std::size_t>(point))) points[kept++] = point;
  }
  points.resize(kept);
  for (const std::int32_t point : points) m_normalsListed.ClearWordOf(static_cast<std::size_t>(point));
  return true;
}

void MeshHandle::WriteNormals(const std::vector<std::int32_t>& indices) {
  const std::vector<scene::Vec3>& normals = m_mesh->Normals();
  // On this thread, a few entries ahead of the writes: the normals were just computed on other
  // cores, and the tool reads this view next, here. Written on every core instead, a large dab's
  // view cost as much and the tool's next pass over it a quarter more (each value then sat in
  // another core's cache).
  const std::size_t count = indices.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kNormalsPrefetchAhead < count) {
      __builtin_prefetch(&normals[static_cast<std::size_t>(indices[i + kNormalsPrefetchAhead])]);
    }
    const std::size_t index = static_cast<std::size_t>(indices[i]);
    m_normals.Mutable(index) = ToSdk(normals[index]);
  }
}

MeshHandle::Vector3Storage MeshHandle::Positions() {
  if (m_positionsBuilt && m_positionsVersion == m_mesh->Version()) {
    if (m_positions.size() == m_mesh->PointCount() && m_positions.size() > 0) return m_positions;
    Vector3Storage lent;
    if (Vector3Parts::Recall(m_lentPositions, lent)) return lent;
  }
  const std::vector<scene::Vec3>& points = m_mesh->Positions();
  m_positions = ViewOf(points);
  m_positionStamps = Vector3Parts::Stamps();
  Vector3Parts::NoteStamps(m_positions, m_positionStamps);
  m_lentPositions = Vector3Parts::Link();
  m_positionsVersion = m_mesh->Version();
  m_positionsBuilt = true;
  return m_positions;
}

const MeshHandle::Vector3Storage& MeshHandle::Normals() {
  SyncNormals();
  return m_normals;
}

void MeshHandle::GetBounds(scene::Vec3& lo, scene::Vec3& hi) {
  if (!m_boundsBuilt || m_boundsVersion != m_mesh->Version()) {
    m_mesh->Bounds(m_boundsLo, m_boundsHi);
    m_boundsVersion = m_mesh->Version();
    m_boundsBuilt = true;
  }
  lo = m_boundsLo;
  hi = m_boundsHi;
}

CStatus MeshHandle::PutPositions(const Vector3Storage& positions, bool keep) {
  const std::size_t pointCount = m_mesh->PointCount();
  if (positions.size() != pointCount) {
    LogError("PutPositionArray: expected " + std::to_string(pointCount) + " positions (one per point), got " +
             std::to_string(positions.size()) + "; the mesh is unchanged");
    return CStatus::Fail;
  }
  // Stamps noted for another shape of the mesh tell nothing: every chunk is then compared.
  if (!m_positionsBuilt || m_positionsVersion != m_mesh->Version()) {
    m_positionStamps = Vector3Parts::Stamps();
    m_positions = Vector3Storage();
    m_lentPositions = Vector3Parts::Link();
  }
  const bool normalsCurrent = m_normalsBuilt && m_normalsVersion == m_mesh->Version();
  std::size_t compared = 0;
  // The mesh moves whole or not at all (out of memory too), and the views stay as they were
  // until it has moved.
  try {
    if (!FindMovedPoints(positions, compared)) return CStatus::Fail;
    if (!m_movedIndices.empty()) m_mesh->MovePoints(m_movedIndices, m_movedPositions);
  } catch (const std::exception& error) {
    try {
      LogError(std::string("PutPositionArray: ") + error.what() + "; the mesh is unchanged");
    } catch (...) {
      // Out of memory for the line too: the status alone tells.
    }
    return CStatus::Fail;
  }
  try {
    AdoptPositionsView(positions, keep);
    if (normalsCurrent) {
      UpdateNormalsView();
    } else {
      ForgetNormalsBehind();
    }
  } catch (...) {
    // The mesh has moved: views that could not follow it are built afresh on their next use.
    ForgetViews();
  }
  m_lastMoved = m_movedIndices.size();
  m_lastComparedChunks = compared;
  return CStatus::OK;
}

bool MeshHandle::FindMovedPoints(const Vector3Storage& positions, std::size_t& compared) {
  // Chunks whose stamps are the noted ones hold the mesh's (finite) points; only the others need
  // a look, against the points themselves.
  const std::vector<scene::Vec3>& points = m_mesh->Positions();
  m_movedIndices.clear();
  m_movedPositions.clear();
  bool rejected = false;
  std::size_t rejectedIndex = 0;
  CVector3 rejectedValue;
  Vector3Parts::ForEachChunkChangedSince(
      positions, m_positionStamps,
      [&](std::size_t chunk, const CVector3* theirs, std::size_t, std::uint64_t candidates) {
        if (rejected) return;
        ++compared;
        const std::size_t base = chunk << Vector3Storage::kChunkShift;
        const scene::Vec3* mine = points.data() + base;
        // Only the elements written since the stamps were noted can differ (a write may have put back
        // the same value).
        for (; candidates != 0; candidates &= candidates - 1) {
          const std::size_t k = static_cast<std::size_t>(LowestBit(candidates));
          if (theirs[k].GetX() == mine[k].x && theirs[k].GetY() == mine[k].y &&
              theirs[k].GetZ() == mine[k].z) {
            continue;
          }
          if (!IsFinite(theirs[k])) {
            rejected = true;
            rejectedIndex = base + k;
            rejectedValue = theirs[k];
            return;
          }
          m_movedIndices.push_back(static_cast<std::int32_t>(base + k));
          m_movedPositions.emplace_back(theirs[k].GetX(), theirs[k].GetY(), theirs[k].GetZ());
        }
      });
  if (rejected) {
    LogError("PutPositionArray: position " + std::to_string(rejectedIndex) + " is not finite " +
             VectorText(rejectedValue) + "; the mesh is unchanged");
    return false;
  }
  return true;
}

void MeshHandle::AdoptPositionsView(const Vector3Storage& positions, bool keep) {
  // The caller's array is the view now: its stamps are noted and it is sealed, so that its next
  // writes stamp what they take over, and the next put of it (or of a copy) looks only there.
  Vector3Parts::NoteStamps(positions, m_positionStamps);
  m_lentPositions = Vector3Parts::Lend(positions);
  m_positions = keep ? positions : Vector3Storage();
  m_positionsVersion = m_mesh->Version();
  m_positionsBuilt = true;
}

void MeshHandle::UpdateNormalsView() {
  // The mesh's record of change says which normals differ from the view's (m_normalsVersion)
  // and from the one behind it; where it no longer reaches that far, the view is built afresh
  // on its next use.
  if (m_normalsVersion == m_mesh->Version()) {
    // Nothing moved: the views stand as they are.
  } else if (!Vector3Parts::IsShared(m_normals)) {
    // Nobody else holds the view as it is (a tool that wrote its copy holds parts of its own):
    // it is written in place.
    ForgetNormalsBehind();
    if (!ListNormalsChangedSince(m_normalsVersion)) {
      ForgetNormalsView();
      return;
    }
    WriteNormals(m_normalsToWrite);
  } else {
    // The view one put behind, brought up to date with both puts' changes, becomes the view;
    // the one the tool shares is then the one behind. Should a write fail (out of memory),
    // m_normalsVersion stays behind the mesh's, so the next use rebuilds the view and forgets
    // this one.
    const std::uint64_t shared = m_normalsVersion;
    const std::uint64_t written = m_normalsBehindSet ? m_normalsBehindVersion : shared;
    if (!ListNormalsChangedSince(written)) {
      ForgetNormalsView();
      return;
    }
    if (m_normalsBehindSet) {
      std::swap(m_normals, m_normalsBehind);
    } else {
      m_normalsBehind = m_normals;
    }
    WriteNormals(m_normalsToWrite);
    m_normalsBehindVersion = shared;
    m_normalsBehindSet = true;
  }
  m_normalsVersion = m_mesh->Version();
}

void MeshHandle::ForgetNormalsView() {
  m_normals = Vector3Storage();
  m_normalsBuilt = false;
  ForgetNormalsBehind();
}

}  // namespace detail
}  // namespace XSI
