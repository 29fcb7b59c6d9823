#include "scene_shading.h"

#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "gl_context.h"

namespace runtime {
namespace {

constexpr int kMatcapSize = 256;
// What the triangles' edges keep of a lit surface's colour (over a dark one they are light).
constexpr GLfloat kEdgeColour[3] = {0.30f, 0.31f, 0.34f};

// The surface shaders, in four variants (with or without edges, flat or smooth), each passing
// the fragments one vector: the normal, or for flat normals the eye-space position, whose slopes
// give the facet's normal. Every varying more costs the software rasteriser's triangle setup. The
// vertex stage keeps the fixed pipeline's transform (ftransform). With edges, a geometry stage
// gives each corner its distance in pixels to the opposite edge, so one pass draws both (a second
// pass of lines cost three times the frame on the software renderer).
constexpr const char* kVertexShader = R"(
OUT vec3 VERTEX_SURFACE;
void main() {
#ifdef FLAT
  VERTEX_SURFACE = (gl_ModelViewMatrix * gl_Vertex).xyz;
#else
  VERTEX_SURFACE = gl_NormalMatrix * gl_Normal;
#endif
  gl_Position = ftransform();
}
)";

constexpr const char* kGeometryShader = R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 vertexSurface[];
out vec3 surface;
noperspective out vec3 edgeDistance;
uniform vec2 halfViewport;
void main() {
  vec2 p[3];
  bool projectable = true;
  for (int i = 0; i < 3; ++i) {
    float w = gl_in[i].gl_Position.w;
    projectable = projectable && w > 1e-9;
    p[i] = halfViewport * gl_in[i].gl_Position.xy / max(w, 1e-9);
  }
  // Twice the triangle's area over each edge's length: the height of the corner facing it.
  vec2 a = p[2] - p[1];
  vec2 b = p[0] - p[2];
  vec2 c = p[1] - p[0];
  float area = abs(b.x * c.y - b.y * c.x);
  vec3 heights = vec3(area / max(length(a), 1e-9), area / max(length(b), 1e-9), area / max(length(c), 1e-9));
  // A corner behind the eye has no place on the screen: such a triangle shows no edges.
  if (!projectable) heights = vec3(1e9);
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    surface = vertexSurface[i];
    edgeDistance = vec3(i == 0 ? heights.x : 0.0, i == 1 ? heights.y : 0.0, i == 2 ? heights.z : 0.0);
    EmitVertex();
  }
  EndPrimitive();
}
)";

// MODEL: 0 headlight, 1 studio, 2 matcap (one program each: a branch costs every fragment on the
// software rasteriser, which runs both sides); the view is along the axis, as for a matcap, so a flat
// facet keeps one colour. The normal faces the viewer: a back face shown (an open mesh's inside,
// an inside-out mesh) is lit as its front would be.
constexpr const char* kFragmentShader = R"(
uniform vec3 albedo;
uniform sampler2D matcap;
IN vec3 surface;
#ifdef EDGES
noperspective in vec3 edgeDistance;
uniform vec3 edgeColour;
#endif

vec3 Headlight(vec3 n) {
  vec3 fill = normalize(vec3(-0.45, 0.8, 0.4));
  vec3 lit = albedo * (vec3(0.18, 0.18, 0.19) + 0.78 * max(n.z, 0.0) +
                       vec3(0.22, 0.23, 0.26) * max(dot(n, fill), 0.0));
  return lit + vec3(0.108) * pow(max(n.z, 0.0), 24.0);
}

vec3 Studio(vec3 n) {
  // Key light above and to the right of the camera; the fill is the sky above and the floor
  // below the view, so a form keeps its shape where it faces the viewer and where the key misses.
  const vec3 key = vec3(0.5499, 0.6198, 0.5599);
  const vec3 halfway = vec3(0.3113, 0.3509, 0.8831);  // between the key and the view
  vec3 hemisphere = mix(vec3(0.16, 0.15, 0.15), vec3(0.50, 0.53, 0.58), 0.5 + 0.5 * n.y);
  float diffuse = max(dot(n, key), 0.0);
  float specular = pow(max(dot(n, halfway), 0.0), 40.0);
  float rim = 1.0 - max(n.z, 0.0);
  return albedo * (hemisphere + vec3(0.80, 0.78, 0.74) * diffuse) + vec3(0.16) * specular +
         vec3(0.10, 0.11, 0.13) * (rim * rim * rim);
}

