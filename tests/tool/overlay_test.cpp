// The brush overlay drawn by the built plug-in into a real headless OpenGL context (read back in
// feedback mode, and as pixels of a whole rendered frame).
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gl_context.h"
#include "host_api.h"
#include "instance/brush_state.h"
#include "mesh.h"
#include "mesh_generators.h"
#include "plugin_library.h"
#include "tool_session.h"
#include "view_camera.h"

namespace {

using scene::Vec3;

using dabwright::kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// --------------------------------------------------------------------------- feedback capture

struct FeedbackVertex {
  Vec3 position;  // world = window for the fixture's orthographic view
  // Red, green, blue, alpha as GL returned them. The colour helpers below compare the first three
  // and ignore alpha.
  float colour[4] = {};
};

// One entry of the feedback stream. The token decides how many vertices follow: one for a point or
// bitmap, two for a line, a stored count for a polygon, none for a pass-through marker.
struct FeedbackPrimitive {
  GLenum token = 0;
  std::vector<FeedbackVertex> vertices;
};

struct Capture {
  // What Draw returned, kept apart from the primitives because several tests expect success with
  // nothing drawn.
  XSI::CStatus status;
  std::vector<FeedbackPrimitive> primitives;
  bool allFinite = true;  // every value GL handed back is a finite number
};

// A closed run of joined line segments, as GL_LINE_LOOP comes back.
struct Loop {
  std::vector<FeedbackVertex> vertices;  // the first vertex of each segment
  // Rewritten for each segment added, so the final value says whether the last segment ends on the
  // first vertex.
  bool closed = false;
};

// The fixture's projection maps world z in [-kDepthReach, kDepthReach] to depth [1, 0].
constexpr double kDepthReach = 100.0;
// Used both as the context's size in pixels and as the width of the orthographic volume. The two
// must match, or world x and y stop being window pixels.
constexpr int kView = 128;

// Walks the flat float stream, where count is the number of values GL wrote. A negative count,
// GL's sign of overflow, skips the loop and gives an empty list. The allFinite flag is only
// cleared here, so the caller must pass it in as true.
std::vector<FeedbackPrimitive> ParseFeedback(const std::vector<GLfloat>& buffer, GLint count,
                                             bool& allFinite) {
  std::vector<FeedbackPrimitive> out;
  GLint i = 0;
  // A GL_3D_COLOR vertex is seven floats: x, y, depth, then four colour components. The lambda
  // reads one at i and moves i past it, so successive calls read successive vertices.
  auto readVertex = [&]() {
    FeedbackVertex v;
    const double depth = buffer[i + 2];
    // Inverts the fixture's glOrtho depth mapping. World z = 6 arrives as depth 0.47, and 100 * (1
    // - 0.94) gives 6 again.
    v.position = {buffer[i], buffer[i + 1], kDepthReach * (1.0 - 2.0 * depth)};
    for (int c = 0; c < 4; ++c) v.colour[c] = buffer[i + 3 + c];
    // Checks the raw floats, alpha included, so one NaN or infinity anywhere in the vertex marks
    // the whole capture.
    for (int k = 0; k < 7; ++k) allFinite = allFinite && std::isfinite(buffer[i + k]);
    i += 7;
    return v;
  };
  while (i < count) {
    // Tokens are stored as floats in the same buffer. The increment leaves i on the first value
    // after the token.
    const GLenum token = static_cast<GLenum>(buffer[i++]);
    FeedbackPrimitive primitive;
    primitive.token = token;
    int vertexCount = 0;
    switch (token) {
      case GL_POINT_TOKEN:
      case GL_BITMAP_TOKEN:
      case GL_DRAW_PIXEL_TOKEN:
      case GL_COPY_PIXEL_TOKEN:
        vertexCount = 1;
        break;
      case GL_LINE_TOKEN:
      case GL_LINE_RESET_TOKEN:
        vertexCount = 2;
        break;
      case GL_POLYGON_TOKEN:
        // A polygon record carries its vertex count between the token and the vertices, so the
        // count must be consumed before readVertex runs.
        vertexCount = static_cast<int>(buffer[i++]);
        break;
      case GL_PASS_THROUGH_TOKEN:
        // A pass-through record holds a single user value and no vertices. Skipping it keeps i
        // aligned with the next token.
        ++i;
        break;
      default:
        // The length of an unknown record is unknown too, so nothing after it could be aligned.
        // The test is marked failed and the primitives read so far are returned.
        ADD_FAILURE() << "unknown feedback token " << token;
        return out;
    }
    for (int k = 0; k < vertexCount; ++k) primitive.vertices.push_back(readVertex());
    out.push_back(std::move(primitive));
  }
  return out;
}

// Keeps the drawing order, which the tests rely on: the hit point is expected at index 0 and the
// listed points after it.
std::vector<FeedbackVertex> PointsOf(const Capture& capture) {
  std::vector<FeedbackVertex> points;
  for (const auto& p : capture.primitives) {
    if (p.token == GL_POINT_TOKEN) points.push_back(p.vertices[0]);
  }
  return points;
}

// The tolerance absorbs float rounding yet stays far below the spacing of ring vertices, about 8 *
// 2 * pi / 360 = 0.14 on the inner ring. A NaN coordinate makes the comparison false.
bool SamePosition(const Vec3& a, const Vec3& b) { return scene::Length(a - b) < 1e-4; }

// Exact comparison is enough because it only asks whether two vertices were given the same colour.
// It keeps two rings apart even if one should end where the next begins.
bool SameColour(const FeedbackVertex& a, const FeedbackVertex& b) {
  return a.colour[0] == b.colour[0] && a.colour[1] == b.colour[1] && a.colour[2] == b.colour[2];
}

// Splits the line segments into runs of one colour where each segment starts where the last one
// ended. (Mesa reports the first segment of a loop as a plain line token, not a reset token.)
std::vector<Loop> LoopsOf(const Capture& capture) {
  std::vector<Loop> loops;
  // Points into the capture's own vertex lists, which stay unchanged during the loop, so the
  // pointer remains valid from one segment to the next.
  const FeedbackVertex* lastEnd = nullptr;
  for (const auto& p : capture.primitives) {
    if (p.token != GL_LINE_TOKEN && p.token != GL_LINE_RESET_TOKEN) continue;
    const bool joined = lastEnd != nullptr && p.token != GL_LINE_RESET_TOKEN &&
                        SamePosition(lastEnd->position, p.vertices[0].position) &&
                        SameColour(*lastEnd, p.vertices[0]);
    // The first segment has no predecessor and so opens a loop, which is why loops.back() below
    // has something to return.
    if (!joined) loops.emplace_back();
    Loop& loop = loops.back();
    // Storing just the start of each segment makes a closed ring of 360 segments count 360
    // vertices, not 361 with the first one repeated.
    loop.vertices.push_back(p.vertices[0]);
    loop.closed = SamePosition(p.vertices[1].position, loop.vertices[0].position);
    lastEnd = &p.vertices[1];
  }
  return loops;
}

bool LoopHasColour(const Loop& loop, float r, float g, float b) {
  for (const auto& v : loop.vertices) {
    if (v.colour[0] != r || v.colour[1] != g || v.colour[2] != b) return false;
  }
  return true;
}

// --------------------------------------------------------------------------- the fixture

// Grid point i sits at window pixel (32 + 16 (i % 5), 32 + 16 (i / 5)) at depth z = 6.
constexpr double kGridZ = 6.0;
Vec3 GridPoint(int i) { return {32.0 + 16.0 * (i % 5), 32.0 + 16.0 * (i / 5), kGridZ}; }
const Vec3 kHit = GridPoint(12);  // the centre, (64, 64, 6)
// The outer ring spans 44 to 84 in the window and, for a tilted normal, -14 to 26 in z. It must
// stay inside the 128-pixel view and the depth range, since clipped lines would come back with
// other vertices.
constexpr float kRadius = 20.0f;
constexpr float kInnerRing = 8.0f;

std::shared_ptr<scene::Mesh> WindowGrid() {
  std::vector<Vec3> points;
  // Points are added in GridPoint order, so a stroke index i in the tests means exactly
  // GridPoint(i).
  for (int i = 0; i < 25; ++i) points.push_back(GridPoint(i));
  std::vector<std::vector<std::int32_t>> quads;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      const int a = row * 5 + column;
      // Corners run anticlockwise seen from +z. For row 0, column 0 they are 0, 1, 6, 5; for the
      // last cell, 18, 19, 24, 23.
      quads.push_back({a, a + 1, a + 6, a + 5});
    }
  }
  return std::make_shared<scene::Mesh>(std::move(points), quads);
}

