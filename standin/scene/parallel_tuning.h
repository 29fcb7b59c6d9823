// When the stand-in's loops go to the thread team and how finely they are cut, and how long the
// team's threads wait before they sleep: every grain and threshold in one place, each beside the
// measurement that set it. Figures are dabwright_bench's on the 15-core build machine (the large
// dab: BM_DragStepLarge, about 9.5k points under the brush on a 1M-point icosphere) unless a
// line says otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace scene {

// A loop of fewer than threshold iterations runs on the calling thread; from threshold on it is
// shared out, each thread taking at least grain iterations at a time. (A grain as large as the
// threshold would leave most threads idle on a loop just past it.) One number is both.
struct LoopGrain {
  constexpr LoopGrain(std::int64_t thresholdAndGrain)
      : threshold(thresholdAndGrain), grain(thresholdAndGrain) {}
  constexpr LoopGrain(std::int64_t threshold_, std::int64_t grain_) : threshold(threshold_), grain(grain_) {}
  std::int64_t threshold;
  std::int64_t grain;
};

// A loop cut into parts of at least leastPerPart items, at most mostParts of them, the parts
// shared out among the team (one part: the calling thread alone).
struct PartSplit {
  std::size_t leastPerPart;
  std::size_t mostParts;
};

struct TeamTuning {
  // ---- the team itself (parallel.cpp)
  // Chunks a loop is cut into per thread, claimed one at a time, so that a thread that starts
  // late or is interrupted leaves most of its part to the others. Set with the team itself,
  // which took a large dab on a machine whose cores were all taken from about 100 ms (OpenMP's
  // loops) to 4 ms, and a large dab's frame on an idle machine a tenth faster; not measured apart.
  std::int64_t chunksPerThread = 4;
  // How long a helper looks for the next loop before it sleeps, and how many helpers look for
  // longer (the first few), so that a loop after one of a dab's longer gaps (the tool's own loops
  // come between the stand-in's) starts on several threads at once while the others wake.
  // A slow stroke (BM_SlowStrokeCpu: large brush, a step every 0.1 s for 5 s) cost 2.28
  // core-seconds on all 15 cores and 0.76 on six (taskset -c 0-5) with every helper looking for
  // 3 ms; 1.19 and 0.42 at 0.7 ms; 0.74 and 0.32 at 0.35 ms; 0.58 and 0.50 with three helpers at
  // 2 ms and the rest at 0.35 ms. Every helper at 0.1 ms made the large dab 20-60% slower
  // (BM_DragStepLarge, six cores); at 0.35 ms 8% (Push) and 15% (Smooth) on a busy machine,
  // medians of eight alternating runs; three at 2 ms: 1.01 and 0.97 of the 3 ms team's
  // times (medians of six alternating runs).
  std::chrono::microseconds helperSpin{350};
  int readyHelpers = 3;
  std::chrono::microseconds readyHelperSpin{2000};
  // A helper that finds it was not run for this long between two looks for work (or a caller
  // that waited about as long for a helper's chunk) knows the machine's cores are all taken; for
  // coresTakenFor after that the helpers yield their core at every look, so that they do not hold
  // one the caller, or another program, could use. Without it, on this shared machine (load
  // about 19 on 15 cores) the large dab took 2.9 ms against 1.7 (Push, six cores, medians of
  // eight alternating runs); yielding always cost an idle machine's large dabs a fifth more.
  std::chrono::microseconds helperPreempted{500};
  std::chrono::milliseconds coresTakenFor{200};
  // The caller's waits for chunks others claimed spin this many times (some tens of us) before
  // yielding its core, to a helper preempted in the middle of a chunk, say. Kept from the team's
  // first version, not measured apart: a chunk is meant to take about that long.
  int callerSpinsBeforeYield = 4096;

