#include "cluster_lod.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace runtime {
namespace {

int WorkerCount(int wanted) {
  if (wanted > 0) return wanted;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / 4, 1, 4);
}

// True when the sphere lies wholly outside one of the view's side planes (near and far are
// clamped, not clipped).
bool OutsideView(const scene::Mat4& m, const scene::Vec3& centre, double radius) {
  const double* a = m.m;
  const double rowX[4] = {a[0], a[4], a[8], a[12]};
  const double rowY[4] = {a[1], a[5], a[9], a[13]};
  const double rowW[4] = {a[3], a[7], a[11], a[15]};
  for (int side = 0; side < 4; ++side) {
    const double* row = side < 2 ? rowX : rowY;
    const double sign = (side & 1) ? -1.0 : 1.0;
    double plane[4];
    for (int i = 0; i < 4; ++i) plane[i] = rowW[i] + sign * row[i];
    const double length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    if (!(length > 0.0)) continue;
    const double distance =
        (plane[0] * centre.x + plane[1] * centre.y + plane[2] * centre.z + plane[3]) / length;
    if (distance < -radius) return true;
  }
  return false;
}

// As TriangleClusters decides it: no corner in the sphere with a normal in the cone can face the
// side GL keeps.
bool CertainlyCulled(const LodCluster& c, const scene::Vec3& eye, CulledSide culled) {
  if (culled == CulledSide::None || !c.coneUsable) return false;
  const scene::Vec3 axis = culled == CulledSide::Back ? c.axis : c.axis * -1.0;
  const scene::Vec3 d = c.centre - eye;
  const double along = scene::Dot(d, axis);
  const double across = scene::Length(scene::Cross(d, axis));
  const double margin = 1e-4 * (scene::Length(d) + c.radius);
  return along * c.cosSpread - across * c.sinSpread > c.radius + margin;
}

}  // namespace

ClusterLod::ClusterLod(std::shared_ptr<const scene::Mesh> mesh, std::vector<float> positions,
                       LodConfig config)
    : m_mesh(std::move(mesh)), m_config(config) {
  m_config.trianglesPerCluster = std::max<std::size_t>(1, m_config.trianglesPerCluster);
  m_config.clustersPerChunk = std::max<std::size_t>(1, m_config.clustersPerChunk);
  m_trianglesPerChunk = m_config.trianglesPerCluster * m_config.clustersPerChunk;
  const std::size_t triangles = m_mesh->TriangleCount();
  m_chunks.resize((triangles + m_trianglesPerChunk - 1) / m_trianglesPerChunk);
  const auto all = std::make_shared<const std::vector<float>>(std::move(positions));
  for (std::size_t c = 0; c < m_chunks.size(); ++c) {
    Job job;
    job.chunk = c;
    job.stamp = m_chunks[c].stamp;
    job.all = all;
    Queue(std::move(job));
  }
  const int workers = WorkerCount(m_config.threads);
  for (int i = 0; i < workers; ++i) m_threads.emplace_back([this] { Work(); });
}

ClusterLod::~ClusterLod() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_jobs.clear();
  }
  m_wake.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

std::size_t ClusterLod::ChunkTriangles(std::size_t chunk) const {
  return std::min(m_trianglesPerChunk, m_mesh->TriangleCount() - ChunkFirstTriangle(chunk));
}

void ClusterLod::Queue(Job job) {
  m_chunks[job.chunk].queued = true;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_wake.notify_one();
}

void ClusterLod::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
      if (m_stop) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    Done done{job.chunk, job.stamp, {}};
    try {
      done.built = Build(job);
    } catch (const std::exception&) {
      // Out of memory for a chunk's levels: it stays at full detail (an empty build is not taken).
      done.built = LodChunk{};
    }
    job = Job{};  // the first build's positions go with its last chunk
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done.push_back(std::move(done));
  }
}

std::vector<ClusterLod::Done> ClusterLod::TakeDone() {
  std::vector<Done> done;
  std::lock_guard<std::mutex> lock(m_mutex);
  done.swap(m_done);
  return done;
}

