// Event scripts: parsing every command, rejecting bad lines as a whole, and playing on a session.
#include "event_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "host_api.h"
#include "test_files.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The added newline ends the line as in a file. A count other than one fails the test but does not
// stop it, so an empty result comes back as a default event instead of an index past the end.
ScriptEvent ParseOne(const std::string& line) {
  const EventScript script = ParseEventScript(line + "\n", "one.txt");
  EXPECT_EQ(script.events.size(), 1u) << line;
  return script.events.empty() ? ScriptEvent{} : script.events[0];
}

// Each ParseOne result replaces the whole of e, so no field checked below can be left over from
// the command before it.
TEST(EventScriptParseTest, EachCommandParsesIntoItsEvent) {
  ScriptEvent e = ParseOne("move 10 -20");
  EXPECT_EQ(e.command, ScriptCommand::Move);
  EXPECT_EQ(e.x, 10);
  EXPECT_EQ(e.y, -20);

  // The modifiers are written ctrl first and checked shift first: their order on the line does not
  // matter.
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

  // The label is the rest of the line with the outer blanks cut off and the single blank between
  // its words kept.
  e = ParseOne("menu   Exit Tool  ");
  EXPECT_EQ(e.command, ScriptCommand::Menu);
  EXPECT_EQ(e.label, "Exit Tool");
}

TEST(EventScriptParseTest, KeysByNameAndByCode) {
  // Names are matched whatever their case, and a number stands for the code itself. 65535 is still
  // accepted, while 0 and 70000 are refused in the bad-line table below.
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
  // A label stops at the first '#', even when no blank follows it, and the blank before it is cut
  // as well. A menu entry with a '#' in its name therefore cannot be written in a script.
  EXPECT_EQ(script.events[1].label, "Push");
  EXPECT_EQ(script.events[2].line, 7);
  EXPECT_TRUE(ParseEventScript("", "empty").events.empty());
}

TEST(EventScriptParseTest, HistoryMenuChoiceEnterSizeAndCameraLines) {
  EXPECT_EQ(ParseOne("undo").command, ScriptCommand::Undo);
  // Commands, like key names, are matched whatever their case.
  EXPECT_EQ(ParseOne("REDO").command, ScriptCommand::Redo);
  EXPECT_EQ(ParseOne("enter").command, ScriptCommand::Enter);
  EXPECT_EQ(ParseOne("start").command, ScriptCommand::Start);
  EXPECT_EQ(ParseOne("end").command, ScriptCommand::End);

  ScriptEvent e = ParseOne("choose  Exit Tool ");
  EXPECT_EQ(e.command, ScriptCommand::Choose);
  EXPECT_EQ(e.label, "Exit Tool");

  e = ParseOne("size 1024 16384");
  EXPECT_EQ(e.command, ScriptCommand::Size);
  EXPECT_EQ(e.width, 1024);
  EXPECT_EQ(e.height, 16384);
  // A window across several screens is wider than one screen's framebuffer limit.
  e = ParseOne("size 16800 700");
  EXPECT_EQ(e.width, 16800);
  // The limit itself is still a valid side, and 1 is a valid height.
  EXPECT_EQ(ParseOne("size " + std::to_string(kMaxViewSide) + " 1").width, kMaxViewSide);

  // Every number reads back to the exact double written, in any form from_chars accepts.
  e = ParseOne(
      "camera 0.1 -2.5e-310 +3 28.284271247461902 -45 1e-5 0.30000000000000004 1e300 39.99999999999999");
  // The nine numbers are the target's x, y and z, the distance, azimuth, elevation, near plane,
  // far plane and vertical field of view. They are compared with EXPECT_EQ, not with a tolerance,
  // because a replayed camera must match the recorded one bit for bit.
  EXPECT_EQ(e.command, ScriptCommand::Camera);
  EXPECT_EQ(e.pose.target.x, 0.1);
  // This value is subnormal, below the smallest normal double of about 2.2e-308. It must neither
  // become zero nor be refused as out of range.
  EXPECT_EQ(e.pose.target.y, -2.5e-310);
  EXPECT_EQ(e.pose.target.z, 3.0);
  EXPECT_EQ(e.pose.distance, 28.284271247461902);
  EXPECT_EQ(e.pose.azimuthDegrees, -45.0);
  EXPECT_EQ(e.pose.elevationDegrees, 1e-5);
  // In doubles 0.1 + 0.2 is 0.30000000000000004, not 0.3, so a reader that drops the last digits
  // fails here.
  EXPECT_EQ(e.pose.nearPlane, 0.1 + 0.2);
  EXPECT_EQ(e.pose.farPlane, 1e300);
  EXPECT_EQ(e.pose.verticalFovDegrees, 39.99999999999999);
}

