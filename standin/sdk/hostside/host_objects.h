// The host objects behind the SDK's handles and references. Host side only: the runtime and the
// tests may look inside them; plug-ins never see this header.
//
// The scene and the SDK keep one element layout without sharing memory: a scene::Mesh stores its
// points and normals as std::vector<scene::Vec3> (three doubles each), and the SDK's CVector3 is
// three doubles too, so a point index addresses the same value on both sides. The MeshHandle of
// a mesh keeps chunked copy-on-write views of both arrays (positions and normals) and keeps them
// in step from the differences alone: a put compares with the mesh's points only the chunks
// whose stamps differ from those it noted of the last put array, and in them only the elements
// written since (where the chunk can tell), hands the moved points to
// Mesh::MovePoints, notes the put array's stamps and links to it (without holding it) as the new
// positions view, and rewrites only the normals the mesh's record of change names. Anything that
// moves points behind the SDK's back (the runtime, a test) bumps Mesh::Version(), and the views
// are rebuilt in full on their next use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bit_set.h"
#include "cow_array_parts.h"
#include "host_api.h"
#include "mesh.h"
#include "scene.h"
#include "uninitialized_vector.h"
#include "vec3.h"
#include "xsi_sdk.h"

namespace XSI {
namespace detail {

// Base of every object a CRef can point at.
class SICPPSDKDECL HostObject {
 public:
  virtual ~HostObject() = default;
  // The text a CValue holding a reference to this object shows; "" unless overridden.
  virtual CString GetDisplayText() const { return CString(); }
};

// A tool context: user data, the callback's source, the current event and the view's hooks.
class SICPPSDKDECL ContextObject : public HostObject {
 public:
  CValue userData;
  CRef source;
  host::ToolEventState event;
  std::shared_ptr<host::ToolViewHooks> hooks;  // may be null
};

// A context menu being filled by a tool.
class SICPPSDKDECL MenuObject : public HostObject {
 public:
  struct Entry {
    bool separator = false;
    CString label;
    CString callback;
    bool checked = false;
  };
  std::vector<Entry> entries;
};

// A scene object; one per scene::SceneObject while any reference to it is alive, so references
// to the same object compare equal.
class SICPPSDKDECL SceneObjectHandle : public HostObject {
 public:
  explicit SceneObjectHandle(std::shared_ptr<scene::SceneObject> object) : m_object(std::move(object)) {}
  const std::shared_ptr<scene::SceneObject>& GetSceneObject() const { return m_object; }
  // The object's name.
  CString GetDisplayText() const override;

 private:
  std::shared_ptr<scene::SceneObject> m_object;
};

// One per mesh while any handle on it is alive: the mesh and the SDK's views of its arrays.
class SICPPSDKDECL MeshHandle : public LightlyCounted {
 public:
  using Vector3Storage = CowArray<CVector3>;
  using Vector3Parts = CowArrayParts<CVector3>;

  explicit MeshHandle(std::shared_ptr<scene::Mesh> mesh);

  scene::Mesh& GetMesh() const { return *m_mesh; }
  const std::shared_ptr<scene::Mesh>& GetSharedMesh() const { return m_mesh; }

  // The positions and normals views, brought up to date with the mesh first. The positions come
  // by value: after a put the handle no longer holds them (see PutPositions).
  Vector3Storage Positions();
  const Vector3Storage& Normals();

  // Moves the points to the given positions (exactly one finite position per point). On any
  // other input, or out of memory, logs one error line, leaves the mesh and the views unchanged
  // and returns Fail.
  //
  // The handle notes the array's stamps and links to it without holding it, unless keep is set:
  // the caller goes on holding the one array, and its next writes take the parts over in place
  // instead of copying them (a put finds those writes by their new stamps). Positions hands that
  // same storage out again while someone holds it unwritten; once all let go of it, or write it
  // without putting it, the view is built afresh from the mesh. A caller that lets go of the
  // array at once (as undo does) sets keep, so the handle holds it as its view.
  CStatus PutPositions(const Vector3Storage& positions, bool keep = false);

  // Axis-aligned bounds of the points (both zero for no points), cached until the mesh changes.
  void GetBounds(scene::Vec3& lo, scene::Vec3& hi);

  // How many points the last successful put moved and how many chunks it compared; lets tests
  // confirm a put looks only at what changed.
  std::size_t LastPutMovedCount() const { return m_lastMoved; }
  std::size_t LastPutComparedChunks() const { return m_lastComparedChunks; }

