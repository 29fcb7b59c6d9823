#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "parallel_platform.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif

namespace scene::thread_platform {

int UsableCores() {
#if defined(__linux__)
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) == 0) return std::max(1, CPU_COUNT(&cores));
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on the atomic's own word");

#if defined(__linux__)
void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // The kernel compares the word with value and sleeps as one step; a wake or a signal may end
  // the sleep early, which the caller's loop allows for.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
          nullptr, 0);
}

void WakeAll(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
          0);
}
#else
// Elsewhere a short nap: the word is looked at again every 0.2 ms.
void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  if (word.load(std::memory_order_acquire) == value)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void WakeAll(std::atomic<std::uint32_t>&) {}
#endif

}  // namespace scene::thread_platform
