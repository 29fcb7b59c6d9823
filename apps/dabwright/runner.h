// The headless sculpting runner: loads a mesh and the plug-in, plays an event script on the tool,
// writes the sculpted mesh (and optional pictures) and reports what happened.
#pragma once

#include <ostream>
#include <string>

namespace dabwright_app {

// Exit statuses of the program.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // a bad mesh, script, plug-in or output file
constexpr int kExitBadArguments = 2;

struct RunnerOptions {
  std::string meshPath;    // empty: the built-in icosphere
  double meshScale = 1.0;  // the mesh is sculpted at this times its file's size
  bool scaleGiven = false;  // meshScale came from --scale (a script's scale line yields)
  std::string scriptPath;  // empty: the built-in script
  std::string outPath = "sculpted.obj";
  std::string pluginPath;  // empty: the plug-in beside the program
  int width = 800;
  int height = 600;
  bool sizeGiven = false;     // width and height came from --size (a script's size line yields)
  bool verbose = false;       // also print the host's verbose log lines
  std::string pngPath;        // the last frame
  std::string beforePngPath;  // the frame after the first hover, before any dab
  std::string framesDir;      // one picture per redraw the tool asks for
  std::string shading;        // how pictures shade the mesh (ParseShading's text); empty: headlight
};

// Runs one sculpting session; host log lines and the summary go to out, one-line error messages
// to err (memory running out is one such line, naming the step). Returns one of the exit statuses
// above: a failure when any step, or any of the tool's callbacks, failed, and then no mesh is
// written.
int RunSculpt(const RunnerOptions& options, std::ostream& out, std::ostream& err);

// Reads "WxH" (positive integers up to runtime::kMaxViewSide); false for anything else.
bool ParseViewSize(const std::string& text, int& width, int& height);

// The script played when none is given, laid out for a view of that size: a hover, a Push
// stroke across the front of the framed mesh, a switch to Smooth through the menu, and a Smooth
// stroke across the bump.
std::string BuiltInScript(int width, int height);

// libdabwright beside the running program; empty when the program's folder cannot be found.
std::string DefaultPluginPath();

}  // namespace dabwright_app
