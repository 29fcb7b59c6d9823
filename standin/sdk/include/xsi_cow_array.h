// Storage behind the SDK's value arrays: shared, copy-on-write chunks.
//
// Layout: a shared root holds shared groups, a group holds kGroupBlocks shared blocks, a block
// holds kBlockChunks shared chunks, a chunk holds kChunkSize elements. Copying an array shares
// the root (one reference count); the first write through a copy clones only the path to the
// written chunk (root, group, block, chunk), except the parts no other array holds any more
// (the copy that shared them has written its own or is gone), which it takes over as they are.
// The fan-outs keep that path short at every size: the root of a million elements holds 62
// groups, and a first write copies 62 + 16 + 16 counted pointers besides the chunk, where one
// level fewer would count hundreds (the root's table of its 977 blocks is plain pointers, copied
// as one run of memory). Two arrays that hold the same chunk (pointer identity) hold the same
// elements, which is what lets the host find what changed between an array it handed out and the
// one it gets back without looking at the rest.
//
// Which parts an array may write in place is kept in per-array flag bits that are cleared on
// both sides whenever storage becomes shared (a copy or an assignment). Element access therefore
// needs no lock and no atomic operation: a read follows two pointers (from the root's table of
// blocks, which the array holds, to the block and on to the chunk), a write checks one flag.
// The arrays are values: use one array from one thread at a time, as with any standard container.
//
// Every part also carries a stamp, and a chunk the elements written since it was last noted: with
// them the host finds what an array wrote without holding it (the host's side of them is in
// standin/sdk/hostside/cow_array_parts.h, which plug-ins never see).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "xsi_array_memory.h"

namespace XSI {
namespace detail {

// The host's access to an array's parts (standin/sdk/hostside/cow_array_parts.h).
template <class T>
class CowArrayParts;

template <class T>
class CowArray {
  struct Root;
  friend class CowArrayParts<T>;

 public:
  static constexpr std::size_t kChunkShift = 6;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkShift;  // elements per chunk
  static constexpr std::size_t kBlockShift = 4;
  static constexpr std::size_t kBlockChunks = std::size_t{1} << kBlockShift;  // chunks per block
  static constexpr std::size_t kBlockSize = kChunkSize * kBlockChunks;        // elements per block
  static constexpr std::size_t kGroupShift = 4;
  static constexpr std::size_t kGroupBlocks = std::size_t{1} << kGroupShift;  // blocks per group
  static constexpr std::size_t kGroupSize = kBlockSize * kGroupBlocks;        // elements per group
  // An array of at most this many elements keeps the parts it owns when emptied.
  static constexpr std::size_t kKeptOnEmptying = std::size_t{1} << 16;

  CowArray() = default;
  // count default elements (zero vectors, zeros).
  explicit CowArray(std::size_t count) { Resize(count); }

  CowArray(const CowArray& other) : m_root(other.m_root), m_blocks(other.m_blocks), m_size(other.m_size) {
    other.ForgetOwnership();
  }
  CowArray(CowArray&& other) noexcept
      : m_root(std::move(other.m_root)),
        m_blocks(other.m_blocks),
        m_size(other.m_size),
        m_rootOwned(other.m_rootOwned),
        m_groupOwned(std::move(other.m_groupOwned)),
        m_blockOwned(std::move(other.m_blockOwned)),
        m_chunkOwned(std::move(other.m_chunkOwned)) {
    other.m_root.reset();
    other.m_blocks = nullptr;
    other.m_size = 0;
    other.ForgetOwnership();
  }
  CowArray& operator=(const CowArray& other) {
    if (this != &other) {
      m_root = other.m_root;
      m_blocks = other.m_blocks;
      m_size = other.m_size;
      ForgetOwnership();
      other.ForgetOwnership();
    }
    return *this;
  }
  CowArray& operator=(CowArray&& other) noexcept {
    if (this != &other) {
      m_root = std::move(other.m_root);
      m_blocks = other.m_blocks;
      m_size = other.m_size;
      m_rootOwned = other.m_rootOwned;
      m_groupOwned.Take(other.m_groupOwned);
      m_blockOwned.Take(other.m_blockOwned);
      m_chunkOwned.Take(other.m_chunkOwned);
      other.m_root.reset();
      other.m_blocks = nullptr;
      other.m_size = 0;
      other.ForgetOwnership();
    }
    return *this;
  }
  ~CowArray() = default;

  std::size_t size() const { return m_size; }

