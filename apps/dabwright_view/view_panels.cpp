/*
 * Draws the window's interface anew each frame from the state the logic holds, and turns clicks
 * into calls on the document, the router and the display settings. Draw computes one layout from
 * the display size and the font, then draws the bars, the log, the help, the tool's menu and last
 * the dialogs, so a command chosen in a menu can bring up its dialog in the same frame. What has
 * to outlast a frame is kept in members: the log's size and its wrapped rows, whether the tool's
 * menu is up, and the text typed into a path prompt. Popups follow the logic's state, and closing
 * one is reported back, so the two stay in step.
 */
#include "view_panels.h"

#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "imgui_internal.h"  // closing the menus and finding a modal: not in the public API of this version
#include "imgui_stdlib.h"

namespace dabwright_view {
namespace {

// ImGui shows the part of a name before ## and uses the whole of it as the id: "Error##error" is
// titled Error, while a name that starts with ## has no visible title.
constexpr const char* kContextMenuId = "##tool context menu";
constexpr const char* kErrorId = "Error##error";
constexpr const char* kConfirmId = "Unsaved changes##confirm";
constexpr const char* kRecoveryId = "Recovered work##recovery";
constexpr const char* kPromptId = "##path prompt";
constexpr const char* kScaleId = "Scale the mesh?";

// Holds a panel where the layout puts it: it cannot be dragged, resized or collapsed, and ImGui
// stores no position for it that could override the layout.
constexpr ImGuiWindowFlags kFixedPanel = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse;

// Info leaves the switch for the light grey at the end, which also serves a value outside the
// listed severities.
ImVec4 SeverityColour(XSI::siSeverityType severity) {
  switch (severity) {
    case XSI::siFatalMsg:
    case XSI::siErrorMsg:
      return ImVec4(1.0f, 0.42f, 0.38f, 1.0f);
    case XSI::siWarningMsg:
      return ImVec4(1.0f, 0.8f, 0.3f, 1.0f);
    case XSI::siVerboseMsg:
      return ImVec4(0.6f, 0.62f, 0.66f, 1.0f);
    case XSI::siInfoMsg:
      break;
  }
  return ImVec4(0.9f, 0.9f, 0.9f, 1.0f);
}

// 0.0163 seconds reads "16.3 ms".
std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000.0);
  return text;
}

// Switches unit at 1 MiB: 1536 bytes read "1.5 KiB" and 1048576 bytes read "1.0 MiB".
std::string Bytes(std::size_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  }
  return text;
}

const char* PromptTitle(PathPrompt prompt) {
  switch (prompt) {
    case PathPrompt::Open:
      return "Open an OBJ mesh";
    case PathPrompt::SaveAs:
      return "Save the mesh as OBJ";
    case PathPrompt::SaveScript:
      return "Save the session as an event script";
    case PathPrompt::None:
      break;
  }
  return "";
}

}  // namespace

// Splits the display into rectangles in ImGui's coordinates, with y growing downwards. At 1280 x
// 800 with lines of 20, the status bar starts at 780, and the log is 224 high (28% of the height,
// more than its minimum of 8 lines), so it starts at 556 and is 576 wide. The help is 460 wide and
// starts at x = 410.
PanelLayout LayoutPanels(float width, float height, float lineHeight) {
  width = std::max(width, 1.0f);
  height = std::max(height, 1.0f);
  lineHeight = std::clamp(lineHeight, 1.0f, height / 3.0f);
  PanelLayout layout;
  layout.menuBar = {0.0f, 0.0f, width, lineHeight};
  layout.statusBar = {0.0f, height - lineHeight, width, lineHeight};
  // The log takes the lower left, leaving most of the view to the mesh.
  const float logTop =
      std::max(lineHeight, height - lineHeight - std::max(height * 0.28f, lineHeight * 8.0f));
  // On a low display the log's top stops under the menu bar and the log shrinks. At height 150
  // with lines of 20, the 160 it wants do not fit, so it starts at 20 and gets 110.
  const float logHeight = std::max(0.0f, height - lineHeight - logTop);
  // The log takes 45% of the width but at least 420, and no more than there is: 1280 gives 576,
  // 600 gives 420, and 300 gives the full 300.
  layout.log = {0.0f, logTop, std::min(width, std::max(width * 0.45f, std::min(width, 420.0f))), logHeight};
  const float helpWidth = std::min(width, 460.0f);
  // Room for every help line, its title and margins; a small display scrolls it.
  const float helpHeight =
      std::min(height - 2.0f * lineHeight, lineHeight * static_cast<float>(HelpLines().size() + 3));
  layout.help = {(width - helpWidth) / 2.0f, std::max(lineHeight, (height - helpHeight) / 2.0f), helpWidth,
                 std::max(0.0f, helpHeight)};
  return layout;
}

