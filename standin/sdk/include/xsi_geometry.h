// Scene objects and their geometry: X3DObject, Primitive, Kinematics, Geometry, PolygonMesh,
// point and vertex collections, and surface locations (PointLocatorData).
//
// Every class here is a handle: a value that shares ownership of what it refers to and may be
// empty. A call on an empty handle returns Fail or an empty result and never crashes.
#pragma once

#include <cstddef>
#include <memory>

#include "xsi_arrays.h"
#include "xsi_decl.h"
#include "xsi_math.h"
#include "xsi_ref.h"
#include "xsi_status.h"
#include "xsi_string.h"

namespace XSI {

namespace detail {
class SceneObjectHandle;
class GeometryHandle;
class LocatorResult;
class MeshHandle;
}  // namespace detail

class Geometry;
class CVertexRefArray;

namespace detail {

// What MeshRef counts: a plain count of the per-point references to one mesh handle.
struct LightlyCounted {
  long lightReferences = 0;
};

// Shared ownership of a mesh handle for the per-point classes (Point, Vertex, CVertexRefArray),
// which a tool makes and drops by the thousand in one dab (a smooth asks every point for its
// neighbours, and each neighbour for its index). Copies count in a plain integer on the handle;
// only the first reference takes shared ownership and the last drops it, so a dab pays for no
// atomic operation per point. Like every SDK object, these are used from the host's thread.
class SICPPSDKDECL MeshRef {
 public:
  MeshRef() = default;
  MeshRef(std::nullptr_t) {}
  MeshRef(const std::shared_ptr<MeshHandle>& mesh);
  MeshRef(const MeshRef& other) : m_counted(other.m_counted) { Retain(); }
  MeshRef(MeshRef&& other) noexcept : m_counted(other.m_counted) { other.m_counted = nullptr; }
  MeshRef& operator=(MeshRef other) noexcept {
    LightlyCounted* held = m_counted;
    m_counted = other.m_counted;
    other.m_counted = held;
    return *this;
  }
  ~MeshRef() { Release(); }

  explicit operator bool() const { return m_counted != nullptr; }
  MeshHandle* Get() const;
  MeshHandle* operator->() const { return Get(); }

 private:
  // A copy is made from a live reference, so the count is never zero here.
  void Retain() {
    if (m_counted) ++m_counted->lightReferences;
  }
  void Release() {
    if (m_counted && --m_counted->lightReferences == 0) DropOwnership();
  }
  void DropOwnership();

  LightlyCounted* m_counted = nullptr;
};

}  // namespace detail

// Surface locations: each is a triangle of a mesh with three barycentric weights.
class SICPPSDKDECL PointLocatorData {
 public:
  PointLocatorData() = default;
  explicit PointLocatorData(std::shared_ptr<const detail::LocatorResult> result) : m_result(std::move(result)) {}
  // Number of locations; 0 for an empty result (a ray that missed, nothing in the radius).
  LONG GetCount() const;
  const std::shared_ptr<const detail::LocatorResult>& GetHostResult() const { return m_result; }

 private:
  std::shared_ptr<const detail::LocatorResult> m_result;
};

class SICPPSDKDECL KinematicState {
 public:
  KinematicState() = default;
  explicit KinematicState(std::shared_ptr<detail::SceneObjectHandle> object) : m_object(std::move(object)) {}
  // The object's global transformation; identity for an empty handle.
  CTransformation GetTransform(double time = kCurrentTime) const;

 private:
  std::shared_ptr<detail::SceneObjectHandle> m_object;
};

class SICPPSDKDECL Kinematics {
 public:
  Kinematics() = default;
  explicit Kinematics(std::shared_ptr<detail::SceneObjectHandle> object) : m_object(std::move(object)) {}
  KinematicState GetGlobal() const { return KinematicState(m_object); }

 private:
  std::shared_ptr<detail::SceneObjectHandle> m_object;
};

class SICPPSDKDECL Primitive {
 public:
  Primitive() = default;
  explicit Primitive(std::shared_ptr<detail::SceneObjectHandle> object) : m_object(std::move(object)) {}
  bool IsValid() const;
  // The primitive's geometry; an empty handle when the object has none.
  Geometry GetGeometry(double time = kCurrentTime) const;

 private:
  std::shared_ptr<detail::SceneObjectHandle> m_object;
};

class SICPPSDKDECL X3DObject {
 public:
  X3DObject() = default;
  // Empty when the reference is not a scene object.
  X3DObject(const CRef& ref);
  X3DObject& operator=(const CRef& ref);

  bool IsValid() const { return static_cast<bool>(m_object); }
  CString GetName() const;
  // The polygon-mesh primitive; an empty handle for an object without one (a null, a camera).
  Primitive GetActivePrimitive() const;
  Kinematics GetKinematics() const { return Kinematics(m_object); }
  CRef GetRef() const;

 private:
  std::shared_ptr<detail::SceneObjectHandle> m_object;
};

// The points of a geometry, with their positions and normals in the object's local space.
class SICPPSDKDECL CPointRefArray {
 public:
  CPointRefArray() = default;
  explicit CPointRefArray(std::shared_ptr<detail::MeshHandle> mesh) : m_mesh(std::move(mesh)) {}
  LONG GetCount() const;
  // One position per point index; empty for an empty handle. Shares the mesh's storage.
  CVector3Array GetPositionArray() const;
  // One unit normal per point index ((0,0,0) for a point in no polygon).
  CVector3Array GetNormalArray() const;
  // Moves the points: exactly one finite position per point. Any other array returns Fail,
  // logs one error line and leaves the mesh unchanged.
  CStatus PutPositionArray(const CVector3Array& positions);

