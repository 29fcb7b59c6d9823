#include "scene_renderer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "bit_set.h"
#include "gl_context.h"
#include "parallel.h"
#include "scene_shading.h"

namespace runtime {
namespace {

// Sorts the indices (each below count) and drops repeats, through one bit per index: a large
// brush lists tens of thousands, where a sort costs far more than a walk over the words they span.
// The set is empty again afterwards.
void ListInOrderOnce(std::vector<std::int32_t>& indices, scene::BitSet& listed, std::size_t count) {
  if (indices.empty()) return;
  listed.Grow(count);
  std::size_t low = SIZE_MAX;
  std::size_t high = 0;
  for (const std::int32_t i : indices) {
    const std::size_t index = static_cast<std::size_t>(i);
    listed.Insert(index);
    low = std::min(low, index);
    high = std::max(high, index);
  }
  indices.clear();
  listed.TakeInOrder(low, high + 1, [&](std::size_t i) { indices.push_back(static_cast<std::int32_t>(i)); });
}

// Keeps the first of each index (each below count), in their order; the set is empty again
// afterwards.
void KeepFirstOfEach(std::vector<std::int32_t>& indices, scene::BitSet& listed, std::size_t count) {
  listed.Grow(count);
  std::size_t kept = 0;
  for (const std::int32_t i : indices) {
    if (listed.TryInsert(static_cast<std::size_t>(i))) indices[kept++] = i;
  }
  indices.resize(kept);
  for (const std::int32_t i : indices) listed.ClearWordOf(static_cast<std::size_t>(i));
}

using scene::kPi;

// Background: a soft vertical gradient, lighter at the top, as a modelling view shows.
constexpr GLfloat kSkyTop[3] = {0.36f, 0.38f, 0.42f};
constexpr GLfloat kSkyBottom[3] = {0.13f, 0.14f, 0.16f};

// Clay-like neutral grey with a faint highlight.
constexpr GLfloat kSurfaceColour[4] = {0.72f, 0.71f, 0.69f, 1.0f};
constexpr GLfloat kSurfaceSpecular[4] = {0.18f, 0.18f, 0.18f, 1.0f};
constexpr GLfloat kSurfaceShininess = 24.0f;

void ResetState(const ViewCamera& camera) {
  glViewport(0, 0, camera.Width(), camera.Height());
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_FOG);
  glDisable(GL_POINT_SMOOTH);
  glDisable(GL_LINE_SMOOTH);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glFrontFace(GL_CCW);
  glShadeModel(GL_SMOOTH);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
  glClearDepth(1.0);
  glClearColor(kSkyBottom[0], kSkyBottom[1], kSkyBottom[2], 1.0f);
  glPointSize(1.0f);
  glLineWidth(1.0f);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  // A sculpt can push the surface past the camera's near or far plane; clamp depth rather than
  // cut a hole in it.
  glEnable(GL_DEPTH_CLAMP);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void DrawBackground() {
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glBegin(GL_QUADS);
  glColor3fv(kSkyBottom);
  glVertex2f(-1.0f, -1.0f);
  glVertex2f(1.0f, -1.0f);
  glColor3fv(kSkyTop);
  glVertex2f(1.0f, 1.0f);
  glVertex2f(-1.0f, 1.0f);
  glEnd();
}

// A headlight along the view (set with an identity modelview, so it moves with the camera) and a
// dim fill from the upper left so the surface keeps its shape where it faces the viewer.
void SetUpLighting() {
  glEnable(GL_LIGHTING);
  const GLfloat globalAmbient[4] = {0.18f, 0.18f, 0.19f, 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, globalAmbient);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_FALSE);

  const GLfloat headDirection[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  const GLfloat headDiffuse[4] = {0.78f, 0.78f, 0.78f, 1.0f};
  const GLfloat headSpecular[4] = {0.6f, 0.6f, 0.6f, 1.0f};
  const GLfloat black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_POSITION, headDirection);
  glLightfv(GL_LIGHT0, GL_AMBIENT, black);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, headDiffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, headSpecular);

  const GLfloat fillDirection[4] = {-0.45f, 0.8f, 0.4f, 0.0f};
  const GLfloat fillDiffuse[4] = {0.22f, 0.23f, 0.26f, 1.0f};
  glEnable(GL_LIGHT1);
  glLightfv(GL_LIGHT1, GL_POSITION, fillDirection);
  glLightfv(GL_LIGHT1, GL_AMBIENT, black);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, fillDiffuse);
  glLightfv(GL_LIGHT1, GL_SPECULAR, black);
  for (GLenum light = GL_LIGHT2; light <= GL_LIGHT7; ++light) glDisable(light);

  // Scaled objects scale their normals too.
  glEnable(GL_NORMALIZE);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, kSurfaceSpecular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, kSurfaceShininess);
  const GLfloat noEmission[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, noEmission);
}

// Changed points closer than this many vertices are sent in one write: a few unchanged vertices
// cost less than another call.
constexpr std::size_t kMergeGap = 32;
constexpr std::size_t kFloatsPerVertex = 6;  // position, normal
constexpr GLsizei kVertexStride = kFloatsPerVertex * sizeof(float);

