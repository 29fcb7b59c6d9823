// SceneRenderer: draws the scene's meshes shaded through a view camera, then the tool's overlay.
#pragma once

#include <functional>

#include "scene.h"
#include "view_camera.h"

namespace runtime {

class SceneRenderer {
 public:
  // Draws one frame into the current GL context: resets the GL state it relies on, clears, sets
  // the camera's projection and view, draws every mesh lit with smooth normals and its object's
  // transform, then calls overlay (if given) with the same matrices, depth test off so the
  // overlay is never hidden by the surface it marks.
  void DrawFrame(const scene::Scene& scene, const ViewCamera& camera, const std::function<void()>& overlay);
};

}  // namespace runtime
