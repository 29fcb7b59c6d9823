#include "file_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "special_files.h"

namespace scene {
namespace {

using testfiles::ReadText;
using testfiles::ScratchFolder;
using testfiles::WriteText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What is at the path under test, made inside the scratch folder; false when it cannot be made
// here (a device node needs the superuser).
using Maker = std::function<bool(const ScratchFolder&, const std::string& path)>;

struct RefusedTarget {
  const char* name;
  Maker make;
  OutputProblemKind kind;
  const char* says;
};

void PrintTo(const RefusedTarget& c, std::ostream* out) { *out << c.name; }

const RefusedTarget kRefusedTargets[] = {
    {"CharacterDevice",
     [](const ScratchFolder&, const std::string& p) { return testfiles::MakeNullDevice(p); },
     OutputProblemKind::IsDevice, "it is a character device, not a regular file"},
    {"Fifo", [](const ScratchFolder&, const std::string& p) { return testfiles::MakeFifo(p); },
     OutputProblemKind::IsFifo, "it is a named pipe (FIFO), not a regular file"},
    {"Socket", [](const ScratchFolder&, const std::string& p) { return testfiles::MakeSocket(p); },
     OutputProblemKind::IsSocket, "it is a socket, not a regular file"},
    {"Folder", [](const ScratchFolder&, const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; },
     OutputProblemKind::IsFolder, "it is a folder, not a regular file"},
    {"ReadOnlyFile",
     [](const ScratchFolder&, const std::string& p) {
       WriteText(p, "keep");
       return ::chmod(p.c_str(), 0444) == 0;
     },
     OutputProblemKind::ReadOnly, "it is read-only"},
    {"LinkToDevice",
     [](const ScratchFolder& dir, const std::string& p) {
       return testfiles::MakeNullDevice(dir.File("nulldev")) && ::symlink("nulldev", p.c_str()) == 0;
     },
     OutputProblemKind::IsDevice, "it leads to '"},
    {"LinkToLinkToFolder",
     [](const ScratchFolder& dir, const std::string& p) {
       return ::mkdir(dir.File("sub").c_str(), 0755) == 0 &&
              ::symlink("sub", dir.File("inner").c_str()) == 0 &&
              ::symlink(dir.File("inner").c_str(), p.c_str()) == 0;
     },
     OutputProblemKind::IsFolder, "/sub', a folder"},
};

class RefusedTargetTest : public testing::TestWithParam<RefusedTarget> {};

TEST_P(RefusedTargetTest, IsFoundBeforeWritingAndNeverReplaced) {
  ScratchFolder dir("file_output");
  const std::string path = dir.File("target");
  if (!GetParam().make(dir, path)) GTEST_SKIP() << "cannot make a " << GetParam().name << " here";
  const std::vector<std::string> entries = dir.Entries();
  struct stat before;
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  const std::optional<OutputProblem> problem = OutputPathProblem(path);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->kind, GetParam().kind);
  EXPECT_EQ(problem->path, path);
  EXPECT_THAT(problem->message, testing::StartsWith(path + ": cannot replace the file: "));
  EXPECT_THAT(problem->message, HasSubstr(GetParam().says));

  try {
    WriteFileAtomically(path, "new bytes");
    ADD_FAILURE() << "wrote " << path;
  } catch (const FileOutputError& e) {
    EXPECT_EQ(e.Kind(), GetParam().kind);
    EXPECT_EQ(std::string(e.what()), problem->message);
  }
  struct stat after;
  ASSERT_EQ(::lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(dir.Entries(), entries) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Targets, RefusedTargetTest, testing::ValuesIn(kRefusedTargets),
                         [](const testing::TestParamInfo<RefusedTarget>& info) { return info.param.name; });

struct PathCase {
  const char* name;
  std::string relative;  // inside the scratch folder; "" for the empty path
  Maker make;
  std::optional<OutputProblemKind> kind;
};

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
       [](const ScratchFolder&, const std::string& p) { return ::symlink("absent.obj", p.c_str()) == 0; },
       std::nullopt},
      {"missing folder", "no/such/x.obj", kNothing, OutputProblemKind::MissingFolder},
      {"file as folder", "plain/x.obj",
       [](const ScratchFolder& d, const std::string&) {
         WriteText(d.File("plain"), "x");
         return true;
       },
       OutputProblemKind::MissingFolder},
      {"trailing slash", "newfolder/", kNothing, OutputProblemKind::IsFolder},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir("output_path");
    const std::string path = dir.File(c.relative);
    ASSERT_TRUE(c.make(dir, path));
    const std::optional<OutputProblem> problem = OutputPathProblem(path);
    ASSERT_EQ(problem.has_value(), c.kind.has_value()) << (problem ? problem->message : "no problem");
    if (problem) {
      EXPECT_EQ(problem->kind, *c.kind);
      EXPECT_THAT(problem->message, testing::StartsWith(path + ": "));
    }
  }
  const std::optional<OutputProblem> empty = OutputPathProblem("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kind, OutputProblemKind::EmptyPath);
}

