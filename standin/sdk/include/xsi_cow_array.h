// Storage behind the SDK's value arrays.
#pragma once

#include <cstddef>
#include <vector>

namespace XSI {
namespace detail {

// Placeholder storage: a plain vector. Replaced by shared copy-on-write chunks.
template <class T>
class CowArray {
 public:
  CowArray() = default;
  explicit CowArray(std::size_t count) : m_items(count) {}

  std::size_t size() const { return m_items.size(); }
  const T& Get(std::size_t i) const { return m_items[i]; }
  T& Mutable(std::size_t i) { return m_items[i]; }
  void PushBack(const T& value) { m_items.push_back(value); }
  void Resize(std::size_t count) { m_items.resize(count); }

 private:
  std::vector<T> m_items;
};

}  // namespace detail
}  // namespace XSI
