// What the built plug-in and SDK libraries offer and need, read from the files: a host loads the
// plug-in with nothing beside it but the SDK it ships.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "binary_image.h"

namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string FileName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// The libraries any host process has: the system's, the C and C++ runtimes where the system
// provides them, GL, and the host's SDK library.
bool IsAllowedImport(const std::string& name) {
  const std::string lower = Lower(name);
  if (lower == Lower(FileName(DABWRIGHT_SDK_PATH))) return true;
#if defined(_WIN32)
  // MinGW's own runtime DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) are not among them.
  return lower == "kernel32.dll" || lower == "msvcrt.dll" || lower == "opengl32.dll";
#else
  static const std::set<std::string> system = {"libc.so.6",     "libm.so.6",      "libstdc++.so.6",
                                               "libgcc_s.so.1", "libOpenGL.so.0", "libGL.so.1"};
  // Sanitizer builds add their runtimes.
  return system.count(name) > 0 || lower.rfind("libasan.so", 0) == 0 || lower.rfind("libubsan.so", 0) == 0;
#endif
}

TEST(LibraryInterfaceTest, PluginNeedsOnlySystemLibrariesGlAndTheSdk) {
  const testsupport::LibraryInterface plugin = testsupport::ReadLibraryInterface(DABWRIGHT_PLUGIN_PATH);
  EXPECT_THAT(plugin.imports, Contains(FileName(DABWRIGHT_SDK_PATH)));
  for (const std::string& name : plugin.imports) EXPECT_TRUE(IsAllowedImport(name)) << name;
}

TEST(LibraryInterfaceTest, SdkExportsItsMarkedInterfaceAndKeepsItsInternalsHidden) {
  const testsupport::LibraryInterface sdk = testsupport::ReadLibraryInterface(DABWRIGHT_SDK_PATH);
  // Marked: the SDK surface a plug-in calls, the host side, and the scene engine the runtime uses.
  EXPECT_THAT(sdk.exports, Contains(StartsWith("_ZNK3XSI11Application10LogMessage")));
  EXPECT_THAT(sdk.exports, Contains(StartsWith("_ZN3XSI4host8GetSceneEv")));
  EXPECT_THAT(sdk.exports, Contains(StartsWith("_ZN5scene7ReadObj")));
  // Not marked: the host state behind them.
  EXPECT_THAT(sdk.exports, Not(Contains(StartsWith("_ZN3XSI6detail4HostEv"))));
  EXPECT_THAT(sdk.exports, Not(Contains(StartsWith("_ZN3XSI6detail9AppendLog"))));
}

TEST(LibraryInterfaceTest, ReadingSomethingThatIsNoLibraryFailsNamingTheFile) {
  try {
    testsupport::ReadLibraryInterface(DABWRIGHT_TEST_DATA "/bracket.obj");
    FAIL() << "an OBJ file was read as a library";
  } catch (const testsupport::BinaryImageError& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("bracket.obj"));
  }
}

}  // namespace
