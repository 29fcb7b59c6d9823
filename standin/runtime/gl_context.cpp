/*
 * Sets up an offscreen framebuffer in a platform GL context, reads its pixels back and turns
 * pixels into PNG files. The constructor gets the platform context first, makes it current, loads
 * the framebuffer functions through it and then builds colour and depth storage; teardown runs the
 * other way, GL objects before context. Pixels leave GL bottom row first and are flipped once in
 * ReadPixels, so the PNG functions take them as they come. Failures of the platform, of GL, of
 * encoding and of file output are all reported as GlError.
 */
#include "gl_context.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <sstream>

#include "file_output.h"
#include "gl_buffer_api.h"
#include "gl_platform.h"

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

struct GlContext::Impl {
  std::unique_ptr<PlatformGlContext> platform;
  GlBufferApi fb;  // only its framebuffer-object entry points
  GLuint framebuffer = 0;
  GLuint colour = 0;
  GLuint depth = 0;

  bool IsCurrent() const { return platform && platform->IsCurrent(); }
  void MakeCurrent() const {
    platform->MakeCurrent();
    // Create calls this before fb is loaded, when the function pointers are still null; the zero
    // framebuffer name keeps the bind from running then.
    if (framebuffer != 0) fb.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  }

  // Releases whatever was created so far; safe on a half-built context.
  void Destroy() {
    if (!platform) return;
    // The framebuffer name is generated before both renderbuffers, so zero here means there are no
    // GL objects to delete.
    if (framebuffer != 0) {
      // GL names belong to their context, so deleting them needs this one current; WithCurrent
      // then gives the caller back the context it was using.
      platform->WithCurrent([this] {
        fb.bindFramebuffer(GL_FRAMEBUFFER, 0);
        fb.deleteFramebuffers(1, &framebuffer);
        if (colour != 0) fb.deleteRenderbuffers(1, &colour);
        if (depth != 0) fb.deleteRenderbuffers(1, &depth);
      });
    }
    platform.reset();
  }

  void Create(int width, int height) {
    platform = CreatePlatformGlContext(width, height);
    MakeCurrent();

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    // Checked before any storage is requested, so an oversized view gets a message with the limit.
    // With a limit of 16384, a 20000x100 view fails on its width alone.
    if (maxSize > 0 && (width > maxSize || height > maxSize)) {
      std::ostringstream text;
      text << "GL: view " << width << "x" << height << " exceeds the largest framebuffer (" << maxSize << ")";
      throw GlError(text.str());
    }

    // Needs the context made current above, since the lookup may depend on it.
    fb = LoadGlBufferApi();
    if (!fb.HasFramebuffers()) throw GlError("GL: framebuffer objects unsupported by this context");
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
  // The destructor does not run when a constructor throws, so a failed Create is undone here
  // before the error travels on.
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
  // Bound again even if the context was already current, because drawing code may have left
  // another framebuffer bound. Both the context and this binding stay in place afterwards.
  m_impl->fb.bindFramebuffer(GL_FRAMEBUFFER, m_impl->framebuffer);
  const std::size_t rowBytes = static_cast<std::size_t>(m_width) * 4;
  std::vector<std::uint8_t> bottomUp(rowBytes * static_cast<std::size_t>(m_height));
  GLint packAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  // Keeps rows tightly packed to match the buffer. Under an alignment of 8, a row of 3 pixels (12
  // bytes) would be padded to 16, and a second row would end at byte 28 of a 24-byte buffer. The
  // previous setting is put back after the read.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);

  // GL's rows run bottom up; images run top down.
  std::vector<std::uint8_t> topDown(bottomUp.size());
  for (int row = 0; row < m_height; ++row) {
    // With a height of 3, output row 0 copies GL row 2, row 1 copies row 1 and row 2 copies row 0.
    std::memcpy(topDown.data() + static_cast<std::size_t>(row) * rowBytes,
                bottomUp.data() + static_cast<std::size_t>(m_height - 1 - row) * rowBytes, rowBytes);
  }
  return topDown;
}

std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgba) {
  // The factors are widened before multiplying, so a large image does not overflow int. A 2x2
  // image needs exactly 16 bytes.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    std::ostringstream text;
    text << rgba.size() << " bytes do not make a " << width << "x" << height << " RGBA image";
    throw GlError(text.str());
  }
  std::string png;
  // Captures nothing, so it converts to the plain function pointer the encoder takes; the output
  // string travels through the context argument.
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
    // EncodePng does not know the destination, so the path is added here.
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