LodChunk ClusterLod::Build(const Job& job) const {
  // The chunk's points, numbered in their global order, and its corners in those numbers. The
  // mesh's topology never changes, so reading it here while the event thread moves points is safe.
  const scene::TriangleList list = m_mesh->Triangles();
  const std::size_t first = ChunkFirstTriangle(job.chunk);
  const std::size_t count = ChunkTriangles(job.chunk);
  std::uint32_t low = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t high = 0;
  for (std::size_t t = first; t < first + count; ++t) {
    for (int k = 0; k < 3; ++k) {
      const auto v = static_cast<std::uint32_t>(list.Corners(t)[k]);
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> local(static_cast<std::size_t>(high - low) + 1, kAbsent);
  for (std::size_t t = first; t < first + count; ++t) {
    for (int k = 0; k < 3; ++k) local[static_cast<std::uint32_t>(list.Corners(t)[k]) - low] = 0;
  }
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < local.size(); ++i) {
    if (local[i] == kAbsent) continue;
    local[i] = static_cast<std::uint32_t>(points.size());
    points.push_back(low + static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> corners(count * 3);
  for (std::size_t t = 0; t < count; ++t) {
    for (int k = 0; k < 3; ++k) {
      corners[t * 3 + k] = local[static_cast<std::uint32_t>(list.Corners(first + t)[k]) - low];
    }
  }
  std::vector<float> gathered;
  const float* positions = job.gathered.data();
  if (job.all) {
    gathered.resize(points.size() * 3);
    for (std::size_t i = 0; i < points.size(); ++i) {
      std::copy_n(&(*job.all)[static_cast<std::size_t>(points[i]) * 3], 3, &gathered[i * 3]);
    }
    positions = gathered.data();
  }
  return BuildLodChunk(corners.data(), count, positions, points.data(), points.size(), m_config, m_stop);
}

void ClusterLod::Mark(std::size_t chunk) {
  Chunk& c = m_chunks[chunk];
  ++c.stamp;
  if (c.ready) --m_readyCount;
  c.ready = false;
}

void ClusterLod::MarkChanged(const std::vector<std::int32_t>& triangles) {
  std::size_t last = std::numeric_limits<std::size_t>::max();
  for (const std::int32_t t : triangles) {
    const std::size_t chunk = static_cast<std::size_t>(t) / m_trianglesPerChunk;
    // A brush lists its triangles mostly in order: most repeats are the last chunk's.
    if (chunk != last) Mark(chunk);
    last = chunk;
  }
}

void ClusterLod::MarkAllChanged() {
  for (std::size_t c = 0; c < m_chunks.size(); ++c) Mark(c);
}

void ClusterLod::RebuildChanged(const std::vector<float>& positions) {
  for (std::size_t c = 0; c < m_chunks.size(); ++c) {
    Chunk& chunk = m_chunks[c];
    // A chunk still at its first build has no list of points yet: it is rebuilt once that is back.
    if (chunk.ready || chunk.queued || chunk.points.empty()) continue;
    Job job;
    job.chunk = c;
    job.stamp = chunk.stamp;
    job.gathered.resize(chunk.points.size() * 3);
    for (std::size_t i = 0; i < chunk.points.size(); ++i) {
      std::copy_n(&positions[static_cast<std::size_t>(chunk.points[i]) * 3], 3, &job.gathered[i * 3]);
    }
    Queue(std::move(job));
  }
}

void ClusterLod::Select(const scene::Mat4& modelViewProjection, const scene::Vec3& eyeInModel,
                        double pixelsPerUnit, CulledSide culled, bool flat,
                        std::vector<std::size_t>& wholeChunks, std::vector<LodRun>& runs) const {
  const double pixelsPerTriangle = flat ? m_config.flatPixelsPerTriangle : m_config.pixelsPerTriangle;
  wholeChunks.clear();
  runs.clear();
  for (std::size_t c = 0; c < m_chunks.size(); ++c) {
    const Chunk& chunk = m_chunks[c];
    if (!chunk.ready) {
      wholeChunks.push_back(c);
      continue;
    }
    const std::size_t mark = runs.size();
    bool whole = false;
    for (const LodCluster& cluster : chunk.clusters) {
      if (OutsideView(modelViewProjection, cluster.centre, cluster.radius)) continue;
      if (CertainlyCulled(cluster, eyeInModel, culled)) continue;
      const double distance = scene::Length(cluster.centre - eyeInModel) - cluster.radius;
      // The coarsest level within the error whose triangles are about a pixel; the finest level
      // when none is that small (unless flat), as long as it is within the error; else full
      // detail.
      int level = -1;
      if (distance > 0.0) {
        const double scale = pixelsPerUnit / distance;
        const double projectedArea = cluster.area * scale * scale;
        for (int l = 0; l < cluster.levels; ++l) {
          if (cluster.error[l] * scale > m_config.pixelError) break;
          const double triangles = std::max<double>(1.0, cluster.count[l] / 3.0);
          if (projectedArea / triangles > pixelsPerTriangle) {
            // Flat shading shows each facet: none larger than it may be.
            if (level < 0 && !flat) level = l;
            break;
          }
          level = l;
        }
      }
      if (level < 0) {
        whole = true;
        break;
      }
      const IndexRun run{cluster.first[level], cluster.count[level]};
      if (runs.size() > mark && runs.back().run.firstIndex + runs.back().run.indexCount == run.firstIndex) {
        runs.back().run.indexCount += run.indexCount;
      } else {
        runs.push_back({c, run});
      }
    }
    if (whole) {
      runs.resize(mark);
      wholeChunks.push_back(c);
    }
  }
}

}  // namespace runtime