void PutVertex(const scene::Mesh& mesh, std::size_t point, float* out) {
  const scene::Vec3& p = mesh.Positions()[point];
  const scene::Vec3& n = mesh.Normals()[point];
  out[0] = static_cast<float>(p.x);
  out[1] = static_cast<float>(p.y);
  out[2] = static_cast<float>(p.z);
  out[3] = static_cast<float>(n.x);
  out[4] = static_cast<float>(n.y);
  out[5] = static_cast<float>(n.z);
}

// Gives the bound buffer count items of itemBytes each and writes them with write(base, begin,
// end) for ranges of items on several threads: in place where the buffer can be mapped (the
// writing threads are the first to touch its pages), else into a copy that is then sent. A
// mapping the driver reports lost on unmapping is written again, through the copy.
template <class Write>
void FillBuffer(const GlBufferApi& gl, GLenum target, std::size_t count, std::size_t itemBytes, GLenum usage,
                Write&& write) {
  const auto bytes = static_cast<GLsizeiptr>(count * itemBytes);
  const auto writeAll = [&](void* base) {
    scene::ForEachRange(static_cast<std::int64_t>(count), scene::kTuning.loop,
                        [&](int, std::int64_t begin, std::int64_t end) {
                          write(base, static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
                        });
  };
  if (gl.mapBufferRange != nullptr && gl.unmapBuffer != nullptr && count > 0) {
    gl.bufferData(target, bytes, nullptr, usage);
    void* mapped = gl.mapBufferRange(target, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    if (mapped != nullptr) {
      writeAll(mapped);
      if (gl.unmapBuffer(target) == GL_TRUE) return;
    }
  }
  std::vector<unsigned char> copy(static_cast<std::size_t>(bytes));
  writeAll(copy.data());
  gl.bufferData(target, bytes, copy.data(), usage);
}

double Determinant3(const scene::Mat4& m) {
  const double* a = m.m;
  return a[0] * (a[5] * a[10] - a[9] * a[6]) - a[4] * (a[1] * a[10] - a[9] * a[2]) +
         a[8] * (a[1] * a[6] - a[5] * a[2]);
}

}  // namespace

MeshClosure ClassifyClosure(const scene::Mesh& mesh) {
  const scene::TriangleList triangles = mesh.Triangles();
  if (triangles.empty()) return MeshClosure::Open;
  // Around each point, the edges leaving it must be exactly the edges arriving at it, each once:
  // then every edge has one triangle on each side, wound the opposite way. The points are looked
  // at in ranges on several threads (a ten-million-point mesh's first frame waited most of a second
  // for one); the first open one found stops the others.
  std::atomic<bool> open{false};
  scene::ForEachRange(
      static_cast<std::int64_t>(mesh.PointCount()), scene::kTuning.loop,
      [&](int, std::int64_t begin, std::int64_t end) {
        thread_local std::vector<std::int32_t> leaving;
        thread_local std::vector<std::int32_t> arriving;
        thread_local std::vector<std::int32_t> around;
        for (std::int64_t point = begin; point < end && !open.load(std::memory_order_relaxed); ++point) {
          leaving.clear();
          arriving.clear();
          around.clear();
          mesh.AppendTrianglesOfPoint(static_cast<std::int32_t>(point), around);
          for (const std::int32_t t : around) {
            const std::int32_t* v = triangles.Corners(t);
            for (int k = 0; k < 3; ++k) {
              if (v[k] != static_cast<std::int32_t>(point)) continue;
              leaving.push_back(v[(k + 1) % 3]);
              arriving.push_back(v[(k + 2) % 3]);
            }
          }
          std::sort(leaving.begin(), leaving.end());
          std::sort(arriving.begin(), arriving.end());
          if (leaving != arriving || std::adjacent_find(leaving.begin(), leaving.end()) != leaving.end()) {
            open.store(true, std::memory_order_relaxed);
          }
        }
      });
  if (open) return MeshClosure::Open;
  // Six times the enclosed volume, about the bounds' centre to keep the sum well conditioned; the
  // ranges' sums are added in their order.
  scene::Vec3 low;
  scene::Vec3 high;
  mesh.Bounds(low, high);
  const scene::Vec3 centre = (low + high) * 0.5;
  const std::vector<scene::Vec3>& p = mesh.Positions();
  const double volume = scene::Reduce(
      static_cast<std::int64_t>(triangles.size()), scene::kTuning.loop, 0.0,
      [&](std::int64_t begin, std::int64_t end) {
        double sum = 0.0;
        for (std::int64_t t = begin; t < end; ++t) {
          const std::int32_t* v = triangles.Corners(static_cast<std::size_t>(t));
          sum += scene::Dot(p[v[0]] - centre, scene::Cross(p[v[1]] - centre, p[v[2]] - centre));
        }
        return sum;
      },
      [](double a, double b) { return a + b; });
  return volume < 0.0 ? MeshClosure::ClosedInward : MeshClosure::ClosedOutward;
}

scene::Mat4 ProjectionMatrix(const ViewCamera& camera) {
  const double f = 1.0 / std::tan(camera.VerticalFovDegrees() * kPi / 360.0);
  const double aspect = static_cast<double>(camera.Width()) / camera.Height();
  const double nearPlane = camera.NearPlane();
  const double farPlane = camera.FarPlane();
  scene::Mat4 p;
  p.m[0] = f / aspect;
  p.m[5] = f;
  p.m[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
  p.m[11] = -1.0;
  p.m[14] = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
  p.m[15] = 0.0;
  return p;
}

scene::Mat4 ViewMatrix(const ViewCamera& camera) {
  const scene::Vec3 eye = camera.Eye();
  const scene::Vec3 forward = scene::Normalized(camera.Target() - eye);
  const scene::Vec3 right = scene::Normalized(scene::Cross(forward, camera.Up()));
  const scene::Vec3 up = scene::Cross(right, forward);
  scene::Mat4 v;
  // Rows: right, up, -forward; then the eye moved to the origin.
  v.m[0] = right.x;
  v.m[4] = right.y;
  v.m[8] = right.z;
  v.m[1] = up.x;
  v.m[5] = up.y;
  v.m[9] = up.z;
  v.m[2] = -forward.x;
  v.m[6] = -forward.y;
  v.m[10] = -forward.z;
  v.m[12] = -scene::Dot(right, eye);
  v.m[13] = -scene::Dot(up, eye);
  v.m[14] = scene::Dot(forward, eye);
  return v;
}

struct SceneRenderer::MeshBuffers {
  std::weak_ptr<scene::Mesh> mesh;
  const scene::Mesh* key = nullptr;
  GLuint vertices = 0;
  GLuint indices = 0;
  GLsizei indexCount = 0;
  std::uint64_t version = 0;  // the mesh's version the vertex buffer holds
  MeshClosure closure = MeshClosure::Open;
  std::vector<float> positions;  // x, y, z per point, as the vertex buffer holds them
  std::unique_ptr<TriangleClusters> clusters;
  bool usedThisFrame = false;
  // The level of detail, once its build has started, and each chunk's coarse index buffer.
  std::unique_ptr<ClusterLod> lod;
  std::vector<GLuint> lodIndices;
  GLuint covering = 0;  // the covering triangles of the last frame that drew them
  // The mesh's corners, drawn from where they are, when indices names no buffer.
  const std::int32_t* corners = nullptr;
};

namespace {

void DeleteBuffers(const GlBufferApi& gl, const GLuint vertices, const GLuint indices, const GLuint covering,
                   const std::vector<GLuint>& lodIndices) {
  const GLuint names[3] = {vertices, indices, covering};
  gl.deleteBuffers(covering != 0 ? 3 : 2, names);
  if (!lodIndices.empty()) gl.deleteBuffers(static_cast<GLsizei>(lodIndices.size()), lodIndices.data());
}

// The largest factor by which the transform stretches a length.
double LargestScale(const scene::Mat4& m) {
  double largest = 0.0;
  for (int column = 0; column < 3; ++column) {
    const double* c = &m.m[column * 4];
    largest = std::max(largest, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
  }
  return largest;
}

}  // namespace

SceneRenderer::SceneRenderer(Config config) : m_config(config) {}

SceneRenderer::~SceneRenderer() { ReleaseGl(); }

void SceneRenderer::ReleaseGl() {
  if (m_gl.deleteBuffers != nullptr) {
    for (const auto& buffers : m_buffers) {
      DeleteBuffers(m_gl, buffers->vertices, buffers->indices, buffers->covering, buffers->lodIndices);
    }
  }
  m_buffers.clear();
  m_program.Release(m_gl);
  ReleaseKeptFrame();
  m_glChecked = false;  // the next context may be another renderer's
}

void SceneRenderer::ReleaseKeptFrame() {
  if (m_framebuffer != 0) m_gl.deleteFramebuffers(1, &m_framebuffer);
  if (m_colour != 0) m_gl.deleteRenderbuffers(1, &m_colour);
  if (m_depth != 0) m_gl.deleteRenderbuffers(1, &m_depth);
  m_framebuffer = m_colour = m_depth = 0;
  m_keptWidth = m_keptHeight = 0;
  m_keptValid = false;
}

bool SceneRenderer::PrepareKeptFrame(int width, int height) {
  if (m_framebuffer != 0 && m_keptWidth == width && m_keptHeight == height) return true;
  ReleaseKeptFrame();
  m_gl.genFramebuffers(1, &m_framebuffer);
  m_gl.genRenderbuffers(1, &m_colour);
  m_gl.genRenderbuffers(1, &m_depth);
  m_gl.bindRenderbuffer(GL_RENDERBUFFER, m_colour);
  m_gl.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  m_gl.bindRenderbuffer(GL_RENDERBUFFER, m_depth);
  m_gl.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  m_gl.bindRenderbuffer(GL_RENDERBUFFER, 0);
  m_gl.bindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  m_gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colour);
  m_gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_depth);
  const bool complete = m_gl.checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!complete) {
    // Without it every frame is drawn whole into the caller's framebuffer.
    ReleaseKeptFrame();
    return false;
  }
  m_keptWidth = width;
  m_keptHeight = height;
  return true;
}

