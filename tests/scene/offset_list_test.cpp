// OffsetList: offsets read back as appended, on both sides of every 4 GiB boundary.
#include "offset_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using scene::OffsetList;

TEST(OffsetListTest, ReadsBackEveryOffsetAcrossFourGibibyteBoundaries) {
  constexpr std::uint64_t kGiB4 = std::uint64_t{1} << 32;
  // Runs within one 4 GiB part, equal neighbours, a boundary met exactly, and parts skipped.
  const std::vector<std::uint64_t> offsets = {
      0, 0, 5, kGiB4 - 1, kGiB4, kGiB4, kGiB4 + 7, 3 * kGiB4 + 1, 3 * kGiB4 + 2, 9 * kGiB4 - 1, 9 * kGiB4};
  OffsetList list;
  EXPECT_TRUE(list.empty());
  for (const std::uint64_t offset : offsets) list.push_back(offset);
  ASSERT_EQ(list.size(), offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(list[i], offsets[i]) << "entry " << i;
}

TEST(OffsetListTest, AFirstOffsetBeyondFourGibibytesIsKept) {
  OffsetList list;
  list.push_back((std::uint64_t{5} << 32) + 3);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (std::uint64_t{5} << 32) + 3);
}

}  // namespace