// The plug-in loaded by path, a running tool bound to a 5 x 5 grid laid out in window pixels,
// and a current GL context whose projection maps world x, y to window x, y one to one.
class OverlayTest : public testing::Test {
 protected:
  // Order matters: the host is emptied first, the GL context is made current before any drawing,
  // and the grid is selected before the session starts, because the tool binds to the selection at
  // that moment.
  void SetUp() override {
    XSI::host::ResetHost();
    try {
      m_gl = std::make_unique<runtime::GlContext>(kView, kView);
    } catch (const runtime::GlError& e) {
      // A machine without headless GL skips the test instead of failing it. TearDown still runs
      // afterwards, where resetting the pointers that were not filled does nothing.
      GTEST_SKIP() << "no headless OpenGL here: " << e.what();
    }
    scene::Scene& scene = XSI::host::GetScene();
    scene.SetSelection({scene.AddObject("grid", WindowGrid())});
    m_plugin = std::make_unique<runtime::PluginLibrary>(DABWRIGHT_PLUGIN_PATH);
    StartSession();
    // Confirms that the tool bound the grid and cached its 25 points. The overlay draws listed
    // points from that cache.
    ASSERT_EQ(m_state->positions.GetCount(), 25);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // glOrtho multiplies the current matrix, hence the identity just before. With a near plane of
    // -100 and a far plane of 100, z = 100 lands at depth 0 and z = -100 at depth 1.
    glOrtho(0, kView, 0, kView, -kDepthReach, kDepthReach);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  // Releases in reverse order of creation: the session calls into the plug-in, so it has to end
  // while the library is still loaded.
  void TearDown() override {
    m_session.reset();
    m_plugin.reset();
    m_gl.reset();
    XSI::host::ResetHost();
  }

  // A fresh tool instance bound to whatever is selected, with the fixture's brush: hit at the
  // grid's centre, normal facing the viewer, empty stroke lists.
  void StartSession() {
    // Ends the previous session before the next is built, so two tool instances do not overlap.
    // Its state pointer is replaced below.
    m_session.reset();
    m_session =
        std::make_unique<runtime::ToolSession>(*m_plugin, "Dabwright", runtime::ViewCamera({kView, kView}));
    ASSERT_EQ(m_session->Start().GetCode(), XSI::CStatus::OK);
    // The user data is an untyped pointer, so this cast relies on the test and the plug-in being
    // built with the same BrushState layout.
    m_state = static_cast<dabwright::BrushState*>(m_session->UserDataPointer());
    ASSERT_NE(m_state, nullptr);
    // The brush is written straight into the plug-in's state, so the drawing tests need no mouse
    // events to place it.
    m_state->radius = kRadius;
    m_state->innerRing = kInnerRing;
    SetHit(kHit);
    m_state->brushNormal.Set(0.0, 0.0, 1.0);
    SetStroke({}, {});
  }

  void SetHit(const Vec3& p) {
    m_state->hitPosition[0] = p.x;
    m_state->hitPosition[1] = p.y;
    m_state->hitPosition[2] = p.z;
    m_state->sampled = true;
  }

  // Replaces both lists. Entry n of one belongs to entry n of the other, but the lengths are not
  // checked here.
  void SetStroke(const std::vector<XSI::LONG>& indices, const std::vector<float>& distances) {
    m_state->strokeIndices.Clear();
    m_state->strokeDistances.Clear();
    for (XSI::LONG index : indices) m_state->strokeIndices.Add(index);
    for (float distance : distances) m_state->strokeDistances.Add(distance);
  }

  // Calls the tool's Draw with GL in feedback mode and returns what reached GL.
  Capture DrawAndCapture() {
    // 65536 floats leave ample room: a line takes 1 + 2 * 7 = 15 values, so two rings of 360
    // segments need 10800, and each point adds 8.
    std::vector<GLfloat> buffer(1 << 16);
    // GL requires the buffer to be set before feedback mode is entered.
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR, buffer.data());
    glRenderMode(GL_FEEDBACK);
    Capture capture;
    capture.status = m_session->Draw();
    // Leaving feedback mode returns how many values were written, or a negative number if they did
    // not fit.
    const GLint count = glRenderMode(GL_RENDER);
    EXPECT_GE(count, 0) << "the feedback buffer overflowed";
    capture.primitives = ParseFeedback(buffer, count, capture.allFinite);
    return capture;
  }

