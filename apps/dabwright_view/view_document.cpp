#include "view_document.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

#include "file_output.h"
#include "host_objects.h"
#include "obj_io.h"
#include "utf8_paths.h"

namespace dabwright_view {
namespace {

std::string KiB(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  return text;
}

namespace fs = std::filesystem;

}  // namespace

void LogLine(const std::string& text, XSI::siSeverityType severity) {
  XSI::Application().LogMessage(XSI::CString::FromUtf8(text), severity);
}

std::string OptionsProblem(const ViewOptions& options) {
  if (!options.meshPath.empty() && !runtime::IsGeneratedMeshName(options.meshPath)) {
    if (const std::optional<std::string> problem = scene::InputFileProblem(options.meshPath)) return *problem;
  }
  for (const std::string* path : {&options.outPath, &options.recordPath}) {
    if (path->empty()) continue;
    if (const std::optional<scene::OutputProblem> problem = scene::OutputPathProblem(*path)) {
      return problem->message;
    }
  }
  // A recording written over the mesh (or the saved mesh) would lose the sculpt.
  if (!options.recordPath.empty() && !options.meshPath.empty() &&
      scene::SameOutputFile(options.recordPath, options.meshPath)) {
    return options.recordPath + ": --record names the mesh file itself";
  }
  if (!options.recordPath.empty() && !options.outPath.empty() &&
      scene::SameOutputFile(options.recordPath, options.outPath)) {
    return options.recordPath + ": --record and --out name the same file";
  }
  return "";
}

ViewDocument::ViewDocument(ViewOptions options)
    : m_options(std::move(options)),
      m_history(runtime::StrokeHistoryOptions{m_options.historyBudgetBytes}),
      m_bracket(&m_history),
      m_autosave(m_options.stateFolder, m_options.clock) {
  m_bracket.SetListener({{}, [this](bool, bool stored) { StrokeEnded(stored); }});
}

ViewDocument::~ViewDocument() {
  if (m_recorder) m_recorder->Detach();
  // The history may share arrays with the tool: it goes before the plug-in does.
  m_history.Clear();
  m_startup.reset();
  if (m_started) {
    XSI::host::SetLogListener({});
    XSI::host::GetScene().Clear();
  }
}

void ViewDocument::Start() {
  // Start-up map: host reset and log echo, the shared start-up (mesh, plug-in, scene, camera,
  // tool), its warnings, the recording.
  XSI::host::ResetHost();
  m_started = true;
  if (m_options.logEcho) XSI::host::SetLogListener(m_options.logEcho);
  runtime::StartupOptions startup;
  startup.pluginPath = m_options.pluginPath;
  startup.meshPath = m_options.meshPath;
  startup.meshScale = m_options.meshScale;
  startup.width = m_options.width;
  startup.height = m_options.height;
  try {
    m_startup = std::make_unique<runtime::HostStartup>(startup);
  } catch (const runtime::StartupError& e) {
    throw ViewStartError(e.what());
  }
  m_savePath = !m_options.outPath.empty()                         ? m_options.outPath
               : runtime::IsGeneratedMeshName(m_options.meshPath) ? std::string()
                                                                  : m_options.meshPath;
  MeshReplaced();
}

bool ViewDocument::Shutdown() {
  // Whatever the routing left open is still one step, and lets go of the tool's arrays.
  m_bracket.Release();
  bool ok = true;
  if (m_recorder) m_recorder->Detach();  // the stream gets its last lines
  // The record path has had the session as it went; it is written whole only when that failed.
  if (!m_options.recordPath.empty() && m_recorder) {
    if (m_recorder->Streaming()) {
      LogLine("wrote the session script " + m_options.recordPath);
    } else {
      ok = SaveSessionScript(m_options.recordPath);
    }
  }
  m_autosave.Finish();
  if (m_startup) Session().End();
  return ok;
}

void ViewDocument::MeshReplaced() {
  m_bracket.Release();
  m_history.Clear();
  m_meshName = m_startup->Object() ? m_startup->Object()->name : std::string();
  m_dirty = false;
  m_seenVersion = MeshVersion();
  m_strokes = 0;
  for (const std::string& warning : m_startup->Warnings()) LogLine(warning, XSI::siWarningMsg);
  m_proposedScale = m_startup->ProposedMeshScale();
  m_proposedScaleReason = m_startup->ProposedScaleReason();
  StartRecording();
  // Autosaves of this mesh go beside those of earlier sessions on it; one newer than the file is
  // offered back.
  m_autosave.MeshOpened(m_startup->MeshPath(), PointCount());
  if (const auto& offer = m_autosave.Offered()) {
    LogLine("unsaved work on " + m_meshName + " from " + offer->written + " was kept in " + offer->path,
            XSI::siWarningMsg);
  }
  Changed(DocumentChange::MeshReplaced);
  m_redraw = true;
}

void ViewDocument::StartRecording() {
  // A recording replays on the mesh it began on: a newly opened mesh starts a new one.
  if (m_recorder) m_recorder->Detach();
  m_recorder = std::make_unique<runtime::ScriptRecorder>();
  m_recorder->SetMeshScale(m_startup->MeshScale());
  m_recorder->Attach(Session());
  if (m_options.recordPath.empty()) return;
  try {
    // Written as it goes, so a window that is killed leaves the session up to its last stroke.
    m_recorder->StreamTo(m_options.recordPath);
  } catch (const runtime::ScriptError& e) {
    ShowError(e.what());
  }
}

void ViewDocument::Tick() {
  if (m_recorder && !m_recorder->StreamError().empty() && !m_streamErrorShown) {
    m_streamErrorShown = true;
    ShowError(m_recorder->StreamError());
  }
  if (m_startup && m_startup->Mesh())
    m_autosave.Tick(m_dirty, m_bracket.Held(), m_startup->Mesh()->Positions());
}

bool ViewDocument::AnswerRecovery(bool restore) {
  if (!m_autosave.Offered()) return false;
  const RecoveryOffer offer = *m_autosave.TakeOffer();
  m_redraw = true;
  if (!restore) {
    m_autosave.Remove();
    LogLine("discarded the unsaved work in " + offer.path);
    return true;
  }
  if (m_bracket.Held()) {
    ShowError("restore: finish the stroke first");
    return false;
  }
  std::vector<scene::Vec3> positions;
  try {
    positions = runtime::ReadRecoveryPositions(offer.path);
  } catch (const std::exception& e) {
    ShowError(e.what());
    return false;
  }
  const std::shared_ptr<scene::Mesh>& mesh = m_startup->Mesh();
  if (!mesh || positions.size() != mesh->PointCount()) {
    ShowError(offer.path + ": the recovery file does not fit " + m_meshName);
    return false;
  }
  // Through the mesh's handle, as undo puts points back: normals and ray casts follow.
  const std::shared_ptr<XSI::detail::MeshHandle> handle = XSI::detail::AcquireMeshHandle(mesh);
  XSI::detail::MeshHandle::Vector3Storage storage = handle->Positions();
  const std::vector<scene::Vec3>& current = mesh->Positions();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const scene::Vec3& p = positions[i];
    if (!(p == current[i])) storage.Mutable(i) = XSI::CVector3(p.x, p.y, p.z);
  }
  if (!handle->PutPositions(storage, /*keep=*/true).Succeeded()) {
    ShowError(offer.path + ": the recovered positions could not be put back");
    return false;
  }
  Session().RequireMouseEnter();
  // The restored shape is where undo and the recording start from.
  m_history.Clear();
  StartRecording();
  m_dirty = true;
  m_seenVersion = MeshVersion();
  m_autosave.HoldsTheShape();
  Changed(DocumentChange::ShapeRestored);
  LogLine("restored the unsaved work from " + offer.written + " (" + offer.path + "); save it to keep it");
  return true;
}

