// SceneRenderer: draws the scene's meshes shaded through a view camera, then the tool's overlay.
// Meshes live in GL vertex and index buffers between frames; after points move only what moved
// is uploaded again, and the scene's frame is kept so that only the screen rectangle the moved
// triangles covered, before and after, is drawn again.
//
// Use: create one per GL context (and destroy it with that context current); call DrawFrame for
// every frame with the tool's Draw as the overlay. Nothing needs to be told of a dab: each mesh's
// version and change log say what moved since the last frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bit_set.h"
#include "cluster_lod.h"
#include "gl_buffer_api.h"
#include "scene.h"
#include "scene_shading.h"
#include "triangle_clusters.h"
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
  std::size_t fullUploads = 0;     // meshes whose every vertex was sent
  std::size_t partialUploads = 0;  // meshes that got only their changed points
  std::size_t pointsUploaded = 0;  // vertices sent, over both kinds
  std::size_t bufferWrites = 0;    // glBufferData and glBufferSubData calls for vertices
  bool fullRedraw = false;         // the whole view was drawn again, not just a rectangle
  PixelRect redrawn;               // what was drawn again (GL's way up); empty when nothing was
  std::size_t trianglesSubmitted = 0;
  // Frames while the camera moves: whether coarse levels were drawn, the chunks drawn whole
  // among those with levels, and the chunks changed or not yet built (drawn whole too).
  bool levelOfDetail = false;
  std::size_t lodWholeChunks = 0;
  std::size_t lodPendingChunks = 0;
};

class SceneRenderer {
 public:
  struct Config {
    // Keep the scene's frame between draws and redraw only what changed; off, every frame is
    // drawn whole straight into the current framebuffer.
    bool keepFrame = true;
    TriangleClusters::Config clusters;
    // Where a single-sampled frame (or its rectangle) is given more triangles than this per pixel,
    // only those that can cover a pixel centre are drawn: the same pixels, for a fraction of the
    // software rasteriser's work on a dense mesh (0 turns it off). Measured on llvmpipe, 800x600,
    // GL's time of the draw: a dab's rectangle at 9.7 triangles a pixel (BM_DabToFrame/10M)
    // 24-29 -> 9 ms with the listing, at 8.5 (BM_DabToFrame/1M) 1.20 -> 0.91 ms; at about 1.5
    // (1M whole frames, the 1M window's dab) from 20% faster to 50% slower by shading and load,
    // so those keep their runs.
    double coveringTrianglesPerPixel = 2.0;
    // On a software GL, whose buffers are the process's memory like ours, a mesh of at least this
    // many triangles is drawn from its corners where they are rather than from a copy in an index
    // buffer (240 MB at ten million points). Smaller ones, and every mesh on a GPU, go to an index
    // buffer: drawn from the corners, a 100k-point sphere's whole frames took about 5% longer
    // (BM_RenderFrame/100002), 1M-point ones were no slower.
    std::size_t meshIndicesOnSoftwareGlFrom = std::size_t{1} << 20;
    // How surfaces are shaded until SetShading says otherwise.
    Shading shading;
    // While the camera moves, draw each mesh's level of detail once it is built (on worker
    // threads, from the first whole frame on); where it cannot be built, full detail. Off, no
    // build is started (a program that never moves the camera pays nothing for it).
    bool levelOfDetail = false;
    LodConfig lod;
  };

  SceneRenderer() : SceneRenderer(Config{}) {}
  explicit SceneRenderer(Config config);
  // Deletes the GL buffers it made: destroy it while the context it drew into is current (or
  // call ReleaseGl first); otherwise they go with that context.
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Draws one frame into the current GL context: resets the GL state it relies on, clears, sets
  // the camera's projection and view, draws every mesh shaded as Shading() says with its object's
  // transform (back faces of closed meshes culled, open ones lit on both sides), then calls
  // overlay (if given) with lighting and depth test off, so the overlay is never hidden by the
  // surface it marks. The overlay draws in the local space of overlayObject (the object the tool
  // is bound to); null means world space. The camera's size must be the context's. Meshes new to
  // it are uploaded whole, moved ones only where their points changed. When only points moved
  // since the last frame (same camera, size, objects and transforms), only the rectangle their
  // triangles covered before and after is drawn again, giving exactly the pixels a whole redraw
  // would; the frame reaches the current framebuffer's colour (not its depth). Leaves no buffer
  // bound, program 0, no client array enabled and the framebuffer that was bound, so a
  // user-interface layer can draw after it. Throws GlError when the context lacks buffer objects,
  // or shaders for a shading that needs them.
  void DrawFrame(const scene::Scene& scene, const ViewCamera& camera, const std::function<void()>& overlay,
                 const scene::SceneObject* overlayObject = nullptr);

  // Deletes every GL buffer and the kept frame (call with its context current); the next frame
  // uploads every mesh afresh and draws whole.
  void ReleaseGl();

  // The shading of the frames drawn from now on; a change redraws the next frame whole.
  void SetShading(const Shading& shading) { m_config.shading = shading; }
  const Shading& GetShading() const { return m_config.shading; }

  // Whether the frames drawn from now on are drawn while the camera moves: then a mesh's level of
  // detail is drawn where it is built, and full detail elsewhere; a still frame (the default) is
  // always full detail, and the first still frame after moving ones is drawn whole.
  void SetCameraMoving(bool moving) { m_moving = moving; }
  bool CameraMoving() const { return m_moving; }
  // Whether a stroke is held: a sculpted region's levels are built again only once a frame finds
  // its mesh unchanged with no stroke held, so that pauses within a stroke start no builds.
  void SetStrokeHeld(bool held) { m_strokeHeld = held; }