// The first size line wins: 640 by 480 stays although 320 by 200 also comes before the move.
// Camera and view lines do not count as events here, so a size after them still sets the script's
// size. Zero means that the script gives none.
TEST(EventScriptParseTest, OnlyASizeBeforeAnyEventSetsTheScriptsViewSize) {
  EventScript script = ParseEventScript(
      "# recorded\nsize 640 480\ncamera 0 0 0 10 0 0 1 20 40\nsize 320 200\nmove 1 1\n", "s");
  EXPECT_EQ(script.width, 640);
  EXPECT_EQ(script.height, 480);
  script = ParseEventScript("camera 0 0 0 10 0 0 1 20 40\nview 10 0\nsize 320 200\n", "s");
  EXPECT_EQ(script.width, 320);
  EXPECT_EQ(script.height, 200);
  script = ParseEventScript("move 1 1\nsize 640 480\n", "s");
  EXPECT_EQ(script.width, 0) << "a size after an event is a resize during play";
  EXPECT_EQ(script.height, 0);
  EXPECT_EQ(ParseEventScript("move 1 1\n", "s").width, 0);
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores. The
// text is the whole script.
struct LineEnds {
  const char* name;
  const char* text;
};

class EventScriptLineEndTest : public testing::TestWithParam<LineEnds> {};

// The same four lines (a comment, a move, a blank line, a key) in each encoding of line ends.
TEST_P(EventScriptLineEndTest, ReadAsLinesWithTheirNumbers) {
  const EventScript script = ParseEventScript(GetParam().text, "ends.txt");
  ASSERT_EQ(script.events.size(), 2u);
  EXPECT_EQ(script.events[0].command, ScriptCommand::Move);
  EXPECT_EQ(script.events[0].line, 2);
  EXPECT_EQ(script.events[0].x, 1);
  EXPECT_EQ(script.events[0].y, 2);
  EXPECT_EQ(script.events[1].command, ScriptCommand::Key);
  EXPECT_EQ(script.events[1].line, 4);
  EXPECT_EQ(script.events[1].key, 9u);
  // And an error on a later line names that line.
  try {
    // The first CR ends the key line in the cases whose text stops without a line end; without it
    // the two words would join into "tabjump". As the texts end differently, the bad line's number
    // differs too, 7 after Lf but 6 after Mixed, so only the file name and the command are
    // compared.
    ParseEventScript(std::string(GetParam().text) + "\r\rjump\n", "ends.txt");
    FAIL();
  } catch (const ScriptError& error) {
    EXPECT_THAT(error.what(), StartsWith("ends.txt:"));
    EXPECT_THAT(error.what(), HasSubstr("unknown command 'jump'"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventScriptLineEndTest,
    testing::Values(LineEnds{"Lf", "# c\nmove 1 2\n\nkey tab\n"},
                    LineEnds{"CrLf", "# c\r\nmove 1 2\r\n\r\nkey tab\r\n"},
                    LineEnds{"CrOnly", "# c\rmove 1 2\r\rkey tab\r"},
                    LineEnds{"Mixed", "# c\rmove 1 2\r\n\nkey tab"},
                    LineEnds{"ByteOrderMarkLf", "\xEF\xBB\xBF# c\nmove 1 2\n\nkey tab\n"},
                    LineEnds{"ByteOrderMarkCrOnly", "\xEF\xBB\xBF# c\rmove 1 2\r\rkey tab"}),
    [](const testing::TestParamInfo<LineEnds>& info) { return std::string(info.param.name); });

TEST(EventScriptParseTest, AByteOrderMarkBeforeTheFirstCommandIsSkippedAndLineOneStaysLineOne) {
  // A hex escape runs on for as long as hex digits follow it, so the word right after the mark
  // must not begin with a letter from a to f: "drag" or "camera" here would be read into the
  // escape. "move" and "jump" end it.
  const EventScript script = ParseEventScript("\xEF\xBB\xBFmove 3 4\nmove 5 6", "bom.txt");
  ASSERT_EQ(script.events.size(), 2u);
  EXPECT_EQ(script.events[0].line, 1);
  EXPECT_EQ(script.events[0].x, 3);
  try {
    ParseEventScript("\xEF\xBB\xBFjump 1 1\n", "bom.txt");
    FAIL();
  } catch (const ScriptError& error) {
    // The message is compared whole, so a change to the list of expected commands must be made
    // here too.
    EXPECT_STREQ(error.what(),
                 "bom.txt:1: unknown command 'jump' (expected move, press, drag, release, key, menu, choose, "
                 "stroke, view, undo, redo, enter, start, size, camera or scale)");
  }
}

// The scale belongs to the script, not to one of its events. A given scale must be above 0, which
// leaves 0.0 free to mean that there is none. Comment lines may come before it.
TEST(EventScriptParseTest, AScaleLineBeforeEveryOtherLineGivesTheMeshsScale) {
  EXPECT_EQ(ParseEventScript("# recorded\nscale 0.081\nsize 800 600\nmove 1 2\n", "s.txt").meshScale, 0.081);
  EXPECT_EQ(ParseEventScript("move 1 2\n", "s.txt").meshScale, 0.0);
  struct Bad {
    const char* text;
    const char* message;
  };
  // The messages are compared whole, with their line numbers. A second scale line has a message of
  // its own, apart from the one for a scale that comes after another command.
  for (const Bad bad :
       {Bad{"scale\n", "s.txt:1: scale: missing S"},
        Bad{"scale 0\n", "s.txt:1: scale: S must be above 0, got 0"},
        Bad{"scale -2\n", "s.txt:1: scale: S must be above 0, got -2"},
        Bad{"scale x\n", "s.txt:1: scale: S must be a number, got 'x'"},
        Bad{"scale 2 3\n", "s.txt:1: scale: unexpected '3' after the last argument"},
        Bad{"scale 2\nscale 2\n", "s.txt:2: scale: the mesh's scale is given twice"},
        Bad{"size 800 600\nscale 2\n", "s.txt:2: scale: must come before every other line"}}) {
    try {
      ParseEventScript(bad.text, "s.txt");
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << bad.text;
    } catch (const ScriptError& error) {
      EXPECT_STREQ(error.what(), bad.message);
    }
  }
}

// The problem is only a part of the expected message, enough to tell which check refused the line.
struct BadLine {
  const char* line;
  const char* problem;
};

class EventScriptBadLineTest : public testing::TestWithParam<BadLine> {};

// A case reads as its script line: "move 1.5 2" becomes move_1_5_2.
std::string CaseNameOf(const std::string& line) {
  // Signs and punctuation are lost, so "-10" and "10" read the same. Lines of the table that
  // differ only in those would get equal names, which GoogleTest does not allow.
  std::string name;
  for (const char c : line) {
    // The cast matters for the byte order mark's bytes: where char is signed they are negative,
    // and std::isalnum is undefined for negative values other than EOF.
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
                    BadLine{"view 0 inf", "out of range"}, BadLine{"view 0 1e9", "out of range"},
                    BadLine{"undo 1", "unexpected '1'"}, BadLine{"redo now", "unexpected 'now'"},
                    BadLine{"enter 1 2", "unexpected '1'"}, BadLine{"choose", "missing the entry's label"},
                    BadLine{"start now", "unexpected 'now'"},
                    BadLine{"size 800", "missing H"}, BadLine{"size 0 600", "W 0 is out of range"},
                    BadLine{"size 800 32769", "out of range"}, BadLine{"size 800 600 1", "unexpected '1'"},
                    BadLine{"camera 0 0 0 10 0 0 1 20", "missing FOV"},
                    BadLine{"camera 0 0 0 10 0 0 1 20 40 5", "unexpected '5'"},
                    BadLine{"camera 0 0 x 10 0 0 1 20 40", "TZ must be a number, got 'x'"},
                    BadLine{"camera 0 0 0 10 0 0 1 20 nan", "out of range"},
                    BadLine{"camera 0 0 1e999 10 0 0 1 20 40", "out of range"},
                    BadLine{"camera 0 0 0 1,5 0 0 1 20 40", "DIST must be a number"},
                    BadLine{"camera 0 0 0 -10 0 0 1 20 40", "distance must be positive"},
                    BadLine{"camera 0 0 0 10 0 0 0 20 40", "near plane must be positive"},
                    BadLine{"camera 0 0 0 10 0 0 20 20 40", "far plane must lie beyond the near plane"},
                    BadLine{"camera 0 0 0 10 0 0 1 20 180", "field of view"},
                    BadLine{"\xEF\xBB\xBFmove 1 1", "unknown command"}),
    [](const testing::TestParamInfo<BadLine>& info) { return CaseNameOf(info.param.line); });

TEST(EventScriptReadTest, MissingFileIsAnErrorNamingIt) {
  const testfiles::ScratchFolder folder("no_script");
  const std::string path = folder.File("no_such_script.txt");
  try {
    ReadEventScript(path);
    FAIL();
  } catch (const ScriptError& e) {
    // No line is at fault, so the path is followed directly by the message, not by a line number
    // as in the next test.
    EXPECT_THAT(e.what(), StartsWith(path + ": "));
  }
}

TEST(EventScriptReadTest, ErrorsInAFileNameTheFile) {
  const testfiles::ScratchFolder folder("bad_script");
  const std::string path = folder.File("bad_script.txt");
  testfiles::WriteText(path, "move 1 1\nmove 1 one\n");
  try {
    ReadEventScript(path);
    FAIL();
  } catch (const ScriptError& e) {
    EXPECT_THAT(e.what(), StartsWith(path + ":2: "));
  }
  // The same path now holds a good script. Reading two events shows that the old text was
  // replaced, since its second line would still be refused.
  testfiles::WriteText(path, "move 1 1\nkey tab\n");
  EXPECT_EQ(ReadEventScript(path).events.size(), 2u);
}

// The input need not be sorted, and an empty list gives 0 instead of failing. For an even count it
// is the mean of the middle two: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
TEST(EventScriptMedianTest, OddEvenAndEmpty) {
  EXPECT_EQ(Median({}), 0.0);
  EXPECT_EQ(Median({3, 1, 2}), 2.0);
  EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
}

// Playback through the probe plug-in, which logs every event it is given.
class ScriptPlayerTest : public testing::Test {
 protected:
  // The session is built on the loaded library, so the library comes first. The log is cleared
  // last: what loading and starting wrote is gone, and Events() begins with what the script itself
  // causes. If the start fails, the ASSERT keeps the test body from running.
  void SetUp() override {
    XSI::host::ResetHost();
    plugin = std::make_unique<PluginLibrary>(PROBE_PLUGIN_PATH);
    session = std::make_unique<ToolSession>(*plugin, "Probe", ViewCamera());
    ASSERT_EQ(session->Start(), XSI::CStatus::OK);
    XSI::host::ClearLog();
  }
  // The reverse of SetUp: the session refers to the library and must go before it is unloaded.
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
      // Only a line with all six fields counts as an event; 31 characters leave room for the
      // terminating null in name. Lines beginning with "ray " are dropped. The rest stay whatever
      // their severity, so the player's own warnings and errors also appear in the result.
      if (std::sscanf(entry.text.c_str(), "%31s x=%d y=%d L=%d M=%d R=%d", name, &x, &y, &l, &m, &r) == 6) {
        events.push_back(std::string(name) + " " + std::to_string(x) + "," + std::to_string(y) +
                         (l ? " L" : "") + (m ? " M" : "") + (r ? " R" : ""));
      } else if (entry.text.rfind("ray ", 0) != 0) {
        events.push_back(entry.text);
      }
    }
    return events;
  }

  // Declared before the session so that, should the members be destroyed without TearDown, the
  // session still goes first.
  std::unique_ptr<PluginLibrary> plugin;
  std::unique_ptr<ToolSession> session;
};

// Four steps from 10,20 to 30,41 advance x by 5 and y by 5.25. The exact heights 25.25, 30.5,
// 35.75 and 41 are rounded to 25, 31, 36 and 41, so the last drag lands on the stroke's end and
// the release adds no distance.
TEST_F(ScriptPlayerTest, StrokeIsMovePressEvenDragStepsAndRelease) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("stroke 10 20 30 41 4", "s"));
  EXPECT_THAT(Events(),
              ElementsAre("MouseEnter 10,20", "MouseMove 10,20", "MouseDown 10,20 L", "MouseDrag 15,25 L",
                          "MouseDrag 20,31 L", "MouseDrag 25,36 L", "MouseDrag 30,41 L", "MouseUp 30,41 L"));
  EXPECT_EQ(player.Stats().scriptEvents, 1);
  // The move, the press, four drags and the release make seven. The MouseEnter in the log is not
  // counted.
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
  // Modifiers belong to one event and do not carry over: the ctrl press applies no dab, but the
  // drag after it has no ctrl and does. The drag at 5 5 has no button down, and the one at 2 2
  // follows a middle press.
  EXPECT_EQ(player.Stats().dabs, 1) << "only the plain drag after the ctrl press";
  // Of the five drags, two of them inside the stroke, only the one that applied a dab is timed.
  EXPECT_EQ(player.Stats().dragSeconds.size(), 1u);
}

