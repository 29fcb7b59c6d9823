// Work spread over the machine's cores with OpenMP, falling back to plain loops when the build
// has no OpenMP or the work is too small to be worth waking other threads for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace scene {

#if defined(_OPENMP)
// Lets the OpenMP runtime size each team to the cores the system's load leaves free: a team
// member waiting for a busy core stalls the whole loop, which costs a dab far more than it saves.
inline void UseIdleCoresOnly() { omp_set_dynamic(1); }
#endif

// Loops of fewer iterations than this run on the calling thread.
constexpr std::int64_t kParallelGrain = 65536;

// Calls body(i) for every i in [0, count), on several threads when count reaches grain. The
// body must not throw and must touch nothing another iteration writes.
template <class Body>
void ParallelFor(std::int64_t count, Body&& body, std::int64_t grain = kParallelGrain) {
#if defined(_OPENMP)
  if (count >= grain) {
    // One thread per grain of work at most: a team larger than the work needs only waits
    // longer for its slowest member on a busy machine.
    const int threads = static_cast<int>(std::min<std::int64_t>(omp_get_max_threads(), count / grain));
    UseIdleCoresOnly();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (std::int64_t i = 0; i < count; ++i) body(i);
    return;
  }
#else
  (void)grain;
#endif
  for (std::int64_t i = 0; i < count; ++i) body(i);
}

// Runs body once with a team of threads (at most maxThreads when positive) ready to take the
// tasks RunTask hands out.
template <class Body>
void RunParallelRegion(Body&& body, int maxThreads = 0) {
#if defined(_OPENMP)
  const int threads = maxThreads > 0 ? std::min(maxThreads, omp_get_max_threads()) : omp_get_max_threads();
  UseIdleCoresOnly();
#pragma omp parallel num_threads(threads)
#pragma omp single
  body();
#else
  (void)maxThreads;
  body();
#endif
}

// Runs body as a task another thread of the region may take when spawn is true, else at once.
// WaitForTasks waits for the tasks this one spawned. The body must not throw.
template <class Body>
void RunTask(bool spawn, Body body) {
#if defined(_OPENMP)
  if (spawn) {
#pragma omp task firstprivate(body)
    body();
    return;
  }
#else
  (void)spawn;
#endif
  body();
}

inline void WaitForTasks() {
#if defined(_OPENMP)
#pragma omp taskwait
#endif
}

// Sorts [first, last) by less like std::sort (the same result for a strict total order), in
// pieces on several threads when there are at least grain elements.
template <class It, class Less>
void ParallelSort(It first, It last, Less less, std::int64_t grain = kParallelGrain) {
  const std::int64_t n = last - first;
#if defined(_OPENMP)
  if (n >= grain) {
    constexpr int kPieces = 8;
    It bounds[kPieces + 1];
    for (int k = 0; k <= kPieces; ++k) bounds[k] = first + n * k / kPieces;
    RunParallelRegion(
        [&] {
          for (int k = 0; k < kPieces; ++k)
            RunTask(true, [&bounds, &less, k] { std::sort(bounds[k], bounds[k + 1], less); });
          WaitForTasks();
          for (int width = 1; width < kPieces; width *= 2) {
            for (int k = 0; k + width < kPieces; k += 2 * width) {
              const int end = std::min(k + 2 * width, kPieces);
              RunTask(true, [&bounds, &less, k, width, end] {
                std::inplace_merge(bounds[k], bounds[k + width], bounds[end], less);
              });
            }
            WaitForTasks();
          }
        },
        kPieces);
    return;
  }
#else
  (void)grain;
#endif
  (void)n;
  std::sort(first, last, less);
}

}  // namespace scene
