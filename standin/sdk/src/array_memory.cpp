// The kept parts of the SDK's value arrays: one short list per size class, under one lock.
#include <array>
#include <cstdint>
#include <mutex>

#include "xsi_array_memory.h"

namespace XSI {
namespace detail {

namespace {

// A memory-checking build hands every part straight back, so a part used after it was freed is
// caught there as anywhere else.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepParts = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepParts = false;
#else
constexpr bool kKeepParts = true;
#endif
#else
constexpr bool kKeepParts = true;
#endif

// Smaller parts are served fast by the C library's own per-thread cache; larger ones are rare.
constexpr std::size_t kSmallest = 1024;
constexpr std::size_t kLargest = 8192;
constexpr std::size_t kClassBytes = 64;
constexpr std::size_t kClasses = (kLargest - kSmallest) / kClassBytes;
// At most this much memory is kept per size class: more than a large dab lets go of at once in a
// chunk size, and small beside a mesh.
constexpr std::size_t kKeptBytesPerClass = std::size_t{4} << 20;

struct FreePart {
  FreePart* next;
};

struct SizeClass {
  FreePart* head = nullptr;
  std::size_t count = 0;
};

struct Lists {
  std::mutex lock;
  std::array<SizeClass, kClasses> classes;
};

// Never destroyed: arrays held by other libraries' static objects may be freed after this one's
// would have been.
Lists& TheLists() {
  static Lists* const lists = new Lists();
  return *lists;
}

// The class of a size, or kClasses for a size that is not kept.
std::size_t ClassOf(std::size_t bytes) {
  if (!kKeepParts || bytes <= kSmallest || bytes > kLargest) return kClasses;
  return (bytes - kSmallest - 1) / kClassBytes;
}

std::size_t ClassSize(std::size_t c) { return kSmallest + (c + 1) * kClassBytes; }

}  // namespace

void* TakeArrayPart(std::size_t bytes) {
  const std::size_t c = ClassOf(bytes);
  if (c == kClasses) return ::operator new(bytes);
  Lists& lists = TheLists();
  {
    std::lock_guard<std::mutex> hold(lists.lock);
    SizeClass& list = lists.classes[c];
    if (FreePart* part = list.head) {
      list.head = part->next;
      --list.count;
      return part;
    }
  }
  return ::operator new(ClassSize(c));
}

void GiveArrayPart(void* part, std::size_t bytes) noexcept {
  if (!part) return;
  const std::size_t c = ClassOf(bytes);
  if (c == kClasses) {
    ::operator delete(part);
    return;
  }
  Lists& lists = TheLists();
  {
    std::lock_guard<std::mutex> hold(lists.lock);
    SizeClass& list = lists.classes[c];
    if (list.count < kKeptBytesPerClass / ClassSize(c)) {
      FreePart* node = static_cast<FreePart*>(part);
      node->next = list.head;
      list.head = node;
      ++list.count;
      return;
    }
  }
  ::operator delete(part);
}

bool ArrayPartsAreKept() noexcept { return kKeepParts; }

std::size_t KeptArrayParts(std::size_t bytes) noexcept {
  const std::size_t c = ClassOf(bytes);
  if (c == kClasses) return 0;
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> hold(lists.lock);
  return lists.classes[c].count;
}

}  // namespace detail
}  // namespace XSI
