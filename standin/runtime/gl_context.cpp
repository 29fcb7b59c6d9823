#include "gl_context.h"

#include "file_output.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <system_error>

// Static, so another user of the header in the same program cannot clash with these symbols.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace runtime {
namespace {

#ifndef EGL_PLATFORM_SURFACELESS_MESA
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

[[noreturn]] void ThrowEgl(const std::string& what) {
  throw GlError("EGL: " + what + " (" + EglErrorText(eglGetError()) + ")");
}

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
    std::lock_guard<std::mutex> lock(mutex);
    if (display == EGL_NO_DISPLAY) display = Open();
    return display;
  }

 private:
  // Mesa's surfaceless platform needs neither a display server nor a GPU; any other default
  // display is the fallback.
  static EGLDisplay Open() {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
      auto getPlatformDisplay =
          reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (getPlatformDisplay != nullptr) {
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
      }
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) ThrowEgl("no display (is Mesa's libEGL installed?)");
    if (!eglInitialize(display, nullptr, nullptr)) ThrowEgl("cannot initialise the display");
    return display;
  }
};

// Framebuffer-object entry points, looked up at run time so any GL library will do.
struct FramebufferApi {
  PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;

  template <class F>
  static void Load(F& function, const char* name) {
    function = reinterpret_cast<F>(eglGetProcAddress(name));
    if (function == nullptr)
      throw GlError(std::string("GL: no ") + name + " (framebuffer objects unsupported)");
  }
  void LoadAll() {
    Load(genFramebuffers, "glGenFramebuffers");
    Load(deleteFramebuffers, "glDeleteFramebuffers");
    Load(bindFramebuffer, "glBindFramebuffer");
    Load(genRenderbuffers, "glGenRenderbuffers");
    Load(deleteRenderbuffers, "glDeleteRenderbuffers");
    Load(bindRenderbuffer, "glBindRenderbuffer");
    Load(renderbufferStorage, "glRenderbufferStorage");
    Load(framebufferRenderbuffer, "glFramebufferRenderbuffer");
    Load(checkFramebufferStatus, "glCheckFramebufferStatus");
  }
};

}  // namespace

struct GlContext::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;  // only when surfaceless contexts are not supported
  FramebufferApi fb;
  GLuint framebuffer = 0;
  GLuint colour = 0;
  GLuint depth = 0;

  bool IsCurrent() const { return context != EGL_NO_CONTEXT && eglGetCurrentContext() == context; }
  void MakeCurrent() const {
    if (!eglMakeCurrent(display, surface, surface, context)) ThrowEgl("cannot make the context current");
    if (framebuffer != 0) fb.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  }

  // Releases whatever was created so far; safe on a half-built context.
  void Destroy() {
    if (context != EGL_NO_CONTEXT) {
      const EGLContext previous = eglGetCurrentContext();
      const EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
      const EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
      if (framebuffer != 0 && eglMakeCurrent(display, surface, surface, context)) {
        fb.bindFramebuffer(GL_FRAMEBUFFER, 0);
        fb.deleteFramebuffers(1, &framebuffer);
        if (colour != 0) fb.deleteRenderbuffers(1, &colour);
        if (depth != 0) fb.deleteRenderbuffers(1, &depth);
      }
      // Leave another context current if one was; never leave this dying one current.
      if (previous != EGL_NO_CONTEXT && previous != context) {
        eglMakeCurrent(display, previousDraw, previousRead, previous);
      } else {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
      context = EGL_NO_CONTEXT;
    }
    if (surface != EGL_NO_SURFACE) {
      eglDestroySurface(display, surface);
      surface = EGL_NO_SURFACE;
    }
    display = EGL_NO_DISPLAY;
  }

  void Create(int width, int height) {
    display = SharedDisplay::Acquire();
    if (!eglBindAPI(EGL_OPENGL_API)) ThrowEgl("desktop OpenGL is not supported by this EGL");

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
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount < 1) {
      ThrowEgl("no RGBA8 desktop OpenGL configuration");
    }

    // The overlay is fixed-function GL: ask for the compatibility profile, and if the driver
    // refuses profile attributes, for whatever legacy context it gives by default.
    const EGLint compatibilityAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                           EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, compatibilityAttribs);
    if (context == EGL_NO_CONTEXT) context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) ThrowEgl("cannot create a desktop OpenGL compatibility context");

    const char* displayExtensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!HasExtension(displayExtensions, "EGL_KHR_surfaceless_context")) {
      const EGLint pbufferAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
      surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
      if (surface == EGL_NO_SURFACE) ThrowEgl("cannot create an offscreen surface");
    }
    MakeCurrent();

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (maxSize > 0 && (width > maxSize || height > maxSize)) {
      std::ostringstream text;
      text << "GL: view " << width << "x" << height << " exceeds the largest framebuffer (" << maxSize << ")";
      throw GlError(text.str());
    }

    fb.LoadAll();
    fb.genFramebuffers(1, &framebuffer);
    fb.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    fb.genRenderbuffers(1, &colour);
    fb.bindRenderbuffer(GL_RENDERBUFFER, colour);
    fb.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    fb.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    fb.genRenderbuffers(1, &depth);
    fb.bindRenderbuffer(GL_RENDERBUFFER, depth);
    fb.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    fb.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    fb.bindRenderbuffer(GL_RENDERBUFFER, 0);
    const GLenum status = fb.checkFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      std::ostringstream text;
      text << "GL: the " << width << "x" << height << " framebuffer is incomplete (status 0x" << std::hex
           << status << ")";
      throw GlError(text.str());
    }
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, width, height);
  }
};

