#include "view_frame.h"

#include <GL/gl.h>

#include <chrono>

#include "backends/imgui_impl_opengl2.h"
#include "imgui.h"

namespace dabwright_view {

ViewFrame::ViewFrame() { ImGui_ImplOpenGL2_Init(); }

ViewFrame::~ViewFrame() {
  m_renderer.ReleaseGl();
  ImGui_ImplOpenGL2_Shutdown();
}

void ViewFrame::BeginFrame() {
  ImGui_ImplOpenGL2_NewFrame();
  ImGui::NewFrame();
}

void ViewFrame::Render(ViewLogic& logic) {
  ImGui::Render();
  const auto start = std::chrono::steady_clock::now();
  runtime::ToolSession& session = logic.Document().Session();
  const std::shared_ptr<scene::SceneObject> target = logic.Document().Target();
  m_renderer.DrawFrame(
      XSI::host::GetScene(), logic.Document().Camera(),
      [&session] {
        if (session.IsRunning()) session.Draw();
      },
      target.get());
  glFinish();
  logic.SetLastFrameSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  // The scene renderer leaves no buffer or program bound, which the OpenGL2 renderer relies on.
  ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace dabwright_view
