// The stroke bracket: which presses open a stroke, which steps dab, and what a listener hears.
#include "stroke_bracket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using runtime::Modifiers;
using runtime::MouseButton;
using runtime::StrokeBracket;

constexpr Modifiers kPlain{};
constexpr Modifiers kShift{true, false};
constexpr Modifiers kCtrl{false, true};

class StrokeBracketTest : public testing::Test {
 protected:
  void SetUp() override {
    bracket.SetListener(
        {[this](bool plain) { heard.push_back(plain ? "began plain" : "began adjust"); },
         [this](bool plain, bool) { heard.push_back(plain ? "ended plain" : "ended adjust"); }});
  }
  StrokeBracket bracket;
  std::vector<std::string> heard;
};

TEST_F(StrokeBracketTest, OnlyALeftPressOpensAStrokeAndOnlyPlainOnesDab) {
  EXPECT_FALSE(bracket.Press(MouseButton::Right, kPlain));
  EXPECT_FALSE(bracket.Press(MouseButton::Middle, kPlain));
  EXPECT_FALSE(bracket.Held());
  EXPECT_FALSE(bracket.DragDabs(kPlain));

  EXPECT_TRUE(bracket.Press(MouseButton::Left, kShift));
  EXPECT_TRUE(bracket.Held());
  EXPECT_FALSE(bracket.HeldPlain());
  EXPECT_FALSE(bracket.DragDabs(kShift));
  bracket.Release();
  EXPECT_FALSE(bracket.Held());
  bracket.Release();  // nothing open any more: the listener hears nothing

  EXPECT_TRUE(bracket.Press(MouseButton::Left, kPlain));
  EXPECT_TRUE(bracket.HeldPlain());
  EXPECT_TRUE(bracket.DragDabs(kPlain));
  EXPECT_FALSE(bracket.DragDabs(kCtrl));  // a Ctrl step adjusts the radius instead
  bracket.Release();

  EXPECT_TRUE(StrokeBracket::Dabs(MouseButton::Left, kPlain));
  EXPECT_FALSE(StrokeBracket::Dabs(MouseButton::Left, kCtrl));
  EXPECT_FALSE(StrokeBracket::Dabs(MouseButton::Right, kPlain));
  EXPECT_EQ(heard, (std::vector<std::string>{"began adjust", "ended adjust", "began plain", "ended plain"}));
}

TEST_F(StrokeBracketTest, ALeftPressWhileAStrokeIsHeldEndsItFirst) {
  bracket.Press(MouseButton::Left, kPlain);
  bracket.Press(MouseButton::Right, kPlain);  // another button leaves the stroke held
  EXPECT_TRUE(bracket.Held());
  bracket.Press(MouseButton::Left, kCtrl);
  EXPECT_EQ(heard, (std::vector<std::string>{"began plain", "ended plain", "began adjust"}));
  // Without a history, no step is ever stored.
  EXPECT_FALSE(bracket.Release());
}

}  // namespace
