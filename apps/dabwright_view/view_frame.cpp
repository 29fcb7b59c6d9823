#include "view_frame.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>

#include "backends/imgui_impl_opengl2.h"
#include "gl_context.h"
#include "imgui.h"

namespace dabwright_view {
namespace {

// The default font's own size, at scale 1.
constexpr float kFontPixels = 13.0f;

// How long the camera stays unchanged before frames are drawn at full detail again: long enough to
// span the gaps between the events of one drag or wheel turn.
constexpr std::chrono::milliseconds kRest(250);

// The window's renderer: its camera moves, so it draws the level of detail meanwhile.
runtime::SceneRenderer::Config WindowRenderer() {
  runtime::SceneRenderer::Config config;
  config.levelOfDetail = true;
  return config;
}

bool SameMatrix(const scene::Mat4& a, const scene::Mat4& b) {
  return std::equal(std::begin(a.m), std::end(a.m), std::begin(b.m));
}

}  // namespace

ViewFrame::ViewFrame() : m_renderer(WindowRenderer()) { ImGui_ImplOpenGL2_Init(); }

ViewFrame::~ViewFrame() {
  m_renderer.ReleaseGl();
  ImGui_ImplOpenGL2_Shutdown();
}

void ViewFrame::BeginFrame(float interfaceScale) {
  if (!(interfaceScale > 0.0f) || !std::isfinite(interfaceScale)) interfaceScale = 1.0f;
  if (interfaceScale != m_interfaceScale) {
    // The default font drawn at the scale's size, not magnified: sharp text at any size.
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    ImFontConfig font;
    font.SizePixels = std::round(kFontPixels * interfaceScale);
    io.Fonts->AddFontDefault(&font);
    ImGui_ImplOpenGL2_DestroyFontsTexture();  // made again, from the new atlas, by NewFrame
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.ScaleAllSizes(interfaceScale);
    ImGui::GetStyle() = style;
    m_interfaceScale = interfaceScale;
  }
  ImGui_ImplOpenGL2_NewFrame();
  ImGui::NewFrame();
}

void ViewFrame::Render(ViewLogic& logic) {
  ImGui::Render();
  const auto start = std::chrono::steady_clock::now();
  const runtime::ViewCamera& camera = logic.Document().Camera();
  const scene::Mat4 view = runtime::ViewMatrix(camera);
  const scene::Mat4 projection = runtime::ProjectionMatrix(camera);
  if (m_hasCamera && (!SameMatrix(view, m_lastView) || !SameMatrix(projection, m_lastProjection))) {
    m_lastMove = start;
    m_restOwed = true;
  }
  m_hasCamera = true;
  m_lastView = view;
  m_lastProjection = projection;
  const bool moving = m_restOwed && start - m_lastMove < kRest;
  if (!moving) m_restOwed = false;
  m_renderer.SetCameraMoving(moving);
  m_renderer.SetStrokeHeld(logic.Document().Bracket().Held());
  runtime::ToolSession& session = logic.Document().Session();
  const std::shared_ptr<scene::SceneObject> target = logic.Document().Target();
  const auto draw = [&] {
    m_renderer.SetShading(logic.Display().Shading());
    m_renderer.DrawFrame(
        XSI::host::GetScene(), logic.Document().Camera(),
        [&session] {
          if (session.IsRunning()) session.Draw();
        },
        target.get());
  };
  try {
    draw();
  } catch (const runtime::GlError& e) {
    // A shading this context cannot draw: say so once and go back to the fixed headlight.
    if (runtime::ShadingProgram::FixedFunction(logic.Display().Shading())) throw;
    LogLine(std::string(e.what()) + "; shading with the headlight instead", XSI::siErrorMsg);
    logic.Display().SetShading({});
    draw();
  }
  glFinish();
  logic.SetLastFrameSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  // The scene renderer leaves no buffer or program bound, which the OpenGL2 renderer relies on.
  ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
}

bool ViewFrame::RestFrameDue() const {
  return m_restOwed && std::chrono::steady_clock::now() - m_lastMove >= kRest;
}

double ViewFrame::SecondsUntilRest() const {
  if (!m_restOwed) return -1.0;
  const auto left = kRest - (std::chrono::steady_clock::now() - m_lastMove);
  return std::max(0.0, std::chrono::duration<double>(left).count());
}

}  // namespace dabwright_view
