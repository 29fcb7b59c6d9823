// What a shared library offers and needs, read from the file itself (ELF on Linux, PE on
// Windows), with no outside tool.
#pragma once

#include <set>
#include <stdexcept>
#include <string>

namespace testsupport {

// A file that is not a 64-bit ELF or PE library, or is cut short; the message names the file.
class BinaryImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LibraryInterface {
  std::set<std::string> exports;  // names other modules can look up (ELF: defined dynamic symbols)
  std::set<std::string> imports;  // libraries it needs, as the file names them (DT_NEEDED, PE imports)
};

LibraryInterface ReadLibraryInterface(const std::string& path);

}  // namespace testsupport
