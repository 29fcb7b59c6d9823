// The few file-system calls the stand-in makes, one version per platform: reading a whole file,
// and an output file that replaces its target only once it is complete and on disk. File names
// are UTF-8 text on every platform.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "scene_export.h"

namespace scene {

// A file operation that failed; the message says what failed and why ("cannot open: No such file
// or directory"), without the file name, which the caller adds.
class DABWRIGHT_SCENE_API FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// UTF-8 text as a path, and back; on Windows the path holds the wide name the system uses.
DABWRIGHT_SCENE_API std::filesystem::path PathFromUtf8(const std::string& utf8);
DABWRIGHT_SCENE_API std::string Utf8FromPath(const std::filesystem::path& path);

// The file's bytes, unchanged (binary mode). Throws FileError for a missing file, a folder, or a
// read error.
DABWRIGHT_SCENE_API std::string ReadWholeFile(const std::string& utf8Path);

// An output file written under a temporary name in its target's folder. Commit flushes it to
// disk and moves it over the target, replacing an existing file, so readers see the old file or
// the whole new one; without Commit the temporary file is removed and the target is untouched.
class DABWRIGHT_SCENE_API ReplacingFile {
 public:
  // Creates the temporary file; it takes an existing target's permissions where there are any.
  // Throws FileError when the target has no file name or its folder refuses a new file.
  explicit ReplacingFile(const std::string& utf8Target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Appends bytes; throws FileError ("cannot write: No space left on device").
  void Write(const char* data, std::size_t size);
  // Flushes, closes and replaces the target; throws FileError, after which the target is as it was.
  void Commit();

 private:
  void Discard() noexcept;

  std::filesystem::path m_target;
  std::filesystem::path m_temporary;
  int m_fd = -1;
};

}  // namespace scene
