/*
 * Creates scratch folders and special files with POSIX calls and moves whole texts in and out of
 * files. A ScratchFolder owns the folder that its constructor made and removes the tree in its
 * destructor; an empty path marks a creation that failed, which is reported as a test failure. The
 * functions that make nodes take any path, and they report failure through their result, so a test
 * can decide for itself what to do without the node.
 */
#include "special_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testfiles {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  // mkdtemp overwrites the six X's in place, so the string must be writable, and it holds the real
  // name only after the call succeeds.
  std::string pattern = (std::filesystem::path(testing::TempDir()) / (prefix + "_XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create " << pattern << ": " << std::strerror(errno);
    return;
  }
  m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (m_path.empty()) return;
  // The error_code overloads keep a failed cleanup from throwing out of the destructor.
  std::error_code ignored;
  // Read-only leftovers inside would not stop the removal: the folder itself is ours.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> ScratchFolder::Entries() const {
  std::vector<std::string> names;
  std::error_code error;
  // With the error argument, a folder that cannot be opened gives an empty list and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(m_path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

bool MakeCharacterDevice(const std::string& path, unsigned major, unsigned minor) {
  // The process's umask still takes bits away from 0666.
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

}  // namespace

bool MakeNullDevice(const std::string& path) { return MakeCharacterDevice(path, 1, 3); }
bool MakeZeroDevice(const std::string& path) { return MakeCharacterDevice(path, 1, 5); }

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }

bool MakeSocket(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too: a path one byte shorter than sun_path is the longest
  // accepted.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // bind is what creates the node, and it fails when something already exists at path.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testfiles
