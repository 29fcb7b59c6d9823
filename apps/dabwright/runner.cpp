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

struct Displacement {
  std::size_t moved = 0;
  double largest = 0.0;
};

// Whether the points' start must be copied: the file's text gives it back only for the points
// whose lines it keeps.
bool NeedsStartCopy(const scene::ObjSource* source) { return !source || !source->omittedPoints.empty(); }

// How far the points moved from where they started: from the file's text when the mesh was read
// from one that keeps their lines (sparing a copy of every position), else from the copy taken
// at the start.
Displacement Compare(const scene::ObjSource* source, const std::vector<scene::Vec3>& before,
                     const std::vector<scene::Vec3>& after) {
  Displacement result;
  const bool copied = NeedsStartCopy(source);
  const std::size_t count = std::min(copied ? before.size() : source->pointCount, after.size());
  for (std::size_t i = 0; i < count; ++i) {
    const scene::Vec3 start =
        copied ? before[i] : scene::ToSceneUnits(*scene::ReadSourcePosition(*source, i), source->scale);
    if (start == after[i]) continue;
    ++result.moved;
    result.largest = std::max(result.largest, scene::Length(after[i] - start));
  }
  return result;
}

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

// The run itself; step names what it is doing, for the one line an exhausted memory gives.
int Sculpt(const RunnerOptions& requested, std::ostream& out, std::ostream& err, const char*& step) {
  RunnerOptions options = requested;
  // The run, step by step:
  //   1. check every output path and the script, before anything is loaded;
  //   2. start up (mesh, plug-in, scene, camera) and start the tool, pictures hooked on;
  //   3. play the script, counting the strokes that met nothing;
  //   4. end the tool; write the mesh only if every step (and every callback of the tool) succeeded;
  //   5. report.
  const auto fail = [&err](const std::string& message) {
    err << "dabwright: error: " << message << "\n";
    return kExitFailure;
  };

  // 1. Checks.
  step = "checking the output paths";
  if (const std::string problem = OutputsProblem(options); !problem.empty()) return fail(problem);
  step = "reading the script";
  runtime::EventScript script;
  try {
    if (options.scriptPath.empty()) {
      script = runtime::ParseEventScript(BuiltInScript(options.width, options.height), "<built-in script>");
    } else {
      if (const auto problem = scene::InputFileProblem(options.scriptPath)) return fail(*problem);
      script = runtime::ReadEventScript(options.scriptPath);
    }
  } catch (const runtime::ScriptError& e) {
    return fail(e.what());
  }
  // A recorded session names the view it was made in; its rays are only the same in that view.
  if (script.width > 0 && (script.width != options.width || script.height != options.height)) {
    if (options.sizeGiven) {
      return fail(options.scriptPath + ": the script was recorded in a " + std::to_string(script.width) + "x" +
                  std::to_string(script.height) + " view, but --size asks for " + std::to_string(options.width) +
                  "x" + std::to_string(options.height) + " (leave --size out to replay it)");
    }
    options.width = script.width;
    options.height = script.height;
  }
  // ... and the scale its mesh was opened at.
  if (script.meshScale > 0.0 && script.meshScale != options.meshScale) {
    if (options.scaleGiven) {
      return fail(options.scriptPath + ": the script was recorded on the mesh at scale " +
                  runtime::ShortestText(script.meshScale) + ", but --scale asks for " +
                  runtime::ShortestText(options.meshScale) + " (leave --scale out to replay it)");
    }
    options.meshScale = script.meshScale;
  }

  // 2. Start-up.
  step = "loading the mesh and the plug-in";
  XSI::host::ResetHost();
  LogListenerScope listenerScope;
  XSI::host::SetLogListener([&out, verbose = options.verbose](const XSI::host::LogEntry& entry) {
    if (entry.severity == XSI::siVerboseMsg && !verbose) return;
    out << "[" << runtime::SeverityName(entry.severity) << "] " << entry.text << "\n";
  });
  runtime::StartupOptions startup;
  startup.pluginPath = options.pluginPath;
  startup.meshPath = options.meshPath;
  startup.meshScale = options.meshScale;
  startup.width = options.width;
  startup.height = options.height;
  startup.startTool = false;
  std::unique_ptr<runtime::HostStartup> host;
  try {
    host = std::make_unique<runtime::HostStartup>(startup);
  } catch (const runtime::StartupError& e) {
    return fail(e.what());
  }
  const std::shared_ptr<scene::Mesh> mesh = host->Mesh();
  const std::shared_ptr<const scene::ObjSource> meshSource = host->MeshSource();
  {
    // What the plug-in registered, so a run shows which build of the tool it drove.
    const runtime::PluginInfo& info = host->Plugin().Info();
    out << "plug-in: " << info.name << " " << info.versionMajor << "." << info.versionMinor << " by "
        << info.author << " (" << host->PluginPath() << ")\n";
    out << "tool: " << host->ToolName() << ", callbacks:";
    for (const std::string& event : host->Plugin().FoundToolEvents(host->ToolName())) out << " " << event;
    out << "\n";
  }
  for (const std::string& warning : host->Warnings()) err << "dabwright: warning: " << warning << "\n";

  if (!options.framesDir.empty()) {
    std::error_code error;
    fs::create_directories(fs::u8path(options.framesDir), error);
    if (error) {
      return fail(options.framesDir + ": cannot create the frames folder: " + error.message());
    }
  }
  step = "copying the mesh's start positions";
  const std::vector<scene::Vec3> before = [&] {
    if (!NeedsStartCopy(meshSource.get())) return std::vector<scene::Vec3>();
    // Into memory faulted in on every core first: the copy is then one pass at memory speed.
    auto copy = scene::FreshStorage<std::vector<scene::Vec3>>(mesh->PointCount(), false);
    copy.assign(mesh->Positions().begin(), mesh->Positions().end());
    return copy;
  }();
  const std::uint64_t versionBefore = mesh->Version();

  step = "starting the tool";
  Pictures pictures(options, err);
  pictures.Open();
  runtime::ToolSession& session = host->Session();
  int frameNumber = 0;
  if (!options.framesDir.empty() && pictures.Available()) {
    session.SetRedrawListener([&] {
      if (pictures.Failed()) return;
      const std::string path =
          (fs::u8path(options.framesDir) / FrameName(frameNumber + 1)).generic_u8string();
      if (pictures.Write(path, session)) ++frameNumber;
    });
  }
  try {
    host->StartTool();
  } catch (const runtime::StartupError& e) {
    return fail(e.what());
  }

  // 3. Playback.
  step = "playing the script";
  const bool wantBefore = !options.beforePngPath.empty() && pictures.Available();
  if (wantBefore) pictures.Write(options.beforePngPath, session);  // replaced at the first hover
  bool beforeTaken = false;
  runtime::StrokeTally strokes(*mesh);
  runtime::PlaybackObserver observer;
  observer.afterMove = [&] {
    if (!wantBefore || beforeTaken || mesh->Version() != versionBefore) return;
    beforeTaken = true;
    pictures.Write(options.beforePngPath, session);
  };
  runtime::ScriptPlayer player(session, observer);
  // Plain left strokes only: a Shift or Ctrl stroke changes the brush, never the mesh.
  player.Bracket().SetListener({[&](bool plain) {
                                  if (plain) strokes.BeforeLeftPress();
                                },
                                [&](bool plain, bool) {
                                  if (plain) strokes.AfterRelease();
                                }});
  player.Play(script);
  const runtime::PlaybackStats stats = player.Stats();

  step = "writing the pictures";
  std::vector<std::string> written;
  if (wantBefore && !pictures.Failed()) written.push_back(options.beforePngPath);
  if (!options.pngPath.empty() && pictures.Available() && pictures.Write(options.pngPath, session)) {
    written.push_back(options.pngPath);
  }
  if (frameNumber > 0) written.push_back(std::to_string(frameNumber) + " frames in " + options.framesDir);

  // 4. End the tool and unload the plug-in, then write the mesh if nothing failed.
  step = "ending the tool";
  session.End();
  // A callback the tool failed (out of memory, say) applied nothing or only part of its work.
  const int failedCallbacks = session.FailedCallbacks();
  host.reset();
  // A replay that could not play every event is not the recorded session.
  const bool failed = pictures.Failed() || failedCallbacks > 0 || stats.unplayedEvents > 0;
  if (!failed) {
    step = "writing the mesh";
    try {
      for (const std::string& warning : scene::WriteObj(*mesh, options.outPath, meshSource.get())) {
        err << "dabwright: warning: " << warning << "\n";
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }

  // 5. Report.
  step = "reporting";
  const Displacement moved = Compare(meshSource.get(), before, mesh->Positions());
  char largest[32];
  std::snprintf(largest, sizeof largest, "%.6g", moved.largest);
  out << "events played: " << stats.scriptEvents << " (" << stats.toolEvents << " tool events)\n"
      << "dabs applied: " << stats.dabs << "\n"
      << "callbacks that failed: " << failedCallbacks << "\n"
      << "strokes that met nothing: " << strokes.StrokesThatMetNothing() << " of " << strokes.Strokes()
      << "\n"
      << "points moved: " << moved.moved << " of " << mesh->PointCount() << "\n"
      << "largest displacement: " << largest << "\n"
      << "median mouse move: " << Milliseconds(runtime::Median(stats.moveSeconds)) << " ("
      << stats.moveSeconds.size() << " moves)\n"
      << "median drag step: " << Milliseconds(runtime::Median(stats.dragSeconds)) << " ("
      << stats.dragSeconds.size() << " steps)\n";
  for (const std::string& picture : written) out << "wrote " << picture << "\n";
  if (failedCallbacks > 0) {
    return fail(options.outPath + ": not written, because " + std::to_string(failedCallbacks) +
                " of the tool's callbacks failed");
  }
  if (failed) return fail(options.outPath + ": not written, because the run failed");
  out << "wrote " << options.outPath << "\n";
  return kExitSuccess;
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
