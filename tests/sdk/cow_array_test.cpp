// The SDK's value arrays and their shared copy-on-write storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "cow_array_parts.h"
#include "xsi_sdk.h"

namespace {

using XSI::CFloatArray;
using XSI::CLongArray;
using XSI::CVector3;
using XSI::CVector3Array;
using XSI::LONG;
using Storage = CVector3Array::Storage;
using Parts = XSI::detail::CowArrayParts<CVector3>;
using FloatParts = XSI::detail::CowArrayParts<float>;

constexpr LONG kChunk = static_cast<LONG>(Storage::kChunkSize);
constexpr LONG kBlock = static_cast<LONG>(Storage::kBlockSize);

CVector3Array Numbered(LONG count) {
  CVector3Array array(count);
  for (LONG i = 0; i < count; ++i) array[i] = CVector3(i, 2.0 * i, -i);
  return array;
}

// Identity of every chunk of an array, to see which ones a write copied.
std::vector<const void*> ChunkIdentities(const CVector3Array& array) {
  std::vector<const void*> ids;
  for (std::size_t c = 0; c < Parts::ChunkCount(array.GetStorage()); ++c)
    ids.push_back(Parts::ChunkIdentity(array.GetStorage(), c));
  return ids;
}

TEST(CowArray, CountConstructorGivesDefaultElementsAndNegativeGivesEmpty) {
  const CVector3Array vectors(3 * kChunk + 5);
  ASSERT_EQ(vectors.GetCount(), 3 * kChunk + 5);
  for (LONG i = 0; i < vectors.GetCount(); ++i) ASSERT_EQ(vectors[i], CVector3(0, 0, 0));
  EXPECT_EQ(CLongArray(-4).GetCount(), 0);
  EXPECT_EQ(CFloatArray().GetCount(), 0);
}

TEST(CowArray, CopiesAreIndependentInBothDirections) {
  CVector3Array original = Numbered(2 * kBlock + 7);
  CVector3Array copy = original;
  copy[5] = CVector3(100, 0, 0);
  original[kBlock + 1] = CVector3(200, 0, 0);
  EXPECT_EQ(original[5], CVector3(5, 10, -5));
  EXPECT_EQ(copy[kBlock + 1], CVector3(kBlock + 1, 2.0 * (kBlock + 1), -(kBlock + 1)));
  EXPECT_EQ(copy[5], CVector3(100, 0, 0));
  EXPECT_EQ(original[kBlock + 1], CVector3(200, 0, 0));

  // A copy of a copy that was written to keeps the written value, not the original's.
  CVector3Array third = copy;
  copy[5] = CVector3(1, 1, 1);
  EXPECT_EQ(third[5], CVector3(100, 0, 0));
}

TEST(CowArray, WriteIntoSharedStorageCopiesOnlyThatChunk) {
  const CVector3Array original = Numbered(3 * kBlock);
  CVector3Array copy = original;
  const std::vector<const void*> before = ChunkIdentities(original);
  EXPECT_EQ(ChunkIdentities(copy), before);

  const LONG written = kBlock + 3 * kChunk + 17;  // the fourth chunk of the second block
  copy[written] = CVector3(-1, -1, -1);
  const std::vector<const void*> after = ChunkIdentities(copy);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t c = 0; c < after.size(); ++c) {
    EXPECT_EQ(after[c] != before[c], c == static_cast<std::size_t>(written / kChunk)) << "chunk " << c;
  }
  EXPECT_EQ(ChunkIdentities(original), before);

  // Further writes into the chunk it now owns copy nothing more.
  copy[written + 1] = CVector3(-2, -2, -2);
  EXPECT_EQ(ChunkIdentities(copy), after);
}

