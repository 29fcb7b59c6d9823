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

// Everything that places the camera, given a view size: what a recorded script stores so a replay
// casts the same rays.
struct CameraPose {
  scene::Vec3 target{0, 0, 0};
  double distance = 10.0;
  double azimuthDegrees = 0.0;
  double elevationDegrees = 0.0;
  double nearPlane = 0.1;
  double farPlane = 100.0;
  double verticalFovDegrees = 40.0;

  bool operator==(const CameraPose& other) const;
  bool operator!=(const CameraPose& other) const { return !(*this == other); }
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

  // The camera as it is, and exactly that camera back. SetPose throws std::invalid_argument for a
  // non-finite value, a distance or near plane that is not positive, a far plane not beyond the
  // near one, or a field of view outside (0, 180), and then changes nothing.
  CameraPose Pose() const;
  void SetPose(const CameraPose& pose);
  // A new view size, keeping the pose; throws std::invalid_argument below 1 pixel.
  void Resize(int width, int height);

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
