// ViewPanels: the window's menus, panels, popups and dialogs, drawn with Dear ImGui over the 3D
// view, reading and commanding a ViewLogic. Uses ImGui only (no window system), so a frame can be
// drawn into the headless GL context as well as into the window.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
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
// The mouse and keys of the window, in the order the help shows them; the display's keys come
// from its own table (ViewDisplay::Keys), so the help cannot miss one.
const std::vector<HelpLine>& HelpLines();

// One row of a wrapped line: where it starts in the text and how many bytes it holds.
struct TextRow {
  std::size_t start = 0;
  std::size_t length = 0;
};
// Breaks text into rows no wider than width, where glyphWidth gives the width of one character
// (one UTF-8 sequence, never split): at the last space that fits (the space itself is dropped),
// or inside a word longer than a row. Every row holds at least one character, so a width below
// one character gives one per row; an empty text is one empty row.
std::vector<TextRow> WrapText(std::string_view text, float width,
                              const std::function<float(std::string_view)>& glyphWidth);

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
  void DrawLogLines(const ViewLogic& logic);
  void DrawViewMenu(ViewLogic& logic);
  void DrawHelp(ViewLogic& logic, const PanelLayout& layout);
  void DrawContextMenu(ViewLogic& logic);
  void DrawDialogs(ViewLogic& logic);

  std::string m_path;  // the path field's text
  std::string m_scale = "1";  // the Open prompt's scale field
  PathPrompt m_shownPrompt = PathPrompt::None;
  bool m_menuShown = false;
  int m_menuFrames = 0;
  bool m_menuJustShown = false;
  std::vector<DrawnEntry> m_drawnEntries;
  std::size_t m_logLinesShown = 0;
  // The log's rows as last wrapped, and what they were wrapped for: a change of any redoes them,
  // new lines alone are added.
  struct LogRow {
    std::size_t entry;
    TextRow row;
  };
  std::vector<LogRow> m_logRows;
  std::size_t m_logEntriesWrapped = 0;
  float m_logWrapWidth = -1.0f;
  float m_logFontSize = 0.0f;
  unsigned m_logFilterBits = 0;
  float m_logHeight = 0.0f;  // as the person sized it; 0 until the first frame
  float m_logWidth = 0.0f;
};

}  // namespace dabwright_view