TEST(CowArray, StorageNoOtherArrayHoldsAnyMoreIsWrittenInPlace) {
  CVector3Array original = Numbered(3 * kBlock);
  const std::vector<const void*> before = ChunkIdentities(original);
  const LONG first = kChunk + 1, second = 2 * kBlock + 5, third = kBlock + 3;
  {
    // As the tool does: a copy writes a chunk, which leaves the original holding its old chunk
    // alone; the original then writes that chunk in place, and copies one still shared.
    CVector3Array tools = original;
    tools[first] = CVector3(7, 7, 7);
    original[first] = CVector3(8, 8, 8);
    EXPECT_EQ(ChunkIdentities(original)[first / kChunk], before[first / kChunk]);
    original[second] = CVector3(9, 9, 9);
    EXPECT_NE(ChunkIdentities(original)[second / kChunk], before[second / kChunk]);
    EXPECT_EQ(tools[first], CVector3(7, 7, 7));
    EXPECT_EQ(tools[second], CVector3(second, 2.0 * second, -second));
  }
  // With the copy gone, a write into storage they shared copies nothing.
  original[third] = CVector3(4, 4, 4);
  EXPECT_EQ(ChunkIdentities(original)[third / kChunk], before[third / kChunk]);
  EXPECT_EQ(original[first], CVector3(8, 8, 8));
  EXPECT_EQ(original[third], CVector3(4, 4, 4));
  // Shared again, it copies again, and the copy keeps its values.
  const CVector3Array shared = original;
  original[third + 1] = CVector3(1, 2, 3);
  EXPECT_NE(ChunkIdentities(original)[third / kChunk], before[third / kChunk]);
  EXPECT_EQ(shared[third + 1], CVector3(third + 1, 2.0 * (third + 1), -(third + 1)));
  EXPECT_EQ(shared[third], CVector3(4, 4, 4));
}

TEST(CowArray, ReadsThroughConstReferenceNeverCopy) {
  CVector3Array original = Numbered(kBlock);
  const CVector3Array copy = original;
  double sum = 0.0;
  for (LONG i = 0; i < copy.GetCount(); ++i) sum += copy[i].GetX();
  EXPECT_EQ(sum, 0.5 * kBlock * (kBlock - 1));
  EXPECT_TRUE(Parts::SharesRoot(copy.GetStorage(), original.GetStorage()));
}

TEST(CowArray, AssignmentAndCopyBothLoseWriteOwnership) {
  // The source of a copy must not keep writing in place into chunks it now shares.
  CVector3Array source = Numbered(kChunk);
  source[0] = CVector3(9, 9, 9);  // source owns chunk 0 now
  CVector3Array target;
  target = source;
  source[1] = CVector3(7, 7, 7);
  EXPECT_EQ(target[1], CVector3(1, 2, -1));

  CVector3Array moved = std::move(source);
  EXPECT_EQ(source.GetCount(), 0);  // NOLINT(bugprone-use-after-move): a moved-from array is empty
  moved[2] = CVector3(5, 5, 5);
  EXPECT_EQ(target[2], CVector3(2, 4, -2));
  EXPECT_EQ(moved[1], CVector3(7, 7, 7));
}

TEST(CowArray, ShrinkThenGrowGivesDefaultElementsNotStaleOnes) {
  CVector3Array array = Numbered(kChunk + 10);
  const CVector3Array keep = array;
  array.Resize(5);
  ASSERT_EQ(array.GetCount(), 5);
  array.Resize(kChunk + 10);
  EXPECT_EQ(array[4], CVector3(4, 8, -4));
  EXPECT_EQ(array[5], CVector3(0, 0, 0));
  EXPECT_EQ(array[kChunk + 9], CVector3(0, 0, 0));
  EXPECT_EQ(keep[5], CVector3(5, 10, -5));  // the shared copy kept its elements
  array.Clear();
  EXPECT_EQ(array.GetCount(), 0);
  EXPECT_EQ(keep.GetCount(), kChunk + 10);
}

