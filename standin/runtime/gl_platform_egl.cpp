/*
 * Creates desktop OpenGL contexts through EGL without a window. A context takes the process-wide
 * display, picks a configuration, creates the GL context and adds a small offscreen surface only
 * if the display cannot make a context current without one. The display is shared between contexts
 * and outlives them, while each context owns its own context and surface handles. Creating a
 * context does not make it current; the caller does that with MakeCurrent before using GL. A
 * failed EGL step during creation throws GlError, after the handles made so far are released.
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstring>
#include <mutex>
#include <sstream>

#include "gl_context.h"
#include "gl_platform.h"

namespace runtime {
namespace {

#ifndef EGL_PLATFORM_SURFACELESS_MESA
// Defined only if the EGL headers do not provide it, so the surfaceless path still builds with
// them.
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

std::string EglErrorText(EGLint code) {
  switch (code) {
    case EGL_SUCCESS:
      return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
      return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
      return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
      return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
      return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
      return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
      return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
      return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
      return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
      return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
      return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
      return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
      return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
      return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
      return "EGL_CONTEXT_LOST";
    default: {
      std::ostringstream text;
      text << "EGL error 0x" << std::hex << code;
      return text.str();
    }
  }
}

// eglGetError reports the latest EGL call on this thread and resets the code, so call this
// straight after the failure, with no other EGL call between. The text can read EGL_SUCCESS when a
// call worked but gave nothing usable, such as zero configurations.
[[noreturn]] void ThrowEgl(const std::string& what) {
  throw GlError("EGL: " + what + " (" + EglErrorText(eglGetError()) + ")");
}

// Matches whole space-separated words, since one extension name can be the beginning of another.
// Looking for "EGL_a" in "EGL_ab EGL_a", the hit at 0 is refused because 'b' follows; the search
// moves on 5 characters and accepts the hit at 7. A null list, which a failed eglQueryString
// returns, counts as having no extensions.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::size_t length = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
    const bool startsWord = p == list || p[-1] == ' ';
    const bool endsWord = p[length] == '\0' || p[length] == ' ';
    if (startsWord && endsWord) return true;
  }
  return false;
}

// One EGL display for the whole process, opened by the first context and kept until exit.
// eglTerminate is not reference counted, and terminating unloads the driver, which then leaks
// what it keeps per initialisation; Mesa tears the display down itself at exit.
class SharedDisplay {
 public:
  static EGLDisplay Acquire() {
    static std::mutex mutex;
    static EGLDisplay display = EGL_NO_DISPLAY;
    // Held through Open, so two threads making their first contexts cannot both open a display. If
    // Open throws, the stored value stays EGL_NO_DISPLAY and the next call tries again.
    std::lock_guard<std::mutex> lock(mutex);
    if (display == EGL_NO_DISPLAY) display = Open();
    return display;
  }

 private:
  // Mesa's surfaceless platform needs neither a display server nor a GPU; any other default
  // display is the fallback.
  static EGLDisplay Open() {
    // Asking with EGL_NO_DISPLAY gives the client extensions, which can be known before any
    // display exists. An EGL without that query returns null, which leads to the default display.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
      auto getPlatformDisplay =
          reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (getPlatformDisplay != nullptr) {
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        // A failure here is not an error yet: control drops to the default display below, and only
        // that one throws.
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
      }
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) ThrowEgl("no display (is Mesa's libEGL installed?)");
    if (!eglInitialize(display, nullptr, nullptr)) ThrowEgl("cannot initialise the display");
    return display;
  }
};

class EglContext : public PlatformGlContext {
 public:
  EglContext(int width, int height) {
    // The handles are raw EGL values and the destructor does not run for a constructor that
    // throws, so they are released here.
    try {
      Create(width, height);
    } catch (...) {
      Destroy();
      throw;
    }
  }
  ~EglContext() override { Destroy(); }

  void MakeCurrent() override {
    // m_surface is EGL_NO_SURFACE where surfaceless contexts are supported; otherwise the pbuffer
    // serves for both drawing and reading.
    if (!eglMakeCurrent(m_display, m_surface, m_surface, m_context))
      ThrowEgl("cannot make the context current");
  }
  bool IsCurrent() const override {
    // Without the first test, an object with no context would count as current on a thread that
    // has none, as both sides would be EGL_NO_CONTEXT.
    return m_context != EGL_NO_CONTEXT && eglGetCurrentContext() == m_context;
  }

  void WithCurrent(const std::function<void()>& work) override {
    // The surfaces are remembered along with the context, because making it current again needs
    // all three. They must be read before the switch below.
    const EGLContext previous = eglGetCurrentContext();
    const EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
    if (eglMakeCurrent(m_display, m_surface, m_surface, m_context)) work();
    // Leave another context current if one was; never leave this one current behind the caller.
    if (previous != EGL_NO_CONTEXT && previous != m_context) {
      eglMakeCurrent(m_display, previousDraw, previousRead, previous);
    } else {
      eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
  }

  void* ProcAddress(const char* name) const override {
    return reinterpret_cast<void*>(eglGetProcAddress(name));
  }

 private:
  void Create(int width, int height) {
    m_display = SharedDisplay::Acquire();
    // The bound API is per-thread state that decides which kind of context eglCreateContext makes,
    // and its default is OpenGL ES, so this has to come first.
    if (!eglBindAPI(EGL_OPENGL_API)) ThrowEgl("desktop OpenGL is not supported by this EGL");

    // The sizes are minimums. Pbuffer support is requested even though the surface may not be
    // needed, because the fallback at the end of this method uses the same configuration.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_BIT,
                                    EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT,
                                    EGL_RED_SIZE,
                                    8,
                                    EGL_GREEN_SIZE,
                                    8,
                                    EGL_BLUE_SIZE,
                                    8,
                                    EGL_ALPHA_SIZE,
                                    8,
                                    EGL_DEPTH_SIZE,
                                    24,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    // eglChooseConfig can succeed with no match, so the count is tested as well as the result.
    if (!eglChooseConfig(m_display, configAttribs, &config, 1, &configCount) || configCount < 1) {
      ThrowEgl("no RGBA8 desktop OpenGL configuration");
    }

    // The overlay is fixed-function GL: ask for the compatibility profile, and if the driver
    // refuses profile attributes, for whatever legacy context it gives by default.
    const EGLint compatibilityAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                           EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, compatibilityAttribs);
    if (m_context == EGL_NO_CONTEXT) m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, nullptr);
    if (m_context == EGL_NO_CONTEXT) ThrowEgl("cannot create a desktop OpenGL compatibility context");

    const char* displayExtensions = eglQueryString(m_display, EGL_EXTENSIONS);
    // The view size matters only in this branch; without a surface, the caller's framebuffer
    // object alone sets the drawing size.
    if (!HasExtension(displayExtensions, "EGL_KHR_surfaceless_context")) {
      const EGLint pbufferAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
      m_surface = eglCreatePbufferSurface(m_display, config, pbufferAttribs);
      if (m_surface == EGL_NO_SURFACE) ThrowEgl("cannot create an offscreen surface");
    }
  }

  // Releases whatever was created so far; safe on a half-built context.
  void Destroy() {
    if (m_context != EGL_NO_CONTEXT) {
      // EGL puts off destroying a context that is still current, so it is detached from this
      // thread first.
      if (IsCurrent()) eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(m_display, m_context);
      m_context = EGL_NO_CONTEXT;
    }
    if (m_surface != EGL_NO_SURFACE) {
      eglDestroySurface(m_display, m_surface);
      m_surface = EGL_NO_SURFACE;
    }
    // Only forgotten, not terminated: other contexts may be using the same display.
    m_display = EGL_NO_DISPLAY;
  }

  EGLDisplay m_display = EGL_NO_DISPLAY;
  EGLContext m_context = EGL_NO_CONTEXT;
  EGLSurface m_surface = EGL_NO_SURFACE;  // only when surfaceless contexts are not supported
};

}  // namespace

std::unique_ptr<PlatformGlContext> CreatePlatformGlContext(int width, int height) {
  return std::make_unique<EglContext>(width, height);
}

}  // namespace runtime
