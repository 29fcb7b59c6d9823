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

struct TeamTuning {
  // ---- the team itself (parallel.cpp)
  // Chunks a loop is cut into per thread, claimed one at a time, so that a thread that starts
  // late or is interrupted leaves most of its part to the others. With one chunk a thread, a
  // large dab on a machine whose cores were taken waited for the slowest (about 100 ms instead
  // of 4 ms, BM_DragStepLargeBusyMachine); four cost an idle machine nothing measurable.
  std::int64_t chunksPerThread = 4;
  // How long a helper looks for the next loop before it sleeps. Long enough to cover the gaps
  // between the loops of one dab (the tool's own loops among them: at most about 0.3 ms on the
  // large dab), short enough that a slow stroke's helpers sleep between steps: a step every
  // 0.1 s for 5 s (BM_SlowStrokeCpu, large brush) cost 0.76 core-seconds on six cores and 1.9
  // on fifteen with 3 ms; 0.35 ms gives the figures in the bench's note with no large dab slower.
  std::chrono::microseconds helperSpin{350};
  // The caller's waits for chunks others claimed spin this many times before yielding its core
  // (to a helper preempted in the middle of a chunk, say): about 10 us, longer than most chunks.
  int callerSpinsBeforeYield = 4096;

  // ---- loops (each user names its entry)
  // Loops with no measurement of their own (the mesh's build, the huge-page prefault, the OBJ
  // writer's formatting): 65536 iterations of a few ns each are about 0.1 ms, far above the cost
  // of waking the team (some us).
  LoopGrain loop{65536};
  // A move's walks over the moved points and their polygons, and its normals (mesh.cpp), on
  // several threads from 2048 moved points, each thread taking at least 256 (a few us of walk):
  // chosen with the large dab's other entries below; a 300-point dab stays on one thread.
  LoopGrain movedPoints{2048, 256};
  // The radius query's results (their distances and the SDK's locations): BM_DragStepLarge
  // Push/Smooth 1.53/1.72 -> 1.16/1.40 ms with the move's entry above and the refit's below.
  LoopGrain queryResults{4096, 512};
  LoopGrain locations{4096, 512};
  // The hierarchy's refit (triangle_bvh.cpp): nodes holding touched leaves refitted on several
  // threads from 512, each thread taking at least 64 (about 20 us of work; 512 a thread left
  // most of them idle), and a move's touched triangles mapped to their nodes on several threads
  // from 8192 (shares as large as the threshold sent a dab of 20,000 triangles to three
  // threads): the large dab 1.16/1.40 -> 1.07-1.13/1.31 ms.
  LoopGrain refitNodes{512, 64};
  LoopGrain refitTriangles{8192, 1024};
  // The renderer's changed points, whose triangles are found and vertices staged on several
  // threads (the large dab's frame upload about 1.35 -> 0.8 ms), and the clusters' stale
  // clusters and groups recomputed so (BM_DabToFrameLarge/1M 12.5 -> 11.6 ms).
  LoopGrain changedPoints{2048, 256};
  LoopGrain staleClusters{256, 32};
  LoopGrain staleGroups{32, 4};
  // The radius query's distance sort sorts its buckets on several threads, in 64 runs, from this
  // many results: the large dab 7-10% faster than sorting them all on the calling thread
  // (Push 902 against 1,002 and 862 against 922 us, two sets of six rounds).
  std::int64_t bucketSortResults = 4096;
  // The OBJ writer reads moved points' numbers again from the file's text on several threads
  // from this many points (BM_FormatObj/1M 10% moved 18 -> 21 ms against keeping a copy).
  LoopGrain objReread{65536};
  // A file is parsed in pieces on every core from this size (a million-point file read in half
  // the time, a ten-thousand-point one, its lines checked against the writer's, in three
  // quarters), each piece at least the second: smaller ones cost more to start than they parse.
  std::size_t objPieceParseBytes = std::size_t{1} << 18;
  std::size_t objSmallestPieceBytes = std::size_t{1} << 17;
  // The hierarchy's build (triangle_bvh_build.cpp): the items made in 64 pieces (a piece of a
  // 2M-triangle build about 0.3 ms), the leaves' points listed 1024 nodes at a time (about 50 us).
  std::int64_t bvhItemPieces = 64;
  LoopGrain bvhLeafNodes{1024};
  // Subtrees per thread the build's top levels are split into before the threads build them
  // whole, largest first: enough that the last ones to finish are small.
  std::int64_t bvhSubtreesPerThread = 4;
};

inline constexpr TeamTuning kTuning{};

}  // namespace scene
