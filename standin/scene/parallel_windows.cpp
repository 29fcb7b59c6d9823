#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <bitset>
#include <thread>

#include "parallel_platform.h"

namespace scene::thread_platform {

int UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace scene::thread_platform
