/*
 * Drives one tool of a plug-in: input calls update the shared event state, tell the input
 * listener, and then call the export named after the tool and the event. Requests the tool makes
 * meanwhile come back through Hooks. Dispatch counts nesting in m_depth, and when the outermost
 * callback has returned, AfterCallback carries out a pending exit or redraw. Pointer, key and draw
 * calls fail until Start has set the tool running, and End leads it out through Deactivate,
 * Cleanup and Term. Once the plug-in is unloaded, m_detached makes every dispatch fail.
 */
#include "tool_session.h"

#include <cassert>
#include <chrono>
#include <exception>

namespace runtime {

// The view side of the session's context: what the tool's requests reach.
class ToolSession::Hooks : public XSI::host::ToolViewHooks {
 public:
  // A raw pointer back to the owner. The hooks are shared with the tool context, so the session
  // calls Forget as it dies, and a hook called later finds null and does nothing.
  explicit Hooks(ToolSession* session) : m_session(session) {}
  void Forget() { m_session = nullptr; }

  bool GetWorldRay(XSI::LONG x, XSI::LONG y, XSI::CLine& out) override {
    if (!m_session) return false;
    scene::Vec3 origin;
    scene::Vec3 direction;
    m_session->m_camera.WorldRay(x, y, origin, direction);
    out.Set(XSI::CVector3(origin.x, origin.y, origin.z),
            XSI::CVector3(direction.x, direction.y, direction.z));
    return true;
  }
  void Redraw(bool allViews) override {
    (void)allViews;  // one view
    if (!m_session) return;
    ++m_session->m_requests.redraws;
    // Just flagged: drawing now would call the plug-in from inside its own callback. AfterCallback
    // calls the listener once, however many redraws were asked for.
    m_session->m_redrawPending = true;
  }
  void SetCursor(XSI::siToolCursor cursor) override {
    if (!m_session) return;
    m_session->m_requests.cursorSet = true;
    m_session->m_requests.cursor = cursor;
  }
  void SetToolDescription(const XSI::CString& description) override {
    if (m_session) m_session->m_requests.toolDescription = description.GetUtf8();
  }
  void ShowContextMenu(XSI::LONG x, XSI::LONG y, XSI::siAlignment, XSI::siAlignment) override {
    if (m_session) m_session->ShowMenu(x, y);
  }
  void ExitTool() override {
    if (!m_session) return;
    m_session->m_requests.exitRequested = true;
    m_session->m_exitPending = true;
  }

