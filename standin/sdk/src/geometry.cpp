// Scene objects, geometry handles, point and vertex collections and the point-locator queries.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "host_objects.h"
#include "parallel.h"
#include "xsi_geometry.h"

namespace XSI {

namespace {

using detail::LocatorResult;
using Location = LocatorResult::Location;

// The grain of a loop over count radius-query results (scene::kTuning.locations).
std::int64_t LocationGrain(std::size_t count) {
  // A count below the threshold gets the largest possible grain, which no loop can fill, so a
  // short loop is asked for as one piece.
  const scene::LoopGrain& grain = scene::kTuning.locations;
  return static_cast<std::int64_t>(count) >= grain.threshold ? grain.grain
                                                             : std::numeric_limits<std::int64_t>::max();
}

// Reads exactly three doubles, so a caller may pass a pointer into a packed array, as the ray loop
// does with origins + 3 * r.
scene::Vec3 ToScene(const double v[3]) { return scene::Vec3(v[0], v[1], v[2]); }

// How far a line or semi-line must reach from origin to pass every point of the mesh: a finite
// bound in place of an infinite line. Zero when the origin is not finite.
double ReachFrom(detail::MeshHandle& mesh, const scene::Vec3& origin) {
  scene::Vec3 lo;
  scene::Vec3 hi;
  mesh.GetBounds(lo, hi);
  const scene::Vec3 centre = (lo + hi) * 0.5;
  // Distance to the box centre plus half the box diagonal bounds the distance to any point of the
  // box. With a box from (-1, -2, -2) to (1, 2, 2) the diagonal is 6, so an origin 10 away from
  // the centre gives 10 + 3 = 13.
  const double reach = scene::Length(origin - centre) + 0.5 * scene::Length(hi - lo);
  // The margin (13 becomes 14.013) keeps rounding from losing a hit at the far end, and the added
  // 1.0 keeps a usable reach above zero. Zero can therefore stand for "no finite reach", which
  // CastLine tests for; an overflowing distance ends there too.
  return std::isfinite(reach) ? reach * 1.001 + 1.0 : 0.0;
}

// Turns each kind of line into one or two finite segment casts. The origin and direction must
// already be in the mesh's own space.
std::optional<scene::RayHit> CastLine(detail::MeshHandle& handle, const scene::Vec3& origin,
                                      const scene::Vec3& direction, siLineIntersectionType type) {
  const scene::Mesh& mesh = handle.GetMesh();
  // For a segment the length of direction counts, as it sets where the segment ends, so it is
  // passed on without normalizing.
  if (type == siSegmentIntersection) return mesh.CastSegment(origin, direction);
  const scene::Vec3 unit = scene::Normalized(direction);
  const double reach = ReachFrom(handle, origin);
  // A direction with no heading, or an origin with no finite reach, is a miss and not an error.
  if (unit == scene::Vec3() || reach == 0.0) return std::nullopt;
  std::optional<scene::RayHit> forward = mesh.CastSegment(origin, unit * reach);
  if (type == siSemiLineIntersection) return forward;
  // A full line: the hit nearest the origin on either side (the forward one on a tie).
  std::optional<scene::RayHit> backward = mesh.CastSegment(origin, unit * -reach);
  if (!forward) return backward;
  // Both casts cover the same reach, so their distances compare directly. The strict comparison is
  // what gives the forward hit the tie.
  if (backward && backward->distance < forward->distance) return backward;
  return forward;
}

// The locations a call works on: all of a result (count -1, no indices), its first count (no
// indices), or the listed ones. Checked in full before the caller writes anything.
class LocationPick {
 public:
  std::size_t size() const { return m_size; }
  // Maps the k-th requested location to its place in the result, through the index list if there
  // is one. Both the result and the list are borrowed through raw pointers, so the pick must not
  // outlive the arguments given to Resolve.
  const Location& operator[](std::size_t k) const {
    return (*m_all)[m_indices ? static_cast<std::size_t>(m_indices[k]) : k];
  }

