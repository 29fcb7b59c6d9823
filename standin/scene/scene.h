// Scene: objects with transforms and optional meshes, the selection and its filter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mesh.h"
#include "scene_export.h"
#include "vec3.h"

namespace scene {

// Translation, rotation (degrees about X, then Y, then Z) and scale.
struct DABWRIGHT_SCENE_API Transform {
  Vec3 translation{0, 0, 0};
  Vec3 rotationDegrees{0, 0, 0};
  Vec3 scale{1, 1, 1};

  // The matrix applying scale, then rotation, then translation.
  Mat4 ToMatrix() const;
};

struct SceneObject {
  std::string name;
  Transform transform;         // global
  std::shared_ptr<Mesh> mesh;  // null for a null or a camera
};

class DABWRIGHT_SCENE_API Scene {
 public:
  // Adds an object and returns it.
  std::shared_ptr<SceneObject> AddObject(const std::string& name, std::shared_ptr<Mesh> mesh,
                                         const Transform& transform = {});
  const std::vector<std::shared_ptr<SceneObject>>& Objects() const { return m_objects; }
  // The first object of that name; null when there is none.
  std::shared_ptr<SceneObject> FindObject(const std::string& name) const;

  // The selection, in order.
  const std::vector<std::shared_ptr<SceneObject>>& Selection() const { return m_selection; }
  void SetSelection(std::vector<std::shared_ptr<SceneObject>> objects) { m_selection = std::move(objects); }
  void ClearSelection() { m_selection.clear(); }

  const std::string& SelectionFilter() const { return m_selectionFilter; }
  void SetSelectionFilter(const std::string& name) { m_selectionFilter = name; }

  // World-space bounding sphere of every mesh (centre, radius); false when there is no mesh point.
  bool BoundingSphere(Vec3& centre, double& radius) const;

  void Clear();

 private:
  std::vector<std::shared_ptr<SceneObject>> m_objects;
  std::vector<std::shared_ptr<SceneObject>> m_selection;
  std::string m_selectionFilter = "object";
};

}  // namespace scene
