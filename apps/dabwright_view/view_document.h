// ViewDocument: what the window has open and what it owes the person who sculpts in it: the host
// (mesh, plug-in, tool session), the stroke history with the stroke bracket that feeds it, the
// recording, the modified flag, the save path, the confirmations for unsaved changes, the path
// prompts and the error shown. It routes no input: PointerRouter decides what reaches the tool
// and brackets the strokes through Bracket().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host_api.h"
#include "host_startup.h"
#include "scene.h"
#include "script_recorder.h"
#include "stroke_bracket.h"
#include "stroke_history.h"
#include "tool_session.h"
#include "view_autosave.h"
#include "view_camera.h"

namespace dabwright_view {

// A window that cannot start: the message is one line naming what failed.
class ViewStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ViewOptions {
  std::string meshPath;    // empty: the built-in icosphere (or a generated name: icosphere:N)
  double meshScale = 1.0;  // the start-up mesh is shown at this times its file's size
  std::string pluginPath;  // empty: the plug-in beside the running program
  int width = 1280;        // framebuffer pixels
  int height = 800;
  std::string outPath;     // where Save writes the start-up mesh; empty: the file it came from
  std::string recordPath;  // where Shutdown writes the recorded session; empty: not written
  std::size_t historyBudgetBytes = std::size_t{1} << 30;
  // Called for each host log line as it is logged (the window echoes them on its terminal).
  std::function<void(const XSI::host::LogEntry&)> logEcho;
  // Where recovery files go; empty: the user's state folder (runtime::RecoveryFolder()).
  std::string stateFolder;
  // The clock autosaves are timed by; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// Why the options cannot work, found before any window opens: a mesh file that cannot be read, an
// --out or --record path that cannot be written, or a recording that would land on the mesh or the
// saved mesh. The message is one line naming the file; empty when the options can work.
std::string OptionsProblem(const ViewOptions& options);

// What a confirmation for unsaved changes guards.
enum class PendingAction { None, Open, Quit };
enum class ConfirmChoice { Save, Discard, Cancel };
// Which path field is asked for.
enum class PathPrompt { None, Open, SaveAs, SaveScript };

// What changed under the pointer without the pointer's doing, for the routing to follow.
enum class DocumentChange {
  MeshReplaced,   // another mesh is open: nothing held or shown before applies to it
  ToolStarted,    // the tool started again: it has not seen the pointer yet
  ShapeRestored,  // an undo or redo put points back: the tool's last sample is stale
};

// One host log line.
void LogLine(const std::string& text, XSI::siSeverityType severity = XSI::siInfoMsg);

class ViewDocument {
 public:
  explicit ViewDocument(ViewOptions options);
  // Ends the tool, unloads the plug-in and clears the host's scene and log listener.
  ~ViewDocument();
  ViewDocument(const ViewDocument&) = delete;
  ViewDocument& operator=(const ViewDocument&) = delete;

  // Resets the host, loads the mesh (or builds the icosphere) and the plug-in, selects the mesh,
  // frames the camera on it, starts the tool and starts recording. Throws ViewStartError naming
  // the file for a mesh or plug-in that cannot be loaded or a tool that does not start.
  void Start();
  // Writes the recorded session to the record path (when given) and ends the tool. False after
  // logging one error when the recording cannot be written. A held stroke must be ended first.
  bool Shutdown();

  // Commands. Each logs what it did or why it did not.
  bool Undo();
  bool Redo();
  // Starts the tool again on the selected mesh; false when it is running or does not start.
  bool StartTool();
  // Opens the OBJ file, asking for confirmation first when there are unsaved changes. A file
  // that cannot be read logs its one-line error, shows it (ErrorMessage) and keeps the current
  // mesh. Returns true when the file was opened now.
  // The mesh is shown at scale times its file's size (and saved back in the file's units).
  bool RequestOpen(const std::string& path, double scale = 1.0);
  // Quits, asking for confirmation first when there are unsaved changes (end a held stroke
  // first, so that what it moved counts).
  void RequestQuit();
  // Saves to SavePath(); with none, asks for a path (SaveAs prompt) and returns false.
  bool Save();
  // Saves to path (atomically), which becomes the save path; false after logging and showing
  // the error, the file left as it was.
  bool SaveAs(const std::string& path);
  // Writes the session recorded so far as an event script; false after logging and showing the
  // error.
  bool SaveSessionScript(const std::string& path);
  // Answers the pending confirmation.
  void Confirm(ConfirmChoice choice);

  // Path prompts: which one is asked for, and its answer.
  void AskPath(PathPrompt prompt);
  PathPrompt Prompt() const { return m_prompt; }
  void AnswerPrompt(const std::string& path);
  // The Open prompt's answer with its scale field's text; a scale that is not a number above 0
  // is shown as an error and nothing is opened.
  void AnswerOpenPrompt(const std::string& path, const std::string& scale);

