#include "scene.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace scene {
namespace {

// Cosine and sine of an angle in degrees, exact at multiples of 90 so that quarter turns map
// axes onto axes without rounding noise.
void CosSinDegrees(double degrees, double& c, double& s) {
  const double reduced = std::fmod(degrees, 360.0);
  const double quarter = reduced / 90.0;
  if (quarter == std::floor(quarter)) {
    static const double kCos[4] = {1, 0, -1, 0};
    static const double kSin[4] = {0, 1, 0, -1};
    const int q = ((static_cast<int>(quarter) % 4) + 4) % 4;
    c = kCos[q];
    s = kSin[q];
    return;
  }
  const double radians = reduced * (kPi / 180.0);
  c = std::cos(radians);
  s = std::sin(radians);
}

Mat4 Rotation(int axis, double degrees) {
  double c, s;
  CosSinDegrees(degrees, c, s);
  Mat4 r;
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  // Right-handed rotation about the axis: i turns towards j.
  r.m[i * 4 + i] = c;
  r.m[i * 4 + j] = s;
  r.m[j * 4 + i] = -s;
  r.m[j * 4 + j] = c;
  return r;
}

}  // namespace

Mat4 Transform::ToMatrix() const {
  Mat4 s;
  s.m[0] = scale.x;
  s.m[5] = scale.y;
  s.m[10] = scale.z;
  Mat4 m = Multiply(Rotation(0, rotationDegrees.x), s);
  m = Multiply(Rotation(1, rotationDegrees.y), m);
  m = Multiply(Rotation(2, rotationDegrees.z), m);
  m.m[12] = translation.x;
  m.m[13] = translation.y;
  m.m[14] = translation.z;
  return m;
}

std::shared_ptr<SceneObject> Scene::AddObject(const std::string& name, std::shared_ptr<Mesh> mesh,
                                              const Transform& transform) {
  auto object = std::make_shared<SceneObject>();
  object->name = name;
  object->transform = transform;
  object->mesh = std::move(mesh);
  m_objects.push_back(object);
  return object;
}

std::shared_ptr<SceneObject> Scene::FindObject(const std::string& name) const {
  for (const auto& object : m_objects) {
    if (object->name == name) return object;
  }
  return nullptr;
}

bool Scene::BoundingSphere(Vec3& centre, double& radius) const {
  Vec3 lo{DBL_MAX, DBL_MAX, DBL_MAX}, hi{-DBL_MAX, -DBL_MAX, -DBL_MAX};
  bool any = false;
  for (const auto& object : m_objects) {
    if (!object->mesh || object->mesh->PointCount() == 0) continue;
    const Mat4 m = object->transform.ToMatrix();
    for (const Vec3& local : object->mesh->Positions()) {
      const Vec3 p = m.MapPoint(local);
      lo = Min(lo, p);
      hi = Max(hi, p);
      any = true;
    }
  }
  if (!any) {
    centre = Vec3{};
    radius = 0.0;
    return false;
  }
  // Centre of the box, radius reaching the farthest point (not the box corner).
  centre = lo * 0.5 + hi * 0.5;  // halves first: no overflow at the ends of the range
  double farthest = 0.0;
  for (const auto& object : m_objects) {
    if (!object->mesh) continue;
    const Mat4 m = object->transform.ToMatrix();
    for (const Vec3& local : object->mesh->Positions())
      farthest = std::max(farthest, DistanceBetween(m.MapPoint(local), centre));
  }
  radius = farthest;
  return true;
}

void Scene::Clear() {
  m_objects.clear();
  m_selection.clear();
  m_selectionFilter = "object";
}

}  // namespace scene