  // False, after logging one error line naming the call and the bad value, for invalid input.
  bool Resolve(const char* call, const detail::GeometryHandle& geometry, const PointLocatorData& data,
               LONG count, const LONG* indices, const void* out) {
    // Stands in for a missing result, so m_all can be used without a null test. Such data counts
    // as zero locations: a count of -1 then succeeds and writes nothing.
    static const LocatorResult::Locations kNone;
    const std::shared_ptr<const LocatorResult>& result = data.GetHostResult();
    // A location holds a triangle index, which means something only in the mesh it was found in.
    // The meshes are compared by address, so another mesh with equal contents is rejected too.
    if (result && result->GetMeshIdentity() != &geometry.GetMeshHandle()->GetMesh()) {
      return Reject(call, "the locations belong to another mesh");
    }
    m_all = result ? &result->GetLocations() : &kNone;
    const std::size_t available = m_all->size();
    m_indices = indices;
    if (!indices) {
      // With 5 locations available, -1 picks all 5 and 3 picks the first three, while 6 and -2 are
      // rejected.
      if (count == -1) {
        m_size = available;
      } else if (count >= 0 && static_cast<std::size_t>(count) <= available) {
        m_size = static_cast<std::size_t>(count);
      } else {
        return Reject(call,
                      "count " + std::to_string(count) + " for " + std::to_string(available) + " locations");
      }
    } else {
      // With an index list, -1 has no meaning of "all", since the length of the list is not known
      // here.
      if (count < 0) return Reject(call, "count " + std::to_string(count) + " with an index list");
      m_size = static_cast<std::size_t>(count);
      // Each index is checked on its own, so a list may repeat locations and may be longer than
      // the result.
      for (std::size_t k = 0; k < m_size; ++k) {
        if (indices[k] < 0 || static_cast<std::size_t>(indices[k]) >= available) {
          return Reject(call, "location index " + std::to_string(indices[k]) + " out of range [0, " +
                                  std::to_string(available) + ")");
        }
      }
    }
    // A null output is accepted when there is nothing to write, so an empty pick needs no buffer.
    if (m_size > 0 && !out) return Reject(call, "null output for " + std::to_string(m_size) + " locations");
    return true;
  }

 private:
  static bool Reject(const char* call, const std::string& why) {
    detail::LogError(std::string(call) + ": " + why);
    return false;
  }

