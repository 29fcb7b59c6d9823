// Runs a fuzz target's property over files and folders of inputs, without libFuzzer, so the
// ordinary (gcc, sanitized) test build checks every seed and every past crash.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds each file named on the command line, or found under a named folder, to the linked fuzz
// entry point. An unreadable file is reported and the run continues towards exit status 1, while
// an abort inside the target ends it at once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool RunOne(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read\n", path.string().c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path root(argv[i]);
    std::error_code error;
    // A missing path gives false here instead of throwing, and RunOne then reports it.
    if (std::filesystem::is_directory(root, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      // Directory iteration order is unspecified; sorting makes runs repeatable.
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        // RunOne stands first so that an earlier failure cannot short-circuit it.
        ok = RunOne(file) && ok;
        ++count;
      }
    } else {
      ok = RunOne(root) && ok;
      ++count;
    }
  }
  // An empty folder must not pass as success.
  if (count == 0) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  std::printf("replayed %zu inputs\n", count);
  return ok ? 0 : 1;
}
