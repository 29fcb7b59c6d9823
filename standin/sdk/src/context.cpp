// Context and ToolContext, and the host side that creates contexts and sets their event state.
#include "host_objects.h"
#include "host_state.h"
#include "xsi_context.h"

namespace XSI {

namespace {

// Gives plug-ins a view of one shared context object and lets the host fill it. CreateToolContext
// builds the object around its hooks, the host then writes mouse and key state through
// GetEventState, and the ToolContext getters read that same state back. Requests such as Redraw go
// the other way, from the tool to the hooks. Without an object, calls return Fail or a default
// value.
std::shared_ptr<detail::ContextObject> ContextOf(const CRef& ref) {
  // The cast gives null for an empty reference and for one to another kind of object, which is
  // what the checks on m_object rely on.
  return std::dynamic_pointer_cast<detail::ContextObject>(ref.GetHostObject());
}

}  // namespace

Context::Context(const CRef& ref) : m_object(ContextOf(ref)) {}

// Assigning a reference to something other than a context detaches this one; the previous object
// is not kept.
Context& Context::operator=(const CRef& ref) {
  m_object = ContextOf(ref);
  return *this;
}

CValue Context::GetUserData() const { return m_object ? m_object->userData : CValue(); }

CStatus Context::PutUserData(const CValue& value) {
  if (!m_object) return CStatus::Fail;
  m_object->userData = value;
  return CStatus::OK;
}

CRef Context::GetSource() const { return m_object ? m_object->source : CRef(); }

CRef Context::GetRef() const { return m_object ? CRef(m_object) : CRef(); }

// On failure x and y keep the caller's values.
CStatus ToolContext::GetMousePosition(LONG& x, LONG& y) const {
  if (!m_object) return CStatus::Fail;
  x = m_object->event.x;
  y = m_object->event.y;
  return CStatus::OK;
}

CStatus ToolContext::GetWorldRay(LONG x, LONG y, CLine& out) const {
  // Missing hooks are a failure here, since only they can supply the ray; the requests further
  // down return OK without hooks and do nothing.
  if (!m_object || !m_object->hooks) return CStatus::Fail;
  // The hook writes into a scratch line so that a refusal leaves out as it was.
  CLine ray;
  if (!m_object->hooks->GetWorldRay(x, y, ray)) return CStatus::Fail;
  out = ray;
  return CStatus::OK;
}

bool ToolContext::IsLeftButtonDown() const { return m_object && m_object->event.leftButton; }
bool ToolContext::IsMiddleButtonDown() const { return m_object && m_object->event.middleButton; }
bool ToolContext::IsRightButtonDown() const { return m_object && m_object->event.rightButton; }
bool ToolContext::IsShiftKeyDown() const { return m_object && m_object->event.shift; }
bool ToolContext::IsControlKeyDown() const { return m_object && m_object->event.control; }
ULONG ToolContext::GetShortcutKey() const { return m_object ? m_object->event.shortcutKey : 0; }
bool ToolContext::IsActiveView() const { return m_object && m_object->event.activeView; }
bool ToolContext::IsNavigating() const { return m_object && m_object->event.navigating; }

CStatus ToolContext::Redraw(bool allViews) {
  if (!m_object) return CStatus::Fail;
  if (m_object->hooks) m_object->hooks->Redraw(allViews);
  return CStatus::OK;
}

CStatus ToolContext::SetCursor(siToolCursor cursor) {
  if (!m_object) return CStatus::Fail;
  if (m_object->hooks) m_object->hooks->SetCursor(cursor);
  return CStatus::OK;
}

CStatus ToolContext::SetToolDescription(const CString& description) {
  if (!m_object) return CStatus::Fail;
  if (m_object->hooks) m_object->hooks->SetToolDescription(description);
  return CStatus::OK;
}

CStatus ToolContext::ShowContextMenu(LONG x, LONG y, siAlignment horizontal, siAlignment vertical) {
  if (!m_object) return CStatus::Fail;
  if (m_object->hooks) m_object->hooks->ShowContextMenu(x, y, horizontal, vertical);
  return CStatus::OK;
}

CStatus ToolContext::ExitTool() {
  if (!m_object) return CStatus::Fail;
  if (m_object->hooks) m_object->hooks->ExitTool();
  return CStatus::OK;
}

namespace host {

// The hooks may be null, for a context with no view behind it.
CRef CreateToolContext(std::shared_ptr<ToolViewHooks> hooks) {
  auto context = std::make_shared<detail::ContextObject>();
  context->hooks = std::move(hooks);
  return CRef(context);
}

// The pointer leads into the context object and does not keep it alive: the local shared_ptr ends
// on return, so the caller must hold a reference for as long as it uses the state.
ToolEventState* GetEventState(const CRef& context) {
  const std::shared_ptr<detail::ContextObject> object = ContextOf(context);
  return object ? &object->event : nullptr;
}

// A reference that is not a context is ignored without a report.
void SetContextSource(const CRef& context, const CRef& source) {
  if (const std::shared_ptr<detail::ContextObject> object = ContextOf(context)) object->source = source;
}

}  // namespace host
}  // namespace XSI
