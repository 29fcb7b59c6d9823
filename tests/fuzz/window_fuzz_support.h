// What the fuzz targets that drive the window's logic with the built plug-in share: a temporary
// folder of the process, the input read as bytes, and one input run with the plug-in kept mapped.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host_api.h"

namespace window_fuzz {

// A temporary folder of this process (named from prefix the first time), removed at exit. The
// path is never destroyed: a static one would be destroyed before the exit handler registered
// while it was being made, and that handler would then remove nothing.
inline const std::filesystem::path& ProcessFolder(const char* prefix) {
  static const std::filesystem::path* const folder = [prefix] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    const std::filesystem::path* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return made;
  }();
  return *folder;
}

// The input as a stream of bytes (zeros once it runs out), with pointer coordinates taken two
// bytes at a time into [lowest, lowest + span).
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size, int span, int lowest)
      : m_data(data), m_size(size), m_span(span), m_lowest(lowest) {}
  bool Empty() const { return m_at >= m_size; }
  unsigned Next() { return m_at < m_size ? m_data[m_at++] : 0u; }
  int Coordinate() {
    return static_cast<int>((Next() << 8 | Next()) % static_cast<unsigned>(m_span)) + m_lowest;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  int m_span;
  int m_lowest;
  std::size_t m_at = 0;
};

// The stand-in's helper threads are not started: the targets' meshes are far too small to share
// out, and idle helpers took half the time.
inline void UseOneThread() { setenv("DABWRIGHT_THREADS", "1", 1); }

// Runs one input. libFuzzer keeps the coverage counters of every instrumented library it has
// seen, so the plug-in stays mapped for the whole run although each input loads and unloads it;
// the host is emptied before returning, so that each input frees all it allocated (libFuzzer
// takes an input that leaves more allocations than it found for a leak and checks the heap).
template <class Run>
int RunOneInput(Run&& run) {
  static void* const keepPlugin = dlopen(DABWRIGHT_PLUGIN_PATH, RTLD_NOW | RTLD_NODELETE);
  (void)keepPlugin;
  run();
  XSI::host::ResetHost();
  return 0;
}

}  // namespace window_fuzz