  // What the last DrawFrame did.
  const RenderStats& LastFrameStats() const { return m_stats; }

 private:
  struct MeshBuffers;
  struct ObjectKey {
    const scene::SceneObject* object = nullptr;
    const scene::Mesh* mesh = nullptr;
    scene::Mat4 model;
  };
  struct FrameKey {
    int width = 0;
    int height = 0;
    scene::Mat4 projection;
    scene::Mat4 view;
    Shading shading;
    bool moving = false;
    std::vector<ObjectKey> objects;
  };
  static bool SameFrame(const FrameKey& a, const FrameKey& b);
  // What one frame draws, where, and whether whole or only a rectangle.
  struct FramePlan {
    FrameKey key;
    std::vector<const scene::SceneObject*> drawn;
    bool meshShared = false;     // one mesh under several objects
    bool singleSampled = false;  // what is drawn into: only then do pixel centres decide coverage
    GLint targetDraw = 0;        // the caller's framebuffers, bound again afterwards
    GLint targetRead = 0;
    bool keep = false;  // drawn into the kept frame and copied out
    bool whole = true;
    PixelRect rect;  // when not whole: what is drawn again
  };

  // The phases of DrawFrame, in order.
  void LoadGl();
  FramePlan PlanFrame(const scene::Scene& scene, const ViewCamera& camera);
  void UploadChanges(FramePlan& plan);
  void ReleaseUnusedBuffers();
  void DrawScene(const FramePlan& plan, const scene::Scene& scene, const ViewCamera& camera);
  void PresentKeptFrame(FramePlan& plan, const ViewCamera& camera);
  void DrawOverlay(const ViewCamera& camera, const std::function<void()>& overlay,
                   const scene::SceneObject* overlayObject);

  MeshBuffers& BuffersFor(const std::shared_ptr<scene::Mesh>& mesh);
  // Brings the buffers up to the mesh's version; when rect is given, also unites into it where
  // the changed triangles were and are now, and returns false when that cannot be bounded.
  bool Upload(MeshBuffers& buffers, const scene::Mesh& mesh, const scene::Mat4& modelViewProjection,
              PixelRect* rect);
  void DrawMeshes(const scene::Scene& scene, const ViewCamera& camera, const scene::Mat4& projection,
                  const scene::Mat4& view, const PixelRect* rect, bool moving, bool singleSampled);
  // Draws the runs selected for the mesh from the given index buffer.
  void DrawRuns(const MeshBuffers& buffers, GLuint indices);
  // Draws, of the runs selected for the mesh, the triangles that can cover a pixel centre of
  // rect, through a stream index buffer of the mesh's.
  void DrawCoveringTriangles(MeshBuffers& buffers, const scene::Mesh& mesh,
                             const scene::Mat4& modelViewProjection, const PixelRect& rect, int width,
                             int height);
  // A frame while the camera moves: the mesh's coarse levels where they do, its own runs elsewhere.
  void DrawLevelOfDetail(MeshBuffers& buffers, const scene::Mat4& modelViewProjection, const scene::Vec3& eye,
                         double pixelsPerUnit, CulledSide culled, int width, int height);
  // Uploads the chunks the workers finished; starts a mesh's build after its first whole frame
  // and rebuilds its changed chunks once a frame finds it unchanged.
  void TakeLodBuilds(MeshBuffers& buffers, bool unchanged);
  void StartLodBuilds();
  bool PrepareKeptFrame(int width, int height);
  void ReleaseKeptFrame();

  Config m_config;
  GlBufferApi m_gl;
  bool m_glChecked = false;
  bool m_softwareGl = false;  // a renderer on the CPU, whose buffers are the process's memory
  std::vector<std::unique_ptr<MeshBuffers>> m_buffers;
  std::vector<std::int32_t> m_changed;  // reused from frame to frame
  std::vector<std::int32_t> m_changedTriangles;
  // One bit per point or triangle, all clear between uploads: what the lists above already hold.
  scene::BitSet m_listedPoints;
  scene::BitSet m_listedTriangles;
  std::vector<float> m_staging;
  // Upload scratch: the runs of points written (first point, count) and each staged vertex's point.
  std::vector<IndexRun> m_uploadRuns;
  std::vector<std::int32_t> m_stagedPoints;
  std::vector<IndexRun> m_runs;
  std::vector<std::uint32_t> m_covering;  // the covering triangles' corners, reused
  std::vector<IndexRun> m_allRuns;        // level of detail scratch: the runs before keeping whole chunks'
  std::vector<std::size_t> m_wholeChunks;
  std::vector<LodRun> m_lodRuns;
  bool m_moving = false;
  bool m_strokeHeld = false;
  std::vector<GLsizei> m_runCounts;
  std::vector<const void*> m_runOffsets;
  RenderStats m_stats;
  ShadingProgram m_program;
  // The kept frame: colour and depth of the scene without the overlay.
  GLuint m_framebuffer = 0;
  GLuint m_colour = 0;
  GLuint m_depth = 0;
  int m_keptWidth = 0;
  int m_keptHeight = 0;
  bool m_keptValid = false;
  FrameKey m_keptKey;
};

// The GL projection matrix of the camera's view: perspective with its vertical field of view,
// its aspect and its near and far planes.
scene::Mat4 ProjectionMatrix(const ViewCamera& camera);
// The GL view matrix of the camera: world to eye space, looking from Eye() at Target() with Up().
scene::Mat4 ViewMatrix(const ViewCamera& camera);

}  // namespace runtime