// Built on the first call and kept for the program's life. The display's keys are appended from
// its own table, so a key added there shows up here without an edit; the fixed lines above them
// have to be kept in step with the shortcuts by hand.
const std::vector<HelpLine>& HelpLines() {
  static const std::vector<HelpLine> lines = [] {
    std::vector<HelpLine> all = {
        {"Move", "show the brush under the pointer"},
        {"Left drag", "sculpt (Push or Smooth)"},
        {"Shift + left drag", "change the strength (left and right)"},
        {"Ctrl + left drag", "change the radius (left and right)"},
        {"Right click", "the tool's menu: Push, Smooth, Exit Tool"},
        {"Tab, Enter, Space", "the tool's own keys (noted in the log)"},
        {"Alt + left drag", "orbit (around the surface under the pointer)"},
        {"Middle drag", "pan (also Alt + middle)"},
        {"Alt + right drag", "dolly in and out (in step with the distance)"},
        {"Wheel", "zoom towards the surface under the pointer"},
        {"F", "frame the mesh as at the start (from the front)"},
        {"1, 3, 7 (or number pad)", "front, right, top view"},
        {"Ctrl+1, Ctrl+3, Ctrl+7", "back, left, bottom view"},
        {"B", "start the tool again after Exit Tool"},
        {"Ctrl+Z", "undo the last stroke"},
        {"Ctrl+Shift+Z, Ctrl+Y", "redo"},
        {"Ctrl+O / drop a file", "open an OBJ mesh"},
        {"Ctrl+S, Ctrl+Shift+S", "save, save as"},
        {"Ctrl+Q", "quit"},
    };
    for (const ViewDisplay::KeyBinding& key : ViewDisplay::Keys()) all.push_back({key.input, key.effect});
    all.push_back({"? or F1", "show or hide this help"});
    return all;
  }();
  return lines;
}

// Breaks greedily and returns rows as offsets and lengths into text, so the caller must keep the
// text to draw them. With characters 1 wide and a width of 4, "ab cd ef" overflows at the d, goes
// back to the space at 2 and gives {0,2}; then come {3,2} and {6,2}. An empty text gives one empty
// row, so it still takes up a line.
std::vector<TextRow> WrapText(std::string_view text, float width,
                              const std::function<float(std::string_view)>& glyphWidth) {
  std::vector<TextRow> rows;
  std::size_t start = 0;
  while (true) {
    float used = 0.0f;
    std::size_t end = start;  // one past the last character that fits
    std::size_t lastSpace = text.npos;
    while (end < text.size()) {
      std::size_t next = end + 1;
      // A UTF-8 sequence's continuation bytes go with its first byte.
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      const float w = glyphWidth(text.substr(end, next - end));
      // The first character of a row is accepted even when it is wider than the row. Without that,
      // start would not advance and the outer loop would not end.
      if (end > start && used + w > width) break;
      if (text[end] == ' ') lastSpace = end;
      used += w;
      end = next;
    }
    if (end >= text.size()) {
      rows.push_back({start, text.size() - start});
      return rows;
    }
    if (text[end] == ' ') {
      // Broken just before a space: the row is full, the space goes.
      rows.push_back({start, end - start});
      start = end + 1;
    } else if (lastSpace != text.npos && lastSpace > start) {
      // The row ends at its last space, which is dropped, and the characters measured after it are
      // measured again in the next row. A space that opens the row is no place to break, as it
      // would give an empty row.
      rows.push_back({start, lastSpace - start});
      start = lastSpace + 1;
    } else {
      // A word longer than the row is cut after the last character that fits, and nothing is
      // dropped.
      rows.push_back({start, end - start});
      start = end;
    }
  }
}

