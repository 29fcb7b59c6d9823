#include "file_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "file_output_platform.h"

namespace scene {
namespace {

namespace platform = file_platform;

// Bounds the walk in ResolveOutputTarget, so links that form a cycle (a to b to a) end it too.
constexpr int kMaxLinkHops = 40;

// Temporary files being written, by name, for the signal handler. A slot is kFree, kFilling
// (claimed by a thread that holds the termination signals back until the file exists and its
// name is in place), kNamed (the handler may remove the file) or kRemoving (the handler took it).
// Lock-free atomics are safe to use from a handler.
constexpr int kCleanupSlots = 16;
constexpr std::size_t kCleanupNameBytes = 4096;
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kNamed = 2;
constexpr int kRemoving = 3;
char g_cleanupNames[kCleanupSlots][kCleanupNameBytes];
// Static storage starts at zero, so every slot is free before any code runs.
std::atomic<int> g_cleanupState[kCleanupSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");

// The hidden temporary file's name beside name adds this many bytes: "." before, ".tmpXXXXXX" after.
constexpr std::size_t kTemporaryExtraBytes = 11;

int ClaimCleanupSlot() {
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = kFree;
    if (g_cleanupState[i].compare_exchange_strong(expected, kFilling)) return i;
  }
  return -1;  // more files at once than slots: that one is not cleaned up on a signal
}

void ReleaseCleanupSlot(int slot) {
  int expected = kNamed;
  // A slot the handler is removing stays taken: the process is ending.
  if (slot >= 0) g_cleanupState[slot].compare_exchange_strong(expected, kFree);
}

// Creates a new file named by pattern (its "XXXXXX" made unique) and registers its name for the
// signal clean-up in one step: this thread takes no termination signal in between, and a handler
// running on another thread waits for the step to finish. The handle, or -1 with error set.
int CreateRegisteredFile(std::string& pattern, int& slot, int& error) {
  const platform::TerminationSignalsHeld held;
  slot = pattern.size() < kCleanupNameBytes ? ClaimCleanupSlot() : -1;
  const int handle = platform::CreateUniqueFile(pattern, error);
  if (slot >= 0) {
    if (handle >= 0) std::memcpy(g_cleanupNames[slot], pattern.c_str(), pattern.size() + 1);
    g_cleanupState[slot].store(handle >= 0 ? kNamed : kFree);
    if (handle < 0) slot = -1;
  }
  return handle;
}

// Removes a registered file and frees its slot.
void RemoveRegisteredFile(const std::string& path, int slot) {
  platform::RemoveFileSignalSafe(path.c_str());
  ReleaseCleanupSlot(slot);
}

void RemoveTemporariesAndExit(int signal) {
  // The interrupted code may read errno right after a call of its own; unlink must not change it.
  const int interruptedErrno = errno;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int state = g_cleanupState[i].load();
    while (state == kFilling) state = g_cleanupState[i].load();  // another thread, a moment from done
    if (state == kNamed && g_cleanupState[i].compare_exchange_strong(state, kRemoving)) {
      platform::RemoveFileSignalSafe(g_cleanupNames[i]);
    }
  }
  platform::ReraiseDefault(signal);
  errno = interruptedErrno;
}

// The hidden temporary file beside a file named name in folder, before its ending is made unique.
std::string TemporaryPattern(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/." + name + ".tmpXXXXXX";
}

// Whether the temporary file for name can really be created in folder (0) or the reason it cannot,
// found by creating and at once removing it: the superuser passes every permission check, yet file
// systems such as /proc refuse new files, and a name near the longest the folder takes leaves no
// room for the temporary name's extra bytes.
int CreationRefusal(const std::string& folder, const std::string& name) {
  std::string probe = TemporaryPattern(folder, name);
  int slot = -1;
  int error = 0;
  const int handle = CreateRegisteredFile(probe, slot, error);
  if (handle < 0) return error;
  platform::Close(handle, error);
  RemoveRegisteredFile(probe, slot);
  return 0;
}

// "a/b/out.obj" gives "a/b", "out.obj" gives "." and "/out.obj" gives "/", where the plain
// substring would be empty.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::kPathSeparators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "a/b/" gives an empty name, which the callers report as a folder.
std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* Describe(platform::FileType type) {
  switch (type) {
    case platform::FileType::Folder:
      return "a folder";
    case platform::FileType::CharacterDevice:
      return "a character device";
    case platform::FileType::BlockDevice:
      return "a block device";
    case platform::FileType::Fifo:
      return "a named pipe (FIFO)";
    case platform::FileType::Socket:
      return "a socket";
    case platform::FileType::Link:
      return "a chain of links too long to follow";
    case platform::FileType::Regular:
      return "a regular file";
    case platform::FileType::Other:
      break;
  }
  return "not a regular file";
}

// Both device types share one kind; a link left over after too many hops falls to IsOther.
OutputProblemKind KindOf(platform::FileType type) {
  switch (type) {
    case platform::FileType::Folder:
      return OutputProblemKind::IsFolder;
    case platform::FileType::CharacterDevice:
    case platform::FileType::BlockDevice:
      return OutputProblemKind::IsDevice;
    case platform::FileType::Fifo:
      return OutputProblemKind::IsFifo;
    case platform::FileType::Socket:
      return OutputProblemKind::IsSocket;
    default:
      return OutputProblemKind::IsOther;
  }
}

// The problem of replacing the target itself (what it is), if any.
std::optional<OutputProblem> TargetProblem(const std::string& path, const std::string& target) {
  int error = 0;
  const std::optional<platform::FileFacts> facts = platform::Inspect(target, error);
  const std::string leadsTo = target == path ? "it is " : "it leads to '" + target + "', ";
  if (!facts) {
    if (error == ENOENT) return std::nullopt;
    if (error == ENOTDIR) {
      return OutputProblem{OutputProblemKind::MissingFolder, path,
                           path + ": the folder '" + FolderOf(target) + "' does not exist"};
    }
    return OutputProblem{OutputProblemKind::WriteFailed, path,
                         path + ": cannot look at the file: " + platform::ErrorText(error)};
  }
  if (facts->type != platform::FileType::Regular) {
    return OutputProblem{
        KindOf(facts->type), path,
        path + ": cannot replace the file: " + leadsTo + Describe(facts->type) + ", not a regular file"};
  }
  if (!facts->writable) {
    return OutputProblem{OutputProblemKind::ReadOnly, path,
                         path + ": cannot replace the file: " + leadsTo + "read-only"};
  }
  // The rename that replaces it would be refused: in a sticky folder (such as /tmp) only the
  // file's owner or the folder's may rename over a file, however writable the file is.
  const std::string folder = FolderOf(target);
  std::uint64_t ignoredSize = 0;
  const std::optional<platform::FileFacts> folderFacts =
      platform::InspectFollowing(folder, error, ignoredSize);
  if (folderFacts && folderFacts->sticky && !platform::MayReplaceOthersFiles()) {
    const std::uint64_t user = platform::EffectiveUser();
    if (user != facts->owner && user != folderFacts->owner) {
      return OutputProblem{OutputProblemKind::StickyFolder, path,
                           path + ": cannot replace the file: " + leadsTo +
                               "another user's file in the sticky folder '" + folder +
                               "', where only its owner may replace it"};
    }
  }
  return std::nullopt;
}

// The problem a temporary file that cannot be created meets, as a kind and a message.
OutputProblem CreationProblem(const std::string& path, const std::string& folder, const std::string& name,
                              int error) {
  if (error == ENAMETOOLONG) {
    return {OutputProblemKind::NameTooLong, path,
            path + ": the name is too long to write safely: the hidden temporary file beside it needs " +
                std::to_string(kTemporaryExtraBytes) + " bytes more than the name's " +
                std::to_string(name.size()) + ", which the folder '" + folder + "' does not take"};
  }
  const OutputProblemKind kind = error == ENOENT || error == ENOTDIR ? OutputProblemKind::MissingFolder
                                 : error == EACCES || error == EPERM || error == EROFS
                                     ? OutputProblemKind::FolderNotWritable
                                     : OutputProblemKind::WriteFailed;
  return {kind, path,
          path + ": cannot create a temporary file in '" + folder + "': " + platform::ErrorText(error)};
}

}  // namespace