void main() {
#ifdef FLAT
  vec3 n = cross(dFdx(surface), dFdy(surface));
  if (dot(n, n) < 1e-30) n = vec3(0.0, 0.0, 1.0);
  if (dot(n, surface) > 0.0) n = -n;
#else
  vec3 n = gl_FrontFacing ? surface : -surface;
#endif
  n = normalize(n);
#if MODEL == 0
  vec3 colour = Headlight(n);
#elif MODEL == 1
  vec3 colour = Studio(n);
#else
  vec3 colour = texture2D(matcap, n.xy * 0.496 + 0.5).rgb;
#endif
#ifdef EDGES
  // A line about a pixel wide, softened at its sides; a little of the surface shows through, so
  // a dense mesh does not turn to a blot. Darker than a lit surface, lighter in deep shade (any
  // gradual change between the two would lose the edges where it crosses the surface's shade).
  float nearest = min(edgeDistance.x, min(edgeDistance.y, edgeDistance.z));
  float luminance = dot(colour, vec3(0.3, 0.59, 0.11));
  vec3 edge = luminance > 0.15 ? colour * edgeColour : vec3(0.40, 0.42, 0.46);
  colour = mix(colour, edge, 0.8 * (1.0 - smoothstep(0.2, 1.1, nearest)));
#endif
  gl_FragColor = vec4(colour, 1.0);
}
)";

// Each stage's source for a variant: its version, and the names its inputs and outputs have.
std::string StageSource(GLenum stage, int model, bool edges, bool flat) {
  std::string head = edges ? "#version 150 compatibility\n#define EDGES 1\n#define IN in\n#define OUT out\n"
                           : "#version 120\n#define IN varying\n#define OUT varying\n";
  if (flat) head += "#define FLAT 1\n";
  head += "#define MODEL " + std::to_string(model) + "\n";
  if (stage == GL_VERTEX_SHADER) {
    return head + (edges ? "#define VERTEX_SURFACE vertexSurface\n" : "#define VERTEX_SURFACE surface\n") +
           kVertexShader;
  }
  if (stage == GL_GEOMETRY_SHADER) return head + kGeometryShader;
  return head + kFragmentShader;
}

// How a matcap's sphere is painted: a diffuse surface under a key light and a sky, a highlight
// and a rim, or a mirror of a studio's surroundings.
struct MatcapPaint {
  float albedo[3];
  float key[3];    // direction towards the key light (view space, normalised when used)
  float wrap;      // how far the diffuse light wraps past the terminator (soft, waxy surfaces)
  float specular;  // highlight strength
  float shininess;
  float rim[3];  // colour added at grazing angles
  float rimPower;
  bool mirror;  // reflects surroundings instead
};

const MatcapPaint* PaintOf(ShadingModel model) {
  static const MatcapPaint kClay{
      {0.80f, 0.68f, 0.58f}, {-0.45f, 0.6f, 0.66f}, 0.25f, 0.10f, 12.0f, {0.06f, 0.05f, 0.05f}, 2.5f, false};
  static const MatcapPaint kWax{
      {0.78f, 0.26f, 0.20f}, {-0.35f, 0.55f, 0.76f}, 0.6f, 0.45f, 60.0f, {0.25f, 0.06f, 0.04f}, 2.0f, false};
  static const MatcapPaint kJade{
      {0.30f, 0.62f, 0.46f}, {0.4f, 0.6f, 0.7f}, 0.45f, 0.35f, 40.0f, {0.30f, 0.55f, 0.42f}, 3.0f, false};
  static const MatcapPaint kMetal{
      {0.80f, 0.80f, 0.82f}, {0.0f, 1.0f, 0.4f}, 0.0f, 0.6f, 80.0f, {0.0f, 0.0f, 0.0f}, 1.0f, true};
  switch (model) {
    case ShadingModel::MatcapClay:
      return &kClay;
    case ShadingModel::MatcapWax:
      return &kWax;
    case ShadingModel::MatcapJade:
      return &kJade;
    case ShadingModel::MatcapMetal:
      return &kMetal;
    case ShadingModel::Headlight:
    case ShadingModel::Studio:
      break;
  }
  return nullptr;
}

float Unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The colour of the painted sphere where its view-space unit normal is n.
void PaintTexel(const MatcapPaint& paint, const float n[3], float out[3]) {
  const float keyLength =
      std::sqrt(paint.key[0] * paint.key[0] + paint.key[1] * paint.key[1] + paint.key[2] * paint.key[2]);
  const float key[3] = {paint.key[0] / keyLength, paint.key[1] / keyLength, paint.key[2] / keyLength};
  const float nDotL = n[0] * key[0] + n[1] * key[1] + n[2] * key[2];
  // Blinn highlight with the viewer along +z.
  float half[3] = {key[0], key[1], key[2] + 1.0f};
  const float halfLength = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
  const float nDotH = (n[0] * half[0] + n[1] * half[1] + n[2] * half[2]) / halfLength;
  const float highlight = paint.specular * std::pow(std::max(nDotH, 0.0f), paint.shininess);
  const float rim = std::pow(1.0f - Unit(n[2]), paint.rimPower);
  if (paint.mirror) {
    // The reflected view ray: a bright sky above a dark floor with a soft horizon, and a light.
    const float ry = 2.0f * n[2] * n[1];
    const float horizon = std::exp(-std::fabs(ry) * 7.0f);
    for (int c = 0; c < 3; ++c) {
      const float sky = ry > 0.0f ? 0.55f + 0.35f * ry : 0.10f + 0.08f * (1.0f + ry);
      out[c] = Unit(paint.albedo[c] * (sky + 0.45f * horizon) + highlight);
    }
    return;
  }
  const float diffuse = Unit((nDotL + paint.wrap) / (1.0f + paint.wrap));
  const float sky = 0.5f + 0.5f * n[1];
  for (int c = 0; c < 3; ++c) {
    const float ambient = 0.14f + 0.16f * sky;
    out[c] = Unit(paint.albedo[c] * (ambient + 0.85f * diffuse) + highlight + paint.rim[c] * rim);
  }
}

GLuint CompileShader(const GlBufferApi& gl, GLenum type, const std::string& text) {
  const GLuint shader = gl.createShader(type);
  const char* source = text.c_str();
  gl.shaderSource(shader, 1, &source, nullptr);
  gl.compileShader(shader);
  GLint ok = GL_FALSE;
  gl.getShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[2048] = {};
    gl.getShaderInfoLog(shader, sizeof log, nullptr, log);
    gl.deleteShader(shader);
    throw GlError(std::string("the surface shader does not compile: ") + log);
  }
  return shader;
}

// The shader's MODEL for a shading model: 0 headlight, 1 studio, 2 any matcap.
int ModelIndex(ShadingModel model) {
  if (model == ShadingModel::Headlight) return 0;
  return PaintOf(model) != nullptr ? 2 : 1;
}

// Where a shading's program sits among the twelve variants.
std::size_t ProgramIndex(const Shading& shading) {
  return static_cast<std::size_t>(ModelIndex(shading.model)) * 4 + (shading.wireframe ? 2 : 0) + (shading.flat ? 1 : 0);
}

}  // namespace

const std::vector<ShadingModelInfo>& ShadingModels() {
  static const std::vector<ShadingModelInfo> models = {
      {ShadingModel::Studio, "studio", "Studio Light"},
      {ShadingModel::Headlight, "headlight", "Headlight"},
      {ShadingModel::MatcapClay, "matcap-clay", "Matcap: Clay"},
      {ShadingModel::MatcapWax, "matcap-wax", "Matcap: Red Wax"},
      {ShadingModel::MatcapJade, "matcap-jade", "Matcap: Jade"},
      {ShadingModel::MatcapMetal, "matcap-metal", "Matcap: Metal"},
  };
  return models;
}

Shading ParseShading(const std::string& text) {
  const auto& models = ShadingModels();
  if (text.empty()) {
    throw std::invalid_argument("no shading named (known: studio, headlight, matcap-clay, ...)");
  }
  std::vector<std::string> words(1);
  for (const char c : text) {
    if (c == ',') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  const auto found = std::find_if(models.begin(), models.end(),
                                  [&](const ShadingModelInfo& m) { return words[0] == m.name; });
  if (found == models.end()) {
    std::string known;
    for (const ShadingModelInfo& m : models) known += std::string(known.empty() ? "" : ", ") + m.name;
    throw std::invalid_argument("unknown shading \"" + words[0] + "\" (known: " + known + ")");
  }
  Shading shading;
  shading.model = found->model;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "flat") {
      shading.flat = true;
    } else if (words[i] == "smooth") {
      shading.flat = false;
    } else if (words[i] == "wireframe") {
      shading.wireframe = true;
    } else {
      throw std::invalid_argument("unknown shading option \"" + words[i] +
                                  "\" after the model (known: flat, smooth, wireframe)");
    }
  }
  return shading;
}

std::string ShadingName(const Shading& shading) {
  std::string name;
  for (const ShadingModelInfo& m : ShadingModels()) {
    if (m.model == shading.model) name = m.name;
  }
  if (shading.flat) name += ",flat";
  if (shading.wireframe) name += ",wireframe";
  return name;
}

