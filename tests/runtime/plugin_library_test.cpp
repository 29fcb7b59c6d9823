// PluginLibrary: loading real and broken plug-in files by path, registration, callbacks by name.
#include "plugin_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "host_api.h"
#include "test_files.h"
#include "tool_session.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;


// Matches the whole text of an entry, not a part of it, so a count of 1 proves that this exact
// message was logged once and not repeated.
int CountLog(const std::string& text) {
  const auto& log = XSI::host::GetLog();
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [&](const auto& e) { return e.text == text; }));
}

// The log belongs to the host, not to a test, so it is reset on both sides of each test. TearDown
// runs after the test body's locals are destroyed, so messages logged while a library unloads in
// its destructor are still written before that reset.
class PluginLibraryTest : public testing::Test {
 protected:
  void SetUp() override { XSI::host::ResetHost(); }
  void TearDown() override { XSI::host::ResetHost(); }
};

// One row of the table below: every entry in messageParts must occur in the error text, in
// whatever order.
struct BadFile {
  const char* name;
  std::string path;
  std::vector<std::string> messageParts;  // beside the path itself
};

// Turns the outcome of a load into text that matchers can check. A library that does load is
// unloaded again on return; exceptions other than PluginError pass through and fail the test.
std::string ThrownMessage(const std::string& path) {
  try {
    PluginLibrary library(path);
  } catch (const PluginError& e) {
    return e.what();
  }
  // Holds neither a path nor any expected message part, so a file that loads against expectation
  // fails the caller's checks with a readable value.
  return "<loaded>";
}

TEST_F(PluginLibraryTest, BadFilesFailWithMessageNamingFileAndProblem) {
  const testfiles::ScratchFolder folder("bad_plugins");
  testfiles::WriteText(folder.File("text_plugin.so"), "this is not a library\n");
  testfiles::WriteText(folder.File("empty_plugin.so"), "");
  // The cases fail at different stages. The first four never become a loaded library, while the
  // last two load and then lack entry points; the SDK library serves as a real library that is no
  // plug-in.
  const std::vector<BadFile> cases = {
      {"missing file", folder.File("no_such_plugin.so"), {"cannot load plug-in", "No such file"}},
      {"text renamed .so", folder.File("text_plugin.so"), {"not a loadable library"}},
      {"empty file", folder.File("empty_plugin.so"), {"not a loadable library"}},
      {"folder", folder.Path(), {"not a regular file"}},
      {"no XSIUnloadPlugin", BROKEN_PLUGIN_NO_UNLOAD_PATH, {"does not export XSIUnloadPlugin"}},
      {"no entry point at all",
       DABWRIGHT_SDK_PATH,
       {"does not export XSILoadPlugin and XSIUnloadPlugin"}},
  };
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.name);
    const std::string message = ThrownMessage(bad.path);
    EXPECT_THAT(message, HasSubstr(bad.path));
    for (const std::string& part : bad.messageParts) EXPECT_THAT(message, HasSubstr(part));
  }
}

TEST_F(PluginLibraryTest, LibraryWithoutUnloadEntryIsNotLeftHalfLoaded) {
  // Its XSILoadPlugin must not have run: a host that refuses a plug-in registers nothing.
  EXPECT_THROW(PluginLibrary library(BROKEN_PLUGIN_NO_UNLOAD_PATH), PluginError);
  // The message for two missing entries joins them with "and". Its absence here shows that
  // XSILoadPlugin was found and only the unload entry was missing.
  EXPECT_THAT(ThrownMessage(BROKEN_PLUGIN_NO_UNLOAD_PATH), Not(HasSubstr("XSILoadPlugin and")));
  // Two load attempts have been made by now, and neither may have logged anything.
  EXPECT_TRUE(XSI::host::GetLog().empty());
}

TEST_F(PluginLibraryTest, RecordsWhatTheMinimalPluginRegistered) {
  PluginLibrary library(MINIMAL_PLUGIN_PATH);
  EXPECT_EQ(library.Path(), MINIMAL_PLUGIN_PATH);
  EXPECT_EQ(library.Info().name, "Mini Plugin");
  EXPECT_EQ(library.Info().author, "Runtime tests");
  // Major and minor differ in the minimal plug-in, so swapping them would be noticed.
  EXPECT_EQ(library.Info().versionMajor, 2);
  EXPECT_EQ(library.Info().versionMinor, 3);
  EXPECT_THAT(library.Info().tools, ElementsAre("Mini"));
}

