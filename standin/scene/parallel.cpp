// The team of helper threads behind the parallel loops.
//
// A caller publishes a job (a work function, its context and a number of chunks) under a new
// generation, then works on it like any helper. The chunks are dealt out in even runs, one per
// thread of the team, so that each thread takes the same part of a loop from one dab to the next
// (and finds that part's data in its own cache); a thread done with its run takes chunks from the
// others' runs. Each run is one word holding the generation, the run's end and its next chunk, so
// a helper that wakes late, or still holds an earlier job's view, claims nothing of a job it does
// not know. The caller waits only for the chunks others actually claimed: a helper that never got
// a core (a busy machine) holds nothing up, as the caller takes its run.
//
// A helper with no job looks for the next one for a bounded time (kTuning: a few helpers longer
// than the rest), yielding its core meanwhile when the machine's cores seem all taken, then
// sleeps on the generation's word (a futex, or WaitOnAddress on Windows) until a caller publishes
// a job. No lock is involved: with the helpers asleep on a condition variable, a caller waking
// them could wait for one preempted while it held the lock, and on a busy machine the large dab
// took about 30% longer for it (Push, six cores, three alternating runs).
#include "parallel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "parallel_platform.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace scene {
namespace {

// The size DABWRIGHT_THREADS asks for, or 0 when it is unset or not a whole number from 1.
int RequestedTeamSize() {
  const char* text = std::getenv("DABWRIGHT_THREADS");
  if (!text || *text == '\0') return 0;
  char* end = nullptr;
  const long size = std::strtol(text, &end, 10);
  return *end == '\0' && size >= 1 && size <= 4096 ? static_cast<int>(size) : 0;
}

}  // namespace