  std::unique_ptr<runtime::GlContext> m_gl;
  std::unique_ptr<runtime::PluginLibrary> m_plugin;
  std::unique_ptr<runtime::ToolSession> m_session;
  // Borrowed from the running session, not owned. StartSession must refresh it whenever the
  // session is replaced.
  dabwright::BrushState* m_state = nullptr;
};

void ExpectColour(const FeedbackVertex& v, float r, float g, float b) {
  EXPECT_FLOAT_EQ(v.colour[0], r);
  EXPECT_FLOAT_EQ(v.colour[1], g);
  EXPECT_FLOAT_EQ(v.colour[2], b);
}

// The z tolerance is wider because depth is multiplied by 200 on the way back to world units,
// which magnifies its rounding error.
void ExpectAt(const FeedbackVertex& v, const Vec3& p) {
  EXPECT_NEAR(v.position.x, p.x, 1e-4);
  EXPECT_NEAR(v.position.y, p.y, 1e-4);
  EXPECT_NEAR(v.position.z, p.z, 1e-3);
}

TEST_F(OverlayTest, DrawsTheGreenHitPointFirstThenEachListedPointColouredByItsDistance) {
  // Point 12 is listed twice: once at the centre, once a quarter of the radius out.
  SetStroke({12, 0, 24, 12}, {0.0f, kRadius, kRadius / 2, kRadius / 4});
  const Capture capture = DrawAndCapture();
  EXPECT_EQ(capture.status.GetCode(), XSI::CStatus::OK);

  ASSERT_FALSE(capture.primitives.empty());
  // no
  ASSERT_EQ(capture.primitives[0].token, static_cast<GLenum>(GL_POINT_TOKEN));
  const std::vector<FeedbackVertex> points = PointsOf(capture);
  ASSERT_EQ(points.size(), 5u);
  struct Expected {
    Vec3 at;
    float r, g, b;
  };
  // Blue is distance / radius and red is the rest: distances 0, 20, 10 and 5 with radius 20 give
  // blue 0, 1, 0.5 and 0.25. The repeated index 12 must be drawn twice, not merged.
  const Expected expected[] = {
      {kHit, 0.0f, 1.0f, 0.0f},
      {GridPoint(12), 1.0f, 0.0f, 0.0f},
      {GridPoint(0), 0.0f, 0.0f, 1.0f},
      {GridPoint(24), 0.5f, 0.0f, 0.5f},
      {GridPoint(12), 0.75f, 0.0f, 0.25f},
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    ExpectAt(points[i], expected[i].at);
    ExpectColour(points[i], expected[i].r, expected[i].g, expected[i].b);
  }
  // The rings come after every point.
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(capture.primitives[i].token, static_cast<GLenum>(GL_POINT_TOKEN));
  }
}

