// GlContext: an offscreen desktop OpenGL (compatibility profile) context, made headless through
// EGL on Mesa, rendering into a framebuffer of the view's size.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace runtime {

// No usable EGL/OpenGL on this machine; the message says what failed.
class GlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GlContext {
 public:
  // Creates the context and a width x height colour+depth framebuffer, and makes it current.
  // Throws GlError when EGL or a desktop GL context cannot be had, or for a size that is not
  // positive or exceeds what GL can render. Several contexts may live at once.
  GlContext(int width, int height);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Makes this context (and its framebuffer) current on the calling thread; GlError on failure.
  void MakeCurrent();
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // The framebuffer as RGBA8 rows, top row first (making this context current if it is not).
  std::vector<std::uint8_t> ReadPixels() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  int m_width = 0;
  int m_height = 0;
};

// RGBA8 pixels (top row first) encoded as PNG file bytes; GlError when the byte count does not
// match the size.
std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgba);

// Writes RGBA8 pixels (top row first) as a PNG through WriteFileAtomically (encoded whole first);
// throws GlError naming the file when it cannot be written or the byte count does not match, and
// then leaves neither a new file nor a temporary one.
void WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace runtime