void ViewDocument::Changed(DocumentChange change) {
  if (m_changeListener) m_changeListener(change);
}

std::uint64_t ViewDocument::MeshVersion() const {
  return m_startup && m_startup->Mesh() ? m_startup->Mesh()->Version() : 0;
}

void ViewDocument::NoteToolCall() {
  const std::uint64_t version = MeshVersion();
  if (version == m_seenVersion) return;
  m_seenVersion = version;
  m_dirty = true;
  m_autosave.ShapeChanged();
  m_redraw = true;
}

void ViewDocument::NoteCamera() {
  if (m_recorder) m_recorder->NoteCamera();
}

void ViewDocument::StrokeEnded(bool stored) {
  NoteToolCall();
  if (!stored) return;
  ++m_strokes;
  m_dirty = true;
  LogLine("stroke " + std::to_string(m_strokes) + " kept for undo (history: " +
              std::to_string(m_history.UndoCount()) + " steps, " + KiB(m_history.MemoryBytes()) + ")",
          XSI::siVerboseMsg);
}

std::size_t ViewDocument::PointCount() const {
  return m_startup && m_startup->Mesh() ? m_startup->Mesh()->PointCount() : 0;
}

std::string ViewDocument::ToolDescription() const {
  if (!m_startup) return std::string();
  // The tool's description comes as lines (its name, then what each button does): one line here.
  std::string text = m_startup->Session().Requests().toolDescription;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text.replace(at, 1, " / ");
  }
  return text;
}