TEST(OutputPathProblemTest, AFolderThatTakesNoFileIsFoundEvenForTheSuperuser) {
  ScratchFolder dir("output_path");
  // Permission bits stop others but not the superuser; either way the probe leaves nothing.
  const std::string locked = dir.File("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  const std::optional<OutputProblem> problem = OutputPathProblem(locked + "/x.obj");
  if (::geteuid() == 0) {
    EXPECT_FALSE(problem.has_value()) << "the superuser may write into a folder of mode 0555";
  } else {
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->kind, OutputProblemKind::FolderNotWritable);
  }
  std::error_code ignored;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locked, ignored),
                          std::filesystem::directory_iterator()),
            0)
      << "the probe file is removed";
}

TEST(WriteFileAtomicallyTest, ReplacesARegularFileKeepingItsPermissions) {
  ScratchFolder dir("atomic");
  const std::string path = dir.File("mesh.obj");
  WriteText(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  WriteFileAtomically(path, "new contents");
  EXPECT_EQ(ReadText(path), "new contents");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_THAT(dir.Entries(), ElementsAre("mesh.obj"));
}

TEST(WriteFileAtomicallyTest, AFileTheSuperuserRewritesKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another owner";
  ScratchFolder dir("atomic");
  const std::string path = dir.File("theirs.obj");
  WriteText(path, "old");
  ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
  WriteFileAtomically(path, "new");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
  EXPECT_EQ(ReadText(path), "new");
}

TEST(WriteFileAtomicallyTest, FollowsALinkReplacingItsTargetAndKeepingTheLink) {
  ScratchFolder dir("atomic");
  ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
  WriteText(dir.File("real/mesh.obj"), "old");
  ASSERT_EQ(::symlink("real/mesh.obj", dir.File("link.obj").c_str()), 0);
  WriteFileAtomically(dir.File("link.obj"), "new");
  struct stat info;
  ASSERT_EQ(::lstat(dir.File("link.obj").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
  EXPECT_EQ(ReadText(dir.File("real/mesh.obj")), "new");
  EXPECT_THAT(dir.Entries(), ElementsAre("link.obj", "real"));
}

TEST(WriteFileAtomicallyTest, AHardLinkedNameGetsTheNewFileAndTheOtherNameKeepsTheOld) {
  ScratchFolder dir("atomic");
  WriteText(dir.File("a.obj"), "old");
  ASSERT_EQ(::link(dir.File("a.obj").c_str(), dir.File("b.obj").c_str()), 0);
  EXPECT_TRUE(SameOutputFile(dir.File("a.obj"), dir.File("b.obj")));
  WriteFileAtomically(dir.File("a.obj"), "new");
  EXPECT_EQ(ReadText(dir.File("a.obj")), "new");
  EXPECT_EQ(ReadText(dir.File("b.obj")), "old") << "nothing but the named file is written";
}

TEST(SameOutputFileTest, SeesThroughSpellingsAndLinks) {
  ScratchFolder dir("same");
  WriteText(dir.File("a.png"), "x");
  ASSERT_EQ(::symlink("a.png", dir.File("link.png").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  EXPECT_TRUE(SameOutputFile(dir.File("a.png"), dir.File("sub/../a.png")));
  EXPECT_TRUE(SameOutputFile(dir.File("a.png"), dir.File("link.png")));
  EXPECT_TRUE(SameOutputFile(dir.File("new.png"), dir.File("./new.png")));
  EXPECT_FALSE(SameOutputFile(dir.File("a.png"), dir.File("b.png")));
  EXPECT_FALSE(SameOutputFile(dir.File("new.png"), dir.File("other.png")));
}

// Runs body in a child process and returns its wait status, so a resource limit or a signal
// stays in the child.
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(WriteFileAtomicallyTest, AFailedWriteReportsTheFileAndLeavesTheOldOneAndNoTemporary) {
  ScratchFolder dir("atomic");
  const std::string path = dir.File("after.png");
  WriteText(path, "old picture");
  // A file size limit makes the write fail as a full disk does, without filling one.
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    try {
      WriteFileAtomically(path, std::string(1 << 20, 'x'));
      return 1;
    } catch (const FileOutputError& e) {
      const std::string what = e.what();
      return e.Kind() == OutputProblemKind::WriteFailed && what.rfind(path + ": cannot write: ", 0) == 0 ? 0
                                                                                                         : 2;
    }
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as written, 2: wrong error, 3: no limit";
  EXPECT_EQ(ReadText(path), "old picture");
  EXPECT_THAT(dir.Entries(), ElementsAre("after.png"));
}

TEST(AtomicFileWriterTest, DroppedWithoutCommitLeavesTheTargetAsItWas) {
  ScratchFolder dir("atomic");
  WriteText(dir.File("m.obj"), "old");
  {
    AtomicFileWriter writer(dir.File("m.obj"));
    writer.Write("half of a mesh");
    EXPECT_EQ(dir.Entries().size(), 2u) << "the temporary file sits beside the target";
  }
  EXPECT_EQ(ReadText(dir.File("m.obj")), "old");
  EXPECT_THAT(dir.Entries(), ElementsAre("m.obj"));
}

class TemporaryFileCleanupTest : public testing::TestWithParam<int> {};

TEST_P(TemporaryFileCleanupTest, ASignalDuringAWriteRemovesTheTemporaryFile) {
  ScratchFolder dir("cleanup");
  WriteText(dir.File("m.obj"), "old");
  const int signal = GetParam();
  const int status = InChild([&] {
    InstallTemporaryFileCleanup();
    AtomicFileWriter writer(dir.File("m.obj"));
    writer.Write("part of the new mesh");
    ::raise(signal);
    return 0;  // not reached: the signal ends the child
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ends as the signal would end it";
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_EQ(ReadText(dir.File("m.obj")), "old");
  EXPECT_THAT(dir.Entries(), ElementsAre("m.obj"));
}

INSTANTIATE_TEST_SUITE_P(Signals, TemporaryFileCleanupTest, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

TEST(InputFileProblemTest, RefusesWhatIsNotARegularFileThatFitsInMemory) {
  ScratchFolder dir("input");
  WriteText(dir.File("mesh.obj"), "v 0 0 0\n");
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
  ASSERT_TRUE(testfiles::MakeFifo(dir.File("fifo")));
  const bool haveDevice = testfiles::MakeZeroDevice(dir.File("zero"));
  // Sparse: as large as a disk, using none of it.
  WriteText(dir.File("huge.obj"), "");
  const off_t memory = static_cast<off_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
  ASSERT_EQ(::truncate(dir.File("huge.obj").c_str(), 2 * memory), 0);
  ASSERT_EQ(::symlink("folder", dir.File("link").c_str()), 0);

  std::uint64_t size = 0;
  EXPECT_EQ(InputFileProblem(dir.File("mesh.obj"), &size), std::nullopt);
  EXPECT_EQ(size, 8u);
  const struct {
    std::string name;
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
    if (c.name == "zero" && !haveDevice) continue;
    SCOPED_TRACE(c.name);
    const std::optional<std::string> problem = InputFileProblem(dir.File(c.name));
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, testing::StartsWith(dir.File(c.name) + ": "));
    EXPECT_THAT(*problem, HasSubstr(c.says));
  }
}

}  // namespace
}  // namespace scene
