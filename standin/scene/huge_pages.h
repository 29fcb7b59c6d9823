// A hint to back large arrays with huge pages, kept apart because it is platform-specific.
#pragma once

#include <cstddef>

namespace scene {

// Asks the system to back the whole 2 MB pages inside [data, data + bytes) with huge pages, so
// queries jumping around large arrays do not pay a TLB miss per step. Only memory not touched
// yet benefits; a refusal, or a system without the hint, is harmless.
void AdviseHugePages(const void* data, std::size_t bytes);

}  // namespace scene
