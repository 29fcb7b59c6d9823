/*
 * Sorts the window's events between commands and the pointer: a key press is tried as a shortcut
 * first, a drop or the close button becomes a command, and what remains goes to the router. The
 * router works on the same document and hears of its changes through a listener set at
 * construction. Quitting and shutting down both end a held pointer before the document acts.
 */
#include "view_logic.h"

namespace dabwright_view {

// m_document is declared before m_router, so it exists when the router is built on it. The
// listener captures this, which stays valid because the class cannot be copied.
ViewLogic::ViewLogic(ViewOptions options) : m_document(std::move(options)), m_router(m_document) {
  m_document.SetChangeListener([this](DocumentChange change) { m_router.Follow(change); });
}

void ViewLogic::Start() { m_document.Start(); }

bool ViewLogic::Shutdown() {
  // A stroke still held ends here, so the tool and the recording see its release.
  m_router.EndHeldPointer();
  return m_document.Shutdown();
}

void ViewLogic::RequestQuit() {
  m_router.EndHeldPointer();
  m_document.RequestQuit();
}

void ViewLogic::Handle(const InputEvent& event, const UiCapture& capture) {
  using Kind = InputEvent::Kind;
  switch (event.kind) {
    case Kind::KeyDown:
      // Escape closes an open context menu before it can be anything else.
      if (!capture.textInput && !(event.key == kKeyEscape && (m_router.Menu().open || capture.menuOpen)) &&
          HandleShortcut(event.key, event.modifiers)) {
        m_document.RequestRedraw();
        return;
      }
      break;
    case Kind::Drop:
      if (!event.paths.empty()) {
        if (event.paths.size() > 1)
          LogLine("dropped " + std::to_string(event.paths.size()) + " files; opening the first");
        m_document.RequestOpen(event.paths.front());
      }
      m_document.RequestRedraw();
      return;
    case Kind::Close:
      RequestQuit();
      m_document.RequestRedraw();
      return;
    default:
      break;
  }
  m_router.Handle(event, capture);
}

// The order decides who gets a key: the display settings first, then the standard views, so Ctrl+1
// is tried as a view before the Ctrl commands are looked at.
bool ViewLogic::HandleShortcut(unsigned key, const KeyModifiers& m) {
  if (m_display.HandleKey(key, m)) return true;
  if (!m.alt && !m.shift) {
    if (const std::optional<runtime::StandardView> view = ViewKey(key, m.control)) {
      m_router.ShowView(*view);
      return true;
    }
  }
  if (m.control && !m.alt) {
    switch (key) {
      case 'Z':
        m.shift ? m_document.Redo() : m_document.Undo();
        return true;
      case 'Y':
        m_document.Redo();
        return true;
      case 'O':
        m_document.AskPath(PathPrompt::Open);
        return true;
      case 'S':
        if (m.shift) {
          m_document.AskPath(PathPrompt::SaveAs);
        } else {
          m_document.Save();
        }
        return true;
      case 'Q':
        RequestQuit();
        return true;
      default:
        return false;
    }
  }
  if (m.alt) return false;
  if (key == kKeyF1 || (m.shift && key == kKeySlash)) {
    ToggleHelp();
    return true;
  }
  if (m.shift) return false;
  if (key == 'F') {
    m_router.FrameMesh();
    return true;
  }
  if (key == 'B') {
    // B counts as handled even while the tool runs, so the press goes no further.
    if (!m_document.ToolRunning()) m_document.StartTool();
    return true;
  }
  return false;
}

}  // namespace dabwright_view
