// Scene shading: how the scene renderer colours a mesh's surface. The headlight is the fixed
// lighting the runner's pictures have always had; the others are drawn by a small shader, per
// pixel: a studio light (a key light above and to the side of the camera and a hemisphere fill,
// so a form reads at any angle), or a matcap, a picture of a lit sphere looked up by the
// surface's normal. The matcaps are painted by the program; no image files. Any of them can be
// drawn flat (one normal per triangle) and with the triangles' edges over the surface.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gl_buffer_api.h"

namespace runtime {

enum class ShadingModel { Headlight, Studio, MatcapClay, MatcapWax, MatcapJade, MatcapMetal };

struct Shading {
  ShadingModel model = ShadingModel::Headlight;
  bool flat = false;       // one normal per triangle, so the facets show
  bool wireframe = false;  // the triangles' edges drawn over the surface

  bool operator==(const Shading& other) const {
    return model == other.model && flat == other.flat && wireframe == other.wireframe;
  }
  bool operator!=(const Shading& other) const { return !(*this == other); }
};

// One shading model's name on the command line and its label in a menu.
struct ShadingModelInfo {
  ShadingModel model;
  const char* name;   // "studio", "matcap-clay"
  const char* label;  // "Studio Light", "Matcap: Clay"
};
// Every model, in the order a menu lists them.
const std::vector<ShadingModelInfo>& ShadingModels();

// Reads "MODEL[,flat|,smooth][,wireframe]" ("studio", "matcap-jade,flat,wireframe"); throws
// std::invalid_argument naming the word it does not know and the names it does.
Shading ParseShading(const std::string& text);
// The text ParseShading reads back as the same shading.
std::string ShadingName(const Shading& shading);

// The matcap's picture: size x size RGBA8 rows, top row first; texel (x, y) shows the sphere's
// point whose view-space normal has x and y of (2 (x + 0.5) / size - 1) and its negated y
// counterpart; outside the disc the rim's colour continues. Empty for a model that is no matcap
// or a size below 2.
std::vector<std::uint8_t> MakeMatcap(ShadingModel model, int size);

// The shader program and matcap textures the renderer draws the non-headlight models with, made
// on first use in the current context.
class ShadingProgram {
 public:
  ShadingProgram() = default;
  ~ShadingProgram() = default;  // GL names are freed by Release, with the context current
  ShadingProgram(const ShadingProgram&) = delete;
  ShadingProgram& operator=(const ShadingProgram&) = delete;

  // Compiles what the shading needs, if it has not yet; throws as Use does, having changed no
  // other GL state.
  void Prepare(const GlBufferApi& gl, const Shading& shading);
  // Makes the shading current for the surface: the program (and its matcap) for a shaded model,
  // or nothing for the fixed-function headlight, for a view of width x height pixels. Throws
  // GlError when the shader does not compile (the message holds GL's log) or the context has no
  // shaders. surfaceColour is RGB.
  void Use(const GlBufferApi& gl, const Shading& shading, const GLfloat* surfaceColour, int width,
           int height);
  // True when Use leaves the fixed-function lighting in charge: the look frames have always had.
  static bool FixedFunction(const Shading& shading) {
    return shading.model == ShadingModel::Headlight && !shading.flat && !shading.wireframe;
  }
  // Deletes the programs and textures (call with their context current).
  void Release(const GlBufferApi& gl);

 private:
  struct Program {
    GLuint name = 0;
    GLint albedo = -1;
    GLint matcap = -1;
    GLint halfViewport = -1;
    GLint edgeColour = -1;
  };
  static Program Build(const GlBufferApi& gl, int model, bool edges, bool flat);

  // For the headlight, the studio light and the matcaps, each smooth, flat, smooth with edges and
  // flat with edges; made as they are first used.
  Program m_programs[12];
  std::vector<std::pair<ShadingModel, GLuint>> m_matcaps;
};

}  // namespace runtime