std::vector<std::uint8_t> MakeMatcap(ShadingModel model, int size) {
  const MatcapPaint* paint = PaintOf(model);
  if (paint == nullptr || size < 2) return {};
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      float n[3] = {2.0f * (column + 0.5f) / size - 1.0f, 1.0f - 2.0f * (row + 0.5f) / size, 0.0f};
      const float r2 = n[0] * n[0] + n[1] * n[1];
      if (r2 >= 1.0f) {
        // Beyond the disc, the rim's colour: a lookup there (rounding) must not show a seam.
        const float r = std::sqrt(r2);
        n[0] /= r;
        n[1] /= r;
      } else {
        n[2] = std::sqrt(1.0f - r2);
      }
      float colour[3];
      PaintTexel(*paint, n, colour);
      std::uint8_t* texel = &rgba[(static_cast<std::size_t>(row) * size + column) * 4];
      for (int c = 0; c < 3; ++c) texel[c] = static_cast<std::uint8_t>(std::lround(colour[c] * 255.0f));
      texel[3] = 255;
    }
  }
  return rgba;
}

ShadingProgram::Program ShadingProgram::Build(const GlBufferApi& gl, int model, bool edges, bool flat) {
  std::vector<GLenum> stages = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  if (edges) stages.push_back(GL_GEOMETRY_SHADER);
  std::vector<GLuint> shaders;
  try {
    for (const GLenum stage : stages)
      shaders.push_back(CompileShader(gl, stage, StageSource(stage, model, edges, flat)));
  } catch (...) {
    for (const GLuint shader : shaders) gl.deleteShader(shader);
    throw;
  }
  Program program;
  program.name = gl.createProgram();
  for (const GLuint shader : shaders) gl.attachShader(program.name, shader);
  gl.linkProgram(program.name);
  for (const GLuint shader : shaders) gl.deleteShader(shader);
  GLint ok = GL_FALSE;
  gl.getProgramiv(program.name, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[2048] = {};
    gl.getProgramInfoLog(program.name, sizeof log, nullptr, log);
    gl.deleteProgram(program.name);
    throw GlError(std::string("the surface shader does not link: ") + log);
  }
  program.albedo = gl.getUniformLocation(program.name, "albedo");
  program.matcap = gl.getUniformLocation(program.name, "matcap");
  program.halfViewport = gl.getUniformLocation(program.name, "halfViewport");
  program.edgeColour = gl.getUniformLocation(program.name, "edgeColour");
  return program;
}

void ShadingProgram::Prepare(const GlBufferApi& gl, const Shading& shading) {
  if (FixedFunction(shading)) return;
  if (!gl.HasShaders()) {
    throw GlError("this OpenGL context has no shaders for the " + ShadingName(shading) + " shading");
  }
  const int model = ModelIndex(shading.model);
  Program& program = m_programs[ProgramIndex(shading)];
  if (program.name == 0) program = Build(gl, model, shading.wireframe, shading.flat);
}

void ShadingProgram::Use(const GlBufferApi& gl, const Shading& shading, const GLfloat* surfaceColour,
                         int width, int height) {
  if (FixedFunction(shading)) return;
  Prepare(gl, shading);
  const Program& program = m_programs[ProgramIndex(shading)];
  gl.useProgram(program.name);
  const bool isMatcap = PaintOf(shading.model) != nullptr;
  gl.uniform3fv(program.albedo, 1, surfaceColour);
  gl.uniform1i(program.matcap, 0);
  if (shading.wireframe) {
    gl.uniform2f(program.halfViewport, 0.5f * static_cast<float>(width), 0.5f * static_cast<float>(height));
    gl.uniform3fv(program.edgeColour, 1, kEdgeColour);
  }
  if (!isMatcap) return;

  GLuint texture = 0;
  for (const auto& [model, name] : m_matcaps) {
    if (model == shading.model) texture = name;
  }
  if (texture == 0) {
    std::vector<std::uint8_t> rgba = MakeMatcap(shading.model, kMatcapSize);
    // GL's first row is the bottom one.
    std::vector<std::uint8_t> rows(rgba.size());
    const std::size_t rowBytes = static_cast<std::size_t>(kMatcapSize) * 4;
    for (int row = 0; row < kMatcapSize; ++row) {
      std::copy_n(&rgba[static_cast<std::size_t>(row) * rowBytes], rowBytes,
                  &rows[static_cast<std::size_t>(kMatcapSize - 1 - row) * rowBytes]);
    }
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kMatcapSize, kMatcapSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rows.data());
    m_matcaps.emplace_back(shading.model, texture);
  }
  glBindTexture(GL_TEXTURE_2D, texture);
}

void ShadingProgram::Release(const GlBufferApi& gl) {
  for (Program& program : m_programs) {
    if (program.name != 0 && gl.deleteProgram != nullptr) gl.deleteProgram(program.name);
    program = Program{};
  }
  for (const auto& [model, name] : m_matcaps) glDeleteTextures(1, &name);
  m_matcaps.clear();
}

}  // namespace runtime
