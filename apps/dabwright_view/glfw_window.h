// The window itself: GLFW for the window, its GL context and its input, Dear ImGui's GLFW
// platform layer, and the loop that waits for events, routes them through a ViewLogic and
// redraws. Everything the window decides lives in ViewLogic and ViewPanels.
#pragma once

#include <ostream>

#include "view_logic.h"

namespace dabwright_view {

// Exit statuses of the program.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // no display, a bad mesh or plug-in, a recording not written
constexpr int kExitBadArguments = 2;

// The host key code a GLFW key stands for (letters and digits as their upper-case ASCII codes);
// 0 for a key the host has no code for.
unsigned HostKeyFromGlfw(int glfwKey);

// Opens the window on the display, runs it until the person quits and returns an exit status.
// Log lines (verbose ones too when asked) and the ready line go to out, one-line errors to err.
int RunWindow(ViewOptions options, bool verbose, std::ostream& out, std::ostream& err);

}  // namespace dabwright_view
