// Generated meshes for tests, benchmarks and the default scene.
#pragma once

#include <memory>

#include "mesh.h"

namespace scene {

// A grid of columns x rows quads (so (columns+1) x (rows+1) points), spacing apart, centred on
// the origin in the XY plane, normals +Z. Points run along X first, then Y. Columns and rows
// must be at least 1.
std::shared_ptr<Mesh> MakeQuadGrid(int columns, int rows, double spacing);

// An icosphere: the icosahedron subdivided level times, points on the sphere of the radius.
// Level 0 has 12 points, level L has 10 * 4^L + 2 (level 6: 40,962).
std::shared_ptr<Mesh> MakeIcosphere(double radius, int level);

}  // namespace scene
