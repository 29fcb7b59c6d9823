// Files of every kind for tests of what may be written or read: a scratch folder of the test's
// own, and device nodes, FIFOs and sockets made inside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testfiles {

// A fresh folder under the test's temporary folder, removed with everything in it (links are
// removed, never followed) when destroyed.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }
  // Names in the folder (not recursive), sorted, hidden ones included.
  std::vector<std::string> Entries() const;

 private:
  std::string m_path;
};

// A character device node with the null device's numbers (1, 3), or the zero device's (1, 5), at
// path; false when this process may not make one (not the superuser, or nodev).
bool MakeNullDevice(const std::string& path);
bool MakeZeroDevice(const std::string& path);
// A named pipe at path; false on failure.
bool MakeFifo(const std::string& path);
// A Unix socket node at path (bound, then closed: the node stays); false on failure.
bool MakeSocket(const std::string& path);

// Replaces the trailing "XXXXXX" of pattern with a unique ending and creates that folder, as
// mkdtemp does; false when it cannot.
bool MakeUniqueFolder(std::string& pattern);
// A symbolic link at path naming target; false where it cannot be made, and always on Windows,
// whose output files are judged by the name given (links are not followed there).
bool MakeSymlink(const std::string& target, const std::string& path);
// Takes every write permission from the file (the read-only attribute on Windows); false on failure.
bool MakeReadOnly(const std::string& path);
// True for a process that passes every permission check (root); never on Windows.
bool IsSuperuser();

// What identifies the file at path, its kind and size, as text (the same file gives the same
// text); empty when there is nothing there. Links are not followed.
std::string FileStamp(const std::string& path);
// Bytes of physical memory; 0 when unknown.
std::uint64_t PhysicalMemoryBytes();

void WriteText(const std::string& path, const std::string& text);
// The whole file; empty when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace testfiles