// Emptied and refilled, as a stroke does with its lists at every dab: the chunks the array owned
// come back, holding default elements, and a copy made before the emptying keeps its own.
TEST(CowArray, AnEmptiedArrayRefillsItsOwnChunksWithDefaultElements) {
  CVector3Array array = Numbered(2 * kBlock + 5);
  const std::vector<const void*> owned = ChunkIdentities(array);
  array.Clear();
  EXPECT_EQ(array.GetCount(), 0);
  array.Resize(kBlock + 3);
  std::vector<const void*> refilled = ChunkIdentities(array);
  EXPECT_EQ(refilled, std::vector<const void*>(owned.begin(), owned.begin() + static_cast<std::ptrdiff_t>(refilled.size())));
  for (LONG i = 0; i < array.GetCount(); ++i) ASSERT_EQ(array[i], CVector3(0, 0, 0)) << i;

  // Appending after emptying, across chunks.
  array.Clear();
  for (LONG i = 0; i < 3 * kChunk + 1; ++i) array.Add(CVector3(i, 0, 0));
  for (LONG i = 0; i < array.GetCount(); ++i) ASSERT_EQ(array[i], CVector3(i, 0, 0)) << i;
  EXPECT_EQ(Parts::ChunkIdentity(array.GetStorage(), 1), owned[1]);
  // The kept chunks' old elements past the end never show: a growth gives default ones.
  array.Resize(4 * kChunk);
  for (LONG i = 3 * kChunk + 1; i < array.GetCount(); ++i) ASSERT_EQ(array[i], CVector3(0, 0, 0)) << i;
  array.Resize(3 * kChunk + 1);

  // A copy shares the chunks, so emptying lets them go and the copy keeps every element.
  const CVector3Array copy = array;
  array.Clear();
  array.Resize(2 * kChunk);
  EXPECT_NE(Parts::ChunkIdentity(array.GetStorage(), 0), Parts::ChunkIdentity(copy.GetStorage(), 0));
  EXPECT_EQ(array[1], CVector3(0, 0, 0));
  EXPECT_EQ(copy[1], CVector3(1, 0, 0));
  EXPECT_EQ(copy.GetCount(), 3 * kChunk + 1);
}

TEST(CowArray, AddAppendsAcrossChunkAndBlockBoundaries) {
  CLongArray indices;
  const CLongArray empty = indices;
  for (LONG i = 0; i < kBlock + 3; ++i) indices.Add(i * 3);
  ASSERT_EQ(indices.GetCount(), kBlock + 3);
  for (LONG i = 0; i < indices.GetCount(); ++i) ASSERT_EQ(indices[i], i * 3);
  EXPECT_EQ(empty.GetCount(), 0);

  // Adding an element of the array itself, while the storage is shared, copies the right value.
  CLongArray shared = indices;
  indices.Add(indices[kChunk - 1]);
  EXPECT_EQ(indices[kBlock + 3], 3 * (kChunk - 1));
  EXPECT_EQ(shared.GetCount(), kBlock + 3);
}

// The chunks ForEachChunkChangedSince visits, each with the elements it names as written.
std::vector<std::pair<std::size_t, std::uint64_t>> WrittenSince(const CVector3Array& array,
                                                                const Parts::Stamps& stamps) {
  std::vector<std::pair<std::size_t, std::uint64_t>> written;
  Parts::ForEachChunkChangedSince(array.GetStorage(), stamps,
                                  [&](std::size_t c, const CVector3*, std::size_t, std::uint64_t bits) {
                                    written.emplace_back(c, bits);
                                  });
  return written;
}

std::vector<std::size_t> ChunksChangedSince(const CVector3Array& array, const Parts::Stamps& stamps) {
  std::vector<std::size_t> visited;
  for (const auto& chunk : WrittenSince(array, stamps)) visited.push_back(chunk.first);
  return visited;
}

