// Recovery files: a mesh's positions written now and then while a sculpt has unsaved changes, so
// a window that was killed (or a machine that went down) loses at most the work since the last
// pause, and the next start can offer them back.
//
// They live in the user's state folder, $XDG_STATE_HOME/dabwright or ~/.local/state/dabwright,
// one per mesh file, named after the file and a hash of its absolute path. A recovery file is a
// short text header (what it is, the mesh's path, the point count) and the positions as raw
// little-endian doubles, so a restore is exact; it is written through the atomic writer, so a
// reader finds the previous one or the whole new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "vec3.h"

namespace runtime {

// The folder recovery files go to: $XDG_STATE_HOME/dabwright when that is set to an absolute
// path, otherwise $HOME/.local/state/dabwright; empty when neither can be found.
std::string RecoveryFolder();
// The recovery file for a mesh path (empty: the built-in mesh) in folder; empty when folder is.
std::string RecoveryPathFor(const std::string& folder, const std::string& meshPath);

// What the header of a recovery file says, read without its positions.
struct RecoveryHeader {
  std::string meshPath;  // absolute, as written; empty for the built-in mesh
  std::size_t pointCount = 0;
  std::filesystem::file_time_type written;  // the file's modification time
};

// The header of the recovery file at path, when it is one whose size matches its point count;
// nothing (and problem, when given, says why) otherwise, a missing file included.
std::optional<RecoveryHeader> ReadRecoveryHeader(const std::string& path, std::string* problem = nullptr);
// The positions of the recovery file at path; throws std::runtime_error naming the file when it
// cannot be read or is not a whole recovery file.
std::vector<scene::Vec3> ReadRecoveryPositions(const std::string& path);
// Writes positions for the mesh at meshPath (made absolute) to path, creating its folder; throws
// scene::FileOutputError or std::runtime_error naming the file, leaving any previous file as it was.
void WriteRecoveryFile(const std::string& path, const std::string& meshPath,
                       const std::vector<scene::Vec3>& positions);

// Writes recovery files on a thread of its own, one at a time, so the sculpt never waits on the
// disk; the caller hands over a copy of the positions.
class RecoveryWriter {
 public:
  RecoveryWriter() = default;
  // Waits for the write under way.
  ~RecoveryWriter();
  RecoveryWriter(const RecoveryWriter&) = delete;
  RecoveryWriter& operator=(const RecoveryWriter&) = delete;

  // Starts writing; false (and nothing is done) while the last write is still under way.
  bool Start(std::string path, std::string meshPath, std::vector<scene::Vec3> positions);
  bool Busy() const;
  // Waits for the write under way (if any); its error, empty when it succeeded or none ran.
  std::string Wait();
  // The error of a write that has finished, once; empty when none (or it is still running).
  std::string TakeError();

 private:
  std::future<std::string> m_write;
};

}  // namespace runtime
