// Work spread over the machine's cores with OpenMP, falling back to plain loops when the build
// has no OpenMP or the work is too small to be worth waking other threads for.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace scene {

// Loops of fewer iterations than this run on the calling thread.
constexpr std::int64_t kParallelGrain = 65536;

// Every region runs with the same team, of TeamSize() threads: the OpenMP runtime ends the
// threads a smaller team leaves out and starts them again for the next larger one, and those
// thread starts (and the freeing of their stacks) cost a large dab more than the work it shares
// out. So teams are never sized to the work; a loop hands each thread at least a grain of
// iterations instead, and threads beyond the work go straight to the closing barrier.
#if defined(_OPENMP)
// A quarter of the cores (at least two) is left to threads that are not ours, the host's drawing
// above all: a team waiting on every core after a dab starved the software GL driver, which
// draws on a thread per core, and a large dab's next frame took 70% longer. A size the user
// sets (OMP_NUM_THREADS) is taken as given.
inline int TeamSize() {
  static const int size = [] {
    if (std::getenv("OMP_NUM_THREADS")) return omp_get_max_threads();
    const int cores = omp_get_num_procs();
    return std::max(1, cores - std::max(2, cores / 4));
  }();
  return size;
}
#endif

// The first exception thrown by the iterations a team shares, thrown again on the calling thread
// once the team is done. One left to escape an iteration on a thread of the team would end the
// process: a mesh too large for the memory left would abort the program rather than be reported.
// The other iterations still run (they never depend on one another).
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
  // Once the team has finished (its closing barrier orders the write above before this).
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

// Calls body(i) for every i in [0, count), on several threads when count reaches grain. The body
// must touch nothing another iteration writes; should it throw, the first exception is thrown here
// once every iteration has run.
template <class Body>
void ParallelFor(std::int64_t count, Body&& body, std::int64_t grain = kParallelGrain) {
#if defined(_OPENMP)
  const int team = TeamSize();
  if (count >= grain && team > 1) {
    const std::int64_t chunk = std::max(grain, (count + team - 1) / team);
    ParallelErrors errors;
#pragma omp parallel for num_threads(team) schedule(static, chunk)
    for (std::int64_t i = 0; i < count; ++i) errors.Run([&] { body(i); });
    errors.Rethrow();
    return;
  }
#else
  (void)grain;
#endif
  for (std::int64_t i = 0; i < count; ++i) body(i);
}

// Calls body(i) for every i in [0, count) on several threads, handing the iterations out one at a
// time as threads come free: for a few iterations of very different cost. The body must touch
// nothing another iteration writes; exceptions are as for ParallelFor.
template <class Body>
void ParallelForUneven(std::int64_t count, Body&& body) {
#if defined(_OPENMP)
  const int team = TeamSize();
  if (count > 1 && team > 1) {
    ParallelErrors errors;
#pragma omp parallel for num_threads(team) schedule(dynamic, 1)
    for (std::int64_t i = 0; i < count; ++i) errors.Run([&] { body(i); });
    errors.Rethrow();
    return;
  }
#endif
  for (std::int64_t i = 0; i < count; ++i) body(i);
}

// Calls body(i, list) for every i in [0, count), on several threads when count reaches grain,
// each thread appending to a list of its own; then appends the lists to out, thread by thread.
// Iterations are dealt out in even ranges, or one at a time as threads come free when uneven
// is true (for iterations of very different cost); either way the order of out is not fixed.
// Concurrent iterations must touch nothing another one writes; exceptions are as for ParallelFor.
template <class T, class Body>
void ParallelCollect(std::int64_t count, std::vector<T>& out, Body&& body,
                     std::int64_t grain = kParallelGrain, bool uneven = false) {
#if defined(_OPENMP)
  const int team = TeamSize();
  if (count >= grain && team > 1) {
    // A cache line each: threads growing lists side by side would fight over the line.
    struct alignas(64) List {
      std::vector<T> items;
    };
    std::vector<List> lists(static_cast<std::size_t>(team));
    ParallelErrors errors;
#pragma omp parallel num_threads(team)
    {
      std::vector<T>& mine = lists[static_cast<std::size_t>(omp_get_thread_num())].items;
      if (uneven) {
#pragma omp for schedule(dynamic, 1) nowait
        for (std::int64_t i = 0; i < count; ++i) errors.Run([&] { body(i, mine); });
      } else {
#pragma omp for schedule(static) nowait
        for (std::int64_t i = 0; i < count; ++i) errors.Run([&] { body(i, mine); });
      }
    }
    errors.Rethrow();
    std::size_t total = out.size();
    for (const List& list : lists) total += list.items.size();
    out.reserve(total);
    for (const List& list : lists) out.insert(out.end(), list.items.begin(), list.items.end());
    return;
  }
#else
  (void)grain;
  (void)uneven;
#endif
  for (std::int64_t i = 0; i < count; ++i) body(i, out);
}

// Marks a walk sets to visit each item once: PlainMarks on one thread, SharedMarks on several at
// once (where kMarksCanBeShared; elsewhere such walks stay on one thread). Claim sets mark to
// value and is true when it was not value already: of threads claiming one mark at once,
// exactly one gets true. SetBits sets the given bits in a byte.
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
  static void SetBits(std::uint8_t& bits, std::uint8_t add) { bits = static_cast<std::uint8_t>(bits | add); }
};

#if defined(__GNUC__)
struct SharedMarks {
  template <class Mark>
  static bool Claim(Mark& mark, std::common_type_t<Mark> value) {
    if (__atomic_load_n(&mark, __ATOMIC_RELAXED) == value) return false;
    return __atomic_exchange_n(&mark, value, __ATOMIC_RELAXED) != value;
  }
  static void SetBits(std::uint8_t& bits, std::uint8_t add) { __atomic_fetch_or(&bits, add, __ATOMIC_RELAXED); }
};
#else
using SharedMarks = PlainMarks;
#endif

// Runs body once with a team of threads ready to take the tasks RunTask hands out.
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
        });
    return;
  }
#else
  (void)grain;
#endif
  (void)n;
  std::sort(first, last, less);
}

}  // namespace scene
