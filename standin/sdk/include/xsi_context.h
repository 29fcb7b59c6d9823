// Context and ToolContext: what the host passes to every plug-in callback.
#pragma once

#include <memory>

#include "xsi_decl.h"
#include "xsi_math.h"
#include "xsi_ref.h"
#include "xsi_status.h"
#include "xsi_string.h"
#include "xsi_value.h"

namespace XSI {

namespace detail {
class ContextObject;
}  // namespace detail

// The callback context: user data that lives with the tool instance, and the callback's source.
// A Context built from a reference that is not a context is empty: reads give empty values and
// writes give Fail.
class SICPPSDKDECL Context {
 public:
  Context() = default;
  explicit Context(const CRef& ref);
  Context& operator=(const CRef& ref);
  virtual ~Context() = default;

  bool IsValid() const { return static_cast<bool>(m_object); }
  CValue GetUserData() const;
  CStatus PutUserData(const CValue& value);
  // What the callback is about (the menu being filled for a menu-init callback).
  CRef GetSource() const;
  CRef GetRef() const;

 protected:
  std::shared_ptr<detail::ContextObject> m_object;
};

// A tool's context: the state of the current input event and the tool's requests to its view.
class SICPPSDKDECL ToolContext : public Context {
 public:
  ToolContext() = default;
  explicit ToolContext(const CRef& ref) : Context(ref) {}
  ToolContext& operator=(const CRef& ref) { Context::operator=(ref); return *this; }

  // Pointer position in view pixels, y downwards.
  CStatus GetMousePosition(LONG& x, LONG& y) const;
  // The world-space ray through view pixel (x, y); out is left as it was on failure.
  CStatus GetWorldRay(LONG x, LONG y, CLine& out) const;
  bool IsLeftButtonDown() const;
  bool IsMiddleButtonDown() const;
  bool IsRightButtonDown() const;
  bool IsShiftKeyDown() const;
  bool IsControlKeyDown() const;
  // Key code of the current key event (9 Tab, 13 Enter, 32 Space, ...); 0 when none.
  ULONG GetShortcutKey() const;
  bool IsActiveView() const;
  bool IsNavigating() const;

  // Asks the host to redraw the tool's view (all views when allViews is true).
  CStatus Redraw(bool allViews);
  CStatus SetCursor(siToolCursor cursor);
  CStatus SetToolDescription(const CString& description);
  // Opens the tool's context menu at view pixel (x, y); the host fills it through the tool's
  // MenuInit callback.
  CStatus ShowContextMenu(LONG x, LONG y, siAlignment horizontal = siAlignDefault,
                          siAlignment vertical = siAlignDefault);
  // Asks the host to end this tool; the host ends the instance once the current callback returns.
  CStatus ExitTool();
};

}  // namespace XSI
