// A hint to back large arrays with huge pages, kept apart because it is platform-specific.
#pragma once

#include <cstddef>

#include "scene_export.h"

namespace scene {

// Asks the system to back the whole 2 MB pages inside [data, data + bytes) with huge pages, so
// queries jumping around large arrays do not pay a TLB miss per step. Only memory not touched
// yet benefits; a refusal, or a system without the hint, is harmless.
DABWRIGHT_SCENE_API void AdviseHugePages(const void* data, std::size_t bytes);

// Makes the memory pages inside [data, data + bytes) present before they are first written,
// spread over every core: a fresh large array otherwise takes its page faults one page at a time
// on the thread that fills it (most of a millisecond a megabyte on the machines we measure on).
// For storage an array has reserved and is about to fill; a system without the means leaves the
// pages to the first writes.
DABWRIGHT_SCENE_API void PrefaultOnEveryCore(void* data, std::size_t bytes);

// Arrays from this size on are worth huge pages: the build of a large mesh spends much of its
// time taking page faults on fresh arrays, one per 4 KB page otherwise.
constexpr std::size_t kHugePageArrayBytes = std::size_t{4} << 20;

// An empty array with room for count elements, its pages present (and, with huge, backed by
// huge pages where the system has them), ready to be filled on one thread.
template <class Vector>
Vector FreshStorage(std::size_t count, bool huge) {
  Vector fresh;
  fresh.reserve(count);
  const std::size_t bytes = count * sizeof(typename Vector::value_type);
  if (huge) AdviseHugePages(fresh.data(), bytes);
  PrefaultOnEveryCore(fresh.data(), bytes);
  return fresh;
}

// v.assign(count, value) (so v.resize(count) for the default), into fresh storage backed by huge
// pages when large.
template <class Vector>
void AssignOnHugePages(Vector& v, std::size_t count, const typename Vector::value_type& value = {}) {
  if (count * sizeof(typename Vector::value_type) < kHugePageArrayBytes) {
    v.assign(count, value);
    return;
  }
  Vector fresh = FreshStorage<Vector>(count, true);
  fresh.assign(count, value);
  v.swap(fresh);
}

// v.assign(count, value) into fresh storage whose pages are made present on every core first:
// for large arrays that are then filled on one thread.
template <class Vector>
void AssignPrefaulted(Vector& v, std::size_t count, const typename Vector::value_type& value = {}) {
  Vector fresh = FreshStorage<Vector>(count, false);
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
  Vector fresh = FreshStorage<Vector>(v.size(), true);
  fresh.assign(v.begin(), v.end());
  v.swap(fresh);
}

}  // namespace scene
