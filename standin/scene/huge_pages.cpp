#include "huge_pages.h"

#include <algorithm>
#include <cstdint>

#include "parallel.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace scene {

#if defined(__linux__)
void AdviseHugePages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
#else
void AdviseHugePages(const void*, std::size_t) {}
#endif

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
void PrefaultOnEveryCore(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  // A piece per call: enough to spread, few enough calls not to cost more than they save.
  constexpr std::uintptr_t kPiece = std::uintptr_t{1} << 20;
  if (bytes < kHugePageArrayBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1), last = (begin + bytes) & ~(kPage - 1);
  if (last <= first) return;
  const auto pieces = static_cast<std::int64_t>((last - first + kPiece - 1) / kPiece);
  ForEachIndex(
      pieces,
      [&](std::int64_t k) {
        const std::uintptr_t at = first + static_cast<std::uintptr_t>(k) * kPiece;
        // A kernel without the advice refuses it; the first writes then fault as before.
        ::madvise(reinterpret_cast<void*>(at), std::min(kPiece, last - at), MADV_POPULATE_WRITE);
      },
      8);
}
#else
void PrefaultOnEveryCore(void*, std::size_t) {}
#endif

}  // namespace scene