GlContext::GlContext(int width, int height)
    : m_impl(std::make_unique<Impl>()), m_width(width), m_height(height) {
  if (width <= 0 || height <= 0) {
    throw GlError("GL: view size must be positive, got " + std::to_string(width) + "x" +
                  std::to_string(height));
  }
  try {
    m_impl->Create(width, height);
  } catch (...) {
    m_impl->Destroy();
    throw;
  }
}

GlContext::~GlContext() { m_impl->Destroy(); }

void GlContext::MakeCurrent() { m_impl->MakeCurrent(); }

std::vector<std::uint8_t> GlContext::ReadPixels() const {
  if (!m_impl->IsCurrent()) m_impl->MakeCurrent();
  m_impl->fb.bindFramebuffer(GL_FRAMEBUFFER, m_impl->framebuffer);
  const std::size_t rowBytes = static_cast<std::size_t>(m_width) * 4;
  std::vector<std::uint8_t> bottomUp(rowBytes * static_cast<std::size_t>(m_height));
  GLint packAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);

  // GL's rows run bottom up; images run top down.
  std::vector<std::uint8_t> topDown(bottomUp.size());
  for (int row = 0; row < m_height; ++row) {
    std::memcpy(topDown.data() + static_cast<std::size_t>(row) * rowBytes,
                bottomUp.data() + static_cast<std::size_t>(m_height - 1 - row) * rowBytes, rowBytes);
  }
  return topDown;
}

std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgba) {
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    std::ostringstream text;
    text << rgba.size() << " bytes do not make a " << width << "x" << height << " RGBA image";
    throw GlError(text.str());
  }
  std::string png;
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (!stbi_write_png_to_func(append, &png, width, height, 4, rgba.data(), width * 4)) {
    throw GlError("the PNG encoder failed");
  }
  return png;
}

void WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba) {
  std::string png;
  try {
    png = EncodePng(width, height, rgba);
  } catch (const GlError& e) {
    throw GlError("cannot write " + path + ": " + e.what());
  }
  // Encoded whole first, so the file is replaced by a complete picture or not at all.
  try {
    scene::WriteFileAtomically(path, png);
  } catch (const scene::FileOutputError& e) {
    throw GlError(e.what());
  }
}

}  // namespace runtime