TEST_F(PluginLibraryTest, ReportsOnlyTheCallbacksTheToolExports) {
  PluginLibrary library(MINIMAL_PLUGIN_PATH);
  EXPECT_THAT(library.FoundToolEvents("Mini"), ElementsAre("Init", "Term", "MouseMove"));
  // A tool name without exports gives an empty list, not an error.
  EXPECT_THAT(library.FoundToolEvents("Other"), ElementsAre());

  EXPECT_NE(library.FindLifetimeCallback("Mini", "Init"), nullptr);
  EXPECT_NE(library.FindLifetimeCallback("Mini", "Term"), nullptr);
  EXPECT_NE(library.FindToolCallback("Mini", "MouseMove"), nullptr);
  EXPECT_EQ(library.FindToolCallback("Mini", "MouseDown"), nullptr);
  EXPECT_EQ(library.FindToolCallback("Mini", "Draw"), nullptr);
  // Init and Term take the context's reference, not a ToolContext: never handed out as one.
  EXPECT_EQ(library.FindToolCallback("Mini", "Init"), nullptr);
  // Mini_MouseMove is exported, but it takes a ToolContext, so the lookup for Init and Term must
  // refuse it.
  EXPECT_EQ(library.FindLifetimeCallback("Mini", "MouseMove"), nullptr);
  EXPECT_EQ(library.FindExport(""), nullptr);
}

TEST_F(PluginLibraryTest, FindsEveryToolCallbackOfTheBuiltPlugin) {
  PluginLibrary library(DABWRIGHT_PLUGIN_PATH);
  EXPECT_EQ(library.Info().name, "Dabwright Plugin");
  EXPECT_EQ(library.Info().author, DABWRIGHT_AUTHOR);
  EXPECT_EQ(library.Info().versionMajor, 1);
  EXPECT_EQ(library.Info().versionMinor, 0);
  EXPECT_THAT(library.Info().tools, ElementsAre("Dabwright"));
  // ElementsAre checks order and completeness, so exporting another known event, such as
  // MouseLeave, means extending this list.
  EXPECT_THAT(
      library.FoundToolEvents("Dabwright"),
      ElementsAre("Init", "Term", "Setup", "Activate", "MouseEnter", "MouseMove", "MouseDown", "MouseDrag",
                  "MouseUp", "Draw", "MenuInit", "KeyDown", "KeyUp", "Deactivate", "Cleanup"));
  // These two are not among the tool events above, so they are looked up by their full export
  // name.
  EXPECT_NE(library.FindExport("Dabwright_Push"), nullptr);
  EXPECT_NE(library.FindExport("Dabwright_Smooth"), nullptr);
}

// Makes folder the current one for its lifetime.
class CurrentFolder {
 public:
  // The old folder is read in the initialiser, before the body switches; read any later, it would
  // be the new folder.
  explicit CurrentFolder(const std::filesystem::path& folder) : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(m_previous); }

 private:
  std::filesystem::path m_previous;
};

TEST_F(PluginLibraryTest, ABareNameIsTheFileInTheCurrentFolderNotALoadedLibraryOfThatName) {
  // A copy of the minimal plug-in named like the SDK library, which this process has loaded:
  // searching by name would hand back the SDK; loading by path finds the copy.
  testfiles::ScratchFolder folder("plugin_by_name");
  const std::string sdkPath = DABWRIGHT_SDK_PATH;
  // Keeps what follows the last separator: "/a/libx.so" becomes "libx.so". Without a separator,
  // npos + 1 wraps to 0 and the whole string is kept.
  const std::string name = sdkPath.substr(sdkPath.find_last_of("/\\") + 1);
  std::filesystem::copy_file(MINIMAL_PLUGIN_PATH, std::filesystem::u8path(folder.File(name)));
  // Declared after folder and so destroyed before it: the process has left the scratch folder by
  // the time that object goes.
  const CurrentFolder inside(std::filesystem::u8path(folder.Path()));
  {
    // The inner block destroys the library before the log is counted below.
    PluginLibrary library(name);
    EXPECT_EQ(library.Info().name, "Mini Plugin");
  }
  EXPECT_EQ(CountLog("Mini Plugin unloaded"), 1);
}