bool SceneRenderer::SameFrame(const FrameKey& a, const FrameKey& b) {
  const auto sameMatrix = [](const scene::Mat4& x, const scene::Mat4& y) {
    return std::equal(std::begin(x.m), std::end(x.m), std::begin(y.m));
  };
  if (a.width != b.width || a.height != b.height || !sameMatrix(a.projection, b.projection) ||
      !sameMatrix(a.view, b.view) || a.shading != b.shading || a.moving != b.moving ||
      a.objects.size() != b.objects.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    const ObjectKey& x = a.objects[i];
    const ObjectKey& y = b.objects[i];
    if (x.object != y.object || x.mesh != y.mesh || !sameMatrix(x.model, y.model)) return false;
  }
  return true;
}

SceneRenderer::MeshBuffers& SceneRenderer::BuffersFor(const std::shared_ptr<scene::Mesh>& mesh) {
  for (const auto& buffers : m_buffers) {
    // The weak pointer tells a mesh from a later one that reuses its address.
    if (buffers->key == mesh.get() && buffers->mesh.lock() == mesh) return *buffers;
  }
  auto buffers = std::make_unique<MeshBuffers>();
  buffers->mesh = mesh;
  buffers->key = mesh.get();
  m_gl.genBuffers(1, &buffers->vertices);
  buffers->closure = ClassifyClosure(*mesh);

  // The mesh's corners are its index list (numbers from 0, so the same bits unsigned). A software
  // renderer's buffers are the same memory as ours, so there they are drawn from where they are
  // (a ten-million-point mesh's copy is 240 MB); elsewhere they go to an index buffer straight
  // from the mesh, on several threads. The vertex buffer is written where it lies, on several
  // threads too: no copy of either is made first, nor kept.
  const std::size_t indexCount = mesh->TriangleCount() * 3;
  const std::int32_t* corners = mesh->Triangles().Corners(0);
  buffers->indexCount = static_cast<GLsizei>(indexCount);
  if (m_softwareGl && mesh->TriangleCount() >= m_config.meshIndicesOnSoftwareGlFrom) {
    buffers->corners = corners;
  } else {
    m_gl.genBuffers(1, &buffers->indices);
    m_gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers->indices);
    FillBuffer(m_gl, GL_ELEMENT_ARRAY_BUFFER, indexCount, sizeof(std::uint32_t), GL_STATIC_DRAW,
               [&](void* out, std::size_t begin, std::size_t end) {
                 std::copy(corners + begin, corners + end, static_cast<std::int32_t*>(out) + begin);
               });
  }

  const std::size_t points = mesh->PointCount();
  buffers->positions.resize(points * 3);
  m_gl.bindBuffer(GL_ARRAY_BUFFER, buffers->vertices);
  FillBuffer(m_gl, GL_ARRAY_BUFFER, points, kVertexStride, GL_DYNAMIC_DRAW,
             [&](void* out, std::size_t begin, std::size_t end) {
               for (std::size_t i = begin; i < end; ++i) {
                 float* vertex = static_cast<float*>(out) + i * kFloatsPerVertex;
                 PutVertex(*mesh, i, vertex);
                 std::copy(vertex, vertex + 3, &buffers->positions[i * 3]);
               }
             });
  buffers->clusters = std::make_unique<TriangleClusters>(*mesh, buffers->positions, m_config.clusters);
  buffers->version = mesh->Version();
  ++m_stats.fullUploads;
  m_stats.pointsUploaded += mesh->PointCount();
  ++m_stats.bufferWrites;
  m_buffers.push_back(std::move(buffers));
  return *m_buffers.back();
}

