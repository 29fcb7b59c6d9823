// GlBufferApi: the buffer-object and program entry points beyond OpenGL 1.1 that the scene
// renderer uses, found once per platform (Windows hands them out only through its context).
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

  // True when every entry point was found.
  bool Complete() const {
    return genBuffers && deleteBuffers && bindBuffer && bufferData && bufferSubData && useProgram;
  }
};

// The entry points for the current GL context; members stay null where the platform or the
// context lacks them (call with a context current).
GlBufferApi LoadGlBufferApi();

}  // namespace runtime