 private:
  void SyncNormals();
  // The phases of PutPositions: the moved points of an array (false, having logged the error,
  // for a position that is not finite), the array made the positions view, and the normals view
  // brought up to the mesh's.
  bool FindMovedPoints(const Vector3Storage& positions, std::size_t& compared);
  void AdoptPositionsView(const Vector3Storage& positions, bool keep);
  void UpdateNormalsView();
  // Lists in m_normalsToWrite, once each, the points whose normals changed since the version;
  // false when the mesh's record no longer tells.
  bool ListNormalsChangedSince(std::uint64_t version);
  // Writes the mesh's normals at these indices into the normals view.
  void WriteNormals(const std::vector<std::int32_t>& indices);
  void ForgetNormalsBehind();
  // Drops the normals view (and the one behind), to be built from the mesh on its next use.
  void ForgetNormalsView();
  // Drops both views, so that each is built from the mesh on its next use.
  void ForgetViews() noexcept;

  std::shared_ptr<scene::Mesh> m_mesh;
  // The positions view: held (m_positions) from a fresh build, or by a keeping put, until the
  // next put; after a put otherwise only linked. Either way m_positionStamps are the stamps of an
  // array whose elements equal the mesh's points, for m_positionsVersion.
  Vector3Storage m_positions;
  Vector3Parts::Link m_lentPositions;
  Vector3Parts::Stamps m_positionStamps;
  Vector3Storage m_normals;
  // The normals view as it was before the last put that changed normals, and the mesh's version
  // it shows (m_normalsBehindSet: both describe m_normals' previous state). While a tool holds
  // an unwritten copy of the view (as a smoothing stroke does), a put brings this one up to date
  // and makes it the view instead of writing into the one the tool shares, which would copy every
  // part it writes: in a stroke a dab changes about what the last one did, and this view's parts
  // there are its own.
  Vector3Storage m_normalsBehind;
  std::uint64_t m_normalsBehindVersion = 0;
  bool m_normalsBehindSet = false;
  bool m_positionsBuilt = false;
  bool m_normalsBuilt = false;
  std::uint64_t m_positionsVersion = 0;
  std::uint64_t m_normalsVersion = 0;
  bool m_boundsBuilt = false;
  std::uint64_t m_boundsVersion = 0;
  scene::Vec3 m_boundsLo;
  scene::Vec3 m_boundsHi;
  // Scratch kept between puts so a put allocates nothing in the usual case.
  std::vector<std::int32_t> m_movedIndices;
  std::vector<scene::Vec3> m_movedPositions;
  std::vector<std::int32_t> m_normalsToWrite;
  // One bit per point, all clear between puts: the points m_normalsToWrite already lists.
  scene::BitSet m_normalsListed;
  std::size_t m_lastMoved = 0;
  std::size_t m_lastComparedChunks = 0;
  // Held while any MeshRef refers to this handle: the one shared owner they all stand for.
  std::shared_ptr<MeshHandle> m_lightOwner;
  friend class MeshRef;
};

// One Geometry handle: the shared mesh handle plus this handle's own point-locator set-up.
class SICPPSDKDECL GeometryHandle {
 public:
  explicit GeometryHandle(std::shared_ptr<MeshHandle> mesh) : m_mesh(std::move(mesh)) {}
  const std::shared_ptr<MeshHandle>& GetMeshHandle() const { return m_mesh; }

  // World-to-local mapping applied to ray casts; identity until a set-up gives one.
  const scene::Mat4& GetWorldToLocal() const { return m_worldToLocal; }
  void SetWorldToLocal(const scene::Mat4& m) { m_worldToLocal = m; }

 private:
  std::shared_ptr<MeshHandle> m_mesh;
  scene::Mat4 m_worldToLocal;
};

// Surface locations on one mesh: a triangle and barycentric weights for its corners v[0..2].
class SICPPSDKDECL LocatorResult {
 public:
  // Plain data, so a large result's storage is not cleared on one thread before every entry is
  // written on several.
  struct Location {
    std::int32_t triangle;
    double weights[3];
  };
  using Locations = scene::UninitializedVector<Location>;
  LocatorResult(std::shared_ptr<scene::Mesh> mesh, Locations locations)
      : m_mesh(std::move(mesh)), m_locations(std::move(locations)) {}
  const scene::Mesh* GetMeshIdentity() const { return m_mesh.get(); }
  const Locations& GetLocations() const { return m_locations; }

 private:
  std::shared_ptr<scene::Mesh> m_mesh;
  Locations m_locations;
};

// The handle of a scene object (shared while alive); null for a null object.
SICPPSDKDECL std::shared_ptr<SceneObjectHandle> AcquireObjectHandle(
    const std::shared_ptr<scene::SceneObject>& object);
// The handle of a mesh (shared while alive); null for a null mesh.
SICPPSDKDECL std::shared_ptr<MeshHandle> AcquireMeshHandle(const std::shared_ptr<scene::Mesh>& mesh);

// Appends an error line to the host log.
SICPPSDKDECL void LogError(const std::string& utf8Text);

}  // namespace detail
}  // namespace XSI
