// The host's access to the parts of the SDK's copy-on-write arrays (xsi_cow_array.h): what a put
// needs to find the chunks an array wrote since the host last saw it, and what the host needs to
// hand out and take back arrays without copying. Host side only: plug-ins never see this header.
//
// Every part carries a stamp, unique in the process, given when the part is made and again
// whenever an array takes a part over to write it in place. A part's elements change only under
// a new stamp, so the host tells what changed in an array by stamps it noted earlier, without
// holding the parts (which would make the holder of the array copy each part it writes). A chunk
// also names the elements written since it was last noted, so that only those are compared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "xsi_cow_array.h"

namespace XSI {
namespace detail {

template <class T>
class CowArrayParts {
 public:
  using Array = CowArray<T>;

  static std::size_t ChunkCount(const Array& array) { return Array::ChunksFor(array.m_size); }
  // Elements in chunk c (kChunkSize except possibly for the last).
  static std::size_t ChunkLength(const Array& array, std::size_t c) {
    const std::size_t begin = c << Array::kChunkShift;
    return array.m_size - begin < Array::kChunkSize ? array.m_size - begin : Array::kChunkSize;
  }
  // Identity of chunk c: equal identities mean shared storage, hence equal elements.
  static const void* ChunkIdentity(const Array& array, std::size_t c) { return array.ChunkSlot(c); }
  static bool SharesRoot(const Array& a, const Array& b) { return a.m_root == b.m_root; }
  // Whether another array holds this one's storage as it is (a hint only: another thread may
  // let go of it at any time).
  static bool IsShared(const Array& array) { return array.m_root && array.m_root.use_count() > 1; }

  // The stamps of an array's parts as they were when noted.
  struct Stamps {
    std::size_t size = 0;
    std::uint64_t root = 0;
    std::vector<std::uint64_t> groups;
    std::vector<std::uint64_t> blocks;
    std::vector<std::uint64_t> chunks;
  };

  // Calls visit(chunkIndex, elements, length, candidates) for every chunk whose stamp differs
  // from the one noted in known, skipping whole groups and blocks whose stamps are unchanged;
  // every chunk when known describes an array of another size. Bit k of candidates is set for
  // every element k that may differ from what the chunk held when known was noted: the elements
  // written since, where the chunk can tell, else all of its length.
  template <class Visit>
  static void ForEachChunkChangedSince(const Array& array, const Stamps& known, Visit&& visit) {
    const bool sameSize = known.size == array.m_size;
    WalkChangedParts(
        array, known, sameSize, [&](Level level, std::size_t index, std::uint64_t, const void* part) {
          if (level != Level::kChunk) return;
          const typename Array::Chunk& chunk = *static_cast<const typename Array::Chunk*>(part);
          const std::size_t length = ChunkLength(array, index);
          const std::uint64_t all =
              length == Array::kChunkSize ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
          const std::uint64_t candidates = sameSize ? chunk.written.Since(known.chunks[index], all) : all;
          visit(index, chunk.items, length, candidates);
        });
  }

  // Brings stamps up to the array's, looking only where they differ, and seals the array: stamps
  // noted of an array that could still write in place unstamped would tell nothing.
  static void NoteStamps(const Array& array, Stamps& stamps) {
    Seal(array);
    if (stamps.size != array.m_size) {
      // No part bears stamp 0, so every one is then noted.
      const std::size_t chunks = ChunkCount(array);
      const std::size_t blocks = Array::BlocksFor(chunks);
      stamps.size = array.m_size;
      stamps.root = 0;
      stamps.groups.assign(Array::GroupsFor(blocks), 0);
      stamps.blocks.assign(blocks, 0);
      stamps.chunks.assign(chunks, 0);
    }
    WalkChangedParts(array, stamps, true,
                     [&](Level level, std::size_t index, std::uint64_t stamp, const void* part) {
                       switch (level) {
                         case Level::kRoot:
                           stamps.root = stamp;
                           break;
                         case Level::kGroup:
                           stamps.groups[index] = stamp;
                           break;
                         case Level::kBlock:
                           stamps.blocks[index] = stamp;
                           break;
                         case Level::kChunk:
                           stamps.chunks[index] = stamp;
                           static_cast<const typename Array::Chunk*>(part)->written.Note(stamp);
                           break;
                       }
                     });
  }

  // Every later write through the array takes its parts over again, and so stamps them anew:
  // stamps noted now then tell every such write.
  static void Seal(const Array& array) { array.ForgetOwnership(); }

  // A link to an array's storage that does not hold it.
  class Link {
   public:
    Link() = default;

   private:
    friend class CowArrayParts;
    std::weak_ptr<typename Array::Root> m_root;
    std::size_t m_size = 0;
    std::uint64_t m_stamp = 0;
    bool m_set = false;
  };
  // Seals the array and links to its storage as it is now.
  static Link Lend(const Array& array) {
    Seal(array);
    Link link;
    link.m_root = array.m_root;
    link.m_size = array.m_size;
    link.m_stamp = array.m_root ? array.m_root->stamp.value : 0;
    link.m_set = true;
    return link;
  }
  // An array sharing the linked storage, while some array still holds it and nothing has been
  // written into it since it was lent (nothing is written in place without restamping the root);
  // false otherwise.
  static bool Recall(const Link& link, Array& out) {
    if (!link.m_set) return false;
    if (link.m_size == 0) {
      out = Array();
      return true;
    }
    std::shared_ptr<typename Array::Root> root = link.m_root.lock();
    if (!root || root->stamp.value != link.m_stamp) return false;
    Array array;
    array.m_root = std::move(root);
    array.m_blocks = array.m_root->blocks.data();
    array.m_size = link.m_size;
    out = std::move(array);
    return true;
  }

