/*
 * Builds the small shared meshes, each from a list of points and a list of polygons that index
 * into it. Corners are listed counter-clockwise as seen from the side the normal points to, so a
 * change in their order flips the face. The grid and the icosphere come from the scene's own
 * generators; the others are written out here.
 */
#include "test_meshes.h"

#include <cmath>
#include <vector>

#include "mesh_generators.h"

namespace testmesh {
using scene::kPi;

std::shared_ptr<scene::Mesh> FlatQuadGrid(int columns, int rows, double spacing) {
  return scene::MakeQuadGrid(columns, rows, spacing);
}

std::shared_ptr<scene::Mesh> SingleTriangle() {
  return std::make_shared<scene::Mesh>(std::vector<scene::Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                       std::vector<std::vector<std::int32_t>>{{0, 1, 2}});
}

std::shared_ptr<scene::Mesh> LongThinTriangle() {
  return std::make_shared<scene::Mesh>(std::vector<scene::Vec3>{{0, 0, 0}, {10, 0, 0}, {0, 0.5, 0}},
                                       std::vector<std::vector<std::int32_t>>{{0, 1, 2}});
}

std::shared_ptr<scene::Mesh> OpenCone(int segments, double radius, double height) {
  std::vector<scene::Vec3> points{{0, 0, height}};
  std::vector<std::vector<std::int32_t>> polygons;
  for (int i = 0; i < segments; ++i) {
    const double angle = 2.0 * kPi * i / segments;
    points.emplace_back(radius * std::cos(angle), radius * std::sin(angle), 0.0);
    // Point 0 is the apex, so ring point i has index 1 + i. The remainder closes the ring: with 8
    // segments the last triangle is {0, 8, 1}.
    polygons.push_back({0, 1 + i, 1 + (i + 1) % segments});
  }
  return std::make_shared<scene::Mesh>(std::move(points), polygons);
}

std::shared_ptr<scene::Mesh> QuadCube() {
  std::vector<scene::Vec3> points;
  // The bits of the index pick the signs of x, y and z: point 5 is binary 101, which gives (1, -1,
  // 1). The faces below rely on this numbering; {4, 5, 7, 6} is the side at z = 1.
  for (int i = 0; i < 8; ++i) points.emplace_back(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
  return std::make_shared<scene::Mesh>(
      std::move(points),
      std::vector<std::vector<std::int32_t>>{
          {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}});
}

std::shared_ptr<scene::Mesh> StarPolygon(int points) {
  std::vector<scene::Vec3> corners;
  std::vector<std::int32_t> polygon;
  for (int i = 0; i < points; ++i) {
    const double angle = 2.0 * kPi * i / points;
    // Even corners lie on the outer radius and odd ones on the inner, so an odd count would put
    // two outer corners side by side where the outline closes.
    const double r = i % 2 == 0 ? 1.0 : 0.5;
    corners.emplace_back(r * std::cos(angle), r * std::sin(angle), 0.0);
    polygon.push_back(i);
  }
  return std::make_shared<scene::Mesh>(std::move(corners), std::vector<std::vector<std::int32_t>>{polygon});
}

std::shared_ptr<scene::Mesh> UnitIcosphere(int level) { return scene::MakeIcosphere(1.0, level); }

}  // namespace testmesh
