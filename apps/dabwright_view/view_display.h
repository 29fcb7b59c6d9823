// ViewDisplay: how the window shows things, apart from what it shows: the shading of the mesh,
// the log panel (shown or hidden, which severities), and the size of the interface. Each setting
// has a key; the keys, their labels and what they do come from one table, which the help lists.
// No window system or ImGui inside.
#pragma once

#include <cstdint>
#include <vector>

#include "host_api.h"
#include "pointer_router.h"
#include "scene_shading.h"

namespace dabwright_view {

// Host key codes of keys the display's table uses, beyond letters and digits.
constexpr unsigned kKeyEquals = 187;  // '=' ('+' with Shift)
constexpr unsigned kKeyMinus = 189;

// Which of the host log's severities the log panel shows (verbose lines have their own switch,
// ViewLogic::ShowVerbose).
struct LogFilter {
  bool errors = true;  // errors and fatal errors
  bool warnings = true;
  bool info = true;
};
// True when the log panel shows a line of this severity.
bool ShownInLog(XSI::siSeverityType severity, const LogFilter& filter, bool verbose);

// The interface sizes the View menu offers, as factors of the default size; 0 is "automatic".
const std::vector<float>& InterfaceSizes();

// The interface scale that keeps text readable: the window's content scale when the system
// reports one above 1; otherwise (X servers mostly report 1) one picked from the framebuffer's
// height, 1 up to about 1300 pixels, then growing with it in quarter steps (1.5 at 1600, 2 at
// 2160). Never below 1 nor above 4; a content scale or height that is not finite or positive
// counts as 1 and as the smallest.
float AutomaticInterfaceScale(float contentScale, int framebufferHeight);

class ViewDisplay {
 public:
  // One command of the display, as the View menu and the help show it.
  enum class Command {
    NextShading,
    PreviousShading,
    ToggleWireframe,
    ToggleFlat,
    ToggleLog,
    LargerInterface,
    SmallerInterface,
    AutomaticInterface
  };
  struct KeyBinding {
    Command command;
    unsigned key;  // host key code
    bool shift;
    bool control;
    const char* input;   // as the help and the menu show it: "M", "Ctrl+="
    const char* effect;  // what it does
  };
  // Every key of the display, in the order the help lists them. None collides with the tool's
  // own keys (Tab, Enter, Space) nor with the host's other shortcuts.
  static const std::vector<KeyBinding>& Keys();
  // The binding of a command (its first one).
  static const KeyBinding& KeyOf(Command command);

  // Runs the command bound to the key with these modifiers; false when none is (Alt never is).
  bool HandleKey(unsigned key, const KeyModifiers& modifiers);
  void Run(Command command);

  const runtime::Shading& Shading() const { return m_shading; }
  void SetShading(const runtime::Shading& shading) { m_shading = shading; }

  bool LogVisible() const { return m_logVisible; }
  void SetLogVisible(bool visible) { m_logVisible = visible; }
  LogFilter& Filter() { return m_filter; }
  const LogFilter& Filter() const { return m_filter; }

  // The chosen interface size: one of InterfaceSizes(), 0 for automatic.
  float InterfaceSize() const { return m_interfaceSize; }
  void SetInterfaceSize(float size) { m_interfaceSize = size; }
  // The scale to draw the interface at: the chosen size, or the automatic one (remembered, so
  // that a step larger or smaller starts from what the person sees).
  float InterfaceScale(float contentScale, int framebufferHeight);

 private:
  runtime::Shading m_shading{runtime::ShadingModel::Studio};
  bool m_logVisible = true;
  LogFilter m_filter;
  float m_interfaceSize = 0.0f;
  float m_lastAutomatic = 1.0f;  // where the first step from automatic starts
};

}  // namespace dabwright_view
