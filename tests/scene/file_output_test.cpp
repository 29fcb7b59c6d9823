/*
 * Holds the checks on output and input paths, and the writing of files through a temporary beside
 * the target, to what happens with real files in scratch folders. Several cases first ask for a
 * verdict on a path and then attempt the write itself, so that forecast and refusal must agree.
 * The writing cases compare contents, permissions or owner, and the folder's listing afterwards,
 * because a leftover temporary shows only there. A size limit, a deadly signal or a change of user
 * is confined to a forked child, which reports through its wait status. Cases that the system
 * cannot set up are skipped or left out.
 */
#include "file_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "test_files.h"

namespace scene {
namespace {

using testfiles::ReadText;
using testfiles::ScratchFolder;
using testfiles::WriteText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// False when the folder already exists; other failures, such as a missing parent, throw, because
// this overload takes no error code.
bool MakeFolder(const std::string& path) { return fs::create_directory(fs::u8path(path)); }

// What is at the path under test, made inside the scratch folder; false when it cannot be made
// here (a device node needs the superuser).
using Maker = std::function<bool(const ScratchFolder&, const std::string& path)>;

// One way for the target path to be occupied, with the refusal it must cause. The text is matched
// as a fragment because the link cases' messages also contain a path inside the scratch folder.
struct RefusedTarget {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  Maker make;
  OutputProblemKind kind;
  const char* says;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const RefusedTarget& c, std::ostream* out) { *out << c.name; }

const RefusedTarget kRefusedTargets[] = {
    {"CharacterDevice",
     [](const ScratchFolder&, const std::string& p) { return testfiles::MakeNullDevice(p); },
     OutputProblemKind::IsDevice, "it is a character device, not a regular file"},
    {"Fifo", [](const ScratchFolder&, const std::string& p) { return testfiles::MakeFifo(p); },
     OutputProblemKind::IsFifo, "it is a named pipe (FIFO), not a regular file"},
    {"Socket", [](const ScratchFolder&, const std::string& p) { return testfiles::MakeSocket(p); },
     OutputProblemKind::IsSocket, "it is a socket, not a regular file"},
    {"Folder", [](const ScratchFolder&, const std::string& p) { return MakeFolder(p); },
     OutputProblemKind::IsFolder, "it is a folder, not a regular file"},
    {"ReadOnlyFile",
     [](const ScratchFolder&, const std::string& p) {
       // The contents go in first, since an ordinary user could not write them once the file is
       // read-only.
       WriteText(p, "keep");
       return testfiles::MakeReadOnly(p);
     },
     OutputProblemKind::ReadOnly, "it is read-only"},
    {"LinkToDevice",
     [](const ScratchFolder& dir, const std::string& p) {
       // The link's text is relative, so it is resolved from the folder that holds the link and
       // reaches the node made beside it. When the node cannot be made, no link is attempted and
       // the case is skipped.
       return testfiles::MakeNullDevice(dir.File("nulldev")) && testfiles::MakeSymlink("nulldev", p);
     },
     OutputProblemKind::IsDevice, "it leads to '"},
    {"LinkToLinkToFolder",
     [](const ScratchFolder& dir, const std::string& p) {
       // Two hops: target leads to inner, and inner leads to sub. The expected text names sub, the
       // end of the chain, and not the link in between.
       return MakeFolder(dir.File("sub")) && testfiles::MakeSymlink("sub", dir.File("inner")) &&
              testfiles::MakeSymlink(dir.File("inner"), p);
     },
     OutputProblemKind::IsFolder, "/sub', a folder"},
};

class RefusedTargetTest : public testing::TestWithParam<RefusedTarget> {};

// Takes a snapshot of the target and the folder, asks for the verdict, then tries the write anyway
// and compares with the snapshot. A target that was replaced by an equal one would be a failure
// too, which is why more than the contents is compared.
TEST_P(RefusedTargetTest, IsFoundBeforeWritingAndNeverReplaced) {
  ScratchFolder dir("file_output");
  const std::string path = dir.File("target");
  if (!GetParam().make(dir, path)) GTEST_SKIP() << "cannot make a " << GetParam().name << " here";
  // Listed after the target is made, so that helpers such as nulldev, or sub and inner, count as
  // expected and only a name added later makes a difference.
  const std::vector<std::string> entries = dir.Entries();
  // Must not be empty, or the comparison at the end could pass without showing anything.
  const std::string before = testfiles::FileStamp(path);
  ASSERT_FALSE(before.empty());

  const std::optional<OutputProblem> problem = OutputPathProblem(path);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->kind, GetParam().kind);
  EXPECT_EQ(problem->path, path);
  EXPECT_THAT(problem->message, testing::StartsWith(path + ": cannot replace the file: "));
  EXPECT_THAT(problem->message, HasSubstr(GetParam().says));

