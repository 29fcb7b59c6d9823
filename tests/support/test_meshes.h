// Named tiny meshes shared by the tests: small enough to reason about by hand.
#pragma once

#include <memory>

#include "mesh.h"

namespace testmesh {

// columns x rows unit-spaced quads centred on the origin in the XY plane (scene::MakeQuadGrid);
// with even counts the centre point sits exactly at the origin. Normals +Z.
std::shared_ptr<scene::Mesh> FlatQuadGrid(int columns = 4, int rows = 4, double spacing = 1.0);

// One triangle (0,0,0), (1,0,0), (0,1,0), normal +Z.
std::shared_ptr<scene::Mesh> SingleTriangle();

// One long, thin triangle (0,0,0), (10,0,0), (0,0.5,0), normal +Z: the corner with the largest
// barycentric weight is often not the corner nearest in space.
std::shared_ptr<scene::Mesh> LongThinTriangle();

// An open cone: apex (0,0,height) is point 0, the base ring (radius, z = 0, counter-clockwise
// seen from +Z) points 1..segments; one triangle per segment, no base, normals outwards.
std::shared_ptr<scene::Mesh> OpenCone(int segments = 8, double radius = 1.0, double height = 1.0);

// The cube [-1, 1]^3 as 6 outward quads (8 points, 12 triangles).
std::shared_ptr<scene::Mesh> QuadCube();

// One planar star polygon in the XY plane, counter-clockwise seen from +Z, with `points` corners
// alternating between radius 1 and 0.5 (concave for points >= 6; even count).
std::shared_ptr<scene::Mesh> StarPolygon(int points = 64);

// An icosphere of radius 1 (scene::MakeIcosphere).
std::shared_ptr<scene::Mesh> UnitIcosphere(int level = 2);

}  // namespace testmesh
