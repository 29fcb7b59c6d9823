#include "utf8_paths.h"

namespace scene {

// std::filesystem::path(std::string) reads the bytes in the process's narrow encoding, which on
// Windows is not UTF-8 for the standard library; u8path says which it is.
std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::u8path(utf8); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace scene