bool SceneRenderer::Upload(MeshBuffers& buffers, const scene::Mesh& mesh,
                           const scene::Mat4& modelViewProjection, PixelRect* rect) {
  if (buffers.version == mesh.Version()) return true;
  bool bounded = rect != nullptr;
  m_changed.clear();
  m_changedTriangles.clear();
  const bool everything = !mesh.PointsChangedSince(buffers.version, m_changed);
  if (everything) {
    m_changed.resize(mesh.PointCount());
    for (std::size_t i = 0; i < m_changed.size(); ++i) m_changed[i] = static_cast<std::int32_t>(i);
    ++m_stats.fullUploads;
    bounded = false;
  } else {
    ++m_stats.partialUploads;
    ListInOrderOnce(m_changed, m_listedPoints, mesh.PointCount());
    // A moved corner moves its triangles; a new normal shades them differently. A triangle with
    // several changed corners is listed once. A large brush's are found on several threads (in
    // no fixed order: what is done with them does not depend on it).
    scene::Gather(
        static_cast<std::int64_t>(m_changed.size()), m_changedTriangles,
        [&](std::int64_t i, std::vector<std::int32_t>& out) {
          mesh.AppendTrianglesOfPoint(m_changed[i], out);
        },
        scene::kTuning.changedPoints);
    KeepFirstOfEach(m_changedTriangles, m_listedTriangles, mesh.TriangleCount());
  }
  // What moved is drawn at full detail until its chunks are built again.
  if (buffers.lod) {
    if (everything) {
      buffers.lod->MarkAllChanged();
    } else {
      buffers.lod->MarkChanged(m_changedTriangles);
    }
  }
  PixelRect before;
  if (bounded) {
    bounded = ProjectTriangles(mesh, buffers.positions, m_changedTriangles, modelViewProjection, m_keptWidth,
                               m_keptHeight, before);
  }

  // Runs of nearly adjacent points, staged one after another (on several threads for a large
  // brush), then each written with one call.
  m_uploadRuns.clear();
  std::size_t staged = 0;
  for (std::size_t i = 0; i < m_changed.size();) {
    const std::size_t first = static_cast<std::size_t>(m_changed[i]);
    std::size_t last = first;
    while (i < m_changed.size() && static_cast<std::size_t>(m_changed[i]) <= last + kMergeGap) {
      last = static_cast<std::size_t>(m_changed[i]);
      ++i;
    }
    m_uploadRuns.push_back({first, last - first + 1});
    staged += last - first + 1;
  }
  m_staging.resize(staged * kFloatsPerVertex);
  m_stagedPoints.resize(staged);
  std::size_t at = 0;
  for (const IndexRun& run : m_uploadRuns) {
    for (std::size_t k = 0; k < run.indexCount; ++k)
      m_stagedPoints[at++] = static_cast<std::int32_t>(run.firstIndex + k);
  }
  scene::ForEachIndex(
      static_cast<std::int64_t>(staged),
      [&](std::int64_t j) {
        const std::size_t point = static_cast<std::size_t>(m_stagedPoints[static_cast<std::size_t>(j)]);
        float* vertex = &m_staging[static_cast<std::size_t>(j) * kFloatsPerVertex];
        PutVertex(mesh, point, vertex);
        std::copy(vertex, vertex + 3, &buffers.positions[point * 3]);
      },
      scene::kTuning.changedPoints);
  m_gl.bindBuffer(GL_ARRAY_BUFFER, buffers.vertices);
  at = 0;
  for (const IndexRun& run : m_uploadRuns) {
    m_gl.bufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(run.firstIndex * kVertexStride),
                       static_cast<GLsizeiptr>(run.indexCount * kVertexStride),
                       &m_staging[at * kFloatsPerVertex]);
    at += run.indexCount;
    m_stats.pointsUploaded += run.indexCount;
    ++m_stats.bufferWrites;
  }
  buffers.version = mesh.Version();
  if (everything) {
    // A whole mesh's staging is not kept for the dabs after it.
    m_staging = {};
    m_stagedPoints = {};
    m_changed = {};
    buffers.clusters = std::make_unique<TriangleClusters>(mesh, buffers.positions, m_config.clusters);
  } else {
    buffers.clusters->Refresh(mesh, buffers.positions, m_changedTriangles);
  }

  PixelRect after;
  if (bounded) {
    bounded = ProjectTriangles(mesh, buffers.positions, m_changedTriangles, modelViewProjection, m_keptWidth,
                               m_keptHeight, after);
  }
  if (bounded) *rect = rect->United(before).United(after);
  return bounded;
}

void SceneRenderer::DrawMeshes(const scene::Scene& scene, const ViewCamera& camera,
                               const scene::Mat4& projection, const scene::Mat4& view, const PixelRect* rect,
                               bool moving, bool singleSampled) {
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  const scene::Mat4 viewProjection = scene::Multiply(projection, view);
  for (const auto& object : scene.Objects()) {
    if (!object || !object->mesh || object->mesh->TriangleCount() == 0) continue;
    MeshBuffers& buffers = BuffersFor(object->mesh);

    const scene::Mat4 model = object->transform.ToMatrix();
    glLoadMatrixd(view.m);
    glMultMatrixd(model.m);
    // A mirroring transform turns the winding, and with it which side is the front.
    glFrontFace(Determinant3(model) < 0.0 ? GL_CW : GL_CCW);
    CulledSide culled = CulledSide::None;
    if (buffers.closure == MeshClosure::Open) {
      // Open meshes show their inside; light it as well.
      glDisable(GL_CULL_FACE);
      glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    } else {
      // Only the outside of a closed surface can be seen. An inside-out one shows its back faces,
      // lit as if they faced out.
      const bool inward = buffers.closure == MeshClosure::ClosedInward;
      culled = inward ? CulledSide::Front : CulledSide::Back;
      glEnable(GL_CULL_FACE);
      glCullFace(inward ? GL_FRONT : GL_BACK);
      glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, inward ? GL_TRUE : GL_FALSE);
    }

    scene::Mat4 inverseModel;
    if (!scene::InvertAffine(model, inverseModel)) culled = CulledSide::None;
    const scene::Mat4 modelViewProjection = scene::Multiply(viewProjection, model);
    const scene::Vec3 eye = inverseModel.MapPoint(camera.Eye());
    if (moving && buffers.lod && buffers.lod->ReadyChunks() > 0) {
      const double pixelsPerUnit = 0.5 * camera.Height() * projection.m[5] * LargestScale(model);
      DrawLevelOfDetail(buffers, modelViewProjection, eye, pixelsPerUnit, culled, camera.Width(),
                        camera.Height());
      continue;
    }
    buffers.clusters->Select(modelViewProjection, eye, culled, rect, camera.Width(), camera.Height(), m_runs);
    if (m_runs.empty()) continue;
    const PixelRect drawn = rect != nullptr ? *rect : PixelRect{0, 0, camera.Width(), camera.Height()};
    std::size_t selected = 0;
    for (const IndexRun& run : m_runs) selected += run.indexCount / 3;
    const double pixels = static_cast<double>(drawn.x1 - drawn.x0) * (drawn.y1 - drawn.y0);
    if (singleSampled && m_config.coveringTrianglesPerPixel > 0.0 &&
        static_cast<double>(selected) > m_config.coveringTrianglesPerPixel * pixels) {
      DrawCoveringTriangles(buffers, *object->mesh, modelViewProjection, drawn, camera.Width(),
                            camera.Height());
    } else {
      DrawRuns(buffers, buffers.indices);
    }
    ++m_stats.meshesDrawn;
  }
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  m_gl.bindBuffer(GL_ARRAY_BUFFER, 0);
  m_gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
}

