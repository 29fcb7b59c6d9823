// Event scripts: parsing every command, rejecting bad lines as a whole, and playing on a session.
#include "event_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

#include "host_api.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

ScriptEvent ParseOne(const std::string& line) {
  const EventScript script = ParseEventScript(line + "\n", "one.txt");
  EXPECT_EQ(script.events.size(), 1u) << line;
  return script.events.empty() ? ScriptEvent{} : script.events[0];
}

TEST(EventScriptParseTest, EachCommandParsesIntoItsEvent) {
  ScriptEvent e = ParseOne("move 10 -20");
  EXPECT_EQ(e.command, ScriptCommand::Move);
  EXPECT_EQ(e.x, 10);
  EXPECT_EQ(e.y, -20);

  e = ParseOne("press right 1 2 ctrl shift");
  EXPECT_EQ(e.command, ScriptCommand::Press);
  EXPECT_EQ(e.button, MouseButton::Right);
  EXPECT_EQ(e.x, 1);
  EXPECT_EQ(e.y, 2);
  EXPECT_TRUE(e.modifiers.shift);
  EXPECT_TRUE(e.modifiers.control);

  e = ParseOne("press middle 3 4");
  EXPECT_EQ(e.button, MouseButton::Middle);
  EXPECT_FALSE(e.modifiers.shift);
  EXPECT_FALSE(e.modifiers.control);

  e = ParseOne("drag 5 6 shift");
  EXPECT_EQ(e.command, ScriptCommand::Drag);
  EXPECT_EQ(e.x, 5);
  EXPECT_TRUE(e.modifiers.shift);
  EXPECT_FALSE(e.modifiers.control);

  e = ParseOne("release 7 8");
  EXPECT_EQ(e.command, ScriptCommand::Release);
  EXPECT_EQ(e.y, 8);

  e = ParseOne("stroke 1 2 3 4 5 ctrl");
  EXPECT_EQ(e.command, ScriptCommand::Stroke);
  EXPECT_EQ(e.x, 1);
  EXPECT_EQ(e.y, 2);
  EXPECT_EQ(e.endX, 3);
  EXPECT_EQ(e.endY, 4);
  EXPECT_EQ(e.steps, 5);
  EXPECT_TRUE(e.modifiers.control);

  e = ParseOne("view -30.5 45");
  EXPECT_EQ(e.command, ScriptCommand::View);
  EXPECT_EQ(e.azimuth, -30.5);
  EXPECT_EQ(e.elevation, 45.0);

  e = ParseOne("menu   Exit Tool  ");
  EXPECT_EQ(e.command, ScriptCommand::Menu);
  EXPECT_EQ(e.label, "Exit Tool");
}

TEST(EventScriptParseTest, KeysByNameAndByCode) {
  const std::pair<const char*, unsigned> keys[] = {{"key tab", 9},    {"key ENTER", 13},
                                                   {"key space", 32}, {"key escape", 27},
                                                   {"key 65", 65},    {"key 65535", 65535}};
  for (const auto& [line, code] : keys) {
    SCOPED_TRACE(line);
    const ScriptEvent e = ParseOne(line);
    EXPECT_EQ(e.command, ScriptCommand::Key);
    EXPECT_EQ(e.key, code);
  }
}

TEST(EventScriptParseTest, CommentsAndBlankLinesAreSkippedAndLinesKeepTheirNumbers) {
  const EventScript script = ParseEventScript(
      "# a hover\n"
      "\n"
      "   move 1 1   # to the left\r\n"
      "\t\n"
      "menu Push #not a comment inside#label\n"
      "#move 9 9\n"
      "key tab",
      "s.txt");
  EXPECT_EQ(script.source, "s.txt");
  ASSERT_EQ(script.events.size(), 3u);
  EXPECT_EQ(script.events[0].line, 3);
  EXPECT_EQ(script.events[1].line, 5);
  EXPECT_EQ(script.events[1].label, "Push");
  EXPECT_EQ(script.events[2].line, 7);
  EXPECT_TRUE(ParseEventScript("", "empty").events.empty());
}

struct BadLine {
  const char* line;
  const char* problem;
};

class EventScriptBadLineTest : public testing::TestWithParam<BadLine> {};

