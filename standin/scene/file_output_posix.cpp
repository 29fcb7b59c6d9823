/*
 * Linux system calls wrapped so that failures come back as errno values in a return value or an
 * error argument, never as exceptions. Both inspection calls feed one converter from stat data to
 * FileFacts and differ only in whether links are followed. The descriptor from CreateUniqueFile
 * passes through SetPermissions, WriteAll, Sync and Close, and Replace then works on names alone.
 * One signal list serves both the handler set-up and the guard that blocks signals, so the two
 * cover the same signals.
 */
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "file_output_platform.h"

namespace scene::file_platform {

const char* const kPathSeparators = "/";

namespace {

// Type, bits and identity come from info, while path serves only the access() call. access()
// follows links, so for a link the writable flag also depends on the file it leads to. A type that
// matches no test stays Other.
FileFacts FactsOf(const std::string& path, const struct stat& info) {
  FileFacts facts;
  if (S_ISREG(info.st_mode)) {
    facts.type = FileType::Regular;
  } else if (S_ISDIR(info.st_mode)) {
    facts.type = FileType::Folder;
  } else if (S_ISLNK(info.st_mode)) {
    facts.type = FileType::Link;
  } else if (S_ISCHR(info.st_mode)) {
    facts.type = FileType::CharacterDevice;
  } else if (S_ISBLK(info.st_mode)) {
    facts.type = FileType::BlockDevice;
  } else if (S_ISFIFO(info.st_mode)) {
    facts.type = FileType::Fifo;
  } else if (S_ISSOCK(info.st_mode)) {
    facts.type = FileType::Socket;
  }
  // The superuser passes access() on any file; a file nobody may write is read-only for it too.
  facts.writable = (info.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
  // Drops the file type and keeps the set-ID and sticky bits along with the usual nine: 0100644
  // becomes 0644.
  facts.permissions = info.st_mode & 07777;
  facts.device = static_cast<std::uint64_t>(info.st_dev);
  facts.inode = static_cast<std::uint64_t>(info.st_ino);
  facts.owner = info.st_uid;
  facts.group = info.st_gid;
  facts.sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
  return facts;
}

constexpr int kTerminationSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

sigset_t TerminationSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kTerminationSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

std::optional<FileFacts> Inspect(const std::string& path, int& error) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  return FactsOf(path, info);
}

// size is set only on success and error only on failure.
std::optional<FileFacts> InspectFollowing(const std::string& path, int& error, std::uint64_t& size) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return FactsOf(path, info);
}

int ReadRefusal(const std::string& path) { return ::access(path.c_str(), R_OK) == 0 ? 0 : errno; }

// pread may return fewer bytes than asked before the end of the file, so a short count alone does
// not mean the end.
std::int64_t ReadAt(std::FILE* file, std::uint64_t offset, char* into, std::size_t bytes, int& error) {
  for (;;) {
    const ssize_t n = ::pread(::fileno(file), into, bytes, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Widened before multiplying, so the product cannot overflow a 32-bit long.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::string> ReadLink(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink cuts long text silently and adds no terminator, so a completely full buffer may be
    // incomplete. A 256-byte link fills the first buffer and is read again with 512.
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

int FolderRefusal(const std::string& folder) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  // Creating an entry needs both write and search permission on the folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

std::uint64_t EffectiveUser() { return ::geteuid(); }

bool MayReplaceOthersFiles() {
  if (::geteuid() == 0) return true;
  // Process id 0 means the calling thread. Version 3 splits the capabilities over 32-bit words;
  // CAP_FOWNER is 3, so word 0 is tested with mask 8.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

unsigned DefaultPermissions() {
  // The mask can only be read by setting one, so the next call puts it back. A mask of 022 gives
  // 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

int CreateUniqueFile(std::string& pattern, int& error) {
  // mkostemp overwrites the trailing XXXXXX in the string's own buffer and creates the file with
  // mode 0600, whatever the target had. O_CLOEXEC keeps the descriptor out of programs started
  // later.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) error = errno;
  return fd;
}

bool SetPermissions(int handle, const FileFacts* like, unsigned permissions, int& error) {
  // A file the superuser rewrites keeps its owner; if that fails it is the superuser's, which
  // changes nothing else, so the failure is not reported.
  const bool keepOwner = like != nullptr && ::geteuid() == 0;
  if (keepOwner && ::fchown(handle, static_cast<uid_t>(like->owner), static_cast<gid_t>(like->group)) != 0) {
    error = 0;
  }
  // Must follow fchown, which can clear the set-user-ID and set-group-ID bits.
  if (::fchmod(handle, static_cast<mode_t>(permissions)) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool WriteAll(int handle, std::string_view bytes, int& error) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(handle, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) {
      error = ENOSPC;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Sync(int handle, int& error) {
  if (::fsync(handle) == 0) return true;
  error = errno;
  return false;
}

bool Close(int handle, int& error) {
  // Not retried on EINTR: Linux has already released the descriptor, and its number may belong to
  // another thread's file by then.
  if (::close(handle) == 0) return true;
  error = errno;
  return false;
}

bool Replace(const std::string& from, const std::string& to, int& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

void RemoveFileSignalSafe(const char* path) { ::unlink(path); }

void OnTerminationSignals(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  // A second signal waits for the clean-up instead of ending the process in the middle of it.
  action.sa_mask = TerminationSignalSet();
  action.sa_flags = SA_RESETHAND;
  for (const int signal : kTerminationSignals) ::sigaction(signal, &action, nullptr);
}

// Saves the previous mask rather than just unblocking later, so an inner guard's end leaves an
// outer guard's signals blocked. The mask is per thread, so the guard must end on the thread that
// created it.
TerminationSignalsHeld::TerminationSignalsHeld() {
  static_assert(sizeof(sigset_t) <= sizeof m_saved, "the saved mask fits");
  const sigset_t held = TerminationSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(m_saved));
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(m_saved), nullptr);
}

// Inside the handler the signal is still blocked, so the raised one stays pending and ends the
// process once the handler returns.
void ReraiseDefault(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace scene::file_platform
