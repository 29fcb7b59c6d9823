// The kept parts of the SDK's value arrays: one short list per size class and thread, without a
// lock (where thread-local storage is native), in front of one per size class shared by all
// threads, under one lock.
#include <array>
#include <atomic>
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

// A thread keeps this much per size class for itself: a small dab's chunks, which its next dab
// takes again, without the lock the shared lists need.
constexpr std::size_t kThreadKeptBytesPerClass = std::size_t{256} << 10;

struct FreePart {
  FreePart* next;
};

struct SizeClass {
  FreePart* head = nullptr;
  std::size_t count = 0;

  void* Pop() {
    FreePart* part = head;
    if (part) {
      head = part->next;
      --count;
    }
    return part;
  }
  void Push(void* part) {
    FreePart* node = static_cast<FreePart*>(part);
    node->next = head;
    head = node;
    ++count;
  }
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

// The calling thread's own lists, where thread-local storage is native. Where it is emulated
// (MinGW), a thread's storage can be torn down before the thread's last destructors run, which
// would lose the parts they free; there every part goes to the shared lists.
#if defined(__ELF__)
// Plain data, so they stay usable while the thread ends (an array freed by a later thread-exit
// destructor finds them closed and uses the shared lists).
struct ThreadLists {
  std::array<SizeClass, kClasses> classes;
  bool open = false;
  bool closed = false;
};
thread_local ThreadLists t_lists;

// Hands a thread's parts to the shared lists (or back to the system) as the thread ends.
struct ThreadListsCloser {
  ~ThreadListsCloser() {
    // Closed first, so each part given back below goes the shared way.
    t_lists.closed = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (void* part = t_lists.classes[c].Pop()) GiveArrayPart(part, ClassSize(c));
    }
  }
};

// The calling thread's lists, or null once they are closed.
ThreadLists* OpenThreadLists() {
  ThreadLists& mine = t_lists;
  if (mine.open) return mine.closed ? nullptr : &mine;
  // The first use on this thread registers the closer (its construction is what registers it).
  thread_local ThreadListsCloser closer;
  (void)closer;
  mine.open = true;
  return &mine;
}
#else
struct ThreadLists {
  std::array<SizeClass, kClasses> classes;
};
ThreadLists* OpenThreadLists() { return nullptr; }
#endif

}  // namespace

void* TakeArrayPart(std::size_t bytes) {
  const std::size_t c = ClassOf(bytes);
  if (c == kClasses) return ::operator new(bytes);
  if (ThreadLists* mine = OpenThreadLists()) {
    if (void* part = mine->classes[c].Pop()) return part;
  }
  Lists& lists = TheLists();
  {
    std::lock_guard<std::mutex> hold(lists.lock);
    if (void* part = lists.classes[c].Pop()) return part;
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
  if (ThreadLists* mine = OpenThreadLists()) {
    SizeClass& list = mine->classes[c];
    if (list.count < kThreadKeptBytesPerClass / ClassSize(c)) {
      list.Push(part);
      return;
    }
  }
  Lists& lists = TheLists();
  {
    std::lock_guard<std::mutex> hold(lists.lock);
    SizeClass& list = lists.classes[c];
    if (list.count < kKeptBytesPerClass / ClassSize(c)) {
      list.Push(part);
      return;
    }
  }
  ::operator delete(part);
}

std::uint64_t NextArrayStamp() noexcept {
  // Each thread draws a range at a time from the one count (a dab stamps a hundred parts or so,
  // and a locked operation each cost more than the rest of the call). Relaxed: a stamp need only
  // be unique; the parts it marks are handed over by their own means. Plain integers, which need
  // nothing done as a thread ends, wherever thread-local storage is emulated.
  constexpr std::uint64_t kRange = 4096;
  static std::atomic<std::uint64_t> drawn{1};
  thread_local std::uint64_t next = 0;
  thread_local std::uint64_t end = 0;
  if (next == end) {
    next = drawn.fetch_add(kRange, std::memory_order_relaxed);
    end = next + kRange;
  }
  return next++;
}

bool ArrayPartsAreKept() noexcept { return kKeepParts; }

std::size_t KeptArrayParts(std::size_t bytes) noexcept {
  const std::size_t c = ClassOf(bytes);
  if (c == kClasses) return 0;
  const ThreadLists* mine = OpenThreadLists();
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> hold(lists.lock);
  return lists.classes[c].count + (mine ? mine->classes[c].count : 0);
}

}  // namespace detail
}  // namespace XSI
