// Preloaded into a program under test (LD_PRELOAD), makes one large allocation fail as memory
// running out would: the Nth operator new of at least DABWRIGHT_FAIL_NEW_BYTES bytes, N being
// DABWRIGHT_FAIL_NEW_AT (from 1), throws std::bad_alloc, and the file DABWRIGHT_FAIL_NEW_MARK (when
// set) is created to say it happened. Without those variables it changes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Replaces the global operator new and delete so that one chosen large allocation fails. The
// replaced new forms lead to Allocate, which counts requests at or above the size threshold,
// throws on the chosen one and otherwise takes memory from malloc or posix_memalign. The delete
// forms hand it back to free. Settings come from the environment, where an unset or non-numeric
// variable reads as 0, and 0 for either number turns the failure off.
std::size_t EnvironmentNumber(const char* name) {
  const char* text = std::getenv(name);
  return text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 0;
}

std::atomic<std::size_t> g_largeAllocations{0};

void* Allocate(std::size_t size, std::size_t alignment) {
  // Both settings are read once, at the first allocation, so later changes to the environment have
  // no effect.
  static const std::size_t bytes = EnvironmentNumber("DABWRIGHT_FAIL_NEW_BYTES");
  static const std::size_t failAt = EnvironmentNumber("DABWRIGHT_FAIL_NEW_AT");
  // The counter advances only for large requests. fetch_add returns the old value, so with failAt
  // 2 the second large request sees 1 + 1 == 2 and throws, while the third succeeds again.
  if (bytes > 0 && failAt > 0 && size >= bytes && g_largeAllocations.fetch_add(1) + 1 == failAt) {
    if (const char* mark = std::getenv("DABWRIGHT_FAIL_NEW_MARK")) {
      const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would be taken below for running out of memory.
  if (size == 0) size = 1;
  void* memory = nullptr;
  // The plain forms pass 0 and so use malloc, whose alignment covers everything up to max_align_t.
  if (alignment > alignof(std::max_align_t)) {
    if (::posix_memalign(&memory, alignment, size) != 0) memory = nullptr;
  } else {
    memory = std::malloc(size);
  }
  if (!memory) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The function is noexcept, so an escaping bad_alloc would end the program; null reports the
  // failure instead.
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