void SceneRenderer::DrawLevelOfDetail(MeshBuffers& buffers, const scene::Mat4& modelViewProjection,
                                      const scene::Vec3& eye, double pixelsPerUnit, CulledSide culled,
                                      int width, int height) {
  const ClusterLod& lod = *buffers.lod;
  lod.Select(modelViewProjection, eye, pixelsPerUnit, culled, m_config.shading.flat, m_wholeChunks,
             m_lodRuns);
  m_stats.levelOfDetail = true;
  m_stats.lodWholeChunks += m_wholeChunks.size() - std::min(m_wholeChunks.size(), lod.PendingChunks());
  ++m_stats.meshesDrawn;
  if (!m_wholeChunks.empty()) {
    // The whole chunks' share of the runs a full frame draws: the same culling, the same order.
    buffers.clusters->Select(modelViewProjection, eye, culled, nullptr, width, height, m_allRuns);
    m_runs.clear();
    std::size_t k = 0;
    for (const IndexRun& run : m_allRuns) {
      const std::size_t runEnd = run.firstIndex + run.indexCount;
      while (k < m_wholeChunks.size() &&
             3 * (lod.ChunkFirstTriangle(m_wholeChunks[k]) + lod.ChunkTriangles(m_wholeChunks[k])) <=
                 run.firstIndex) {
        ++k;
      }
      for (std::size_t j = k; j < m_wholeChunks.size(); ++j) {
        const std::size_t chunkBegin = 3 * lod.ChunkFirstTriangle(m_wholeChunks[j]);
        if (chunkBegin >= runEnd) break;
        const std::size_t chunkEnd = chunkBegin + 3 * lod.ChunkTriangles(m_wholeChunks[j]);
        const std::size_t begin = std::max(run.firstIndex, chunkBegin);
        const std::size_t end = std::min(runEnd, chunkEnd);
        if (begin >= end) continue;
        if (!m_runs.empty() && m_runs.back().firstIndex + m_runs.back().indexCount == begin) {
          m_runs.back().indexCount += end - begin;
        } else {
          m_runs.push_back({begin, end - begin});
        }
      }
    }
    if (!m_runs.empty()) DrawRuns(buffers, buffers.indices);
  }
  for (std::size_t i = 0; i < m_lodRuns.size();) {
    const std::size_t chunk = m_lodRuns[i].chunk;
    m_runs.clear();
    for (; i < m_lodRuns.size() && m_lodRuns[i].chunk == chunk; ++i) m_runs.push_back(m_lodRuns[i].run);
    DrawRuns(buffers, buffers.lodIndices[chunk]);
  }
}

void SceneRenderer::TakeLodBuilds(MeshBuffers& buffers, bool unchanged) {
  if (!buffers.lod) return;
  ClusterLod& lod = *buffers.lod;
  lod.TakeFinished([&](std::size_t chunk, const std::vector<std::uint32_t>& indices) {
    if (buffers.lodIndices.size() < lod.ChunkCount()) buffers.lodIndices.resize(lod.ChunkCount(), 0);
    GLuint& name = buffers.lodIndices[chunk];
    if (name == 0) m_gl.genBuffers(1, &name);
    m_gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    m_gl.bufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                    indices.data(), GL_STATIC_DRAW);
    m_gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  });
  // A mesh unchanged since the last frame, with no stroke held, has ended its stroke (or never had
  // one): what moved is built again, on the workers.
  if (unchanged && !m_strokeHeld && lod.PendingChunks() > 0) lod.RebuildChanged(buffers.positions);
}