  // The scale that would bring the mesh just opened within the tool's reach (or make it larger
  // than the starting brush), offered until accepted or declined; 0 when none is.
  double ProposedScale() const { return m_proposedScale; }
  // Why it is proposed, one line.
  const std::string& ProposedScaleReason() const { return m_proposedScaleReason; }
  // Opens the mesh again at the proposed scale (asking first when there are unsaved changes).
  void AcceptProposedScale();
  void DeclineProposedScale();
  void CancelPrompt() { m_prompt = PathPrompt::None; }

  // The error shown in a modal until dismissed; empty when none.
  const std::string& ErrorMessage() const { return m_errorMessage; }
  void DismissError() { m_errorMessage.clear(); }
  // Logs the error and shows it.
  void ShowError(const std::string& message);
  PendingAction Pending() const { return m_pending; }
  bool QuitRequested() const { return m_quit; }

  // The tool was just called: a mesh it moved makes the document modified at once, mid-stroke
  // included.
  void NoteToolCall();

  // Called now and then by the window's loop (at least while Autosave().Pending(Dirty())): the
  // autosave's turn, and a recording that could not be written is shown.
  void Tick();
  ViewAutosave& Autosave() { return m_autosave; }
  const ViewAutosave& Autosave() const { return m_autosave; }
  // Answers Autosave().Offered(). Restore: the mesh takes the recovered positions (unsaved; the
  // history and the recording start from them). Discard: the recovery file is removed. False when
  // there was no offer or restoring failed (shown).
  bool AnswerRecovery(bool restore);
  // The view's size or camera changed: the recording notes it.
  void NoteCamera();

  // The state the panels show.
  bool ToolRunning() const { return m_startup && m_startup->Session().IsRunning(); }
  bool Dirty() const { return m_dirty; }
  const std::string& MeshName() const { return m_meshName; }
  std::size_t PointCount() const;
  std::string ToolDescription() const;
  const std::string& SavePath() const { return m_savePath; }
  std::string WindowTitle() const;

  // True when something changed that the view must show; cleared by TakeRedraw.
  bool TakeRedraw();
  void RequestRedraw() { m_redraw = true; }

  // Called after each change the routing must follow; an empty function removes it.
  void SetChangeListener(std::function<void(DocumentChange)> listener) {
    m_changeListener = std::move(listener);
  }

  // The pieces, for the routing, the frame drawing and the tests.
  runtime::HostStartup& Startup() { return *m_startup; }
  runtime::ViewCamera& Camera() { return m_startup->Camera(); }
  const runtime::ViewCamera& Camera() const { return m_startup->Camera(); }
  runtime::ToolSession& Session() { return m_startup->Session(); }
  const runtime::ToolSession& Session() const { return m_startup->Session(); }
  runtime::StrokeHistory& History() { return m_history; }
  const runtime::StrokeHistory& History() const { return m_history; }
  runtime::StrokeBracket& Bracket() { return m_bracket; }
  const runtime::StrokeBracket& Bracket() const { return m_bracket; }
  const runtime::ScriptRecorder& Recorder() const { return *m_recorder; }
  // The object the tool is bound to (the selected mesh); null when there is none.
  std::shared_ptr<scene::SceneObject> Target() const { return m_startup ? m_startup->Object() : nullptr; }

 private:
  bool OpenNow(const std::string& path, double scale);
  // A new mesh is in place: history, recording and modified flag start afresh.
  void MeshReplaced();
  void StartRecording();
  void StrokeEnded(bool stored);

  void Changed(DocumentChange change);
  std::uint64_t MeshVersion() const;

  ViewOptions m_options;
  std::unique_ptr<runtime::HostStartup> m_startup;
  runtime::StrokeHistory m_history;
  runtime::StrokeBracket m_bracket;
  // Every session is recorded; the record path only says where Shutdown writes it.
  std::unique_ptr<runtime::ScriptRecorder> m_recorder;
  std::function<void(DocumentChange)> m_changeListener;
  std::string m_meshName;
  std::string m_savePath;
  std::string m_pendingPath;
  double m_pendingScale = 1.0;
  double m_proposedScale = 0.0;
  std::string m_proposedScaleReason;
  PendingAction m_pending = PendingAction::None;
  PathPrompt m_prompt = PathPrompt::None;
  std::string m_errorMessage;
  std::uint64_t m_seenVersion = 0;  // the mesh's version when the modified flag last followed it
  bool m_dirty = false;
  bool m_quit = false;
  bool m_redraw = true;
  bool m_started = false;
  int m_strokes = 0;
  ViewAutosave m_autosave;
  bool m_streamErrorShown = false;
};

}  // namespace dabwright_view
