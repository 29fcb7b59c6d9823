// The team of helper threads behind the shared loops.
//
// A caller publishes a job (a work function, its context and a number of chunks) under a new
// generation, then works on it like any helper. The chunks are dealt out in even runs, one per
// member of the team, so that each thread takes the same part of a loop from one dab to the next
// (and finds that part's data in its own cache); a member done with its run takes chunks from the
// others' runs. Each run is one word holding the generation, the run's end and its next chunk, so
// a helper that wakes late, or still holds an earlier job's view, claims nothing of a job it does
// not know. The caller waits only for the chunks others actually claimed: a helper that never got
// a core (a busy machine) holds nothing up, as the caller takes its run.
#include "parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(_OPENMP)
#include <omp.h>
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace scene {

int TeamSize() {
  static const int size = [] {
#if defined(_OPENMP)
    if (std::getenv("OMP_NUM_THREADS")) return std::max(1, omp_get_max_threads());
    const int cores = omp_get_num_procs();
#else
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
#endif
    return std::max(1, cores - std::max(2, cores / 4));
  }();
  return size;
}

namespace detail {
namespace {

// A short wait in a spin loop, which lets the core's other thread (if any) run meanwhile.
inline void SpinPause() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// How long a helper keeps looking for work after its last job before it sleeps: as long as the
// OpenMP runtime's threads do by default, which covers the gaps between the loops of one dab
// (the tool's own loops among them) and lets an idle program's helpers sleep.
constexpr auto kHelperSpin = std::chrono::microseconds(3000);
// A helper that finds it was not run for this long between two looks (or a caller that waited
// about as long for a helper's chunk) knows the machine's cores are all taken; for a while after
// that the helpers yield their cores at every look, so that they do not hold one the caller, or
// another program, could use. (Yielding always cost an idle machine's large dabs a fifth more,
// through the resources a core shares with its neighbour.)
constexpr auto kHelperPreempted = std::chrono::microseconds(500);
constexpr auto kHelperYieldFor = std::chrono::milliseconds(200);
// The caller's waits for claimed chunks spin this many times before yielding its core (to a
// helper that was preempted in the middle of a chunk, say).
constexpr int kCallerSpinsBeforeYield = 4096;
// Members of the team at most (more cores than this leave the rest to other programs).
constexpr int kMostMembers = 256;

class Team {
 public:
  static Team& Get() {
    // Never destroyed: helpers may still be looking for work while the process exits.
    static Team* const team = new Team(std::min(TeamSize(), kMostMembers) - 1);
    return *team;
  }

  void Run(std::int64_t chunks, ChunkWork work, void* context) {
    // (A run's end and next chunk share a word with the generation, 16 bits each: kMostShares.)
    if (m_helpers == 0 || chunks > kMostShares || m_busy.exchange(true, std::memory_order_acquire)) {
      // No helpers, or the team is at another caller's work (or this is inside it): alone.
      for (std::int64_t c = 0; c < chunks; ++c) work(context, 0, c);
      return;
    }
    const std::uint32_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    m_work.store(work, std::memory_order_relaxed);
    m_context.store(context, std::memory_order_relaxed);
    const int members = m_helpers + 1;
    std::int64_t finishedBefore = 0;
    for (int m = 0; m < members; ++m) {
      const std::uint64_t begin = static_cast<std::uint64_t>(chunks * m / members);
      const std::uint64_t end = static_cast<std::uint64_t>(chunks * (m + 1) / members);
      m_members[m].run.store(std::uint64_t{generation} << 32 | end << 16 | begin, std::memory_order_relaxed);
      finishedBefore += m_members[m].finished.load(std::memory_order_relaxed);
    }
    m_generation.store(generation, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) > 0) {
      { std::lock_guard<std::mutex> lock(m_mutex); }
      m_wake.notify_all();
    }
    const auto start = std::chrono::steady_clock::now();
    std::int64_t mine = 0;
    for (std::int64_t c; (c = Claim(0, generation)) >= 0; ++mine) work(context, 0, c);
    const auto claimed = std::chrono::steady_clock::now();
    // Every chunk is claimed; wait for those others are still working on.
    for (int spins = 0;; ++spins) {
      std::int64_t finished = mine;
      for (int m = 1; m < members; ++m) finished += m_members[m].finished.load(std::memory_order_acquire);
      if (finished - finishedBefore >= chunks) break;
      if (spins < kCallerSpinsBeforeYield) {
        SpinPause();
        continue;
      }
      if ((spins - kCallerSpinsBeforeYield) % 64 == 0) {
        // A helper's chunk taking far longer than this thread's took: it was not run.
        const auto now = std::chrono::steady_clock::now();
        const auto chunkTime = (claimed - start) / std::max<std::int64_t>(mine, 1);
        if (now - claimed > std::max<std::chrono::steady_clock::duration>(kHelperPreempted, 4 * chunkTime)) {
          MarkCoresTaken(now);
        }
      }
      std::this_thread::yield();
    }
    m_busy.store(false, std::memory_order_release);
  }

 private:
  explicit Team(int helpers) {
    for (int k = 0; k < helpers; ++k) {
      try {
        std::thread([this, member = k + 1] { Help(member); }).detach();
        ++m_helpers;
      } catch (const std::system_error&) {
        break;  // the system gives no more threads: fewer helpers
      }
    }
  }

  // The next chunk of the job of this generation for member: from its own run, else from the
  // others' in turn; -1 when every run is claimed or the job is over.
  std::int64_t Claim(int member, std::uint32_t generation) {
    const int members = m_helpers + 1;
    for (int k = 0; k < members; ++k) {
      std::atomic<std::uint64_t>& run = m_members[(member + k) % members].run;
      std::uint64_t word = run.load(std::memory_order_relaxed);
      for (;;) {
        if ((word >> 32) != generation) return -1;
        const std::uint64_t next = word & 0xFFFF, end = (word >> 16) & 0xFFFF;
        if (next >= end) break;
        if (run.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
          return static_cast<std::int64_t>(next);
        }
      }
    }
    return -1;
  }

  void Help(int member) {
    std::uint32_t seen = m_generation.load(std::memory_order_acquire);
    for (;;) {
      std::uint32_t generation = m_generation.load(std::memory_order_acquire);
      const auto spinStart = std::chrono::steady_clock::now();
      auto lastLook = spinStart;
      for (int spins = 0; generation == seen; ++spins) {
        if ((spins & 255) == 255) {
          const auto now = std::chrono::steady_clock::now();
          if (now - lastLook > kHelperPreempted) MarkCoresTaken(now);
          lastLook = now;
          if (now - spinStart > kHelperSpin) break;
          if (CoresTaken(now)) std::this_thread::yield();
        }
        SpinPause();
        generation = m_generation.load(std::memory_order_acquire);
      }
      if (generation == seen) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_seq_cst) != seen; });
        m_sleepers.fetch_sub(1, std::memory_order_relaxed);
        generation = m_generation.load(std::memory_order_acquire);
      }
      seen = generation;
      // Read after the generation: the job's fields were written before it. Should a newer job
      // have replaced them meanwhile, no chunk of this generation can be claimed any more.
      const ChunkWork work = m_work.load(std::memory_order_relaxed);
      void* const context = m_context.load(std::memory_order_relaxed);
      std::atomic<std::int64_t>& finished = m_members[member].finished;
      for (std::int64_t c; (c = Claim(member, generation)) >= 0;) {
        work(context, member, c);
        finished.store(finished.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      }
    }
  }

  // Whether a helper lately went unrun (see kHelperPreempted), by the steady clock's ticks.
  void MarkCoresTaken(std::chrono::steady_clock::time_point now) {
    m_coresTakenUntil.store((now + kHelperYieldFor).time_since_epoch().count(), std::memory_order_relaxed);
  }
  bool CoresTaken(std::chrono::steady_clock::time_point now) const {
    return now.time_since_epoch().count() < m_coresTakenUntil.load(std::memory_order_relaxed);
  }

  // A cache line each: members claim from their own runs side by side.
  struct alignas(64) Member {
    std::atomic<std::uint64_t> run{0};      // generation << 32 | end << 16 | next chunk
    std::atomic<std::int64_t> finished{0};  // chunks this helper has finished, ever
  };

  int m_helpers = 0;
  std::atomic<bool> m_busy{false};
  alignas(64) std::atomic<std::uint32_t> m_generation{0};
  std::atomic<ChunkWork> m_work{nullptr};
  std::atomic<void*> m_context{nullptr};
  Member m_members[kMostMembers];
  alignas(64) std::atomic<int> m_sleepers{0};
  std::atomic<std::chrono::steady_clock::rep> m_coresTakenUntil{0};
  std::mutex m_mutex;
  std::condition_variable m_wake;
};

}  // namespace

void RunChunks(std::int64_t chunks, ChunkWork work, void* context) { Team::Get().Run(chunks, work, context); }

}  // namespace detail
}  // namespace scene