  // Element i, i < size(). Never copies anything.
  const T& Get(std::size_t i) const {
    assert(i < m_size && m_blocks == m_root->blocks.data());
    assert(m_blocks[i >> (kChunkShift + kBlockShift)] ==
           m_root->groups[i >> (kChunkShift + kBlockShift + kGroupShift)]
               ->blocks[(i >> (kChunkShift + kBlockShift)) & (kGroupBlocks - 1)]
               .get());
    return m_blocks[i >> (kChunkShift + kBlockShift)]
        ->chunks[(i >> kChunkShift) & (kBlockChunks - 1)]
        ->items[i & (kChunkSize - 1)];
  }

  // Element i for writing, i < size(); the first write into a shared chunk copies that chunk.
  T& Mutable(std::size_t i) {
    assert(i < m_size);
    const std::size_t c = i >> kChunkShift;
    if (!m_chunkOwned.Has(c)) OwnChunk(c);
    Chunk* chunk = ChunkSlot(c);
    chunk->written.Add(std::uint64_t{1} << (i & (kChunkSize - 1)));
    return chunk->items[i & (kChunkSize - 1)];
  }

  void PushBack(const T& value) {
    const T copy = value;  // value may live in a chunk this call replaces
    if ((m_size & (kChunkSize - 1)) != 0 || m_chunkOwned.Has(m_size >> kChunkShift)) {
      // The slot exists: in the last chunk, or in a chunk of this array's own kept from before it
      // was emptied (its old values past the end are cleared by a growth, as after a shrink).
      // Overwritten just below. A stroke refills its lists at every dab, and this spares each
      // 64th element a resize.
      ++m_size;
    } else {
      Resize(m_size + 1);
    }
    Mutable(m_size - 1) = copy;
  }

  // New elements are default values; shrinking keeps the first count elements.
  void Resize(std::size_t count) {
    if (count == m_size) return;
    if (count == 0) {
      // Parts this array owns are kept, as a vector keeps its capacity (up to a size): a stroke
      // empties and refills its lists at every dab, and the refill then takes no new memory.
      if (m_rootOwned && m_size <= kKeptOnEmptying) {
        m_size = 0;
        return;
      }
      m_root.reset();
      m_blocks = nullptr;
      m_size = 0;
      ForgetOwnership();
      return;
    }
    OwnRoot();
    const std::size_t oldSize = m_size;
    const std::size_t oldChunks = ChunksFor(oldSize);
    const std::size_t newChunks = ChunksFor(count);
    const std::size_t newBlocks = BlocksFor(newChunks);
    const std::size_t newGroups = GroupsFor(newBlocks);
    std::vector<std::shared_ptr<Group>>& groups = m_root->groups;
    if (count < oldSize) {
      groups.resize(newGroups);
      // Let go of blocks and chunks past the end so they are freed and never compared.
      const std::size_t lastGroupBlocks = newBlocks - (newGroups - 1) * kGroupBlocks;
      bool staleBlocks = false;
      for (std::size_t k = lastGroupBlocks; k < kGroupBlocks; ++k)
        staleBlocks = staleBlocks || groups[newGroups - 1]->blocks[k] != nullptr;
      if (staleBlocks) {
        OwnGroup(newGroups - 1);
        for (std::size_t k = lastGroupBlocks; k < kGroupBlocks; ++k) groups[newGroups - 1]->blocks[k].reset();
      }
      const std::size_t lastBlockChunks = newChunks - (newBlocks - 1) * kBlockChunks;
      bool staleChunks = false;
      const Block& last = *BlockSlot(newBlocks - 1);
      for (std::size_t k = lastBlockChunks; k < kBlockChunks; ++k)
        staleChunks = staleChunks || last.chunks[k] != nullptr;
      if (staleChunks) {
        OwnBlock(newBlocks - 1);
        for (std::size_t k = lastBlockChunks; k < kBlockChunks; ++k) BlockSlot(newBlocks - 1)->chunks[k].reset();
      }
      m_groupOwned.Truncate(newGroups);
      m_blockOwned.Truncate(newBlocks);
      m_chunkOwned.Truncate(newChunks);
      m_root->blocks.resize(newBlocks);
      m_blocks = m_root->blocks.data();
      m_size = count;
      return;
    }
    const std::size_t tail = oldSize & (kChunkSize - 1);
    if (tail != 0) {
      // Elements past the old end in the last chunk may hold stale values from a shrink.
      OwnChunk(oldChunks - 1);
      Chunk& chunk = *ChunkSlot(oldChunks - 1);
      for (std::size_t k = tail; k < kChunkSize; ++k) chunk.items[k] = T();
      chunk.written.Add(~std::uint64_t{0} << tail);
    }
    m_groupOwned.Grow(newGroups);
    m_blockOwned.Grow(newBlocks);
    m_chunkOwned.Grow(newChunks);
    if (m_root->blocks.size() < newBlocks) {
      m_root->blocks.resize(newBlocks, nullptr);
      m_blocks = m_root->blocks.data();
    }
    for (std::size_t c = oldChunks; c < newChunks; ++c) {
      const std::size_t b = c >> kBlockShift;
      const std::size_t g = b >> kGroupShift;
      if (g >= groups.size()) {
        groups.push_back(std::make_shared<Group>());
        m_groupOwned.Set(g);
      } else {
        OwnGroup(g);
      }
      std::shared_ptr<Block>& block = groups[g]->blocks[b & (kGroupBlocks - 1)];
      if (!block) {
        block = std::make_shared<Block>();
        m_blockOwned.Set(b);
      } else {
        OwnBlock(b);
      }
      m_root->blocks[b] = block.get();
      std::shared_ptr<Chunk>& chunk = block->chunks[c & (kBlockChunks - 1)];
      if (chunk && m_chunkOwned.Has(c)) {
        // Kept from before the array was emptied, and still this array's alone.
        for (std::size_t k = 0; k < kChunkSize; ++k) chunk->items[k] = T();
        chunk->written.Add(~std::uint64_t{0});
      } else {
        chunk = std::allocate_shared<Chunk>(ArrayPartAllocator<Chunk>());
        m_chunkOwned.Set(c);
      }
    }
    m_size = count;
  }

