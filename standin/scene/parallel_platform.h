// The operating system's side of the thread team, a few small functions per platform
// (parallel_posix.cpp, parallel_windows.cpp); parallel.cpp holds the team on top of them.
#pragma once

#include <atomic>
#include <cstdint>

namespace scene::thread_platform {

// The cores this process may run on (its affinity mask, so a program started with a core list
// counts only those); at least 1.
int UsableCores();

// Sleeps while word holds value: returns at once when it does not, and may return without a
// change (the caller looks again). The check and the sleep are one step against WakeAll, so a
// change made and woken for in between is never missed.
void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value);

// Wakes every thread sleeping in WaitWhileEqual on word.
void WakeAll(std::atomic<std::uint32_t>& word);

}  // namespace scene::thread_platform