TEST(CowArray, StampsTellTheChunksWrittenSinceTheyWereNoted) {
  const LONG group = static_cast<LONG>(Storage::kGroupSize);
  CVector3Array array = Numbered(3 * group + 100);
  Parts::Stamps stamps;
  Parts::NoteStamps(array.GetStorage(), stamps);
  EXPECT_TRUE(ChunksChangedSince(array, stamps).empty());

  // Nothing else holds the storage: the writes go in place, and are found by their new stamps.
  const std::vector<const void*> before = ChunkIdentities(array);
  array[group - 1] = CVector3(1, 1, 1);
  array[2 * group + 300] = CVector3(2, 2, 2);
  array[2 * group + 301] = CVector3(3, 3, 3);
  EXPECT_EQ(ChunkIdentities(array), before);
  const std::vector<std::size_t> written{static_cast<std::size_t>((group - 1) / kChunk),
                                         static_cast<std::size_t>((2 * group + 300) / kChunk)};
  EXPECT_EQ(ChunksChangedSince(array, stamps), written);

  // A copy written shows its own chunk besides; the copy it was made from is unchanged by that.
  CVector3Array copy = array;
  copy[5] = CVector3(4, 4, 4);
  std::vector<std::size_t> withCopy{0};
  withCopy.insert(withCopy.end(), written.begin(), written.end());
  EXPECT_EQ(ChunksChangedSince(copy, stamps), withCopy);
  EXPECT_EQ(ChunksChangedSince(array, stamps), written);

  // Noting again brings the stamps up to date; another size makes every chunk changed.
  Parts::NoteStamps(copy.GetStorage(), stamps);
  EXPECT_TRUE(ChunksChangedSince(copy, stamps).empty());
  copy[5] = CVector3(5, 5, 5);
  EXPECT_EQ(ChunksChangedSince(copy, stamps), std::vector<std::size_t>{0});
  const CVector3Array shorter = Numbered(kChunk + 1);
  EXPECT_EQ(ChunksChangedSince(shorter, stamps), (std::vector<std::size_t>{0, 1}));
}

TEST(CowArray, AChangedChunkNamesTheElementsWrittenSinceItWasNoted) {
  using Written = std::vector<std::pair<std::size_t, std::uint64_t>>;
  const std::uint64_t all = ~std::uint64_t{0};
  CVector3Array array = Numbered(3 * kChunk);
  Parts::Stamps stamps;
  Parts::NoteStamps(array.GetStorage(), stamps);

  // Written in place, then through a copy that takes its own chunk: the copy's chunk names both.
  array[kChunk + 3] = CVector3(1, 1, 1);
  CVector3Array copy = array;
  copy[kChunk + 5] = CVector3(2, 2, 2);
  EXPECT_EQ(WrittenSince(array, stamps), (Written{{1, std::uint64_t{1} << 3}}));
  EXPECT_EQ(WrittenSince(copy, stamps), (Written{{1, (std::uint64_t{1} << 3) | (std::uint64_t{1} << 5)}}));

  // Shrunk and grown back: the elements past the short end are default ones now.
  array.Resize(2 * kChunk + 10);
  array.Resize(3 * kChunk);
  EXPECT_EQ(WrittenSince(array, stamps), (Written{{1, std::uint64_t{1} << 3}, {2, all << 10}}));
  EXPECT_EQ(array[2 * kChunk + 10], CVector3());

  // Emptied and refilled in the chunks it kept: every element of them.
  CVector3Array refilled = Numbered(3 * kChunk);
  Parts::Stamps refilledStamps;
  Parts::NoteStamps(refilled.GetStorage(), refilledStamps);
  refilled[0] = CVector3(3, 3, 3);  // taken over again after the note, so kept on emptying
  refilled.Clear();
  refilled.Resize(3 * kChunk);
  const Written refilledWritten = WrittenSince(refilled, refilledStamps);
  ASSERT_FALSE(refilledWritten.empty());
  EXPECT_EQ(refilledWritten[0], (std::pair<std::size_t, std::uint64_t>{0, all}));

  // Another noter's note empties the chunk's list: for the first noter every element is a
  // candidate again, while the second sees only what is written after its note.
  Parts::Stamps second;
  Parts::NoteStamps(copy.GetStorage(), second);
  copy[kChunk + 7] = CVector3(4, 4, 4);
  EXPECT_EQ(WrittenSince(copy, stamps), (Written{{1, all}}));
  EXPECT_EQ(WrittenSince(copy, second), (Written{{1, std::uint64_t{1} << 7}}));
}

