// SceneRenderer: draws the scene's meshes shaded through a view camera, then the tool's overlay.
// Meshes live in GL vertex and index buffers between frames; after points move only what moved
// is uploaded again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gl_buffer_api.h"
#include "scene.h"
#include "view_camera.h"

namespace runtime {

// Whether a mesh's back faces can be culled: closed means every edge of its triangles has exactly
// two triangles, walking it in opposite directions; inward when its winding encloses a negative
// volume (an inside-out surface).
enum class MeshClosure { Open, ClosedOutward, ClosedInward };

// Classifies the mesh's triangles (a mesh without triangles is open). Costs one pass over the
// triangles; topology never changes for a mesh, so callers compute it once.
MeshClosure ClassifyClosure(const scene::Mesh& mesh);

// What one DrawFrame did, for tests and benchmarks.
struct RenderStats {
  std::size_t meshesDrawn = 0;
  std::size_t fullUploads = 0;     // meshes whose buffers were (re)built from scratch
  std::size_t partialUploads = 0;  // meshes that got only their changed points
  std::size_t pointsUploaded = 0;  // vertices sent, over both kinds
  std::size_t bufferWrites = 0;    // glBufferData and glBufferSubData calls for vertices
};

class SceneRenderer {
 public:
  SceneRenderer();
  // Deletes the GL buffers it made: destroy it while the context it drew into is current (or
  // call ReleaseGl first); otherwise they go with that context.
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Draws one frame into the current GL context: resets the GL state it relies on, clears, sets
  // the camera's projection and view, draws every mesh lit with smooth normals and its object's
  // transform (back faces of closed meshes culled, open ones lit on both sides), then calls
  // overlay (if given) with lighting and depth test off, so the overlay is never hidden by the
  // surface it marks. The overlay draws in the local space of overlayObject (the object the tool
  // is bound to); null means world space. The camera's size must be the context's. Meshes new to
  // it are uploaded whole, moved ones only where their points changed. Leaves no buffer bound,
  // program 0 and no client array enabled, so a user-interface layer can draw after it. Throws
  // GlError when the context lacks buffer objects.
  void DrawFrame(const scene::Scene& scene, const ViewCamera& camera, const std::function<void()>& overlay,
                 const scene::SceneObject* overlayObject = nullptr);

  // Deletes every GL buffer it holds (call with its context current); the next frame uploads
  // every mesh afresh.
  void ReleaseGl();

  // What the last DrawFrame did.
  const RenderStats& LastFrameStats() const { return m_stats; }

 private:
  struct MeshBuffers;
  MeshBuffers& BuffersFor(const std::shared_ptr<scene::Mesh>& mesh);
  void Upload(MeshBuffers& buffers, const scene::Mesh& mesh);

  GlBufferApi m_gl;
  std::vector<std::unique_ptr<MeshBuffers>> m_buffers;
  std::vector<std::int32_t> m_changed;  // reused from frame to frame
  std::vector<float> m_staging;
  RenderStats m_stats;
};

// The GL projection matrix of the camera's view: perspective with its vertical field of view,
// its aspect and its near and far planes.
scene::Mat4 ProjectionMatrix(const ViewCamera& camera);
// The GL view matrix of the camera: world to eye space, looking from Eye() at Target() with Up().
scene::Mat4 ViewMatrix(const ViewCamera& camera);

}  // namespace runtime
