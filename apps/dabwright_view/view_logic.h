// ViewLogic: the sculpting window without any window system inside: the document (ViewDocument:
// files, history, recording, the modified flag, dialogs) and the pointer routing (PointerRouter:
// what reaches the tool, navigation), joined with the host's shortcuts and the window's own
// display settings. Every path the window offers is testable in ctest through it.
#pragma once

#include "pointer_router.h"
#include "view_display.h"
#include "view_document.h"

namespace dabwright_view {

class ViewLogic {
 public:
  explicit ViewLogic(ViewOptions options);
  ViewLogic(const ViewLogic&) = delete;
  ViewLogic& operator=(const ViewLogic&) = delete;

  // Starts the document (see ViewDocument::Start); throws ViewStartError.
  void Start();
  // Ends what holds the pointer (a held stroke reaches its release), then shuts the document
  // down; false when the recording could not be written.
  bool Shutdown();

  // Routes one queued event with what the user-interface layer holds this frame: host shortcuts,
  // drops and the close button are commands; everything else goes to the routing.
  void Handle(const InputEvent& event, const UiCapture& capture = {});

  // Commands that concern both halves.
  // Quits, asking first when there are unsaved changes; a held stroke is ended first, so what it
  // moved counts.
  void RequestQuit();

  void ToggleHelp() { m_helpVisible = !m_helpVisible; }
  bool HelpVisible() const { return m_helpVisible; }
  bool ShowVerbose() const { return m_showVerbose; }
  void SetShowVerbose(bool show) { m_showVerbose = show; }
  double LastFrameSeconds() const { return m_lastFrameSeconds; }
  void SetLastFrameSeconds(double seconds) { m_lastFrameSeconds = seconds; }

  // Called by the window's loop now and then (at least while Document().AutosavePending()):
  // autosaves once strokes pause.
  void Tick() { m_document.Tick(); }

  // True when something changed that the view must show; cleared by TakeRedraw.
  bool TakeRedraw() { return m_document.TakeRedraw(); }
  bool QuitRequested() const { return m_document.QuitRequested(); }

  ViewDocument& Document() { return m_document; }
  const ViewDocument& Document() const { return m_document; }
  PointerRouter& Router() { return m_router; }
  const PointerRouter& Router() const { return m_router; }
  ViewDisplay& Display() { return m_display; }
  const ViewDisplay& Display() const { return m_display; }

 private:
  // Host shortcuts; true when the key was one.
  bool HandleShortcut(unsigned key, const KeyModifiers& modifiers);

  ViewDocument m_document;
  PointerRouter m_router;
  ViewDisplay m_display;
  bool m_helpVisible = false;
  bool m_showVerbose = false;
  double m_lastFrameSeconds = 0.0;
};

}  // namespace dabwright_view
