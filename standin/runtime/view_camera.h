// ViewCamera: the perspective camera of a view of W x H pixels, framing the scene.
#pragma once

#include <optional>
#include <stdexcept>

#include "scene.h"
#include "vec3.h"

namespace runtime {

// The views a sculptor switches between by key: from the front (+Z towards -Z, the start-up
// view), the back, the right (+X), the left, the top (+Y) and the bottom.
enum class StandardView { Front, Back, Right, Left, Top, Bottom };
// The orbit (azimuth, elevation in degrees) that looks from the view's side.
void StandardViewAngles(StandardView view, double& azimuthDegrees, double& elevationDegrees);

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
  // Orbits to the angles (degrees) about pivot rather than the target: the pivot stays at the
  // same place in the view and the target turns with the camera, the distance kept. Non-finite
  // angles or pivot change nothing.
  void OrbitAbout(const scene::Vec3& pivot, double azimuthDegrees, double elevationDegrees);
  // Moves the eye and the target towards point by factor (below 1: closer; above 1: farther),
  // looking the same way: point stays at the same pixel, and the distance is scaled by factor.
  // A factor that is not positive and finite, or a non-finite point, changes nothing.
  void ZoomTowards(const scene::Vec3& point, double factor);
  // Places the clipping planes around a sphere as Frame does (just in front of it and just
  // behind it along the view direction), for the camera as it now stands.
  void FitClipPlanes(const scene::Vec3& centre, double radius);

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
  void SetPlanesAround(double depth, double radius);

  ViewCameraOptions m_options;
  scene::Vec3 m_target{0, 0, 0};
  double m_distance = 10.0;
  double m_radius = 1.0;
  double m_azimuth = 0.0;
  double m_elevation = 0.0;
  double m_near = 0.1;
  double m_far = 100.0;
};

// The point of the scene's meshes under view pixel (x, y): the nearest surface the pixel's ray
// meets between the clipping planes; empty when it meets none or the pixel is not finite.
std::optional<scene::Vec3> SurfacePointAt(const ViewCamera& camera, const scene::Scene& scene, double x,
                                          double y);
// The point on pixel (x, y)'s ray at the target's depth: what zooming there keeps in place when
// no surface is under the pixel (the target itself for a pixel that is not finite).
scene::Vec3 PointAtTargetDepth(const ViewCamera& camera, double x, double y);

// The distance factor of a dolly drag by dy pixels (down: farther) in a view height pixels tall:
// proportional to the distance, ten times nearer or farther per view height of travel.
double DollyFactor(double dy, int height);

}  // namespace runtime
