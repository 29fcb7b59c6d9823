// Loops spread over the machine's cores by one team of helper threads (parallel.cpp), falling
// back to plain loops when the work is too small to be worth waking other threads for. Every
// parallel loop of the stand-in, the hierarchy's build included, runs on this team; when loops
// go to it and how finely they are cut is in parallel_tuning.h.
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

#include "parallel_tuning.h"
#include "scene_export.h"

namespace scene {

// The team: the calling thread and TeamSize() - 1 helpers, started once and kept. Teams are never
// sized to the work; a loop hands each thread at least a grain of iterations instead, and threads
// beyond the work find none to claim. Helpers that find no work for a short while sleep
// (kTuning.helperSpin and readyHelperSpin), so an idle program's team takes no CPU.
//
// A quarter of the cores this process may run on (at least two) is left to threads that are not
// ours, the host's drawing above all: a team waiting on every core after a dab starved the
// software GL driver, which draws on a thread per core, and a large dab's next frame took 70%
// longer. A size the user sets in DABWRIGHT_THREADS (a whole number from 1) is taken as given.
DABWRIGHT_SCENE_API int TeamSize();

// How a loop hands out its iterations: in ranges of at least its grain, or one at a time as
// threads come free (for a few iterations of very different cost).
enum class Schedule { kRanges, kOneAtATime };

namespace detail {

// The first exception thrown by the iterations a team shares, thrown again on the calling thread
// once the team is done. One left to escape an iteration on a thread of the team would end the
// process: a mesh too large for the memory left would abort the program rather than be reported.
// An exception ends the chunk of the loop it was thrown from; the other chunks still run.
class FirstException {
 public:
  template <class Work>
  void Run(Work&& work) noexcept {
    try {
      work();
    } catch (...) {
      if (!m_taken.exchange(true, std::memory_order_relaxed)) m_error = std::current_exception();
    }
  }
  // Once the team has finished (a helper's report of a finished chunk orders its write above
  // before the caller's reading here).
  void Rethrow() const {
    if (m_error) std::rethrow_exception(m_error);
  }

