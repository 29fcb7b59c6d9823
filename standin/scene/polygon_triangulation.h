// Cutting a polygon that is not convex into triangles of its own corners.
#pragma once

#include <cstdint>
#include <vector>

namespace scene {

// Cuts the polygon whose size (at least 3) corners lie at xy (x0, y0, x1, y1, ... in its plane,
// counter-clockwise) into size - 2 triangles by clipping ears, writing each as three corner
// numbers (0 to size - 1, counter-clockwise) to triangles. A simple polygon's triangles tile it.
// One that crosses or overlaps itself, or is degenerate, may run out of ears: the rest is then
// fanned, so it still becomes size - 2 triangles of its corners, in work bounded per corner.
// scratch is storage reused between calls.
void ClipEars(const double* xy, std::int32_t size, std::vector<std::int32_t>& scratch,
              std::int32_t* triangles);

}  // namespace scene
