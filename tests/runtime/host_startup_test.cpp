// HostStartup: the shared start-up, through the built plug-in and meshes read from files.
#include "host_startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "host_api.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "script_recorder.h"
#include "test_files.h"

namespace runtime {
namespace {

using testfiles::ScratchFolder;
using ::testing::HasSubstr;

// Fixture for tests that go through the host's global state. The host is reset before and after
// each test, and a HostStartup made in a test body is a local, so it is destroyed before TearDown
// resets the host. Tests build their options with Options(), write meshes into the scratch folder,
// and use StrokeChanges() as the proof that a started tool really sculpts.
class HostStartupTest : public testing::Test {
 protected:
  void SetUp() override { XSI::host::ResetHost(); }
  void TearDown() override { XSI::host::ResetHost(); }

  // An empty meshPath selects the built-in icosphere; the plug-in path comes from the build, so
  // tests load the real plug-in unless they replace it.
  StartupOptions Options(const std::string& meshPath = "") const {
    StartupOptions options;
    options.pluginPath = DABWRIGHT_PLUGIN_PATH;
    options.meshPath = meshPath;
    return options;
  }
  std::string MeshFile(const std::string& name, const scene::Mesh& mesh) const {
    const std::string path = dir.File(name);
    scene::WriteObj(mesh, path);
    return path;
  }
  // A plain left stroke across the middle of the view; true when it changed the mesh.
  static bool StrokeChanges(HostStartup& host) {
    // The version is read before the stroke and compared afterwards, so an edit counts however
    // small it is. In an 800 pixel wide view the press is at x = 380 and the eight drags of 5
    // pixels end at 420, which is also where the button is released.
    const std::uint64_t version = host.Mesh()->Version();
    ToolSession& session = host.Session();
    const int x = host.Camera().Width() / 2;
    const int y = host.Camera().Height() / 2;
    session.MouseMove(x - 20, y);
    session.MouseDown(MouseButton::Left, x - 20, y);
    for (int step = 1; step <= 8; ++step) session.MouseDrag(x - 20 + 5 * step, y);
    session.MouseUp(x + 20, y);
    return host.Mesh()->Version() != version;
  }

