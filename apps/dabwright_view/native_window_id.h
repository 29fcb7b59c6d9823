// The window system's own id for a GLFW window, so tools outside the program can address it.
#pragma once

struct GLFWwindow;

namespace dabwright_view {

// The X11 window id of the window; 0 where the window system is not X11.
unsigned long NativeWindowId(GLFWwindow* window);

}  // namespace dabwright_view