// A case reads as its script line: "move 1.5 2" becomes move_1_5_2.
std::string CaseNameOf(const std::string& line) {
  std::string name;
  for (const char c : line) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

TEST_P(EventScriptBadLineTest, NamesFileAndLineAndWhatIsWrong) {
  // The bad line comes after good ones: the whole script is refused, not played up to it.
  const std::string text =
      std::string("move 1 1\n# fine so far\nstroke 0 0 10 10 4\n") + GetParam().line + "\nmove 2 2\n";
  try {
    ParseEventScript(text, "bad.txt");
    FAIL() << "accepted: " << GetParam().line;
  } catch (const ScriptError& e) {
    EXPECT_THAT(e.what(), StartsWith("bad.txt:4: "));
    EXPECT_THAT(e.what(), HasSubstr(GetParam().problem));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventScriptBadLineTest,
    testing::Values(BadLine{"jump 1 2", "unknown command 'jump'"}, BadLine{"move 1", "missing Y"},
                    BadLine{"move", "missing X"}, BadLine{"move 1 2 3", "unexpected '3'"},
                    BadLine{"move 1.5 2", "X must be an integer, got '1.5'"},
                    BadLine{"move x 2", "X must be an integer, got 'x'"},
                    BadLine{"move 1 99999999999999999999", "out of range"},
                    BadLine{"move 2000000 0", "out of range"}, BadLine{"press 1 2", "unknown button '1'"},
                    BadLine{"press lft 1 2", "unknown button 'lft'"},
                    BadLine{"press left 1 2 alt", "unexpected 'alt'"},
                    BadLine{"press left 1 2 shift shift", "'shift' given twice"},
                    BadLine{"drag 1 2 ctrl control", "given twice"},
                    BadLine{"release 1 2 shift", "unexpected 'shift'"}, BadLine{"key", "missing key"},
                    BadLine{"key f1", "unknown key 'f1'"}, BadLine{"key 0", "out of range"},
                    BadLine{"key 70000", "out of range"}, BadLine{"key tab enter", "unexpected 'enter'"},
                    BadLine{"menu", "missing the entry's label"},
                    BadLine{"menu   # only a comment", "missing the entry's label"},
                    BadLine{"stroke 0 0 10 10", "missing STEPS"},
                    BadLine{"stroke 0 0 10 10 0", "STEPS 0 is out of range"},
                    BadLine{"stroke 0 0 10 10 -3", "out of range"}, BadLine{"view 10", "missing ELEVATION"},
                    BadLine{"view ten 0", "AZIMUTH must be a number"}, BadLine{"view nan 0", "out of range"},
                    BadLine{"view 0 inf", "out of range"}, BadLine{"view 0 1e9", "out of range"}),
    [](const testing::TestParamInfo<BadLine>& info) { return CaseNameOf(info.param.line); });

TEST(EventScriptReadTest, MissingFileIsAnErrorNamingIt) {
  const std::string path = testing::TempDir() + "/runtime_test_no_such_script.txt";
  try {
    ReadEventScript(path);
    FAIL();
  } catch (const ScriptError& e) {
    EXPECT_THAT(e.what(), StartsWith(path + ": "));
  }
}

TEST(EventScriptReadTest, ErrorsInAFileNameTheFile) {
  const std::string path = testing::TempDir() + "/runtime_test_bad_script.txt";
  std::ofstream(path) << "move 1 1\nmove 1 one\n";
  try {
    ReadEventScript(path);
    FAIL();
  } catch (const ScriptError& e) {
    EXPECT_THAT(e.what(), StartsWith(path + ":2: "));
  }
  std::ofstream(path) << "move 1 1\nkey tab\n";
  EXPECT_EQ(ReadEventScript(path).events.size(), 2u);
}

TEST(EventScriptMedianTest, OddEvenAndEmpty) {
  EXPECT_EQ(Median({}), 0.0);
  EXPECT_EQ(Median({3, 1, 2}), 2.0);
  EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
}

// Playback through the probe plug-in, which logs every event it is given.
class ScriptPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    XSI::host::ResetHost();
    plugin = std::make_unique<PluginLibrary>(PROBE_PLUGIN_PATH);
    session = std::make_unique<ToolSession>(*plugin, "Probe", ViewCamera());
    ASSERT_EQ(session->Start(), XSI::CStatus::OK);
    XSI::host::ClearLog();
  }
  void TearDown() override {
    session.reset();
    plugin.reset();
    XSI::host::ResetHost();
  }
  // Event names with their positions and buttons, e.g. "MouseDrag 15,25 L"; other lines as they are.
  static std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (const auto& entry : XSI::host::GetLog()) {
      int x = 0;
      int y = 0;
      int l = 0;
      int m = 0;
      int r = 0;
      char name[32] = {};
      if (std::sscanf(entry.text.c_str(), "%31s x=%d y=%d L=%d M=%d R=%d", name, &x, &y, &l, &m, &r) == 6) {
        events.push_back(std::string(name) + " " + std::to_string(x) + "," + std::to_string(y) +
                         (l ? " L" : "") + (m ? " M" : "") + (r ? " R" : ""));
      } else if (entry.text.rfind("ray ", 0) != 0) {
        events.push_back(entry.text);
      }
    }
    return events;
  }

  std::unique_ptr<PluginLibrary> plugin;
  std::unique_ptr<ToolSession> session;
};