TEST_F(OverlayTest, EmptyStrokeListsDrawOnlyTheHitPointAndTheTwoRings) {
  const Capture capture = DrawAndCapture();
  const std::vector<FeedbackVertex> points = PointsOf(capture);
  ASSERT_EQ(points.size(), 1u);
  ExpectAt(points[0], kHit);
  ExpectColour(points[0], 0.0f, 1.0f, 0.0f);
  const std::vector<Loop> loops = LoopsOf(capture);
  ASSERT_EQ(loops.size(), 2u);
  // One point plus 360 line segments for each ring. The exact total also rules out stray
  // primitives that PointsOf and LoopsOf would ignore.
  EXPECT_EQ(capture.primitives.size(), 1u + 2u * 360u);
}

// A new binding forgets the sample; until a move samples the new mesh there is no hit to show,
// so neither the hit point (at the world origin) nor anything else is drawn.
TEST_F(OverlayTest, NothingIsDrawnAfterARebindUntilTheToolSamplesAgain) {
  scene::Scene& scene = XSI::host::GetScene();
  scene.SetSelection({scene.AddObject("other", WindowGrid())});
  ASSERT_EQ(m_session->Call("Activate").GetCode(), XSI::CStatus::OK);
  Capture capture = DrawAndCapture();
  EXPECT_EQ(capture.status.GetCode(), XSI::CStatus::OK);
  EXPECT_TRUE(capture.primitives.empty());

  Vec3 centre;
  double radius = 0.0;
  ASSERT_TRUE(scene.BoundingSphere(centre, radius));
  m_session->Camera().Frame(centre, radius);
  ASSERT_EQ(m_session->MouseMove(kView / 2, kView / 2).GetCode(), XSI::CStatus::OK);
  ASSERT_GT(m_state->strokeIndices.GetCount(), 0);
  capture = DrawAndCapture();
  EXPECT_EQ(PointsOf(capture).size(), 1u + static_cast<std::size_t>(m_state->strokeIndices.GetCount()));
  EXPECT_EQ(LoopsOf(capture).size(), 2u);
}

