// The replaced allocation functions: malloc and free underneath, with a countdown that, once
// armed and run out, refuses every request (the nothrow forms return null).
#include "allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tooltest {
namespace {

// Serves the global operator new and delete from malloc and free, and can refuse requests on
// demand. FailAllocationsAfter sets the countdown and arms it; from then on each operator new
// passes through Refuse, which counts down and records the first and later refusals.
// StopFailingAllocations disarms it and reports whether a refusal happened. The three atomics are
// shared by all threads, so allocations on other threads use up the same countdown.
std::atomic<bool> g_armed{false};
// Signed, because refused requests keep lowering it below zero.
std::atomic<long long> g_allowed{0};
std::atomic<bool> g_refused{false};

#if !defined(_WIN32)
// True when this request must fail.
bool Refuse() {
  // While disarmed, requests leave the countdown untouched.
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  // fetch_sub returns the value before the subtraction: with 2 allowed, requests see 2 and 1 and
  // pass, then 0, -1 and so on are refused.
  if (g_allowed.fetch_sub(1, std::memory_order_relaxed) > 0) return false;
  g_refused.store(true, std::memory_order_relaxed);
  return true;
}

// Null stands for refusal and for real exhaustion alike; the throwing operators turn it into
// bad_alloc, the nothrow ones return it as it is.
void* Allocate(std::size_t bytes) noexcept {
  if (Refuse()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* AllocateAligned(std::size_t bytes, std::align_val_t alignment) noexcept {
  if (Refuse()) return nullptr;
  const std::size_t align = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 40 bytes at 32 give (40 +
  // 31) / 32 * 32 = 64. Zero bytes stay 0 and become one whole alignment unit below.
  const std::size_t rounded = (bytes + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}
#endif

}  // namespace

bool AllocationFailureReachesThePlugin() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

void FailAllocationsAfter(std::size_t allowed) {
  g_refused.store(false);
  g_allowed.store(static_cast<long long>(allowed));
  // Armed last, so that this thread's next request meets the new countdown and a cleared refusal
  // flag.
  g_armed.store(true);
}

bool StopFailingAllocations() {
  g_armed.store(false);
  // Reading also clears the flag, so a second call without arming again returns false.
  return g_refused.exchange(false);
}

}  // namespace tooltest

// A Windows DLL has its own allocator, so the replacement would test nothing there.
#if !defined(_WIN32)
void* operator new(std::size_t bytes) {
  if (void* p = tooltest::Allocate(bytes)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
  if (void* p = tooltest::Allocate(bytes)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return tooltest::Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return tooltest::Allocate(bytes); }
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  if (void* p = tooltest::AllocateAligned(bytes, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  if (void* p = tooltest::AllocateAligned(bytes, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return tooltest::AllocateAligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return tooltest::AllocateAligned(bytes, alignment);
}
// Memory from both malloc and aligned_alloc goes back through free, so the delete forms ignore
// size and alignment; free accepts null.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif
