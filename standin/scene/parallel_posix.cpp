#include <sched.h>

#include <algorithm>
#include <thread>

#include "parallel_platform.h"

namespace scene::thread_platform {

int UsableCores() {
#if defined(__linux__)
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) == 0) return std::max(1, CPU_COUNT(&cores));
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace scene::thread_platform