TEST(CowArray, ALentArrayIsRecalledWhileHeldAndUnwritten) {
  CVector3Array held = Numbered(2 * kBlock + 3);
  const Parts::Link link = Parts::Lend(held.GetStorage());
  Storage recalled;
  ASSERT_TRUE(Parts::Recall(link, recalled));
  EXPECT_TRUE(Parts::SharesRoot(recalled, held.GetStorage()));

  // The one holder left writes in place, and the link no longer recalls the changed storage.
  recalled = Storage();
  const std::vector<const void*> before = ChunkIdentities(held);
  held[kBlock] = CVector3(9, 9, 9);
  EXPECT_EQ(ChunkIdentities(held), before);
  EXPECT_FALSE(Parts::Recall(link, recalled));

  // Held by a copy once the original is gone, unwritten: recalled.
  const Parts::Link second = Parts::Lend(held.GetStorage());
  CVector3Array copy = held;
  held = CVector3Array();
  ASSERT_TRUE(Parts::Recall(second, recalled));
  EXPECT_EQ(recalled.Get(static_cast<std::size_t>(kBlock)), CVector3(9, 9, 9));
  // Held by nobody: nothing to recall.
  recalled = Storage();
  copy = CVector3Array();
  EXPECT_FALSE(Parts::Recall(second, recalled));
  EXPECT_FALSE(Parts::Recall(Parts::Link(), recalled));
}