// A tool that has never sampled draws nothing either.
TEST_F(OverlayTest, NothingIsDrawnBeforeTheFirstSample) {
  m_session.reset();
  m_session =
      std::make_unique<runtime::ToolSession>(*m_plugin, "Dabwright", runtime::ViewCamera({kView, kView}));
  ASSERT_EQ(m_session->Start().GetCode(), XSI::CStatus::OK);
  m_state = static_cast<dabwright::BrushState*>(m_session->UserDataPointer());
  EXPECT_TRUE(DrawAndCapture().primitives.empty());
}

struct FrameCase {
  const char* name;
  Vec3 normal;
  // False where the normal is so close to the up axis that rounding may decide which axis the
  // tangent comes from. The plane and radius checks still run.
  bool checkFrame;  // T and B below are the exact expected axes
  // The expected axes follow T = up x N and B = T x N, both normalised, with up along Y. N = (0,
  // 0, 1) gives T = (1, 0, 0) and B = (0, -1, 0).
  Vec3 tangent;
  Vec3 bitangent;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the
// object's raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class OverlayRingTest : public OverlayTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(OverlayRingTest, RingsAreClosedLoopsOf360VerticesInTheTangentPlaneAroundTheHit) {
  const FrameCase& c = GetParam();
  m_state->brushNormal.Set(c.normal.x, c.normal.y, c.normal.z);
  const Capture capture = DrawAndCapture();
  EXPECT_TRUE(capture.allFinite);

