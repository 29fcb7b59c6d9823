// StrokeBracket: a left press to its release, the one place that decides what a stroke is.
//
// Whoever delivers pointer events to a tool (the window, the script player) tells the bracket
// just before a press reaches the tool and just after the release did. A left press opens a
// stroke, which is one step of the stroke history; a plain one (neither Shift nor Ctrl at the
// press) dabs, and so does each plain drag step while it is held. Shift and Ctrl strokes change
// the brush, never the mesh, but they are steps of the history all the same (they store nothing).
// A listener hears each stroke begin and end, which is how the runner counts strokes.
#pragma once

#include <functional>

#include "tool_session.h"

namespace runtime {

class StrokeHistory;

struct StrokeListener {
  // Just before the opening press reaches the tool; plain says whether it dabs.
  std::function<void(bool plain)> began;
  // After the release reached the tool (or the stroke was closed without one); stored says
  // whether the history kept a step for it.
  std::function<void(bool plain, bool stored)> ended;
};

class StrokeBracket {
 public:
  // Strokes begin and end steps of history when one is given; null keeps no steps.
  explicit StrokeBracket(StrokeHistory* history = nullptr) : m_history(history) {}

  // A press is about to reach the tool: a left one opens a stroke (closing one still open
  // first). True when it opened one.
  bool Press(MouseButton button, Modifiers modifiers);
  // The release reached the tool, or the tool ended or the stroke must end without one: closes
  // the open stroke. True when the history stored a step for it; false when none was open.
  bool Release();

  // A left press is held.
  bool Held() const { return m_held; }
  // The held stroke dabs (it was pressed without Shift or Ctrl).
  bool HeldPlain() const { return m_held && m_plain; }
  // Whether a press with these reaches the mesh: a plain left one.
  static bool Dabs(MouseButton button, Modifiers modifiers) {
    return button == MouseButton::Left && !modifiers.shift && !modifiers.control;
  }
  // Whether a drag step with these modifiers dabs: a left stroke is held and no Shift or Ctrl.
  bool DragDabs(Modifiers modifiers) const { return m_held && !modifiers.shift && !modifiers.control; }

  void SetListener(StrokeListener listener) { m_listener = std::move(listener); }
  StrokeHistory* History() const { return m_history; }

 private:
  StrokeHistory* m_history;
  StrokeListener m_listener;
  bool m_held = false;
  bool m_plain = false;
};

}  // namespace runtime
