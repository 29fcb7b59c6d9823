// Memory for the parts of the SDK's value arrays, kept by the SDK library itself.
//
// A stroke replaces as many array chunks as it lets go of, dab after dab, and a chunk of vectors
// (1.5 KB) is too large for the C library's per-thread cache: each would cost a trip through its
// general allocator. Parts of such sizes freed are kept on short lists and handed out again: the
// freeing thread's own first (where thread-local storage is native), then one all threads
// share. The lists live in the SDK library, which stays loaded while any array exists, whichever
// module made the array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "xsi_decl.h"

namespace XSI {
namespace detail {

// bytes of memory aligned for any ordinary type; throws std::bad_alloc when there is none.
SICPPSDKDECL void* TakeArrayPart(std::size_t bytes);
// Returns memory from TakeArrayPart of the same size.
SICPPSDKDECL void GiveArrayPart(void* part, std::size_t bytes) noexcept;
// How many freed parts of this size are kept for reuse now, by the calling thread and for all
// (for tests).
SICPPSDKDECL std::size_t KeptArrayParts(std::size_t bytes) noexcept;
// A number no earlier call in this process returned (none is 0): the stamps of array parts,
// drawn from one count for every module.
SICPPSDKDECL std::uint64_t NextArrayStamp() noexcept;
// False in a memory-checking build, which keeps none.
SICPPSDKDECL bool ArrayPartsAreKept() noexcept;

// An allocator for std::allocate_shared that draws on the kept parts.
template <class U>
struct ArrayPartAllocator {
  using value_type = U;
  static_assert(alignof(U) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "parts are aligned as operator new aligns");
  ArrayPartAllocator() = default;
  template <class V>
  ArrayPartAllocator(const ArrayPartAllocator<V>&) noexcept {}
  U* allocate(std::size_t n) { return static_cast<U*>(TakeArrayPart(n * sizeof(U))); }
  void deallocate(U* p, std::size_t n) noexcept { GiveArrayPart(p, n * sizeof(U)); }
  template <class V>
  bool operator==(const ArrayPartAllocator<V>&) const noexcept {
    return true;
  }
  template <class V>
  bool operator!=(const ArrayPartAllocator<V>&) const noexcept {
    return false;
  }
};

}  // namespace detail
}  // namespace XSI