// Reports what ImGui claims of the mouse and keyboard, for ViewLogic::Handle to weigh against its
// shortcuts. The last field is true for an open menu but not while a modal is up: it makes Handle
// leave Escape to the menu, and the dialogs look for Escape themselves.
UiCapture CaptureThisFrame() {
  const ImGuiIO& io = ImGui::GetIO();
  const bool popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  return UiCapture{io.WantCaptureMouse, io.WantCaptureKeyboard, io.WantTextInput,
                   popupOpen && ImGui::GetTopMostPopupModal() == nullptr};
}

void ViewPanels::Draw(ViewLogic& logic) {
  // Escape closed the menus: a menu left open would take the next press in the view for itself.
  if (logic.Router().TakePanelMenuClose()) ImGui::ClosePopupsExceptModals();
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  // One line is the font size plus the frame padding above and below, the height ImGui gives a
  // framed row, so the layout's menu bar matches the one ImGui draws. A larger interface scale
  // reaches the whole layout through this value.
  const PanelLayout layout =
      LayoutPanels(io.DisplaySize.x, io.DisplaySize.y, ImGui::GetFontSize() + 2.0f * style.FramePadding.y);
  DrawMenuBar(logic);
  DrawLog(logic, layout);
  DrawStatusBar(logic, layout);
  if (logic.HelpVisible()) DrawHelp(logic, layout);
  DrawContextMenu(logic);
  DrawDialogs(logic);
}

// The End calls for the menu bar and for a menu are due only when their Begin returned true, hence
// the early return here and the EndMenu inside each block. Windows differ: their End is called
// either way.
void ViewPanels::DrawMenuBar(ViewLogic& logic) {
  if (!ImGui::BeginMainMenuBar()) return;
  if (ImGui::BeginMenu("File")) {
    if (ImGui::MenuItem("Open...", "Ctrl+O")) logic.Document().AskPath(PathPrompt::Open);
    if (ImGui::MenuItem("Save", "Ctrl+S")) logic.Document().Save();
    if (ImGui::MenuItem("Save As...", "Ctrl+Shift+S")) logic.Document().AskPath(PathPrompt::SaveAs);
    ImGui::Separator();
    if (ImGui::MenuItem("Save Session Script...")) logic.Document().AskPath(PathPrompt::SaveScript);
    ImGui::Separator();
    if (ImGui::MenuItem("Quit", "Ctrl+Q")) logic.RequestQuit();
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu("Edit")) {
    // With no stroke to undo the item is greyed out, and ImGui does not report a click on it. Redo
    // works the same way.
    if (ImGui::MenuItem("Undo", "Ctrl+Z", false, logic.Document().History().UndoCount() > 0))
      logic.Document().Undo();
    if (ImGui::MenuItem("Redo", "Ctrl+Shift+Z", false, logic.Document().History().RedoCount() > 0))
      logic.Document().Redo();
    ImGui::EndMenu();
  }
  DrawViewMenu(logic);
  ImGui::Separator();
  // The toolbar: the tool's own button.
  const bool running = logic.Document().ToolRunning();
  if (running) {
    ImGui::TextDisabled("Tool running");
  } else if (ImGui::Button("Start Tool (B)")) {
    logic.Document().StartTool();
  }
  ImGui::EndMainMenuBar();
}

