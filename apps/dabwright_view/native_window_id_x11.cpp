// Kept apart: the X11 headers define names (None, Status, ...) that clash with ours.
#include "native_window_id.h"

// The native header needs GLFW's own first.
#include <GLFW/glfw3.h>
// clang-format off
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
// clang-format on

namespace dabwright_view {

unsigned long NativeWindowId(GLFWwindow* window) {
  return window ? static_cast<unsigned long>(glfwGetX11Window(window)) : 0ul;
}

}  // namespace dabwright_view
