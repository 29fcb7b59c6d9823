// ViewPanels: the window's menus, panels, popups and dialogs, drawn with Dear ImGui over the 3D
// view, reading and commanding a ViewLogic. Uses ImGui only (no window system), so a frame can be
// drawn into the headless GL context as well as into the window.
#pragma once

#include <string>
#include <vector>

#include "view_logic.h"

namespace dabwright_view {

struct PanelRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  bool Contains(float px, float py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// Where the fixed panels sit in a display of width x height (ImGui's units), given the height of
// one line of text (font plus padding): the menu bar along the top, the status bar along the
// bottom, the log in the lower left corner above the status bar, the help centred. The panels
// never overlap one another and stay inside the display, however small it is.
struct PanelLayout {
  PanelRect menuBar;
  PanelRect statusBar;
  PanelRect log;
  PanelRect help;
};
PanelLayout LayoutPanels(float width, float height, float lineHeight);

// One line of the help: what to press and what it does.
struct HelpLine {
  const char* input;
  const char* effect;
};
// The mouse and keys of the window, in the order the help shows them.
const std::vector<HelpLine>& HelpLines();

// What the panels hold in the current ImGui frame (call after ImGui::NewFrame), for routing the
// events queued before it.
UiCapture CaptureThisFrame();

class ViewPanels {
 public:
  // Draws every panel for this frame and applies what the person chose. Call between
  // ImGui::NewFrame and ImGui::Render.
  void Draw(ViewLogic& logic);

  // The context-menu entries as last drawn, in display units: lets the window report where they
  // are (a test drives the real window by these).
  struct DrawnEntry {
    std::string label;
    PanelRect rect;
  };
  const std::vector<DrawnEntry>& DrawnMenuEntries() const { return m_drawnEntries; }
  // True in the frame the context menu was first drawn with its final size.
  bool MenuJustShown() const { return m_menuJustShown; }

 private:
  void DrawMenuBar(ViewLogic& logic);
  void DrawStatusBar(const ViewLogic& logic, const PanelLayout& layout);
  void DrawLog(ViewLogic& logic, const PanelLayout& layout);
  void DrawHelp(ViewLogic& logic, const PanelLayout& layout);
  void DrawContextMenu(ViewLogic& logic);
  void DrawDialogs(ViewLogic& logic);

  std::string m_path;  // the path field's text
  PathPrompt m_shownPrompt = PathPrompt::None;
  bool m_menuShown = false;
  int m_menuFrames = 0;
  bool m_menuJustShown = false;
  std::vector<DrawnEntry> m_drawnEntries;
  std::size_t m_logLinesShown = 0;
};

}  // namespace dabwright_view