// The base class is initialised first, so the message is copied before the problem is moved from.
FileOutputError::FileOutputError(OutputProblem problem)
    : std::runtime_error(problem.message), m_problem(std::move(problem)) {}

// Writing to the resolved path replaces the file behind a link and keeps the link itself.
std::string ResolveOutputTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    const std::optional<std::string> link = platform::ReadLink(current);
    if (!link) return current;
    if (!link->empty() && link->front() == '/') {
      current = *link;
    } else {
      const std::size_t slash = current.find_last_of(platform::kPathSeparators);
      // A relative link counts from the folder holding it: "out/latest" linking to "v2/a.obj"
      // becomes "out/v2/a.obj".
      current = slash == std::string::npos ? *link : current.substr(0, slash + 1) + *link;
    }
  }
  return current;  // still a link: judged as one and refused
}

std::optional<OutputProblem> OutputPathProblem(const std::string& path) {
  if (path.empty()) {
    return OutputProblem{OutputProblemKind::EmptyPath, path, "an empty path names no file"};
  }
  const std::string target = ResolveOutputTarget(path);
  if (std::optional<OutputProblem> problem = TargetProblem(path, target)) return problem;
  if (NameOf(target).empty()) {
    return OutputProblem{OutputProblemKind::IsFolder, path, path + ": names a folder, not a file"};
  }
  const std::string folder = FolderOf(target);
  int refusal = platform::FolderRefusal(folder);
  if (refusal == ENOENT || refusal == ENOTDIR) {
    return OutputProblem{OutputProblemKind::MissingFolder, path,
                         path + ": the folder '" + folder + "' does not exist"};
  }
  if (refusal == 0) refusal = CreationRefusal(folder, NameOf(target));
  if (refusal == ENAMETOOLONG) return CreationProblem(path, folder, NameOf(target), refusal);
  if (refusal != 0) {
    return OutputProblem{
        OutputProblemKind::FolderNotWritable, path,
        path + ": cannot create files in the folder '" + folder + "': " + platform::ErrorText(refusal)};
  }
  return std::nullopt;
}

