// The platform half of GlContext: a desktop GL compatibility context with nothing on screen (EGL
// on Mesa's surfaceless platform on Linux, WGL on a hidden window on Windows), and the lookup of
// GL entry points past GL 1.1.
#pragma once

#include <functional>
#include <memory>

namespace runtime {

class PlatformGlContext {
 public:
  virtual ~PlatformGlContext() = default;
  // Makes the context current on the calling thread; GlError on failure.
  virtual void MakeCurrent() = 0;
  virtual bool IsCurrent() const = 0;
  // Runs work with this context current, then makes current again whatever context was current
  // before (or none, when that was this one or none). Skips work when it cannot be made current.
  virtual void WithCurrent(const std::function<void()>& work) = 0;
  // A GL entry point by name for this context; null when there is none.
  virtual void* ProcAddress(const char* name) const = 0;
};

// A new context able to render width x height through a framebuffer object; throws GlError when
// the platform cannot give one (no display, no desktop GL), saying what failed.
std::unique_ptr<PlatformGlContext> CreatePlatformGlContext(int width, int height);

}  // namespace runtime
