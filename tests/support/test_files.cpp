/*
 * Supplies the files, folders and facts about the machine that file-handling tests need, with one
 * set of functions for Windows and another for POSIX systems. Paths are UTF-8 text throughout and
 * become filesystem paths through u8path where the standard library is used. A ScratchFolder owns
 * the folder it created and removes the tree at the end. What a platform cannot make is answered
 * with false, so tests can run everywhere and look at the result before they rely on a node or a
 * link.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace testfiles {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  // A new folder of a random name, made exclusively (create_directory fails on an existing one).
  const std::filesystem::path base = std::filesystem::u8path(testing::TempDir());
  // Seeded from random_device, so that test processes running side by side are unlikely to try the
  // same names; a clash only costs one of the 100 attempts.
  std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / std::filesystem::u8path(prefix + "_" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      // The generic form has '/' separators on Windows as well, which matches the "/" that File()
      // puts before a name.
      m_path = candidate.generic_u8string();
      return;
    }
  }
  ADD_FAILURE() << "cannot create a folder " << prefix << "_* under " << testing::TempDir();
}

ScratchFolder::~ScratchFolder() {
  if (m_path.empty()) return;
  // Errors are collected and dropped here because an exception must not leave a destructor.
  std::error_code ignored;
  // Read-only leftovers inside would not stop the removal: the folder itself is ours.
  std::filesystem::permissions(std::filesystem::u8path(m_path), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(std::filesystem::u8path(m_path), ignored);
}

std::vector<std::string> ScratchFolder::Entries() const {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened yields no entries; the error is not passed on to the caller.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(m_path), error)) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

#if defined(_WIN32)
// Windows has no device nodes, named pipes or Unix sockets a test can make in a folder.
bool MakeNullDevice(const std::string&) { return false; }
bool MakeZeroDevice(const std::string&) { return false; }
bool MakeFifo(const std::string&) { return false; }
bool MakeSocket(const std::string&) { return false; }
#else
namespace {

// The numbers are packed by makedev, and the type bit S_IFCHR makes the node a character device.
// The umask applies to the 0666.
bool MakeCharacterDevice(const std::string& path, unsigned major, unsigned minor) {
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
  // Leaves room for the terminating zero, which the copy below includes through size() + 1.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  // The node appears in the folder at bind; no listen follows, so nothing accepts connections on
  // it.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

#endif

// Works on pattern in place. Once an attempt has been made, a failed call leaves a random ending
// there instead of the X's, so another try needs a fresh pattern.
bool MakeUniqueFolder(std::string& pattern) {
  const std::size_t at = pattern.rfind("XXXXXX");
  // The six X's must be the very end: in "t_XXXXXX" they start at 2, and 2 + 6 equals the length
  // 8, while "XXXXXX_t" is refused.
  if (at == std::string::npos || at + 6 != pattern.size()) return false;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = 0; i < 6; ++i) pattern[at + i] = kDigits[random() % 36];
    std::error_code error;
    // The creation itself is the test for uniqueness. Checking for the name first would let
    // another process take it in between.
    if (std::filesystem::create_directory(std::filesystem::u8path(pattern), error)) return true;
    if (error) return false;  // create_directory reports an existing folder without an error
  }
  return false;
}

#if defined(_WIN32)
bool MakeSymlink(const std::string&, const std::string&) { return false; }
bool IsSuperuser() { return false; }
#else
bool MakeSymlink(const std::string& target, const std::string& path) {
  return ::symlink(target.c_str(), path.c_str()) == 0;
}
bool IsSuperuser() { return ::geteuid() == 0; }
#endif

#if defined(_WIN32)
std::string FileStamp(const std::string& path) {
  const std::wstring wide = std::filesystem::u8path(path).wstring();
  // Access 0 asks for the attributes only, and all three share modes are granted, so a file held
  // open elsewhere can usually still be stamped. FILE_FLAG_BACKUP_SEMANTICS is needed to open a
  // folder, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target.
  const HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  // Closed before the result is looked at, so both returns below leave no handle open.
  CloseHandle(handle);
  if (!known) return "";
  return std::to_string(info.dwFileAttributes) + " " + std::to_string(info.dwVolumeSerialNumber) + " " +
         std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow) + " " +
         std::to_string(info.nFileSizeLow);
}

std::uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status;
  // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}
#else
// Built from mode, device, inode and size. Times and contents are left out, so rewriting a file in
// place with the same length keeps its stamp, while a change of permissions alters it.
std::string FileStamp(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return "";
  return std::to_string(info.st_mode) + " " + std::to_string(info.st_dev) + " " +
         std::to_string(info.st_ino) + " " + std::to_string(info.st_size);
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell, which ends as 0 here. Both factors are widened
  // before the product: 1048576 pages of 4096 bytes are 4294967296 bytes, too many for a 32-bit
  // long.
  return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                   : 0;
}
#endif

bool MakeReadOnly(const std::string& path) {
  std::error_code error;
  // The remove option takes away just these bits and keeps the others: 0644 becomes 0444.
  std::filesystem::permissions(std::filesystem::u8path(path),
                               std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove, error);
  return !error;
}

void WriteText(const std::string& path, const std::string& text) {
  // Going through u8path makes a non-ASCII name work on Windows, where a plain string would be
  // read in the local code page. Binary mode keeps "\n" from becoming "\r\n".
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
  out << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testfiles
