// TriangleClusters: a mesh's triangles in runs of consecutive indices, each run with the bounds
// and normal cone of its triangles as GL sees them (float positions), so a frame can leave out
// whole runs that face away or fall outside a screen rectangle and still draw, in their original
// order, every triangle that could reach a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh.h"
#include "vec3.h"

namespace runtime {

// A rectangle of window pixels, GL's way up (row 0 at the bottom), x0 <= x < x1, y0 <= y < y1.
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  // The smallest rectangle holding both (an empty one adds nothing).
  PixelRect United(const PixelRect& other) const;
};

// Which triangles GL culls, in the mesh's own winding.
enum class CulledSide { None, Back, Front };

// One run to draw: its first index in the index buffer and its number of indices.
struct IndexRun {
  std::size_t firstIndex = 0;
  std::size_t indexCount = 0;
};

// The cone holding unit normals whose sum is sum: its axis (their mean's direction, zero when the
// sum vanishes) and the cosine and sine of the widest angle between a normal and it. Usable only
// when every normal is less than a quarter turn from the axis.
struct NormalCone {
  scene::Vec3 axis;
  double minimumCos = 1.0;
  double sinSpread = 1.0;
  bool usable = false;
};
NormalCone ConeOfNormals(const std::vector<scene::Vec3>& unitNormals, const scene::Vec3& sum);

class TriangleClusters {
 public:
  struct Config {
    // Smaller runs cull tighter (a run of consecutive triangles is often a long strip whose
    // bounds cover far more than its area), larger ones cost less to test.
    std::size_t trianglesPerCluster = 32;
    // Clusters whose joint bounds a rectangle is tested against first, so a small rectangle
    // looks at few clusters.
    std::size_t clustersPerGroup = 32;
  };

  // Builds the clusters of the mesh's triangles from positions (x, y, z floats per point, as
  // uploaded); a mesh without triangles has none.
  TriangleClusters(const scene::Mesh& mesh, const std::vector<float>& positions, Config config);
  TriangleClusters(const scene::Mesh& mesh, const std::vector<float>& positions)
      : TriangleClusters(mesh, positions, Config{}) {}

  // Recomputes the clusters holding any of the listed triangles (indices in range, repeats
  // allowed) from positions.
  void Refresh(const scene::Mesh& mesh, const std::vector<float>& positions,
               const std::vector<std::int32_t>& triangles);

  std::size_t Count() const { return m_clusters.size(); }

  // Replaces runs with the runs to draw, in index order, adjacent clusters joined: every cluster
  // unless all its triangles are certainly culled (eyeInModel is the eye in the mesh's space) or,
  // when rect is given, its bounds certainly project outside it. modelViewProjection maps the
  // mesh's space to clip space for a width x height view.
  void Select(const scene::Mat4& modelViewProjection, const scene::Vec3& eyeInModel, CulledSide culled,
              const PixelRect* rect, int width, int height, std::vector<IndexRun>& runs) const;

 private:
  struct Cluster {
    scene::Vec3 low, high;    // bounds of its triangles' corners
    scene::Vec3 axis;         // unit mean of its triangles' unit normals; zero when none is usable
    double sinSpread = 1.0;   // sine of the widest angle between a triangle normal and axis
    bool coneUsable = false;  // false when the normals spread over a half sphere or more
    // What the cull test asks of the bounds and the cone that takes a square root, worked out
    // once (Finish) rather than at every frame.
    double radius = 0.0;
    double cosSpread = 0.0;
    void Finish();
  };
  // A group's bounds hold its clusters' bounds, and its cone their cones.
  using Group = Cluster;
  void Compute(std::size_t cluster, const scene::Mesh& mesh, const std::vector<float>& positions);
  void ComputeGroup(std::size_t group);
  bool CertainlyCulled(const Cluster& cluster, const scene::Vec3& eye, CulledSide culled) const;

  Config m_config;
  std::size_t m_triangleCount = 0;
  std::vector<Cluster> m_clusters;
  std::vector<Group> m_groups;
  std::vector<std::uint32_t> m_mark;   // Refresh scratch: last refresh that recomputed each cluster
  std::vector<std::uint32_t> m_groupMark;  // Refresh scratch: the same for each group
  std::vector<std::size_t> m_stale;    // Refresh scratch: the clusters it recomputes
  std::vector<std::size_t> m_staleGroups;  // Refresh scratch: their groups
  std::uint32_t m_epoch = 0;
};

// The window rectangle (GL's way up) covering the given triangles' corners projected through
// modelViewProjection into a width x height view, widened by a pixel and clipped to the view;
// false when a corner lies on or behind the eye plane, so no rectangle can bound them.
bool ProjectTriangles(const scene::Mesh& mesh, const std::vector<float>& positions,
                      const std::vector<std::int32_t>& triangles, const scene::Mat4& modelViewProjection,
                      int width, int height, PixelRect& rect);

// Replaces indices with the corners, in the runs' order, of those of the runs' triangles that can
// cover the centre of a pixel of rect in a width x height view, through modelViewProjection
// (positions: x, y, z floats per point, as uploaded). A triangle that covers no pixel centre makes
// no fragment in a single-sampled framebuffer, so drawing only these gives exactly the pixels that
// drawing all of them gives. Kept whenever that cannot be told: a corner on or behind the eye
// plane, or no finite window position. The margin allowed for GL's rounding is a sixteenth of a
// pixel and more far from the view.
void ListCoveringTriangles(const scene::Mesh& mesh, const std::vector<float>& positions,
                           const std::vector<IndexRun>& runs, const scene::Mat4& modelViewProjection,
                           const PixelRect& rect, int width, int height, std::vector<std::uint32_t>& indices);

}  // namespace runtime