  ScratchFolder dir{"host_startup"};
};

TEST_F(HostStartupTest, StartsTheToolOnTheBuiltInIcosphereSelectedAndFramed) {
  HostStartup host(Options());
  // An icosphere whose icosahedron edges are cut into f parts has 10 * f * f + 2 points; 40962 is
  // f = 64.
  EXPECT_EQ(host.Mesh()->PointCount(), 40962u);
  EXPECT_EQ(host.Object()->name, "icosphere");
  EXPECT_EQ(host.Object()->mesh, host.Mesh());
  const scene::Scene& scene = XSI::host::GetScene();
  ASSERT_EQ(scene.Selection().size(), 1u);
  EXPECT_EQ(scene.Selection()[0], host.Object());
  EXPECT_EQ(host.ToolName(), "Dabwright");
  EXPECT_TRUE(host.Session().IsRunning());
  EXPECT_EQ(host.Camera().Width(), 800);
  EXPECT_EQ(host.Camera().Height(), 600);
  EXPECT_EQ(host.Camera().VerticalFovDegrees(), 40.0);
  EXPECT_NEAR(scene::Length(host.Camera().Target()), 0.0, 1e-9);
  // The sphere (radius 10) fills the view's height: it is seen at 20 degrees off the axis.
  EXPECT_NEAR(10.0 / host.Camera().Distance(), std::sin(20.0 * M_PI / 180.0), 1e-6);
  EXPECT_TRUE(host.Warnings().empty());
  EXPECT_TRUE(StrokeChanges(host));
}

TEST_F(HostStartupTest, StartToolLaterAndRestartBothRunTheToolAgain) {
  StartupOptions options = Options();
  // With startTool off the constructor still loads the plug-in and the mesh and creates a session,
  // but leaves it not running until StartTool().
  options.startTool = false;
  HostStartup host(options);
  EXPECT_FALSE(host.Session().IsRunning());
  host.StartTool();
  EXPECT_TRUE(host.Session().IsRunning());
  host.RestartTool();
  EXPECT_TRUE(host.Session().IsRunning());
  // Running alone would not prove a full restart: the tool must also have put its user data in
  // place again, and the stroke below must reach the mesh.
  EXPECT_NE(host.Session().UserDataPointer(), nullptr);
  EXPECT_TRUE(StrokeChanges(host));
}

struct FailureCase {
  const char* name;
  std::string meshFile;    // in the scratch folder; empty: the built-in mesh
  std::string meshText;    // written there first unless empty
  std::string pluginPath;  // empty: the built plug-in
  StartupFailure failure;
  // Text that must occur somewhere in the exception's message; a full path here demands the whole
  // path, a bare file name only that part.
  std::string says;
};

TEST_F(HostStartupTest, EachFailureIsTypedAndNamesItsFile) {
  testfiles::WriteText(dir.File("not_a_library.so"), "text");
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir.File("folder.obj"))));
  const std::vector<FailureCase> cases = {
      {"missing mesh", "absent.obj", "", "", StartupFailure::Mesh, dir.File("absent.obj")},
      {"folder as mesh", "folder.obj", "", "", StartupFailure::Mesh, "it is a folder, not a regular file"},
      {"bad mesh", "bad.obj", "v 0 0 0\nf 1 2 3\n", "", StartupFailure::Mesh, "bad.obj"},
      {"no polygons", "points.obj", "v 0 0 0\nv 1 0 0\n", "", StartupFailure::Mesh, "no polygons"},
      {"missing plug-in", "", "", dir.File("absent.so"), StartupFailure::Plugin, "absent.so"},
      {"text as plug-in", "", "", dir.File("not_a_library.so"), StartupFailure::Plugin, "not_a_library.so"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartupOptions options = Options();
    // Writing depends on meshText but the path on meshFile, so the missing file and the folder
    // still reach the loader without being created or overwritten. In the plug-in cases both are
    // empty, which leaves the built-in mesh and makes the plug-in the only possible cause of
    // failure.
    if (!c.meshText.empty()) testfiles::WriteText(dir.File(c.meshFile), c.meshText);
    if (!c.meshFile.empty()) options.meshPath = dir.File(c.meshFile);
    if (!c.pluginPath.empty()) options.pluginPath = c.pluginPath;
    try {
      HostStartup host(options);
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "started";
    } catch (const StartupError& e) {
      EXPECT_EQ(e.Failure(), c.failure);
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
    // SetUp runs once per test, not once per case, so whatever a failed start left in the host is
    // cleared here before the next case.
    XSI::host::ResetHost();
  }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. That query stands in a
// nested #if because a preprocessor without __has_feature cannot parse the call, even behind a
// defined() check in the same condition.
#define DABWRIGHT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DABWRIGHT_UNDER_ASAN 1
#endif
#endif

// The load runs in a forked child because the address-space limit would otherwise stay in force
// for the whole test program. The child reports its outcome only through its exit code, which the
// parent translates in the last expectation.
TEST_F(HostStartupTest, AMeshFileTooLargeForTheMemoryAtHandFailsWithAMessageNotBadAlloc) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no address-space limit a test can set on a child process";
#elif defined(DABWRIGHT_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
#else
  // Sparse: 768 MiB of nothing on disk, more than the 384 MiB of address space the child may use.
  const std::string path = dir.File("large.obj");
  // truncate() needs an existing file, so an empty one is created first and then extended to 768
  // << 20 = 805306368 bytes without writing data.
  testfiles::WriteText(path, "");
  ASSERT_EQ(::truncate(path.c_str(), 768ll << 20), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Soft and hard limit are both 384 << 20 = 402653184 bytes, half the file's size, so the
    // file's contents cannot be held in memory at once.
    const rlimit limit{384ull << 20, 384ull << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      // Success requires a StartupError of kind Mesh whose message begins with the path and a
      // colon; rfind with position 0 is a prefix test. An escaping std::bad_alloc lands in the
      // catch-all and gives 4. Each way out uses _exit, so the child runs neither the exit
      // handlers nor the stream flushes it inherited from the test program.
      LoadMeshOrDefault(path);
      ::_exit(1);
    } catch (const StartupError& e) {
      ::_exit(e.Failure() == StartupFailure::Mesh && std::string(e.what()).rfind(path + ": ", 0) == 0 ? 0
                                                                                                      : 2);
    } catch (...) {
      ::_exit(4);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: loaded, 2: a message not naming the file, 3: no limit, 4: another exception";
#endif
}

TEST_F(HostStartupTest, OpenMeshSwapsTheSculptTargetAndABadFileKeepsTheCurrentOne) {
  HostStartup host(Options());
  // Held from before the swap, so the comparisons below can tell a replaced mesh from a replaced
  // object.
  const std::shared_ptr<scene::SceneObject> object = host.Object();
  // 20 by 20 cells have 21 by 21 = 441 points, a count that cannot be confused with the built-in
  // sphere's.
  const std::string grid = MeshFile("grid.obj", *scene::MakeQuadGrid(20, 20, 1.0));
  host.OpenMesh(grid);
  EXPECT_EQ(host.Mesh()->PointCount(), 21u * 21u);
  EXPECT_EQ(host.Object(), object) << "one object, its mesh replaced";
  EXPECT_EQ(host.Object()->name, "grid");
  EXPECT_EQ(host.MeshPath(), grid);
  EXPECT_EQ(XSI::host::GetScene().Objects().size(), 1u);
  EXPECT_EQ(XSI::host::GetScene().Selection()[0], object);
  EXPECT_NEAR(scene::Length(host.Camera().Target()), 0.0, 1e-9);
  EXPECT_TRUE(host.Session().IsRunning());
  EXPECT_TRUE(StrokeChanges(host)) << "the restarted tool sculpts the new mesh";

  const std::shared_ptr<scene::Mesh> kept = host.Mesh();
  // This is a copy, not a reference: the same mesh pointer after the failed open would not reveal
  // that its points had been altered in place.
  const std::vector<scene::Vec3> positions = kept->Positions();
  // A vertex with two coordinates cannot be read. The failed open must leave the mesh, its path
  // and the running tool as they were.
  testfiles::WriteText(dir.File("bad.obj"), "v 1 2\n");
  EXPECT_THROW(host.OpenMesh(dir.File("bad.obj")), StartupError);
  EXPECT_EQ(host.Mesh(), kept);
  EXPECT_EQ(host.Mesh()->Positions(), positions);
  EXPECT_EQ(host.MeshPath(), grid);
  EXPECT_TRUE(host.Session().IsRunning());
}

struct ReachCase {
  const char* name;
  // A factory rather than a mesh, so the mesh is built when its test runs and not while the test
  // program registers its cases.
  std::function<std::shared_ptr<scene::Mesh>()> mesh;
  bool warns;
  const char* size;  // how the warning names the mesh's size
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it the report would show the struct's raw bytes.
void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.name; }

class ReachWarningTest : public HostStartupTest, public testing::WithParamInterface<ReachCase> {};

TEST_P(ReachWarningTest, WarnsOnceWhenTheFramedMeshLiesPartlyBeyondTheToolsReach) {
  HostStartup host(Options(MeshFile("mesh.obj", *GetParam().mesh())));
  if (!GetParam().warns) {
    // The streamed message is evaluated only when the expectation fails, that is when a warning
    // exists, so front() is not called on an empty list.
    EXPECT_TRUE(host.Warnings().empty()) << host.Warnings().front();
    EXPECT_TRUE(StrokeChanges(host));
    return;
  }
  // An ASSERT, because the lines below index the first warning.
  ASSERT_EQ(host.Warnings().size(), 1u);
  EXPECT_THAT(host.Warnings()[0], HasSubstr(std::string("the mesh is ") + GetParam().size + " units across"));
  EXPECT_THAT(host.Warnings()[0], HasSubstr("the tool reaches only 50 units"));
}

// The expected sizes are full widths: a radius of 100 gives 200, and 12 cells of 10 units give
// 120. The last argument turns each case's name into part of the test name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Meshes, ReachWarningTest,
    testing::Values(ReachCase{"SphereOfRadius10", [] { return scene::MakeIcosphere(10.0, 3); }, false, ""},
                    // Its front is reached, its outer parts 100 units behind the near plane are not.
                    ReachCase{"SphereOfRadius100", [] { return scene::MakeIcosphere(100.0, 3); }, true,
                              "200"},
                    // A flat grid is framed by its bounding sphere: the plane lies 60 units away.
                    ReachCase{"GridOf120", [] { return scene::MakeQuadGrid(12, 12, 10.0); }, true, "120"}),
    [](const testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

TEST(SurveyReachTest, AMeshNearTheEndOfTheDoubleRangeIsBeyondReach) {
  scene::Scene scene;
  // Four cells of 4e307 span 1.6e308, just under the largest double of about 1.8e308. Squaring
  // such lengths overflows to infinity, yet the survey must still report a finite distance.
  scene.AddObject("huge", scene::MakeQuadGrid(4, 4, 4e307));
  ViewCamera camera;
  ASSERT_TRUE(FrameCameraOnScene(camera, scene));
  const ReachSurvey survey = SurveyReach(camera, scene);
  EXPECT_TRUE(std::isfinite(survey.farthestHit));
  EXPECT_TRUE(survey.beyondReach);
  EXPECT_THAT(ReachWarning(survey), HasSubstr("the tool reaches only 50 units")) << ReachWarning(survey);
}

TEST(SurveyReachTest, AFlatMeshIsMeasuredToItsFarthestCorner) {
  scene::Scene scene;
  const auto grid = scene::MakeQuadGrid(12, 12, 10.0);
  scene.AddObject("grid", grid);
  ViewCamera camera;
  ASSERT_TRUE(FrameCameraOnScene(camera, scene));
  // Facing the camera, every corner lies as far from the near plane as the others.
  const scene::Vec3 corner = grid->Positions().front();
  double x = 0.0;
  double y = 0.0;
  // Projecting the corner and casting a ray back through the same pixel gives the ray's starting
  // point for that corner, so the expected distance is measured independently of SurveyReach.
  ASSERT_TRUE(camera.Project(corner, x, y));
  scene::Vec3 origin;
  scene::Vec3 direction;
  camera.WorldRay(x, y, origin, direction);
  const double cornerDistance = scene::Length(corner - origin);
  const ReachSurvey survey = SurveyReach(camera, scene);
  // The bounds are uneven on purpose: the survey may exceed the corner's distance by rounding
  // only, but may fall short of it by up to one part in ten thousand.
  EXPECT_LE(survey.farthestHit, cornerDistance * (1 + 1e-9));
  EXPECT_GT(survey.farthestHit, cornerDistance * (1 - 1e-4));
}

TEST(SurveyReachTest, MeasuresTheVisibleSurfaceFromTheNearPlane) {
  scene::Scene scene;
  scene.AddObject("sphere", scene::MakeIcosphere(10.0, 4));
  ViewCamera camera;
  ASSERT_TRUE(FrameCameraOnScene(camera, scene));
  const ReachSurvey survey = SurveyReach(camera, scene);
  EXPECT_FALSE(survey.beyondReach);
  EXPECT_GT(survey.farthestHit, 0.0);
  EXPECT_LT(survey.farthestHit, 12.0) << "the visible half of a radius-10 sphere";
  EXPECT_NEAR(survey.size.x, 20.0, 1e-9);
  // The optional third argument replaces the tool's reach. With half the measured distance as the
  // reach, the same sphere must count as beyond it.
  EXPECT_TRUE(SurveyReach(camera, scene, survey.farthestHit / 2).beyondReach);
  EXPECT_EQ(ReachWarning(survey), "");

  scene::Scene empty;
  // With nothing to frame, the camera call returns false, and a survey of the empty scene reports
  // nothing out of reach.
  EXPECT_FALSE(FrameCameraOnScene(camera, empty));
  EXPECT_FALSE(SurveyReach(camera, empty).beyondReach);
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

TEST_F(HostStartupTest, AnIcosphereNameMakesTheSmallestIcosphereWithAtLeastThatManyPoints) {
  struct Case {
    const char* name;
    std::size_t points;
  };
  // Point counts follow 10 * f * f + 2. For 1000, f = 9 gives 812 and f = 10 gives 1002; for 250k,
  // f = 158 gives 249642, still too few, and f = 159 gives 252812. Requests below 12 get the plain
  // icosahedron.
  for (const Case c : {Case{"icosphere:1000", 1002}, Case{"icosphere:12", 12}, Case{"icosphere:1", 12},
                       Case{"icosphere:250k", 252812}}) {
    SCOPED_TRACE(c.name);
    XSI::host::ResetHost();
    HostStartup host(Options(c.name));
    EXPECT_EQ(host.Mesh()->PointCount(), c.points);
    EXPECT_EQ(host.Object()->name, "icosphere");
    EXPECT_EQ(host.MeshSource(), nullptr) << "a generated mesh has no file to write back";
    EXPECT_TRUE(host.Warnings().empty());
    // (The icosahedron's corners lie farther apart than the brush reaches from a face.)
    if (c.points > 12) {
      EXPECT_TRUE(StrokeChanges(host));
    }
  }
  EXPECT_TRUE(IsGeneratedMeshName("icosphere:5"));
  // The name must start with the prefix, so a leading "./" lets a file that is really called this
  // be opened as a file.
  EXPECT_FALSE(IsGeneratedMeshName("./icosphere:5"));
  EXPECT_FALSE(IsGeneratedMeshName("sphere.obj"));
}

TEST_F(HostStartupTest, ABadIcosphereNameIsRefusedNamingTheValue) {
  // These cover a missing number, text, zero, a sign, trailing characters, a fraction and counts
  // that are too large. The last value has 20 digits and exceeds even an unsigned 64-bit integer,
  // so a parser that wrapped around would be noticed.
  for (const char* name :
       {"icosphere:", "icosphere:abc", "icosphere:0", "icosphere:-5", "icosphere:12x", "icosphere:1.5",
        "icosphere:200M", "icosphere:100000001", "icosphere:99999999999999999999"}) {
    SCOPED_TRACE(name);
    try {
      LoadMeshOrDefault(name);
      FAIL() << "made a mesh";
    } catch (const StartupError& e) {
      EXPECT_EQ(e.Failure(), StartupFailure::Mesh);
      // "icosphere:" is 10 characters long, so this is the part after the colon, and empty for the
      // first name.
      const std::string value = std::string(name).substr(10);
      EXPECT_THAT(e.what(), HasSubstr(std::string(name) + ": expected icosphere:N"));
      EXPECT_THAT(e.what(), HasSubstr("got '" + value + "'"));
    }
  }
}

TEST_F(HostStartupTest, AScaledMeshIsTheFilesTimesTheScaleAndAnyMeshCanBeScaled) {
  // A radius of one third gives coordinates that are not short decimals, so lost digits in the
  // file or in the scaling would show.
  const std::string path = MeshFile("sphere.obj", *scene::MakeIcosphere(1.0 / 3.0, 3));
  const std::shared_ptr<scene::Mesh> plain = LoadMeshOrDefault(path);
  const scene::ObjFile scaled = LoadMeshFileOrDefault(path, 7.3);
  EXPECT_EQ(scaled.source->scale, 7.3);
  for (std::size_t i = 0; i < plain->PointCount(); ++i) {
    // The comparison is exact: scaling must be one multiplication of the value read, with no
    // rounding in between.
    ASSERT_EQ(scaled.mesh->Positions()[i], plain->Positions()[i] * 7.3) << i;
  }
  scene::Vec3 lo, hi;
  LoadMeshOrDefault("", 2.0)->Bounds(lo, hi);
  EXPECT_NEAR(hi.x, 20.0, 1e-9) << "the built-in sphere at scale 2";
  LoadMeshOrDefault("icosphere:100", 0.5)->Bounds(lo, hi);
  EXPECT_NEAR(hi.x, 5.0, 1e-9);
  // NaN needs its own case because it compares false with everything, so a check for scale <= 0
  // alone would let it pass.
  for (const double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    EXPECT_THROW(LoadMeshOrDefault(path, bad), StartupError) << bad;
  }
}

TEST(ParseMeshScaleTest, ReadsAPositiveFiniteNumberAndNamesAnythingElse) {
  EXPECT_EQ(ParseMeshScale("0.081"), 0.081);
  EXPECT_EQ(ParseMeshScale("10"), 10.0);
  EXPECT_EQ(ParseMeshScale("2.5e-3"), 2.5e-3);
  // Several of these would satisfy strtod, which accepts "nan" and "inf" and skips leading blanks;
  // "1e400" is well formed but too large for a double.
  for (const char* bad : {"", "0", "-1", "abc", "1x", "nan", "inf", "1e400", " 2"}) {
    try {
      ParseMeshScale(bad);
      FAIL() << bad;
    } catch (const StartupError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("got '") + bad + "'"));
    }
  }
}

TEST_F(HostStartupTest, AMeshBeyondReachIsProposedTheScaleThatBringsItWithinReach) {
  // 190 units across, as a file in millimetres might be; framed, its plane lies beyond reach.
  const std::string path = MeshFile("wide.obj", *scene::MakeQuadGrid(19, 19, 10.0));
  HostStartup far(Options(path));
  ASSERT_EQ(far.Warnings().size(), 1u);
  const double proposed = far.ProposedMeshScale();
  // The grid's half side is 95, so its bounding sphere has radius 95 * sqrt(2), about 134.35, and
  // bringing that to 10 needs a scale of about 0.0744. The tolerance leaves room for a proposal
  // rounded to a few digits.
  EXPECT_NEAR(proposed, 10.0 / (95.0 * std::sqrt(2.0)), 0.0005);
  EXPECT_THAT(far.Warnings()[0], HasSubstr("opened at scale " + ShortestText(proposed) + " (--scale " +
                                           ShortestText(proposed) + ") its bounding sphere's radius is 10"));
  EXPECT_EQ(far.ProposedScaleReason(), far.Warnings()[0]);
  EXPECT_FALSE(StrokeChanges(far)) << "out of reach at scale 1";

  far.OpenMesh(path, proposed);
  EXPECT_EQ(far.MeshScale(), proposed);
  EXPECT_TRUE(far.Warnings().empty());
  // Zero means that no scale is proposed.
  EXPECT_EQ(far.ProposedMeshScale(), 0.0);
  EXPECT_TRUE(StrokeChanges(far));
}

TEST_F(HostStartupTest, AMeshInsideTheStartingBrushIsProposedAScaleWithoutAWarning) {
  const std::string path = MeshFile("small.obj", *scene::MakeIcosphere(0.8, 3));
  HostStartup small(Options(path));
  EXPECT_TRUE(small.Warnings().empty());
  // 10 / 0.8 = 12.5 brings the sphere to radius 10. At 0.8 it lies within the starting brush's
  // radius of 2 but also within reach, so there is a proposal with a reason and no warning.
  EXPECT_EQ(small.ProposedMeshScale(), 12.5);
  EXPECT_THAT(small.ProposedScaleReason(), HasSubstr("inside the tool's starting brush (radius 2)"));
  EXPECT_THAT(small.ProposedScaleReason(), HasSubstr("opened at scale 12.5"));
}

}  // namespace
}  // namespace runtime
