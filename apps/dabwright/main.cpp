// dabwright: sculpt a mesh from the command line by playing mouse and key events on the tool.
#include <CLI/CLI.hpp>
#include <iostream>

#include "event_script.h"
#include "file_output.h"
#include "host_startup.h"
#include "runner.h"
#include "scene_shading.h"

namespace {

// Turns the command line into RunnerOptions, hands them to RunSculpt and returns its status as the
// program's own. The checks run in a fixed order (parsing, empty paths, shading, size, scale), and
// the first to fail ends the run with a message before any mesh or plug-in is loaded. Whether the
// output paths can be written and the script can be read is decided later, inside RunSculpt.
int Run(int argc, char** argv) {
  dabwright_app::RunnerOptions options;
  // Size and scale stay text so that their own parsers judge them below; both defaults pass
  // through the same parsing as typed values.
  std::string size = "800x600";
  std::string scale = "1";

  CLI::App app{
      "Headless sculpting runner: loads a mesh (or a built-in icosphere), starts the brush tool on it, plays "
      "an "
      "event script through the tool's callbacks, prints the host log and writes the sculpted mesh.",
      "dabwright"};
  app.add_option(
      "--mesh", options.meshPath,
      "OBJ mesh to sculpt, or icosphere:N for an icosphere of at least N points (default: an icosphere "
      "of radius 10, 40,962 points)");
  app.add_option(
      "--scale", scale,
      "Sculpt the mesh at this times its file's size; the mesh is written back in the file's units "
      "(default: 1, or a recorded script's scale)");
  app.add_option("--script", options.scriptPath,
                 "Event script to play (default: a built-in Push and Smooth demo)");
  app.add_option("--out", options.outPath, "Where to write the sculpted mesh")->capture_default_str();
  app.add_option("--size", size, "View size in pixels, WxH")->capture_default_str();
  app.add_option("--plugin", options.pluginPath,
                 "Plug-in library to load (default: the one beside this program)");
  app.add_flag("--verbose", options.verbose, "Also print the host's verbose log lines");
  app.add_option("--png", options.pngPath, "Write the last frame of the view as a PNG");
  app.add_option("--before-png", options.beforePngPath,
                 "Write the frame after the first hover, before any dab");
  app.add_option("--frames", options.framesDir,
                 "Write one numbered PNG per redraw the tool asks for into this folder");
  app.add_option("--shading", options.shading,
                 "How pictures shade the mesh: headlight (default), studio, matcap-clay, matcap-wax, "
                 "matcap-jade or matcap-metal, optionally followed by ,flat and ,wireframe");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Prints the help or the parse error and returns 0 for help, so asking for help succeeds;
    // every other CLI11 code becomes 2.
    const int code = app.exit(e);
    return code == 0 ? dabwright_app::kExitSuccess : dabwright_app::kExitBadArguments;
  }
  // An option given with an empty value names no file (absent ones keep their defaults).
  for (const char* option :
       {"--mesh", "--script", "--out", "--plugin", "--png", "--before-png", "--frames"}) {
    // The count tells an absent option from an empty one: an absent --plugin leaves its path
    // empty, which means the library beside the program.
    if (app.count(option) > 0 && app[option]->as<std::string>().empty()) {
      std::cerr << "dabwright: error: " << option << ": an empty path names no file\n";
      return dabwright_app::kExitFailure;
    }
  }
  if (!options.shading.empty()) {
    try {
      // Called only to check the text, so the result is dropped; Pictures parses it again once the
      // mesh is loaded.
      runtime::ParseShading(options.shading);
    } catch (const std::invalid_argument& e) {
      std::cerr << "dabwright: error: --shading: " << e.what() << "\n";
      return dabwright_app::kExitBadArguments;
    }
  }
  // Records that the option was typed, not that its value differs: with a script recorded at
  // 1024x768, a typed 800x600 is refused, while the default 800x600 gives way to the script's
  // size.
  options.sizeGiven = app.count("--size") > 0;
  // Both sides must pass before either is stored: "800x" and "0x600" are refused and leave width
  // and height untouched.
  if (!dabwright_app::ParseViewSize(size, options.width, options.height)) {
    std::cerr << "dabwright: error: --size: expected WxH with whole numbers from 1 to "
              << runtime::kMaxViewSide << ", got '" << size << "'\n";
    return dabwright_app::kExitBadArguments;
  }
  options.scaleGiven = app.count("--scale") > 0;
  try {
    options.meshScale = runtime::ParseMeshScale(scale);
  } catch (const runtime::StartupError& e) {
    std::cerr << "dabwright: error: --scale: " << e.what() << "\n";
    return dabwright_app::kExitBadArguments;
  }
  return dabwright_app::RunSculpt(options, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  // A run stopped while it writes leaves no half-written temporary file behind.
  scene::InstallTemporaryFileCleanup();
  // The run reports its own failures; these are for what escapes it, so none ends in an abort.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Must precede the std::exception handler, which would also catch bad_alloc.
    std::cerr << "dabwright: error: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "dabwright: error: " << e.what() << "\n";
  }
  return dabwright_app::kExitFailure;
}
