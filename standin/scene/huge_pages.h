// A hint to back large arrays with huge pages, kept apart because it is platform-specific.
#pragma once

#include <cstddef>

namespace scene {

// Asks the system to back the whole 2 MB pages inside [data, data + bytes) with huge pages, so
// queries jumping around large arrays do not pay a TLB miss per step. Only memory not touched
// yet benefits; a refusal, or a system without the hint, is harmless.
void AdviseHugePages(const void* data, std::size_t bytes);

// Arrays from this size on are worth huge pages: the build of a large mesh spends much of its
// time taking page faults on fresh arrays, one per 4 KB page otherwise.
constexpr std::size_t kHugePageArrayBytes = std::size_t{4} << 20;

// v.assign(count, value) (so v.resize(count) for the default), into fresh storage backed by huge
// pages when large.
template <class Vector>
void AssignOnHugePages(Vector& v, std::size_t count, const typename Vector::value_type& value = {}) {
  if (count * sizeof(typename Vector::value_type) < kHugePageArrayBytes) {
    v.assign(count, value);
    return;
  }
  Vector fresh;
  fresh.reserve(count);
  AdviseHugePages(fresh.data(), count * sizeof(typename Vector::value_type));
  fresh.assign(count, value);
  v.swap(fresh);
}

// v.resize(count) into fresh storage backed by huge pages when large: for arrays whose resize
// leaves elements uninitialised, so the pages are first touched where they are filled.
template <class Vector>
void ResizeOnHugePages(Vector& v, std::size_t count) {
  Vector fresh;
  fresh.reserve(count);
  if (count * sizeof(typename Vector::value_type) >= kHugePageArrayBytes)
    AdviseHugePages(fresh.data(), count * sizeof(typename Vector::value_type));
  fresh.resize(count);
  v.swap(fresh);
}

// Moves v's elements into fresh storage backed by huge pages when v is at least minBytes: for
// arrays handed in from elsewhere that queries will read at random.
template <class Vector>
void MoveOntoHugePages(Vector& v, std::size_t minBytes) {
  const std::size_t bytes = v.size() * sizeof(typename Vector::value_type);
  if (bytes < minBytes) return;
  Vector fresh;
  fresh.reserve(v.size());
  AdviseHugePages(fresh.data(), bytes);
  fresh.assign(v.begin(), v.end());
  v.swap(fresh);
}

}  // namespace scene