  // An array of count elements, element i being make(i); built without per-element checks.
  template <class Make>
  static Array Generate(std::size_t count, Make&& make) {
    return Generate(count, make, [](std::size_t blocks, auto&& fill) {
      for (std::size_t b = 0; b < blocks; ++b) fill(b);
    });
  }
  // The same, each block's chunks made and filled by fill(b), which forEachBlock(blockCount,
  // fill) calls once for every block, on as many threads at once as it likes: a large array's
  // fresh memory is then faulted in and written on all of them rather than on one. make must
  // bear calls from several threads; what fill throws passes through forEachBlock.
  template <class Make, class ForEachBlock>
  static Array Generate(std::size_t count, Make&& make, ForEachBlock&& forEachBlock) {
    Array array;
    if (count == 0) return array;
    const std::size_t chunks = Array::ChunksFor(count);
    const std::size_t blocks = Array::BlocksFor(chunks);
    auto root = std::make_shared<typename Array::Root>();
    root->groups.resize(Array::GroupsFor(blocks));
    root->blocks.resize(blocks);
    for (auto& group : root->groups) group = std::make_shared<typename Array::Group>();
    for (std::size_t b = 0; b < blocks; ++b) {
      auto& block = root->groups[b >> Array::kGroupShift]->blocks[b & (Array::kGroupBlocks - 1)];
      block = std::make_shared<typename Array::Block>();
      root->blocks[b] = block.get();
    }
    // The array owns every part, as one grown to its size does: its writes need no memory.
    const std::uint64_t token = NextArrayStamp();
    root->owner.token = token;
    for (auto& group : root->groups) group->owner.token = token;
    for (std::size_t b = 0; b < blocks; ++b) root->blocks[b]->owner.token = token;
    // Blocks are apart, so each is filled without regard to the others.
    forEachBlock(blocks, [&](std::size_t b) {
      typename Array::Block& block = *root->blocks[b];
      const std::size_t chunkEnd = std::min(chunks, (b + 1) << Array::kBlockShift);
      for (std::size_t c = b << Array::kBlockShift; c < chunkEnd; ++c) {
        auto chunk = std::allocate_shared<typename Array::Chunk>(ArrayPartAllocator<typename Array::Chunk>());
        chunk->owner.token = token;
        const std::size_t begin = c << Array::kChunkShift;
        const std::size_t length = std::min(Array::kChunkSize, count - begin);
        for (std::size_t k = 0; k < length; ++k) chunk->items[k] = make(begin + k);
        block.SetChunk(c & (Array::kBlockChunks - 1), std::move(chunk));
      }
    });
    array.m_root = std::move(root);
    array.m_blocks = array.m_root->blocks.data();
    array.m_size = count;
    array.m_token = token;
    return array;
  }

 private:
  enum class Level { kRoot, kGroup, kBlock, kChunk };
  // Calls changed(level, index, stamp, part) for the root, each group, block and chunk whose
  // stamp differs from the one in known (all of them unless compare), going below a part only
  // where its stamp differs: a part with its noted stamp holds what it held then, all below it
  // included.
  template <class Changed>
  static void WalkChangedParts(const Array& array, const Stamps& known, bool compare, Changed&& changed) {
    if (array.m_size == 0) return;
    const auto& root = *array.m_root;
    if (compare && known.root == root.stamp.value) return;
    changed(Level::kRoot, 0, root.stamp.value, &root);
    const std::size_t chunkCount = ChunkCount(array);
    const std::size_t blockCount = Array::BlocksFor(chunkCount);
    const std::size_t groupCount = Array::GroupsFor(blockCount);
    for (std::size_t g = 0; g < groupCount; ++g) {
      const auto& group = *root.groups[g];
      if (compare && known.groups[g] == group.stamp.value) continue;
      changed(Level::kGroup, g, group.stamp.value, &group);
      const std::size_t blockEnd = std::min(blockCount, (g + 1) << Array::kGroupShift);
      for (std::size_t b = g << Array::kGroupShift; b < blockEnd; ++b) {
        const auto& block = *group.blocks[b & (Array::kGroupBlocks - 1)];
        if (compare && known.blocks[b] == block.stamp.value) continue;
        changed(Level::kBlock, b, block.stamp.value, &block);
        const std::size_t chunkEnd = std::min(chunkCount, (b + 1) << Array::kBlockShift);
        for (std::size_t c = b << Array::kBlockShift; c < chunkEnd; ++c) {
          const auto& chunk = *block.chunks[c & (Array::kBlockChunks - 1)];
          if (compare && known.chunks[c] == chunk.stamp.value) continue;
          changed(Level::kChunk, c, chunk.stamp.value, &chunk);
        }
      }
    }
  }
};

}  // namespace detail
}  // namespace XSI