// The menu line names no position: the click goes to 40,50, where the last move left the pointer.
// The entry runs after the button is released, and the key events carry the same position.
TEST_F(ScriptPlayerTest, MenuOpensWithARightClickAtThePointerAndChoosesTheEntry) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("move 40 50\nmenu Pick\nkey tab", "s"));
  EXPECT_THAT(Events(),
              ElementsAre("MouseEnter 40,50", "MouseMove 40,50", "MouseDown 40,50 R", "MenuInit source=menu",
                          "MouseUp 40,50 R", "Pick", "KeyDown 40,50", "KeyUp 40,50"));
}

// The warning gives the script's line and the entries that do exist. The menu line still counts as
// a played event, hence 3 below.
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

TEST_F(ScriptPlayerTest, EventsForTheToolAfterItEndsAreCountedAndReportedInOneError) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("move 1 1\nmenu Leave\nmove 2 2\nview 10 10\nkey tab", "e.txt"));
  EXPECT_FALSE(session->IsRunning());
  EXPECT_EQ(player.Stats().scriptEvents, 3) << "the view line still plays";
  EXPECT_EQ(player.Stats().unplayedEvents, 2);
  EXPECT_EQ(XSI::host::GetLog().back().text, "e.txt:3: the tool was not running; 2 event(s) left unplayed");
  EXPECT_EQ(XSI::host::GetLog().back().severity, XSI::siErrorMsg);
}