// An array generated a block at a time on several threads, in no order, holds what the one made
// in order holds, and behaves as any other: copies independent, its writes stamped and named.
class GenerateOnThreadsTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GenerateOnThreadsTest, HoldsTheMadeElementsAndCopiesAndStampsAsAnyArray) {
  const std::size_t count = GetParam();
  const auto make = [](std::size_t i) { return CVector3(static_cast<double>(i), -0.5 * i, 3.0); };
  const auto onThreads = [](std::size_t blocks, auto&& fill) {
    constexpr std::size_t kThreads = 3;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t b = blocks; b-- > 0;) {
          if (b % kThreads == t) fill(b);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  Storage made = Parts::Generate(count, make, onThreads);
  const Storage inOrder = Parts::Generate(count, make);
  ASSERT_EQ(made.size(), count);
  ASSERT_EQ(Parts::ChunkCount(made), Parts::ChunkCount(inOrder));
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(made.Get(i), inOrder.Get(i)) << i;

  Storage copy = made;
  Parts::Stamps stamps;
  Parts::NoteStamps(made, stamps);
  const std::size_t last = count - 1;
  made.Mutable(last) = CVector3(7, 7, 7);
  EXPECT_EQ(copy.Get(last), make(last));
  std::vector<std::size_t> changed;
  Parts::ForEachChunkChangedSince(
      made, stamps, [&](std::size_t chunk, const CVector3*, std::size_t, std::uint64_t candidates) {
        changed.push_back(chunk);
        EXPECT_EQ(candidates, std::uint64_t{1} << (last % Storage::kChunkSize));
      });
  EXPECT_EQ(changed, std::vector<std::size_t>{last / Storage::kChunkSize});
  copy.Mutable(0) = CVector3(1, 2, 3);
  EXPECT_EQ(made.Get(0), last == 0 ? CVector3(7, 7, 7) : make(0));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GenerateOnThreadsTest,
                         ::testing::Values(1, kChunk, kChunk + 1, kBlock, 2 * kBlock + 3,
                                           Storage::kGroupSize + 5, 3 * Storage::kGroupSize));

TEST(CowArray, AGenerationThatThrowsPassesTheErrorOnAndLeavesNothing) {
  const auto make = [](std::size_t i) {
    if (i == 2 * kBlock + 1) throw std::runtime_error("no element");
    return CVector3(1, 1, 1);
  };
  EXPECT_THROW(Parts::Generate(3 * kBlock, make), std::runtime_error);
}

// Whatever arrays are made from which, and whichever of two noters noted them last, a chunk
// whose stamp is the noted one holds the elements it held when noted, a changed chunk differs
// only in the elements it names as written, and a recalled array holds the elements it had when
// lent.
TEST(CowArray, UnchangedStampsWrittenElementsAndRecalledArraysAlwaysTellTheTruth) {
  std::mt19937 random(20261224);
  std::vector<CFloatArray> arrays(4);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  using FloatStorage = CFloatArray::Storage;
  FloatParts::Stamps stamps[2];
  std::vector<float> noted[2];
  FloatParts::Link link;
  std::vector<float> lent;
  const auto elements = [](const CFloatArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.GetCount()));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = array[static_cast<LONG>(i)];
    return values;
  };
  std::size_t checkedChunks = 0;
  std::size_t checkedUnwritten = 0;
  std::size_t recalls = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::size_t a = pick(arrays.size());
    const std::size_t b = pick(arrays.size());
    switch (pick(9)) {
      case 0:
        arrays[a] = arrays[b];
        break;
      case 1:
        arrays[a] = CFloatArray();
        break;
      case 2: {
        const std::size_t count = pick(2) == 0 ? pick(2 * FloatStorage::kBlockSize + 300)
                                               : pick(2 * FloatStorage::kGroupSize + 300);
        arrays[a].Resize(static_cast<LONG>(count));
        break;
      }
      case 3:
        arrays[a].Add(static_cast<float>(step));
        break;
      case 4: {
        const std::size_t noter = pick(2);
        FloatParts::NoteStamps(arrays[a].GetStorage(), stamps[noter]);
        noted[noter] = elements(arrays[a]);
        break;
      }
      case 5:
        link = FloatParts::Lend(arrays[a].GetStorage());
        lent = elements(arrays[a]);
        break;
      default:
        for (int k = 0; k < 10 && arrays[a].GetCount() > 0; ++k) {
          arrays[a][static_cast<LONG>(pick(static_cast<std::size_t>(arrays[a].GetCount())))] =
              static_cast<float>(step * 100 + k);
        }
        break;
    }
    for (std::size_t noter = 0; noter < 2; ++noter) {
      for (const CFloatArray& array : arrays) {
        if (static_cast<std::size_t>(array.GetCount()) != noted[noter].size() || noted[noter].empty())
          continue;
        const FloatStorage& storage = array.GetStorage();
        // Per chunk, the elements that may differ: none for a chunk the walk passes over.
        std::vector<std::uint64_t> candidates(FloatParts::ChunkCount(storage), 0);
        std::vector<bool> changed(FloatParts::ChunkCount(storage), false);
        FloatParts::ForEachChunkChangedSince(
            storage, stamps[noter], [&](std::size_t c, const float*, std::size_t, std::uint64_t written) {
              changed[c] = true;
              candidates[c] = written;
            });
        for (std::size_t c = 0; c < changed.size(); ++c) {
          if (!changed[c]) ++checkedChunks;
          for (std::size_t k = 0; k < FloatParts::ChunkLength(storage, c); ++k) {
            if (candidates[c] & (std::uint64_t{1} << k)) continue;
            if (changed[c]) ++checkedUnwritten;
            const std::size_t i = (c << FloatStorage::kChunkShift) + k;
            ASSERT_EQ(storage.Get(i), noted[noter][i])
                << "step " << step << " noter " << noter << " item " << i;
          }
        }
      }
    }
    FloatStorage recalled;
    if (FloatParts::Recall(link, recalled)) {
      ++recalls;
      ASSERT_EQ(recalled.size(), lent.size()) << "step " << step;
      for (std::size_t i = 0; i < lent.size(); ++i) ASSERT_EQ(recalled.Get(i), lent[i]) << "step " << step;
    }
  }
  // The property was put to the test, not passed by never applying.
  EXPECT_GT(checkedChunks, 1000u);
  EXPECT_GT(checkedUnwritten, 1000u);
  EXPECT_GT(recalls, 100u);
}

