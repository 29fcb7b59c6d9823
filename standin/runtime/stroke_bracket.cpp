/*
 * Turns a left press and its release into one stroke, telling the history before the listener at
 * both ends.
 */
#include "stroke_bracket.h"

#include "stroke_history.h"

namespace runtime {

bool StrokeBracket::Press(MouseButton button, Modifiers modifiers) {
  if (button != MouseButton::Left) return false;
  if (m_held) Release();
  m_held = true;
  m_plain = Dabs(button, modifiers);
  if (m_history) m_history->BeginStroke();
  if (m_listener.began) m_listener.began(m_plain);
  return true;
}

bool StrokeBracket::Release() {
  if (!m_held) return false;
  m_held = false;
  // The history may have dropped the stroke meanwhile, through Clear for one; nothing is then
  // stored.
  const bool stored = m_history && m_history->StrokeOpen() && m_history->EndStroke();
  if (m_listener.ended) m_listener.ended(m_plain, stored);
  return stored;
}

}  // namespace runtime
