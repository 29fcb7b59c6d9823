// dabwright-view: sculpt a mesh in a window with the brush tool, under a real mouse.
#include <CLI/CLI.hpp>
#include <iostream>

#include "event_script.h"
#include "file_output.h"
#include "glfw_window.h"
#include "host_startup.h"
#include "runner.h"

namespace {

// Checks the arguments in stages and returns at the first one that fails, after a line on stderr,
// so the window opens only with options that passed them all. A malformed argument gives status 2;
// a plug-in folder that cannot be found or a problem with the options as a whole gives 1.
int Run(int argc, char** argv) {
  dabwright_view::ViewOptions options;
  // Size and scale stay text through CLI11 and are checked by their own parsers afterwards, so a
  // size of 1280 with no height gets past app.parse and is then refused with status 2.
  std::string size = "1280x800";
  std::string scale = "1";
  bool verbose = false;

  CLI::App app{
      "Sculpting window: opens a mesh (or a built-in icosphere), starts the brush tool on it and lets you "
      "sculpt "
      "with the mouse, undo strokes, save the mesh and record the session as an event script the runner "
      "replays. Press ? in the window for the mouse and keys.",
      "dabwright-view"};
  app.add_option("--mesh", options.meshPath,
                 "OBJ mesh to sculpt, or icosphere:N for an icosphere of at least N points (default: an "
                 "icosphere of radius 10, 40,962 points)");
  app.add_option("--scale", scale,
                 "Show the mesh at this times its file's size; Save writes it back in the file's units "
                 "(default: 1)");
  app.add_option("--plugin", options.pluginPath,
                 "Plug-in library to load (default: the one beside this program)");
  app.add_option("--size", size, "Window size in pixels, WxH")->capture_default_str();
  app.add_option("--out", options.outPath, "Where Save writes the mesh (default: the file it came from)");
  app.add_option("--record", options.recordPath,
                 "Write the session as an event script to this file on quitting");
  app.add_flag("--verbose", verbose, "Also print the host's verbose log lines on the terminal");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help. Its exit prints the help or the error and returns 0 for help;
    // other codes are folded into 2, so CLI11's own error numbers do not become exit statuses.
    const int code = app.exit(e);
    return code == 0 ? dabwright_view::kExitSuccess : dabwright_view::kExitBadArguments;
  }
  if (!dabwright_app::ParseViewSize(size, options.width, options.height)) {
    std::cerr << "dabwright-view: error: --size: expected WxH with whole numbers from 1 to "
              << runtime::kMaxViewSide << ", got '" << size << "'\n";
    return dabwright_view::kExitBadArguments;
  }
  try {
    // Bad text is reported by a throw. Catching it here names the option and gives status 2; left
    // to main's handler it would give 1.
    options.meshScale = runtime::ParseMeshScale(scale);
  } catch (const runtime::StartupError& e) {
    std::cerr << "dabwright-view: error: --scale: " << e.what() << "\n";
    return dabwright_view::kExitBadArguments;
  }
  if (options.pluginPath.empty()) {
    options.pluginPath = dabwright_app::DefaultPluginPath();
    try {
      options.meshScale = runtime::ParseMeshScale(scale);
    } catch (const runtime::StartupError& e) {
      std::cerr << "dabwright-view: error: --scale: " << e.what() << "\n";
      return dabwright_view::kExitBadArguments;
    }
    if (options.pluginPath.empty()) {
      std::cerr << "dabwright-view: error: cannot find the program's folder to look for the plug-in; use "
                   "--plugin\n";
      return dabwright_view::kExitFailure;
    }
  }
  // Runs after the plug-in default is filled in, so that it sees the path that will be used. An
  // empty string means no problem.
  if (const std::string problem = dabwright_view::OptionsProblem(options); !problem.empty()) {
    std::cerr << "dabwright-view: error: " << problem << "\n";
    return dabwright_view::kExitFailure;
  }
  return dabwright_view::RunWindow(options, verbose, std::cout, std::cerr);
}

}  // namespace

// The cleanup is installed before Run, so it is in place before any save can start.
int main(int argc, char** argv) {
  // A window closed by a signal while it saves leaves no half-written temporary file behind.
  scene::InstallTemporaryFileCleanup();
  // The last resort: one line and a failure status rather than an abort.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception, so its handler has to come before the general one.
    std::cerr << "dabwright-view: error: out of memory; unsaved changes are lost\n";
  } catch (const std::exception& e) {
    std::cerr << "dabwright-view: error: " << e.what() << "; unsaved changes are lost\n";
  }
  return dabwright_view::kExitFailure;
}
