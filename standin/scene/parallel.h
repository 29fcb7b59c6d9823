// Work spread over the machine's cores by a team of helper threads (parallel.cpp), falling back to
// plain loops when the work is too small to be worth waking other threads for.
//
// Not OpenMP's parallel loops: each of those ends at a barrier that waits for every thread of the
// team, and on a machine whose cores were taken by other programs (a build, a render, the GL
// driver's own threads) a large dab waited there for threads the system had not run yet: 100 ms
// instead of 1.3. Here the calling thread waits only for work a helper has begun.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "scene_export.h"

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace scene {

// Loops of fewer iterations than this run on the calling thread.
constexpr std::int64_t kParallelGrain = 65536;

// The team: the calling thread and TeamSize() - 1 helpers, started once and kept. Teams are never
// sized to the work; a loop hands each thread at least a grain of iterations instead, and threads
// beyond the work find none to claim.
//
// A quarter of the cores (at least two) is left to threads that are not ours, the host's drawing
// above all: a team waiting on every core after a dab starved the software GL driver, which
// draws on a thread per core, and a large dab's next frame took 70% longer. A size the user
// sets (OMP_NUM_THREADS, as for OpenMP programs) is taken as given.
DABWRIGHT_SCENE_API int TeamSize();

// The first exception thrown by the iterations a team shares, thrown again on the calling thread
// once the team is done. One left to escape an iteration on a thread of the team would end the
// process: a mesh too large for the memory left would abort the program rather than be reported.
// An exception ends the share of the loop it was thrown from; the other shares still run.
class ParallelErrors {
 public:
  template <class Work>
  void Run(Work&& work) noexcept {
    try {
      work();
    } catch (...) {
      if (!m_taken.exchange(true, std::memory_order_relaxed)) m_error = std::current_exception();
    }
  }
  // Once the team has finished (a helper's report of a finished share orders its write above
  // before the caller's reading here).
  void Rethrow() const {
    if (m_error) std::rethrow_exception(m_error);
  }

 private:
  std::atomic<bool> m_taken{false};
  std::exception_ptr m_error;
};

// The grain for a loop of count iterations that should spread over every thread once it reaches
// threshold, each thread then taking at least share: a grain as large as the threshold would
// leave most threads idle on a loop just past it. Below the threshold the loop stays on this thread.
inline std::int64_t ShareOnceReaching(std::size_t count, std::int64_t threshold, std::int64_t share) {
  return static_cast<std::int64_t>(count) >= threshold ? share : std::numeric_limits<std::int64_t>::max();
}

namespace detail {

// Work on one share of a loop: the loop's context, who runs it (0 for the calling thread, 1 to
// TeamSize() - 1 for the helpers) and which share. It must not throw.
using ChunkWork = void (*)(void* context, int participant, std::int64_t chunk);

// Runs work for every chunk in [0, chunks) on the calling thread and whichever helpers are free,
// and returns once all have run. The calling thread never waits for a helper that has not begun
// a chunk: on a machine whose cores are taken by other programs, it does the helpers' shares
// itself rather than wait for them to get a core. A call made while the helpers are at another
// call's work (from another thread, or from inside a chunk) runs its chunks on the calling thread.
DABWRIGHT_SCENE_API void RunChunks(std::int64_t chunks, ChunkWork work, void* context);

// Shares are claimed one at a time, several per thread, so that a thread that starts late or is
// interrupted leaves most of its part to the others.
constexpr std::int64_t kSharesPerThread = 4;
// Shares of one loop at most (RunChunks runs more on the calling thread alone).
constexpr std::int64_t kMostShares = 0xFFFF;

// Runs run(participant, begin, end) over [0, count) in shares of at least grain iterations (of
// one when single, unless there are more than kMostShares), then throws the first exception any
// share threw.
template <class Run>
void ShareOut(std::int64_t count, std::int64_t grain, bool single, Run&& run) {
  const std::int64_t threads = TeamSize();
  const std::int64_t size = std::max(
      single ? 1 : std::max(grain, (count + kSharesPerThread * threads - 1) / (kSharesPerThread * threads)),
      (count + kMostShares - 1) / kMostShares);
  const std::int64_t chunks = (count + size - 1) / size;
  ParallelErrors errors;
  struct Context {
    Run& run;
    ParallelErrors& errors;
    std::int64_t count, size;
  } context{run, errors, count, size};
  RunChunks(
      chunks,
      [](void* c, int participant, std::int64_t chunk) {
        Context& share = *static_cast<Context*>(c);
        share.errors.Run([&] {
          const std::int64_t begin = chunk * share.size;
          share.run(participant, begin, std::min(share.count, begin + share.size));
        });
      },
      &context);
  errors.Rethrow();
}

}  // namespace detail

// Calls body(i) for every i in [0, count), on several threads when count reaches grain. The body
// must touch nothing another iteration writes; should it throw, the first exception is thrown here
// (when shared out, once the other shares have run).
template <class Body>
void ParallelFor(std::int64_t count, Body&& body, std::int64_t grain = kParallelGrain) {
  if (count >= grain && count > 1 && TeamSize() > 1) {
    detail::ShareOut(count, std::max<std::int64_t>(grain, 1), false,
                     [&](int, std::int64_t begin, std::int64_t end) {
                       for (std::int64_t i = begin; i < end; ++i) body(i);
                     });
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) body(i);
}

// Calls body(i) for every i in [0, count) on several threads, handing the iterations out one at a
// time as threads come free: for a few iterations of very different cost. The body must touch
// nothing another iteration writes; exceptions are as for ParallelFor.
template <class Body>
void ParallelForUneven(std::int64_t count, Body&& body) {
  if (count > 1 && TeamSize() > 1) {
    detail::ShareOut(count, 1, true, [&](int, std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) body(i);
    });
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) body(i);
}