  const std::vector<Loop> loops = LoopsOf(capture);
  ASSERT_EQ(loops.size(), 2u);
  // The plug-in gets the normal at its given length while the check uses the unit vector, so a
  // long normal must not scale or tilt the rings.
  const Vec3 unitNormal = scene::Normalized(c.normal);
  struct Ring {
    float radius, r, g, b;
  };
  // Array order is drawing order: the red inner ring is expected first, then the blue outer one.
  const Ring rings[2] = {{kInnerRing, 1.0f, 0.0f, 0.0f}, {kRadius, 0.0f, 0.0f, 1.0f}};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "inner ring" : "outer ring");
    const Loop& loop = loops[k];
    ASSERT_EQ(loop.vertices.size(), 360u);
    EXPECT_TRUE(loop.closed);
    EXPECT_TRUE(LoopHasColour(loop, rings[k].r, rings[k].g, rings[k].b));
    for (int i = 0; i < 360; ++i) {
      const Vec3 offset = loop.vertices[i].position - kHit;
      ASSERT_NEAR(scene::Dot(offset, unitNormal), 0.0, 1e-3) << "vertex " << i << " leaves the tangent plane";
      ASSERT_NEAR(scene::Length(offset), rings[k].radius, 1e-3) << "vertex " << i;
      if (c.checkFrame) {
        // One vertex per degree, from T turning towards B.
        const double a = i * kPi / 180.0;
        // At i = 0 this is T times the radius and at i = 90 it is B times the radius, so a wrong
        // start or turning direction fails even though the circle would look the same.
        const Vec3 expected = (c.tangent * std::cos(a) + c.bitangent * std::sin(a)) * rings[k].radius;
        ASSERT_LT(scene::Length(offset - expected), 1e-3) << "vertex " << i;
      }
    }
  }
}

const double kRoot2 = std::sqrt(2.0);
// For N = (1, 1, 1), T is (1, 0, -1) / sqrt(2) and T x N is proportional to (1, -2, 1), whose
// length is sqrt(6).
const double kRoot6 = std::sqrt(6.0);

