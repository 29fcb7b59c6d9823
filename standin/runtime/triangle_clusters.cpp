#include "triangle_clusters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "parallel.h"

namespace runtime {
namespace {

scene::Vec3 Corner(const std::vector<float>& positions, std::int32_t point) {
  const float* p = &positions[static_cast<std::size_t>(point) * 3];
  return {p[0], p[1], p[2]};
}

// Stale clusters from which a refresh computes them on several threads.
constexpr std::int64_t kParallelClusters = 256;
// Triangles a projection part holds at least, and the most parts there are.
constexpr std::size_t kProjectedPerPart = 4096;
constexpr std::size_t kMostProjectionParts = 64;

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

}  // namespace

PixelRect PixelRect::United(const PixelRect& other) const {
  if (other.Empty()) return *this;
  if (Empty()) return other;
  return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
}

TriangleClusters::TriangleClusters(const scene::Mesh& mesh, const std::vector<float>& positions,
                                   Config config)
    : m_config(config) {
  m_config.trianglesPerCluster = std::max<std::size_t>(1, m_config.trianglesPerCluster);
  const std::size_t count =
      (mesh.TriangleCount() + m_config.trianglesPerCluster - 1) / m_config.trianglesPerCluster;
  m_triangleCount = mesh.TriangleCount();
  m_clusters.resize(count);
  m_mark.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) Compute(i, mesh, positions);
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
      c.low = {std::min(c.low.x, p[k].x), std::min(c.low.y, p[k].y), std::min(c.low.z, p[k].z)};
      c.high = {std::max(c.high.x, p[k].x), std::max(c.high.y, p[k].y), std::max(c.high.z, p[k].z)};
    }
    const scene::Vec3 n = scene::Cross(p[1] - p[0], p[2] - p[0]);
    const double length = scene::Length(n);
    degenerate = degenerate || !(length > 0.0);
    if (degenerate) continue;
    normals.push_back(n * (1.0 / length));
    sum = sum + normals.back();
  }
  // A triangle without a normal has no side GL could be sure of; never leave its run out.
  const double sumLength = scene::Length(sum);
  if (!degenerate && sumLength > 0.0) {
    c.axis = sum * (1.0 / sumLength);
    double minimumCos = 1.0;
    for (const scene::Vec3& n : normals) minimumCos = std::min(minimumCos, scene::Dot(n, c.axis));
    if (minimumCos > 0.0) {
      c.coneUsable = true;
      c.sinSpread = std::sqrt(std::max(0.0, 1.0 - minimumCos * minimumCos));
    }
  }
  m_clusters[cluster] = c;
}

void TriangleClusters::Refresh(const scene::Mesh& mesh, const std::vector<float>& positions,
                               const std::vector<std::int32_t>& triangles) {
  if (++m_epoch == 0) {
    std::fill(m_mark.begin(), m_mark.end(), 0);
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
  scene::ParallelFor(
      static_cast<std::int64_t>(m_stale.size()), [&](std::int64_t i) { Compute(m_stale[i], mesh, positions); },
      kParallelClusters);
}

bool TriangleClusters::CertainlyCulled(const Cluster& c, const scene::Vec3& eye, CulledSide culled) const {
  if (culled == CulledSide::None || !c.coneUsable) return false;
  // Every corner lies within the bounding sphere, every normal within the cone round axis; the
  // run is culled when no such pair can face the side GL keeps.
  const scene::Vec3 centre = (c.low + c.high) * 0.5;
  const double radius = scene::Length(c.high - c.low) * 0.5;
  const scene::Vec3 axis = culled == CulledSide::Back ? c.axis : c.axis * -1.0;
  const scene::Vec3 d = centre - eye;  // a back face has its normal along the view from the eye
  const double along = scene::Dot(d, axis);
  const double across = scene::Length(scene::Cross(d, axis));
  const double cosSpread = std::sqrt(std::max(0.0, 1.0 - c.sinSpread * c.sinSpread));
  // GL decides the side in float window coordinates: keep well clear of edge-on triangles.
  const double margin = 1e-4 * (scene::Length(d) + radius);
  return along * cosSpread - across * c.sinSpread > radius + margin;
}

void TriangleClusters::Select(const scene::Mat4& modelViewProjection, const scene::Vec3& eyeInModel,
                              CulledSide culled, const PixelRect* rect, int width, int height,
                              std::vector<IndexRun>& runs) const {
  runs.clear();
  const Projector project{modelViewProjection, width, height};
  const std::size_t indicesPerCluster = m_config.trianglesPerCluster * 3;
  for (std::size_t i = 0; i < m_clusters.size(); ++i) {
    const Cluster& c = m_clusters[i];
    if (CertainlyCulled(c, eyeInModel, culled)) continue;
    if (rect != nullptr) {
      Extent extent;
      bool bounded = true;
      for (int k = 0; k < 8 && bounded; ++k) {
        const scene::Vec3 corner{(k & 1) ? c.high.x : c.low.x, (k & 2) ? c.high.y : c.low.y,
                                 (k & 4) ? c.high.z : c.low.z};
        double x = 0.0;
        double y = 0.0;
        bounded = project(corner, x, y);
        extent.Add(x, y);
      }
      if (bounded) {
        const PixelRect r = Widened(extent, width, height);
        if (r.x1 <= rect->x0 || r.x0 >= rect->x1 || r.y1 <= rect->y0 || r.y0 >= rect->y1) continue;
      }
    }
    const std::size_t first = i * indicesPerCluster;
    const std::size_t count = std::min(indicesPerCluster, m_triangleCount * 3 - first);
    if (!runs.empty() && runs.back().firstIndex + runs.back().indexCount == first) {
      runs.back().indexCount += count;
    } else {
      runs.push_back({first, count});
    }
  }
}

bool ProjectTriangles(const scene::Mesh& mesh, const std::vector<float>& positions,
                      const std::vector<std::int32_t>& triangles, const scene::Mat4& modelViewProjection,
                      int width, int height, PixelRect& rect) {
  const Projector project{modelViewProjection, width, height};
  // The triangles in parts, one extent each: a large brush's parts are projected on several
  // threads, then joined.
  const std::size_t parts =
      std::clamp<std::size_t>(triangles.size() / kProjectedPerPart, 1, kMostProjectionParts);
  struct alignas(64) Part {
    Extent extent;
    bool projected = true;
  };
  Part partial[kMostProjectionParts];
  const scene::TriangleList list = mesh.Triangles();
  scene::ParallelFor(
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

}  // namespace runtime
