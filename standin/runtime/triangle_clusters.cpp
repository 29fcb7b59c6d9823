#include "triangle_clusters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "parallel.h"

namespace runtime {
namespace {

scene::Vec3 Corner(const std::vector<float>& positions, std::int32_t point) {
  const float* p = &positions[static_cast<std::size_t>(point) * 3];
  return {p[0], p[1], p[2]};
}

// Pixels a rectangle's planes lie outside it.
constexpr double kRectMargin = 2.0;

using scene::kPi;
// Radians a group's cone is widened by beyond its clusters' cones.
constexpr double kConeSlack = 1e-9;

// Clip-space w below this counts as on the eye plane: nothing there has a window position.
constexpr double kMinimumW = 1e-9;

struct Projector {
  const scene::Mat4& m;
  int width;
  int height;
  // Window position of p; false when it is on or behind the eye plane or has no finite one.
  bool operator()(const scene::Vec3& p, double& x, double& y) const {
    const double* a = m.m;
    const double w = a[3] * p.x + a[7] * p.y + a[11] * p.z + a[15];
    if (!(w > kMinimumW)) return false;
    const double cx = a[0] * p.x + a[4] * p.y + a[8] * p.z + a[12];
    const double cy = a[1] * p.x + a[5] * p.y + a[9] * p.z + a[13];
    x = (cx / w + 1.0) * 0.5 * width;
    y = (cy / w + 1.0) * 0.5 * height;
    // Coordinates beyond float's range reach GL as infinities: no rectangle bounds them.
    return std::isfinite(x) && std::isfinite(y);
  }
};

struct Extent {
  double lowX = std::numeric_limits<double>::infinity();
  double lowY = std::numeric_limits<double>::infinity();
  double highX = -std::numeric_limits<double>::infinity();
  double highY = -std::numeric_limits<double>::infinity();
  void Add(double x, double y) {
    lowX = std::min(lowX, x);
    lowY = std::min(lowY, y);
    highX = std::max(highX, x);
    highY = std::max(highY, y);
  }
};

// Pixels whose centres the extent could reach, a pixel wider on every side for rounding.
PixelRect Widened(const Extent& e, int width, int height) {
  const auto clampTo = [](double v, int limit) {
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  PixelRect r;
  r.x0 = clampTo(std::floor(e.lowX) - 1.0, width);
  r.y0 = clampTo(std::floor(e.lowY) - 1.0, height);
  r.x1 = clampTo(std::ceil(e.highX) + 1.0, width);
  r.y1 = clampTo(std::ceil(e.highY) + 1.0, height);
  return r;
}

// The four planes, in the mesh's space, through the edges of a rectangle of the window widened by
// a margin of pixels: a point in front of the eye lies within the widened rectangle exactly when
// it is on the inner side of all four. A box wholly outside one of them has no visible point in
// the rectangle (what lies behind the eye GL clips away), so none of its triangles can reach it.
class RectPlanes {
 public:
  RectPlanes(const scene::Mat4& m, const PixelRect& rect, int width, int height, double margin) {
    const double* a = m.m;
    // Rows of the matrix: clip x, y and w as functions of the point.
    const double rowX[4] = {a[0], a[4], a[8], a[12]};
    const double rowY[4] = {a[1], a[5], a[9], a[13]};
    const double rowW[4] = {a[3], a[7], a[11], a[15]};
    // Window x >= X where w > 0 means x_clip - (2 X / width - 1) w >= 0; x < X the other way round.
    const double left = 2.0 * (rect.x0 - margin) / width - 1.0;
    const double right = 2.0 * (rect.x1 + margin) / width - 1.0;
    const double bottom = 2.0 * (rect.y0 - margin) / height - 1.0;
    const double top = 2.0 * (rect.y1 + margin) / height - 1.0;
    for (int i = 0; i < 4; ++i) {
      m_planes[0][i] = rowX[i] - left * rowW[i];
      m_planes[1][i] = right * rowW[i] - rowX[i];
      m_planes[2][i] = rowY[i] - bottom * rowW[i];
      m_planes[3][i] = top * rowW[i] - rowY[i];
    }
  }

  // True when the box lies wholly outside one of the planes.
  bool Misses(const scene::Vec3& low, const scene::Vec3& high) const {
    for (const double* n : m_planes) {
      // The box's largest value of the plane's function is at the corner its normal points to.
      const double largest = n[3] + std::max(n[0] * low.x, n[0] * high.x) +
                             std::max(n[1] * low.y, n[1] * high.y) + std::max(n[2] * low.z, n[2] * high.z);
      if (largest < 0.0) return true;
    }
    return false;
  }

 private:
  double m_planes[4][4];
};

}  // namespace

NormalCone ConeOfNormals(const std::vector<scene::Vec3>& unitNormals, const scene::Vec3& sum) {
  NormalCone cone;
  const double sumLength = scene::Length(sum);
  if (!(sumLength > 0.0)) return cone;
  cone.axis = sum * (1.0 / sumLength);
  for (const scene::Vec3& n : unitNormals)
    cone.minimumCos = std::min(cone.minimumCos, scene::Dot(n, cone.axis));
  if (cone.minimumCos > 0.0) {
    cone.usable = true;
    cone.sinSpread = std::sqrt(std::max(0.0, 1.0 - cone.minimumCos * cone.minimumCos));
  }
  return cone;
}

void TriangleClusters::Cluster::Finish() {
  radius = scene::Length(high - low) * 0.5;
  cosSpread = std::sqrt(std::max(0.0, 1.0 - sinSpread * sinSpread));
}

PixelRect PixelRect::United(const PixelRect& other) const {
  if (other.Empty()) return *this;
  if (Empty()) return other;
  return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
}

TriangleClusters::TriangleClusters(const scene::Mesh& mesh, const std::vector<float>& positions,
                                   Config config)
    : m_config(config) {
  m_config.trianglesPerCluster = std::max<std::size_t>(1, m_config.trianglesPerCluster);
  m_config.clustersPerGroup = std::max<std::size_t>(1, m_config.clustersPerGroup);
  const std::size_t count =
      (mesh.TriangleCount() + m_config.trianglesPerCluster - 1) / m_config.trianglesPerCluster;
  m_triangleCount = mesh.TriangleCount();
  m_clusters.resize(count);
  m_mark.assign(count, 0);
  scene::ForEachIndex(
      static_cast<std::int64_t>(count),
      [&](std::int64_t i) { Compute(static_cast<std::size_t>(i), mesh, positions); },
      scene::LoopGrain{scene::kTuning.staleClusters.threshold});
  m_groups.resize((count + m_config.clustersPerGroup - 1) / m_config.clustersPerGroup);
  m_groupMark.assign(m_groups.size(), 0);
  scene::ForEachIndex(
      static_cast<std::int64_t>(m_groups.size()),
      [&](std::int64_t g) { ComputeGroup(static_cast<std::size_t>(g)); }, scene::kTuning.staleGroups);
}

void TriangleClusters::ComputeGroup(std::size_t group) {
  const std::size_t first = group * m_config.clustersPerGroup;
  const std::size_t last = std::min(m_clusters.size(), first + m_config.clustersPerGroup);
  Group g;
  g.low = m_clusters[first].low;
  g.high = m_clusters[first].high;
  scene::Vec3 sum{0, 0, 0};
  bool usable = true;
  for (std::size_t i = first; i < last; ++i) {
    const Cluster& c = m_clusters[i];
    g.low = scene::Min(g.low, c.low);
    g.high = scene::Max(g.high, c.high);
    usable = usable && c.coneUsable;
    sum = sum + c.axis;
  }
  // The cone round the mean axis that holds every cluster's cone: a normal within a cluster's
  // spread of its axis lies within that plus the axis's angle from the mean (a hair more for the
  // rounding of the arc functions). Left unusable once it reaches a right angle.
  const double sumLength = scene::Length(sum);
  if (usable && sumLength > 0.0) {
    g.axis = sum * (1.0 / sumLength);
    double widest = 0.0;
    for (std::size_t i = first; i < last; ++i) {
      const Cluster& c = m_clusters[i];
      const double between = std::acos(std::clamp(scene::Dot(c.axis, g.axis), -1.0, 1.0));
      widest = std::max(widest, between + std::asin(std::min(1.0, c.sinSpread)));
    }
    widest += kConeSlack;
    if (widest < 0.5 * kPi) {
      g.coneUsable = true;
      g.sinSpread = std::sin(widest);
    }
  }
  g.Finish();
  m_groups[group] = g;
}

void TriangleClusters::Compute(std::size_t cluster, const scene::Mesh& mesh,
                               const std::vector<float>& positions) {
  const scene::TriangleList triangles = mesh.Triangles();
  const std::size_t first = cluster * m_config.trianglesPerCluster;
  const std::size_t last = std::min(triangles.size(), first + m_config.trianglesPerCluster);
  Cluster c;
  c.low = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           std::numeric_limits<double>::infinity()};
  c.high = c.low * -1.0;
  scene::Vec3 sum{0, 0, 0};
  bool degenerate = false;
  // Per thread: a large refresh computes clusters on several at once.
  thread_local std::vector<scene::Vec3> normals;
  normals.clear();
  for (std::size_t t = first; t < last; ++t) {
    scene::Vec3 p[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = Corner(positions, triangles.Corners(t)[k]);
      c.low = scene::Min(c.low, p[k]);
      c.high = scene::Max(c.high, p[k]);
    }
    const scene::Vec3 n = scene::Cross(p[1] - p[0], p[2] - p[0]);
    const double length = scene::Length(n);
    degenerate = degenerate || !(length > 0.0);
    if (degenerate) continue;
    normals.push_back(n * (1.0 / length));
    sum = sum + normals.back();
  }
  // A triangle without a normal has no side GL could be sure of; never leave its run out.
  if (!degenerate) {
    const NormalCone cone = ConeOfNormals(normals, sum);
    c.axis = cone.axis;
    c.coneUsable = cone.usable;
    c.sinSpread = cone.sinSpread;
  }
  c.Finish();
  m_clusters[cluster] = c;
}

void TriangleClusters::Refresh(const scene::Mesh& mesh, const std::vector<float>& positions,
                               const std::vector<std::int32_t>& triangles) {
  if (++m_epoch == 0) {
    std::fill(m_mark.begin(), m_mark.end(), 0);
    std::fill(m_groupMark.begin(), m_groupMark.end(), 0);
    m_epoch = 1;
  }
  m_stale.clear();
  for (const std::int32_t t : triangles) {
    const std::size_t cluster = static_cast<std::size_t>(t) / m_config.trianglesPerCluster;
    if (m_mark[cluster] == m_epoch) continue;
    m_mark[cluster] = m_epoch;
    m_stale.push_back(cluster);
  }
  // Each cluster writes only its own entry, so a large brush's are computed on several threads.
  scene::ForEachIndex(
      static_cast<std::int64_t>(m_stale.size()),
      [&](std::int64_t i) { Compute(m_stale[i], mesh, positions); }, scene::kTuning.staleClusters);
  // Then their groups, each once (on several threads for many).
  m_staleGroups.clear();
  for (const std::size_t cluster : m_stale) {
    const std::size_t group = cluster / m_config.clustersPerGroup;
    if (m_groupMark[group] == m_epoch) continue;
    m_groupMark[group] = m_epoch;
    m_staleGroups.push_back(group);
  }
  scene::ForEachIndex(
      static_cast<std::int64_t>(m_staleGroups.size()),
      [&](std::int64_t i) { ComputeGroup(m_staleGroups[i]); }, scene::kTuning.staleGroups);
}

bool TriangleClusters::CertainlyCulled(const Cluster& c, const scene::Vec3& eye, CulledSide culled) const {
  if (culled == CulledSide::None || !c.coneUsable) return false;
  // Every corner lies within the bounding sphere, every normal within the cone round axis; the
  // run is culled when no such pair can face the side GL keeps.
  const scene::Vec3 axis = culled == CulledSide::Back ? c.axis : c.axis * -1.0;
  const scene::Vec3 centre = (c.low + c.high) * 0.5;
  const scene::Vec3 d = centre - eye;  // a back face has its normal along the view from the eye
  const double along = scene::Dot(d, axis);
  const double across = scene::Length(scene::Cross(d, axis));
  // GL decides the side in float window coordinates: keep well clear of edge-on triangles.
  const double margin = 1e-4 * (scene::Length(d) + c.radius);
  return along * c.cosSpread - across * c.sinSpread > c.radius + margin;
}

void TriangleClusters::Select(const scene::Mat4& modelViewProjection, const scene::Vec3& eyeInModel,
                              CulledSide culled, const PixelRect* rect, int width, int height,
                              std::vector<IndexRun>& runs) const {
  runs.clear();
  // GL places triangles in float: two pixels of margin keep every triangle that could reach a
  // pixel of the rectangle.
  std::optional<RectPlanes> planes;
  if (rect != nullptr) planes.emplace(modelViewProjection, *rect, width, height, kRectMargin);
  const std::size_t indicesPerCluster = m_config.trianglesPerCluster * 3;
  const std::size_t perGroup = m_config.clustersPerGroup;
  // Appends cluster i's run to out, joined to the last run when adjacent.
  const auto take = [&](std::size_t i, std::vector<IndexRun>& out) {
    const std::size_t first = i * indicesPerCluster;
    const std::size_t count = std::min(indicesPerCluster, m_triangleCount * 3 - first);
    if (!out.empty() && out.back().firstIndex + out.back().indexCount == first) {
      out.back().indexCount += count;
    } else {
      out.push_back({first, count});
    }
  };
  // Groups [begin, end) in order.
  const auto selectGroups = [&](std::size_t begin, std::size_t end, std::vector<IndexRun>& out) {
    for (std::size_t g = begin; g < end; ++g) {
      // A group whose bounds miss the rectangle, or whose cone faces away, holds no cluster that
      // would be drawn.
      const Group& group = m_groups[g];
      if ((planes && planes->Misses(group.low, group.high)) || CertainlyCulled(group, eyeInModel, culled)) {
        continue;
      }
      const std::size_t last = std::min(m_clusters.size(), (g + 1) * perGroup);
      for (std::size_t i = g * perGroup; i < last; ++i) {
        const Cluster& c = m_clusters[i];
        // The rectangle first: the cheaper test, and the one most clusters fail.
        if (planes && planes->Misses(c.low, c.high)) continue;
        if (CertainlyCulled(c, eyeInModel, culled)) continue;
        take(i, out);
      }
    }
  };
  const std::size_t groups = m_groups.size();
  const scene::PartSplit split = scene::kTuning.selectedGroups;
  const std::size_t parts = std::clamp<std::size_t>(groups / split.leastPerPart, 1, split.mostParts);
  if (parts == 1) {
    selectGroups(0, groups, runs);
    return;
  }
  // A large mesh's groups in parts on several threads, each part's runs then appended in order
  // (a run ending a part joined to the next part's first when adjacent): the same runs. The
  // parts' lists are this thread's, kept from one frame to the next, and named by reference: in
  // the loop, the thread-local's own name would mean each helper's.
  thread_local std::vector<std::vector<IndexRun>> kept;
  std::vector<std::vector<IndexRun>>& partRuns = kept;
  if (partRuns.size() < parts) partRuns.resize(parts);
  scene::ForEachIndex(
      static_cast<std::int64_t>(parts),
      [&](std::int64_t part) {
        std::vector<IndexRun>& out = partRuns[static_cast<std::size_t>(part)];
        out.clear();
        selectGroups(groups * static_cast<std::size_t>(part) / parts,
                     groups * static_cast<std::size_t>(part + 1) / parts, out);
      },
      2);
  for (std::size_t part = 0; part < parts; ++part) {
    for (const IndexRun& run : partRuns[part]) {
      if (!runs.empty() && runs.back().firstIndex + runs.back().indexCount == run.firstIndex) {
        runs.back().indexCount += run.indexCount;
      } else {
        runs.push_back(run);
      }
    }
  }
}

bool ProjectTriangles(const scene::Mesh& mesh, const std::vector<float>& positions,
                      const std::vector<std::int32_t>& triangles, const scene::Mat4& modelViewProjection,
                      int width, int height, PixelRect& rect) {
  const Projector project{modelViewProjection, width, height};
  // The triangles in parts, one extent each: a large brush's parts are projected on several
  // threads, then joined.
  constexpr scene::PartSplit kSplit = scene::kTuning.projectedTriangles;
  const std::size_t parts =
      std::clamp<std::size_t>(triangles.size() / kSplit.leastPerPart, 1, kSplit.mostParts);
  struct alignas(64) Part {
    Extent extent;
    bool projected = true;
  };
  Part partial[kSplit.mostParts];
  const scene::TriangleList list = mesh.Triangles();
  scene::ForEachIndex(
      static_cast<std::int64_t>(parts),
      [&](std::int64_t part) {
        Part& out = partial[part];
        const std::size_t begin = triangles.size() * static_cast<std::size_t>(part) / parts;
        const std::size_t end = triangles.size() * static_cast<std::size_t>(part + 1) / parts;
        for (std::size_t i = begin; i < end && out.projected; ++i) {
          const std::int32_t* corners = list.Corners(static_cast<std::size_t>(triangles[i]));
          for (int k = 0; k < 3; ++k) {
            const std::int32_t point = corners[k];
            double x = 0.0;
            double y = 0.0;
            if (!project(Corner(positions, point), x, y)) {
              out.projected = false;
              break;
            }
            out.extent.Add(x, y);
          }
        }
      },
      2);
  Extent extent;
  for (std::size_t part = 0; part < parts; ++part) {
    if (!partial[part].projected) return false;
    const Extent& e = partial[part].extent;
    if (e.lowX > e.highX) continue;  // an empty part
    extent.Add(e.lowX, e.lowY);
    extent.Add(e.highX, e.highY);
  }
  rect = triangles.empty() ? PixelRect{} : Widened(extent, width, height);
  return true;
}

namespace {

// What GL's float transform and its snapping to a 256th of a pixel could move a corner by, far
// more than either: a sixteenth of a pixel, and a share of the distance from the view's corner.
constexpr double kCoverMargin = 1.0 / 16.0;
constexpr double kCoverMarginShare = 1e-5;

// Pixel centres within a triangle's bounds up to which each is tested against its edges; with
// more it is kept (it covers some).
constexpr int kMostTestedCentres = 4;

// Whether the triangle can cover a pixel centre of rect (see ListCoveringTriangles).
bool MayCoverCentre(const double* a, const std::vector<float>& positions, const std::int32_t* corners,
                    double halfWidth, double halfHeight, const PixelRect& rect) {
  double x[3];
  double y[3];
  for (int k = 0; k < 3; ++k) {
    const float* p = &positions[static_cast<std::size_t>(corners[k]) * 3];
    const double px = p[0];
    const double py = p[1];
    const double pz = p[2];
    const double w = a[3] * px + a[7] * py + a[11] * pz + a[15];
    if (!(w > kMinimumW)) return true;
    const double inverse = 1.0 / w;
    x[k] = ((a[0] * px + a[4] * py + a[8] * pz + a[12]) * inverse + 1.0) * halfWidth;
    y[k] = ((a[1] * px + a[5] * py + a[9] * pz + a[13]) * inverse + 1.0) * halfHeight;
  }
  const double lowX = std::min({x[0], x[1], x[2]});
  const double highX = std::max({x[0], x[1], x[2]});
  const double lowY = std::min({y[0], y[1], y[2]});
  const double highY = std::max({y[0], y[1], y[2]});
  if (!(std::isfinite(lowX) && std::isfinite(highX) && std::isfinite(lowY) && std::isfinite(highY)))
    return true;
  const double margin = kCoverMargin + kCoverMarginShare * std::max({std::abs(lowX), std::abs(highX),
                                                                     std::abs(lowY), std::abs(highY)});
  // Centres k + 0.5 within the bounds widened by the margin, and within the rectangle.
  const double x0 = std::max(static_cast<double>(rect.x0), std::ceil(lowX - margin - 0.5));
  const double x1 = std::min(static_cast<double>(rect.x1 - 1), std::floor(highX + margin - 0.5));
  const double y0 = std::max(static_cast<double>(rect.y0), std::ceil(lowY - margin - 0.5));
  const double y1 = std::min(static_cast<double>(rect.y1 - 1), std::floor(highY + margin - 0.5));
  if (x0 > x1 || y0 > y1) return false;
  if ((x1 - x0 + 1.0) * (y1 - y0 + 1.0) > kMostTestedCentres) return true;
  // Twice the signed area: a sliver too thin to tell the side of is kept.
  const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  const double side = area > 0.0 ? 1.0 : -1.0;
  double reach[3];  // how far outside each edge, times its length, a centre may lie and be kept
  for (int k = 0; k < 3; ++k) {
    const int j = k == 2 ? 0 : k + 1;
    const double dx = x[j] - x[k];
    const double dy = y[j] - y[k];
    reach[k] = -margin * std::sqrt(dx * dx + dy * dy);
  }
  // Thinner than the margin across its longest edge: which side it turns to is not sure.
  if (!(std::abs(area) > -std::min({reach[0], reach[1], reach[2]}))) return true;
  for (double cy = y0 + 0.5; cy <= y1 + 0.5; cy += 1.0) {
    for (double cx = x0 + 0.5; cx <= x1 + 0.5; cx += 1.0) {
      bool inside = true;
      for (int k = 0; k < 3 && inside; ++k) {
        const int j = k == 2 ? 0 : k + 1;
        const double edge = side * ((x[j] - x[k]) * (cy - y[k]) - (y[j] - y[k]) * (cx - x[k]));
        inside = edge >= reach[k];
      }
      if (inside) return true;
    }
  }
  return false;
}

}  // namespace

void ListCoveringTriangles(const scene::Mesh& mesh, const std::vector<float>& positions,
                           const std::vector<IndexRun>& runs, const scene::Mat4& modelViewProjection,
                           const PixelRect& rect, int width, int height,
                           std::vector<std::uint32_t>& indices) {
  indices.clear();
  // Triangles before each run, so that a part of the triangles finds its runs.
  thread_local std::vector<std::size_t> before;
  std::vector<std::size_t>& start = before;
  start.resize(runs.size() + 1);
  start[0] = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) start[r + 1] = start[r] + runs[r].indexCount / 3;
  const std::size_t total = start.back();
  if (total == 0 || rect.Empty()) return;
  const scene::PartSplit split = scene::kTuning.coveringTriangles;
  const std::size_t parts = std::clamp<std::size_t>(total / split.leastPerPart, 1, split.mostParts);
  thread_local std::vector<std::vector<std::uint32_t>> kept;
  std::vector<std::vector<std::uint32_t>>& partIndices = kept;
  if (partIndices.size() < parts) partIndices.resize(parts);
  const scene::TriangleList list = mesh.Triangles();
  const double* a = modelViewProjection.m;
  const double halfWidth = 0.5 * width;
  const double halfHeight = 0.5 * height;
  scene::ForEachIndex(
      static_cast<std::int64_t>(parts),
      [&](std::int64_t part) {
        std::vector<std::uint32_t>& out = partIndices[static_cast<std::size_t>(part)];
        out.clear();
        const std::size_t begin = total * static_cast<std::size_t>(part) / parts;
        const std::size_t end = total * static_cast<std::size_t>(part + 1) / parts;
        std::size_t r =
            static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), begin) - start.begin()) - 1;
        for (std::size_t i = begin; i < end; ++i) {
          while (start[r + 1] <= i) ++r;
          const std::size_t t = runs[r].firstIndex / 3 + (i - start[r]);
          const std::int32_t* corners = list.Corners(t);
          if (MayCoverCentre(a, positions, corners, halfWidth, halfHeight, rect)) {
            for (int k = 0; k < 3; ++k) out.push_back(static_cast<std::uint32_t>(corners[k]));
          }
          continue;
        }
      },
      1);
  std::size_t count = 0;
  for (std::size_t part = 0; part < parts; ++part) count += partIndices[part].size();
  indices.resize(count);
  std::size_t at = 0;
  for (std::size_t part = 0; part < parts; ++part) {
    std::copy(partIndices[part].begin(), partIndices[part].end(),
              indices.begin() + static_cast<std::ptrdiff_t>(at));
    at += partIndices[part].size();
  }
}

}  // namespace runtime