 private:
  std::atomic<bool> m_taken{false};
  std::exception_ptr m_error;
};

// Work on one chunk of a loop: the loop's context, the thread running it (0 for the calling
// thread, 1 to TeamSize() - 1 for the helpers) and the chunk. It must not throw.
using ChunkWork = void (*)(void* context, int thread, std::int64_t chunk);

// Runs work for every chunk in [0, chunks) on the calling thread and whichever helpers are free,
// and returns once all have run. The calling thread never waits for a helper that has not begun
// a chunk: on a machine whose cores are taken by other programs, it does the helpers' chunks
// itself rather than wait for them to get a core. A call made while the helpers are at another
// call's work (from another thread, or from inside a chunk) runs its chunks on the calling thread.
DABWRIGHT_SCENE_API void RunChunks(std::int64_t chunks, ChunkWork work, void* context);

// Chunks of one loop at most (RunChunks runs more on the calling thread alone).
constexpr std::int64_t kMostChunks = 0xFFFF;

// Whether a loop of count iterations goes to the team.
inline bool UsesTeam(std::int64_t count, const LoopGrain& grain) {
  return count >= grain.threshold && count > 1 && TeamSize() > 1;
}

// Iterations per chunk for a loop of count iterations shared out: at least grain (one when
// one at a time), else kTuning.chunksPerThread chunks a thread, and never more than kMostChunks.
inline std::int64_t ChunkSize(std::int64_t count, std::int64_t grain, Schedule schedule) {
  const std::int64_t cuts = kTuning.chunksPerThread * TeamSize();
  const std::int64_t size = schedule == Schedule::kOneAtATime
                                ? 1
                                : std::max(std::max<std::int64_t>(grain, 1), (count + cuts - 1) / cuts);
  return std::max(size, (count + kMostChunks - 1) / kMostChunks);
}

// Runs run(thread, chunk, begin, end) over [0, count) in chunks of size iterations, then throws
// the first exception any chunk threw.
template <class Run>
void RunInChunks(std::int64_t count, std::int64_t size, Run&& run) {
  FirstException errors;
  struct Context {
    Run& run;
    FirstException& errors;
    std::int64_t count, size;
  } context{run, errors, count, size};
  RunChunks((count + size - 1) / size,
            [](void* c, int thread, std::int64_t chunk) {
              Context& loop = *static_cast<Context*>(c);
              loop.errors.Run([&] {
                const std::int64_t begin = chunk * loop.size;
                loop.run(thread, chunk, begin, std::min(loop.count, begin + loop.size));
              });
            },
            &context);
  errors.Rethrow();
}

}  // namespace detail

// Calls body(i) for every i in [0, count), on several threads once count reaches the grain's
// threshold. The body must touch nothing another iteration writes; should it throw, the first
// exception is thrown here (when shared out, once the other chunks have run).
template <class Body>
void ForEachIndex(std::int64_t count, Body&& body, LoopGrain grain = kTuning.loop) {
  if (detail::UsesTeam(count, grain)) {
    detail::RunInChunks(count, detail::ChunkSize(count, grain.grain, Schedule::kRanges),
                        [&](int, std::int64_t, std::int64_t begin, std::int64_t end) {
                          for (std::int64_t i = begin; i < end; ++i) body(i);
                        });
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) body(i);
}

// Calls body(i) for every i in [0, count) on several threads, handing the iterations out one at a
// time as threads come free: for a few tasks of very different cost. Exceptions are as for
// ForEachIndex.
template <class Body>
void ForEachTask(std::int64_t count, Body&& body) {
  if (detail::UsesTeam(count, LoopGrain{2, 1})) {
    detail::RunInChunks(count, detail::ChunkSize(count, 1, Schedule::kOneAtATime),
                        [&](int, std::int64_t, std::int64_t begin, std::int64_t end) {
                          for (std::int64_t i = begin; i < end; ++i) body(i);
                        });
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) body(i);
}

// Calls body(thread, begin, end) over [0, count) in ranges of at least the grain, on several
// threads once count reaches the grain's threshold, else once on this thread with thread 0: for
// loops that keep state per thread (thread is in [0, TeamSize()), and no two ranges of one thread
// run at once). Exceptions are as for ForEachIndex.
template <class Body>
void ForEachRange(std::int64_t count, LoopGrain grain, Body&& body) {
  if (detail::UsesTeam(count, grain)) {
    detail::RunInChunks(
        count, detail::ChunkSize(count, grain.grain, Schedule::kRanges),
        [&](int thread, std::int64_t, std::int64_t begin, std::int64_t end) { body(thread, begin, end); });
    return;
  }
  if (count > 0) body(0, std::int64_t{0}, count);
}

// Combines body(begin, end) -> T over ranges of [0, count) with combine(T, T) -> T, starting from
// identity, on several threads once count reaches the grain's threshold: the ranges' results are
// combined in the ranges' order, so combine must be associative (it need not commute).
// Exceptions are as for ForEachIndex.
template <class T, class Body, class Combine>
T Reduce(std::int64_t count, LoopGrain grain, T identity, Body&& body, Combine&& combine) {
  if (!detail::UsesTeam(count, grain))
    return count > 0 ? combine(identity, body(std::int64_t{0}, count)) : identity;
  const std::int64_t size = detail::ChunkSize(count, grain.grain, Schedule::kRanges);
  std::vector<T> results(static_cast<std::size_t>((count + size - 1) / size), identity);
  detail::RunInChunks(count, size, [&](int, std::int64_t chunk, std::int64_t begin, std::int64_t end) {
    results[static_cast<std::size_t>(chunk)] = body(begin, end);
  });
  for (const T& result : results) identity = combine(identity, result);
  return identity;
}

// Calls body(i, list) for every i in [0, count), on several threads once count reaches the
// grain's threshold, each thread appending to a list of its own; then appends the lists to out,
// thread by thread. Either way the order of out is not fixed. Concurrent iterations must touch
// nothing another one writes; exceptions are as for ForEachIndex.
template <class T, class Body>
void Gather(std::int64_t count, std::vector<T>& out, Body&& body, LoopGrain grain = kTuning.loop,
            Schedule schedule = Schedule::kRanges) {
  if (!detail::UsesTeam(count, grain)) {
    for (std::int64_t i = 0; i < count; ++i) body(i, out);
    return;
  }
  // A cache line each: threads growing lists side by side would fight over the line.
  struct alignas(64) List {
    std::vector<T> items;
  };
  std::vector<List> lists(static_cast<std::size_t>(TeamSize()));
  detail::RunInChunks(count, detail::ChunkSize(count, grain.grain, schedule),
                      [&](int thread, std::int64_t, std::int64_t begin, std::int64_t end) {
                        std::vector<T>& mine = lists[static_cast<std::size_t>(thread)].items;
                        for (std::int64_t i = begin; i < end; ++i) body(i, mine);
                      });
  std::size_t total = out.size();
  for (const List& list : lists) total += list.items.size();
  out.reserve(total);
  for (const List& list : lists) out.insert(out.end(), list.items.begin(), list.items.end());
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

}  // namespace scene