  try {
    WriteFileAtomically(path, "new bytes");
    // Reached only when the write did not throw.
    ADD_FAILURE() << "wrote " << path;
  } catch (const FileOutputError& e) {
    EXPECT_EQ(e.Kind(), GetParam().kind);
    // The exception carries the very text of the earlier verdict, so a caller reads the same
    // message whether it checks first or simply writes.
    EXPECT_EQ(std::string(e.what()), problem->message);
  }
  EXPECT_EQ(testfiles::FileStamp(path), before) << "the very same file, unchanged";
  EXPECT_EQ(dir.Entries(), entries) << "no temporary file is left";
}

// The generator puts the row's name in place of its index, giving for example
// Targets/RefusedTargetTest.IsFoundBeforeWritingAndNeverReplaced/Fifo.
INSTANTIATE_TEST_SUITE_P(Targets, RefusedTargetTest, testing::ValuesIn(kRefusedTargets),
                         [](const testing::TestParamInfo<RefusedTarget>& info) { return info.param.name; });

struct PathCase {
  const char* name;
  std::string relative;  // inside the scratch folder; "" for the empty path
  Maker make;
  // No value means that the path must be accepted.
  std::optional<OutputProblemKind> kind;
};

// Returns true although it makes nothing, because false would leave the case out.
const Maker kNothing = [](const ScratchFolder&, const std::string&) { return true; };

TEST(OutputPathProblemTest, JudgesFoldersNamesAndLinks) {
  const std::vector<PathCase> cases = {
      {"new file", "new.obj", kNothing, std::nullopt},
      {"existing file", "old.obj",
       [](const ScratchFolder&, const std::string& p) {
         WriteText(p, "x");
         return true;
       },
       std::nullopt},
      {"dangling link", "dangling.obj",
       [](const ScratchFolder&, const std::string& p) { return testfiles::MakeSymlink("absent.obj", p); },
       std::nullopt},
      {"missing folder", "no/such/x.obj", kNothing, OutputProblemKind::MissingFolder},
      {"file as folder", "plain/x.obj",
       [](const ScratchFolder& d, const std::string&) {
         // The file is put where the path needs a folder: plain/x.obj then has a parent that
         // exists but is no folder, which is reported like a missing one.
         WriteText(d.File("plain"), "x");
         return true;
       },
       OutputProblemKind::MissingFolder},
      {"trailing slash", "newfolder/", kNothing, OutputProblemKind::IsFolder},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a file left by one cannot change the verdict on the
    // next.
    ScratchFolder dir("output_path");
    const std::string path = dir.File(c.relative);
    // Only links cannot be made everywhere: Windows judges the name given and follows none.
    if (!c.make(dir, path)) continue;
    const std::optional<OutputProblem> problem = OutputPathProblem(path);
    // Stops the whole test at the first mismatch. Past this line both optionals are set or both
    // are empty, which makes reading c.kind below valid whenever there is a problem.
    ASSERT_EQ(problem.has_value(), c.kind.has_value()) << (problem ? problem->message : "no problem");
    if (problem) {
      EXPECT_EQ(problem->kind, *c.kind);
      EXPECT_THAT(problem->message, testing::StartsWith(path + ": "));
    }
  }
  // Asked apart from the table, whose paths all go through dir.File and so lie in the scratch
  // folder.
  const std::optional<OutputProblem> empty = OutputPathProblem("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kind, OutputProblemKind::EmptyPath);
}

TEST(OutputPathProblemTest, AFolderThatTakesNoFileIsFoundEvenForTheSuperuser) {
  ScratchFolder dir("output_path");
  // Permission bits stop others but not the superuser; either way the probe leaves nothing.
  const std::string locked = dir.File("locked");
  ASSERT_TRUE(MakeFolder(locked));
  ASSERT_TRUE(testfiles::MakeReadOnly(locked));
  const std::optional<OutputProblem> problem = OutputPathProblem(locked + "/x.obj");
#if defined(_WIN32)
  const bool bitsBind = false;  // a folder's read-only attribute does not stop new files
#else
  // Decides which verdict is right for the user running the test, since mode bits are not enforced
  // against the superuser.
  const bool bitsBind = !testfiles::IsSuperuser();
#endif
  if (!bitsBind) {
    EXPECT_FALSE(problem.has_value()) << "the superuser may write into a folder of mode 0555";
  } else {
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, OutputProblemKind::FolderNotWritable);
  }
  std::error_code ignored;
  // Mode 0555 keeps the read and search bits, so an ordinary user can still list the folder and
  // count what the probe left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fs::u8path(locked), ignored),
                          std::filesystem::directory_iterator()),
            0)
      << "the probe file is removed";
}