int TeamSize() {
  static const int size = [] {
    if (const int requested = RequestedTeamSize()) return requested;
    const int cores = thread_platform::UsableCores();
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

// Threads of the team at most (more cores than this leave the rest to other programs).
constexpr int kMostThreads = 256;

// Whether the machine's cores are all taken, as the team sees it: a helper found it was not run
// for a while between two looks for work, or the caller waited about as long for a helper's
// chunk. For a while after that the helpers yield their core at every look, so that they do not
// hold one the caller, or another program, could use.
class CoresTaken {
 public:
  using Clock = std::chrono::steady_clock;
  void Mark(Clock::time_point now) {
    m_until.store((now + kTuning.coresTakenFor).time_since_epoch().count(), std::memory_order_relaxed);
  }
  bool Now(Clock::time_point now) const {
    return now.time_since_epoch().count() < m_until.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<Clock::rep> m_until{0};
};

class Team {
 public:
  static Team& Get() {
    // Never destroyed: helpers may still be looking for work while the process exits.
    static Team* const team = new Team(std::min(TeamSize(), kMostThreads) - 1);
    return *team;
  }

  void Run(std::int64_t chunks, ChunkWork work, void* context) {
    // (A run's end and next chunk share a word with the generation, 16 bits each: kMostChunks.)
    if (m_helpers == 0 || chunks > kMostChunks || m_busy.exchange(true, std::memory_order_acquire)) {
      // No helpers, or the team is at another caller's work (or this is inside it): alone.
      for (std::int64_t c = 0; c < chunks; ++c) work(context, 0, c);
      return;
    }
    const std::uint32_t generation = Publish(chunks, work, context);
    const auto start = std::chrono::steady_clock::now();
    std::int64_t mine = 0;
    for (std::int64_t c; (c = Claim(0, generation)) >= 0; ++mine) work(context, 0, c);
    const auto claimed = std::chrono::steady_clock::now();
    WaitForClaimedChunks(chunks - mine, claimed, (claimed - start) / std::max<std::int64_t>(mine, 1));
    m_busy.store(false, std::memory_order_release);
  }

 private:
  explicit Team(int helpers) {
    for (int k = 0; k < helpers; ++k) {
      try {
        std::thread([this, thread = k + 1] { Help(thread); }).detach();
        ++m_helpers;
      } catch (const std::system_error&) {
        break;  // the system gives no more threads: fewer helpers
      }
    }
  }

  // Deals the job's chunks out in runs, one a thread, under a new generation, and wakes the
  // helpers that sleep; returns the generation.
  std::uint32_t Publish(std::int64_t chunks, ChunkWork work, void* context) {
    const std::uint32_t generation = m_generation.load(std::memory_order_relaxed) + 1;
    m_work.store(work, std::memory_order_relaxed);
    m_context.store(context, std::memory_order_relaxed);
    const int threads = m_helpers + 1;
    m_finishedBefore = 0;
    for (int t = 0; t < threads; ++t) {
      const std::uint64_t begin = static_cast<std::uint64_t>(chunks * t / threads);
      const std::uint64_t end = static_cast<std::uint64_t>(chunks * (t + 1) / threads);
      m_threads[t].run.store(std::uint64_t{generation} << 32 | end << 16 | begin, std::memory_order_relaxed);
      m_finishedBefore += m_threads[t].finished.load(std::memory_order_relaxed);
    }
    // Against a helper going to sleep: it counts itself a sleeper, then sleeps only while the
    // generation is the one it saw; this stores the generation, then reads the sleepers (both in
    // one total order), so either it sees the sleeper or the sleeper sees the new generation.
    m_generation.store(generation, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) > 0) thread_platform::WakeAll(m_generation);
    return generation;
  }

  // Every chunk is claimed; waits for the helpers' count of them to be finished. A helper's
  // chunk taking far longer than this thread's took (chunkTime each) was not run: the cores are
  // taken.
  void WaitForClaimedChunks(std::int64_t theirs, std::chrono::steady_clock::time_point claimed,
                            std::chrono::steady_clock::duration chunkTime) {
    const int threads = m_helpers + 1;
    const auto tooLong =
        std::max<std::chrono::steady_clock::duration>(kTuning.helperPreempted, 4 * chunkTime);
    for (int spins = 0;; ++spins) {
      std::int64_t finished = 0;
      for (int t = 1; t < threads; ++t) finished += m_threads[t].finished.load(std::memory_order_acquire);
      if (finished - m_finishedBefore >= theirs) return;
      if (spins < kTuning.callerSpinsBeforeYield) {
        SpinPause();
        continue;
      }
      if ((spins - kTuning.callerSpinsBeforeYield) % 64 == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - claimed > tooLong) m_coresTaken.Mark(now);
      }
      std::this_thread::yield();
    }
  }

  // The next chunk of the job of this generation for thread: from its own run, else from the
  // others' in turn; -1 when every run is claimed or the job is over.
  std::int64_t Claim(int thread, std::uint32_t generation) {
    const int threads = m_helpers + 1;
    for (int k = 0; k < threads; ++k) {
      std::atomic<std::uint64_t>& run = m_threads[(thread + k) % threads].run;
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

  // A generation other than seen, once one is published: looked for during the thread's spin
  // (kTuning.readyHelperSpin for the first kTuning.readyHelpers helpers, kTuning.helperSpin for
  // the others), then slept for.
  std::uint32_t AwaitJob(int thread, std::uint32_t seen) {
    const auto spinFor = thread <= kTuning.readyHelpers ? kTuning.readyHelperSpin : kTuning.helperSpin;
    const auto spinStart = std::chrono::steady_clock::now();
    auto lastLook = spinStart;
    for (int spins = 1;; ++spins) {
      const std::uint32_t generation = m_generation.load(std::memory_order_acquire);
      if (generation != seen) return generation;
      if ((spins & 255) == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastLook > kTuning.helperPreempted) m_coresTaken.Mark(now);
        lastLook = now;
        if (now - spinStart > spinFor) break;
        if (m_coresTaken.Now(now)) std::this_thread::yield();
      }
      SpinPause();
    }
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (m_generation.load(std::memory_order_seq_cst) == seen)
      thread_platform::WaitWhileEqual(m_generation, seen);
    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    return m_generation.load(std::memory_order_acquire);
  }

  void Help(int thread) {
    std::uint32_t seen = m_generation.load(std::memory_order_acquire);
    for (;;) {
      const std::uint32_t generation = AwaitJob(thread, seen);
      seen = generation;
      // Read after the generation: the job's fields were written before it. Should a newer job
      // have replaced them meanwhile, no chunk of this generation can be claimed any more.
      const ChunkWork work = m_work.load(std::memory_order_relaxed);
      void* const context = m_context.load(std::memory_order_relaxed);
      std::atomic<std::int64_t>& finished = m_threads[thread].finished;
      for (std::int64_t c; (c = Claim(thread, generation)) >= 0;) {
        work(context, thread, c);
        finished.store(finished.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      }
    }
  }

  // A cache line each: threads claim from their own runs side by side.
  struct alignas(64) Thread {
    std::atomic<std::uint64_t> run{0};      // generation << 32 | end << 16 | next chunk
    std::atomic<std::int64_t> finished{0};  // chunks this helper has finished, ever
  };

  int m_helpers = 0;
  std::atomic<bool> m_busy{false};
  std::int64_t m_finishedBefore = 0;  // the helpers' finished chunks when the job was published
  alignas(64) std::atomic<std::uint32_t> m_generation{0};
  std::atomic<ChunkWork> m_work{nullptr};
  std::atomic<void*> m_context{nullptr};
  Thread m_threads[kMostThreads];
  alignas(64) std::atomic<int> m_sleepers{0};
  CoresTaken m_coresTaken;
};

}  // namespace

void RunChunks(std::int64_t chunks, ChunkWork work, void* context) { Team::Get().Run(chunks, work, context); }

}  // namespace detail
}  // namespace scene
