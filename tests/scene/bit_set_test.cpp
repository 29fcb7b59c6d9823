// BitSet: membership across word boundaries, room that grows and is cut back, and the ordered
// take that empties what it visits.
#include "bit_set.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace scene {
namespace {

TEST(BitSetTest, HoldsIndicesOnBothSidesOfWordBoundaries) {
  BitSet set;
  set.Grow(200);
  EXPECT_EQ(set.Room(), 256u);
  for (const std::size_t i : {0u, 63u, 64u, 127u, 128u, 199u}) {
    EXPECT_FALSE(set.Has(i)) << i;
    EXPECT_TRUE(set.TryInsert(i)) << i;
    EXPECT_FALSE(set.TryInsert(i)) << i;
    EXPECT_TRUE(set.Has(i)) << i;
  }
  for (const std::size_t i : {1u, 62u, 65u, 126u, 129u, 198u}) EXPECT_FALSE(set.Has(i)) << i;
  // Beyond the room: absent, not an error.
  EXPECT_FALSE(set.Has(256));
  EXPECT_FALSE(set.Has(100000));
}

TEST(BitSetTest, GrowKeepsMembersAndTruncateForgetsThoseFromTheCount) {
  BitSet set;
  EXPECT_FALSE(set.Has(0));
  set.Grow(70);
  set.Insert(3);
  set.Insert(69);
  set.Grow(1000);
  EXPECT_TRUE(set.Has(3));
  EXPECT_TRUE(set.Has(69));
  EXPECT_FALSE(set.Has(999));
  set.Insert(999);
  set.Truncate(69);
  EXPECT_TRUE(set.Has(3));
  EXPECT_FALSE(set.Has(69));
  EXPECT_FALSE(set.Has(999));
  EXPECT_EQ(set.Room(), 128u);
  // The bits cut off come back absent when the room grows again.
  set.Grow(1000);
  EXPECT_FALSE(set.Has(69));
  EXPECT_FALSE(set.Has(999));
  set.Release();
  EXPECT_EQ(set.Room(), 0u);
  EXPECT_FALSE(set.Has(3));
}

TEST(BitSetTest, TakeInOrderVisitsAscendingAndLeavesThoseWordsEmpty) {
  BitSet set;
  set.Grow(1000);
  for (const std::size_t i : {700u, 5u, 64u, 5u, 300u, 63u, 999u}) set.Insert(i);
  std::vector<std::size_t> seen;
  set.TakeInOrder(5, 701, [&](std::size_t i) { seen.push_back(i); });
  EXPECT_EQ(seen, (std::vector<std::size_t>{5, 63, 64, 300, 700}));
  for (const std::size_t i : {5u, 63u, 64u, 300u, 700u}) EXPECT_FALSE(set.Has(i)) << i;
  EXPECT_TRUE(set.Has(999));
  // A range past the room and an empty range visit nothing.
  seen.clear();
  set.TakeInOrder(2000, 5000, [&](std::size_t i) { seen.push_back(i); });
  set.TakeInOrder(10, 10, [&](std::size_t i) { seen.push_back(i); });
  BitSet empty;
  empty.TakeInOrder(0, 64, [&](std::size_t i) { seen.push_back(i); });
  EXPECT_TRUE(seen.empty());
}

TEST(BitSetTest, ClearWordOfEmptiesTheListedIndices) {
  BitSet set;
  set.Grow(500);
  const std::vector<std::size_t> listed = {1, 2, 130, 499};
  for (const std::size_t i : listed) set.Insert(i);
  for (const std::size_t i : listed) set.ClearWordOf(i);
  for (std::size_t i = 0; i < 500; ++i) ASSERT_FALSE(set.Has(i)) << i;
}

}  // namespace
}  // namespace scene