  // ---- loops (each user names its entry)
  // Loops with no measurement of their own (the mesh's build, the huge-page prefault, the OBJ
  // writer's formatting): an estimate, not a measurement: 65536 iterations of a few ns each are
  // about 0.1 ms, far above the cost of waking the team.
  LoopGrain loop{65536};
  // A move's check and writes, its walks over the moved points and their polygons, and its
  // normals (mesh_move.cpp), on several threads from 2048 moved points, each thread taking at
  // least 256: chosen with the large dab's other entries below, not measured apart; a 300-point
  // dab stays on one thread.
  LoopGrain movedPoints{2048, 256};
  // The radius query's results (their distances and the SDK's locations): BM_DragStepLarge
  // Push/Smooth 1.53/1.72 -> 1.16/1.40 ms with the move's entry above and the refit's below.
  // A query after one that found this many walks, sorts and fills on the team (a small dab's
  // stays on its thread). The team's walk and sort against one thread's, 1M-point icosphere, six
  // cores (taskset -c 0-5) of the busy shared machine: 446 results 14.3 against 9.0 us, 882
  // 19.1/17.5, 1,780 27.5/34.0, 3,580 47.5/67.4, 9,118 82/182; so from 2048 (was 4096).
  LoopGrain queryResults{2048, 512};
  LoopGrain locations{4096, 512};
  // The hierarchy's refit (triangle_bvh.cpp): nodes holding touched leaves refitted on several
  // threads from 512, each thread taking at least 64 (about 20 us of work; 512 a thread left
  // most of them idle): the large dab 1.16/1.40 -> 1.07-1.13/1.31 ms. A large move's leaves go
  // to the team in shares of this grain too, beside its normals (mesh_move.cpp).
  LoopGrain refitNodes{512, 64};
  // The renderer's changed points, whose triangles are found and vertices staged on several
  // threads (the large dab's frame upload about 1.35 -> 0.8 ms), and the clusters' stale
  // clusters and groups recomputed so (BM_DabToFrameLarge/1M 12.5 -> 11.6 ms).
  LoopGrain changedPoints{2048, 256};
  LoopGrain staleClusters{256, 32};
  LoopGrain staleGroups{32, 4};
  // The renderer's cluster parts (triangle_clusters.cpp). A dab's changed triangles projected to
  // their screen rectangle, before and after, in parts of at least 1024: set when they were first
  // shared out, with the clusters' entries above (BM_DabToFrameLarge/1M 12.5 -> 11.6 ms), not
  // measured apart. A frame's cluster groups selected in parts of at least 64 groups (2048
  // clusters): a 1M frame's selection then about a quarter of its time, not measured apart. The
  // triangles that can cover a pixel centre listed in parts of at least 16384 (about 0.1 ms of
  // work each), up to 256 so that a ten-million-point frame's 6.8M spread over every thread:
  // chosen with the listing, not measured apart (BM_DabToFrame/10M lists about 270k in 17 parts).
  PartSplit projectedTriangles{1024, 64};
  PartSplit selectedGroups{64, 64};
  PartSplit coveringTriangles{16384, 256};
  // The radius query's distance sort sorts its buckets on several threads, in 64 runs, from this
  // many results: the large dab 7-10% faster than sorting them all on the calling thread
  // (Push 902 against 1,002 and 862 against 922 us, two sets of six rounds).
  std::int64_t bucketSortResults = 4096;
  // The OBJ writer reads moved points' numbers again from the file's text on several threads
  // from this many points: set when it began to (BM_FormatObj/1M, 10% moved, 18 -> 21 ms against
  // keeping a copy of every position); the threshold itself not measured apart.
  LoopGrain objReread{65536};
  // A file is parsed in pieces on every core from this size (a million-point file read in half
  // the time, a ten-thousand-point one, its lines checked against the writer's, in three
  // quarters), each piece at least the second: smaller ones cost more to start than they parse.
  std::size_t objPieceParseBytes = std::size_t{1} << 18;
  std::size_t objSmallestPieceBytes = std::size_t{1} << 17;
  // The hierarchy's build (triangle_bvh_build.cpp): the items made in 64 pieces, the leaves'
  // points listed 1024 nodes at a time; kept from the OpenMP build, not measured apart.
  std::int64_t bvhItemPieces = 64;
  LoopGrain bvhLeafNodes{1024};
  // The SDK's first views of a mesh's positions and normals (mesh_handle.cpp), made and filled a
  // block of 1,024 vectors at a time: on several threads from 64 blocks (as many vectors as the
  // plain loops' threshold), at least 16 blocks a thread: the runner's tool start on a 10M-point
  // file 400 -> 210-230 ms (taskset -c 0-5, busy machine); the grain itself not measured apart.
  LoopGrain sdkViewBlocks{64, 16};
  // Subtrees per thread the build's top levels are split into before the threads build them
  // whole, largest first. BM_MeshBuild/100k on six cores, two runs: 1 a thread 50/48 ms, 2 57/49,
  // 4 40/35, 8 36/37, 16 42/42 (the 1M build too noisy on the shared machine to tell).
  std::int64_t bvhSubtreesPerThread = 4;
};

inline constexpr TeamTuning kTuning{};

}  // namespace scene
