/*
 * Builds two kinds of ready-made mesh, a flat grid of quads and a sphere of triangles cut from an
 * icosahedron. Each generator checks its arguments first and throws MeshError on bad ones, then
 * fills a point list, the polygon offsets and the corner indices, and moves all three into a Mesh.
 * A sphere asked for by level ends in the build by frequency, the number of parts each icosahedron
 * edge is cut into. The step from a wanted point count to a frequency is separate, so a caller
 * makes it before building.
 */
#include "mesh_generators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace scene {
namespace {

// Largest frequency whose point count still fits a 32-bit index.
constexpr int kMaxFrequency = 14654;

// Written as a negated comparison so that NaN, which compares false with everything, is refused
// along with zero and negative values.
void CheckRadius(double radius) {
  if (!(radius > 0.0) || !std::isfinite(radius)) {
    throw MeshError("sphere radius must be positive and finite, not " + std::to_string(radius));
  }
}

}  // namespace

// Points run row by row with x fastest, so the point of column i and row j has index j * (columns
// + 1) + i.
std::shared_ptr<Mesh> MakeQuadGrid(int columns, int rows, double spacing) {
  if (columns < 1 || rows < 1) {
    throw MeshError("a grid needs at least 1 column and 1 row, not " + std::to_string(columns) + " x " +
                    std::to_string(rows));
  }
  if (!(spacing > 0.0) || !std::isfinite(spacing)) {
    throw MeshError("grid spacing must be positive and finite, not " + std::to_string(spacing));
  }
  const long long pointCount = (static_cast<long long>(columns) + 1) * (static_cast<long long>(rows) + 1);
  // Stricter than point indices alone need: each cell adds four corners and there are fewer cells
  // than points, so the corner offsets also fit 32 bits.
  if (pointCount > 0x7fffffffLL / 4)
    throw MeshError("grid of " + std::to_string(pointCount) + " points is too large");
  std::vector<Vec3> points;
  points.reserve(static_cast<std::size_t>(pointCount));
  for (int j = 0; j <= rows; ++j) {
    for (int i = 0; i <= columns; ++i) {
      // Centred exactly: an even grid has a point at the origin.
      points.emplace_back((2 * i - columns) * spacing * 0.5, (2 * j - rows) * spacing * 0.5, 0.0);
    }
  }
  std::vector<std::int32_t> starts, indices;
  starts.reserve(static_cast<std::size_t>(columns) * rows + 1);
  indices.reserve(static_cast<std::size_t>(columns) * rows * 4);
  starts.push_back(0);
  const int stride = columns + 1;
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      // The cell's lowest corner. With 2 columns the stride is 3, so cell i = 1, j = 1 starts at
      // point 4 and its quad is 4, 5, 8, 7.
      const std::int32_t a = j * stride + i;
      // Counter-clockwise seen from +Z.
      indices.insert(indices.end(), {a, a + 1, a + 1 + stride, a + stride});
      starts.push_back(static_cast<std::int32_t>(indices.size()));
    }
  }
  return std::make_shared<Mesh>(std::move(points), std::move(starts), std::move(indices));
}

// Each level doubles the frequency: level 3 gives 8, which makes 642 points. Level 14 would give
// 16384, past kMaxFrequency.
std::shared_ptr<Mesh> MakeIcosphere(double radius, int level) {
  if (level < 0 || level > 13) {
    throw MeshError("icosphere level must be between 0 and 13, not " + std::to_string(level));
  }
  return MakeIcosphereByFrequency(radius, 1 << level);
}

// Finds the smallest frequency whose sphere has at least the points asked for. For 100 the guess
// is 3, which gives only 92 points, so the result is 4 with 162.
int IcosphereFrequencyFor(std::int64_t points) {
  if (points < 1 || points > kMaxRequestedIcospherePoints) {
    throw MeshError("an icosphere is made with 1 to " + std::to_string(kMaxRequestedIcospherePoints) +
                    " points, not " + std::to_string(points));
  }
  // 10 f^2 + 2 >= points; the square root's guess is corrected in whole steps.
  int frequency = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(points - 2) / 10.0)));
  const auto count = [](std::int64_t f) { return 10 * f * f + 2; };
  while (frequency > 1 && count(frequency - 1) >= points) --frequency;
  while (count(frequency) < points) ++frequency;
  return frequency;
}

