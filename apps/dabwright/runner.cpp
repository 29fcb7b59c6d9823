#include "runner.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "event_script.h"
#include "file_output.h"
#include "gl_context.h"
#include "host_api.h"
#include "host_startup.h"
#include "huge_pages.h"
#include "mesh_scale.h"
#include "obj_io.h"
#include "scene_renderer.h"
#include "script_recorder.h"
#include "tool_session.h"

namespace dabwright_app {
namespace {

namespace fs = std::filesystem;

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000.0);
  return text;
}

std::string FrameName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%04d.png", number);
  return name;
}

// Holds a GL context until the process exits. Ending the last EGL context unloads Mesa's driver,
// whose process-lifetime allocations would then be reported as leaks that no suppression can
// name; the program ends right after the sculpt anyway.
void KeepUntilExit(std::unique_ptr<runtime::GlContext> context) {
  static auto* kept = new std::vector<std::unique_ptr<runtime::GlContext>>();
  kept->push_back(std::move(context));
}

// Pictures of the view, when OpenGL can be had. No OpenGL is one warning and the sculpt goes on;
// a picture that cannot be written is one error and fails the run.
class Pictures {
 public:
  Pictures(const RunnerOptions& options, std::ostream& err) : m_options(options), m_err(err) {
    if (!options.shading.empty()) m_renderer.SetShading(runtime::ParseShading(options.shading));
  }
  ~Pictures() {
    if (m_context) KeepUntilExit(std::move(m_context));
  }
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;

  bool Wanted() const {
    return !m_options.pngPath.empty() || !m_options.beforePngPath.empty() || !m_options.framesDir.empty();
  }

  void Open() {
    if (!Wanted()) return;
    try {
      m_context = std::make_unique<runtime::GlContext>(m_options.width, m_options.height);
    } catch (const runtime::GlError& e) {
      m_err << "dabwright: warning: no pictures: " << e.what() << "\n";
    }
  }
  bool Available() const { return m_context != nullptr; }

  // Draws the scene and the tool's overlay and writes it to path; false (after one message) when
  // the file cannot be written, and every later call does nothing.
  bool Write(const std::string& path, runtime::ToolSession& session) {
    if (!m_context || m_failed) return false;
    try {
      m_context->MakeCurrent();
      m_renderer.DrawFrame(XSI::host::GetScene(), session.Camera(), [&] { session.Draw(); });
      runtime::WritePng(path, m_context->Width(), m_context->Height(), m_context->ReadPixels());
      return true;
    } catch (const std::bad_alloc&) {
      m_err << "dabwright: error: " << path << ": out of memory while drawing or writing the picture\n";
      m_failed = true;
      return false;
    } catch (const std::exception& e) {
      m_err << "dabwright: error: " << e.what() << "\n";
      m_failed = true;
      return false;
    }
  }

  bool Failed() const { return m_failed; }

 private:
  const RunnerOptions& m_options;
  std::ostream& m_err;
  std::unique_ptr<runtime::GlContext> m_context;
  runtime::SceneRenderer m_renderer;
  bool m_failed = false;
};

// Why the frames folder cannot take the pictures (it is no folder, cannot be created or written,
// or holds a frame name that is not a replaceable file); empty when it can.
std::string FramesFolderProblem(const std::string& dir) {
  std::error_code error;
  if (fs::exists(fs::u8path(dir), error)) {
    if (!fs::is_directory(fs::u8path(dir), error)) return dir + ": the frames folder is not a folder";
    if (const auto problem = scene::OutputPathProblem((fs::u8path(dir) / FrameName(1)).generic_u8string())) {
      return problem->message;
    }
    static const std::regex kFrame("frame_[0-9]{4,}\\.png");
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::u8path(dir), error)) {
      if (!std::regex_match(entry.path().filename().u8string(), kFrame)) continue;
      if (const auto problem = scene::OutputPathProblem(entry.path().generic_u8string()))
        return problem->message;
    }
    return "";
  }
  // Created at the start of the run: the nearest folder that exists must take a new one.
  fs::path existing = fs::u8path(dir).parent_path();
  while (!existing.empty() && !fs::exists(existing, error)) existing = existing.parent_path();
  if (existing.empty()) existing = ".";
  if (!fs::is_directory(existing, error)) {
    return dir + ": cannot create the frames folder: '" + existing.u8string() + "' is not a folder";
  }
  if (const auto problem = scene::OutputPathProblem((existing / "frames").u8string())) {
    if (problem->kind == scene::OutputProblemKind::FolderNotWritable) {
      return dir + ": cannot create the frames folder in '" + existing.u8string() + "'";
    }
  }
  return "";
}

