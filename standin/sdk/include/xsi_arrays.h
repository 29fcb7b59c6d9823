// Value arrays: CVector3Array, CLongArray and CFloatArray.
//
// They behave as plain values (a copy is independent of the original), while their storage
// is shared between copies until one of them writes, so handing the mesh's arrays out costs
// nothing.
#pragma once

#include "xsi_cow_array.h"
#include "xsi_decl.h"
#include "xsi_math.h"

namespace XSI {

template <class T>
class CArrayOf {
 public:
  using Storage = detail::CowArray<T>;

  CArrayOf() = default;
  // An array of count default elements (zero vectors, zeros); a negative count gives empty.
  explicit CArrayOf(LONG count) : m_storage(count > 0 ? static_cast<size_t>(count) : 0) {}

  LONG GetCount() const { return static_cast<LONG>(m_storage.size()); }
  // Element i; i must be in [0, GetCount()). Writing through the reference affects this array only.
  T& operator[](LONG i) { return m_storage.Mutable(static_cast<size_t>(i)); }
  const T& operator[](LONG i) const { return m_storage.Get(static_cast<size_t>(i)); }

  void Add(const T& value) { m_storage.PushBack(value); }
  void Resize(LONG count) { m_storage.Resize(count > 0 ? static_cast<size_t>(count) : 0); }
  void Clear() { m_storage.Resize(0); }

  // The storage itself; for the host side, which shares it without copying.
  const Storage& GetStorage() const { return m_storage; }
  Storage& GetStorage() { return m_storage; }
  explicit CArrayOf(Storage storage) : m_storage(std::move(storage)) {}

 private:
  Storage m_storage;
};

using CVector3Array = CArrayOf<CVector3>;
using CLongArray = CArrayOf<LONG>;
using CFloatArray = CArrayOf<float>;

}  // namespace XSI
