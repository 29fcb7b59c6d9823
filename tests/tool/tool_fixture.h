// A test fixture that runs the built plug-in's tool in a stand-in host: a fresh host state, a
// scene of selected meshes, the plug-in loaded by path and one tool session viewing the scene.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_api.h"
#include "instance/brush_state.h"
#include "mesh.h"
#include "plugin_library.h"
#include "scene.h"
#include "tool_session.h"
#include "view_camera.h"

namespace tooltest {

// One line of the host log, as tests compare it.
struct LogLine {
  XSI::siSeverityType severity;
  std::string text;
  bool operator==(const LogLine& other) const { return severity == other.severity && text == other.text; }
};
void PrintTo(const LogLine& line, std::ostream* out);

// The view every session uses: 800 x 600 pixels framing the scene from +Z.
constexpr int kViewWidth = 800;
constexpr int kViewHeight = 600;

class ToolFixture : public ::testing::Test {
 protected:
  // Resets the host and loads the plug-in; a plug-in that fails to load fails the test.
  void SetUp() override;
  // Ends the session and unloads the plug-in, in that order.
  void TearDown() override;

  // Adds an object holding mesh (null: an object without geometry) and appends it to the
  // selection when selected is true.
  std::shared_ptr<scene::SceneObject> AddObject(const std::string& name, std::shared_ptr<scene::Mesh> mesh,
                                                bool selected = true, const scene::Transform& transform = {});

  // Frames the scene, creates the session and starts the tool (Init, Setup, Activate); the
  // start must succeed.
  void StartTool();
  // The tool's state, read through the session's user data; the tool must be running.
  dabwright::BrushState& State();

  runtime::PluginLibrary& Plugin() { return *m_plugin; }
  runtime::ToolSession& Session() { return *m_session; }
  runtime::ViewCamera& Camera() { return m_camera; }

  // The number of lines logged so far, to read what a step adds.
  std::size_t LogMark() const { return XSI::host::GetLog().size(); }
  // Lines logged since mark.
  std::vector<LogLine> LogSince(std::size_t mark) const;

  // The view pixel nearest to where a world point appears; fails the test when it is not in view.
  void PixelOf(const scene::Vec3& world, int& x, int& y) const;

  // Writes the given stroke lists into the tool's state, as if a sample had found them.
  void SetStroke(const std::vector<XSI::LONG>& indices, const std::vector<float>& distances);

 private:
  std::unique_ptr<runtime::PluginLibrary> m_plugin;
  std::unique_ptr<runtime::ToolSession> m_session;
  runtime::ViewCamera m_camera;
};

// Copies of a mesh's positions and normals, to compare before and after a step.
std::vector<scene::Vec3> PositionsOf(const scene::Mesh& mesh);
std::vector<scene::Vec3> NormalsOf(const scene::Mesh& mesh);

}  // namespace tooltest
