/*
 * Reads whole files into memory and writes output under a temporary name beside its target, moving
 * it into place at the end. The platform branches define helpers with the same signatures, so the
 * code after them is written once. For output, the constructor creates the temporary file, Write
 * appends to it, and Commit flushes, closes and renames it. Failed writes, failed commits and the
 * destructor all go through Discard. A non-negative m_fd means the file is open, and a non-empty
 * m_temporary means there is a file to remove.
 */
#include "platform_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace scene {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

#if defined(_WIN32)
// The system's own words for a Win32 error code, as UTF-8.
std::string SystemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast; on
  // failure length is 0 and the number is reported instead.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length ? Utf8FromPath(std::filesystem::path(std::wstring(text, length)))
                               : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

int OpenForReading(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int ReadSome(int fd, char* buffer, std::size_t size) {
  return ::_read(fd, buffer, static_cast<unsigned>(size));
}
int WriteSome(int fd, const char* data, std::size_t size) {
  // One call takes at most 1 GiB, so the count fits the int result; Write loops over the rest, and
  // 2.5 GiB takes at least three calls.
  return ::_write(fd, data, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
}
int CloseFile(int fd) { return ::_close(fd); }

// A new file that no other process can have opened first; -1 and errno when it exists already.
int CreateExclusive(const std::filesystem::path& path, const std::filesystem::path& /*target*/) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
// Data and metadata reach the disk before the file is moved into place.
bool FlushToDisk(int fd) { return ::_commit(fd) == 0; }
// Plain rename refuses an existing target on Windows; MoveFileEx replaces it in one step.
void ReplaceTarget(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw FileError("cannot replace the file: " + SystemErrorText(GetLastError()));
  }
}
void RemoveFile(const std::filesystem::path& path) { ::_wunlink(path.c_str()); }
#else
int OpenForReading(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int ReadSome(int fd, char* buffer, std::size_t size) { return static_cast<int>(::read(fd, buffer, size)); }
int WriteSome(int fd, const char* data, std::size_t size) {
  return static_cast<int>(::write(fd, data, size > (1u << 30) ? (1u << 30) : size));
}
int CloseFile(int fd) { return ::close(fd); }

int CreateExclusive(const std::filesystem::path& path, const std::filesystem::path& target) {
  // Only the owner has access until fchmod below sets the final permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fd;
  // The new file gets the old one's permissions, or the usual ones for a new file.
  struct stat existing;
  mode_t mode;
  if (::stat(target.c_str(), &existing) == 0) {
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    mode = existing.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives 0666
    // & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) {
    // close and unlink may overwrite errno, which the constructor reads after a -1.
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    return -1;
  }
  return fd;
}
bool FlushToDisk(int fd) { return ::fsync(fd) == 0; }
void ReplaceTarget(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw FileError("cannot replace the file: " + ErrnoText(errno));
}
void RemoveFile(const std::filesystem::path& path) { ::unlink(path.c_str()); }
#endif

}  // namespace

std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::u8path(utf8); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.u8string(); }

std::string ReadWholeFile(const std::string& utf8Path) {
  const std::filesystem::path path = PathFromUtf8(utf8Path);
  // Asked first: Windows reports a folder as "Permission denied" when it is opened.
  std::error_code ignored;
  // The error_code overload does not throw: a missing path gives false, and opening it then
  // reports the reason.
  if (std::filesystem::is_directory(path, ignored)) throw FileError("cannot read: " + ErrnoText(EISDIR));
  const int fd = OpenForReading(path);
  if (fd < 0) throw FileError("cannot open: " + ErrnoText(errno));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    // A short read is normal; only 0 marks the end of the file.
    const int n = ReadSome(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      CloseFile(fd);
      throw FileError("cannot read: " + ErrnoText(error));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  CloseFile(fd);
  return text;
}

ReplacingFile::ReplacingFile(const std::string& utf8Target) : m_target(PathFromUtf8(utf8Target)) {
  const std::filesystem::path name = m_target.filename();
  // A target such as "out/" has an empty file name.
  if (name.empty() || name == "." || name == "..") throw FileError("cannot write: no file name");
  const std::filesystem::path parent = m_target.parent_path();
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Only a name already taken is worth another random number; other errors end the loop at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The target's own folder keeps the final rename within one file system. For "a.obj" the name
    // is like ".a.obj.tmp52817".
    const std::filesystem::path candidate =
        folder / PathFromUtf8("." + Utf8FromPath(name) + ".tmp" + std::to_string(random() % 1000000000));
    m_fd = CreateExclusive(candidate, m_target);
    if (m_fd >= 0) {
      // Recorded only once the file is ours, so Discard cannot delete a file that merely had the
      // same name.
      m_temporary = candidate;
      return;
    }
    if (errno != EEXIST) break;
  }
  throw FileError("cannot create a temporary file in '" + Utf8FromPath(folder) + "': " + ErrnoText(errno));
}

ReplacingFile::~ReplacingFile() { Discard(); }

// Can be called repeatedly, since both members are reset. Closing comes first because Windows does
// not delete a file opened this way while it is open.
void ReplacingFile::Discard() noexcept {
  if (m_fd >= 0) CloseFile(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) RemoveFile(m_temporary);
  m_temporary.clear();
}

void ReplacingFile::Write(const char* data, std::size_t size) {
  if (m_fd < 0) throw FileError("cannot write: the file is closed");
  while (size > 0) {
    const int n = WriteSome(m_fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      Discard();
      throw FileError("cannot write: " + ErrnoText(error));
    }
    // A write may accept fewer bytes than asked, so the loop goes on from the first unwritten one.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void ReplacingFile::Commit() {
  if (m_fd < 0) throw FileError("cannot write: the file is closed");
  const bool flushed = FlushToDisk(m_fd);
  // Copied before the close can overwrite it; it is used only when the flush failed.
  const int flushError = errno;
  const bool closed = CloseFile(m_fd) == 0;
  const int closeError = errno;
  // Reset even if closing failed, so Discard does not close a descriptor number that may since
  // have been reused.
  m_fd = -1;
  if (!flushed || !closed) {
    Discard();
    throw FileError("cannot write: " + ErrnoText(!flushed ? flushError : closeError));
  }
  try {
    ReplaceTarget(m_temporary, m_target);
  } catch (...) {
    Discard();
    throw;
  }
  // The temporary name no longer exists after the move, so the destructor has nothing to remove.
  m_temporary.clear();
}

}  // namespace scene
