// ViewFrame: one frame of the window into the current GL context: the scene with the tool's
// overlay, then the panels drawn with Dear ImGui's OpenGL2 renderer. No window system inside.
#pragma once

#include <chrono>

#include "scene_renderer.h"
#include "view_logic.h"
#include "view_panels.h"

namespace dabwright_view {

class ViewFrame {
 public:
  // Needs a current GL context and an ImGui context; sets up ImGui's OpenGL2 renderer.
  ViewFrame();
  // Releases the GL objects it made: destroy it while its context is current.
  ~ViewFrame();
  ViewFrame(const ViewFrame&) = delete;
  ViewFrame& operator=(const ViewFrame&) = delete;

  // Starts an ImGui frame (after the platform layer's own NewFrame, when there is one), with
  // the interface drawn at this scale: a scale other than the last one remakes the font at that
  // size and scales the style's paddings, spacings and roundings from the dark style.
  void BeginFrame(float interfaceScale = 1.0f);
  // The scale the interface is drawn at.
  float InterfaceScale() const { return m_interfaceScale; }
  // Builds the panels for this frame (commands chosen in them are applied now).
  void BuildPanels(ViewLogic& logic) { m_panels.Draw(logic); }
  // Draws the scene in the display's shading (timing it for the status bar) and the panels into
  // the current context.
  void Render(ViewLogic& logic);

  // While the camera moves (it changed in a frame less than a short rest ago) the scene is drawn
  // at its level of detail; once it rests, one more frame draws it at full detail. True when that
  // frame is owed and due now; SecondsUntilRest says how long until it is (negative: none owed).
  bool RestFrameDue() const;
  double SecondsUntilRest() const;

  ViewPanels& Panels() { return m_panels; }
  runtime::SceneRenderer& Renderer() { return m_renderer; }

 private:
  runtime::SceneRenderer m_renderer;
  ViewPanels m_panels;
  float m_interfaceScale = 0.0f;  // none yet: the first frame sets the font up
  // The camera of the last frame, when it last changed, and whether that frame was drawn moving.
  bool m_hasCamera = false;
  scene::Mat4 m_lastView;
  scene::Mat4 m_lastProjection;
  std::chrono::steady_clock::time_point m_lastMove;
  bool m_restOwed = false;
};

}  // namespace dabwright_view