// Random edits, copies, resizes and appends, checked against plain vectors after every step.
TEST(CowArray, BehavesAsIndependentVectorsUnderRandomOperations) {
  std::mt19937 random(20240611);
  std::vector<CFloatArray> arrays(4);
  std::vector<std::vector<float>> models(4);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int step = 0; step < 3000; ++step) {
    const std::size_t a = pick(arrays.size());
    const std::size_t b = pick(arrays.size());
    switch (pick(8)) {
      case 0:
        arrays[a] = arrays[b];
        models[a] = models[b];
        break;
      case 3:
        // A fresh copy moved in, as the tool takes the host's arrays at every dab: the target
        // keeps its own flags' storage, and must still copy before writing what it shares.
        arrays[a] = CFloatArray(arrays[b]);
        models[a] = models[b];
        break;
      case 4: {
        // An array that owns parts of its own moved in: it may go on writing them in place.
        CFloatArray moved(arrays[b]);
        if (!models[b].empty()) moved[0] = static_cast<float>(-step);
        arrays[a] = std::move(moved);
        models[a] = models[b];
        if (!models[a].empty()) models[a][0] = static_cast<float>(-step);
        break;
      }
      case 1: {
        // Sizes within a few blocks, and sizes across several groups.
        const std::size_t count =
            pick(2) == 0 ? pick(2 * Storage::kBlockSize + 300) : pick(2 * Storage::kGroupSize + 300);
        arrays[a].Resize(static_cast<LONG>(count));
        models[a].resize(count, 0.0f);
        break;
      }
      case 2:
        arrays[a].Add(static_cast<float>(step));
        models[a].push_back(static_cast<float>(step));
        break;
      default:
        for (int k = 0; k < 20 && !models[a].empty(); ++k) {
          const std::size_t i = pick(models[a].size());
          arrays[a][static_cast<LONG>(i)] = static_cast<float>(step * 100 + k);
          models[a][i] = static_cast<float>(step * 100 + k);
        }
        break;
    }
    if (step % 25 != 24) continue;  // a wrong element stays wrong, so checking now and then finds it
    for (std::size_t k = 0; k < arrays.size(); ++k) {
      const CFloatArray& array = arrays[k];
      ASSERT_EQ(static_cast<std::size_t>(array.GetCount()), models[k].size()) << "step " << step;
      for (std::size_t i = 0; i < models[k].size(); ++i) {
        ASSERT_EQ(array[static_cast<LONG>(i)], models[k][i])
            << "step " << step << " array " << k << " item " << i;
      }
    }
  }
}

}  // namespace

