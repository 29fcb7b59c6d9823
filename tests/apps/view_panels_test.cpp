// Where the window's fixed panels sit, for displays from tiny to large.
#include "view_panels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dabwright_view::LayoutPanels;
using dabwright_view::PanelLayout;
using dabwright_view::PanelRect;

// Checks the window's panel rectangles by number alone: each layout test passes LayoutPanels a
// display size and a line height, and no window is opened. Two rectangle predicates answer whether
// a panel fits and whether two collide, and one parameterised test applies them from 2560 x 1440
// down to 1 x 1. Two plain tests then bound the log's size on the default view and search the help
// text for the expected inputs.
bool Inside(const PanelRect& r, float width, float height) {
  // The far edges get 0.001 of slack because x + width is a rounded float sum. With height 60, a
  // bottom edge at 60.0005 passes and one at 60.01 fails.
  return r.x >= 0.0f && r.y >= 0.0f && r.width >= 0.0f && r.height >= 0.0f &&
         r.x + r.width <= width + 0.001f && r.y + r.height <= height + 0.001f;
}

// Strict comparisons let panels share an edge, which the log needs because its bottom is the
// status bar's top.
bool Overlap(const PanelRect& a, const PanelRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

struct DisplayCase {
  const char* name;
  float width;
  float height;
};

class PanelLayoutTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(PanelLayoutTest, PanelsStayInsideTheDisplayAndApart) {
  const float line = 19.0f;
  const DisplayCase& display = GetParam();
  const PanelLayout layout = LayoutPanels(display.width, display.height, line);
  for (const PanelRect* r : {&layout.menuBar, &layout.statusBar, &layout.log, &layout.help}) {
    EXPECT_TRUE(Inside(*r, display.width, display.height))
        << r->x << "," << r->y << " " << r->width << "x" << r->height;
  }
  EXPECT_EQ(layout.menuBar.y, 0.0f);
  EXPECT_EQ(layout.menuBar.width, display.width);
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

TEST(PanelLayoutTest, LogLeavesMostOfADefaultViewToTheMesh) {
  const PanelLayout layout = LayoutPanels(1280, 800, 19);
  // The cap is a fifth of 1280 x 800, 204,800 square pixels; the floor below it is eight 19-pixel
  // lines, 152.
  EXPECT_LE(layout.log.width * layout.log.height, 1280.0f * 800.0f * 0.2f);
  EXPECT_GE(layout.log.height, 19.0f * 8.0f);
}

TEST(HelpLinesTest, NameEveryMouseButtonAndHostShortcut) {
  std::string all;
  // The newline keeps a search from matching across two entries.
  for (const auto& line : dabwright_view::HelpLines()) all += std::string(line.input) + "\n";
  for (const char* input :
       {"Left drag", "Shift + left drag", "Ctrl + left drag", "Right click", "Alt + left drag", "Middle drag",
        "F", "B", "Ctrl+Z", "Ctrl+Y", "Ctrl+O", "Ctrl+S", "?"}) {
    EXPECT_NE(all.find(input), std::string::npos) << input;
  }
}

}  // namespace
