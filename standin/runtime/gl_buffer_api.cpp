// Fills a table of OpenGL function pointers, one assignment per entry point, by a run-time lookup
// on Windows and by taking linked addresses elsewhere. The macro must be defined before the header
// pulls in glext.h, which otherwise declares no prototypes whose addresses could be taken.
#define GL_GLEXT_PROTOTYPES 1
#include "gl_buffer_api.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace runtime {
namespace {

#if defined(_WIN32)
// F is deduced from the table member, so the pointer type comes from the header. The compiler
// can't check that type against the name string, so a mismatched pair would still build here.
template <typename F>
void Find(F& function, const char* name) {
  function = reinterpret_cast<F>(reinterpret_cast<void*>(wglGetProcAddress(name)));
}
// Stringizing keeps symbol and lookup text identical: (genBuffers, glGenBuffers) becomes
// Find(api.genBuffers, "glGenBuffers"). Needs a local named api.
#define DABWRIGHT_FIND_GL(member, name) Find(api.member, #name)
#else
// The GL dispatch library exports every entry point; they resolve against the current context.
#define DABWRIGHT_FIND_GL(member, name) api.member = &name
#endif

}  // namespace

// Reports no failure itself; callers test the groups through Complete, HasFramebuffers and
// HasShaders.
GlBufferApi LoadGlBufferApi() {
  GlBufferApi api;
  DABWRIGHT_FIND_GL(genBuffers, glGenBuffers);
  DABWRIGHT_FIND_GL(deleteBuffers, glDeleteBuffers);
  DABWRIGHT_FIND_GL(bindBuffer, glBindBuffer);
  DABWRIGHT_FIND_GL(bufferData, glBufferData);
  DABWRIGHT_FIND_GL(bufferSubData, glBufferSubData);
  DABWRIGHT_FIND_GL(useProgram, glUseProgram);
  DABWRIGHT_FIND_GL(multiDrawElements, glMultiDrawElements);
  // None of the table's group checks covers the two mapping calls, so test both pointers before
  // mapping.
  DABWRIGHT_FIND_GL(mapBufferRange, glMapBufferRange);
  DABWRIGHT_FIND_GL(unmapBuffer, glUnmapBuffer);
  DABWRIGHT_FIND_GL(genFramebuffers, glGenFramebuffers);
  DABWRIGHT_FIND_GL(deleteFramebuffers, glDeleteFramebuffers);
  DABWRIGHT_FIND_GL(bindFramebuffer, glBindFramebuffer);
  DABWRIGHT_FIND_GL(genRenderbuffers, glGenRenderbuffers);
  DABWRIGHT_FIND_GL(deleteRenderbuffers, glDeleteRenderbuffers);
  DABWRIGHT_FIND_GL(bindRenderbuffer, glBindRenderbuffer);
  DABWRIGHT_FIND_GL(renderbufferStorage, glRenderbufferStorage);
  DABWRIGHT_FIND_GL(framebufferRenderbuffer, glFramebufferRenderbuffer);
  DABWRIGHT_FIND_GL(checkFramebufferStatus, glCheckFramebufferStatus);
  DABWRIGHT_FIND_GL(blitFramebuffer, glBlitFramebuffer);
  // HasShaders doesn't cover useProgram, which Complete tests, so drawing with a shader needs both
  // checks.
  DABWRIGHT_FIND_GL(createShader, glCreateShader);
  DABWRIGHT_FIND_GL(shaderSource, glShaderSource);
  DABWRIGHT_FIND_GL(compileShader, glCompileShader);
  DABWRIGHT_FIND_GL(getShaderiv, glGetShaderiv);
  DABWRIGHT_FIND_GL(getShaderInfoLog, glGetShaderInfoLog);
  DABWRIGHT_FIND_GL(deleteShader, glDeleteShader);
  DABWRIGHT_FIND_GL(createProgram, glCreateProgram);
  DABWRIGHT_FIND_GL(attachShader, glAttachShader);
  DABWRIGHT_FIND_GL(linkProgram, glLinkProgram);
  DABWRIGHT_FIND_GL(getProgramiv, glGetProgramiv);
  DABWRIGHT_FIND_GL(getProgramInfoLog, glGetProgramInfoLog);
  DABWRIGHT_FIND_GL(deleteProgram, glDeleteProgram);
  DABWRIGHT_FIND_GL(getUniformLocation, glGetUniformLocation);
  DABWRIGHT_FIND_GL(uniform1i, glUniform1i);
  DABWRIGHT_FIND_GL(uniform2f, glUniform2f);
  DABWRIGHT_FIND_GL(uniform3fv, glUniform3fv);
  return api;
}

#undef DABWRIGHT_FIND_GL

}  // namespace runtime
