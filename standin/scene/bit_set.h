// BitSet: a set of small non-negative indices, one bit each in 64-bit words, for marking which
// of a mesh's points or chunks a pass has met without a sort or a hash.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace scene {

class BitSet {
 public:
  // Makes room for indices [0, count), the new ones absent; never shrinks. The only step that
  // allocates.
  void Grow(std::size_t count) {
    const std::size_t words = WordsFor(count);
    if (m_words.size() < words) m_words.resize(words, 0);
  }
  // Forgets the indices from count on, and the room for them.
  void Truncate(std::size_t count) noexcept {
    const std::size_t words = WordsFor(count);
    if (m_words.size() > words) m_words.resize(words);
    if ((count & 63) != 0 && words > 0 && words <= m_words.size())
      m_words[words - 1] &= (std::uint64_t{1} << (count & 63)) - 1;
  }
  // Every index absent, and no room kept.
  void Release() noexcept { m_words = {}; }
  // Every index absent, the room kept (no allocation).
  void Clear() noexcept { std::fill(m_words.begin(), m_words.end(), std::uint64_t{0}); }
  // Indices there is room for (a multiple of 64).
  std::size_t Room() const noexcept { return m_words.size() * 64; }

  // Whether i is in the set; false for an index beyond the room.
  bool Has(std::size_t i) const noexcept {
    const std::size_t word = i >> 6;
    return word < m_words.size() && ((m_words[word] >> (i & 63)) & 1) != 0;
  }
  // Adds i, which must be within the room.
  void Insert(std::size_t i) noexcept { m_words[i >> 6] |= Bit(i); }
  // Adds i (within the room); true when it was absent.
  bool TryInsert(std::size_t i) noexcept {
    std::uint64_t& word = m_words[i >> 6];
    const std::uint64_t bit = Bit(i);
    if (word & bit) return false;
    word |= bit;
    return true;
  }
  // Removes i and the other indices sharing its word: the cheap way to empty a set that is known
  // to hold only indices of a list at hand.
  void ClearWordOf(std::size_t i) noexcept { m_words[i >> 6] = 0; }
  // Calls visit(i) for every index of the set in [from, to), in increasing order, and removes
  // them (and any other index of the words they share).
  template <class Visit>
  void TakeInOrder(std::size_t from, std::size_t to, Visit&& visit) {
    if (from >= to) return;
    const std::size_t end = std::min(WordsFor(to), m_words.size());
    for (std::size_t w = from >> 6; w < end; ++w) {
      std::uint64_t word = m_words[w];
      m_words[w] = 0;
      while (word != 0) {
        visit(w * 64 + static_cast<std::size_t>(CountTrailingZeros(word)));
        word &= word - 1;
      }
    }
  }

  void Swap(BitSet& other) noexcept { m_words.swap(other.m_words); }

 private:
  static std::size_t WordsFor(std::size_t count) { return (count + 63) >> 6; }
  static std::uint64_t Bit(std::size_t i) { return std::uint64_t{1} << (i & 63); }
  static int CountTrailingZeros(std::uint64_t word) {
#if defined(__GNUC__)
    return __builtin_ctzll(word);
#else
    int n = 0;
    while (!(word & 1)) {
      word >>= 1;
      ++n;
    }
    return n;
#endif
  }

  std::vector<std::uint64_t> m_words;
};

}  // namespace scene
