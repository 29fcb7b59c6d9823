/*
 * Counts the cores open to this process, and lets threads sleep on a 32-bit word until another
 * thread changes it and wakes them.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// WaitOnAddress and WakeByAddressAll (Windows 8 and later, in the synchronization library).
#include <synchapi.h>

#include <algorithm>
#include <bitset>
#include <thread>

#include "parallel_platform.h"

namespace scene::thread_platform {

int UsableCores() {
  DWORD_PTR process = 0, system = 0;
  // Windows gives a zero mask when the process's threads span several processor groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    // One bit per core: a mask of 0x3F gives 6.
    return static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the system waits on the atomic's own word");

void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  volatile void* address = const_cast<std::atomic<std::uint32_t>*>(&word);
  // No timeout, so whoever changes the word must call WakeAll after the store, or sleepers may
  // stay asleep.
  WaitOnAddress(address, &value, sizeof(value), INFINITE);
}

void WakeAll(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }

}  // namespace scene::thread_platform
