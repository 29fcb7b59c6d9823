// A fresh, empty folder per test under GoogleTest's temporary folder, removed with everything in
// it when the test ends. Portable: names are UTF-8 on every platform.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "test") {
    const std::filesystem::path base = std::filesystem::u8path(::testing::TempDir());
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      const std::filesystem::path candidate =
          base / std::filesystem::u8path(prefix + "_" + std::to_string(random() % 1000000000));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) m_path = candidate;
    }
    if (m_path.empty()) ADD_FAILURE() << "cannot create a temporary folder under " << ::testing::TempDir();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder as UTF-8 text, with '/' separators.
  std::string path() const { return m_path.empty() ? std::string() : m_path.generic_u8string(); }
  // A name inside the folder (the file need not exist).
  std::string File(const std::string& name) const { return path() + "/" + name; }
  // The names of the folder's entries, sorted.
  std::vector<std::string> Entries() const { return EntriesOf(path()); }
  // The names of the entries of any folder (UTF-8), sorted.
  static std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder), error)) {
      names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace testsupport
