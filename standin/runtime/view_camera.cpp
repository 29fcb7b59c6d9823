/*
 * Keeps an orbiting camera as a target, a distance and two angles in degrees, and derives the eye
 * and the three view axes from them on each call, so no cached vector can go stale. The clipping
 * planes are stored state of their own: framing, fitting and restoring a pose set them, while
 * orbiting, zooming and resizing leave them alone, so a caller that moves the camera refits them
 * afterwards. Casting a ray through a pixel and projecting a point to a pixel use the same
 * tangents and undo each other. The picking functions near the end build on that ray.
 */
#include "view_camera.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "scene.h"

namespace runtime {
namespace {

using scene::kPi;
// Room between the sphere and the clipping planes, as a share of the radius: enough for the
// mesh to grow by sculpting without being clipped, small enough to keep the ray reach.
constexpr double kPlaneMargin = 0.1;

double Radians(double degrees) { return degrees * kPi / 180.0; }

}  // namespace

ViewCamera::ViewCamera(const ViewCameraOptions& options) : m_options(options) {
  if (options.width < 1 || options.height < 1) {
    throw std::invalid_argument("view size must be at least 1x1 pixels, got " +
                                std::to_string(options.width) + "x" + std::to_string(options.height));
  }
  // Written as a negated range test so that a NaN angle is refused too.
  if (!(options.verticalFovDegrees > 0.0 && options.verticalFovDegrees < 180.0)) {
    throw std::invalid_argument("vertical field of view must be between 0 and 180 degrees, got " +
                                std::to_string(options.verticalFovDegrees));
  }
  // Replaces the members' default distance and planes with ones that suit the given size and field
  // of view.
  Frame({0, 0, 0}, 1.0);
}

void ViewCamera::Frame(const scene::Vec3& centre, double radius) {
  m_target = scene::IsFinite(centre) ? centre : scene::Vec3{};
  m_radius = (radius > 0.0 && std::isfinite(radius)) ? radius : 1.0;
  const double halfVertical = Radians(m_options.verticalFovDegrees) / 2.0;
  const double aspect = static_cast<double>(m_options.width) / m_options.height;
  // The aspect ratio scales the tangent, not the angle: 40 degrees at 800x600 gives half angles of
  // 20 and about 25.9 degrees.
  const double halfHorizontal = std::atan(std::tan(halfVertical) * aspect);
  // A sphere touches a plane through the eye when its centre lies radius / sin(half angle) away,
  // so the narrower angle decides; for 20 degrees that is about 2.92 radii.
  const double reach = 1.0 / std::sin(std::min(halfVertical, halfHorizontal));
  // A sphere near the end of the double range is framed only as far as the eye, its far plane
  // and the rays through the view stay finite; the view then shows its middle.
  const double kLargestFramedExtent = std::numeric_limits<double>::max() / 16.0;
  // The divisor is the far plane's depth counted in radii, so the cap bounds the far plane and
  // with it the smaller distance.
  m_radius = std::min(m_radius, kLargestFramedExtent / (reach + 1.0 + kPlaneMargin));
  // The sphere touches the narrower pair of frustum planes.
  m_distance = m_radius * reach;
  SetPlanesAround(m_distance, m_radius);
  m_azimuth = 0.0;
  m_elevation = 0.0;
}

// Here depth is measured along the view direction to the sphere's centre and may be negative.
// Depth 10 and radius 1 give planes at 8.9 and 11.1.
void ViewCamera::SetPlanesAround(double depth, double radius) {
  // With the eye inside the sphere or past it, the planes keep a sliver in front of the eye.
  m_far = std::max(depth + radius * (1.0 + kPlaneMargin), m_distance * 1e-3);
  // Needs the new m_far, since the floor that keeps the near plane positive is a share of it.
  m_near = std::max(depth - radius * (1.0 + kPlaneMargin), m_far * 1e-5);
  // A radius tiny beside the depth is lost in rounding and both planes land on the same value;
  // doubling keeps a range between them.
  if (!(m_far > m_near)) m_far = m_near * 2.0;
}

void ViewCamera::FitClipPlanes(const scene::Vec3& centre, double radius) {
  if (!scene::IsFinite(centre) || !(radius > 0.0) || !std::isfinite(radius)) return;
  // Framed on the target, the depth is the distance itself, so framing and fitting agree exactly.
  const double depth = centre == m_target ? m_distance : scene::Dot(centre - Eye(), Forward());
  SetPlanesAround(depth, radius);
}

// Both angles are zeroed first, so a case sets only the one that differs.
void StandardViewAngles(StandardView view, double& azimuthDegrees, double& elevationDegrees) {
  elevationDegrees = 0.0;
  azimuthDegrees = 0.0;
  switch (view) {
    case StandardView::Front:
      break;
    case StandardView::Back:
      azimuthDegrees = 180.0;
      break;
    case StandardView::Right:
      azimuthDegrees = 90.0;
      break;
    case StandardView::Left:
      azimuthDegrees = -90.0;
      break;
    case StandardView::Top:
      elevationDegrees = 90.0;
      break;
    case StandardView::Bottom:
      elevationDegrees = -90.0;
      break;
  }
}

void ViewCamera::OrbitAbout(const scene::Vec3& pivot, double azimuthDegrees, double elevationDegrees) {
  if (!scene::IsFinite(pivot) || !std::isfinite(azimuthDegrees) || !std::isfinite(elevationDegrees)) return;
  // The target in the camera's own axes about the pivot; the same coordinates on the turned axes.
  const scene::Vec3 offset = m_target - pivot;
  // These must be read before the angles change, because the axes are computed from the angles.
  // For a pivot at (0,0,-2) and the target at the origin, forward is -2 at azimuth 0; turning to
  // 90 puts the target at (2,0,-2).
  const double right = scene::Dot(offset, Right());
  const double up = scene::Dot(offset, Up());
  const double forward = scene::Dot(offset, Forward());
  m_azimuth = azimuthDegrees;
  m_elevation = elevationDegrees;
  m_target = pivot + Right() * right + Up() * up + Forward() * forward;
}

// Scaling the target's offset and the distance alike scales the eye's offset from point too, so
// its direction from the eye stays. With the target at the origin, distance 10, point (2,0,0) and
// factor 0.5, the eye goes from (0,0,10) to (1,0,5).
void ViewCamera::ZoomTowards(const scene::Vec3& point, double factor) {
  if (!(factor > 0.0) || !std::isfinite(factor) || !scene::IsFinite(point)) return;
  const scene::Vec3 target = point + (m_target - point) * factor;
  const double distance = m_distance * factor;
  // Checked on locals before anything is stored, so an overflow, or a distance that underflows to
  // zero, leaves the camera as it was.
  if (!scene::IsFinite(target) || !(distance > 0.0) || !std::isfinite(distance)) return;
  m_target = target;
  m_distance = distance;
}

// Exact comparison without tolerance; a NaN distance makes a pose differ even from itself.
bool CameraPose::operator==(const CameraPose& other) const {
  return target == other.target && distance == other.distance && azimuthDegrees == other.azimuthDegrees &&
         elevationDegrees == other.elevationDegrees && nearPlane == other.nearPlane &&
         farPlane == other.farPlane && verticalFovDegrees == other.verticalFovDegrees;
}

CameraPose ViewCamera::Pose() const {
  CameraPose pose;
  pose.target = m_target;
  pose.distance = m_distance;
  pose.azimuthDegrees = m_azimuth;
  pose.elevationDegrees = m_elevation;
  pose.nearPlane = m_near;
  pose.farPlane = m_far;
  pose.verticalFovDegrees = m_options.verticalFovDegrees;
  return pose;
}

// Every check comes before the first assignment, which is what leaves the camera unchanged on a
// throw. The view size is not part of a pose and stays.
void ViewCamera::SetPose(const CameraPose& pose) {
  const bool finite = scene::IsFinite(pose.target) && std::isfinite(pose.distance) &&
                      std::isfinite(pose.azimuthDegrees) && std::isfinite(pose.elevationDegrees) &&
                      std::isfinite(pose.nearPlane) && std::isfinite(pose.farPlane);
  if (!finite) throw std::invalid_argument("camera: every value must be finite");
  if (!(pose.distance > 0.0)) throw std::invalid_argument("camera: the distance must be positive");
  if (!(pose.nearPlane > 0.0)) throw std::invalid_argument("camera: the near plane must be positive");
  if (!(pose.farPlane > pose.nearPlane)) {
    throw std::invalid_argument("camera: the far plane must lie beyond the near plane");
  }
  // The field of view is missing from the finite test above because this range test already
  // refuses NaN and infinities.
  if (!(pose.verticalFovDegrees > 0.0 && pose.verticalFovDegrees < 180.0)) {
    throw std::invalid_argument("camera: the vertical field of view must be between 0 and 180 degrees");
  }
  m_target = pose.target;
  m_distance = pose.distance;
  m_azimuth = pose.azimuthDegrees;
  m_elevation = pose.elevationDegrees;
  m_near = pose.nearPlane;
  m_far = pose.farPlane;
  m_options.verticalFovDegrees = pose.verticalFovDegrees;
}

// The vertical field of view is kept, so a wider view shows more at the sides, and a narrower one
// can cut off a sphere framed earlier.
void ViewCamera::Resize(int width, int height) {
  if (width < 1 || height < 1) {
    throw std::invalid_argument("view size must be at least 1x1 pixels, got " + std::to_string(width) + "x" +
                                std::to_string(height));
  }
  m_options.width = width;
  m_options.height = height;
}

// Each angle falls back to 0 on its own, unlike OrbitAbout, which ignores the whole call.
void ViewCamera::SetOrbit(double azimuthDegrees, double elevationDegrees) {
  m_azimuth = std::isfinite(azimuthDegrees) ? azimuthDegrees : 0.0;
  m_elevation = std::isfinite(elevationDegrees) ? elevationDegrees : 0.0;
}

scene::Vec3 ViewCamera::Eye() const { return m_target - Forward() * m_distance; }

scene::Vec3 ViewCamera::Forward() const {
  const double az = Radians(m_azimuth);
  const double el = Radians(m_elevation);
  return {-std::cos(el) * std::sin(az), -std::sin(el), -std::cos(el) * std::cos(az)};
}

scene::Vec3 ViewCamera::Up() const {
  // The derivative of the eye direction by elevation: perpendicular to the view at every angle,
  // so looking straight down has a well-defined up.
  const double az = Radians(m_azimuth);
  const double el = Radians(m_elevation);
  return {-std::sin(el) * std::sin(az), std::cos(el), -std::sin(el) * std::cos(az)};
}

// Already unit length, since the two factors are perpendicular unit vectors; at angles 0 it is +X.
scene::Vec3 ViewCamera::Right() const { return scene::Cross(Forward(), Up()); }

void ViewCamera::WorldRay(double x, double y, scene::Vec3& origin, scene::Vec3& direction) const {
  const double tanVertical = std::tan(Radians(m_options.verticalFovDegrees) / 2.0);
  const double tanHorizontal = tanVertical * m_options.width / m_options.height;
  const double ndcX = 2.0 * x / m_options.width - 1.0;
  // Flipped because pixel rows grow downwards while Up points upwards.
  const double ndcY = 1.0 - 2.0 * y / m_options.height;
  const scene::Vec3 forward = Forward();
  direction = scene::Normalized(forward + Right() * (ndcX * tanHorizontal) + Up() * (ndcY * tanVertical));
  if (direction == scene::Vec3{}) direction = forward;  // pixel coordinates too large to be finite
  // The near plane's depth is measured along forward, so a slanted ray travels further by one over
  // the cosine to reach it.
  origin = Eye() + direction * (m_near / scene::Dot(direction, forward));
}

// Ignores the clipping planes and the view's edges: a point outside the view still succeeds, with
// coordinates beyond its size.
bool ViewCamera::Project(const scene::Vec3& world, double& x, double& y) const {
  const scene::Vec3 toPoint = world - Eye();
  const double depth = scene::Dot(toPoint, Forward());
  // Must precede the divisions by depth; x and y are left untouched here.
  if (!(depth > 0.0)) return false;
  const double tanVertical = std::tan(Radians(m_options.verticalFovDegrees) / 2.0);
  const double tanHorizontal = tanVertical * m_options.width / m_options.height;
  const double ndcX = scene::Dot(toPoint, Right()) / (depth * tanHorizontal);
  const double ndcY = scene::Dot(toPoint, Up()) / (depth * tanVertical);
  x = (ndcX + 1.0) * m_options.width / 2.0;
  y = (1.0 - ndcY) * m_options.height / 2.0;
  return std::isfinite(x) && std::isfinite(y);
}

std::optional<scene::Vec3> SurfacePointAt(const ViewCamera& camera, const scene::Scene& scene, double x,
                                          double y) {
  scene::Vec3 origin;
  scene::Vec3 direction;
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  camera.WorldRay(x, y, origin, direction);
  if (!scene::IsFinite(origin) || !scene::IsFinite(direction)) return std::nullopt;
  // From the near plane to the far plane along this ray.
  const double length = (camera.FarPlane() - camera.NearPlane()) / scene::Dot(direction, camera.Forward());
  if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
  std::optional<scene::Vec3> nearest;
  double nearestDistance = INFINITY;
  for (const auto& object : scene.Objects()) {
    if (!object->mesh || object->mesh->PointCount() == 0) continue;
    const scene::Mat4 toWorld = object->transform.ToMatrix();
    scene::Mat4 toLocal;
    // A transform that cannot be inverted has no local space to cast in, so the object is skipped.
    if (!scene::InvertAffine(toWorld, toLocal)) continue;
    const scene::Vec3 localOrigin = toLocal.MapPoint(origin);
    const scene::Vec3 localSegment = toLocal.MapVector(direction * length);
    const std::optional<scene::RayHit> hit = object->mesh->CastSegment(localOrigin, localSegment);
    if (!hit) continue;
    // The hit as a fraction of the segment, which holds in both spaces whatever the object's
    // scale. At scale 2 a world length of 10 is 5 locally, so a local hit at 3 gives 0.6, or 6 in
    // the world.
    const double t = hit->distance / scene::Length(localSegment);
    const scene::Vec3 world = toWorld.MapPoint(localOrigin + localSegment * t);
    // Compared in world units, because local distances of differently scaled objects do not
    // compare.
    const double distance = scene::Length(world - origin);
    if (distance < nearestDistance) {
      nearestDistance = distance;
      nearest = world;
    }
  }
  return nearest;
}

scene::Vec3 PointAtTargetDepth(const ViewCamera& camera, double x, double y) {
  scene::Vec3 origin;
  scene::Vec3 direction;
  if (!std::isfinite(x) || !std::isfinite(y)) return camera.Target();
  camera.WorldRay(x, y, origin, direction);
  // Counted from the near plane, where the ray starts, and turned into a length along the ray by
  // the cosine below.
  const double depth = scene::Dot(camera.Target() - origin, camera.Forward());
  const scene::Vec3 point = origin + direction * (depth / scene::Dot(direction, camera.Forward()));
  return scene::IsFinite(point) ? point : camera.Target();
}

// Computes 10^(dy / height): in a 600 pixel view, 300 down gives about 3.16 and 600 up gives 0.1.
// Factors of successive steps multiply, so a drag split into pieces ends where a single one would.
// Unusable input gives 1, no change.
double DollyFactor(double dy, int height) {
  if (!std::isfinite(dy) || height < 1) return 1.0;
  return std::exp(std::log(10.0) * dy / height);
}

}  // namespace runtime
