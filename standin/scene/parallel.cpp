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
// A helper with no job looks for the next one for kTuning.helperSpin, then sleeps on a condition
// variable until a caller publishes one.
#include "parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
    std::int64_t mine = 0;
    for (std::int64_t c; (c = Claim(0, generation)) >= 0; ++mine) work(context, 0, c);
    WaitForClaimedChunks(chunks - mine);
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
    // Against a helper going to sleep: it counts itself a sleeper, then reads the generation;
    // this stores the generation, then reads the sleepers (both in one total order), so either
    // it sees the sleeper or the sleeper sees the new generation.
    m_generation.store(generation, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) > 0) {
      { std::lock_guard<std::mutex> lock(m_mutex); }
      m_wake.notify_all();
    }
    return generation;
  }

  // Every chunk is claimed; waits for the helpers' count of them to be finished.
  void WaitForClaimedChunks(std::int64_t theirs) {
    const int threads = m_helpers + 1;
    for (int spins = 0;; ++spins) {
      std::int64_t finished = 0;
      for (int t = 1; t < threads; ++t) finished += m_threads[t].finished.load(std::memory_order_acquire);
      if (finished - m_finishedBefore >= theirs) return;
      if (spins < kTuning.callerSpinsBeforeYield) {
        SpinPause();
      } else {
        std::this_thread::yield();
      }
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

  // A generation other than seen, once one is published: looked for during kTuning.helperSpin,
  // then slept for.
  std::uint32_t AwaitJob(std::uint32_t seen) {
    const auto spinStart = std::chrono::steady_clock::now();
    for (int spins = 1;; ++spins) {
      const std::uint32_t generation = m_generation.load(std::memory_order_acquire);
      if (generation != seen) return generation;
      if ((spins & 255) == 0 && std::chrono::steady_clock::now() - spinStart > kTuning.helperSpin) break;
      SpinPause();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_seq_cst) != seen; });
    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    return m_generation.load(std::memory_order_acquire);
  }

  void Help(int thread) {
    std::uint32_t seen = m_generation.load(std::memory_order_acquire);
    for (;;) {
      const std::uint32_t generation = AwaitJob(seen);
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
  std::mutex m_mutex;
  std::condition_variable m_wake;
};

}  // namespace

void RunChunks(std::int64_t chunks, ChunkWork work, void* context) { Team::Get().Run(chunks, work, context); }

}  // namespace detail
}  // namespace scene