// Calls run(participant, begin, end) over [0, count) in shares of at least grain iterations, on
// several threads when count reaches grain, else once on this thread with participant 0: for
// loops that keep state per thread (participant is in [0, TeamSize()), and no two shares of one
// participant run at once). Exceptions are as for ParallelFor.
template <class Run>
void ParallelShares(std::int64_t count, std::int64_t grain, Run&& run) {
  if (count >= grain && count > 1 && TeamSize() > 1) {
    detail::ShareOut(count, std::max<std::int64_t>(grain, 1), false, run);
    return;
  }
  if (count > 0) run(0, std::int64_t{0}, count);
}

// Calls body(i, list) for every i in [0, count), on several threads when count reaches grain,
// each thread appending to a list of its own; then appends the lists to out, thread by thread.
// Iterations are dealt out in shares of at least grain, or one at a time when uneven is true (for
// iterations of very different cost); either way the order of out is not fixed. Concurrent
// iterations must touch nothing another one writes; exceptions are as for ParallelFor.
template <class T, class Body>
void ParallelCollect(std::int64_t count, std::vector<T>& out, Body&& body,
                     std::int64_t grain = kParallelGrain, bool uneven = false) {
  const int team = TeamSize();
  if (count >= grain && count > 1 && team > 1) {
    // A cache line each: threads growing lists side by side would fight over the line.
    struct alignas(64) List {
      std::vector<T> items;
    };
    std::vector<List> lists(static_cast<std::size_t>(team));
    detail::ShareOut(count, std::max<std::int64_t>(grain, 1), uneven,
                     [&](int participant, std::int64_t begin, std::int64_t end) {
                       std::vector<T>& mine = lists[static_cast<std::size_t>(participant)].items;
                       for (std::int64_t i = begin; i < end; ++i) body(i, mine);
                     });
    std::size_t total = out.size();
    for (const List& list : lists) total += list.items.size();
    out.reserve(total);
    for (const List& list : lists) out.insert(out.end(), list.items.begin(), list.items.end());
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) body(i, out);
}

// Marks a walk sets to visit each item once: PlainMarks on one thread, SharedMarks on several at
// once (where kMarksCanBeShared; elsewhere such walks stay on one thread). Claim sets mark to
// value and is true when it was not value already: of threads claiming one mark at once,
// exactly one gets true.
#if defined(__GNUC__)
constexpr bool kMarksCanBeShared = true;
#else
constexpr bool kMarksCanBeShared = false;
#endif

// A mark is any unsigned integer type; marks of 16 bits halve the table of a million items.
struct PlainMarks {
  template <class Mark>
  static bool Claim(Mark& mark, std::common_type_t<Mark> value) {
    if (mark == value) return false;
    mark = value;
    return true;
  }
  // Adds one to counter and gives the value it had.
  static std::int32_t Increment(std::int32_t& counter) { return counter++; }
};

#if defined(__GNUC__)
struct SharedMarks {
  template <class Mark>
  static bool Claim(Mark& mark, std::common_type_t<Mark> value) {
    if (__atomic_load_n(&mark, __ATOMIC_RELAXED) == value) return false;
    return __atomic_exchange_n(&mark, value, __ATOMIC_RELAXED) != value;
  }
  static std::int32_t Increment(std::int32_t& counter) {
    return __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED);
  }
};
#else
using SharedMarks = PlainMarks;
#endif

// Runs body once with a team of OpenMP threads ready to take the tasks RunTask hands out: for
// recursive work at load time (the hierarchy's build), whose tasks spawn tasks. The body must not
// throw.
template <class Body>
void RunParallelRegion(Body&& body) {
#if defined(_OPENMP)
#pragma omp parallel num_threads(TeamSize())
#pragma omp single
  body();
#else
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

}  // namespace scene
