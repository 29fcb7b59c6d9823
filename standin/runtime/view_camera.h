// ViewCamera: the perspective camera of a view of W x H pixels, framing the scene.
#pragma once

#include <stdexcept>

#include "vec3.h"

namespace runtime {

struct ViewCameraOptions {
  int width = 800;
  int height = 600;
  double verticalFovDegrees = 40.0;
};

class ViewCamera {
 public:
  // Throws std::invalid_argument for a size below 1 pixel or a field of view outside (0, 180).
  explicit ViewCamera(const ViewCameraOptions& options = {});

  // Frames a bounding sphere seen from +Z towards -Z with +Y up (azimuth 0, elevation 0), far
  // enough that the sphere fits both fields of view; the near plane sits just in front of the
  // sphere and the far plane just behind it. A radius that is not positive and finite frames a
  // unit sphere; a non-finite centre frames the origin.
  void Frame(const scene::Vec3& centre, double radius);
  // Orbits the framed target at the same distance: azimuth about +Y (towards +X), elevation
  // towards +Y, in degrees; non-finite angles count as 0.
  void SetOrbit(double azimuthDegrees, double elevationDegrees);

  int Width() const { return m_options.width; }
  int Height() const { return m_options.height; }
  // World-space ray through view pixel (x, y), y downwards, (W/2, H/2) the centre: origin on the
  // near plane, unit direction.
  void WorldRay(double x, double y, scene::Vec3& origin, scene::Vec3& direction) const;
  // Window position (pixels, y downwards) of a world point; false when it is not in front of
  // the camera.
  bool Project(const scene::Vec3& world, double& x, double& y) const;

  scene::Vec3 Eye() const;
  scene::Vec3 Target() const { return m_target; }
  // Unit up vector, perpendicular to the view direction.
  scene::Vec3 Up() const;
  // Unit view direction, from the eye to the target.
  scene::Vec3 Forward() const;
  // Unit vector towards the right of the view.
  scene::Vec3 Right() const;
  double Distance() const { return m_distance; }
  double NearPlane() const { return m_near; }
  double FarPlane() const { return m_far; }
  double VerticalFovDegrees() const { return m_options.verticalFovDegrees; }
  double AzimuthDegrees() const { return m_azimuth; }
  double ElevationDegrees() const { return m_elevation; }

 private:
  ViewCameraOptions m_options;
  scene::Vec3 m_target{0, 0, 0};
  double m_distance = 10.0;
  double m_radius = 1.0;
  double m_azimuth = 0.0;
  double m_elevation = 0.0;
  double m_near = 0.1;
  double m_far = 100.0;
};

}  // namespace runtime