 private:
  // A part's stamp: drawn anew when the part is made, a copy included, and when it is taken over.
  struct Stamp {
    std::uint64_t value = NextArrayStamp();
    Stamp() = default;
    Stamp(const Stamp&) noexcept : value(NextArrayStamp()) {}
    Stamp& operator=(const Stamp&) = delete;
    void Renew() noexcept { value = NextArrayStamp(); }
  };
  // The elements of a chunk written since the chunk was last noted (when it bore stamp noted):
  // a put then compares only those. Copied with the chunk and kept through a take-over. Noting
  // may happen while another array, perhaps on another thread, copies the chunk: the bits are
  // published after the stamp and read before it, so a copy never pairs the new (emptied) bits
  // with the old stamp.
  struct Written {
    static_assert(kChunkSize <= 64, "a chunk's elements are the bits of one word");
    mutable std::atomic<std::uint64_t> bits{0};
    mutable std::atomic<std::uint64_t> noted{0};  // 0: never noted
    Written() = default;
    Written(const Written& other) noexcept : bits(other.bits.load(std::memory_order_acquire)) {
      noted.store(other.noted.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    Written& operator=(const Written&) = delete;
    // Only the array that owns the chunk writes it, so no other thread reads the bits meanwhile.
    void Add(std::uint64_t add) noexcept {
      bits.store(bits.load(std::memory_order_relaxed) | add, std::memory_order_relaxed);
    }
    void Note(std::uint64_t stamp) const noexcept {
      noted.store(stamp, std::memory_order_relaxed);
      bits.store(0, std::memory_order_release);
    }
    // The elements that may differ from those the chunk held under stamp known: all when it is
    // not the stamp last noted.
    std::uint64_t Since(std::uint64_t known, std::uint64_t all) const noexcept {
      const std::uint64_t written = bits.load(std::memory_order_acquire);
      return known != 0 && noted.load(std::memory_order_relaxed) == known ? written & all : all;
    }
  };
  struct Chunk {
    T items[kChunkSize]{};
    Stamp stamp;
    Written written;
  };
  struct Block {
    std::array<std::shared_ptr<Chunk>, kBlockChunks> chunks;
    Stamp stamp;
  };
  struct Group {
    std::array<std::shared_ptr<Block>, kGroupBlocks> blocks;
    Stamp stamp;
  };
  struct Root {
    std::vector<std::shared_ptr<Group>> groups;
    // Every block, in order: what the groups hold, without the step through them (the groups
    // keep the blocks alive; a copied root copies plain pointers here, no counts).
    std::vector<Block*> blocks;
    Stamp stamp;
  };

  static std::size_t ChunksFor(std::size_t count) { return (count + kChunkSize - 1) >> kChunkShift; }
  static std::size_t BlocksFor(std::size_t chunks) { return (chunks + kBlockChunks - 1) >> kBlockShift; }
  static std::size_t GroupsFor(std::size_t blocks) { return (blocks + kGroupBlocks - 1) >> kGroupShift; }
  // Which parts of one level (groups, blocks or chunks) an array may write in place: one bit
  // each, so that the first write of a dab, which finds them all cleared, fills in a few words
  // (a million elements have 15,600 chunks: 244 words).
  class OwnedParts {
   public:
    bool Has(std::size_t i) const noexcept {
      const std::size_t word = i >> 6;
      return word < m_words.size() && ((m_words[word] >> (i & 63)) & 1) != 0;
    }
    // Makes room for parts [0, count); the only step that allocates.
    void Grow(std::size_t count) {
      const std::size_t words = (count + 63) >> 6;
      if (m_words.size() < words) m_words.resize(words, 0);
    }
    // Part i, below a count given to Grow.
    void Set(std::size_t i) noexcept { m_words[i >> 6] |= std::uint64_t{1} << (i & 63); }
    // Forgets parts from count on.
    void Truncate(std::size_t count) noexcept {
      const std::size_t words = (count + 63) >> 6;
      if (m_words.size() > words) m_words.resize(words);
      if ((count & 63) != 0 && words > 0 && words <= m_words.size()) {
        m_words[words - 1] &= (std::uint64_t{1} << (count & 63)) - 1;
      }
    }
    void Clear() noexcept { m_words.clear(); }
    // other's flags, keeping this one's storage when other has none (as a fresh copy assigned
    // at every dab has none, whose flags then need no new storage either).
    void Take(OwnedParts& other) noexcept {
      if (other.m_words.empty()) {
        m_words.clear();
      } else {
        m_words.swap(other.m_words);
      }
    }

   private:
    std::vector<std::uint64_t> m_words;
  };

  Block* BlockSlot(std::size_t b) const {
    assert(m_blocks[b] == m_root->groups[b >> kGroupShift]->blocks[b & (kGroupBlocks - 1)].get());
    return m_blocks[b];
  }
  Chunk* ChunkSlot(std::size_t c) const { return BlockSlot(c >> kBlockShift)->chunks[c & (kBlockChunks - 1)].get(); }

  // Storage just became shared: nothing may be written in place until copied again.
  void ForgetOwnership() const {
    m_rootOwned = false;
    m_groupOwned.Clear();
    m_blockOwned.Clear();
    m_chunkOwned.Clear();
  }

  // A part no other array holds any more (the copies that shared it are gone) is written in
  // place rather than copied. Its parents are this array's own by then, so this pointer is the
  // only way to it, and nothing but this array could add a holder.
  // The fence orders this array's writes after whatever another thread read through its own
  // copy before letting the part go (the count's fall is a release; its reading is not acquire).
  template <class Part>
  static bool HeldHereAlone(const std::shared_ptr<Part>& part) {
    if (part.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }

  void OwnRoot() {
    if (m_rootOwned) return;
    if (!m_root) {
      m_root = std::make_shared<Root>();
    } else if (!HeldHereAlone(m_root)) {
      m_root = std::make_shared<Root>(*m_root);
    } else {
      m_root->stamp.Renew();
    }
    m_blocks = m_root->blocks.data();
    m_rootOwned = true;
    m_groupOwned.Clear();
    m_blockOwned.Clear();
    m_chunkOwned.Clear();
  }

  void OwnGroup(std::size_t g) {
    OwnRoot();
    if (m_groupOwned.Has(g)) return;
    m_groupOwned.Grow(g + 1);
    std::shared_ptr<Group>& slot = m_root->groups[g];
    if (!HeldHereAlone(slot)) {
      slot = std::make_shared<Group>(*slot);
    } else {
      slot->stamp.Renew();
    }
    m_groupOwned.Set(g);
  }

  void OwnBlock(std::size_t b) {
    OwnGroup(b >> kGroupShift);
    if (m_blockOwned.Has(b)) return;
    m_blockOwned.Grow(b + 1);
    std::shared_ptr<Block>& slot = m_root->groups[b >> kGroupShift]->blocks[b & (kGroupBlocks - 1)];
    if (!HeldHereAlone(slot)) {
      slot = std::make_shared<Block>(*slot);
      m_root->blocks[b] = slot.get();
    } else {
      slot->stamp.Renew();
    }
    m_blockOwned.Set(b);
  }

  void OwnChunk(std::size_t c) {
    OwnBlock(c >> kBlockShift);
    if (m_chunkOwned.Has(c)) return;
    m_chunkOwned.Grow(c + 1);
    std::shared_ptr<Chunk>& slot = BlockSlot(c >> kBlockShift)->chunks[c & (kBlockChunks - 1)];
    if (!HeldHereAlone(slot)) {
      slot = std::allocate_shared<Chunk>(ArrayPartAllocator<Chunk>(), *slot);
    } else {
      slot->stamp.Renew();
    }
    m_chunkOwned.Set(c);
  }

  std::shared_ptr<Root> m_root;  // null when empty
  // m_root's block table, held here so that an element is one step nearer: null when empty.
  Block* const* m_blocks = nullptr;
  std::size_t m_size = 0;
  // What this array may write in place. Owning a chunk implies owning its block, its group and
  // the root.
  mutable bool m_rootOwned = false;
  mutable OwnedParts m_groupOwned;
  mutable OwnedParts m_blockOwned;
  mutable OwnedParts m_chunkOwned;
};

}  // namespace detail
}  // namespace XSI