void ViewPanels::DrawViewMenu(ViewLogic& logic) {
  if (!ImGui::BeginMenu("View")) return;
  using Command = ViewDisplay::Command;
  ViewDisplay& display = logic.Display();
  // The key shown beside an item is looked up from the display's bindings, so a changed binding
  // changes the menu too.
  const auto keyOf = [](Command command) { return ViewDisplay::KeyOf(command).input; };
  if (ImGui::MenuItem("Frame Mesh", "F")) logic.Router().FrameMesh();
  // The standard views, on the keys sculpt programs use for them.
  static const struct {
    const char* label;
    const char* keys;
    runtime::StandardView view;
  } kViews[] = {
      {"Front", "1", runtime::StandardView::Front}, {"Back", "Ctrl+1", runtime::StandardView::Back},
      {"Right", "3", runtime::StandardView::Right}, {"Left", "Ctrl+3", runtime::StandardView::Left},
      {"Top", "7", runtime::StandardView::Top},     {"Bottom", "Ctrl+7", runtime::StandardView::Bottom}};
  if (ImGui::BeginMenu("Views")) {
    for (const auto& view : kViews) {
      if (ImGui::MenuItem(view.label, view.keys)) logic.Router().ShowView(view.view);
    }
    ImGui::EndMenu();
  }
  ImGui::Separator();
  if (ImGui::BeginMenu("Shading")) {
    for (const runtime::ShadingModelInfo& model : runtime::ShadingModels()) {
      if (ImGui::MenuItem(model.label, nullptr, display.Shading().model == model.model)) {
        // Starts from a copy of the current shading and replaces the model alone, so flat normals
        // and wireframe stay as they were set.
        runtime::Shading shading = display.Shading();
        shading.model = model.model;
        display.SetShading(shading);
      }
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Next Shading", keyOf(Command::NextShading))) display.Run(Command::NextShading);
    ImGui::EndMenu();
  }
  // The tick is read from the display's state and a click runs the same command as the key, so
  // menu and keyboard cannot disagree.
  if (ImGui::MenuItem("Flat Normals", keyOf(Command::ToggleFlat), display.Shading().flat)) {
    display.Run(Command::ToggleFlat);
  }
  if (ImGui::MenuItem("Wireframe", keyOf(Command::ToggleWireframe), display.Shading().wireframe)) {
    display.Run(Command::ToggleWireframe);
  }
  ImGui::Separator();
  if (ImGui::MenuItem("Log", keyOf(Command::ToggleLog), display.LogVisible()))
    display.Run(Command::ToggleLog);
  // The flag belongs to the logic and is reached through a getter and a setter, so ImGui flips
  // this local copy, which is written back when the item reports a click.
  bool verbose = logic.ShowVerbose();
  if (ImGui::MenuItem("Verbose Log Lines", nullptr, &verbose)) logic.SetShowVerbose(verbose);
  if (ImGui::BeginMenu("Interface Size")) {
    for (const float size : InterfaceSizes()) {
      char label[32];
      // A size of 0 stands for the automatic size, which is the one entry here with a key of its
      // own; the others are factors, so 1.25 is shown as 125%.
      if (size == 0.0f) {
        std::snprintf(label, sizeof label, "Automatic");
      } else {
        std::snprintf(label, sizeof label, "%.0f%%", size * 100.0f);
      }
      if (ImGui::MenuItem(label, size == 0.0f ? keyOf(Command::AutomaticInterface) : nullptr,
                          display.InterfaceSize() == size)) {
        display.SetInterfaceSize(size);
      }
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Larger", keyOf(Command::LargerInterface))) display.Run(Command::LargerInterface);
    if (ImGui::MenuItem("Smaller", keyOf(Command::SmallerInterface))) display.Run(Command::SmallerInterface);
    ImGui::EndMenu();
  }
  ImGui::Separator();
  if (ImGui::MenuItem("Help", "?", logic.HelpVisible())) logic.ToggleHelp();
  ImGui::EndMenu();
}

void ViewPanels::DrawStatusBar(const ViewLogic& logic, const PanelLayout& layout) {
  ImGui::SetNextWindowPos(ImVec2(layout.statusBar.x, layout.statusBar.y));
  ImGui::SetNextWindowSize(ImVec2(layout.statusBar.width, layout.statusBar.height));
  // Pushed before Begin because a window takes its padding and rounding when it begins. With the
  // layout's line height, the vertical frame padding leaves room for exactly one line of text.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, ImGui::GetStyle().FramePadding.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  if (ImGui::Begin("##status", nullptr,
                   kFixedPanel | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar |
                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus)) {
    const std::string description = logic.Document().ToolDescription();
    // The tool's description last: it is the longest and may run off a narrow window.
    ImGui::Text("%s%s | %zu points | frame %s | drag step %s | undo %zu (%s) | %s",
                logic.Document().MeshName().c_str(), logic.Document().Dirty() ? " *" : "",
                logic.Document().PointCount(), Milliseconds(logic.LastFrameSeconds()).c_str(),
                Milliseconds(logic.Router().LastDragSeconds()).c_str(),
                logic.Document().History().UndoCount(),
                Bytes(logic.Document().History().MemoryBytes()).c_str(),
                logic.Document().ToolRunning() ? (description.empty() ? "tool running" : description.c_str())
                                               : "no tool: press B to start it");
  }
  // End is due whether or not Begin returned true, and the pop must match the two pushes above, or
  // the changed style would leak into the windows drawn after this one.
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void ViewPanels::DrawLog(ViewLogic& logic, const PanelLayout& layout) {
  ViewDisplay& display = logic.Display();
  if (!display.LogVisible()) return;
  // Its lower left corner stays on the status bar; the person sizes it by its top and right
  // edges (or a corner), within what the display leaves between the bars.
  const float lineHeight = layout.statusBar.height;
  // The bounds for sizing: with lines of 20 on a 1280 x 800 display, from 200 x 80 up to 1280 x
  // 760, the space between the bars. The smallest size gives way when the layout's own log is
  // smaller, and the largest is never below the smallest, which std::clamp requires.
  const ImVec2 smallest(std::min(layout.log.width, lineHeight * 10.0f),
                        std::min(layout.log.height, lineHeight * 4.0f));
  const ImVec2 largest(std::max(smallest.x, layout.menuBar.width),
                       std::max(smallest.y, layout.statusBar.y - layout.menuBar.height));
  // A height of 0 or less means no size has been taken yet, so the layout's is used. After that
  // the person's size is kept and merely clamped, since the display may have shrunk since the last
  // frame.
  if (m_logHeight <= 0.0f) {
    m_logWidth = layout.log.width;
    m_logHeight = layout.log.height;
  }
  m_logWidth = std::clamp(m_logWidth, smallest.x, largest.x);
  m_logHeight = std::clamp(m_logHeight, smallest.y, largest.y);
  // The pivot (0, 1) pins the window's lower left corner to the top edge of the status bar, so a
  // taller log grows upwards.
  ImGui::SetNextWindowPos(ImVec2(layout.log.x, layout.statusBar.y), ImGuiCond_Always, ImVec2(0.0f, 1.0f));
  ImGui::SetNextWindowSize(ImVec2(m_logWidth, m_logHeight), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(smallest, largest);
  ImGui::SetNextWindowBgAlpha(0.82f);
  bool open = true;
  const bool shown = ImGui::Begin("Log", &open,
                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
  // Reads back the size after Begin has applied a drag of the edges. The size is imposed again
  // each frame, so without this the window would spring back to its old size.
  const ImVec2 size = ImGui::GetWindowSize();
  m_logWidth = size.x;
  m_logHeight = size.y;
  if (shown) {
    // The boxes write straight into the display's filter, and DrawLogLines runs after them, so a
    // change shows in the same frame.
    LogFilter& filter = display.Filter();
    ImGui::Checkbox("errors", &filter.errors);
    ImGui::SameLine();
    ImGui::Checkbox("warnings", &filter.warnings);
    ImGui::SameLine();
    ImGui::Checkbox("info", &filter.info);
    ImGui::SameLine();
    bool verbose = logic.ShowVerbose();
    if (ImGui::Checkbox("verbose", &verbose)) logic.SetShowVerbose(verbose);
    ImGui::Separator();
    DrawLogLines(logic);
  }
  ImGui::End();
  // The title bar's close button clears open; the log is then hidden from the next frame on, after
  // this window has been ended properly.
  if (!open) display.SetLogVisible(false);
}

// Keeps the log's wrapped rows between frames, each as an entry's index and a range in its text.
// The text itself is read from the host's log when a row is drawn.
void ViewPanels::DrawLogLines(const ViewLogic& logic) {
  ImGui::BeginChild("##lines", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
  const std::vector<XSI::host::LogEntry>& entries = XSI::host::GetLog();
  const LogFilter& filter = logic.Display().Filter();
  // Packs the four switches into one number, so a single comparison notices a change in any of
  // them: errors and info alone give 1 + 4 = 5.
  const unsigned filterBits = (filter.errors ? 1u : 0u) | (filter.warnings ? 2u : 0u) |
                              (filter.info ? 4u : 0u) | (logic.ShowVerbose() ? 8u : 0u);
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  // All rows are made again when the width, the switches or the font size changed, as the old
  // breaks or the old choice of lines no longer apply. The same goes for a log now shorter than
  // what was wrapped, because the stored indices would run past its end.
  if (width != m_logWrapWidth || filterBits != m_logFilterBits || ImGui::GetFontSize() != m_logFontSize ||
      entries.size() < m_logEntriesWrapped) {
    m_logRows.clear();
    m_logEntriesWrapped = 0;
    m_logWrapWidth = width;
    m_logFilterBits = filterBits;
    m_logFontSize = ImGui::GetFontSize();
  }
  // Only lines new since the last frame are wrapped.
  const auto glyphWidth = [](std::string_view glyph) {
    return ImGui::CalcTextSize(glyph.data(), glyph.data() + glyph.size()).x;
  };
  for (; m_logEntriesWrapped < entries.size(); ++m_logEntriesWrapped) {
    const XSI::host::LogEntry& entry = entries[m_logEntriesWrapped];
    // A hidden entry still counts as wrapped, so it is not looked at again until a change of the
    // switches starts the wrapping over.
    if (!ShownInLog(entry.severity, filter, logic.ShowVerbose())) continue;
    for (const TextRow& row : WrapText(entry.text, width, glyphWidth))
      m_logRows.push_back({m_logEntriesWrapped, row});
  }

  // ImGui's scroll maximum comes from the content of the frame before, so this tells whether the
  // view was at the bottom before the new rows came. The one pixel allows for rounding.
  const bool atBottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
  ImGuiListClipper clipper;
  // Submits just the rows in view, so a long log costs about as much to draw as a short one. The
  // clipper reckons with one height for all items, which is why it counts wrapped rows and not
  // entries.
  clipper.Begin(static_cast<int>(m_logRows.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const LogRow& row = m_logRows[static_cast<std::size_t>(i)];
      const XSI::host::LogEntry& entry = entries[row.entry];
      const char* text = entry.text.c_str() + row.row.start;
      ImGui::PushStyleColor(ImGuiCol_Text, SeverityColour(entry.severity));
      ImGui::TextUnformatted(text, text + row.row.length);
      ImGui::PopStyleColor();
    }
  }
  clipper.End();
  // Newest at the bottom: follow new lines unless the person scrolled up to read.
  if (entries.size() != m_logLinesShown && atBottom) ImGui::SetScrollHereY(1.0f);
  m_logLinesShown = entries.size();
  ImGui::EndChild();
}

// The window sizes itself to its table, so it is placed by the middle of its top edge and stays
// centred whatever width it gets. The height limit comes from the layout; beyond it ImGui adds a
// scroll bar.
void ViewPanels::DrawHelp(ViewLogic& logic, const PanelLayout& layout) {
  ImGui::SetNextWindowPos(ImVec2(layout.help.x + layout.help.width / 2.0f, layout.help.y), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f),
                                      ImVec2(ImGui::GetIO().DisplaySize.x, layout.help.height));
  bool open = true;
  if (ImGui::Begin("Help: mouse and keys", &open,
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse |
                       ImGuiWindowFlags_AlwaysAutoResize)) {
    if (ImGui::BeginTable("##help", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
      for (const HelpLine& line : HelpLines()) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(line.input);
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(line.effect);
      }
      ImGui::EndTable();
    }
  }
  ImGui::End();
  // Draw comes here only while the help is visible, so toggling hides it.
  if (!open) logic.ToggleHelp();
}

// Mirrors the router's menu in an ImGui popup. m_menuShown remembers that the popup was opened for
// the present menu, so it is opened once and not on each frame. It can end from either side: ImGui
// closes the popup and the router is told, the router closes the menu and the popup follows, or an
// entry is chosen and passed to the router.
void ViewPanels::DrawContextMenu(ViewLogic& logic) {
  m_menuJustShown = false;
  const ContextMenu& menu = logic.Router().Menu();
  if (menu.open && !m_menuShown) {
    // The menu's position is in framebuffer pixels while ImGui places windows in display units: at
    // a framebuffer scale of 2, x = 600 becomes 300. A scale that is not above 0 counts as 1,
    // which avoids a division by zero.
    const ImGuiIO& io = ImGui::GetIO();
    const float scaleX = io.DisplayFramebufferScale.x > 0.0f ? io.DisplayFramebufferScale.x : 1.0f;
    const float scaleY = io.DisplayFramebufferScale.y > 0.0f ? io.DisplayFramebufferScale.y : 1.0f;
    ImGui::OpenPopup(kContextMenuId);
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(menu.x) / scaleX, static_cast<float>(menu.y) / scaleY));
    m_menuShown = true;
    m_menuFrames = 0;
  }
  if (!m_menuShown) return;
  if (!ImGui::BeginPopup(kContextMenuId, ImGuiWindowFlags_NoSavedSettings)) {
    // Closed by a click outside it (or by ImGui for any reason): the window's menu closes too.
    m_menuShown = false;
    m_drawnEntries.clear();
    logic.Router().CloseMenu();
    return;
  }
  if (!menu.open) {
    // Closed by the logic (Escape, the tool ending).
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    m_menuShown = false;
    m_drawnEntries.clear();
    return;
  }
  std::vector<DrawnEntry> drawn;
  // A click is only noted here and passed on after EndPopup: the loop runs over the router's own
  // entries, and the popup has to be ended before the choice is carried out.
  std::string chosen;
  for (const XSI::host::MenuEntry& entry : menu.entries) {
    if (entry.separator) {
      ImGui::Separator();
      continue;
    }
    if (ImGui::MenuItem(entry.label.c_str(), nullptr, entry.checked)) chosen = entry.label;
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    // Records where each entry was drawn, as position and size in ImGui's coordinates. Separators
    // are skipped, so positions in this list need not match those in menu.entries.
    drawn.push_back({entry.label, {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y}});
  }
  ImGui::EndPopup();
  // The first frame of a popup only measures it; the second shows it where it stays.
  ++m_menuFrames;
  // True for one frame per opening, since it is reset at the top of each call.
  m_menuJustShown = m_menuFrames == 2;
  m_drawnEntries = std::move(drawn);
  if (!chosen.empty()) {
    // Cleared before the router acts. Otherwise the next frame would find the popup gone, take
    // that for a click outside it and close whatever menu the router has by then.
    m_menuShown = false;
    m_drawnEntries.clear();
    logic.Router().ChooseMenuEntry(chosen);
  }
}

// Shows the first dialog the document's state calls for and returns, so the ones after it wait
// until that state is cleared. An offer of recovered work comes between the error and the
// confirmation, and a proposed scale between the confirmation and the path prompt.
void ViewPanels::DrawDialogs(ViewLogic& logic) {
  const ImVec2 centre(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f);

  // One modal at a time: an error first, then a confirmation, then a path prompt.
  if (!logic.Document().ErrorMessage().empty()) {
    // While the message is set, a popup that got closed some other way is opened again, so the
    // error goes away through DismissError and not by itself. The recovery, confirmation and scale
    // dialogs hold on in the same way.
    if (!ImGui::IsPopupOpen(kErrorId)) ImGui::OpenPopup(kErrorId);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(kErrorId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
      ImGui::TextUnformatted(logic.Document().ErrorMessage().c_str());
      ImGui::PopTextWrapPos();
      ImGui::TextDisabled("Nothing was changed: the mesh and the files are as they were.");
      if (ImGui::Button("OK", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
        logic.Document().DismissError();
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
    return;
  }

  if (const auto& offer = logic.Document().Autosave().Offered()) {
    if (!ImGui::IsPopupOpen(kRecoveryId)) ImGui::OpenPopup(kRecoveryId);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(kRecoveryId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::Text("Unsaved work on %s from %s was kept.", logic.Document().MeshName().c_str(),
                  offer->written.c_str());
      ImGui::TextDisabled("%s", offer->path.c_str());
      ImGui::TextUnformatted("Restore it? Discard removes it.");
      // Left unset until a button is pressed, which keeps "no answer yet" apart from false, the
      // answer that discards the recovered work.
      std::optional<bool> restore;
      if (ImGui::Button("Restore", ImVec2(110, 0))) restore = true;
      ImGui::SameLine();
      if (ImGui::Button("Discard", ImVec2(110, 0))) restore = false;
      if (restore) {
        ImGui::CloseCurrentPopup();
        logic.Document().AnswerRecovery(*restore);
      }
      ImGui::EndPopup();
    }
    return;
  }

  if (logic.Document().Pending() != PendingAction::None) {
    if (!ImGui::IsPopupOpen(kConfirmId)) ImGui::OpenPopup(kConfirmId);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(kConfirmId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::Text("%s has changes that are not saved.", logic.Document().MeshName().c_str());
      ImGui::Text(logic.Document().Pending() == PendingAction::Quit
                      ? "Save them before quitting?"
                      : "Save them before opening another mesh?");
      std::optional<ConfirmChoice> choice;
      if (ImGui::Button("Save", ImVec2(110, 0))) choice = ConfirmChoice::Save;
      ImGui::SameLine();
      if (ImGui::Button("Discard", ImVec2(110, 0))) choice = ConfirmChoice::Discard;
      ImGui::SameLine();
      if (ImGui::Button("Cancel", ImVec2(110, 0)) ||
          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        choice = ConfirmChoice::Cancel;
      }
      if (choice) {
        // CloseCurrentPopup applies to the popup being drawn, so it has to come before EndPopup;
        // the document gets the answer once the dialog is marked closed.
        ImGui::CloseCurrentPopup();
        logic.Document().Confirm(*choice);
      }
      ImGui::EndPopup();
    }
    return;
  }

  // The document uses 0 for no proposal, so this test alone decides whether the dialog is shown.
  if (logic.Document().ProposedScale() > 0.0) {
    if (!ImGui::IsPopupOpen(kScaleId)) ImGui::OpenPopup(kScaleId);
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(kScaleId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
      ImGui::TextUnformatted(logic.Document().ProposedScaleReason().c_str());
      ImGui::PopTextWrapPos();
      const std::string open = "Open at scale " + runtime::ShortestText(logic.Document().ProposedScale());
      // In the frame that accepts the scale, the other button is not drawn and Escape is not
      // looked at, so the proposal cannot be both accepted and declined.
      if (ImGui::Button(open.c_str()) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
        ImGui::CloseCurrentPopup();
        logic.Document().AcceptProposedScale();
      } else {
        ImGui::SameLine();
        if (ImGui::Button("Keep its size") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
          ImGui::CloseCurrentPopup();
          logic.Document().DeclineProposedScale();
        }
      }
      ImGui::EndPopup();
    }
    return;
  }

  if (logic.Document().Prompt() != PathPrompt::None) {
    // The fields are filled when a prompt first appears or changes to another kind. Filling them
    // on each frame would overwrite what is being typed.
    if (m_shownPrompt != logic.Document().Prompt()) {
      m_shownPrompt = logic.Document().Prompt();
      m_path = logic.Document().Prompt() == PathPrompt::SaveScript ? std::string("session.txt")
                                                                   : logic.Document().SavePath();
      m_scale = "1";
      ImGui::OpenPopup(kPromptId);
    }
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(kPromptId, nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
      ImGui::TextUnformatted(PromptTitle(logic.Document().Prompt()));
      ImGui::SetNextItemWidth(ImGui::GetFontSize() * 36.0f);
      // Gives the keyboard to the next widget, the path field, so typing can start at once. It is
      // done in the popup's first frame alone, or the scale field could not keep the focus.
      if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
      bool entered = ImGui::InputText("##path", &m_path, ImGuiInputTextFlags_EnterReturnsTrue);
      const bool opening = logic.Document().Prompt() == PathPrompt::Open;
      if (opening) {
        // The importer's scale: the mesh is shown at this times its file's size.
        ImGui::SetNextItemWidth(ImGui::GetFontSize() * 8.0f);
        // The field comes first in the condition on purpose: with entered on the left, pressing
        // Enter in the path field would skip the call, and the scale field would be missing from
        // that frame.
        entered = ImGui::InputText("scale", &m_scale, ImGuiInputTextFlags_EnterReturnsTrue) || entered;
      }
      bool done = false;
      if (ImGui::Button("OK", ImVec2(110, 0)) || entered) {
        done = true;
        ImGui::CloseCurrentPopup();
        // Reset before the answer is handed over, so if the answer leads to a prompt again, even
        // of the same kind, the next frame opens the popup and fills its fields afresh.
        m_shownPrompt = PathPrompt::None;
        if (opening) {
          logic.Document().AnswerOpenPrompt(m_path, m_scale);
        } else {
          logic.Document().AnswerPrompt(m_path);
        }
      }
      ImGui::SameLine();
      // After OK or Enter the Cancel button and Escape are passed over, so CancelPrompt cannot
      // wipe out a prompt that the answer has just asked for.
      if (!done && (ImGui::Button("Cancel", ImVec2(110, 0)) ||
                    ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))) {
        ImGui::CloseCurrentPopup();
        m_shownPrompt = PathPrompt::None;
        logic.Document().CancelPrompt();
      }
      ImGui::EndPopup();
    }
    return;
  }
  // Reached when no dialog is due. It covers a prompt that ended without a button here, so that
  // asking for the same kind later counts as new and opens the popup.
  m_shownPrompt = PathPrompt::None;
}

}  // namespace dabwright_view