std::string ViewDocument::WindowTitle() const {
  const double scale = m_startup ? m_startup->MeshScale() : 1.0;
  return "dabwright-view - " + m_meshName +
         (scale != 1.0 ? " at scale " + runtime::ShortestText(scale) : "") + (m_dirty ? " *" : "");
}

bool ViewDocument::TakeRedraw() {
  const bool redraw = m_redraw;
  m_redraw = false;
  return redraw;
}

void ViewDocument::ShowError(const std::string& message) {
  LogLine(message, XSI::siErrorMsg);
  m_errorMessage = message;
  m_redraw = true;
}

bool ViewDocument::Undo() {
  if (m_bracket.Held()) {
    LogLine("undo: finish the stroke first", XSI::siWarningMsg);
    return false;
  }
  if (!m_history.Undo(&Session())) {
    LogLine("undo: nothing to undo", XSI::siWarningMsg);
    return false;
  }
  // The tool re-reads the shape at its next pointer event, before it can dab on it.
  Session().RequireMouseEnter();
  if (m_recorder) m_recorder->NoteUndo();
  m_dirty = true;
  m_seenVersion = MeshVersion();
  m_autosave.ShapeChanged();
  m_redraw = true;
  Changed(DocumentChange::ShapeRestored);
  LogLine("undo (" + std::to_string(m_history.UndoCount()) + " left, " +
          std::to_string(m_history.RedoCount()) + " to redo)");
  return true;
}

bool ViewDocument::Redo() {
  if (m_bracket.Held()) {
    LogLine("redo: finish the stroke first", XSI::siWarningMsg);
    return false;
  }
  if (!m_history.Redo(&Session())) {
    LogLine("redo: nothing to redo", XSI::siWarningMsg);
    return false;
  }
  Session().RequireMouseEnter();
  if (m_recorder) m_recorder->NoteRedo();
  m_dirty = true;
  m_seenVersion = MeshVersion();
  m_autosave.ShapeChanged();
  m_redraw = true;
  Changed(DocumentChange::ShapeRestored);
  LogLine("redo (" + std::to_string(m_history.UndoCount()) + " to undo, " +
          std::to_string(m_history.RedoCount()) + " left)");
  return true;
}

bool ViewDocument::StartTool() {
  if (!m_startup || ToolRunning()) return false;
  try {
    m_startup->StartTool();
  } catch (const runtime::StartupError& e) {
    LogLine(e.what(), XSI::siErrorMsg);
    return false;
  }
  if (m_recorder) m_recorder->NoteToolStart();
  Changed(DocumentChange::ToolStarted);
  m_redraw = true;
  LogLine(m_startup->ToolName() + " started on " + m_meshName);
  return true;
}

bool ViewDocument::RequestOpen(const std::string& path, double scale) {
  if (m_dirty) {
    m_pending = PendingAction::Open;
    m_pendingPath = path;
    m_pendingScale = scale;
    m_redraw = true;
    return false;
  }
  return OpenNow(path, scale);
}

void ViewDocument::AcceptProposedScale() {
  const double scale = m_proposedScale;
  DeclineProposedScale();
  if (scale > 0.0 && m_startup) RequestOpen(m_startup->MeshPath(), scale);
}

void ViewDocument::DeclineProposedScale() {
  m_proposedScale = 0.0;
  m_proposedScaleReason.clear();
  m_redraw = true;
}