// Device and inode match for hard links and different spellings of one file. If just one target
// exists they differ; if neither does, the normalised absolute paths decide.
bool SameOutputFile(const std::string& a, const std::string& b) {
  const std::string targetA = ResolveOutputTarget(a);
  const std::string targetB = ResolveOutputTarget(b);
  int error = 0;
  const std::optional<platform::FileFacts> factsA = platform::Inspect(targetA, error);
  const std::optional<platform::FileFacts> factsB = platform::Inspect(targetB, error);
  if (factsA && factsB) return factsA->device == factsB->device && factsA->inode == factsB->inode;
  if (factsA || factsB) return false;
  const auto normal = [](const std::string& path) {
    std::error_code ignored;
    return std::filesystem::weakly_canonical(
               std::filesystem::absolute(std::filesystem::u8path(path), ignored), ignored)
        .lexically_normal();
  };
  return normal(targetA) == normal(targetB);
}

AtomicFileWriter::AtomicFileWriter(const std::string& path) : m_path(path) {
  if (path.empty()) {
    throw FileOutputError({OutputProblemKind::EmptyPath, path, "an empty path names no file"});
  }
  m_target = ResolveOutputTarget(path);
  if (std::optional<OutputProblem> problem = TargetProblem(path, m_target)) throw FileOutputError(*problem);
  const std::string name = NameOf(m_target);
  if (name.empty()) {
    throw FileOutputError({OutputProblemKind::IsFolder, path, path + ": names a folder, not a file"});
  }
  const std::string folder = FolderOf(m_target);
  m_temporary = TemporaryPattern(folder, name);
  int error = 0;
  m_handle = CreateRegisteredFile(m_temporary, m_slot, error);
  if (m_handle < 0) throw FileOutputError(CreationProblem(path, folder, name, error));

  int ignored = 0;
  const std::optional<platform::FileFacts> existing = platform::Inspect(m_target, ignored);
  const unsigned permissions = existing ? existing->permissions : platform::DefaultPermissions();
  if (!platform::SetPermissions(m_handle, existing ? &*existing : nullptr, permissions, error)) {
    Fail("cannot set permissions", error);
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (!m_done) Discard();
}

void AtomicFileWriter::Discard() {
  m_done = true;
  int ignored = 0;
  if (m_handle >= 0) platform::Close(m_handle, ignored);
  m_handle = -1;
  RemoveRegisteredFile(m_temporary, m_slot);
  m_slot = -1;
}

// Never returns. The writer is done afterwards, so a later Write or Commit reports a closed file
// and the destructor has nothing left to do.
void AtomicFileWriter::Fail(const std::string& what, int error) {
  Discard();
  throw FileOutputError(
      {OutputProblemKind::WriteFailed, m_path, m_path + ": " + what + ": " + platform::ErrorText(error)});
}

void AtomicFileWriter::Write(std::string_view bytes) {
  if (m_done)
    throw FileOutputError(
        {OutputProblemKind::WriteFailed, m_path, m_path + ": cannot write: the file is closed"});
  int error = 0;
  if (!platform::WriteAll(m_handle, bytes, error)) Fail("cannot write", error);
}

void AtomicFileWriter::Commit() {
  if (m_done)
    throw FileOutputError(
        {OutputProblemKind::WriteFailed, m_path, m_path + ": cannot write: the file is closed"});
  int error = 0;
  // Synced before the replacement, so that a crash cannot leave the target's name on content that
  // never reached the disk.
  if (!platform::Sync(m_handle, error)) Fail("cannot write", error);
  const int handle = m_handle;
  // Cleared before closing, so that Discard, called by Fail when Close reports an error, does not
  // close the same handle twice.
  m_handle = -1;
  if (!platform::Close(handle, error)) Fail("cannot write", error);
  if (!platform::Replace(m_temporary, m_target, error)) Fail("cannot replace the file", error);
  // Set only once the replacement has succeeded; any earlier failure still goes through Discard.
  m_done = true;
  ReleaseCleanupSlot(m_slot);
  m_slot = -1;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  AtomicFileWriter writer(path);
  writer.Write(bytes);
  writer.Commit();
}

// Returns the reason the file cannot be read, or nothing. The size is stored only on success, and
// a null pointer skips it.
std::optional<std::string> InputFileProblem(const std::string& path, std::uint64_t* size) {
  if (path.empty()) return std::string("an empty path names no file");
  int error = 0;
  std::uint64_t bytes = 0;
  const std::optional<platform::FileFacts> facts = platform::InspectFollowing(path, error, bytes);
  if (!facts) return path + ": cannot open: " + platform::ErrorText(error);
  if (facts->type != platform::FileType::Regular) {
    return path + ": cannot read: it is " + Describe(facts->type) + ", not a regular file";
  }
  if (const int refusal = platform::ReadRefusal(path))
    return path + ": cannot open: " + platform::ErrorText(refusal);
  const std::uint64_t memory = platform::PhysicalMemoryBytes();
  // A memory size of 0 switches this check off; a file exactly as large as the memory passes.
  if (memory != 0 && bytes > memory) {
    return path + ": cannot read: the file holds " + std::to_string(bytes) +
           " bytes, more than this machine's memory (" + std::to_string(memory) + " bytes)";
  }
  if (size != nullptr) *size = bytes;
  return std::nullopt;
}

// Without this call the slots are still filled and emptied, but no handler acts on them.
void InstallTemporaryFileCleanup() { platform::OnTerminationSignals(&RemoveTemporariesAndExit); }

}  // namespace scene