TEST(WriteFileAtomicallyTest, ReplacesARegularFileKeepingItsPermissions) {
  ScratchFolder dir("atomic");
  const std::string path = dir.File("mesh.obj");
  WriteText(path, "old");
#if !defined(_WIN32)  // Windows files carry no permission bits to keep
  // 0640 differs both from the 0600 usual for temporary files and from the 0644 usual for new
  // files under umask 022, so finding it afterwards shows that it was carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
#endif
  WriteFileAtomically(path, "new contents");
  EXPECT_EQ(ReadText(path), "new contents");
#if !defined(_WIN32)
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // st_mode also holds the file type: a regular file of this mode reads 0100640, and the mask
  // leaves 0640.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
#endif
  EXPECT_THAT(dir.Entries(), ElementsAre("mesh.obj"));
}

TEST(WriteFileAtomicallyTest, AFileTheSuperuserRewritesKeepsItsOwner) {
  if (!testfiles::IsSuperuser()) GTEST_SKIP() << "only the superuser can give a file to another owner";
#if !defined(_WIN32)
  ScratchFolder dir("atomic");
  const std::string path = dir.File("theirs.obj");
  WriteText(path, "old");
  // User and group get different numbers, so that a mix-up of the two would show.
  ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  WriteFileAtomically(path, "new");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
  EXPECT_EQ(ReadText(path), "new");
#endif
}

TEST(WriteFileAtomicallyTest, FollowsALinkReplacingItsTargetAndKeepingTheLink) {
  ScratchFolder dir("atomic");
  ASSERT_TRUE(MakeFolder(dir.File("real")));
  WriteText(dir.File("real/mesh.obj"), "old");
  if (!testfiles::MakeSymlink("real/mesh.obj", dir.File("link.obj"))) {
    GTEST_SKIP() << "no symbolic link to follow here (Windows follows none)";
  }
  WriteFileAtomically(dir.File("link.obj"), "new");
  // symlink_status looks at the link itself; status would follow it and report the regular file
  // behind it.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fs::u8path(dir.File("link.obj")))))
      << "the link stays a link";
  EXPECT_EQ(ReadText(dir.File("real/mesh.obj")), "new");
  EXPECT_THAT(dir.Entries(), ElementsAre("link.obj", "real"));
}

