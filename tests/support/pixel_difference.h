// How far two RGBA frames of the same size are apart, for the pictures' tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// Pixels of two frames differing by more than levels in a channel (alpha not counted).
inline std::size_t PixelsBeyond(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                int levels) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4) {
    for (int k = 0; k < 3; ++k) {
      if (std::abs(static_cast<int>(a[i + k]) - static_cast<int>(b[i + k])) > levels) {
        ++count;
        break;
      }
    }
  }
  return count;
}