// The first problem with the run's output paths: one that cannot be written, or two options
// naming the same file. Empty when every output can be written.
std::string OutputsProblem(const RunnerOptions& options) {
  struct Output {
    const char* option;
    const std::string* path;
  };
  std::vector<Output> outputs = {{"--out", &options.outPath}};
  if (!options.pngPath.empty()) outputs.push_back({"--png", &options.pngPath});
  if (!options.beforePngPath.empty()) outputs.push_back({"--before-png", &options.beforePngPath});
  for (const Output& output : outputs) {
    if (const auto problem = scene::OutputPathProblem(*output.path)) {
      return std::string(output.option) + ": " + problem->message;
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (scene::SameOutputFile(*outputs[i].path, *outputs[j].path)) {
        return std::string(outputs[i].option) + " " + *outputs[i].path + " and " + outputs[j].option + " " +
               *outputs[j].path + " name the same file";
      }
    }
  }
  // Sculpting a mesh in place is what --out is for; any other output over an input destroys it.
  for (const Output& output : outputs) {
    const bool overMesh = !options.meshPath.empty() && std::string(output.option) != "--out" &&
                          scene::SameOutputFile(*output.path, options.meshPath);
    if (overMesh) {
      return std::string(output.option) + " " + *output.path + " would replace the --mesh file " +
             options.meshPath;
    }
    if (!options.scriptPath.empty() && scene::SameOutputFile(*output.path, options.scriptPath)) {
      return std::string(output.option) + " " + *output.path + " would replace the --script file " +
             options.scriptPath;
    }
  }
  if (!options.framesDir.empty()) {
    const std::string problem = FramesFolderProblem(options.framesDir);
    if (!problem.empty()) return "--frames: " + problem;
    static const std::regex kFrame("frame_[0-9]{4,}\\.png");
    for (const Output& output : outputs) {
      const fs::path path = fs::u8path(*output.path);
      std::error_code error;
      if (std::regex_match(path.filename().u8string(), kFrame) &&
          fs::weakly_canonical(path.parent_path().empty() ? "." : path.parent_path(), error) ==
              fs::weakly_canonical(fs::u8path(options.framesDir), error)) {
        return std::string(output.option) + " " + *output.path + " is a file the --frames pictures go to";
      }
    }
  }
  return "";
}

// Ends the log listener however the run ends.
struct LogListenerScope {
  ~LogListenerScope() { XSI::host::SetLogListener({}); }
};

}  // namespace