void SceneRenderer::StartLodBuilds() {
  if (!m_config.levelOfDetail || !LodBuildAvailable()) return;
  for (const auto& buffers : m_buffers) {
    if (buffers->lod || !buffers->usedThisFrame) continue;
    const std::shared_ptr<scene::Mesh> mesh = buffers->mesh.lock();
    if (!mesh || mesh->TriangleCount() < m_config.lod.minimumTriangles) continue;
    buffers->lod = std::make_unique<ClusterLod>(mesh, buffers->positions, m_config.lod);
  }
}

void SceneRenderer::DrawRuns(const MeshBuffers& buffers, GLuint indices) {
  m_runCounts.clear();
  m_runOffsets.clear();
  // No buffer named for the mesh's own indices: they are the mesh's corners.
  const std::int32_t* fromMesh = indices == 0 ? buffers.corners : nullptr;
  for (const IndexRun& run : m_runs) {
    m_runCounts.push_back(static_cast<GLsizei>(run.indexCount));
    m_runOffsets.push_back(fromMesh != nullptr
                               ? static_cast<const void*>(fromMesh + run.firstIndex)
                               : reinterpret_cast<const void*>(run.firstIndex * sizeof(std::uint32_t)));
    m_stats.trianglesSubmitted += run.indexCount / 3;
  }
  m_gl.bindBuffer(GL_ARRAY_BUFFER, buffers.vertices);
  m_gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
  glVertexPointer(3, GL_FLOAT, kVertexStride, nullptr);
  glNormalPointer(GL_FLOAT, kVertexStride, reinterpret_cast<const void*>(3 * sizeof(float)));
  m_gl.multiDrawElements(GL_TRIANGLES, m_runCounts.data(), GL_UNSIGNED_INT, m_runOffsets.data(),
                         static_cast<GLsizei>(m_runCounts.size()));
}

void SceneRenderer::DrawCoveringTriangles(MeshBuffers& buffers, const scene::Mesh& mesh,
                                          const scene::Mat4& modelViewProjection, const PixelRect& rect,
                                          int width, int height) {
  ListCoveringTriangles(mesh, buffers.positions, m_runs, modelViewProjection, rect, width, height,
                        m_covering);
  if (m_covering.empty()) return;
  if (buffers.covering == 0) m_gl.genBuffers(1, &buffers.covering);
  m_gl.bindBuffer(GL_ARRAY_BUFFER, buffers.vertices);
  m_gl.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.covering);
  m_gl.bufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_covering.size() * sizeof(std::uint32_t)),
                  m_covering.data(), GL_STREAM_DRAW);
  glVertexPointer(3, GL_FLOAT, kVertexStride, nullptr);
  glNormalPointer(GL_FLOAT, kVertexStride, reinterpret_cast<const void*>(3 * sizeof(float)));
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m_covering.size()), GL_UNSIGNED_INT, nullptr);
  m_stats.trianglesSubmitted += m_covering.size() / 3;
}

void SceneRenderer::DrawFrame(const scene::Scene& scene, const ViewCamera& camera,
                              const std::function<void()>& overlay, const scene::SceneObject* overlayObject) {
  // The map of a frame: find what changed since the last one (uploading it), decide between a
  // whole redraw and a rectangle, draw the scene into the kept frame, copy that to the caller's
  // framebuffer, draw the overlay on top.
  LoadGl();
  FramePlan plan = PlanFrame(scene, camera);
  UploadChanges(plan);
  ReleaseUnusedBuffers();
  DrawScene(plan, scene, camera);
  PresentKeptFrame(plan, camera);
  DrawOverlay(camera, overlay, overlayObject);
  glFlush();
  // After the first whole frame is on its way: the builds take the workers, not this frame.
  if (m_stats.fullRedraw) StartLodBuilds();
}

void SceneRenderer::LoadGl() {
  if (!m_gl.Complete()) {
    m_gl = LoadGlBufferApi();
    if (!m_gl.Complete()) throw GlError("this OpenGL context has no vertex buffer objects");
  }
  if (!m_glChecked) {
    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string renderer = name != nullptr ? name : "";
    m_softwareGl = renderer.find("llvmpipe") != std::string::npos ||
                   renderer.find("softpipe") != std::string::npos ||
                   renderer.find("swrast") != std::string::npos;
    m_glChecked = true;
  }
  m_stats = RenderStats{};
  m_gl.useProgram(0);
  // A shader that fails to build fails the frame here, before any framebuffer is bound.
  m_program.Prepare(m_gl, m_config.shading);
}