TEST_F(ScriptPlayerTest, AStartLineStartsTheEndedToolAgainAndTheScriptGoesOn) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("move 1 1\nmenu Leave\nstart\nmove 2 2\nstart", "r.txt"));
  EXPECT_TRUE(session->IsRunning());
  EXPECT_EQ(player.Stats().starts, 1);
  EXPECT_EQ(player.Stats().unplayedEvents, 0);
  EXPECT_EQ(Events().back().rfind("r.txt:5: start: the tool is already running", 0), 0u) << Events().back();
  // Events() builds a new vector on every call, so one is kept here for begin and end to belong
  // together.
  const std::vector<std::string> events = Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "MouseMove 2,2"), events.end());
}

// The menu stays open through the release until an entry is taken. The first choice closes it, so
// the second finds no menu and is reported with its line. The first pointer event is a press here,
// and MouseEnter is sent before it just as before a move.
TEST_F(ScriptPlayerTest, ChooseTakesAnEntryOfTheMenuTheLastRightPressOpened) {
  ScriptPlayer player(*session);
  player.Play(
      ParseEventScript("press right 40 50\nrelease 40 50\nchoose Pick\nchoose Pick\nmove 2 2", "c.txt"));
  EXPECT_THAT(
      Events(),
      ElementsAre("MouseEnter 40,50", "MouseDown 40,50 R", "MenuInit source=menu", "MouseUp 40,50 R", "Pick",
                  "c.txt:4: no open menu has an entry \"Pick\" (no menu is open)", "MouseMove 2,2"));
  EXPECT_EQ(player.Stats().toolEvents, 4) << "press, release, the one choice and the move";
}