 private:
  ToolSession* m_session;
};

namespace {

void LogLine(const std::string& text, XSI::siSeverityType severity) {
  XSI::Application().LogMessage(XSI::CString::FromUtf8(text), severity);
}

// Keeps the nesting depth right even when a callback throws.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
  ~DepthGuard() { --m_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& m_depth;
};

}  // namespace

ToolSession::ToolSession(PluginLibrary& plugin, const std::string& toolName, const ViewCamera& camera)
    : m_plugin(plugin), m_toolName(toolName), m_camera(camera), m_hooks(std::make_shared<Hooks>(this)) {
  m_context = XSI::host::CreateToolContext(m_hooks);
  m_detached = !m_plugin.IsLoaded();
  if (!m_detached) m_plugin.Attach(this);
}

ToolSession::~ToolSession() {
  // Nothing can be pending any more: end the tool now even if a callback is unwinding.
  m_depth = 0;
  End();
  if (!m_detached) m_plugin.Detach(this);
  m_hooks->Forget();
}

XSI::host::ToolEventState& ToolSession::EventState() {
  XSI::host::ToolEventState* state = XSI::host::GetEventState(m_context);
  assert(state && "the session's own context always has an event state");
  return *state;
}

void* ToolSession::UserDataPointer() const {
  return static_cast<void*>(XSI::Context(m_context).GetUserData());
}

XSI::CStatus ToolSession::Dispatch(const std::string& exportName) {
  if (m_detached) return XSI::CStatus::Fail;
  auto callback = reinterpret_cast<ToolCallback>(m_plugin.FindExport(exportName));
  if (!callback) return XSI::CStatus::Fail;
  // Read before the guard raises the depth. A nested call, such as MenuInit from ShowMenu, is
  // neither timed by itself nor followed by AfterCallback; its time counts in the outer call.
  const bool topLevel = m_depth == 0;
  // Stays Fail if the callback throws, so an exception counts as a failed callback and does not
  // reach the caller. A missing export also gives Fail, but is not counted.
  XSI::CStatus status = XSI::CStatus::Fail;
  {
    DepthGuard guard(m_depth);
    const auto start = std::chrono::steady_clock::now();
    try {
      XSI::ToolContext context(m_context);
      status = callback(context);
    } catch (const std::exception& e) {
      LogLine(exportName + " threw: " + e.what(), XSI::siErrorMsg);
    } catch (...) {
      LogLine(exportName + " threw an unknown exception", XSI::siErrorMsg);
    }
    if (!status.Succeeded()) ++m_failedCallbacks;
    if (topLevel) {
      m_lastCallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  // Runs after the guard's block, so the depth is back at 0 and End can act at once instead of
  // deferring itself.
  if (topLevel) AfterCallback();
  return status;
}

// Works as Dispatch does, but for callbacks looked up by tool and event that take a plain
// reference, not a ToolContext; these calls are not timed.
XSI::CStatus ToolSession::DispatchLifetime(const std::string& event) {
  if (m_detached) return XSI::CStatus::Fail;
  const ToolLifetimeCallback callback = m_plugin.FindLifetimeCallback(m_toolName, event);
  if (!callback) return XSI::CStatus::Fail;
  const std::string exportName = m_toolName + "_" + event;
  const bool topLevel = m_depth == 0;
  XSI::CStatus status = XSI::CStatus::Fail;
  {
    DepthGuard guard(m_depth);
    try {
      XSI::CRef context = m_context;
      status = callback(context);
    } catch (const std::exception& e) {
      LogLine(exportName + " threw: " + e.what(), XSI::siErrorMsg);
    } catch (...) {
      LogLine(exportName + " threw an unknown exception", XSI::siErrorMsg);
    }
    if (!status.Succeeded()) ++m_failedCallbacks;
  }
  if (topLevel) AfterCallback();
  return status;
}

void ToolSession::AfterCallback() {
  // Exit wins over redraw, and both flags are cleared before End, whose own callbacks come back
  // through here.
  if (m_exitPending) {
    m_exitPending = false;
    m_redrawPending = false;
    End();
    return;
  }
  if (m_redrawPending) {
    m_redrawPending = false;
    if (m_redrawListener && m_running) {
      // Redraws asked for while the listener draws do not call it again.
      const std::function<void()> listener = m_redrawListener;
      DepthGuard guard(m_depth);
      listener();
      m_redrawPending = false;
    }
  }
}

XSI::CStatus ToolSession::Start(std::string* failedCallback) {
  if (m_detached || m_running) return XSI::CStatus::Fail;
  m_entered = false;
  m_exitPending = false;
  const auto failed = [&](const std::string& exportName, XSI::CStatus status) {
    if (failedCallback) *failedCallback = exportName;
    return status;
  };
  if (m_plugin.FindLifetimeCallback(m_toolName, "Init")) {
    const XSI::CStatus status = DispatchLifetime("Init");
    // A failed Init returns with m_running still false, so Deactivate, Cleanup and Term are not
    // called; a failed Setup or Activate goes through End, which calls all three.
    if (!status.Succeeded()) return failed(m_toolName + "_Init", status);
  }
  // Set before Setup so that an exit asked for there ends the tool. If that callback itself
  // succeeded, Start still returns OK, and a caller learns of the exit from IsRunning.
  m_running = true;
  // A tool that says it could not set up or bind (out of memory, say) is not left running as if
  // it had: every event would then reach a tool that knows it is not ready.
  for (const char* event : {"_Setup", "_Activate"}) {
    const std::string exportName = m_toolName + event;
    if (!m_running) break;  // the tool asked to leave
    if (!m_plugin.FindExport(exportName)) continue;
    const XSI::CStatus status = Dispatch(exportName);
    if (!status.Succeeded()) {
      End();
      return failed(exportName, status);
    }
  }
  return XSI::CStatus::OK;
}

void ToolSession::End() {
  if (!m_running || m_detached) return;
  if (m_depth > 0) {
    // Inside a callback the exit waits for AfterCallback, so the tool is not torn down under its
    // own running code.
    m_exitPending = true;
    return;
  }
  m_exitPending = false;
  m_menu.clear();
  XSI::host::SetContextSource(m_context, XSI::CRef());
  EventState().shortcutKey = 0;  // the key event that asked to leave is over
  // The tool is leaving; requests it makes on the way out change nothing.
  m_running = false;
  // Dispatch looks at m_detached, not m_running, so these still reach the plug-in, while
  // AfterCallback finds the tool not running and neither ends it again nor calls the redraw
  // listener.
  Dispatch(m_toolName + "_Deactivate");
  Dispatch(m_toolName + "_Cleanup");
  DispatchLifetime("Term");
  m_exitPending = false;
  m_redrawPending = false;
  m_entered = false;
}

void ToolSession::PluginUnloading() {
  if (m_running) {
    // Zero depth stops End from deferring itself: the tool has to leave before m_detached is set,
    // after which no callback can be reached.
    m_depth = 0;
    End();
  }
  m_running = false;
  m_detached = true;
}

void ToolSession::EnsureEntered() {
  if (m_entered) return;
  // Set first, so a pointer event sent from within the listener or MouseEnter does not enter a
  // second time.
  m_entered = true;
  ToolInput entered;
  entered.kind = ToolInput::Kind::Enter;
  Notify(entered);
  Dispatch(m_toolName + "_MouseEnter");
}

void ToolSession::Notify(const ToolInput& input) {
  if (!m_inputListener) return;
  // A copy, so a listener that replaces itself stays alive until it returns.
  const std::function<void(const ToolInput&)> listener = m_inputListener;
  listener(input);
}

void ToolSession::NotifyPointer(ToolInput::Kind kind, int x, int y, MouseButton button, Modifiers modifiers) {
  if (!m_inputListener) return;
  ToolInput input;
  input.kind = kind;
  input.x = x;
  input.y = y;
  input.button = button;
  input.modifiers = modifiers;
  Notify(input);
}

// Writes the shared state before entering, so MouseEnter already reads the new position and
// modifiers. Null modifiers leave the earlier ones in place.
bool ToolSession::BeginPointerEvent(int x, int y, const Modifiers* modifiers) {
  if (!m_running) return false;
  XSI::host::ToolEventState& state = EventState();
  state.x = x;
  state.y = y;
  if (modifiers) {
    state.shift = modifiers->shift;
    state.control = modifiers->control;
  }
  state.shortcutKey = 0;
  EnsureEntered();
  // MouseEnter may have ended the tool.
  return m_running;
}

XSI::CStatus ToolSession::MouseMove(int x, int y) {
  const Modifiers none;
  if (!BeginPointerEvent(x, y, &none)) return XSI::CStatus::Fail;
  NotifyPointer(ToolInput::Kind::Move, x, y, MouseButton::Left, none);
  return Dispatch(m_toolName + "_MouseMove");
}

XSI::CStatus ToolSession::MouseDown(MouseButton button, int x, int y, Modifiers modifiers) {
  if (!BeginPointerEvent(x, y, &modifiers)) return XSI::CStatus::Fail;
  // A press anywhere closes a menu left open; the tool may open a new one now.
  m_menu.clear();
  // Set after MouseEnter: entering the view is not part of the press.
  XSI::host::ToolEventState& pressed = EventState();
  switch (button) {
    case MouseButton::Left:
      pressed.leftButton = true;
      break;
    case MouseButton::Middle:
      pressed.middleButton = true;
      break;
    case MouseButton::Right:
      pressed.rightButton = true;
      break;
  }
  NotifyPointer(ToolInput::Kind::Press, x, y, button, modifiers);
  return Dispatch(m_toolName + "_MouseDown");
}

XSI::CStatus ToolSession::MouseDrag(int x, int y, Modifiers modifiers) {
  if (!BeginPointerEvent(x, y, &modifiers)) return XSI::CStatus::Fail;
  NotifyPointer(ToolInput::Kind::Drag, x, y, MouseButton::Left, modifiers);
  return Dispatch(m_toolName + "_MouseDrag");
}

XSI::CStatus ToolSession::MouseUp(int x, int y) {
  // The release keeps the modifiers of the press and drag it ends.
  if (!BeginPointerEvent(x, y, nullptr)) return XSI::CStatus::Fail;
  NotifyPointer(ToolInput::Kind::Release, x, y, MouseButton::Left, {});
  const XSI::CStatus status = Dispatch(m_toolName + "_MouseUp");
  // Cleared after the callback, which still sees the buttons and modifiers of the press it ends. A
  // release names no button, so all three go up together.
  XSI::host::ToolEventState& released = EventState();
  released.leftButton = false;
  released.middleButton = false;
  released.rightButton = false;
  released.shift = false;
  released.control = false;
  return status;
}

XSI::CStatus ToolSession::KeyDown(unsigned code) {
  if (!m_running) return XSI::CStatus::Fail;
  // Key events skip BeginPointerEvent: they carry no position and send no MouseEnter. The code
  // stands in the event state just for this call and is 0 again after it.
  EventState().shortcutKey = code;
  ToolInput input;
  input.kind = ToolInput::Kind::KeyDown;
  input.key = code;
  Notify(input);
  const XSI::CStatus status = Dispatch(m_toolName + "_KeyDown");
  EventState().shortcutKey = 0;
  return status;
}

XSI::CStatus ToolSession::KeyUp(unsigned code) {
  if (!m_running) return XSI::CStatus::Fail;
  EventState().shortcutKey = code;
  ToolInput input;
  input.kind = ToolInput::Kind::KeyUp;
  input.key = code;
  Notify(input);
  const XSI::CStatus status = Dispatch(m_toolName + "_KeyUp");
  EventState().shortcutKey = 0;
  return status;
}

XSI::CStatus ToolSession::Draw() {
  if (!m_running) return XSI::CStatus::Fail;
  return Dispatch(m_toolName + "_Draw");
}

void ToolSession::ShowMenu(XSI::LONG x, XSI::LONG y) {
  (void)x;  // the front end decides where its menu appears
  (void)y;
  ++m_requests.contextMenus;
  const XSI::CRef menu = XSI::host::CreateMenu();
  // The context's source is the menu just while MenuInit fills it. The entries are read out before
  // the source is reset, and stay in m_menu until a choice, the next press or End.
  XSI::host::SetContextSource(m_context, menu);
  Dispatch(m_toolName + "_MenuInit");
  m_menu = XSI::host::GetMenuEntries(menu);
  XSI::host::SetContextSource(m_context, XSI::CRef());
}

bool ToolSession::ChooseMenuEntry(const std::string& label) {
  const XSI::host::MenuEntry* chosen = nullptr;
  for (const XSI::host::MenuEntry& entry : m_menu) {
    if (!entry.separator && entry.label == label) {
      chosen = &entry;
      break;
    }
  }
  // The first entry with the label wins, so a repeated label reaches only its first callback. With
  // no menu open, or after End, the list is empty and this returns false without telling the
  // listener.
  if (!chosen) return false;
  // Copied first, because chosen points into m_menu, which is emptied next. Emptying it before the
  // call lets the entry's callback open a new menu whose entries then stay.
  const std::string callback = chosen->callback;
  m_menu.clear();
  ToolInput input;
  input.kind = ToolInput::Kind::MenuChoice;
  input.label = label;
  Notify(input);
  if (!m_plugin.FindExport(callback)) {
    LogLine("menu entry \"" + label + "\" names the callback " + callback + ", which " + m_plugin.Path() +
                " does not export",
            XSI::siWarningMsg);
    return true;
  }
  Dispatch(callback);
  return true;
}

XSI::CStatus ToolSession::Call(const std::string& event) {
  // These two have their own callback type and lookup, so they cannot go through Dispatch; "Draw",
  // by contrast, becomes the tool's name followed by _Draw.
  if (event == "Init" || event == "Term") return DispatchLifetime(event);
  return Dispatch(m_toolName + "_" + event);
}

}  // namespace runtime