SceneRenderer::FramePlan SceneRenderer::PlanFrame(const scene::Scene& scene, const ViewCamera& camera) {
  FramePlan plan;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &plan.targetDraw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &plan.targetRead);
  FrameKey& key = plan.key;
  key.width = camera.Width();
  key.height = camera.Height();
  key.projection = ProjectionMatrix(camera);
  key.view = ViewMatrix(camera);
  key.shading = m_config.shading;
  // Moving frames differ only where a level of detail is there to draw: elsewhere they keep the
  // partial redraws of still ones.
  bool levels = false;
  for (const auto& buffers : m_buffers) levels = levels || (buffers->lod && buffers->lod->ReadyChunks() > 0);
  key.moving = m_moving && levels;
  for (const auto& object : scene.Objects()) {
    if (!object || !object->mesh || object->mesh->TriangleCount() == 0) continue;
    for (const ObjectKey& other : key.objects) {
      plan.meshShared = plan.meshShared || other.mesh == object->mesh.get();
    }
    key.objects.push_back({object.get(), object->mesh.get(), object->transform.ToMatrix()});
    plan.drawn.push_back(object.get());
  }

  // A single-sampled kept frame cannot be copied into a multisampled framebuffer; such a target
  // gets every frame drawn whole.
  GLint targetSamples = 0;
  glGetIntegerv(GL_SAMPLES, &targetSamples);
  plan.singleSampled = targetSamples == 0;
  plan.keep = m_config.keepFrame && targetSamples == 0 && m_gl.HasFramebuffers() &&
              PrepareKeptFrame(camera.Width(), camera.Height());
  if (!plan.keep) m_keptValid = false;
  // A rectangle is enough only when nothing but points moved, each mesh drawn once.
  plan.whole = !plan.keep || !m_keptValid || plan.meshShared || !SameFrame(key, m_keptKey);
  return plan;
}

void SceneRenderer::UploadChanges(FramePlan& plan) {
  for (const auto& buffers : m_buffers) buffers->usedThisFrame = false;
  const scene::Mat4 viewProjection = scene::Multiply(plan.key.projection, plan.key.view);
  for (std::size_t i = 0; i < plan.drawn.size(); ++i) {
    MeshBuffers& buffers = BuffersFor(plan.drawn[i]->mesh);
    buffers.usedThisFrame = true;
    const bool unchanged = buffers.version == plan.drawn[i]->mesh->Version();
    // A frame of coarse levels is drawn whole: a rectangle of it would not match what is around.
    if (plan.key.moving && !unchanged) plan.whole = true;
    const scene::Mat4 modelViewProjection = scene::Multiply(viewProjection, plan.key.objects[i].model);
    if (!Upload(buffers, *plan.drawn[i]->mesh, modelViewProjection, plan.whole ? nullptr : &plan.rect)) {
      plan.whole = true;
    }
    TakeLodBuilds(buffers, unchanged);
    if (buffers.lod) m_stats.lodPendingChunks += buffers.lod->PendingChunks();
  }
}

void SceneRenderer::ReleaseUnusedBuffers() {
  // Meshes that left the scene give their buffers back.
  for (auto it = m_buffers.begin(); it != m_buffers.end();) {
    if ((*it)->usedThisFrame) {
      ++it;
      continue;
    }
    DeleteBuffers(m_gl, (*it)->vertices, (*it)->indices, (*it)->covering, (*it)->lodIndices);
    it = m_buffers.erase(it);
  }
}

void SceneRenderer::DrawScene(const FramePlan& plan, const scene::Scene& scene, const ViewCamera& camera) {
  // Making the kept frame may have bound it, or (failing) left nothing bound.
  if (m_gl.HasFramebuffers()) {
    m_gl.bindFramebuffer(GL_FRAMEBUFFER, plan.keep ? m_framebuffer : static_cast<GLuint>(plan.targetDraw));
  }
  if (!plan.whole && plan.rect.Empty()) return;
  ResetState(camera);
  if (!plan.whole) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(plan.rect.x0, plan.rect.y0, plan.rect.x1 - plan.rect.x0, plan.rect.y1 - plan.rect.y0);
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  DrawBackground();
  SetUpLighting();
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(plan.key.projection.m);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_DEPTH_TEST);
  glColor4fv(kSurfaceColour);
  m_program.Use(m_gl, m_config.shading, kSurfaceColour, camera.Width(), camera.Height());
  DrawMeshes(scene, camera, plan.key.projection, plan.key.view, plan.whole ? nullptr : &plan.rect,
             plan.key.moving, plan.singleSampled);
  m_gl.useProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_SCISSOR_TEST);
  m_stats.fullRedraw = plan.whole;
  m_stats.redrawn = plan.whole ? PixelRect{0, 0, camera.Width(), camera.Height()} : plan.rect;
}

void SceneRenderer::PresentKeptFrame(FramePlan& plan, const ViewCamera& camera) {
  if (plan.keep) {
    m_gl.bindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
    m_gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(plan.targetDraw));
    m_gl.blitFramebuffer(0, 0, camera.Width(), camera.Height(), 0, 0, camera.Width(), camera.Height(),
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
    m_keptValid = true;
    m_keptKey = std::move(plan.key);
  }
  if (m_gl.HasFramebuffers()) m_gl.bindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(plan.targetRead));
}

void SceneRenderer::DrawOverlay(const ViewCamera& camera, const std::function<void()>& overlay,
                                const scene::SceneObject* overlayObject) {
  if (!overlay) return;
  ResetState(camera);
  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(ProjectionMatrix(camera).m);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(ViewMatrix(camera).m);
  if (overlayObject != nullptr) {
    const scene::Mat4 model = overlayObject->transform.ToMatrix();
    glMultMatrixd(model.m);
  }
  overlay();
}

}  // namespace runtime