// The enter line sends nothing itself but waits for a pointer event. The key between passes
// without a MouseEnter and leaves it pending; the move to 2,2 uses it up, so the move to 3,3 has
// none.
TEST_F(ScriptPlayerTest, EnterSendsMouseEnterBeforeTheNextPointerEventOnly) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("move 1 1\nenter\nkey tab\nmove 2 2\nmove 3 3", "s"));
  EXPECT_THAT(Events(), ElementsAre("MouseEnter 1,1", "MouseMove 1,1", "KeyDown 1,1", "KeyUp 1,1",
                                    "MouseEnter 2,2", "MouseMove 2,2", "MouseMove 3,3"));
}

// Neither line takes a step through the history, so both counts stay 0: the undo has nothing to
// take back, and the redo comes between a left press and its release.
TEST_F(ScriptPlayerTest, UndoWithNothingToUndoOrDuringAStrokeWarnsAndPlayGoesOn) {
  ScriptPlayer player(*session);
  player.Play(ParseEventScript("undo\npress left 1 1\nredo\nrelease 1 1\nmove 2 2", "u.txt"));
  std::vector<std::string> warnings;
  for (const auto& entry : XSI::host::GetLog()) {
    if (entry.severity == XSI::siWarningMsg) warnings.push_back(entry.text);
  }
  EXPECT_THAT(warnings, ElementsAre("u.txt:1: nothing to undo",
                                    "u.txt:3: redo while the left button is held is ignored"));
  EXPECT_EQ(Events().back(), "MouseMove 2,2");
  EXPECT_EQ(player.Stats().undos, 0);
  EXPECT_EQ(player.Stats().redos, 0);
}