bool ParseViewSize(const std::string& text, int& width, int& height) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
  const std::string parts[2] = {text.substr(0, x), text.substr(x + 1)};
  long values[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    if (!std::all_of(parts[i].begin(), parts[i].end(),
                     [](unsigned char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    errno = 0;
    values[i] = std::strtol(parts[i].c_str(), nullptr, 10);
    if (errno == ERANGE || values[i] < 1 || values[i] > runtime::kMaxViewSide) return false;
  }
  width = static_cast<int>(values[0]);
  height = static_cast<int>(values[1]);
  return true;
}

std::string BuiltInScript(int width, int height) {
  const int cx = width / 2;
  const int cy = height / 2;
  // The framed sphere's silhouette fills the narrower side of the view.
  const int side = std::min(width, height);
  const auto at = [&](double fraction) { return static_cast<int>(std::lround(fraction * side)); };
  std::ostringstream script;
  script << "# Built-in demonstration, laid out for a " << width << "x" << height << " view.\n"
         << "# Hover in from the left towards the middle of the mesh.\n";
  for (int i = 4; i >= 0; --i) script << "move " << cx - at(0.1 * i) << " " << cy << "\n";
  script << "# Push stroke across the front of the mesh.\n"
         << "stroke " << cx - at(0.22) << " " << cy << " " << cx + at(0.22) << " " << cy << " 40\n"
         << "# Switch to Smooth through the context menu and smooth across the bump.\n"
         << "menu Smooth\n"
         << "stroke " << cx - at(0.04) << " " << cy - at(0.12) << " " << cx + at(0.04) << " " << cy + at(0.12)
         << " 24\n"
         << "# Hover over the result.\n"
         << "move " << cx + at(0.1) << " " << cy - at(0.05) << "\n";
  return script.str();
}

std::string DefaultPluginPath() { return runtime::PluginBesideProgram(); }

namespace {

// Events that cannot move the mesh: hovers and the view's own changes. The points' start is
// copied (where it must be) only before the first other event, so a run that only looks spares
// a copy of every position.
bool LeavesMeshAlone(runtime::ScriptCommand command) {
  switch (command) {
    case runtime::ScriptCommand::Move:
    case runtime::ScriptCommand::View:
    case runtime::ScriptCommand::Camera:
    case runtime::ScriptCommand::Size:
      return true;
    default:
      return false;
  }
}

// One sculpting session, phase by phase. Each phase returns an exit status when the run ends
// there; step names what the run is doing, for the one line an exhausted memory gives.
class SculptRun {
 public:
  SculptRun(const RunnerOptions& requested, std::ostream& out, std::ostream& err, const char*& step)
      : m_options(requested), m_out(out), m_err(err), m_step(step) {}

  int Run() {
    // The run, step by step:
    //   1. CheckInputs: every output path and the script, before anything is loaded;
    //   2. StartUp: mesh, plug-in, scene and camera, then the tool, pictures hooked on;
    //   3. Play: the script, counting the strokes that met nothing;
    //   4. EndAndWrite: end the tool; write the mesh only if every step (and every callback of
    //      the tool) succeeded;
    //   5. Report.
    if (const std::optional<int> status = CheckInputs()) return *status;
    if (const std::optional<int> status = StartUp()) return *status;
    Play();
    if (const std::optional<int> status = EndAndWrite()) return *status;
    return Report();
  }

 private:
  int Fail(const std::string& message) {
    m_err << "dabwright: error: " << message << "\n";
    return kExitFailure;
  }

  std::optional<int> CheckInputs();
  std::optional<int> StartUp();
  // The host, the plug-in's report and the frames folder; the tool is not started yet.
  std::optional<int> StartHost();
  std::optional<int> StartTool();
  void Play();
  // Copies the points' start where the file's text does not keep it; once, and only while nothing
  // has moved them.
  void KeepStart();
  void WritePictures();
  std::optional<int> EndAndWrite();
  int Report();
  // How far the points moved from where they started: from the file's text when the mesh was read
  // from one that keeps their lines, else from the start kept.
  void MeasureDisplacement();

  RunnerOptions m_options;
  std::ostream& m_out;
  std::ostream& m_err;
  const char*& m_step;

  runtime::EventScript m_script;
  std::unique_ptr<runtime::HostStartup> m_host;
  std::shared_ptr<scene::Mesh> m_mesh;
  std::shared_ptr<const scene::ObjSource> m_meshSource;
  std::uint64_t m_versionBefore = 0;
  // The points' start (when the text does not keep it), taken before the first event that can
  // move them; m_startLost when they moved before it could be.
  std::vector<scene::Vec3> m_start;
  bool m_startKept = false;
  bool m_startLost = false;
  std::unique_ptr<Pictures> m_pictures;
  int m_frameNumber = 0;
  bool m_wantBefore = false;
  std::unique_ptr<runtime::StrokeTally> m_strokes;
  runtime::PlaybackStats m_stats;
  std::vector<std::string> m_written;
  int m_failedCallbacks = 0;
  bool m_failed = false;
  std::size_t m_moved = 0;
  double m_largest = 0.0;
};

std::optional<int> SculptRun::CheckInputs() {
  m_step = "checking the output paths";
  if (const std::string problem = OutputsProblem(m_options); !problem.empty()) return Fail(problem);
  m_step = "reading the script";
  try {
    if (m_options.scriptPath.empty()) {
      m_script =
          runtime::ParseEventScript(BuiltInScript(m_options.width, m_options.height), "<built-in script>");
    } else {
      if (const auto problem = scene::InputFileProblem(m_options.scriptPath)) return Fail(*problem);
      m_script = runtime::ReadEventScript(m_options.scriptPath);
    }
  } catch (const runtime::ScriptError& e) {
    return Fail(e.what());
  }
  // A recorded session names the view it was made in; its rays are only the same in that view.
  if (m_script.width > 0 && (m_script.width != m_options.width || m_script.height != m_options.height)) {
    if (m_options.sizeGiven) {
      return Fail(m_options.scriptPath + ": the script was recorded in a " + std::to_string(m_script.width) +
                  "x" + std::to_string(m_script.height) + " view, but --size asks for " +
                  std::to_string(m_options.width) + "x" + std::to_string(m_options.height) +
                  " (leave --size out to replay it)");
    }
    m_options.width = m_script.width;
    m_options.height = m_script.height;
  }
  // ... and the scale its mesh was opened at.
  if (m_script.meshScale > 0.0 && m_script.meshScale != m_options.meshScale) {
    if (m_options.scaleGiven) {
      return Fail(m_options.scriptPath + ": the script was recorded on the mesh at scale " +
                  runtime::ShortestText(m_script.meshScale) + ", but --scale asks for " +
                  runtime::ShortestText(m_options.meshScale) + " (leave --scale out to replay it)");
    }
    m_options.meshScale = m_script.meshScale;
  }
  return std::nullopt;
}

std::optional<int> SculptRun::StartUp() {
  if (const std::optional<int> status = StartHost()) return status;
  return StartTool();
}

std::optional<int> SculptRun::StartHost() {
  m_step = "loading the mesh and the plug-in";
  XSI::host::ResetHost();
  XSI::host::SetLogListener([&out = m_out, verbose = m_options.verbose](const XSI::host::LogEntry& entry) {
    if (entry.severity == XSI::siVerboseMsg && !verbose) return;
    out << "[" << runtime::SeverityName(entry.severity) << "] " << entry.text << "\n";
  });
  runtime::StartupOptions startup;
  startup.pluginPath = m_options.pluginPath;
  startup.meshPath = m_options.meshPath;
  startup.meshScale = m_options.meshScale;
  startup.width = m_options.width;
  startup.height = m_options.height;
  startup.startTool = false;
  try {
    m_host = std::make_unique<runtime::HostStartup>(startup);
  } catch (const runtime::StartupError& e) {
    return Fail(e.what());
  }
  m_mesh = m_host->Mesh();
  m_meshSource = m_host->MeshSource();
  {
    // What the plug-in registered, so a run shows which build of the tool it drove.
    const runtime::PluginInfo& info = m_host->Plugin().Info();
    m_out << "plug-in: " << info.name << " " << info.versionMajor << "." << info.versionMinor << " by "
          << info.author << " (" << m_host->PluginPath() << ")\n";
    m_out << "tool: " << m_host->ToolName() << ", callbacks:";
    for (const std::string& event : m_host->Plugin().FoundToolEvents(m_host->ToolName()))
      m_out << " " << event;
    m_out << "\n";
  }
  for (const std::string& warning : m_host->Warnings()) m_err << "dabwright: warning: " << warning << "\n";

  if (!m_options.framesDir.empty()) {
    std::error_code error;
    fs::create_directories(fs::u8path(m_options.framesDir), error);
    if (error) {
      return Fail(m_options.framesDir + ": cannot create the frames folder: " + error.message());
    }
  }
  m_versionBefore = m_mesh->Version();
  return std::nullopt;
}

std::optional<int> SculptRun::StartTool() {
  m_step = "starting the tool";
  m_pictures = std::make_unique<Pictures>(m_options, m_err);
  m_pictures->Open();
  runtime::ToolSession& session = m_host->Session();
  if (!m_options.framesDir.empty() && m_pictures->Available()) {
    session.SetRedrawListener([this, &session] {
      if (m_pictures->Failed()) return;
      const std::string path =
          (fs::u8path(m_options.framesDir) / FrameName(m_frameNumber + 1)).generic_u8string();
      if (m_pictures->Write(path, session)) ++m_frameNumber;
    });
  }
  try {
    m_host->StartTool();
  } catch (const runtime::StartupError& e) {
    return Fail(e.what());
  }
  return std::nullopt;
}

void SculptRun::KeepStart() {
  if (m_startKept || m_startLost) return;
  if (m_mesh->Version() != m_versionBefore) {
    m_startLost = true;
    return;
  }
  m_startKept = true;
  if (m_meshSource && m_meshSource->omittedPoints.empty()) return;  // the text keeps every point
  const char* const step = m_step;
  m_step = "copying the mesh's start positions";
  // Into memory faulted in on every core first: the copy is then one pass at memory speed.
  m_start = scene::FreshStorage<std::vector<scene::Vec3>>(m_mesh->PointCount(), false);
  m_start.assign(m_mesh->Positions().begin(), m_mesh->Positions().end());
  m_step = step;
}

void SculptRun::Play() {
  m_step = "playing the script";
  runtime::ToolSession& session = m_host->Session();
  m_wantBefore = !m_options.beforePngPath.empty() && m_pictures->Available();
  if (m_wantBefore) m_pictures->Write(m_options.beforePngPath, session);  // replaced at the first hover
  bool beforeTaken = false;
  m_strokes = std::make_unique<runtime::StrokeTally>(*m_mesh);
  const std::vector<runtime::ScriptEvent>& events = m_script.events;
  const auto firstMoving = static_cast<std::size_t>(
      std::find_if(events.begin(), events.end(),
                   [](const runtime::ScriptEvent& event) { return !LeavesMeshAlone(event.command); }) -
      events.begin());
  const bool anyMoving = firstMoving < events.size();
  if (anyMoving && firstMoving == 0) KeepStart();
  runtime::PlaybackObserver observer;
  observer.afterMove = [&] {
    if (!m_wantBefore || beforeTaken || m_mesh->Version() != m_versionBefore) return;
    beforeTaken = true;
    m_pictures->Write(m_options.beforePngPath, session);
  };
  observer.afterEvent = [&](const runtime::ScriptEvent& event) {
    if (m_startKept || m_startLost) return;
    if (m_mesh->Version() != m_versionBefore) m_startLost = true;
    if (anyMoving && static_cast<std::size_t>(&event - events.data()) + 1 >= firstMoving) KeepStart();
  };
  runtime::ScriptPlayer player(session, observer);
  // Plain left strokes only: a Shift or Ctrl stroke changes the brush, never the mesh.
  player.Bracket().SetListener({[&](bool plain) {
                                  if (plain) m_strokes->BeforeLeftPress();
                                },
                                [&](bool plain, bool) {
                                  if (plain) m_strokes->AfterRelease();
                                }});
  player.Play(m_script);
  m_stats = player.Stats();
  WritePictures();
}

void SculptRun::WritePictures() {
  m_step = "writing the pictures";
  if (m_wantBefore && !m_pictures->Failed()) m_written.push_back(m_options.beforePngPath);
  if (!m_options.pngPath.empty() && m_pictures->Available() &&
      m_pictures->Write(m_options.pngPath, m_host->Session())) {
    m_written.push_back(m_options.pngPath);
  }
  if (m_frameNumber > 0)
    m_written.push_back(std::to_string(m_frameNumber) + " frames in " + m_options.framesDir);
}

std::optional<int> SculptRun::EndAndWrite() {
  // End the tool and unload the plug-in, then write the mesh if nothing failed.
  m_step = "ending the tool";
  m_host->Session().End();
  // A callback the tool failed (out of memory, say) applied nothing or only part of its work.
  m_failedCallbacks = m_host->Session().FailedCallbacks();
  m_host.reset();
  // A replay that could not play every event is not the recorded session.
  m_failed = m_pictures->Failed() || m_failedCallbacks > 0 || m_stats.unplayedEvents > 0;
  if (m_failed) return std::nullopt;
  m_step = "writing the mesh";
  try {
    for (const std::string& warning : scene::WriteObj(*m_mesh, m_options.outPath, m_meshSource.get())) {
      m_err << "dabwright: warning: " << warning << "\n";
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return std::nullopt;
}

void SculptRun::MeasureDisplacement() {
  // Every move makes a new version: none, and nothing moved.
  if (m_mesh->Version() == m_versionBefore || m_startLost) return;
  const std::vector<scene::Vec3>& after = m_mesh->Positions();
  const bool copied = !m_start.empty() || !m_meshSource;
  const std::size_t count = std::min(copied ? m_start.size() : m_meshSource->pointCount, after.size());
  for (std::size_t i = 0; i < count; ++i) {
    const scene::Vec3 start =
        copied ? m_start[i]
               : scene::ToSceneUnits(*scene::ReadSourcePosition(*m_meshSource, i), m_meshSource->scale);
    if (start == after[i]) continue;
    ++m_moved;
    m_largest = std::max(m_largest, scene::Length(after[i] - start));
  }
}

int SculptRun::Report() {
  m_step = "reporting";
  MeasureDisplacement();
  char largest[32];
  std::snprintf(largest, sizeof largest, "%.6g", m_largest);
  m_out << "events played: " << m_stats.scriptEvents << " (" << m_stats.toolEvents << " tool events)\n"
        << "dabs applied: " << m_stats.dabs << "\n"
        << "callbacks that failed: " << m_failedCallbacks << "\n"
        << "strokes that met nothing: " << m_strokes->StrokesThatMetNothing() << " of "
        << m_strokes->Strokes() << "\n";
  if (m_startLost) {
    m_out << "points moved: not counted (the mesh changed on an event that should leave it alone)\n"
          << "largest displacement: not measured\n";
  } else {
    m_out << "points moved: " << m_moved << " of " << m_mesh->PointCount() << "\n"
          << "largest displacement: " << largest << "\n";
  }
  m_out << "median mouse move: " << Milliseconds(runtime::Median(m_stats.moveSeconds)) << " ("
        << m_stats.moveSeconds.size() << " moves)\n"
        << "median drag step: " << Milliseconds(runtime::Median(m_stats.dragSeconds)) << " ("
        << m_stats.dragSeconds.size() << " steps)\n";
  for (const std::string& picture : m_written) m_out << "wrote " << picture << "\n";
  if (m_failedCallbacks > 0) {
    return Fail(m_options.outPath + ": not written, because " + std::to_string(m_failedCallbacks) +
                " of the tool's callbacks failed");
  }
  if (m_failed) return Fail(m_options.outPath + ": not written, because the run failed");
  m_out << "wrote " << m_options.outPath << "\n";
  return kExitSuccess;
}

int Sculpt(const RunnerOptions& options, std::ostream& out, std::ostream& err, const char*& step) {
  // Ends the log listener however the run ends (after the run's own state, which the listener
  // does not use).
  LogListenerScope listenerScope;
  return SculptRun(options, out, err, step).Run();
}

}  // namespace

int RunSculpt(const RunnerOptions& options, std::ostream& out, std::ostream& err) {
  const char* step = "starting";
  try {
    return Sculpt(options, out, err, step);
  } catch (const std::bad_alloc&) {
    // Whatever was being written was a temporary file, removed as the run unwound.
    err << "dabwright: error: out of memory while " << step << "\n";
    return kExitFailure;
  }
}

}  // namespace dabwright_app