bool ViewDocument::OpenNow(const std::string& path, double scale) {
  if (m_bracket.Held()) {
    LogLine("open: finish the stroke first", XSI::siWarningMsg);
    return false;
  }
  try {
    m_startup->OpenMesh(path, scale);  // keeps the current mesh when the file cannot be loaded
  } catch (const runtime::StartupError& e) {
    if (e.Failure() != runtime::StartupFailure::ToolStart) {
      ShowError(e.what());
      return false;
    }
    // The mesh is open; only the tool did not start again on it (it can be started later).
    m_savePath = runtime::IsGeneratedMeshName(path) ? std::string() : path;
    MeshReplaced();
    ShowError(e.what());
    return true;
  } catch (const std::exception& e) {
    ShowError(path + ": " + e.what());
    return false;
  }
  m_savePath = runtime::IsGeneratedMeshName(path) ? std::string() : path;
  MeshReplaced();
  LogLine("opened " + (path.empty() ? std::string("the built-in mesh") : path) + " (" +
          std::to_string(PointCount()) + " points" +
          (scale != 1.0 ? ", at scale " + runtime::ShortestText(scale) : std::string()) + ")");
  return true;
}

void ViewDocument::RequestQuit() {
  NoteToolCall();
  if (m_dirty) {
    m_pending = PendingAction::Quit;
    m_redraw = true;
    return;
  }
  m_quit = true;
}

bool ViewDocument::Save() {
  if (m_savePath.empty()) {
    AskPath(PathPrompt::SaveAs);
    return false;
  }
  return SaveAs(m_savePath);
}

bool ViewDocument::SaveAs(const std::string& path) {
  if (!m_startup || !m_startup->Mesh()) return false;
  if (path.empty()) {
    ShowError("save: no file name given");
    return false;
  }
  try {
    // Written back through the file the mesh came from: only what the sculpt moved changes.
    for (const std::string& warning :
         scene::WriteObj(*m_startup->Mesh(), path, m_startup->MeshSource().get())) {
      LogLine(warning, XSI::siWarningMsg);
    }
  } catch (const std::exception& e) {
    ShowError(e.what());
    return false;
  }
  m_savePath = path;
  m_dirty = false;
  m_seenVersion = MeshVersion();
  m_autosave.Remove();  // the file holds the work now
  LogLine("saved " + path + " (" + std::to_string(PointCount()) + " points)");
  m_redraw = true;
  return true;
}

bool ViewDocument::SaveSessionScript(const std::string& path) {
  if (!m_recorder) return false;
  try {
    m_recorder->Save(path);
  } catch (const std::exception& e) {
    ShowError(e.what());
    return false;
  }
  LogLine("wrote the session script " + path);
  return true;
}

void ViewDocument::Confirm(ConfirmChoice choice) {
  const PendingAction action = m_pending;
  m_pending = PendingAction::None;
  m_redraw = true;
  if (action == PendingAction::None || choice == ConfirmChoice::Cancel) return;
  if (choice == ConfirmChoice::Save && !Save()) return;  // nothing is lost when saving fails
  if (action == PendingAction::Quit) {
    if (choice == ConfirmChoice::Discard) m_autosave.Remove();
    m_quit = true;
    return;
  }
  // Discarding lets the other file replace the changes; a file that cannot be opened replaces
  // nothing, so the changes stay unsaved (and their recovery file stays).
  const std::string discarded = m_autosave.Path();
  m_autosave.Finish();
  if (OpenNow(m_pendingPath, m_pendingScale) && choice == ConfirmChoice::Discard && !discarded.empty() &&
      discarded != m_autosave.Path()) {
    std::error_code ignored;
    fs::remove(scene::PathFromUtf8(discarded), ignored);
  }
}

void ViewDocument::AnswerOpenPrompt(const std::string& path, const std::string& scale) {
  m_prompt = PathPrompt::None;
  if (path.empty()) return;
  double value = 1.0;
  try {
    value = runtime::ParseMeshScale(scale);
  } catch (const runtime::StartupError& e) {
    ShowError("open " + path + ": scale: " + e.what());
    return;
  }
  RequestOpen(path, value);
}

void ViewDocument::AskPath(PathPrompt prompt) {
  m_prompt = prompt;
  m_redraw = true;
}

void ViewDocument::AnswerPrompt(const std::string& path) {
  const PathPrompt prompt = m_prompt;
  m_prompt = PathPrompt::None;
  if (path.empty()) return;
  switch (prompt) {
    case PathPrompt::Open:
      RequestOpen(path);
      break;
    case PathPrompt::SaveAs:
      SaveAs(path);
      break;
    case PathPrompt::SaveScript:
      SaveSessionScript(path);
      break;
    case PathPrompt::None:
      break;
  }
}

}  // namespace dabwright_view