TEST_F(ScriptPlayerTest, SizeAndCameraLinesSetTheViewExactlyAndTellTheObserver) {
  int viewChanges = 0;
  // The observer's slots are, in order, the move, the view change and the script event. Those left
  // empty must be allowed.
  ScriptPlayer player(*session, PlaybackObserver{{}, [&] { ++viewChanges; }, {}});
  player.Play(ParseEventScript("size 640 480\ncamera 0.1 0.2 0.3 12.5 -30 15.25 2.5 22.5 35", "s"));
  const ViewCamera& camera = session->Camera();
  EXPECT_EQ(camera.Width(), 640);
  EXPECT_EQ(camera.Height(), 480);
  const CameraPose pose = camera.Pose();
  EXPECT_EQ(pose.target, (scene::Vec3{0.1, 0.2, 0.3}));
  EXPECT_EQ(pose.distance, 12.5);
  EXPECT_EQ(pose.azimuthDegrees, -30.0);
  EXPECT_EQ(pose.elevationDegrees, 15.25);
  EXPECT_EQ(pose.nearPlane, 2.5);
  EXPECT_EQ(pose.farPlane, 22.5);
  EXPECT_EQ(pose.verticalFovDegrees, 35.0);
  // The size and the camera line each report one change.
  EXPECT_EQ(viewChanges, 2);
}

// The callbacks count different things. Three script lines give three event calls, however many
// events a stroke sends to the tool. The move line and the stroke's move, press, drag and release
// raise the first callback only twice, and only the view line reports a view change.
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
