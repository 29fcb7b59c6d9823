// Where the window's fixed panels sit, for displays from tiny to large; how the log wraps and
// filters its lines; the display's settings, keys and interface scale.
#include "view_panels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <tuple>

#include "view_display.h"

namespace {

using dabwright_view::LayoutPanels;
using dabwright_view::PanelLayout;
using dabwright_view::PanelRect;

// The far edges get 0.001 of slack because x + width and y + height are rounded float sums; the
// near edges must hold exactly. A rectangle of zero width or height passes, so a panel may shrink
// to nothing on a tiny display.
bool Inside(const PanelRect& r, float width, float height) {
  return r.x >= 0.0f && r.y >= 0.0f && r.width >= 0.0f && r.height >= 0.0f &&
         r.x + r.width <= width + 0.001f && r.y + r.height <= height + 0.001f;
}

// The comparisons are strict, so rectangles that only share an edge do not overlap: a log ending
// at y = 780 and a status bar starting at 780 are apart. There is no tolerance here, unlike in
// Inside, so a bottom edge rounded past its neighbour's top counts as an overlap.
bool Overlap(const PanelRect& a, const PanelRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

struct DisplayCase {
  // Becomes the suffix of the test's name, so each must be unique and hold only letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  float width;
  float height;
};

class PanelLayoutTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(PanelLayoutTest, PanelsStayInsideTheDisplayAndApart) {
  const float line = 19.0f;
  const DisplayCase& display = GetParam();
  const PanelLayout layout = LayoutPanels(display.width, display.height, line);
  // The help panel is held only to the display's bounds; the overlap checks below leave it out, so
  // it may cover the other panels.
  for (const PanelRect* r : {&layout.menuBar, &layout.statusBar, &layout.log, &layout.help}) {
    EXPECT_TRUE(Inside(*r, display.width, display.height))
        << r->x << "," << r->y << " " << r->width << "x" << r->height;
  }
  EXPECT_EQ(layout.menuBar.y, 0.0f);
  EXPECT_EQ(layout.menuBar.width, display.width);
  // Edges reached by adding a position and a size are compared with EXPECT_FLOAT_EQ, which allows
  // for rounding; values expected to be passed through unchanged, such as the menu bar's width,
  // are compared exactly.
  EXPECT_FLOAT_EQ(layout.statusBar.y + layout.statusBar.height, display.height);
  EXPECT_FALSE(Overlap(layout.menuBar, layout.statusBar));
  EXPECT_FALSE(Overlap(layout.log, layout.statusBar));
  EXPECT_FALSE(Overlap(layout.log, layout.menuBar));
  // The log sits on the status bar, in the lower left.
  EXPECT_EQ(layout.log.x, 0.0f);
  EXPECT_FLOAT_EQ(layout.log.y + layout.log.height, layout.statusBar.y);
}

INSTANTIATE_TEST_SUITE_P(Displays, PanelLayoutTest,
                         testing::Values(DisplayCase{"Large", 2560, 1440}, DisplayCase{"Default", 1280, 800},
                                         DisplayCase{"Small", 640, 480}, DisplayCase{"Tiny", 120, 60},
                                         DisplayCase{"OnePixel", 1, 1}),
                         [](const testing::TestParamInfo<DisplayCase>& info) {
                           return std::string(info.param.name);
                         });

// A plain TEST can share the fixture's name because the parameterised suite is registered as
// Displays/PanelLayoutTest.
TEST(PanelLayoutTest, LogLeavesMostOfADefaultViewToTheMesh) {
  const PanelLayout layout = LayoutPanels(1280, 800, 19);
  // A fifth of 1280 x 800 is 204800 square units, so a log across the full width could be at most
  // 160 high. The next check sets the lower bound, eight lines of 19, which is 152.
  EXPECT_LE(layout.log.width * layout.log.height, 1280.0f * 800.0f * 0.2f);
  EXPECT_GE(layout.log.height, 19.0f * 8.0f);
}

TEST(HelpLinesTest, ListEveryKeyOfTheDisplaysTable) {
  std::set<std::string> inputs;
  for (const auto& line : dabwright_view::HelpLines()) inputs.insert(line.input);
  // The texts must match exactly, character for character. A set holds an input once at most, so a
  // count of 1 means only that it is listed.
  for (const auto& key : dabwright_view::ViewDisplay::Keys())
    EXPECT_EQ(inputs.count(key.input), 1u) << key.input;
}

TEST(HelpLinesTest, NameEveryMouseButtonAndHostShortcut) {
  std::string all;
  // The newline keeps a search from matching across the end of one input and the start of the
  // next. The search is for substrings, so an expected input may be part of a longer text.
  for (const auto& line : dabwright_view::HelpLines()) all += std::string(line.input) + "\n";
  for (const char* input :
       {"Left drag", "Shift + left drag", "Ctrl + left drag", "Right click", "Alt + left drag", "Middle drag",
        "F", "B", "Ctrl+Z", "Ctrl+Y", "Ctrl+O", "Ctrl+S", "?", "Wheel", "Tab", "1, 3, 7", "Ctrl+1"}) {
    EXPECT_NE(all.find(input), std::string::npos) << input;
  }
}

// --------------------------------------------------------------------------- log lines

using dabwright_view::TextRow;
using dabwright_view::WrapText;

// Every character is one unit wide, but for the two-byte 'é', which is two.
float Glyph(std::string_view glyph) { return glyph == "\xc3\xa9" ? 2.0f : 1.0f; }

// WrapText gives byte offsets into the text, not copies; cutting the rows out here lets the tests
// compare plain strings.
std::vector<std::string> Rows(const std::string& text, float width) {
  std::vector<std::string> rows;
  for (const TextRow& row : WrapText(text, width, Glyph)) rows.push_back(text.substr(row.start, row.length));
  return rows;
}

TEST(WrapTextTest, BreaksAtTheLastSpaceThatFits) {
  using Rows_ = std::vector<std::string>;
  // "the surface" takes 11 of the 12 units and the space fills the row, so the "l" of "lies"
  // forces the break back to that space. The extra parentheses around Rows_ keep the macro from
  // splitting its arguments at the commas inside the braces.
  EXPECT_EQ(Rows("the surface lies up to 232.7 units away", 12),
            (Rows_{"the surface", "lies up to", "232.7 units", "away"}));
  // The text is exactly 15 units wide: a row that is just full still fits.
  EXPECT_EQ(Rows("fits on one row", 15), Rows_{"fits on one row"});
  // Empty text still yields one row, an empty one, rather than no rows.
  EXPECT_EQ(Rows("", 10), Rows_{""});
  // A break just before a space drops that space; a word longer than a row is cut.
  EXPECT_EQ(Rows("abcde fghij", 5), (Rows_{"abcde", "fghij"}));
  // Both rules in one text: the path has no space, so it is cut every 10 units, then "me.obj: no"
  // fills its row exactly and the space after it is dropped.
  EXPECT_EQ(Rows("/a/very/long/path/name.obj: no such file", 10),
            (Rows_{"/a/very/lo", "ng/path/na", "me.obj: no", "such file"}));
  // Narrower than a character: one per row, never none.
  EXPECT_EQ(Rows("abc", 0.5f), (Rows_{"a", "b", "c"}));
}

TEST(WrapTextTest, NeverSplitsACharacterAndKeepsEveryRowWithinTheWidth) {
  // A hex escape takes in every hex digit after it, so the letter following \xa9 must not be a
  // digit or a to f; otherwise split the literal.
  const std::string text = "caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 fin";
  // At width 1 even a single 'é' is too wide, up to 8 the run of five (10 units) has to be cut,
  // and at 40 the whole text (29 units) fits on one row.
  for (const float width : {1.0f, 2.0f, 3.0f, 5.0f, 8.0f, 40.0f}) {
    SCOPED_TRACE(width);
    std::string joined;
    for (const TextRow& row : WrapText(text, width, Glyph)) {
      const std::string piece = text.substr(row.start, row.length);
      // Fatal, because the next check reads the first byte.
      ASSERT_FALSE(piece.empty());
      // No row starts with a continuation byte.
      EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80);
      float used = 0.0f;
      // Measures the row again without calling Glyph per character: continuation bytes add
      // nothing, and 0xC3, which in this text only starts an 'é', adds two.
      for (std::size_t i = 0; i < piece.size(); ++i) {
        if ((static_cast<unsigned char>(piece[i]) & 0xC0) == 0x80) continue;
        used += (static_cast<unsigned char>(piece[i]) == 0xC3) ? 2.0f : 1.0f;
      }
      // A single character wider than the row still gets one.
      if (piece != "\xc3\xa9") {
        EXPECT_LE(used, width) << piece;
      }
      joined += piece;
    }
    // Nothing but the spaces at breaks is lost.
    std::string withoutSpaces;
    // Which spaces are dropped depends on the width, so both sides are compared with all spaces
    // removed.
    for (const char c : text) {
      if (c != ' ') withoutSpaces += c;
    }
    std::string joinedWithoutSpaces;
    for (const char c : joined) {
      if (c != ' ') joinedWithoutSpaces += c;
    }
    EXPECT_EQ(joinedWithoutSpaces, withoutSpaces);
  }
}

TEST(LogFilterTest, ShowsEachSeverityAsItsSwitchSays) {
  using dabwright_view::LogFilter;
  using dabwright_view::ShownInLog;
  struct Case {
    XSI::siSeverityType severity;
    LogFilter filter;
    bool verbose;
    bool shown;
  };
  // The filter's switches are errors, warnings, info. Fatal messages follow the errors switch.
  // Where a message is hidden, the other two switches are on, so reading the wrong one would show.
  // Verbose messages follow the separate flag alone: the last case shows one with all three
  // switches off.
  const Case cases[] = {
      {XSI::siErrorMsg, {}, false, true},
      {XSI::siFatalMsg, {false, true, true}, true, false},
      {XSI::siErrorMsg, {false, true, true}, true, false},
      {XSI::siWarningMsg, {true, false, true}, true, false},
      {XSI::siWarningMsg, {false, true, false}, false, true},
      {XSI::siInfoMsg, {true, true, false}, true, false},
      {XSI::siInfoMsg, {false, false, true}, false, true},
      {XSI::siVerboseMsg, {}, false, false},
      {XSI::siVerboseMsg, {false, false, false}, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownInLog(c.severity, c.filter, c.verbose), c.shown)
        << c.severity << " " << c.filter.errors << c.filter.warnings << c.filter.info << c.verbose;
  }
}

// --------------------------------------------------------------------------- interface scale

TEST(InterfaceScaleTest, FollowsTheContentScaleOrElseTheHeight) {
  using dabwright_view::AutomaticInterfaceScale;
  struct Case {
    float contentScale;
    int height;
    float scale;
  };
  // A content scale above 1 wins over the height: 1.25 at height 1600 stays 1.25, though the
  // height alone gives 1.5. A scale of 1 or less, or NaN, falls back to the height. Those rows
  // agree with height / 1080 rounded to the nearest quarter: 1440 gives 1.33, so 1.25. Results
  // stay between 1 and 4, even for a zero or negative height.
  const Case cases[] = {
      {1.0f, 600, 1.0f},  {1.0f, 900, 1.0f},           {1.0f, 1200, 1.0f}, {1.0f, 1440, 1.25f},
      {1.0f, 1600, 1.5f}, {1.0f, 2160, 2.0f},          {1.0f, 4320, 4.0f}, {1.0f, 100000, 4.0f},
      {2.0f, 800, 2.0f},  {1.25f, 1600, 1.25f},        {1.5f, 2160, 1.5f}, {8.0f, 800, 4.0f},
      {0.5f, 1600, 1.5f}, {std::nanf(""), 1600, 1.5f}, {0.0f, -5, 1.0f},   {1.0f, 0, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(AutomaticInterfaceScale(c.contentScale, c.height), c.scale)
        << c.contentScale << " " << c.height;
  }
}

TEST(InterfaceScaleTest, StepsFromWhatIsShownAndBackToAutomatic) {
  using Command = dabwright_view::ViewDisplay::Command;
  dabwright_view::ViewDisplay display;
  // This call must come before the first Run. Run is given no display size, so it can step only
  // from the scale last worked out here, 1.5 to 1.75.
  EXPECT_FLOAT_EQ(display.InterfaceScale(1.0f, 1600), 1.5f);
  display.Run(Command::LargerInterface);
  EXPECT_FLOAT_EQ(display.InterfaceScale(1.0f, 1600), 1.75f);
  display.Run(Command::SmallerInterface);
  display.Run(Command::SmallerInterface);
  EXPECT_FLOAT_EQ(display.InterfaceScale(1.0f, 1600), 1.25f);
  // More steps than there are sizes below, so this checks that stepping stops at 1.0.
  for (int i = 0; i < 10; ++i) display.Run(Command::SmallerInterface);
  EXPECT_FLOAT_EQ(display.InterfaceScale(1.0f, 1600), 1.0f);
  // Ten steps reach the largest size only while at most ten sizes lie above 1.0; a longer list
  // needs a longer loop.
  for (int i = 0; i < 10; ++i) display.Run(Command::LargerInterface);
  EXPECT_FLOAT_EQ(display.InterfaceScale(1.0f, 1600), dabwright_view::InterfaceSizes().back());
  display.Run(Command::AutomaticInterface);
  // A size of 0 stands for automatic, so the scale follows the content scale again.
  EXPECT_FLOAT_EQ(display.InterfaceSize(), 0.0f);
  EXPECT_FLOAT_EQ(display.InterfaceScale(2.0f, 800), 2.0f);
}

// --------------------------------------------------------------------------- display keys

using dabwright_view::KeyModifiers;
using dabwright_view::ViewDisplay;

TEST(ViewDisplayKeysTest, NoneTakesAKeyOfTheToolTheHostOrTheViews) {
  struct Key {
    unsigned key;
    bool shift;
    bool control;
  };
  std::vector<Key> taken = {// The tool's own shortcut keys.
                            {dabwright_view::kKeyTab, false, false},
                            {dabwright_view::kKeyEnter, false, false},
                            {dabwright_view::kKeySpace, false, false},
                            // The host's: frame, start the tool, help, menus and files.
                            {'F', false, false},
                            {'B', false, false},
                            {dabwright_view::kKeyF1, false, false},
                            {dabwright_view::kKeySlash, true, false},
                            {dabwright_view::kKeyEscape, false, false},
                            {'Z', false, true},
                            {'Z', true, true},
                            {'Y', false, true},
                            {'O', false, true},
                            {'S', false, true},
                            {'S', true, true},
                            {'Q', false, true}};
  // The standard views: digits and the number pad, with and without Ctrl.
  constexpr unsigned kNumpad0 = 96;  // the host's code for the number pad's 0; its digits follow
  // The braces turn the characters into unsigned so that the list has a single element type;
  // without them the loop would not compile.
  for (const unsigned digit :
       {unsigned{'1'}, unsigned{'3'}, unsigned{'7'}, kNumpad0 + 1, kNumpad0 + 3, kNumpad0 + 7}) {
    taken.push_back({digit, false, false});
    taken.push_back({digit, false, true});
  }
  for (const Key& k : taken) {
    // A fresh display for each key, so that one key's effect cannot hide or cause another's.
    ViewDisplay display;
    const runtime::Shading before = display.Shading();
    EXPECT_FALSE(display.HandleKey(k.key, KeyModifiers{k.shift, k.control, false})) << k.key;
    EXPECT_EQ(display.Shading(), before);
  }
  std::set<std::tuple<unsigned, bool, bool>> seen;
  for (const ViewDisplay::KeyBinding& b : ViewDisplay::Keys()) {
    // Alt is left out of the tuple because no binding may answer while Alt is held, which the
    // check below confirms.
    EXPECT_TRUE(seen.insert({b.key, b.shift, b.control}).second) << b.input << " twice";
    ViewDisplay display;
    EXPECT_FALSE(display.HandleKey(b.key, KeyModifiers{b.shift, b.control, true})) << "Alt+" << b.input;
  }
}

TEST(ViewDisplayKeysTest, EachKeyChangesWhatItSays) {
  ViewDisplay display;
  const auto press = [&](ViewDisplay::Command command) {
    // Looks the key up by command, so rebinding a command needs no change here.
    const ViewDisplay::KeyBinding& b = ViewDisplay::KeyOf(command);
    EXPECT_TRUE(display.HandleKey(b.key, KeyModifiers{b.shift, b.control, false})) << b.input;
  };
  using Command = ViewDisplay::Command;
  EXPECT_EQ(display.Shading(), runtime::Shading{runtime::ShadingModel::Studio});
  // Through every model and back to the first, either way round.
  std::set<runtime::ShadingModel> models;
  // The model is recorded before each press, so the set includes the starting one. As many
  // distinct models as presses means none was skipped, and the last press wraps round to Studio.
  for (std::size_t i = 0; i < runtime::ShadingModels().size(); ++i) {
    models.insert(display.Shading().model);
    press(Command::NextShading);
  }
  EXPECT_EQ(models.size(), runtime::ShadingModels().size());
  EXPECT_EQ(display.Shading().model, runtime::ShadingModel::Studio);
  press(Command::PreviousShading);
  // Studio is the first model, so stepping back from it wraps to the last.
  EXPECT_EQ(display.Shading().model, runtime::ShadingModels().back().model);
  press(Command::ToggleFlat);
  press(Command::ToggleWireframe);
  EXPECT_TRUE(display.Shading().flat);
  EXPECT_TRUE(display.Shading().wireframe);
  press(Command::ToggleFlat);
  EXPECT_FALSE(display.Shading().flat);
  EXPECT_TRUE(display.LogVisible());
  press(Command::ToggleLog);
  EXPECT_FALSE(display.LogVisible());
  press(Command::ToggleLog);
  EXPECT_TRUE(display.LogVisible());
  // Ctrl+'+' arrives as Ctrl+Shift+'=' on most layouts.
  EXPECT_TRUE(display.HandleKey(dabwright_view::kKeyEquals, KeyModifiers{true, true, false}));
  // No InterfaceScale call has given this display a scale to start from, and the first step up
  // lands on 1.25.
  EXPECT_FLOAT_EQ(display.InterfaceSize(), 1.25f);
}

}  // namespace
