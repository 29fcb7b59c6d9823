#include "runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "event_script.h"
#include "gl_context.h"
#include "host_api.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "platform_files.h"
#include "plugin_library.h"
#include "scene_renderer.h"
#include "tool_session.h"
#include "view_camera.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace dabwright_app {
namespace {

constexpr int kMaxViewSide = 16384;
constexpr double kBuiltInRadius = 10.0;
constexpr int kBuiltInLevel = 6;  // 40,962 points

const char* SeverityName(XSI::siSeverityType severity) {
  switch (severity) {
    case XSI::siFatalMsg:
      return "fatal";
    case XSI::siErrorMsg:
      return "error";
    case XSI::siWarningMsg:
      return "warning";
    case XSI::siInfoMsg:
      return "info";
    case XSI::siVerboseMsg:
      return "verbose";
  }
  return "log";
}

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000.0);
  return text;
}

// Holds a GL context until the process exits. Ending the last EGL context unloads Mesa's driver,
// whose process-lifetime allocations would then be reported as leaks that no suppression can
// name; the program ends right after the sculpt anyway.
void KeepUntilExit(std::unique_ptr<runtime::GlContext> context) {
  static auto* kept = new std::vector<std::unique_ptr<runtime::GlContext>>();
  kept->push_back(std::move(context));
}