// Replacing by rename gives the name a.obj a new file, while b.obj still refers to the old one.
// Writing in place would have changed both.
TEST(WriteFileAtomicallyTest, AHardLinkedNameGetsTheNewFileAndTheOtherNameKeepsTheOld) {
  ScratchFolder dir("atomic");
  WriteText(dir.File("a.obj"), "old");
  fs::create_hard_link(fs::u8path(dir.File("a.obj")), fs::u8path(dir.File("b.obj")));
  // Has to be asked before the write, which separates the two names.
  EXPECT_TRUE(SameOutputFile(dir.File("a.obj"), dir.File("b.obj")));
  WriteFileAtomically(dir.File("a.obj"), "new");
  EXPECT_EQ(ReadText(dir.File("a.obj")), "new");
  EXPECT_EQ(ReadText(dir.File("b.obj")), "old") << "nothing but the named file is written";
}

TEST(SameOutputFileTest, SeesThroughSpellingsAndLinks) {
  ScratchFolder dir("same");
  WriteText(dir.File("a.png"), "x");
  const bool linked = testfiles::MakeSymlink("a.png", dir.File("link.png"));  // never on Windows
  // The folder must exist for sub/../a.png to lead anywhere, because the system walks through sub
  // before going back up.
  ASSERT_TRUE(MakeFolder(dir.File("sub")));
  EXPECT_TRUE(SameOutputFile(dir.File("a.png"), dir.File("sub/../a.png")));
  if (linked) {
    EXPECT_TRUE(SameOutputFile(dir.File("a.png"), dir.File("link.png")));
  }
  // Neither spelling names an existing file, so there is no file identity to compare and the
  // answer has to come from the paths.
  EXPECT_TRUE(SameOutputFile(dir.File("new.png"), dir.File("./new.png")));
  EXPECT_FALSE(SameOutputFile(dir.File("a.png"), dir.File("b.png")));
  EXPECT_FALSE(SameOutputFile(dir.File("new.png"), dir.File("other.png")));
}

#if !defined(_WIN32)
// Runs body in a child process and returns its wait status, so a resource limit or a signal
// stays in the child.
int InChild(const std::function<int()>& body) {
  // Assertions that fail in the child are recorded only in its copy of memory, so body reports by
  // its return value and the parent does the asserting.
  const pid_t child = ::fork();
  // _exit runs no exit handlers and does not flush the stdio buffers copied from the parent. Only
  // the low 8 bits of the value arrive, so codes must stay below 256; the largest sum of flags
  // used here, 63, does.
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// A signal whose default leaves a core file leaves none from a child of this test.
void NoCoreDump() {
  // Sets both the soft and the hard limit to zero. Limits belong to the process, so this is to be
  // called in the child, before the signal.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

std::vector<std::string> ScratchFolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::u8path(folder))) {
    names.push_back(entry.path().filename().u8string());
  }
  // directory_iterator gives no fixed order, whereas ElementsAre compares position by position.
  std::sort(names.begin(), names.end());
  return names;
}

#endif

TEST(WriteFileAtomicallyTest, AFailedWriteReportsTheFileAndLeavesTheOldOneAndNoTemporary) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no file-size limit to make a write fail as a full disk does";
#else
  ScratchFolder dir("atomic");
  const std::string path = dir.File("after.png");
  WriteText(path, "old picture");
  // A file size limit makes the write fail as a full disk does, without filling one.
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond 4096 bytes fails with EFBIG instead of killing the
    // child. The 1 << 20 bytes written below are 256 times the limit.
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    try {
      WriteFileAtomically(path, std::string(1 << 20, 'x'));
      return 1;
    } catch (const FileOutputError& e) {
      const std::string what = e.what();
      // rfind with position 0 can match only at the start, so this tests that the message begins
      // with the path and the reason.
      return e.Kind() == OutputProblemKind::WriteFailed && what.rfind(path + ": cannot write: ", 0) == 0 ? 0
                                                                                                         : 2;
    }
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as written, 2: wrong error, 3: no limit";
  EXPECT_EQ(ReadText(path), "old picture");
  EXPECT_THAT(dir.Entries(), ElementsAre("after.png"));