INSTANTIATE_TEST_SUITE_P(
    Normals, OverlayRingTest,
    testing::Values(
        FrameCase{"FacingTheViewer", {0, 0, 1}, true, {1, 0, 0}, {0, -1, 0}},
        FrameCase{"FacingTheViewerNotUnitLength", {0, 0, 2.5}, true, {1, 0, 0}, {0, -1, 0}},
        FrameCase{"AlongX", {1, 0, 0}, true, {0, 0, -1}, {0, -1, 0}},
        FrameCase{
            "Diagonal", {1, 1, 1}, true, {1 / kRoot2, 0, -1 / kRoot2}, {1 / kRoot6, -2 / kRoot6, 1 / kRoot6}},
        // Parallel to the up axis: the tangent comes from the X axis instead.
        FrameCase{"StraightUp", {0, 1, 0}, true, {0, 0, 1}, {-1, 0, 0}},
        FrameCase{"StraightDown", {0, -1, 0}, true, {0, 0, -1}, {-1, 0, 0}},
        FrameCase{"StraightUpNotUnitLength", {0, 5, 0}, true, {0, 0, 1}, {-1, 0, 0}},
        FrameCase{"WithinRoundingOfUp", {1e-9, 1, -1e-9}, false, {}, {}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST_F(OverlayTest, DrawsInTheHostsMatricesAndLeavesTheStackAsItWas) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslated(10.0, -5.0, 0.0);
  GLfloat before[16];
  GLint depthBefore = 0;
  glGetFloatv(GL_MODELVIEW_MATRIX, before);
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
  // Deliberately different from the 3 and 1 expected at the end, so those checks prove that the
  // overlay set the values itself.
  glPointSize(7.0f);
  glLineWidth(4.0f);

  const Capture capture = DrawAndCapture();

  // The host's translation applies to the point and, under the ring frame, to the rings.
  const Vec3 shift{10.0, -5.0, 0.0};
  const std::vector<FeedbackVertex> points = PointsOf(capture);
  ASSERT_EQ(points.size(), 1u);
  ExpectAt(points[0], kHit + shift);
  const std::vector<Loop> loops = LoopsOf(capture);
  ASSERT_EQ(loops.size(), 2u);
  ExpectAt(loops[0].vertices[0], kHit + shift + Vec3{kInnerRing, 0, 0});
  // Vertex 90 lies a quarter turn on, along B = (0, -1, 0), so the outer ring is expected at (74,
  // 39, 6).
  ExpectAt(loops[1].vertices[90], kHit + shift + Vec3{0, -kRadius, 0});

  GLfloat after[16];
  GLint depthAfter = 0;
  GLint mode = 0;
  glGetFloatv(GL_MODELVIEW_MATRIX, after);
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(depthAfter, depthBefore);
  EXPECT_EQ(mode, GL_MODELVIEW);
  // Compared exactly: the host must get back the same matrix, not one undone by an inverse
  // transform with rounding left in it.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], before[i]) << "modelview element " << i;

  // Colour, point size and line width stay as the overlay set them.
  GLfloat colour[4];
  GLfloat pointSize = 0.0f;
  GLfloat lineWidth = 0.0f;
  glGetFloatv(GL_CURRENT_COLOR, colour);
  glGetFloatv(GL_POINT_SIZE, &pointSize);
  glGetFloatv(GL_LINE_WIDTH, &lineWidth);
  // Blue remains current because the outer ring is drawn last.
  EXPECT_EQ(colour[0], 0.0f);
  EXPECT_EQ(colour[1], 0.0f);
  EXPECT_EQ(colour[2], 1.0f);
  EXPECT_EQ(pointSize, 3.0f);
  EXPECT_EQ(lineWidth, 1.0f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glPopMatrix();
}

TEST_F(OverlayTest, DrawsNothingOutsideTheActiveViewOrWhileNavigating) {
  SetStroke({12, 3}, {0.0f, 5.0f});
  struct ViewState {
    bool active, navigating;
  };
  // The three states in which nothing may be drawn. The fourth, active and not navigating, is the
  // one the drawing tests run in.
  for (const ViewState view : {ViewState{false, false}, ViewState{false, true}, ViewState{true, true}}) {
    SCOPED_TRACE(std::string("active ") + (view.active ? "yes" : "no") + ", navigating " +
                 (view.navigating ? "yes" : "no"));
    m_session->EventState().activeView = view.active;
    m_session->EventState().navigating = view.navigating;
    const Capture capture = DrawAndCapture();
    EXPECT_EQ(capture.status.GetCode(), XSI::CStatus::OK);
    EXPECT_TRUE(capture.primitives.empty());
  }
}

TEST_F(OverlayTest, WithoutAnUsableNormalDrawsThePointsButNoRings) {
  SetStroke({12, 3}, {0.0f, 5.0f});
  // None of these can be normalised to a direction: zero has no length, and NaN or infinity spoils
  // the division.
  for (const Vec3 normal : {Vec3{0, 0, 0}, Vec3{kNaN, 0, 1}, Vec3{kInf, 0, 0}}) {
    SCOPED_TRACE("normal " + std::to_string(normal.x) + " " + std::to_string(normal.y) + " " +
                 std::to_string(normal.z));
    m_state->brushNormal.Set(normal.x, normal.y, normal.z);
    const Capture capture = DrawAndCapture();
    EXPECT_EQ(capture.status.GetCode(), XSI::CStatus::OK);
    EXPECT_TRUE(capture.allFinite);
    // The hit point plus the two listed points, which need no tangent frame and so survive a bad
    // normal.
    EXPECT_EQ(PointsOf(capture).size(), 3u);
    EXPECT_TRUE(LoopsOf(capture).empty());
  }
}

TEST_F(OverlayTest, DrawsNothingWhenNoMeshIsBound) {
  XSI::host::GetScene().ClearSelection();
  // The earlier instance is bound to the grid, so a new one has to start with the selection empty.
  // The brush is filled in as usual, leaving the absent mesh as the only difference.
  StartSession();
  const Capture capture = DrawAndCapture();
  EXPECT_EQ(capture.status.GetCode(), XSI::CStatus::OK);
  EXPECT_TRUE(capture.primitives.empty());
}

// States the tool should never reach in use; the overlay still hands GL only finite numbers and
// reads no point that is not in the cache.
struct OddStateCase {
  const char* name;
  // Applied after the two-point reference stroke is set, so each case alters a state that would
  // otherwise draw three points and two rings.
  std::function<void(dabwright::BrushState&)> change;
  std::size_t points;  // hit point included
  std::size_t loops;
  std::vector<float> blueOfListedPoints;  // blue component of each listed point drawn
};

void PrintTo(const OddStateCase& c, std::ostream* os) { *os << c.name; }

class OverlayOddStateTest : public OverlayTest, public testing::WithParamInterface<OddStateCase> {};

TEST_P(OverlayOddStateTest, DrawsOnlyFiniteValuesFromCachedPoints) {
  const OddStateCase& c = GetParam();
  SetStroke({12, 3}, {0.0f, 5.0f});
  c.change(*m_state);
  const Capture capture = DrawAndCapture();
  EXPECT_EQ(capture.status.GetCode(), XSI::CStatus::OK);
  EXPECT_TRUE(capture.allFinite);
  const std::vector<FeedbackVertex> points = PointsOf(capture);
  ASSERT_EQ(points.size(), c.points);
  EXPECT_EQ(LoopsOf(capture).size(), c.loops);
  // Index i + 1 steps over the green hit point. Red is checked as 1 - blue, so the reference
  // distance 5 of 20 expects blue 0.25 and red 0.75.
  for (std::size_t i = 0; i < c.blueOfListedPoints.size() && i + 1 < points.size(); ++i) {
    EXPECT_FLOAT_EQ(points[i + 1].colour[2], c.blueOfListedPoints[i]) << "listed point " << i;
    EXPECT_FLOAT_EQ(points[i + 1].colour[0], 1.0f - c.blueOfListedPoints[i]) << "listed point " << i;
  }
}

// Grows both lists together, so in the out-of-range cases only the index gives a reason to drop
// the entry.
void AppendStroke(dabwright::BrushState& s, XSI::LONG index, float distance) {
  s.strokeIndices.Add(index);
  s.strokeDistances.Add(distance);
}

INSTANTIATE_TEST_SUITE_P(
    States, OverlayOddStateTest,
    testing::Values(
        OddStateCase{"Reference", [](dabwright::BrushState&) {}, 3, 2, {0.0f, 0.25f}},
        OddStateCase{"IndicesOutsideTheCache",
                     [](dabwright::BrushState& s) {
                       AppendStroke(s, -1, 1.0f);
                       // Valid indices are 0 to 24, so 25 is the first one past the end and
                       // catches an off-by-one bound.
                       AppendStroke(s, 25, 1.0f);
                       AppendStroke(s, 1 << 30, 1.0f);
                     },
                     3,
                     2,
                     {0.0f, 0.25f}},
        OddStateCase{"FewerDistancesThanIndices",
                     [](dabwright::BrushState& s) { s.strokeIndices.Add(7); },
                     3,
                     2,
                     {0.0f, 0.25f}},
        // A zero radius: the point at the centre is red, the one beyond it blue; the blue ring
        // shrinks to the hit point.
        OddStateCase{"ZeroRadius", [](dabwright::BrushState& s) { s.radius = 0.0f; }, 3, 2, {0.0f, 1.0f}},
        OddStateCase{"RadiusNotANumber",
                     [](dabwright::BrushState& s) { s.radius = std::nanf(""); },
                     3,
                     1,
                     {0.0f, 1.0f}},
        OddStateCase{"InnerRingInfinite",
                     [](dabwright::BrushState& s) { s.innerRing = std::numeric_limits<float>::infinity(); },
                     3,
                     1,
                     {0.0f, 0.25f}},
        OddStateCase{"HitNotANumber", [](dabwright::BrushState& s) { s.hitPosition[1] = kNaN; }, 0, 0, {}}),
    [](const testing::TestParamInfo<OddStateCase>& info) { return std::string(info.param.name); });

}  // namespace