 private:
  std::shared_ptr<detail::MeshHandle> m_mesh;
};

class SICPPSDKDECL Point {
 public:
  Point() = default;
  Point(detail::MeshRef mesh, LONG index) : m_mesh(std::move(mesh)), m_index(index) {}
  bool IsValid() const { return static_cast<bool>(m_mesh); }
  // The point index; -1 for an empty handle.
  LONG GetIndex() const { return m_mesh ? m_index : -1; }

 protected:
  detail::MeshRef m_mesh;
  LONG m_index = -1;
};

class SICPPSDKDECL Vertex : public Point {
 public:
  Vertex() = default;
  Vertex(detail::MeshRef mesh, LONG index) : Point(std::move(mesh), index) {}
  // The vertices within the given edge distance (1: those sharing an edge), in the mesh's fixed
  // order; empty for an empty handle or a distance other than 1.
  CVertexRefArray GetNeighborVertices(LONG distance = 1) const;
};

// A list of vertices of one mesh.
class SICPPSDKDECL CVertexRefArray {
 public:
  CVertexRefArray() = default;
  // All points of the mesh, in point-index order.
  static CVertexRefArray AllOf(detail::MeshRef mesh);
  // The listed point indices (the storage must outlive the array; the mesh owns it).
  static CVertexRefArray Listed(detail::MeshRef mesh, const LONG* indices, LONG count);

  LONG GetCount() const { return m_count; }
  // Item i; an empty vertex when i is out of range. Inline: a smooth asks for every neighbour of
  // every point under the brush.
  Vertex GetItem(LONG i) const {
    if (!m_mesh || i < 0 || i >= m_count) return Vertex();
    return Vertex(m_mesh, m_indices ? m_indices[i] : i);
  }
  Vertex operator[](LONG i) const { return GetItem(i); }

 private:
  detail::MeshRef m_mesh;
  const LONG* m_indices = nullptr;  // null: all points in order
  LONG m_count = 0;
};

class SICPPSDKDECL Geometry {
 public:
  Geometry() = default;
  explicit Geometry(std::shared_ptr<detail::GeometryHandle> geometry) : m_geometry(std::move(geometry)) {}
  virtual ~Geometry() = default;

  bool IsValid() const { return static_cast<bool>(m_geometry); }
  CPointRefArray GetPoints() const;

  // Prepares locator queries on this handle: later ray casts take world-space rays, mapped into
  // the object's local space through the given global transformation (null: world is local).
  // pointCount -1 with null indices means every point; a subset is checked but the queries still
  // search the whole mesh. Fail (with an error logged) for an unknown method, a bad point list or
  // a transformation that is singular or not finite; the previous set-up then stays.
  CStatus SetupPointLocatorQueries(siClosestLocationMethod method, const CTransformation* globalTransform,
                                   LONG pointCount, const LONG* pointIndices, LONG maxQueries);

  // Nearest surface location along each of rayCount rays (origins and directions: 3 doubles per
  // ray). For the segment type the direction's length bounds the search; a semi-line searches
  // forward without bound, a line both ways (the hit nearest the origin). One location per ray
  // that hits, none for a ray that misses; an empty result for invalid arguments (logged).
  PointLocatorData GetRaycastIntersections(LONG rayCount, const double* origins, const double* directions,
                                           siLineIntersectionType type) const;

  // One location per point within radius of position (local space), nearest first, ties by
  // point index, at most maxCount (-1: no limit). Each lies on a triangle of its point with the
  // whole weight on that point's corner. A negative radius finds nothing.
  PointLocatorData GetClosestLocationsWithinRadius(const double position[3], double radius, LONG maxCount) const;

  // Interpolated positions (3 doubles each) of the locations chosen by indices (count -1 and
  // null indices: all; null indices with a count: the first count). Writes nothing for zero
  // locations. Fail, writing nothing, for an empty handle, locations of another mesh, an index or
  // count out of range, or a null output (all but the first logged).
  CStatus EvaluatePositions(const PointLocatorData& locations, LONG count, const LONG* indices, double* out) const;
  // Normals: with siInterpolatedVertexNormals the point normals blended with the weights (not
  // re-normalised); with any other method the triangle's unit geometric normal. Fails as
  // EvaluatePositions does.
  CStatus EvaluateNormals(const PointLocatorData& locations, siNormalComputationMethod method, LONG count,
                          const LONG* indices, double* out) const;

  const std::shared_ptr<detail::GeometryHandle>& GetHostGeometry() const { return m_geometry; }

 protected:
  std::shared_ptr<detail::GeometryHandle> m_geometry;
};

class SICPPSDKDECL PolygonMesh : public Geometry {
 public:
  PolygonMesh() = default;
  // Empty when the geometry is not a polygon mesh.
  PolygonMesh(const Geometry& geometry);
  PolygonMesh& operator=(const Geometry& geometry);

  // For each chosen location (count -1 and null indices: all), the three point indices of its
  // triangle (3 LONGs each) and its three weights (3 floats each).
  CStatus GetTriangleVertexIndexArray(const PointLocatorData& locations, LONG count, const LONG* indices,
                                      LONG* out) const;
  CStatus GetTriangleWeightArray(const PointLocatorData& locations, LONG count, const LONG* indices,
                                 float* out) const;
  // Every vertex, in point-index order.
  CVertexRefArray GetVertices() const;
};

}  // namespace XSI
