// OffsetList: increasing byte offsets into a text, four bytes each where plain 64-bit offsets
// would take eight (8 MB less for the points of a million-point file).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scene {

class OffsetList {
 public:
  // offset must be at least the last one appended.
  void push_back(std::uint64_t offset) {
    const std::uint64_t high = offset >> 32;
    while (m_highStarts.size() < high) m_highStarts.push_back(m_low.size());
    m_low.push_back(static_cast<std::uint32_t>(offset));
  }
  std::uint64_t operator[](std::size_t i) const {
    // The high part is the number of 4 GiB boundaries at or before entry i; none below 4 GiB.
    const std::uint64_t high = static_cast<std::uint64_t>(
        std::upper_bound(m_highStarts.begin(), m_highStarts.end(), i) - m_highStarts.begin());
    return high << 32 | m_low[i];
  }
  // count offsets, all below 4 GiB, each then given by SetBelow4GiB in any order (until then 0).
  void AssignBelow4GiB(std::size_t count) {
    m_highStarts.clear();
    m_low.assign(count, 0);
  }
  void SetBelow4GiB(std::size_t i, std::uint32_t offset) { m_low[i] = offset; }
  std::size_t size() const { return m_low.size(); }
  bool empty() const { return m_low.empty(); }

 private:
  std::vector<std::uint32_t> m_low;
  // Entry h: the first entry at or beyond offset (h + 1) * 4 GiB.
  std::vector<std::size_t> m_highStarts;
};

}  // namespace scene
