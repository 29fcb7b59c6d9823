// The operating system's side of writing output files, in a few small functions per platform
// (file_output_posix.cpp, file_output_windows.cpp); file_output.cpp holds the logic on top of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace scene::file_platform {

// The characters that separate a path's folders ("/" here, "/\\" on Windows).
extern const char* const kPathSeparators;

enum class FileType { Regular, Folder, Link, CharacterDevice, BlockDevice, Fifo, Socket, Other };

// What the file system says about one path (the path itself, links not followed).
struct FileFacts {
  FileType type = FileType::Other;
  bool writable = false;     // a write to this very file would be allowed
  unsigned permissions = 0;  // permission bits, to give a replacement
  std::uint64_t device = 0;  // with inode: the file system object's identity
  std::uint64_t inode = 0;
  std::uint64_t owner = 0;
  std::uint64_t group = 0;
  bool sticky = false;  // a folder whose files only their owner (or the folder's) may rename or remove
};

// Facts about path (a link itself, not what it leads to); nothing when it does not exist or
// cannot be inspected (error set to the reason).
std::optional<FileFacts> Inspect(const std::string& path, int& error);
// The text of a symbolic link; nothing when path is no link.
std::optional<std::string> ReadLink(const std::string& path);
// Facts about what path leads to (links followed); nothing with error set when it cannot.
std::optional<FileFacts> InspectFollowing(const std::string& path, int& error, std::uint64_t& size);
// Whether this process may read path (0) or the reason it may not.
int ReadRefusal(const std::string& path);
// Reads up to bytes of the open file into into from offset, leaving the file's own position
// alone (several threads may read one file so at once; where the system serialises them they are
// still right): the count read, 0 at the end, or -1 with error set.
std::int64_t ReadAt(std::FILE* file, std::uint64_t offset, char* into, std::size_t bytes, int& error);
// Bytes of physical memory; 0 when unknown.
std::uint64_t PhysicalMemoryBytes();
// Whether new files can be created in folder (0) or the reason they cannot.
int FolderRefusal(const std::string& folder);
// The user this process acts as, and whether it may rename or remove other users' files in a
// sticky folder (the superuser, or the capability for it).
std::uint64_t EffectiveUser();
bool MayReplaceOthersFiles();
// The permission bits a new file gets by default.
unsigned DefaultPermissions();

// Creates a new, empty, exclusive file whose name is pattern with a unique ending ("XXXXXX"
// replaced in place); the handle, or -1 with error set.
int CreateUniqueFile(std::string& pattern, int& error);
// Gives the open file those permission bits and, where allowed, that owner (best effort for the
// owner); false with error set when the permissions cannot be set.
bool SetPermissions(int handle, const FileFacts* like, unsigned permissions, int& error);
// Writes every byte, retrying interrupted and short writes; false with error set.
bool WriteAll(int handle, std::string_view bytes, int& error);
// Flushes the file's data to the disk; false with error set.
bool Sync(int handle, int& error);
// Closes the handle; false with error set (a deferred write error shows up here).
bool Close(int handle, int& error);
// Renames from over to, replacing to at once; false with error set.
bool Replace(const std::string& from, const std::string& to, int& error);
// Removes a file; safe to call from a signal handler (path must stay valid).
void RemoveFileSignalSafe(const char* path);
// Runs handler on SIGHUP, SIGINT, SIGQUIT and SIGTERM (once per signal: the default action is
// restored first; the others wait until it returns).
void OnTerminationSignals(void (*handler)(int));
// Holds those signals back from the calling thread while it lives (nothing where there are none),
// so that a step the clean-up relies on is never cut in half on this thread.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  alignas(8) unsigned char m_saved[256];
};
// Ends the process as that signal does by default (from inside a handler).
void ReraiseDefault(int signal);
// The text of an error number.
std::string ErrorText(int error);

}  // namespace scene::file_platform
