#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include "file_output_platform.h"

namespace scene::file_platform {

const char* const kPathSeparators = "/\\";

namespace {

// Paths are UTF-8; Windows takes them as wide text.
std::wstring Wide(const std::string& path) { return std::filesystem::u8path(path).wstring(); }

// The errno value closest to a Win32 error code.
int ErrnoOf(DWORD code) {
  // Several causes share one errno value: a file that another process holds open without sharing
  // reads as EACCES, just like a real denial. Codes not listed become EIO.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// The file system object's identity: volume serial number and file index.
bool Identity(const std::wstring& path, std::uint64_t& device, std::uint64_t& inode) {
  // Access 0 asks for metadata only, and sharing everything lets the open succeed beside other
  // users of the file. Without the backup flag, folders could not be opened at all.
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  device = info.dwVolumeSerialNumber;
  // The index comes in two 32-bit halves, and the high one is widened before the shift, which
  // would otherwise exceed its width. High 1 and low 2 give 0x100000002.
  inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

std::optional<FileFacts> Facts(const std::string& path, int& error, std::uint64_t* size) {
  const std::wstring wide = Wide(path);
  struct _stat64 info;
  if (::_wstat64(wide.c_str(), &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  FileFacts facts;
  const unsigned type = info.st_mode & _S_IFMT;
  facts.type = type == _S_IFREG   ? FileType::Regular
               : type == _S_IFDIR ? FileType::Folder
               : type == _S_IFCHR ? FileType::CharacterDevice
                                  : FileType::Other;
  // Windows keeps one permission: the read-only attribute.
  facts.writable = (info.st_mode & _S_IWRITE) != 0;
  facts.permissions = info.st_mode & 0777;
  if (!Identity(wide, facts.device, facts.inode)) {
    facts.device = static_cast<std::uint64_t>(info.st_dev);
    facts.inode = static_cast<std::uint64_t>(info.st_ino);
  }
  if (size) *size = static_cast<std::uint64_t>(info.st_size);
  return facts;
}

}  // namespace

// Links are not followed on Windows: a path is judged as the file it names.
std::optional<FileFacts> Inspect(const std::string& path, int& error) { return Facts(path, error, nullptr); }

std::optional<std::string> ReadLink(const std::string&) { return std::nullopt; }

std::optional<FileFacts> InspectFollowing(const std::string& path, int& error, std::uint64_t& size) {
  return Facts(path, error, &size);
}

int ReadRefusal(const std::string& path) { return ::_waccess(Wide(path).c_str(), 4) == 0 ? 0 : errno; }

std::int64_t ReadAt(std::FILE* file, std::uint64_t offset, char* into, std::size_t bytes, int& error) {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes, DWORD{1} << 30));
  if (::ReadFile(handle, into, want, &n, &at)) return n;
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  error = EIO;
  return -1;
}

std::uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status;
  // The call fails unless the structure's size is filled in beforehand.
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

int FolderRefusal(const std::string& folder) {
  struct _stat64 info;
  if (::_wstat64(Wide(folder).c_str(), &info) != 0) return errno;
  // A folder's read-only attribute does not stop new files in it.
  return (info.st_mode & _S_IFMT) == _S_IFDIR ? 0 : ENOTDIR;
}

// Windows has no sticky folders: who may replace a file is its permissions' business alone.
std::uint64_t EffectiveUser() { return 0; }
bool MayReplaceOthersFiles() { return true; }

unsigned DefaultPermissions() { return 0666u; }

int CreateUniqueFile(std::string& pattern, int& error) {
  // Searching from the end leaves a folder that happens to contain the same six letters alone.
  const std::size_t at = pattern.rfind("XXXXXX");
  if (at == std::string::npos) {
    error = EINVAL;
    return -1;
  }
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The position was found once, so a later attempt simply overwrites the previous six
    // characters. Each has 36 choices, about 2.2 billion names in all.
    for (std::size_t i = 0; i < 6; ++i) pattern[at + i] = kDigits[random() % 36];
    // Exclusive creation makes an existing name fail instead of opening that file. Binary mode
    // keeps newline bytes unchanged, and child processes do not inherit the handle.
    const int handle =
        ::_wopen(Wide(pattern).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
    if (handle >= 0) return handle;
    // Only a name already taken is worth another try; a missing folder or a denial would fail the
    // same way each time.
    if (errno != EEXIST) break;
  }
  error = errno;
  return -1;
}

// The replacement is a new writable file: the only permission Windows keeps is read-only, and a
// read-only target is refused before it is reached.
bool SetPermissions(int, const FileFacts*, unsigned, int&) { return true; }

bool WriteAll(int handle, std::string_view bytes, int& error) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // _write() returns its count as an int, so a piece is held to 1 GiB, which fits. 2.5 GiB goes
    // out as 1, 1 and 0.5 GiB when no write falls short.
    const unsigned chunk = static_cast<unsigned>(left > (1u << 30) ? (1u << 30) : left);
    const int n = ::_write(handle, p, chunk);
    if (n < 0) {
      error = errno;
      return false;
    }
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
  if (::_commit(handle) == 0) return true;
  error = errno;
  return false;
}

bool Close(int handle, int& error) {
  if (::_close(handle) == 0) return true;
  error = errno;
  return false;
}

// rename() refuses an existing target on Windows; MoveFileEx replaces it in one step.
bool Replace(const std::string& from, const std::string& to, int& error) {
  // Copying is not allowed for in the flags, so a move to another volume fails instead of turning
  // into a copy that readers could see half done.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  error = ErrnoOf(GetLastError());
  return false;
}

void RemoveFileSignalSafe(const char* path) {
  // No allocation: the name is converted into a buffer on the stack.
  wchar_t wide[4096];
  // Length -1 converts the ending null too, which DeleteFileW needs. A name too long for the
  // buffer converts to 0, and nothing is deleted.
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096) > 0) DeleteFileW(wide);
}

// The runtime restores the default action before it calls the handler. For Ctrl+C the handler runs
// on a thread of its own, while the interrupted work carries on beside it.
void OnTerminationSignals(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

// The console's Ctrl+C runs the handler on a thread of its own; there is nothing to hold back.
TerminationSignalsHeld::TerminationSignalsHeld() : m_saved{} {}
TerminationSignalsHeld::~TerminationSignalsHeld() = default;

// The raise acts at once here, and the runtime's default action ends the process with exit code 3.
void ReraiseDefault(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace scene::file_platform