#endif
}

TEST(AtomicFileWriterTest, DroppedWithoutCommitLeavesTheTargetAsItWas) {
  ScratchFolder dir("atomic");
  WriteText(dir.File("m.obj"), "old");
  {
    // The inner block ends this writer's life without a commit, so the removal checked below is
    // left to its destructor.
    AtomicFileWriter writer(dir.File("m.obj"));
    writer.Write("half of a mesh");
    EXPECT_EQ(dir.Entries().size(), 2u) << "the temporary file sits beside the target";
  }
  EXPECT_EQ(ReadText(dir.File("m.obj")), "old");
  EXPECT_THAT(dir.Entries(), ElementsAre("m.obj"));
}

// The parameter is the number of the signal sent to the child.
class TemporaryFileCleanupTest : public testing::TestWithParam<int> {};

TEST_P(TemporaryFileCleanupTest, ASignalDuringAWriteRemovesTheTemporaryFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "no child process of this test's own code to signal on Windows (no fork)";
#else
  ScratchFolder dir("cleanup");
  WriteText(dir.File("m.obj"), "old");
  const int signal = GetParam();
  const int status = InChild([&] {
    NoCoreDump();
    // Handlers belong to the process, so installing them in the child leaves those of the test
    // program as they were.
    InstallTemporaryFileCleanup();
    // Death by a signal runs no destructors, so this writer cannot remove its own file; that is
    // left to the handler.
    AtomicFileWriter writer(dir.File("m.obj"));
    writer.Write("part of the new mesh");
    ::raise(signal);
    return 0;  // not reached: the signal ends the child
  });
  // The handler must end the child by the signal itself. An ordinary exit after the clean-up would
  // fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ends as the signal would end it";
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_EQ(ReadText(dir.File("m.obj")), "old");
  EXPECT_THAT(dir.Entries(), ElementsAre("m.obj"));
#endif
}

