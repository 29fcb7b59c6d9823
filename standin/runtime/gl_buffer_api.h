// GlBufferApi: the buffer-object, framebuffer-object and program entry points beyond OpenGL 1.1
// that the scene renderer uses, found once per platform (Windows hands them out only through its
// context).
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

namespace runtime {

struct GlBufferApi {
  PFNGLGENBUFFERSPROC genBuffers = nullptr;
  PFNGLDELETEBUFFERSPROC deleteBuffers = nullptr;
  PFNGLBINDBUFFERPROC bindBuffer = nullptr;
  PFNGLBUFFERDATAPROC bufferData = nullptr;
  PFNGLBUFFERSUBDATAPROC bufferSubData = nullptr;
  PFNGLUSEPROGRAMPROC useProgram = nullptr;
  PFNGLMULTIDRAWELEMENTSPROC multiDrawElements = nullptr;
  // Writing a new buffer in place, where the context has them (else it is sent from a copy).
  PFNGLMAPBUFFERRANGEPROC mapBufferRange = nullptr;
  PFNGLUNMAPBUFFERPROC unmapBuffer = nullptr;
  // For a frame kept between draws.
  PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
  PFNGLBLITFRAMEBUFFERPROC blitFramebuffer = nullptr;
  // For the shaded surface.
  PFNGLCREATESHADERPROC createShader = nullptr;
  PFNGLSHADERSOURCEPROC shaderSource = nullptr;
  PFNGLCOMPILESHADERPROC compileShader = nullptr;
  PFNGLGETSHADERIVPROC getShaderiv = nullptr;
  PFNGLGETSHADERINFOLOGPROC getShaderInfoLog = nullptr;
  PFNGLDELETESHADERPROC deleteShader = nullptr;
  PFNGLCREATEPROGRAMPROC createProgram = nullptr;
  PFNGLATTACHSHADERPROC attachShader = nullptr;
  PFNGLLINKPROGRAMPROC linkProgram = nullptr;
  PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
  PFNGLGETPROGRAMINFOLOGPROC getProgramInfoLog = nullptr;
  PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
  PFNGLGETUNIFORMLOCATIONPROC getUniformLocation = nullptr;
  PFNGLUNIFORM1IPROC uniform1i = nullptr;
  PFNGLUNIFORM2FPROC uniform2f = nullptr;
  PFNGLUNIFORM3FVPROC uniform3fv = nullptr;

  // True when the buffer, program and multi-draw entry points were found.
  bool Complete() const {
    return genBuffers && deleteBuffers && bindBuffer && bufferData && bufferSubData && useProgram &&
           multiDrawElements;
  }
  // True when the framebuffer-object entry points were found too.
  bool HasFramebuffers() const {
    return genFramebuffers && deleteFramebuffers && bindFramebuffer && genRenderbuffers &&
           deleteRenderbuffers && bindRenderbuffer && renderbufferStorage && framebufferRenderbuffer &&
           checkFramebufferStatus && blitFramebuffer;
  }
  // True when the shader entry points were found too.
  bool HasShaders() const {
    return createShader && shaderSource && compileShader && getShaderiv && getShaderInfoLog && deleteShader &&
           createProgram && attachShader && linkProgram && getProgramiv && getProgramInfoLog &&
           deleteProgram && getUniformLocation && uniform1i && uniform2f && uniform3fv;
  }
};

// The entry points for the current GL context; members stay null where the platform or the
// context lacks them (call with a context current).
GlBufferApi LoadGlBufferApi();

}  // namespace runtime
