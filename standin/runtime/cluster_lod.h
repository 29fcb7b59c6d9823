// ClusterLod: a mesh's level of detail for frames drawn while the camera moves. The triangles are
// cut into chunks of consecutive triangles (a chunk at full detail is a run of the mesh's own index
// buffer), each chunk into spatially compact clusters, and each cluster simplified to a few coarser
// levels with its border kept, so that any mix of levels and full chunks meets without cracks. A
// frame picks per cluster the coarsest level whose error and triangles stay about a pixel on
// screen, or draws the cluster's chunk whole.
//
// Chunks are built on worker threads of its own (the thread team serves one caller at a time: a
// build holding it for seconds would leave every dab on the event thread alone). A chunk whose
// triangles change is drawn whole until RebuildChanged has rebuilt it from the new positions.
// Everything but the workers runs on the caller's (event) thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mesh.h"
#include "triangle_clusters.h"
#include "vec3.h"

namespace runtime {

struct LodConfig {
  // Triangles per cluster: larger ones simplify further (their kept border is a smaller share).
  std::size_t trianglesPerCluster = 16384;
  // Clusters per chunk: the run drawn whole when one of them needs full detail.
  std::size_t clustersPerChunk = 16;
  // The largest simplification error a level may show, and the largest mean area of its
  // triangles, both in pixels.
  double pixelError = 1.0;
  double pixelsPerTriangle = 8.0;
  // Flat shading shows every facet: its triangles are kept smaller, and a cluster whose finest
  // level is coarser than this is drawn at full detail.
  double flatPixelsPerTriangle = 1.0;
  // Meshes with fewer triangles are always drawn whole.
  std::size_t minimumTriangles = 65536;
  // Worker threads (0: a quarter of the cores, at least one, at most four).
  int threads = 0;
};

// One cluster's levels, coarser ones after finer ones.
constexpr int kMostLodLevels = 5;
struct LodCluster {
  scene::Vec3 centre;
  double radius = 0.0;
  double area = 0.0;  // of its triangles at full detail
  scene::Vec3 axis;   // normal cone, as TriangleClusters keeps it
  double sinSpread = 1.0;
  double cosSpread = 0.0;
  bool coneUsable = false;
  int levels = 0;
  std::uint32_t first[kMostLodLevels] = {};  // indices into the chunk's index list
  std::uint32_t count[kMostLodLevels] = {};
  float error[kMostLodLevels] = {};  // in the mesh's units
};

// What one chunk's build made: the chunk's points (global), its clusters, and the coarse levels'
// indices (global points) they point into.
struct LodChunk {
  std::vector<std::uint32_t> points;
  std::vector<LodCluster> clusters;
  std::vector<std::uint32_t> indices;
};

// True where a build can simplify (the platform has the library); elsewhere ClusterLod never
// becomes ready and every frame draws full detail.
bool LodBuildAvailable();

// Builds one chunk: triangleCount triangles of corners given as local points (indices into
// positions, x, y, z floats, and points, their global numbers). Checks cancel between clusters
// and returns what it has when it is set.
LodChunk BuildLodChunk(const std::uint32_t* localCorners, std::size_t triangleCount, const float* positions,
                       const std::uint32_t* points, std::size_t pointCount, const LodConfig& config,
                       const std::atomic<bool>& cancel);

// A run of one chunk's coarse indices to draw.
struct LodRun {
  std::size_t chunk = 0;
  IndexRun run;
};

class ClusterLod {
 public:
  // Starts building every chunk from positions (x, y, z floats per point, taken over).
  ClusterLod(std::shared_ptr<const scene::Mesh> mesh, std::vector<float> positions, LodConfig config);
  // Stops the workers (a chunk being built stops at its next cluster).
  ~ClusterLod();
  ClusterLod(const ClusterLod&) = delete;
  ClusterLod& operator=(const ClusterLod&) = delete;

  std::size_t ChunkCount() const { return m_chunks.size(); }
  // The chunk's triangles: [first, first + count) of the mesh's.
  std::size_t ChunkFirstTriangle(std::size_t chunk) const { return chunk * m_trianglesPerChunk; }
  std::size_t ChunkTriangles(std::size_t chunk) const;

  // The triangles moved: their chunks are drawn whole until rebuilt.
  void MarkChanged(const std::vector<std::int32_t>& triangles);
  void MarkAllChanged();
  // Queues the rebuild of every changed chunk not being built, from positions as they are now
  // (copies only those chunks' points).
  void RebuildChanged(const std::vector<float>& positions);

  // Takes the chunks finished since the last call: calls upload(chunk, indices) for each whose
  // coarse indices are new; those that changed while being built stay changed.
  template <class Upload>
  void TakeFinished(Upload&& upload);

  // Chunks whose levels can be drawn, and chunks changed or not yet built.
  std::size_t ReadyChunks() const { return m_readyCount; }
  std::size_t PendingChunks() const { return m_chunks.size() - m_readyCount; }

  // For a view (modelViewProjection maps the mesh's space to clip space, eyeInModel is the eye in
  // it, pixelsPerUnit the pixels one unit spans at unit distance): the chunks to draw whole, in
  // order, and the coarse runs of the others (for flat shading when flat). Clusters certainly
  // culled or outside the view are left out.
  void Select(const scene::Mat4& modelViewProjection, const scene::Vec3& eyeInModel, double pixelsPerUnit,
              CulledSide culled, bool flat, std::vector<std::size_t>& wholeChunks,
              std::vector<LodRun>& runs) const;

 private:
  struct Job {
    std::size_t chunk = 0;
    std::uint64_t stamp = 0;
    std::shared_ptr<const std::vector<float>> all;  // every point's position (first build)
    std::vector<float> gathered;                    // the chunk's points' positions (rebuild)
  };
  struct Done {
    std::size_t chunk = 0;
    std::uint64_t stamp = 0;
    LodChunk built;
  };
  struct Chunk {
    std::uint64_t stamp = 1;  // raised by every change
    std::uint64_t builtStamp = 0;
    bool queued = false;
    bool ready = false;  // built at the current stamp
    std::vector<std::uint32_t> points;
    std::vector<LodCluster> clusters;
  };
  void Queue(Job job);
  void Work();
  LodChunk Build(const Job& job) const;
  void Mark(std::size_t chunk);
  // Under m_mutex: what workers finished.
  std::vector<Done> TakeDone();

  std::shared_ptr<const scene::Mesh> m_mesh;
  LodConfig m_config;
  std::size_t m_trianglesPerChunk = 0;
  std::vector<Chunk> m_chunks;
  std::size_t m_readyCount = 0;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Job> m_jobs;
  std::vector<Done> m_done;
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

template <class Upload>
void ClusterLod::TakeFinished(Upload&& upload) {
  for (Done& done : TakeDone()) {
    Chunk& chunk = m_chunks[done.chunk];
    chunk.queued = false;
    if (chunk.points.empty()) chunk.points = std::move(done.built.points);
    // Changed meanwhile (built again later), or stopped short.
    if (done.stamp != chunk.stamp || m_stop || done.built.clusters.empty()) continue;
    upload(done.chunk, done.built.indices);
    chunk.clusters = std::move(done.built.clusters);
    chunk.builtStamp = done.stamp;
    if (!chunk.ready) ++m_readyCount;
    chunk.ready = true;
  }
}

}  // namespace runtime