TEST_P(TemporaryFileCleanupTest, ASignalFromOutsideReachesTheCleanUpWhicheverThreadTakesIt) {
#if defined(_WIN32)
  GTEST_SKIP() << "no child process of this test's own code to signal on Windows (no fork)";
#else
  ScratchFolder dir("cleanup");
  const int signal = GetParam();
  // Carries one byte from child to parent once both temporary files exist, so that the signal
  // cannot arrive too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Forks directly because the parent has to act while the child is still running, whereas InChild
  // returns only after it has ended.
  const pid_t child = ::fork();
  if (child == 0) {
    NoCoreDump();
    InstallTemporaryFileCleanup();
    // Two files written on a thread of their own while the main thread waits: the signal is the
    // process's, so either thread may run the handler.
    std::thread writing([&] {
      AtomicFileWriter first(dir.File("a.obj"));
      AtomicFileWriter second(dir.File("b.png"));
      first.Write("part of a mesh");
      second.Write("part of a picture");
      const char byte = 1;
      // If the byte cannot be sent, the child ends, its end of the pipe closes, and the parent's
      // read fails the test.
      if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
      // pause returns after a handled signal, hence the loop. The thread must not leave this
      // scope, or the writers' destructors would remove the files in place of the handler.
      for (;;) ::pause();
    });
    // Keeps the child from running on into the parent's part of the test, and from destroying a
    // thread that was never joined.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so a child that dies early makes read return 0
  // instead of blocking for good.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child started writing";
  ::close(ready[0]);
  // Neither target existed before, so the two names can only be temporary files. For the same
  // reason the folder must be empty at the end.
  EXPECT_EQ(dir.Entries().size(), 2u) << "both temporary files are there";
  ASSERT_EQ(::kill(child, signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_THAT(dir.Entries(), ElementsAre());
#endif
}

TEST(TemporaryFileCleanupHandlerTest, LeavesErrnoAsTheInterruptedCodeHadIt) {
#if defined(_WIN32)
  GTEST_SKIP() << "no child process of this test's own code to signal on Windows (no fork)";
#else
  ScratchFolder dir("cleanup");
  const int status = InChild([&] {
    InstallTemporaryFileCleanup();
    AtomicFileWriter writer(dir.File("m.obj"));
    writer.Write("part of the new mesh");
    // Gone already, so the handler's removal fails and sets errno on its way.
    for (const std::string& name : dir.Entries()) ::unlink(dir.File(name).c_str());
    // The handler, called as a signal would call it, and its re-raised signal held back, so
    // that the code it interrupted goes on and reads errno.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &terminate, nullptr);
    struct sigaction installed {};
    ::sigaction(SIGTERM, nullptr, &installed);
    // Neither of these two values is a function that can be called, so the direct call below needs
    // this check.
    if (installed.sa_handler == SIG_DFL || installed.sa_handler == SIG_IGN) return 2;
    // A value the failing removal would not produce: unlinking a missing name sets ENOENT.
    errno = EDOM;
    installed.sa_handler(SIGTERM);
    // Worked out before the writer is destroyed on return, so whatever its destructor does to
    // errno cannot alter the answer.
    return errno == EDOM ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: errno changed, 2: no handler installed";
#endif
}

// Windows has neither SIGHUP nor SIGQUIT; the cases keep the same names there (and skip).
#if defined(_WIN32)
constexpr int kHangUp = -1;
// Must differ from kHangUp and SIGINT, because equal case labels in the name generator below would
// not compile.
constexpr int kQuit = -3;
#else
constexpr int kHangUp = SIGHUP;
constexpr int kQuit = SIGQUIT;
#endif
// Each of the four signals runs through both tests of the suite.
INSTANTIATE_TEST_SUITE_P(Signals, TemporaryFileCleanupTest, testing::Values(kHangUp, SIGINT, kQuit, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           switch (info.param) {
                             case kHangUp:
                               return std::string("HangUp");
                             case SIGINT:
                               return std::string("Interrupt");
                             case kQuit:
                               return std::string("Quit");
                             // Stands for SIGTERM, the one listed value without a label. A further
                             // signal needs its own case, since GoogleTest rejects duplicate test
                             // names.
                             default:
                               return std::string("Terminate");
                           }
                         });

TEST(OutputPathProblemTest, ANameThatLeavesNoRoomForTheTemporaryNameIsRefusedBeforeWriting) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows limits the whole path, so where a name's length fails depends on the folder";
#else
  ScratchFolder dir("long_name");
  const long longest = ::pathconf(dir.Path().c_str(), _PC_NAME_MAX);
  // Also stops the test when pathconf returns -1 for no limit or an error. The margin keeps the
  // lengths below positive once 11 and the 4 of the extension are taken off.
  ASSERT_GT(longest, 20);
  // The hidden temporary name is "." + name + ".tmpXXXXXX": 11 bytes longer than the name.
  const struct {
    long length;
    bool fits;
  } cases[] = {{longest - 11, true}, {longest - 10, false}, {longest - 1, false}, {longest, false}};
  // With a limit of 255, a name of 244 fits exactly, as 244 + 11 is 255, and 245 is the first
  // refused. Names of 254 and 255 would be valid in themselves but leave no room for the temporary
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The extension takes 4 of the bytes: a length of 244 becomes 240 letters and ".obj".
    const std::string path = dir.File(std::string(static_cast<std::size_t>(c.length) - 4, 'n') + ".obj");
    const std::optional<OutputProblem> problem = OutputPathProblem(path);
    EXPECT_EQ(problem.has_value(), !c.fits) << (problem ? problem->message : "no problem");
    if (c.fits) {
      WriteFileAtomically(path, "mesh");
      EXPECT_EQ(ReadText(path), "mesh");
      // Removed so that the check after both branches can expect an empty folder.
      fs::remove(fs::u8path(path));
    } else if (problem) {
      EXPECT_EQ(problem->kind, OutputProblemKind::NameTooLong);
      EXPECT_THAT(problem->message, testing::StartsWith(path + ": the name is too long to write safely: "));
      EXPECT_THAT(problem->message,
                  HasSubstr("needs 11 bytes more than the name's " + std::to_string(c.length)));
      try {
        WriteFileAtomically(path, "mesh");
        ADD_FAILURE() << "wrote " << path;
      } catch (const FileOutputError& e) {
        EXPECT_EQ(e.Kind(), OutputProblemKind::NameTooLong);
      }
    }
    EXPECT_THAT(dir.Entries(), ElementsAre()) << "neither the probe nor the file is left";
  }
#endif
}

TEST(OutputPathProblemTest, AnotherUsersFileInAStickyFolderIsRefusedAsTheRenameWouldBe) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no sticky folders";
#else
  if (!testfiles::IsSuperuser()) {
    GTEST_SKIP() << "only the superuser can give files to other users and then act as one of them";
  }
  // Numbers no account of this machine is likely to use: the file's owner, and the user who runs.
  constexpr uid_t kOwner = 4321;
  constexpr uid_t kRunner = 4323;
  ScratchFolder dir("sticky");
  const std::string shared = dir.File("shared");
  ASSERT_TRUE(MakeFolder(shared));
  // Anyone may create files in a folder of mode 01777, but only a file's owner, the folder's owner
  // or the superuser may rename over or delete one there.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string owned = dir.File("owned");  // sticky, but the runner's own folder
  ASSERT_TRUE(MakeFolder(owned));
  ASSERT_EQ(::chmod(owned.c_str(), 01777), 0);
  ASSERT_EQ(::chown(owned.c_str(), kRunner, kRunner), 0);
  for (const std::string& folder : {shared, owned}) {
    WriteText(folder + "/theirs.obj", "theirs");
    // With mode 0666 the file's own bits allow writing, so a refusal can come only from the sticky
    // folder.
    ASSERT_EQ(::chmod((folder + "/theirs.obj").c_str(), 0666), 0);  // anyone may write into it
    ASSERT_EQ(::chown((folder + "/theirs.obj").c_str(), kOwner, kOwner), 0);
  }
  WriteText(shared + "/mine.obj", "mine");
  ASSERT_EQ(::chown((shared + "/mine.obj").c_str(), kRunner, kRunner), 0);
  // A separate file for the bare rename, so that its outcome cannot disturb the later checks on
  // theirs.obj.
  WriteText(shared + "/other.obj", "other");
  ASSERT_EQ(::chmod((shared + "/other.obj").c_str(), 0666), 0);
  ASSERT_EQ(::chown((shared + "/other.obj").c_str(), kOwner, kOwner), 0);

  // The child runs as an ordinary user, inside the folders (their parents need not let it in).
  const int status = InChild([&] {
    // The order matters: the folder is entered while still superuser, and the group is changed
    // before the user, because the right to change it goes with user 0.
    if (::chdir(dir.Path().c_str()) != 0 || ::setgid(kRunner) != 0 || ::setuid(kRunner) != 0) return 10;
    int failures = 0;
    // Each code is a bit of its own, so one exit status can report several failures: 5 is 1 + 4,
    // their file and the new file both misjudged.
    const auto expect = [&](const std::string& path, bool refused, int code) {
      const std::optional<OutputProblem> problem = OutputPathProblem(path);
      if (problem.has_value() != refused) failures |= code;
      if (problem && problem->kind != OutputProblemKind::StickyFolder) failures |= code;
      // The folder appears as plain 'shared' because the child gives paths relative to the scratch
      // folder.
      if (problem &&
          problem->message.find("another user's file in the sticky folder 'shared'") == std::string::npos) {
        failures |= code;
      }
    };
    expect("shared/theirs.obj", true, 1);
    expect("shared/mine.obj", false, 2);
    expect("shared/new.obj", false, 4);
    expect("owned/theirs.obj", false, 8);  // the folder's owner may replace any file in it
    // What the check foresees is what the system does: the rename over their file is refused.
    WriteText("shared/mine.tmp", "x");
    // POSIX lets a system answer with either error when the sticky bit forbids the rename.
    if (std::rename("shared/mine.tmp", "shared/other.obj") == 0 || (errno != EPERM && errno != EACCES)) {
      failures |= 16;
    }
    // The refused rename leaves its source behind, and the listing checked at the end must not
    // contain it.
    std::remove("shared/mine.tmp");
    try {
      WriteFileAtomically("shared/theirs.obj", "mine now");
      failures |= 32;
    } catch (const FileOutputError& e) {
      if (e.Kind() != OutputProblemKind::StickyFolder) failures |= 32;
    }
    // Carries out the replacement that was only forecast above; the parent reads the result.
    WriteFileAtomically("owned/theirs.obj", "replaced by the folder's owner");
    return failures;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: their file, 2: the runner's own, 4: a new file, 8: the "
                                       "runner's folder, 16: the rename was allowed, 32: written, "
                                       "10: could not become the user";
  EXPECT_EQ(ReadText(shared + "/theirs.obj"), "theirs");
  EXPECT_EQ(ReadText(owned + "/theirs.obj"), "replaced by the folder's owner");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"owned", "shared"}));
  // Listed separately, because a leftover temporary would lie beside its target in the subfolder
  // and not show in dir.Entries().
  EXPECT_THAT(ScratchFolderEntries(shared), ElementsAre("mine.obj", "other.obj", "theirs.obj"));
#endif
}

TEST(InputFileProblemTest, RefusesWhatIsNotARegularFileThatFitsInMemory) {
  ScratchFolder dir("input");
  WriteText(dir.File("mesh.obj"), "v 0 0 0\n");
  ASSERT_TRUE(MakeFolder(dir.File("folder")));
  // Windows has neither FIFOs nor device nodes nor followed links: those cases are left out there.
  const bool haveFifo = testfiles::MakeFifo(dir.File("fifo"));
  const bool haveDevice = testfiles::MakeZeroDevice(dir.File("zero"));
  const bool haveLink = testfiles::MakeSymlink("folder", dir.File("link"));
  // Sparse: as large as a disk, using none of it.
  WriteText(dir.File("huge.obj"), "");
  const std::uint64_t memory = testfiles::PhysicalMemoryBytes();
  // Zero would give the huge file a size of 0 and so test nothing.
  ASSERT_GT(memory, 0u);
  // Twice the physical memory: on a machine with 16 GiB the file claims 32 GiB.
  fs::resize_file(fs::u8path(dir.File("huge.obj")), 2 * memory);

  std::uint64_t size = 0;
  EXPECT_EQ(InputFileProblem(dir.File("mesh.obj"), &size), std::nullopt);
  // Seven characters and the newline. The variable started at 0, so the call must have filled it
  // in.
  EXPECT_EQ(size, 8u);
  const struct {
    std::string name;
    // The link's row expects the folder's text, since input paths are judged by what the link
    // leads to.
    const char* says;
  } refused[] = {
      {"absent.obj", "cannot open: No such file or directory"},
      {"folder", "it is a folder, not a regular file"},
      {"link", "it is a folder, not a regular file"},
      {"fifo", "it is a named pipe (FIFO), not a regular file"},
      {"zero", "it is a character device, not a regular file"},
      {"huge.obj", "more than this machine's memory"},
  };
  for (const auto& c : refused) {
    if ((c.name == "zero" && !haveDevice) || (c.name == "fifo" && !haveFifo) ||
        (c.name == "link" && !haveLink)) {
      continue;
    }
    SCOPED_TRACE(c.name);
    const std::optional<std::string> problem = InputFileProblem(dir.File(c.name));
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, testing::StartsWith(dir.File(c.name) + ": "));
    EXPECT_THAT(*problem, HasSubstr(c.says));
  }
}

}  // namespace
}  // namespace scene
