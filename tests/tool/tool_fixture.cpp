/*
 * Runs each test against one shared host, reset before the plug-in loads and again after it
 * unloads. A test adds its objects first and then starts the tool, because starting frames the
 * camera on the scene as it stands and activates the tool on the current selection. State and
 * SetStroke then work on the session's live user data, so a test reads and writes the same storage
 * the plug-in uses.
 */
#include "tool_fixture.h"

#include <cmath>
#include <ostream>

#include "host_startup.h"

namespace tooltest {

void PrintTo(const LogLine& line, std::ostream* out) {
  *out << "[" << static_cast<int>(line.severity) << "] \"" << line.text << "\"";
}

void ToolFixture::SetUp() {
  XSI::host::ResetHost();
  ASSERT_NO_THROW(m_plugin = std::make_unique<runtime::PluginLibrary>(DABWRIGHT_PLUGIN_PATH));
}

void ToolFixture::TearDown() {
  // The session was built on a reference to the plug-in, so it has to go first. It is null when
  // the test never started the tool.
  m_session.reset();
  m_plugin.reset();
  XSI::host::ResetHost();
}

std::shared_ptr<scene::SceneObject> ToolFixture::AddObject(const std::string& name,
                                                           std::shared_ptr<scene::Mesh> mesh, bool selected,
                                                           const scene::Transform& transform) {
  scene::Scene& scene = XSI::host::GetScene();
  std::shared_ptr<scene::SceneObject> object = scene.AddObject(name, std::move(mesh), transform);
  if (selected) {
    // The selection is extended at its end and set back whole, so the order of AddObject calls is
    // the selection order, and the first selected object is the one Activate tries to bind.
    std::vector<std::shared_ptr<scene::SceneObject>> selection = scene.Selection();
    selection.push_back(object);
    scene.SetSelection(selection);
  }
  return object;
}

void ToolFixture::StartTool() {
  runtime::ViewCameraOptions options;
  options.width = kViewWidth;
  options.height = kViewHeight;
  m_camera = runtime::ViewCamera(options);
  runtime::FrameCameraOnScene(m_camera, XSI::host::GetScene());
  m_session = std::make_unique<runtime::ToolSession>(*m_plugin, "Dabwright", m_camera);
  ASSERT_EQ(m_session->Start(), XSI::CStatus::OK);
  ASSERT_NE(m_session->UserDataPointer(), nullptr);
}

dabwright::BrushState& ToolFixture::State() {
  void* pointer = m_session ? m_session->UserDataPointer() : nullptr;
  EXPECT_NE(pointer, nullptr) << "the tool holds no state";
  return *static_cast<dabwright::BrushState*>(pointer);
}

std::vector<LogLine> ToolFixture::LogSince(std::size_t mark) const {
  std::vector<LogLine> lines;
  const std::vector<XSI::host::LogEntry>& log = XSI::host::GetLog();
  for (std::size_t i = mark; i < log.size(); ++i) lines.push_back({log[i].severity, log[i].text});
  return lines;
}

void ToolFixture::PixelOf(const scene::Vec3& world, int& x, int& y) const {
  // Once a session exists its own camera counts, since a test may reframe that one.
  const runtime::ViewCamera& camera = m_session ? m_session->Camera() : m_camera;
  double px = 0.0;
  double py = 0.0;
  ASSERT_TRUE(camera.Project(world, px, py));
  // Rounding puts the pixel up to half a pixel off the projected point: 399.6 becomes 400.
  x = static_cast<int>(std::lround(px));
  y = static_cast<int>(std::lround(py));
}

void ToolFixture::SetStroke(const std::vector<XSI::LONG>& indices, const std::vector<float>& distances) {
  dabwright::BrushState& state = State();
  state.strokeIndices.Clear();
  state.strokeDistances.Clear();
  for (const XSI::LONG index : indices) state.strokeIndices.Add(index);
  for (const float distance : distances) state.strokeDistances.Add(distance);
}

std::vector<scene::Vec3> PositionsOf(const scene::Mesh& mesh) { return mesh.Positions(); }
std::vector<scene::Vec3> NormalsOf(const scene::Mesh& mesh) { return mesh.Normals(); }

}  // namespace tooltest