namespace {

// Each thread draws its stamps from a range of its own: whichever threads draw at once, no stamp
// comes twice and none is 0.
TEST(ArrayStampTest, StampsDrawnOnSeveralThreadsAtOnceAreAllDistinct) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;  // several ranges per thread
  std::vector<std::vector<std::uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int k = 0; k < kEach; ++k) drawn[t].push_back(XSI::detail::NextArrayStamp());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const std::vector<std::uint64_t>& stamps : drawn) all.insert(all.end(), stamps.begin(), stamps.end());
  std::sort(all.begin(), all.end());
  EXPECT_NE(all.front(), 0u);
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(ArrayPartMemoryTest, FreedChunksAreHandedOutAgainUpToALimitAndOtherSizesAreNot) {
  using XSI::detail::GiveArrayPart;
  using XSI::detail::KeptArrayParts;
  using XSI::detail::TakeArrayPart;
  constexpr std::size_t kChunkBytes = 1552;  // about a chunk of 64 vectors and its count
  if (!XSI::detail::ArrayPartsAreKept()) GTEST_SKIP() << "a memory-checking build keeps no parts";
  // Whatever this process kept before, a part given back is the next one taken.
  void* part = TakeArrayPart(kChunkBytes);
  const std::size_t kept = KeptArrayParts(kChunkBytes);
  GiveArrayPart(part, kChunkBytes);
  EXPECT_EQ(KeptArrayParts(kChunkBytes), kept + 1);
  EXPECT_EQ(TakeArrayPart(kChunkBytes), part);
  EXPECT_EQ(KeptArrayParts(kChunkBytes), kept);
  GiveArrayPart(part, kChunkBytes);

  // The list is bounded: thousands of parts given back keep a few megabytes at most.
  std::vector<void*> many(10000);
  for (void*& p : many) p = TakeArrayPart(kChunkBytes);
  for (void* p : many) GiveArrayPart(p, kChunkBytes);
  EXPECT_LT(KeptArrayParts(kChunkBytes), many.size());
  EXPECT_LE(KeptArrayParts(kChunkBytes) * kChunkBytes, std::size_t{8} << 20);

  // Small parts (the C library's cache serves them) and large ones are not kept.
  for (const std::size_t bytes : {std::size_t{16}, std::size_t{272}, std::size_t{1 << 20}}) {
    void* other = TakeArrayPart(bytes);
    GiveArrayPart(other, bytes);
    EXPECT_EQ(KeptArrayParts(bytes), 0u) << bytes << " bytes";
  }
}

TEST(ArrayPartMemoryTest, AThreadsPartsGoToTheSharedListsAsItEndsAndItsLastArraysAreStillFreed) {
  using XSI::detail::GiveArrayPart;
  using XSI::detail::KeptArrayParts;
  using XSI::detail::TakeArrayPart;
  constexpr std::size_t kChunkBytes = 1552;
  if (!XSI::detail::ArrayPartsAreKept()) GTEST_SKIP() << "a memory-checking build keeps no parts";
#if !defined(__ELF__)
  GTEST_SKIP() << "threads keep no parts of their own where thread-local storage is emulated";
#endif
  // Lists emptied first, so none is full and every part kept below shows in the count.
  std::vector<void*> held(KeptArrayParts(kChunkBytes));
  for (void*& p : held) p = TakeArrayPart(kChunkBytes);
  ASSERT_EQ(KeptArrayParts(kChunkBytes), 0u);
  void* part = TakeArrayPart(kChunkBytes);
  std::thread([part] {
    // Made empty before the thread's first part, so it is destroyed after the thread's own lists
    // are handed over: its chunks must then go to the shared lists.
    thread_local CVector3Array late;
    late.Resize(4 * kChunk);
    late[0] = CVector3(1, 2, 3);
    GiveArrayPart(part, kChunkBytes);
  }).join();
  // The part and the late array's four chunks, kept where this thread finds them.
  EXPECT_EQ(KeptArrayParts(kChunkBytes), 5u);
  std::vector<void*> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(TakeArrayPart(kChunkBytes));
  EXPECT_NE(std::find(taken.begin(), taken.end(), part), taken.end());
  for (void* p : taken) GiveArrayPart(p, kChunkBytes);
  for (void* p : held) GiveArrayPart(p, kChunkBytes);
}

TEST(ArrayPartMemoryTest, ArraysMadeFromReusedChunksHoldOnlyTheirOwnValues) {
  // Chunks freed by one array and reused by the next must come back as fresh default values.
  for (int round = 0; round < 3; ++round) {
    {
      CVector3Array dirty(4 * kChunk);
      for (LONG i = 0; i < dirty.GetCount(); ++i) dirty[i] = CVector3(7, 7, 7);
    }
    const CVector3Array fresh(4 * kChunk);
    for (LONG i = 0; i < fresh.GetCount(); ++i) {
      ASSERT_EQ(fresh[i].GetX(), 0.0) << "round " << round << ", element " << i;
      ASSERT_EQ(fresh[i].GetZ(), 0.0);
    }
  }
}

}  // namespace
