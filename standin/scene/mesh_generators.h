// Generated meshes for tests, benchmarks and the default scene.
#pragma once

#include <cstdint>
#include <memory>

#include "mesh.h"
#include "scene_export.h"

namespace scene {

// A grid of columns x rows quads (so (columns+1) x (rows+1) points), spacing apart, centred on
// the origin in the XY plane, normals +Z. Points run along X first, then Y. Columns and rows
// must be at least 1.
DABWRIGHT_SCENE_API std::shared_ptr<Mesh> MakeQuadGrid(int columns, int rows, double spacing);

// An icosphere: the icosahedron subdivided level times, points on the sphere of the radius.
// Level 0 has 12 points, level L has 10 * 4^L + 2 (level 6: 40,962).
DABWRIGHT_SCENE_API std::shared_ptr<Mesh> MakeIcosphere(double radius, int level);

}  // namespace scene

namespace scene {

// An icosphere whose icosahedron edges are each cut into frequency segments (frequency 2^L gives
// the same mesh as MakeIcosphere level L): 10 * frequency^2 + 2 points. Lets benchmarks pick
// sizes such as 10k, 100k and 1M points. Frequency must be at least 1.
DABWRIGHT_SCENE_API std::shared_ptr<Mesh> MakeIcosphereByFrequency(double radius, int frequency);

// The most points an icosphere is made with on request (a mesh of that size takes several GiB).
constexpr std::int64_t kMaxRequestedIcospherePoints = 100'000'000;
// The smallest frequency whose icosphere has at least points points (finer steps than the
// subdivision levels, which quadruple the count); throws MeshError naming the count when it is
// below 1 or above kMaxRequestedIcospherePoints.
DABWRIGHT_SCENE_API int IcosphereFrequencyFor(std::int64_t points);

}  // namespace scene
