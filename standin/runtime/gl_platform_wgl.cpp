#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <GL/gl.h>
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "gl_context.h"
#include "gl_platform.h"

namespace runtime {
namespace {

constexpr wchar_t kWindowClass[] = L"DabwrightOffscreenGl";

[[noreturn]] void ThrowWgl(const std::string& what) {
  throw GlError("WGL: " + what + " (error " + std::to_string(GetLastError()) + ")");
}

// One window class for the process, registered by the first context.
void RegisterWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW windowClass = {};
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass);
  });
}

// A legacy WGL context on a window that is never shown; drawing goes to a framebuffer object,
// so the window only lends its pixel format.
class WglContext : public PlatformGlContext {
 public:
  WglContext() {
    try {
      Create();
    } catch (...) {
      Destroy();
      throw;
    }
  }
  ~WglContext() override { Destroy(); }

  void MakeCurrent() override {
    if (!wglMakeCurrent(m_dc, m_context)) ThrowWgl("cannot make the context current");
  }
  bool IsCurrent() const override { return m_context != nullptr && wglGetCurrentContext() == m_context; }

  void WithCurrent(const std::function<void()>& work) override {
    const HGLRC previous = wglGetCurrentContext();
    const HDC previousDc = wglGetCurrentDC();
    if (wglMakeCurrent(m_dc, m_context)) work();
    if (previous != nullptr && previous != m_context) {
      wglMakeCurrent(previousDc, previous);
    } else {
      wglMakeCurrent(nullptr, nullptr);
    }
  }

  void* ProcAddress(const char* name) const override {
    // wglGetProcAddress knows only what lies past GL 1.1, and some drivers answer 1, 2, 3 or -1
    // for "none"; the GL 1.1 names come from opengl32 itself.
    PROC function = wglGetProcAddress(name);
    const auto value = reinterpret_cast<std::intptr_t>(function);
    if (value == 0 || value == 1 || value == 2 || value == 3 || value == -1) {
      function = GetProcAddress(GetModuleHandleW(L"opengl32.dll"), name);
    }
    return reinterpret_cast<void*>(function);
  }

 private:
  void Create() {
    RegisterWindowClass();
    m_window = CreateWindowExW(0, kWindowClass, L"Dabwright GL",
                               WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 16, 16, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    if (m_window == nullptr) ThrowWgl("cannot create a hidden window (is there a display?)");
    m_dc = GetDC(m_window);
    if (m_dc == nullptr) ThrowWgl("the hidden window has no device context");

    PIXELFORMATDESCRIPTOR format = {};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cAlphaBits = 8;
    format.cDepthBits = 24;
    format.iLayerType = PFD_MAIN_PLANE;
    const int chosen = ChoosePixelFormat(m_dc, &format);
    if (chosen == 0) ThrowWgl("no RGBA8 OpenGL pixel format");
    if (!SetPixelFormat(m_dc, chosen, &format)) ThrowWgl("cannot set the pixel format");
    // A context made this way is the compatibility profile the fixed-function overlay needs.
    m_context = wglCreateContext(m_dc);
    if (m_context == nullptr) ThrowWgl("cannot create an OpenGL context");
  }

  void Destroy() {
    if (m_context != nullptr) {
      if (IsCurrent()) wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(m_context);
      m_context = nullptr;
    }
    if (m_dc != nullptr) {
      ReleaseDC(m_window, m_dc);
      m_dc = nullptr;
    }
    if (m_window != nullptr) {
      DestroyWindow(m_window);
      m_window = nullptr;
    }
  }

  HWND m_window = nullptr;
  HDC m_dc = nullptr;
  HGLRC m_context = nullptr;
};

}  // namespace

std::unique_ptr<PlatformGlContext> CreatePlatformGlContext(int /*width*/, int /*height*/) {
  return std::make_unique<WglContext>();
}

}  // namespace runtime