// Pictures of the view, when OpenGL can be had; every failure is reported once and never stops
// the sculpt.
class Pictures {
 public:
  Pictures(const RunnerOptions& options, std::ostream& err) : m_options(options), m_err(err) {}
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
  // the file cannot be written.
  bool Write(const std::string& path, runtime::ToolSession& session) {
    if (!m_context) return false;
    try {
      m_context->MakeCurrent();
      m_renderer.DrawFrame(XSI::host::GetScene(), session.Camera(), [&] { session.Draw(); });
      runtime::WritePng(path, m_context->Width(), m_context->Height(), m_context->ReadPixels());
      return true;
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

Displacement Compare(const std::vector<scene::Vec3>& before, const std::vector<scene::Vec3>& after) {
  Displacement result;
  const std::size_t count = std::min(before.size(), after.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (before[i] == after[i]) continue;
    ++result.moved;
    result.largest = std::max(result.largest, scene::Length(after[i] - before[i]));
  }
  return result;
}

// An error message when the file cannot be created where it is asked for; empty when it can.
std::string OutputProblem(const std::string& path) {
  const std::filesystem::path parent = scene::PathFromUtf8(path).parent_path();
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  std::error_code error;
  if (std::filesystem::is_directory(scene::PathFromUtf8(path), error))
    return path + ": is a folder, not a file";
  if (!std::filesystem::is_directory(folder, error)) {
    return path + ": the folder '" + scene::Utf8FromPath(folder) + "' does not exist";
  }
#if !defined(_WIN32)
  if (access(folder.c_str(), W_OK) != 0) {
    return path + ": cannot write into the folder '" + scene::Utf8FromPath(folder) + "'";
  }
#endif
  return "";
}

std::string ObjectName(const std::string& meshPath) {
  if (meshPath.empty()) return "icosphere";
  const std::string stem = scene::Utf8FromPath(scene::PathFromUtf8(meshPath).stem());
  return stem.empty() ? "mesh" : stem;
}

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
    if (errno == ERANGE || values[i] < 1 || values[i] > kMaxViewSide) return false;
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

std::string DefaultPluginPath() {
#if defined(_WIN32)
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  if (length == 0 || length >= 32768) return "";
  return scene::Utf8FromPath(std::filesystem::path(buffer).parent_path() / "dabwright.dll");
#else
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  return (self.parent_path() / "libdabwright.so").string();
#endif
}

int RunSculpt(const RunnerOptions& options, std::ostream& out, std::ostream& err) {
  // Everything that can be checked is checked before the plug-in is loaded.
  runtime::EventScript script;
  try {
    script =
        options.scriptPath.empty()
            ? runtime::ParseEventScript(BuiltInScript(options.width, options.height), "<built-in script>")
            : runtime::ReadEventScript(options.scriptPath);
  } catch (const runtime::ScriptError& e) {
    err << "dabwright: error: " << e.what() << "\n";
    return kExitFailure;
  }

  std::shared_ptr<scene::Mesh> mesh;
  try {
    mesh = options.meshPath.empty() ? scene::MakeIcosphere(kBuiltInRadius, kBuiltInLevel)
                                    : scene::ReadObj(options.meshPath);
  } catch (const scene::ObjError& e) {
    err << "dabwright: error: " << e.what() << "\n";
    return kExitFailure;
  } catch (const std::exception& e) {
    err << "dabwright: error: " << options.meshPath << ": " << e.what() << "\n";
    return kExitFailure;
  }
  if (mesh->PointCount() == 0 || mesh->TriangleCount() == 0) {
    err << "dabwright: error: " << options.meshPath << ": the mesh has no polygons to sculpt\n";
    return kExitFailure;
  }

  for (const std::string* output : {&options.outPath, &options.pngPath, &options.beforePngPath}) {
    if (output->empty()) continue;
    const std::string problem = OutputProblem(*output);
    if (!problem.empty()) {
      err << "dabwright: error: " << problem << "\n";
      return kExitFailure;
    }
  }
  if (!options.framesDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(scene::PathFromUtf8(options.framesDir), error);
    if (error) {
      err << "dabwright: error: " << options.framesDir
          << ": cannot create the frames folder: " << error.message() << "\n";
      return kExitFailure;
    }
  }

  const std::string pluginPath = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
  if (pluginPath.empty()) {
    err << "dabwright: error: cannot find the program's folder to look for the plug-in; use --plugin\n";
    return kExitFailure;
  }

  XSI::host::ResetHost();
  XSI::host::SetLogListener([&out, verbose = options.verbose](const XSI::host::LogEntry& entry) {
    if (entry.severity == XSI::siVerboseMsg && !verbose) return;
    out << "[" << SeverityName(entry.severity) << "] " << entry.text << "\n";
  });
  scene::Scene& scene = XSI::host::GetScene();
  const std::shared_ptr<scene::SceneObject> object = scene.AddObject(ObjectName(options.meshPath), mesh);
  scene.SetSelection({object});

  const std::vector<scene::Vec3> before = mesh->Positions();
  const std::uint64_t versionBefore = mesh->Version();

  int status = kExitSuccess;
  runtime::PlaybackStats stats;
  std::vector<std::string> written;
  {
    std::unique_ptr<runtime::PluginLibrary> plugin;
    try {
      plugin = std::make_unique<runtime::PluginLibrary>(pluginPath);
    } catch (const runtime::PluginError& e) {
      err << "dabwright: error: " << e.what() << "\n";
      XSI::host::SetLogListener({});
      return kExitFailure;
    }
    if (plugin->Info().tools.empty()) {
      err << "dabwright: error: " << pluginPath << ": the plug-in registers no tool\n";
      XSI::host::SetLogListener({});
      return kExitFailure;
    }
    const std::string toolName = plugin->Info().tools.front();
    {
      // What the plug-in registered, so a run shows which build of the tool it drove.
      const runtime::PluginInfo& info = plugin->Info();
      out << "plug-in: " << info.name << " " << info.versionMajor << "." << info.versionMinor << " by "
          << info.author << " (" << pluginPath << ")\n";
      out << "tool: " << toolName << ", callbacks:";
      for (const std::string& event : plugin->FoundToolEvents(toolName)) out << " " << event;
      out << "\n";
    }

    runtime::ViewCamera camera(runtime::ViewCameraOptions{options.width, options.height, 40.0});
    scene::Vec3 centre;
    double radius = 1.0;
    if (scene.BoundingSphere(centre, radius)) camera.Frame(centre, radius);

    Pictures pictures(options, err);
    pictures.Open();

    runtime::ToolSession session(*plugin, toolName, camera);
    int frameNumber = 0;
    bool framesFailed = false;
    if (!options.framesDir.empty() && pictures.Available()) {
      session.SetRedrawListener([&] {
        if (framesFailed) return;
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", ++frameNumber);
        if (!pictures.Write(scene::Utf8FromPath(scene::PathFromUtf8(options.framesDir) / name), session)) {
          framesFailed = true;
        }
      });
    }

    const XSI::CStatus started = session.Start();
    if (!started.Succeeded()) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(started.GetCode()));
      err << "dabwright: error: " << pluginPath << ": " << toolName << "_Init failed with status " << code
          << "\n";
      XSI::host::SetLogListener({});
      return kExitFailure;
    }

    bool beforeTaken = false;
    const bool wantBefore = !options.beforePngPath.empty() && pictures.Available();
    if (wantBefore) pictures.Write(options.beforePngPath, session);  // replaced at the first hover
    runtime::PlaybackObserver observer;
    observer.afterMove = [&] {
      if (!wantBefore || beforeTaken || mesh->Version() != versionBefore) return;
      beforeTaken = true;
      pictures.Write(options.beforePngPath, session);
    };
    runtime::ScriptPlayer player(session, observer);
    player.Play(script);
    stats = player.Stats();

    if (!options.pngPath.empty() && pictures.Available() && pictures.Write(options.pngPath, session)) {
      written.push_back(options.pngPath);
    }
    if (wantBefore && !pictures.Failed()) written.insert(written.begin(), options.beforePngPath);
    if (frameNumber > 0) {
      written.push_back(std::to_string(frameNumber - (framesFailed ? 1 : 0)) + " frames in " +
                        options.framesDir);
    }
    if (pictures.Failed()) status = kExitFailure;
    session.End();
  }  // unloads the plug-in

  try {
    scene::WriteObj(*mesh, options.outPath);
  } catch (const std::exception& e) {
    err << "dabwright: error: " << e.what() << "\n";
    XSI::host::SetLogListener({});
    return kExitFailure;
  }
  XSI::host::SetLogListener({});

  const Displacement moved = Compare(before, mesh->Positions());
  char largest[32];
  std::snprintf(largest, sizeof largest, "%.6g", moved.largest);
  out << "events played: " << stats.scriptEvents << " (" << stats.toolEvents << " tool events)\n"
      << "dabs applied: " << stats.dabs << "\n"
      << "points moved: " << moved.moved << " of " << mesh->PointCount() << "\n"
      << "largest displacement: " << largest << "\n"
      << "median mouse move: " << Milliseconds(runtime::Median(stats.moveSeconds)) << " ("
      << stats.moveSeconds.size() << " moves)\n"
      << "median drag step: " << Milliseconds(runtime::Median(stats.dragSeconds)) << " ("
      << stats.dragSeconds.size() << " steps)\n";
  for (const std::string& picture : written) out << "wrote " << picture << "\n";
  out << "wrote " << options.outPath << "\n";
  return status;
}

}  // namespace dabwright_app