TEST_F(PluginLibraryTest, UnloadRunsTheUnloadEntryOnceAndForgetsTheExports) {
  {
    PluginLibrary library(MINIMAL_PLUGIN_PATH);
    EXPECT_TRUE(library.IsLoaded());
    library.Unload();
    // Repeating the call must do nothing. The destructor at the end of the block is a third chance
    // to run the unload entry, and the count of 1 covers all three.
    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.FindExport("Mini_Init"), nullptr);
    EXPECT_THAT(library.FoundToolEvents("Mini"), ElementsAre());
  }
  EXPECT_EQ(CountLog("Mini Plugin unloaded"), 1);
}

TEST_F(PluginLibraryTest, SeveralInstancesFromOneLibraryKeepTheirOwnState) {
  PluginLibrary library(MINIMAL_PLUGIN_PATH);
  ToolSession first(library, "Mini", ViewCamera());
  ToolSession second(library, "Mini", ViewCamera());
  ASSERT_EQ(first.Start(), XSI::CStatus::OK);
  ASSERT_EQ(second.Start(), XSI::CStatus::OK);
  ASSERT_NE(first.UserDataPointer(), nullptr);
  ASSERT_NE(second.UserDataPointer(), nullptr);
  EXPECT_NE(first.UserDataPointer(), second.UserDataPointer());
  // Read while both sessions run, because Mini_Term deletes the number. The counter lives in the
  // plug-in, so the test doesn't assume 1 and 2.
  const int firstNumber = *static_cast<int*>(first.UserDataPointer());
  const int secondNumber = *static_cast<int*>(second.UserDataPointer());

  XSI::host::ClearLog();
  EXPECT_EQ(second.MouseMove(3, 4), XSI::CStatus::OK);
  first.End();
  // An ended session fails without reaching the plug-in's log: the list below has no line for this
  // move.
  EXPECT_EQ(first.MouseMove(1, 2), XSI::CStatus::Fail);
  EXPECT_EQ(second.MouseMove(5, 6), XSI::CStatus::OK);
  second.End();

  std::vector<std::string> lines;
  for (const auto& entry : XSI::host::GetLog()) lines.push_back(entry.text);
  const std::string a = std::to_string(firstNumber);
  const std::string b = std::to_string(secondNumber);
  // With numbers 1 and 2 the lines are "Mini_MouseMove 2 3,4", "Mini_Term 1", "Mini_MouseMove 2
  // 5,6" and "Mini_Term 2".
  EXPECT_THAT(lines, ElementsAre("Mini_MouseMove " + b + " 3,4", "Mini_Term " + a,
                                 "Mini_MouseMove " + b + " 5,6", "Mini_Term " + b));
}

TEST_F(PluginLibraryTest, UnloadEndsRunningSessionsBeforeTheCodeGoesAway) {
  PluginLibrary library(MINIMAL_PLUGIN_PATH);
  ToolSession session(library, "Mini", ViewCamera());
  ASSERT_EQ(session.Start(), XSI::CStatus::OK);
  // Copied before Unload, since ending the session frees the number.
  const int number = *static_cast<int*>(session.UserDataPointer());
  XSI::host::ClearLog();

  library.Unload();

  EXPECT_FALSE(session.IsRunning());
  std::vector<std::string> lines;
  for (const auto& entry : XSI::host::GetLog()) lines.push_back(entry.text);
  // The order matters: Mini_Term is plug-in code and has to run before the unload entry.
  EXPECT_THAT(lines, ElementsAre("Mini_Term " + std::to_string(number), "Mini Plugin unloaded"));
  EXPECT_EQ(session.MouseMove(1, 1), XSI::CStatus::Fail);
  // The session object outlives the plug-in's code, so it must refuse a restart as well as events.
  EXPECT_EQ(session.Start(), XSI::CStatus::Fail);
}

}  // namespace
}  // namespace runtime