TEST_F(ScriptPlayerTest, StrokeIsMovePressEvenDragStepsAndRelease) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("stroke 10 20 30 41 4", "s"));
  EXPECT_THAT(Events(),
              ElementsAre("MouseEnter 10,20", "MouseMove 10,20", "MouseDown 10,20 L", "MouseDrag 15,25 L",
                          "MouseDrag 20,31 L", "MouseDrag 25,36 L", "MouseDrag 30,41 L", "MouseUp 30,41 L"));
  EXPECT_EQ(player.Stats().scriptEvents, 1);
  EXPECT_EQ(player.Stats().toolEvents, 7);
  EXPECT_EQ(player.Stats().dabs, 5) << "the press and every drag step";
  EXPECT_EQ(player.Stats().moveSeconds.size(), 1u);
  EXPECT_EQ(player.Stats().dragSeconds.size(), 4u);
}

TEST_F(ScriptPlayerTest, ModifiedStrokesAndDragsWithoutAPressApplyNoDab) {
  ScriptPlayer player(*session);
  player.Play(
      ParseEventScript("stroke 0 0 10 0 2 shift\ndrag 5 5\npress middle 1 1\ndrag 2 2\nrelease 2 2\n"
                       "press left 3 3 ctrl\ndrag 4 4\nrelease 4 4",
                       "s"));
  EXPECT_EQ(player.Stats().dabs, 1) << "only the plain drag after the ctrl press";
  EXPECT_EQ(player.Stats().dragSeconds.size(), 1u);
}

TEST_F(ScriptPlayerTest, MenuOpensWithARightClickAtThePointerAndChoosesTheEntry) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("move 40 50\nmenu Pick\nkey tab", "s"));
  EXPECT_THAT(Events(),
              ElementsAre("MouseEnter 40,50", "MouseMove 40,50", "MouseDown 40,50 R", "MenuInit source=menu",
                          "MouseUp 40,50 R", "Pick", "KeyDown 40,50", "KeyUp 40,50"));
}

TEST_F(ScriptPlayerTest, MissingMenuEntryWarnsOnceWithTheEntriesAndPlayGoesOn) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("move 1 1\nmenu Nothing Here\nmove 2 2", "m.txt"));
  const auto& log = XSI::host::GetLog();
  const auto warnings =
      std::count_if(log.begin(), log.end(), [](const auto& e) { return e.severity == XSI::siWarningMsg; });
  EXPECT_EQ(warnings, 1);
  const auto warning =
      std::find_if(log.begin(), log.end(), [](const auto& e) { return e.severity == XSI::siWarningMsg; });
  ASSERT_NE(warning, log.end());
  EXPECT_EQ(warning->text,
            "m.txt:2: the context menu has no entry \"Nothing Here\" (it has: Pick, Missing, Leave)");
  EXPECT_EQ(Events().back(), "MouseMove 2,2");
  EXPECT_EQ(player.Stats().scriptEvents, 3);
}

TEST_F(ScriptPlayerTest, EventsAfterTheToolEndsAreSkippedWithOneWarning) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("move 1 1\nmenu Leave\nmove 2 2\nkey tab", "e.txt"));
  EXPECT_FALSE(session->IsRunning());
  EXPECT_EQ(player.Stats().scriptEvents, 2);
  EXPECT_EQ(XSI::host::GetLog().back().text, "e.txt:3: the tool has ended; 2 event(s) left unplayed");
  EXPECT_EQ(XSI::host::GetLog().back().severity, XSI::siWarningMsg);
}

TEST_F(ScriptPlayerTest, ViewEventsOrbitTheCameraAndTellTheObserver) {
  int viewChanges = 0;
  int moves = 0;
  int events = 0;
  ScriptPlayer player(*session, PlaybackObserver{[&] { ++moves; }, [&] { ++viewChanges; },
                                                 [&](const ScriptEvent&) { ++events; }});
  player.Play(ParseEventScript("view 90 10\nmove 1 1\nstroke 1 1 2 2 1", "v"));
  EXPECT_EQ(session->Camera().AzimuthDegrees(), 90);
  EXPECT_EQ(session->Camera().ElevationDegrees(), 10);
  EXPECT_EQ(viewChanges, 1);
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(events, 3);
}

}  // namespace
}  // namespace runtime
