// Writing output files safely: checked before anything runs, written to a temporary file beside
// the target, flushed to disk and renamed over it, so a reader sees the old file or the whole new
// one and nothing that is not a regular file is ever replaced.
#pragma once

#include "scene_export.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace scene {

// Why an output path cannot be written.
enum class OutputProblemKind {
  EmptyPath,          // no path at all
  MissingFolder,      // the folder the file would go into does not exist
  FolderNotWritable,  // the folder exists but files cannot be created in it
  IsFolder,           // the target is a folder
  IsDevice,           // a character or block device
  IsFifo,             // a named pipe
  IsSocket,           // a socket
  IsOther,            // exists and is no regular file of a known kind
  ReadOnly,           // a regular file that may not be written
  StickyFolder,       // another user's file in a sticky folder: only its owner may replace it
  NameTooLong,        // no room for the longer name of the temporary file beside it
  WriteFailed,        // creating, writing, flushing or renaming failed
};

// One problem with one output path; message is a whole line without the program's prefix,
// starting with the path as it was given.
struct OutputProblem {
  OutputProblemKind kind;
  std::string path;
  std::string message;
};

// An output file that cannot be (or could not be) written; what() is the problem's message.
class DABWRIGHT_SCENE_API FileOutputError : public std::runtime_error {
 public:
  explicit FileOutputError(OutputProblem problem);
  OutputProblemKind Kind() const { return m_problem.kind; }
  const std::string& Path() const { return m_problem.path; }
  const OutputProblem& Problem() const { return m_problem; }

 private:
  OutputProblem m_problem;
};

// The problem writing to path would meet, found without touching the target: an empty path, a
// missing folder or one that takes no new file (tried with the empty hidden temporary file the
// write would create, removed at once, so a name too long for it is found too), a target that
// exists and is not a regular file, a read-only file, or another user's file in a sticky folder.
// Symbolic links are followed (the file they lead to is judged). Nothing when path can be written.
DABWRIGHT_SCENE_API std::optional<OutputProblem> OutputPathProblem(const std::string& path);

// The file a write to path replaces: path with every symbolic link along its last component
// followed (relative links resolved against their own folder). path itself when it is no link;
// a dangling link gives the path the link names.
DABWRIGHT_SCENE_API std::string ResolveOutputTarget(const std::string& path);

// True when both paths lead to the same file (after following links; for files that exist, the
// same file system object, so two names of one hard-linked file count as the same).
DABWRIGHT_SCENE_API bool SameOutputFile(const std::string& a, const std::string& b);

// A file being written: bytes go to a hidden temporary file beside the target, and Commit()
// flushes it to disk and renames it over the target. Destroyed without a successful Commit(),
// the temporary file is removed and the target is untouched. The new file keeps an existing
// target's permission bits (and owner, where the process may set it).
class DABWRIGHT_SCENE_API AtomicFileWriter {
 public:
  // Checks path as OutputPathProblem does and creates the temporary file; FileOutputError when
  // either fails (then nothing is left behind).
  explicit AtomicFileWriter(const std::string& path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Appends bytes; FileOutputError (and the temporary file removed) when the write fails.
  void Write(std::string_view bytes);
  // Flushes, syncs and renames the file into place; FileOutputError when any step fails, leaving
  // neither the new file nor the temporary one. Called once.
  void Commit();

  // The path as given, and the file that is replaced (links followed).
  const std::string& Path() const { return m_path; }
  const std::string& Target() const { return m_target; }

 private:
  [[noreturn]] void Fail(const std::string& what, int error);
  void Discard();

  std::string m_path;
  std::string m_target;
  std::string m_temporary;
  int m_handle = -1;
  int m_slot = -1;  // where the signal clean-up knows the temporary file's name
  bool m_done = false;
};

// Writes bytes to path through an AtomicFileWriter; FileOutputError when it cannot.
DABWRIGHT_SCENE_API void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Why the file at path cannot be read whole: missing, unreadable, not a regular file (links are
// followed: a device, FIFO, socket or folder is refused), or larger than this machine's memory.
// The message is one line starting with the path; nothing when the file can be read. size, when
// given, receives the file's size in bytes.
DABWRIGHT_SCENE_API std::optional<std::string> InputFileProblem(const std::string& path, std::uint64_t* size = nullptr);

// Installs SIGHUP, SIGINT, SIGQUIT and SIGTERM handlers (those the system has) that remove every
// temporary file being written (and the checks' probe files), then end the process as the signal
// would have. Programs call it once at start; safe to call again.
DABWRIGHT_SCENE_API void InstallTemporaryFileCleanup();

}  // namespace scene
