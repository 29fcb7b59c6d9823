// Allocation failure on demand, for the tool's out-of-memory paths: this test program replaces
// the global allocation functions, which on ELF systems also serve the plug-in and the SDK it
// loads, and can make every allocation from some point on throw std::bad_alloc.
#pragma once

#include <cstddef>

namespace tooltest {

// Whether failures injected here reach the plug-in (false where each library keeps its own
// allocator, as a Windows DLL linked with its own C++ runtime does).
bool AllocationFailureReachesThePlugin();

// From now on the first `allowed` allocations succeed and every later one throws, until
// StopFailingAllocations.
void FailAllocationsAfter(std::size_t allowed);

// Ends the failures; returns whether any allocation was refused since FailAllocationsAfter.
bool StopFailingAllocations();

}  // namespace tooltest
