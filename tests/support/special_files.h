// Files of every kind for tests of what may be written or read: a scratch folder of the test's
// own, and device nodes, FIFOs and sockets made inside it.
#pragma once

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

void WriteText(const std::string& path, const std::string& text);
// The whole file; empty when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace testfiles
