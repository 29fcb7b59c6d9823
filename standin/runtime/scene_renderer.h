// SceneRenderer: draws the scene's meshes shaded through a view camera, then the tool's overlay.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "scene.h"
#include "view_camera.h"

namespace runtime {

class SceneRenderer {
 public:
  // Draws one frame into the current GL context: resets the GL state it relies on, clears, sets
  // the camera's projection and view, draws every mesh lit with smooth normals and its object's
  // transform, then calls overlay (if given) with lighting and depth test off, so the overlay is
  // never hidden by the surface it marks. The overlay draws in the local space of overlayObject
  // (the object the tool is bound to); null means world space. The camera's size must be the
  // context's.
  void DrawFrame(const scene::Scene& scene, const ViewCamera& camera, const std::function<void()>& overlay,
                 const scene::SceneObject* overlayObject = nullptr);

 private:
  std::vector<std::uint32_t> m_indices;  // reused from frame to frame
};

// The GL projection matrix of the camera's view: perspective with its vertical field of view,
// its aspect and its near and far planes.
scene::Mat4 ProjectionMatrix(const ViewCamera& camera);
// The GL view matrix of the camera: world to eye space, looking from Eye() at Target() with Up().
scene::Mat4 ViewMatrix(const ViewCamera& camera);

}  // namespace runtime