std::shared_ptr<Mesh> MakeIcosphereByFrequency(double radius, int frequency) {
  CheckRadius(radius);
  if (frequency < 1 || frequency > kMaxFrequency) {
    throw MeshError("icosphere frequency must be between 1 and " + std::to_string(kMaxFrequency) + ", not " +
                    std::to_string(frequency));
  }
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  const std::array<Vec3, 12> corners = {{{-1, t, 0},
                                         {1, t, 0},
                                         {-1, -t, 0},
                                         {1, -t, 0},
                                         {0, -1, t},
                                         {0, 1, t},
                                         {0, -1, -t},
                                         {0, 1, -t},
                                         {t, 0, -1},
                                         {t, 0, 1},
                                         {-t, 0, -1},
                                         {-t, 0, 1}}};
  std::array<std::array<int, 3>, 20> faces = {{{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}}};
  for (auto& face : faces) {
    // Outward winding, whatever the table above says.
    const Vec3 &a = corners[face[0]], &b = corners[face[1]], &c = corners[face[2]];
    // The sum of the corners points outward from the centre, so a negative product means the
    // face's normal points inward; swapping two corners turns it round.
    if (Dot(Cross(b - a, c - a), a + b + c) < 0.0) std::swap(face[1], face[2]);
  }

  const int f = frequency;
  // 12 corners, f - 1 inner points on each of 30 edges and (f - 1)(f - 2) / 2 inside each of 20
  // faces add up to 10 f^2 + 2.
  const std::size_t pointCount = 10 * static_cast<std::size_t>(f) * f + 2;
  std::vector<Vec3> points;
  points.reserve(pointCount);
  std::array<std::int32_t, 12> cornerPoint;
  cornerPoint.fill(-1);
  // The inner points of each icosahedron edge (key: lower corner * 12 + higher corner), running
  // from the lower corner to the higher one, created by whichever face reaches the edge first.
  std::vector<std::vector<std::int32_t>> edgePoints(144);

  // Pushes a point of the flat face out to the sphere and returns its new index. Points on a
  // border must come through cornerIndex or edgePoint instead, or neighbouring faces would get
  // separate copies and the surface would split.
  auto emit = [&](const Vec3& flat) {
    points.push_back(Normalized(flat) * radius);
    return static_cast<std::int32_t>(points.size() - 1);
  };

  std::vector<std::int32_t> starts, indices;
  starts.reserve(20 * static_cast<std::size_t>(f) * f + 1);
  indices.reserve(60 * static_cast<std::size_t>(f) * f);
  starts.push_back(0);
  // Points and triangles are emitted face by face, so each patch of the sphere has nearby indices.
  std::vector<std::int32_t> lattice;
  for (const auto& face : faces) {
    const Vec3 &A = corners[face[0]], &B = corners[face[1]], &C = corners[face[2]];
    // Lattice point (a, b) is A + (B - A) * a / f + (C - A) * b / f with a + b <= f.
    auto edgePoint = [&](int from, int to, int step, const Vec3& flat) {
      const int lo = std::min(from, to), hi = std::max(from, to);
      std::vector<std::int32_t>& edge = edgePoints[lo * 12 + hi];
      if (edge.empty()) edge.assign(static_cast<std::size_t>(f - 1), -1);
      // Both directions reach the same slot: with f = 4, step 1 from the lower corner and step 3
      // from the higher one both give slot 0.
      const int slot = (from == lo) ? step - 1 : f - step - 1;
      if (edge[slot] < 0) edge[slot] = emit(flat);
      return edge[slot];
    };
    auto cornerIndex = [&](int corner) {
      if (cornerPoint[corner] < 0) cornerPoint[corner] = emit(corners[corner]);
      return cornerPoint[corner];
    };
    auto id = [&](int a, int b) -> std::int32_t& {
      // Row b holds f + 1 - b points; rows before it hold sum(f + 1 - r) for r < b.
      const int rowStart = b * (f + 1) - b * (b - 1) / 2;
      return lattice[static_cast<std::size_t>(rowStart + a)];
    };
    lattice.assign(static_cast<std::size_t>(f + 1) * (f + 2) / 2, -1);
    for (int b = 0; b <= f; ++b) {
      for (int a = 0; a + b <= f; ++a) {
        const Vec3 flat =
            (A * static_cast<double>(f - a - b) + B * static_cast<double>(a) + C * static_cast<double>(b)) *
            (1.0 / f);
        std::int32_t index;
        // Corners are tested before edges because they satisfy the edge tests too: a == f with b
        // == 0 would ask edgePoint for step f, one past its f - 1 slots.
        if (a == 0 && b == 0) {
          index = cornerIndex(face[0]);
        } else if (a == f) {
          index = cornerIndex(face[1]);
        } else if (b == f) {
          index = cornerIndex(face[2]);
        } else if (b == 0) {
          index = edgePoint(face[0], face[1], a, flat);
        } else if (a == 0) {
          index = edgePoint(face[0], face[2], b, flat);
        } else if (a + b == f) {
          index = edgePoint(face[1], face[2], b, flat);
        } else {
          index = emit(flat);
        }
        id(a, b) = index;
      }
    }
    // Runs after the whole lattice is filled, since each triangle also reads row b + 1.
    for (int b = 0; b < f; ++b) {
      for (int a = 0; a + b < f; ++a) {
        indices.insert(indices.end(), {id(a, b), id(a + 1, b), id(a, b + 1)});
        starts.push_back(static_cast<std::int32_t>(indices.size()));
        // The last place in a row has no second triangle. With f = 2, row 0 gives 3 triangles and
        // row 1 gives 1, the f^2 = 4 reserved per face.
        if (a + b + 1 < f) {
          indices.insert(indices.end(), {id(a + 1, b), id(a + 1, b + 1), id(a, b + 1)});
          starts.push_back(static_cast<std::int32_t>(indices.size()));
        }
      }
    }
  }
  return std::make_shared<Mesh>(std::move(points), std::move(starts), std::move(indices));
}

}  // namespace scene
