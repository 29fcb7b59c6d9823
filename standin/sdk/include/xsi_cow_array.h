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
// Which parts an array may write in place is told by a token: an array that writes takes a token
// no other array ever had and marks each part it makes or takes over with it, and it drops the
// token whenever storage becomes shared (a copy or an assignment, on both sides), which makes
// every part it marked a stranger's at once. Element access therefore needs no lock and no atomic
// operation: a read follows two pointers (from the root's table of blocks, which the array holds,
// to the block and on to the chunk), a write compares the chunk's mark with the array's token.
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
        m_token(other.m_token),
        m_tail(other.m_tail) {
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
      m_token = other.m_token;
      m_tail = other.m_tail;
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
        ->chunkTable[(i >> kChunkShift) & (kBlockChunks - 1)]
        ->items[i & (kChunkSize - 1)];
  }

  // Element i for writing, i < size(); the first write into a shared chunk copies that chunk.
  T& Mutable(std::size_t i) {
    assert(i < m_size);
    const std::size_t c = i >> kChunkShift;
    Chunk* chunk = ChunkSlot(c);
    // No part bears token 0, which is an array's that holds none.
    assert(chunk->owner.token != 0);
    if (chunk->owner.token != m_token) chunk = OwnChunk(c);
    chunk->written.Add(std::uint64_t{1} << (i & (kChunkSize - 1)));
    return chunk->items[i & (kChunkSize - 1)];
  }

  void PushBack(const T& value) {
    const std::size_t k = m_size & (kChunkSize - 1);
    if (m_tail != nullptr) {
      // The slot is in a chunk of this array's own: written as a vector would write it (value
      // may be an element of this chunk, which stays where it is).
      m_tail->items[k] = value;
      m_tail->written.Add(std::uint64_t{1} << k);
      ++m_size;
      if (k == kChunkSize - 1) m_tail = nullptr;
      return;
    }
    const T copy = value;  // value may live in a chunk this call replaces
    if (k != 0 || KeptChunk(m_size >> kChunkShift) != nullptr) {
      // The slot exists: in the last chunk, or in a chunk of this array's own kept from before it
      // was emptied (its old values past the end are cleared by a growth, as after a shrink).
      // Overwritten just below. A stroke refills its lists at every dab, and this spares each
      // 64th element a resize.
      ++m_size;
    } else {
      Resize(m_size + 1);
    }
    Mutable(m_size - 1) = copy;
    // The next appends go straight into this chunk, now this array's own.
    if ((m_size & (kChunkSize - 1)) != 0) m_tail = ChunkSlot(m_size >> kChunkShift);
  }

  // New elements are default values; shrinking keeps the first count elements.
  void Resize(std::size_t count) {
    if (count == m_size) return;
    m_tail = nullptr;
    if (count == 0) {
      // Parts this array owns are kept, as a vector keeps its capacity (up to a size): a stroke
      // empties and refills its lists at every dab, and the refill then takes no new memory.
      if (m_token != 0 && m_root->owner.token == m_token && m_size <= kKeptOnEmptying) {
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
        for (std::size_t k = lastBlockChunks; k < kBlockChunks; ++k)
          BlockSlot(newBlocks - 1)->SetChunk(k, nullptr);
      }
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
    if (m_root->blocks.size() < newBlocks) {
      m_root->blocks.resize(newBlocks, nullptr);
      m_blocks = m_root->blocks.data();
    }
    for (std::size_t c = oldChunks; c < newChunks; ++c) {
      const std::size_t b = c >> kBlockShift;
      const std::size_t g = b >> kGroupShift;
      if (g >= groups.size()) {
        groups.push_back(std::make_shared<Group>());
        groups.back()->owner.token = m_token;
      } else {
        OwnGroup(g);
      }
      std::shared_ptr<Block>& block = groups[g]->blocks[b & (kGroupBlocks - 1)];
      if (!block) {
        block = std::make_shared<Block>();
        block->owner.token = m_token;
      } else {
        OwnBlock(b);
      }
      m_root->blocks[b] = block.get();
      const std::shared_ptr<Chunk>& chunk = block->chunks[c & (kBlockChunks - 1)];
      if (chunk && chunk->owner.token == m_token) {
        // Kept from before the array was emptied, and still this array's alone.
        for (std::size_t k = 0; k < kChunkSize; ++k) chunk->items[k] = T();
        chunk->written.Add(~std::uint64_t{0});
      } else {
        block->SetChunk(c & (kBlockChunks - 1), std::allocate_shared<Chunk>(ArrayPartAllocator<Chunk>()));
        chunk->owner.token = m_token;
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
  // The token of the array that may write a part in place; a copy of a part is nobody's until
  // marked.
  struct Owner {
    std::uint64_t token = 0;
    Owner() = default;
    Owner(const Owner&) noexcept {}
    Owner& operator=(const Owner&) = delete;
  };
  // The mark, stamp and written elements first: a write reads the mark and sets a bit, and both
  // then share a cache line with the first elements.
  struct Chunk {
    Owner owner;
    Stamp stamp;
    Written written;
    T items[kChunkSize]{};
  };
  // chunkTable repeats the chunks' addresses in a quarter of the lines, for element access.
  struct Block {
    std::array<Chunk*, kBlockChunks> chunkTable{};
    std::array<std::shared_ptr<Chunk>, kBlockChunks> chunks;
    Owner owner;
    Stamp stamp;
    void SetChunk(std::size_t k, std::shared_ptr<Chunk> chunk) noexcept {
      chunkTable[k] = chunk.get();
      chunks[k] = std::move(chunk);
    }
  };
  struct Group {
    std::array<std::shared_ptr<Block>, kGroupBlocks> blocks;
    Owner owner;
    Stamp stamp;
  };
  struct Root {
    std::vector<std::shared_ptr<Group>> groups;
    // Every block, in order: what the groups hold, without the step through them (the groups
    // keep the blocks alive; a copied root copies plain pointers here, no counts).
    std::vector<Block*> blocks;
    Owner owner;
    Stamp stamp;
  };

  static std::size_t ChunksFor(std::size_t count) { return (count + kChunkSize - 1) >> kChunkShift; }
  static std::size_t BlocksFor(std::size_t chunks) { return (chunks + kBlockChunks - 1) >> kBlockShift; }
  static std::size_t GroupsFor(std::size_t blocks) { return (blocks + kGroupBlocks - 1) >> kGroupShift; }
  Block* BlockSlot(std::size_t b) const {
    assert(m_blocks[b] == m_root->groups[b >> kGroupShift]->blocks[b & (kGroupBlocks - 1)].get());
    return m_blocks[b];
  }
  Chunk* ChunkSlot(std::size_t c) const {
    return BlockSlot(c >> kBlockShift)->chunkTable[c & (kBlockChunks - 1)];
  }

  // Storage just became shared: nothing may be written in place until copied again. The token
  // goes, and with it the right to every part it marked.
  void ForgetOwnership() const {
    m_token = 0;
    m_tail = nullptr;
  }

  // Chunk c when this array holds it, and its path, as its own (kept from before it was emptied,
  // perhaps); null otherwise.
  Chunk* KeptChunk(std::size_t c) const {
    if (m_token == 0 || !m_root || m_root->owner.token != m_token) return nullptr;
    const std::size_t b = c >> kBlockShift;
    if (b >= m_root->blocks.size() || m_root->blocks[b] == nullptr) return nullptr;
    Chunk* chunk = m_root->blocks[b]->chunkTable[c & (kBlockChunks - 1)];
    return chunk != nullptr && chunk->owner.token == m_token ? chunk : nullptr;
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

  // A part marked with this array's token is its own to write; one marked otherwise is copied,
  // or taken over when no other array holds it. Each returns the part, now this array's.
  void OwnRoot() {
    if (m_token != 0 && m_root && m_root->owner.token == m_token) return;
    // A token never drawn before: no part bears it yet.
    m_token = NextArrayStamp();
    if (!m_root) {
      m_root = std::make_shared<Root>();
    } else if (!HeldHereAlone(m_root)) {
      m_root = std::make_shared<Root>(*m_root);
    } else {
      m_root->stamp.Renew();
    }
    m_root->owner.token = m_token;
    m_blocks = m_root->blocks.data();
  }

  Group* OwnGroup(std::size_t g) {
    OwnRoot();
    std::shared_ptr<Group>& slot = m_root->groups[g];
    if (slot->owner.token == m_token) return slot.get();
    if (!HeldHereAlone(slot)) {
      slot = std::make_shared<Group>(*slot);
    } else {
      slot->stamp.Renew();
    }
    slot->owner.token = m_token;
    return slot.get();
  }

  Block* OwnBlock(std::size_t b) {
    Group* group = OwnGroup(b >> kGroupShift);
    std::shared_ptr<Block>& slot = group->blocks[b & (kGroupBlocks - 1)];
    if (slot->owner.token == m_token) return slot.get();
    if (!HeldHereAlone(slot)) {
      slot = std::make_shared<Block>(*slot);
      m_root->blocks[b] = slot.get();
    } else {
      slot->stamp.Renew();
    }
    slot->owner.token = m_token;
    return slot.get();
  }

  Chunk* OwnChunk(std::size_t c) {
    Block* block = OwnBlock(c >> kBlockShift);
    const std::shared_ptr<Chunk>& slot = block->chunks[c & (kBlockChunks - 1)];
    if (slot->owner.token == m_token) return slot.get();
    if (!HeldHereAlone(slot)) {
      block->SetChunk(c & (kBlockChunks - 1),
                      std::allocate_shared<Chunk>(ArrayPartAllocator<Chunk>(), *slot));
    } else {
      slot->stamp.Renew();
    }
    slot->owner.token = m_token;
    return slot.get();
  }

  std::shared_ptr<Root> m_root;  // null when empty
  // m_root's block table, held here so that an element is one step nearer: null when empty.
  Block* const* m_blocks = nullptr;
  std::size_t m_size = 0;
  // The mark of the parts this array may write in place; 0 (no part's) when it may write none.
  // Owning a chunk implies owning its block, its group and the root.
  mutable std::uint64_t m_token = 0;
  // The chunk the next append writes into, when it is this array's own: appends then go as a
  // vector's do.
  mutable Chunk* m_tail = nullptr;
};

}  // namespace detail
}  // namespace XSI
