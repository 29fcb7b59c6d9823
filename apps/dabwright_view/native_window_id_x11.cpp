// Kept apart: the X11 headers define names (None, Status, ...) that clash with ours.
#include <GLFW/glfw3.h>

#include "native_window_id.h"
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace dabwright_view {

unsigned long NativeWindowId(GLFWwindow* window) {
  return window ? static_cast<unsigned long>(glfwGetX11Window(window)) : 0ul;
}

}  // namespace dabwright_view
