// ViewCamera: framing, pointer rays and orbiting.
#include "view_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "mesh_generators.h"
#include "scene.h"

namespace runtime {
namespace {

// Used as it stands for unit vectors and their dot products, and in many checks multiplied by the
// radius or the camera distance, so that a sphere of radius 1000 is held to the same relative
// accuracy as one of 0.25.
constexpr double kTolerance = 1e-9;
using scene::kPi;

// Distance from point p to the line through origin along unit direction d.
double DistanceToLine(const scene::Vec3& p, const scene::Vec3& origin, const scene::Vec3& d) {
  // Takes away the part of toPoint that runs along d and measures what is left. This needs d to
  // have length 1, as nothing divides by its length. For p (3, 4, 0), origin (0, 0, 0) and d (1,
  // 0, 0) the rest is (0, 4, 0), so 4. The line runs both ways: a point behind origin gets the
  // same distance as one ahead.
  const scene::Vec3 toPoint = p - origin;
  return scene::Length(toPoint - d * scene::Dot(toPoint, d));
}

// One sphere to frame, the size of the view in pixels, and the orbit to turn to afterwards, with
// both angles in degrees.
struct Framing {
  const char* name;
  int width;
  int height;
  scene::Vec3 centre;
  double radius;
  double azimuth;
  double elevation;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Framing& f, std::ostream* os) { *os << f.name; }

class ViewCameraFramingTest : public testing::TestWithParam<Framing> {
 protected:
  // Frames first and orbits second: turning keeps the target and the distance, so the sphere still
  // fits the view from the new side. The clipping planes are not fitted again after the turn, so
  // the tests also check that the framed ones still hold.
  ViewCamera MakeCamera() const {
    const Framing& f = GetParam();
    ViewCamera camera(ViewCameraOptions{f.width, f.height, 40.0});
    camera.Frame(f.centre, f.radius);
    camera.SetOrbit(f.azimuth, f.elevation);
    return camera;
  }
};

TEST_P(ViewCameraFramingTest, CentrePixelRayPassesThroughTheTarget) {
  const ViewCamera camera = MakeCamera();
  scene::Vec3 origin;
  scene::Vec3 direction;
  // Pixel coordinates are continuous: half the width and height is the exact middle of the view,
  // (0.5, 0.5) in the view of one pixel.
  camera.WorldRay(camera.Width() / 2.0, camera.Height() / 2.0, origin, direction);
  EXPECT_NEAR(DistanceToLine(GetParam().centre, origin, direction), 0.0, kTolerance * GetParam().radius);
  // The distance to the line would also be zero with the ray pointing away from the target, so its
  // direction needs this check of its own.
  EXPECT_GT(scene::Dot(GetParam().centre - origin, direction), 0.0) << "the target lies ahead of the ray";
}

TEST_P(ViewCameraFramingTest, RaysStartOnTheNearPlaneWithUnitDirection) {
  const ViewCamera camera = MakeCamera();
  const scene::Vec3 forward = scene::Normalized(camera.Target() - camera.Eye());
  // The full width is the right edge of the view, not its last pixel. In the one-pixel view, (13,
  // 7) lies well outside, and the ray must be just as exact there.
  const double pixels[][2] = {
      {0, 0}, {static_cast<double>(camera.Width()), 0}, {13, 7}, {camera.Width() / 2.0, 1}};
  for (const auto& pixel : pixels) {
    scene::Vec3 origin;
    scene::Vec3 direction;
    camera.WorldRay(pixel[0], pixel[1], origin, direction);
    EXPECT_NEAR(scene::Length(direction), 1.0, kTolerance);
    // The depth is measured along the view axis. An oblique ray starts farther from the eye than
    // the near plane's depth, so the plain length of origin minus eye would be wrong here.
    EXPECT_NEAR(scene::Dot(origin - camera.Eye(), forward), camera.NearPlane(),
                kTolerance * camera.Distance());
  }
}

TEST_P(ViewCameraFramingTest, SphereFitsBetweenTheClippingPlanesAndTouchesTheNarrowerEdges) {
  const ViewCamera camera = MakeCamera();
  const double r = GetParam().radius;
  EXPECT_NEAR(scene::Length(camera.Eye() - GetParam().centre), camera.Distance(),
              kTolerance * camera.Distance());
  EXPECT_GT(camera.NearPlane(), 0.0);
  EXPECT_LT(camera.NearPlane(), camera.Distance() - r);
  EXPECT_GT(camera.FarPlane(), camera.Distance() + r);
  // The edge rays of the narrower axis graze the sphere; those of the wider one pass outside it.
  const bool tall = camera.Height() > camera.Width();
  // A sphere touches an edge ray when distance times the sine of that edge's half angle equals the
  // radius. At 800 x 600 the vertical half angle is 20 degrees, so the distance is about 2.92 r,
  // and the rays at the left and right edges then pass about 1.28 r from the centre.
  scene::Vec3 origin;
  scene::Vec3 direction;
  if (tall)
    camera.WorldRay(0, camera.Height() / 2.0, origin, direction);
  else
    camera.WorldRay(camera.Width() / 2.0, 0, origin, direction);
  EXPECT_NEAR(DistanceToLine(GetParam().centre, origin, direction), r, 1e-9 * r);
  if (tall)
    camera.WorldRay(camera.Width() / 2.0, 0, origin, direction);
  else
    camera.WorldRay(0, camera.Height() / 2.0, origin, direction);
  // In a square view both axes graze the sphere, so the distance is r itself here, and the tiny
  // slack absorbs rounding.
  EXPECT_GE(DistanceToLine(GetParam().centre, origin, direction), r * (1 - 1e-12));
}

TEST_P(ViewCameraFramingTest, CornerRaysAreSymmetricAboutTheViewAxis) {
  const ViewCamera camera = MakeCamera();
  const double w = camera.Width();
  const double h = camera.Height();
  const scene::Vec3 forward = scene::Normalized(camera.Target() - camera.Eye());
  // Corners in the order top left, top right, bottom left, bottom right: even indices are on the
  // left and those below 2 at the top, which is what the signs in the loop rely on.
  scene::Vec3 o[4];
  scene::Vec3 d[4];
  camera.WorldRay(0, 0, o[0], d[0]);
  camera.WorldRay(w, 0, o[1], d[1]);
  camera.WorldRay(0, h, o[2], d[2]);
  camera.WorldRay(w, h, o[3], d[3]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(scene::Dot(d[i], forward), scene::Dot(d[0], forward), kTolerance);
    EXPECT_NEAR(scene::Dot(d[i], camera.Right()),
                (i % 2 == 0 ? -1 : 1) * std::fabs(scene::Dot(d[0], camera.Right())), kTolerance);
    // Pixel y grows downwards while Up points up the screen, so the two corners at y = 0 have the
    // positive sign.
    EXPECT_NEAR(scene::Dot(d[i], camera.Up()), (i < 2 ? 1 : -1) * std::fabs(scene::Dot(d[0], camera.Up())),
                kTolerance);
  }
  // Diagonal opposites cross the axis at the same depth.
  EXPECT_NEAR(scene::Length((o[0] + o[3]) * 0.5 - (o[1] + o[2]) * 0.5), 0.0, kTolerance * camera.Distance());
}

TEST_P(ViewCameraFramingTest, ProjectIsTheInverseOfTheRay) {
  const ViewCamera camera = MakeCamera();
  // The remainder keeps y within the height of each view: 456 for those of 480 rows or more, 0 for
  // the one-pixel view. There, x = 123 is still far outside, so projecting must not depend on the
  // point being in the window.
  const double pixels[][2] = {
      {0, 0}, {123, static_cast<double>(456 % camera.Height())}, {camera.Width() - 1.0, 2}};
  for (const auto& pixel : pixels) {
    scene::Vec3 origin;
    scene::Vec3 direction;
    camera.WorldRay(pixel[0], pixel[1], origin, direction);
    // Starts at a value none of the pixels has, so that outputs left unwritten cannot pass for
    // pixel (0, 0).
    double x = -1;
    double y = -1;
    ASSERT_TRUE(camera.Project(origin + direction * (3.0 * GetParam().radius), x, y));
    EXPECT_NEAR(x, pixel[0], 1e-6);
    EXPECT_NEAR(y, pixel[1], 1e-6);
  }
  double x = 0;
  double y = 0;
  // The target mirrored through the eye. Dividing by its negative depth would still give the
  // middle of the view, so the refusal has to come from the sign of the depth.
  EXPECT_FALSE(camera.Project(camera.Eye() - (camera.Target() - camera.Eye()), x, y)) << "behind the eye";
}

// The cases cover views narrower in height and in width, a square one, centres away from the
// origin, radii from 0.25 to 1000, and an elevation of -90, where the view direction is parallel
// to the Y axis and cannot be crossed with it to find the right-hand side.
INSTANTIATE_TEST_SUITE_P(Views, ViewCameraFramingTest,
                         testing::Values(Framing{"DefaultFront", 800, 600, {0, 0, 0}, 10, 0, 0},
                                         Framing{"Tall", 300, 700, {1, -2, 3}, 0.25, 0, 0},
                                         Framing{"Square", 512, 512, {100, 0, -50}, 1000, 0, 0},
                                         Framing{"OrbitedSide", 800, 600, {0, 5, 0}, 2, 90, 0},
                                         Framing{"OrbitedOblique", 640, 480, {-1, 2, -3}, 4, -135, 35},
                                         Framing{"StraightDown", 800, 600, {0, 0, 0}, 3, 20, -90},
                                         Framing{"OnePixel", 1, 1, {0, 0, 0}, 1, 0, 0}),
                         [](const testing::TestParamInfo<Framing>& info) {
                           // The name becomes part of the test's name, where googletest takes no
                           // spaces or punctuation, and it must be unique within the suite.
                           return std::string(info.param.name);
                         });

TEST(ViewCameraTest, DefaultViewLooksFromPlusZTowardsMinusZWithYUp) {
  ViewCamera camera;
  EXPECT_EQ(camera.Width(), 800);
  EXPECT_EQ(camera.Height(), 600);
  EXPECT_EQ(camera.VerticalFovDegrees(), 40.0);
  camera.Frame({1, 2, 3}, 10);
  const scene::Vec3 eye = camera.Eye();
  EXPECT_DOUBLE_EQ(eye.x, 1);
  EXPECT_DOUBLE_EQ(eye.y, 2);
  // Half of the 40 degree field is 20 degrees, so the distance is 10 / sin 20, about 29.24, and
  // the eye lies at z of about 32.24.
  EXPECT_DOUBLE_EQ(eye.z, 3 + 10 / std::sin(20 * kPi / 180));
  EXPECT_EQ(camera.Up(), scene::Vec3(0, 1, 0));
  // Up on the screen is +Y, right is +X.
  scene::Vec3 origin;
  scene::Vec3 top;
  scene::Vec3 right;
  camera.WorldRay(400, 0, origin, top);
  camera.WorldRay(800, 300, origin, right);
  EXPECT_GT(top.y, 0);
  EXPECT_NEAR(top.x, 0, kTolerance);
  EXPECT_GT(right.x, 0);
  EXPECT_NEAR(right.y, 0, kTolerance);
}

TEST(ViewCameraTest, NearPlaneLeavesTheToolsFiftyUnitSegmentReachingThroughTheSphere) {
  // A sphere 40 units across: the segment from the near plane reaches its far side.
  ViewCamera camera;
  camera.Frame({0, 0, 0}, 20);
  scene::Vec3 origin;
  scene::Vec3 direction;
  camera.WorldRay(400, 300, origin, direction);
  // The near plane may stand at most a tenth of the radius in front of the sphere, so the ray
  // starts between z = 20 and 22. Fifty units on it is at -28 or beyond, past the far side at -20.
  // A start beyond z = 30 would end the segment inside the sphere.
  EXPECT_LT(origin.z, 20 + 0.1 * 20 + 1e-9);
  EXPECT_GT(origin.z, 20);
  EXPECT_LT(origin.z - 50, -20);
}

TEST(ViewCameraTest, OrbitKeepsDistanceAndTargetAndMovesTheEyeAsNamed) {
  ViewCamera camera;
  camera.Frame({0, 0, 0}, 5);
  const double distance = camera.Distance();
  camera.SetOrbit(90, 0);
  EXPECT_NEAR(camera.Eye().x, distance, kTolerance);
  EXPECT_NEAR(camera.Eye().z, 0, kTolerance);
  // At the pole the view direction is parallel to Y, yet Up must still be a unit vector at right
  // angles to it.
  camera.SetOrbit(0, 90);
  EXPECT_NEAR(camera.Eye().y, distance, kTolerance);
  EXPECT_NEAR(scene::Dot(camera.Up(), camera.Target() - camera.Eye()), 0, kTolerance);
  EXPECT_NEAR(scene::Length(camera.Up()), 1, kTolerance);
  // Angles that are not finite become 0 rather than leaving the old ones: the elevation was 90
  // just before.
  camera.SetOrbit(NAN, INFINITY);
  EXPECT_EQ(camera.AzimuthDegrees(), 0);
  EXPECT_EQ(camera.ElevationDegrees(), 0);
  camera.Frame({0, 0, 0}, 5);
  // Equal to the last bit: the framed distance does not depend on the orbits made in between.
  EXPECT_EQ(camera.Distance(), distance);
}

TEST(ViewCameraTest, DegenerateFramingStaysFinite) {
  ViewCamera camera;
  const double radii[] = {0.0, -1.0, NAN, INFINITY};
  // The same camera goes through all the radii, so a bad value kept from one framing would also
  // show in the next.
  for (double radius : radii) {
    camera.Frame({NAN, 0, 0}, radius);
    scene::Vec3 origin;
    scene::Vec3 direction;
    // Squaring 1e300 overflows a double, so a direction normalised without care for the range
    // would come out as zero or NaN.
    camera.WorldRay(1e300, -1e300, origin, direction);
    EXPECT_TRUE(scene::IsFinite(origin)) << radius;
    EXPECT_TRUE(scene::IsFinite(direction)) << radius;
    EXPECT_GT(camera.NearPlane(), 0.0);
  }
}

TEST(ViewCameraTest, FramingASphereAtTheEndOfTheDoubleRangeStaysFinite) {
  ViewCamera camera;
  // At about 2.92 radii the distance for 1e300 still fits in a double. For 1.4e308 it would be
  // about 4.1e308, past the largest double of about 1.8e308, so the distance has to be limited.
  for (const double radius : {1e300, 1.4e308, std::numeric_limits<double>::max()}) {
    camera.Frame({1e307, -1e307, 0}, radius);
    EXPECT_TRUE(std::isfinite(camera.Distance())) << radius;
    EXPECT_TRUE(std::isfinite(camera.FarPlane())) << radius;
    EXPECT_TRUE(scene::IsFinite(camera.Eye())) << radius;
    scene::Vec3 origin;
    scene::Vec3 direction;
    camera.WorldRay(0, 0, origin, direction);
    EXPECT_TRUE(scene::IsFinite(origin)) << radius;
    EXPECT_TRUE(scene::IsFinite(direction)) << radius;
    double x = 0.0;
    double y = 0.0;
    ASSERT_TRUE(camera.Project(camera.Target(), x, y)) << radius;
    EXPECT_NEAR(x, camera.Width() / 2.0, 1e-6) << radius;
    EXPECT_NEAR(y, camera.Height() / 2.0, 1e-6) << radius;
  }
}

struct StandardViewCase {
  const char* name;
  StandardView view;
  scene::Vec3 eyeSide;  // where the eye lies from the target
};

void PrintTo(const StandardViewCase& c, std::ostream* os) { *os << c.name; }

class StandardViewTest : public testing::TestWithParam<StandardViewCase> {};

TEST_P(StandardViewTest, LooksFromItsSideAtTheSameTargetAndDistance) {
  ViewCamera camera;
  camera.Frame({1, -2, 3}, 4);
  const double distance = camera.Distance();
  double azimuth = 0.0;
  double elevation = 0.0;
  StandardViewAngles(GetParam().view, azimuth, elevation);
  camera.SetOrbit(azimuth, elevation);
  // Divided by the distance, the offset of the eye has length 1 and can be compared with eyeSide,
  // which must therefore be a unit vector.
  const scene::Vec3 side = (camera.Eye() - camera.Target()) * (1.0 / distance);
  EXPECT_NEAR(scene::Length(side - GetParam().eyeSide), 0.0, kTolerance);
  EXPECT_NEAR(scene::Length(camera.Up()), 1.0, kTolerance);
  EXPECT_NEAR(scene::Dot(camera.Up(), camera.Forward()), 0.0, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Views, StandardViewTest,
                         testing::Values(StandardViewCase{"Front", StandardView::Front, {0, 0, 1}},
                                         StandardViewCase{"Back", StandardView::Back, {0, 0, -1}},
                                         StandardViewCase{"Right", StandardView::Right, {1, 0, 0}},
                                         StandardViewCase{"Left", StandardView::Left, {-1, 0, 0}},
                                         StandardViewCase{"Top", StandardView::Top, {0, 1, 0}},
                                         StandardViewCase{"Bottom", StandardView::Bottom, {0, -1, 0}}),
                         [](const testing::TestParamInfo<StandardViewCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ViewCameraTest, OrbitingAboutAPivotKeepsItAtItsPixelAndTheDistance) {
  ViewCamera camera;
  camera.Frame({0, 0, 0}, 10);
  camera.SetOrbit(15, 10);
  // Off the view axis on purpose: a pivot in the middle of the view would stay there under a plain
  // orbit about the target too.
  const scene::Vec3 pivot{3, 4, 8};
  double x0 = 0.0, y0 = 0.0;
  ASSERT_TRUE(camera.Project(pivot, x0, y0));
  const double distance = camera.Distance();
  // The angles are the new orbit itself, not steps added to the old 15 and 10, as the checks on
  // azimuth and elevation below show.
  camera.OrbitAbout(pivot, 55, -30);
  double x1 = 0.0, y1 = 0.0;
  ASSERT_TRUE(camera.Project(pivot, x1, y1));
  EXPECT_NEAR(x1, x0, 1e-9);
  EXPECT_NEAR(y1, y0, 1e-9);
  EXPECT_EQ(camera.Distance(), distance);
  EXPECT_EQ(camera.AzimuthDegrees(), 55);
  EXPECT_EQ(camera.ElevationDegrees(), -30);
  EXPECT_GT(scene::Length(camera.Target()), 1.0) << "the target turned about the pivot";
  // The eye keeps its distance to the pivot.
  camera.OrbitAbout(pivot, 15, 10);
  // Going back to the first angles brings the target back to the origin, so turning about a pivot
  // does not make the view drift.
  EXPECT_NEAR(scene::Length(camera.Target()), 0.0, 1e-9);
  const CameraPose before = camera.Pose();
  camera.OrbitAbout({NAN, 0, 0}, 20, 20);
  camera.OrbitAbout(pivot, INFINITY, 20);
  // A bad pivot or angle leaves the whole pose alone, unlike SetOrbit, which puts 0 in place of a
  // bad angle.
  EXPECT_EQ(camera.Pose(), before);
}

TEST(ViewCameraTest, ZoomingTowardsAPointKeepsItAtItsPixelAndScalesTheDistance) {
  ViewCamera camera;
  camera.Frame({0, 0, 0}, 10);
  const scene::Vec3 point{6, -3, 7};
  double x0 = 0.0, y0 = 0.0;
  ASSERT_TRUE(camera.Project(point, x0, y0));
  const double distance = camera.Distance();
  const double eyeToPoint = scene::Length(point - camera.Eye());
  // A factor of 0.5 halves the way from the eye to the point as well as the distance to the
  // target. The eye moves straight along its line to the point, which is why the point keeps its
  // pixel.
  camera.ZoomTowards(point, 0.5);
  double x1 = 0.0, y1 = 0.0;
  ASSERT_TRUE(camera.Project(point, x1, y1));
  EXPECT_NEAR(x1, x0, 1e-9);
  EXPECT_NEAR(y1, y0, 1e-9);
  EXPECT_DOUBLE_EQ(camera.Distance(), distance * 0.5);
  EXPECT_NEAR(scene::Length(point - camera.Eye()), eyeToPoint * 0.5, 1e-9);
  const CameraPose before = camera.Pose();
  // A factor must be finite and above zero; with any of these the pose stays as it was.
  for (const double bad : {0.0, -1.0, double(INFINITY), double(NAN)}) camera.ZoomTowards(point, bad);
  camera.ZoomTowards({0, NAN, 0}, 0.5);
  EXPECT_EQ(camera.Pose(), before);
}

TEST(ViewCameraTest, FittingThePlanesToTheFramedSphereGivesTheFramedPlanesExactly) {
  for (const double radius : {0.37, 10.0, 193.0, 4e5}) {
    ViewCamera camera(ViewCameraOptions{1280, 800, 40.0});
    // Sevenths and thirds have no exact binary form, so a sum done in another order than in Frame
    // would be likely to differ in the last bits and fail the exact comparison.
    const scene::Vec3 centre{radius * 0.3, -radius / 7.0, 1.0 / 3.0};
    camera.Frame(centre, radius);
    const CameraPose framed = camera.Pose();
    camera.FitClipPlanes(centre, radius);
    EXPECT_EQ(camera.Pose(), framed) << radius;
    // Orbited, the sphere still lies between the planes.
    camera.SetOrbit(40, 25);
    camera.FitClipPlanes(centre, radius);
    const double depth = scene::Dot(centre - camera.Eye(), camera.Forward());
    EXPECT_LT(camera.NearPlane(), depth - radius);
    EXPECT_GT(camera.FarPlane(), depth + radius);
  }
}

// The expected values follow 10 to the power of travel over view height: -400 of 800 gives
// 10^-0.5, about 0.316, and 10 of 800 gives about 1.029. Equal travel there and back multiplies to
// 1, so the camera returns to where it was.
TEST(ViewCameraTest, ADollyIsProportionalToTheDistanceTenfoldPerViewHeight) {
  EXPECT_EQ(DollyFactor(0, 800), 1.0);
  EXPECT_NEAR(DollyFactor(800, 800), 10.0, 1e-12);
  EXPECT_NEAR(DollyFactor(-400, 800), 1.0 / std::sqrt(10.0), 1e-12);
  EXPECT_NEAR(DollyFactor(80, 800) * DollyFactor(-80, 800), 1.0, 1e-12);
  // Ten pixels of travel in an 800-pixel view move the camera by under 3% of its distance.
  EXPECT_LT(DollyFactor(10, 800), 1.03);
  // Travel that is not a number, or a view without height, gives the factor 1, which leaves the
  // distance unchanged.
  EXPECT_EQ(DollyFactor(NAN, 800), 1.0);
  EXPECT_EQ(DollyFactor(10, 0), 1.0);
}

TEST(ViewCameraTest, TheSurfacePointUnderAPixelIsTheNearestHitOfItsRay) {
  scene::Scene scene;
  const std::shared_ptr<scene::SceneObject> sphere = scene.AddObject("sphere", scene::MakeIcosphere(10.0, 4));
  ViewCamera camera;
  camera.Frame({0, 0, 0}, 10);
  const std::optional<scene::Vec3> front = SurfacePointAt(camera, scene, 400, 300);
  ASSERT_TRUE(front.has_value());
  // The icosphere's triangles are flat between corners on the sphere, so a hit can lie slightly
  // inside the radius of 10.
  EXPECT_NEAR(front->z, 10.0, 0.05);
  EXPECT_NEAR(front->x, 0.0, 1e-9);
  EXPECT_FALSE(SurfacePointAt(camera, scene, 2, 2).has_value()) << "the corner of the view shows no mesh";
  // A moved object is hit where it is in the world.
  sphere->transform.translation = {0, 0, -5};
  const std::optional<scene::Vec3> moved = SurfacePointAt(camera, scene, 400, 300);
  // The front of the sphere was at z = 10 and the object moved by -5, so the hit is expected near
  // 5.
  ASSERT_TRUE(moved.has_value());
  EXPECT_NEAR(moved->z, 5.0, 0.05);
  // With no surface, the point at the target's depth.
  const scene::Vec3 none = PointAtTargetDepth(camera, 400, 300);
  // The middle of the view at the target's depth is the target itself, here the origin.
  EXPECT_NEAR(scene::Length(none), 0.0, 1e-9);
  // A pixel no window reports meets nothing and zooms to the target.
  EXPECT_FALSE(SurfacePointAt(camera, scene, NAN, 300).has_value());
  EXPECT_EQ(PointAtTargetDepth(camera, 400, INFINITY), camera.Target());
}

TEST(ViewCameraTest, RejectsEmptyViewsAndImpossibleFieldsOfView) {
  EXPECT_THROW(ViewCamera(ViewCameraOptions{0, 600, 40}), std::invalid_argument);
  EXPECT_THROW(ViewCamera(ViewCameraOptions{800, -1, 40}), std::invalid_argument);
  EXPECT_THROW(ViewCamera(ViewCameraOptions{800, 600, 0}), std::invalid_argument);
  // The limits are exclusive: at 180 degrees the half angle is 90, whose tangent has no finite
  // value.
  EXPECT_THROW(ViewCamera(ViewCameraOptions{800, 600, 180}), std::invalid_argument);
  // Every ordered comparison with NaN is false, so a test for being too small or too large would
  // let it through; the check must ask for a value inside the range.
  EXPECT_THROW(ViewCamera(ViewCameraOptions{800, 600, NAN}), std::invalid_argument);
}

}  // namespace
}  // namespace runtime