  const LocatorResult::Locations* m_all = nullptr;
  const LONG* m_indices = nullptr;
  // Holds a usable value only after Resolve has returned true: a rejected index list leaves the
  // requested count here.
  std::size_t m_size = 0;
};

}  // namespace

// ---------------------------------------------------------------- PointLocatorData

LONG PointLocatorData::GetCount() const {
  return m_result ? static_cast<LONG>(m_result->GetLocations().size()) : 0;
}

// ---------------------------------------------------------------- objects and kinematics

CTransformation KinematicState::GetTransform(double /*time*/) const {
  CTransformation transformation;
  if (m_object) transformation.SetMatrix(m_object->GetSceneObject()->transform.ToMatrix().m);
  return transformation;
}

// An object that carries no mesh has no valid primitive, even though the object itself exists.
bool Primitive::IsValid() const { return m_object && m_object->GetSceneObject()->mesh; }

Geometry Primitive::GetGeometry(double /*time*/) const {
  // Each successful call wraps the mesh in a new GeometryHandle. A transformation set with
  // SetupPointLocatorQueries on one returned Geometry is therefore not seen by the Geometry of a
  // later call.
  if (!IsValid()) return Geometry();
  return Geometry(
      std::make_shared<detail::GeometryHandle>(detail::AcquireMeshHandle(m_object->GetSceneObject()->mesh)));
}

// The cast gives null for an empty reference and for one to another kind of host object, which
// leaves this object empty.
X3DObject::X3DObject(const CRef& ref)
    : m_object(std::dynamic_pointer_cast<detail::SceneObjectHandle>(ref.GetHostObject())) {}

X3DObject& X3DObject::operator=(const CRef& ref) {
  m_object = std::dynamic_pointer_cast<detail::SceneObjectHandle>(ref.GetHostObject());
  return *this;
}

CString X3DObject::GetName() const { return m_object ? m_object->GetDisplayText() : CString(); }

Primitive X3DObject::GetActivePrimitive() const {
  return m_object && m_object->GetSceneObject()->mesh ? Primitive(m_object) : Primitive();
}

CRef X3DObject::GetRef() const { return m_object ? CRef(m_object) : CRef(); }

// ---------------------------------------------------------------- points and vertices

LONG CPointRefArray::GetCount() const {
  return m_mesh ? static_cast<LONG>(m_mesh->GetMesh().PointCount()) : 0;
}

CVector3Array CPointRefArray::GetPositionArray() const {
  return m_mesh ? CVector3Array(m_mesh->Positions()) : CVector3Array();
}

CVector3Array CPointRefArray::GetNormalArray() const {
  return m_mesh ? CVector3Array(m_mesh->Normals()) : CVector3Array();
}

CStatus CPointRefArray::PutPositionArray(const CVector3Array& positions) {
  if (!m_mesh) return CStatus::Fail;
  return m_mesh->PutPositions(positions.GetStorage());
}

CVertexRefArray Vertex::GetNeighborVertices(LONG distance) const {
  // Only direct neighbours (distance 1) are served; another distance, an empty mesh or an index
  // outside the mesh gives an empty array.
  if (!m_mesh || distance != 1 || m_index < 0 ||
      static_cast<std::size_t>(m_index) >= m_mesh->GetMesh().PointCount()) {
    return CVertexRefArray();
  }
  // The index range is handed on as a pointer, not copied. The array keeps a reference to the mesh
  // handle along with it.
  const scene::IndexRange neighbors = m_mesh->GetMesh().Neighbors(m_index);
  return CVertexRefArray::Listed(m_mesh, neighbors.data, static_cast<LONG>(neighbors.size));
}

namespace detail {

MeshRef::MeshRef(const std::shared_ptr<MeshHandle>& mesh) : m_counted(mesh.get()) {
  // The first light reference makes the handle hold a shared pointer to itself, which keeps it
  // alive while only the count changes for further references. This is a deliberate ownership
  // cycle, which DropOwnership has to break.
  if (m_counted && m_counted->lightReferences++ == 0) mesh->m_lightOwner = mesh;
}

// The downcast relies on m_counted having been set from a MeshHandle, as the constructor does;
// null stays null.
MeshHandle* MeshRef::Get() const { return static_cast<MeshHandle*>(m_counted); }

// Ends the handle's ownership of itself. The reference must not be empty, and the handle may be
// gone when this returns, so nothing may use it afterwards unless another owner is known.
void MeshRef::DropOwnership() {
  // Moved out first: releasing it may destroy the handle that holds it.
  std::shared_ptr<MeshHandle> owner = std::move(Get()->m_lightOwner);
}

}  // namespace detail

CVertexRefArray CVertexRefArray::AllOf(detail::MeshRef mesh) {
  CVertexRefArray array;
  if (!mesh) return array;
  // The count is read before the mesh reference is moved from on the next line.
  array.m_count = static_cast<LONG>(mesh->GetMesh().PointCount());
  array.m_mesh = std::move(mesh);
  return array;
}

CVertexRefArray CVertexRefArray::Listed(detail::MeshRef mesh, const LONG* indices, LONG count) {
  CVertexRefArray array;
  // Invalid or empty input gives a default array that holds no reference to the mesh.
  if (!mesh || !indices || count <= 0) return array;
  array.m_mesh = std::move(mesh);
  array.m_indices = indices;
  array.m_count = count;
  return array;
}

// ---------------------------------------------------------------- Geometry

CPointRefArray Geometry::GetPoints() const {
  return m_geometry ? CPointRefArray(m_geometry->GetMeshHandle()) : CPointRefArray();
}

// Checks all its arguments first and stores the inverted transformation last, so a failed call
// leaves the one set earlier in force. The method and the point list are only checked, not stored.
CStatus Geometry::SetupPointLocatorQueries(siClosestLocationMethod method,
                                           const CTransformation* globalTransform, LONG pointCount,
                                           const LONG* pointIndices, LONG /*maxQueries*/) {
  if (!m_geometry) return CStatus::Fail;
  if (method < siClosestVertexOrKnot || method > siClosestSurfaceRaycastIntersection) {
    detail::LogError("SetupPointLocatorQueries: unknown closest-location method " + std::to_string(method));
    return CStatus::Fail;
  }
  // A point subset is checked and accepted; the queries always search the whole mesh.
  const std::size_t points = m_geometry->GetMeshHandle()->GetMesh().PointCount();
  // Counts of -1 and 0 both mean that no subset is given, and the index list is then not read.
  if (pointCount < -1 || (pointCount > 0 && !pointIndices)) {
    detail::LogError("SetupPointLocatorQueries: point count " + std::to_string(pointCount) +
                     (pointIndices ? "" : " without an index list"));
    return CStatus::Fail;
  }
  for (LONG k = 0; pointIndices && k < pointCount; ++k) {
    if (pointIndices[k] < 0 || static_cast<std::size_t>(pointIndices[k]) >= points) {
      detail::LogError("SetupPointLocatorQueries: point index " + std::to_string(pointIndices[k]) +
                       " out of range [0, " + std::to_string(points) + ")");
      return CStatus::Fail;
    }
  }
  // With no transformation given, this default matrix is stored, replacing whatever an earlier
  // call had set.
  scene::Mat4 worldToLocal;
  if (globalTransform) {
    scene::Mat4 global;
    const double* m = globalTransform->GetMatrixData();
    for (int i = 0; i < 16; ++i) {
      // Tested before the inversion, so a NaN or infinite element is reported as such and not as a
      // singular matrix.
      if (!std::isfinite(m[i])) {
        detail::LogError("SetupPointLocatorQueries: the transformation is not finite");
        return CStatus::Fail;
      }
      global.m[i] = m[i];
    }
    if (!scene::InvertAffine(global, worldToLocal)) {
      detail::LogError("SetupPointLocatorQueries: the transformation is singular");
      return CStatus::Fail;
    }
  }
  m_geometry->SetWorldToLocal(worldToLocal);
  return CStatus::OK;
}

PointLocatorData Geometry::GetRaycastIntersections(LONG rayCount, const double* origins,
                                                   const double* directions,
                                                   siLineIntersectionType type) const {
  // Zero rays is a valid request with an empty answer, so it is not logged.
  if (!m_geometry || rayCount == 0) return PointLocatorData();
  if (rayCount < 0 || !origins || !directions) {
    detail::LogError("GetRaycastIntersections: " + std::to_string(rayCount) + " rays" +
                     (rayCount < 0 ? "" : " without origins or directions"));
    return PointLocatorData();
  }
  if (type != siLineIntersection && type != siSemiLineIntersection && type != siSegmentIntersection) {
    detail::LogError("GetRaycastIntersections: unknown line-intersection type " + std::to_string(type));
    return PointLocatorData();
  }
  detail::MeshHandle& handle = *m_geometry->GetMeshHandle();
  const scene::Mat4& worldToLocal = m_geometry->GetWorldToLocal();
  LocatorResult::Locations locations;
  for (LONG r = 0; r < rayCount; ++r) {
    // The origin maps as a point and the direction as a vector, which translation leaves alone. If
    // the matrix only shifts x by -5, origin (7, 0, 0) becomes (2, 0, 0) while direction (0, 0, 1)
    // stays. A scale does change the direction's length, which keeps a segment's end in the right
    // place.
    const scene::Vec3 origin = worldToLocal.MapPoint(ToScene(origins + 3 * r));
    const scene::Vec3 direction = worldToLocal.MapVector(ToScene(directions + 3 * r));
    // Skipped rays and misses add no entry, so a location's index is not its ray's index. If the
    // second of three rays misses, the result has two locations and the last one belongs to the
    // third ray.
    if (!scene::IsFinite(origin) || !scene::IsFinite(direction)) continue;
    if (const std::optional<scene::RayHit> hit = CastLine(handle, origin, direction, type)) {
      Location location{hit->triangle, {0.0, 0.0, 0.0}};
      for (int k = 0; k < 3; ++k) location.weights[k] = hit->weights[k];
      locations.push_back(location);
    }
  }
  // The result takes the shared mesh along, which is what the Evaluate calls later compare with
  // their own mesh.
  return PointLocatorData(std::make_shared<LocatorResult>(handle.GetSharedMesh(), std::move(locations)));
}

PointLocatorData Geometry::GetClosestLocationsWithinRadius(const double position[3], double radius,
                                                           LONG maxCount) const {
  if (!m_geometry) return PointLocatorData();
  if (!position) {
    detail::LogError("GetClosestLocationsWithinRadius: null position");
    return PointLocatorData();
  }
  const std::shared_ptr<scene::Mesh>& mesh = m_geometry->GetMeshHandle()->GetSharedMesh();
  // The position is used as given, without the world-to-local matrix that the ray query applies,
  // so it is taken in the mesh's own space.
  const scene::Vec3 centre = ToScene(position);
  LocatorResult::Locations locations;
  // Input that can match nothing skips the query but still yields a result tied to this mesh.
  if (scene::IsFinite(centre) && !std::isnan(radius) && maxCount != 0) {
    // A negative maxCount means no limit.
    const std::size_t limit = maxCount < 0 ? SIZE_MAX : static_cast<std::size_t>(maxCount);
    // Each found point as a corner of the triangle the query found it in, filled on the threads
    // that sorted the points (a large brush's on every core).
    struct Fill {
      // The callbacks capture nothing and get their state through a void pointer, so this struct
      // carries what they need. It lives on the stack and is valid only during the query.
      LocatorResult::Locations& locations;
      const scene::TriangleList triangles;
    } fill{locations, mesh->Triangles()};
    // The first callback sizes the list, which must happen before the second one writes by index.
    // Each run of points starts at its own index in the result, so threads filling different runs
    // touch different elements and need no lock.
    mesh->PointsWithinRadius(
        centre, radius, limit, &fill,
        [](void* context, std::size_t count) { static_cast<Fill*>(context)->locations.resize(count); },
        [](void* context, const scene::PointDistance* first, const scene::PointDistance* last,
           std::size_t index) {
          Fill& fill = *static_cast<Fill*>(context);
          for (const scene::PointDistance* point = first; point != last; ++point, ++index) {
            Location& location = fill.locations[index];
            location.triangle = point->triangle;
            const scene::Triangle& triangle = fill.triangles[static_cast<std::size_t>(location.triangle)];
            // The corner that is the found point gets the full weight. For triangle corners {4, 9,
            // 7} and point 9 the weights are {0, 1, 0}, so EvaluatePositions returns exactly
            // vertex 9's position.
            for (int k = 0; k < 3; ++k) location.weights[k] = triangle.v[k] == point->point ? 1.0 : 0.0;
          }
        });
  }
  return PointLocatorData(std::make_shared<LocatorResult>(mesh, std::move(locations)));
}

// Writes three doubles for each picked location, so out needs room for three times the number
// picked. Positions are in the mesh's own space.
CStatus Geometry::EvaluatePositions(const PointLocatorData& locations, LONG count, const LONG* indices,
                                    double* out) const {
  if (!m_geometry) return CStatus::Fail;
  LocationPick pick;
  if (!pick.Resolve("EvaluatePositions", *m_geometry, locations, count, indices, out)) return CStatus::Fail;
  const scene::Mesh& mesh = m_geometry->GetMeshHandle()->GetMesh();
  const std::vector<scene::Vec3>& positions = mesh.Positions();
  const scene::TriangleList triangles = mesh.Triangles();
  for (std::size_t k = 0; k < pick.size(); ++k) {
    const Location& location = pick[k];
    const scene::Triangle& triangle = triangles[static_cast<std::size_t>(location.triangle)];
    // Blends the corners by weight: corner x values 0, 4 and 8 with weights 0.5, 0.25 and 0.25
    // give 0 + 1 + 2 = 3.
    scene::Vec3 sum;
    for (int c = 0; c < 3; ++c)
      sum += positions[static_cast<std::size_t>(triangle.v[c])] * location.weights[c];
    out[3 * k] = sum.x;
    out[3 * k + 1] = sum.y;
    out[3 * k + 2] = sum.z;
  }
  return CStatus::OK;
}

CStatus Geometry::EvaluateNormals(const PointLocatorData& locations, siNormalComputationMethod method,
                                  LONG count, const LONG* indices, double* out) const {
  if (!m_geometry) return CStatus::Fail;
  LocationPick pick;
  if (!pick.Resolve("EvaluateNormals", *m_geometry, locations, count, indices, out)) return CStatus::Fail;
  const scene::Mesh& mesh = m_geometry->GetMeshHandle()->GetMesh();
  const std::vector<scene::Vec3>& positions = mesh.Positions();
  const std::vector<scene::Vec3>& normals = mesh.Normals();
  const scene::TriangleList triangles = mesh.Triangles();
  for (std::size_t k = 0; k < pick.size(); ++k) {
    const Location& location = pick[k];
    const scene::Triangle& triangle = triangles[static_cast<std::size_t>(location.triangle)];
    scene::Vec3 normal;
    // The blended normal is a plain weighted sum and is not rescaled, so it can be shorter than 1
    // where the corner normals differ. Any other method value takes the face normal below.
    if (method == siInterpolatedVertexNormals) {
      for (int c = 0; c < 3; ++c)
        normal += normals[static_cast<std::size_t>(triangle.v[c])] * location.weights[c];
    } else {
      const scene::Vec3& p0 = positions[static_cast<std::size_t>(triangle.v[0])];
      // The weights play no part here, so all locations on a triangle get the same normal. The
      // corner order sets its side: (0, 0, 0), (1, 0, 0), (0, 1, 0) gives (0, 0, 1).
      normal = scene::Normalized(scene::Cross(positions[static_cast<std::size_t>(triangle.v[1])] - p0,
                                              positions[static_cast<std::size_t>(triangle.v[2])] - p0));
    }
    out[3 * k] = normal.x;
    out[3 * k + 1] = normal.y;
    out[3 * k + 2] = normal.z;
  }
  return CStatus::OK;
}

// ---------------------------------------------------------------- PolygonMesh

PolygonMesh::PolygonMesh(const Geometry& geometry) : Geometry(geometry.GetHostGeometry()) {}

PolygonMesh& PolygonMesh::operator=(const Geometry& geometry) {
  // Shares the geometry handle instead of copying it, so a transformation set through one object
  // also applies to the other.
  m_geometry = geometry.GetHostGeometry();
  return *this;
}

CStatus PolygonMesh::GetTriangleVertexIndexArray(const PointLocatorData& locations, LONG count,
                                                 const LONG* indices, LONG* out) const {
  if (!m_geometry) return CStatus::Fail;
  LocationPick pick;
  if (!pick.Resolve("GetTriangleVertexIndexArray", *m_geometry, locations, count, indices, out)) {
    return CStatus::Fail;
  }
  const scene::TriangleList triangles = m_geometry->GetMeshHandle()->GetMesh().Triangles();
  // The loop may run on several threads. That needs no lock, as the pick is only read and location
  // k writes only its own three slots; k = 2 fills 6, 7 and 8.
  scene::ForEachIndex(
      static_cast<std::int64_t>(pick.size()),
      [&](std::int64_t i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const scene::Triangle& triangle = triangles[static_cast<std::size_t>(pick[k].triangle)];
        for (int c = 0; c < 3; ++c) out[3 * k + static_cast<std::size_t>(c)] = triangle.v[c];
      },
      LocationGrain(pick.size()));
  return CStatus::OK;
}

// Uses the same layout as GetTriangleVertexIndexArray: for equal arguments, the weight in a slot
// belongs to the vertex index in the same slot of that call's output.
CStatus PolygonMesh::GetTriangleWeightArray(const PointLocatorData& locations, LONG count,
                                            const LONG* indices, float* out) const {
  if (!m_geometry) return CStatus::Fail;
  LocationPick pick;
  if (!pick.Resolve("GetTriangleWeightArray", *m_geometry, locations, count, indices, out))
    return CStatus::Fail;
  scene::ForEachIndex(
      static_cast<std::int64_t>(pick.size()),
      [&](std::int64_t i) {
        const std::size_t k = static_cast<std::size_t>(i);
        for (int c = 0; c < 3; ++c)
          out[3 * k + static_cast<std::size_t>(c)] = static_cast<float>(pick[k].weights[c]);
      },
      LocationGrain(pick.size()));
  return CStatus::OK;
}

// The array refers to the live mesh handle and copies no vertices; its count is fixed when it is
// made.
CVertexRefArray PolygonMesh::GetVertices() const {
  return m_geometry ? CVertexRefArray::AllOf(m_geometry->GetMeshHandle()) : CVertexRefArray();
}

}  // namespace XSI
