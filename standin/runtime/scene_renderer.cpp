#include "scene_renderer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>

namespace runtime {
namespace {

constexpr double kPi = 3.14159265358979323846;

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
  // Open meshes show their inside; light it as well.
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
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

double Determinant3(const scene::Mat4& m) {
  const double* a = m.m;
  return a[0] * (a[5] * a[10] - a[9] * a[6]) - a[4] * (a[1] * a[10] - a[9] * a[2]) +
         a[8] * (a[1] * a[6] - a[5] * a[2]);
}

}  // namespace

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

void SceneRenderer::DrawFrame(const scene::Scene& scene, const ViewCamera& camera,
                              const std::function<void()>& overlay, const scene::SceneObject* overlayObject) {
  ResetState(camera);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  DrawBackground();

  SetUpLighting();
  const scene::Mat4 projection = ProjectionMatrix(camera);
  const scene::Mat4 view = ViewMatrix(camera);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(projection.m);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_DEPTH_TEST);
  glColor4fv(kSurfaceColour);

  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  for (const auto& object : scene.Objects()) {
    if (!object || !object->mesh || object->mesh->TriangleCount() == 0) continue;
    const scene::Mesh& mesh = *object->mesh;
    const scene::Mat4 model = object->transform.ToMatrix();
    glLoadMatrixd(view.m);
    glMultMatrixd(model.m);
    // A mirroring transform turns the winding, and with it which side two-sided lighting calls
    // the front.
    glFrontFace(Determinant3(model) < 0.0 ? GL_CW : GL_CCW);

    m_indices.resize(mesh.TriangleCount() * 3);
    std::uint32_t* out = m_indices.data();
    for (const scene::Triangle& triangle : mesh.Triangles()) {
      *out++ = static_cast<std::uint32_t>(triangle.v[0]);
      *out++ = static_cast<std::uint32_t>(triangle.v[1]);
      *out++ = static_cast<std::uint32_t>(triangle.v[2]);
    }
    glVertexPointer(3, GL_DOUBLE, sizeof(scene::Vec3), mesh.Positions().data());
    glNormalPointer(GL_DOUBLE, sizeof(scene::Vec3), mesh.Normals().data());
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m_indices.size()), GL_UNSIGNED_INT, m_indices.data());
  }
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glFrontFace(GL_CCW);

  if (overlay) {
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(view.m);
    if (overlayObject != nullptr) {
      const scene::Mat4 model = overlayObject->transform.ToMatrix();
      glMultMatrixd(model.m);
    }
    overlay();
  }
  glFlush();
}

}  // namespace runtime
