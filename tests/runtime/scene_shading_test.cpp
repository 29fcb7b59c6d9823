// Shading names as a person types them, and the matcaps the program paints.
#include "scene_shading.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace {

// Names each table entry with all four flag combinations and parses the name back, so a model
// added to ShadingModels() is covered without touching this test.
TEST(ParseShadingTest, ReadsEveryModelWithItsOptionsAndNamesItBack) {
  for (const runtime::ShadingModelInfo& model : runtime::ShadingModels()) {
    for (const bool flat : {false, true}) {
      for (const bool wireframe : {false, true}) {
        const runtime::Shading shading{model.model, flat, wireframe};
        const std::string name = runtime::ShadingName(shading);
        SCOPED_TRACE(name);
        EXPECT_EQ(runtime::ParseShading(name), shading);
      }
    }
  }
  // Options may come in either order. The braces hold model, flat, wireframe.
  EXPECT_EQ(runtime::ParseShading("studio,wireframe,flat"),
            (runtime::Shading{runtime::ShadingModel::Studio, true, true}));
  // The later word wins: smooth clears the flag that flat had set, leaving a value equal to the
  // model alone.
  EXPECT_EQ(runtime::ParseShading("matcap-jade,flat,smooth"),
            (runtime::Shading{runtime::ShadingModel::MatcapJade}));
  EXPECT_EQ(runtime::ShadingName({}), "headlight");
}

TEST(ParseShadingTest, RefusesWhatItDoesNotKnowNamingTheWordAndTheKnownNames) {
  struct Case {
    const char* text;
    const char* named;
  };
  // Matching is case-sensitive, a trailing comma counts as an empty word, and an option cannot
  // stand where the model belongs. A bare "matcap" must be answered with the known names.
  for (const Case c :
       {Case{"", "no shading"}, Case{"Studio", "\"Studio\""}, Case{"matcap", "matcap-clay"},
        Case{"studio,shiny", "\"shiny\""}, Case{"studio,", "\"\""}, Case{"flat", "\"flat\""}}) {
    SCOPED_TRACE(c.text);
    try {
      runtime::ParseShading(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

TEST(MakeMatcapTest, PaintsAnOpaqueLitSphereForEachMatcapAndNothingForTheLights) {
  constexpr int kSize = 64;
  std::set<std::vector<std::uint8_t>> seen;
  for (const runtime::ShadingModelInfo& model : runtime::ShadingModels()) {
    SCOPED_TRACE(model.name);
    const std::vector<std::uint8_t> rgba = runtime::MakeMatcap(model.model, kSize);
    if (model.model == runtime::ShadingModel::Studio || model.model == runtime::ShadingModel::Headlight) {
      EXPECT_TRUE(rgba.empty());
      continue;
    }
    // Fatal on a mismatch, because brightness indexes the buffer unchecked.
    ASSERT_EQ(rgba.size(), std::size_t{kSize} * kSize * 4);
    const auto brightness = [&](int x, int y) {
      // Rows of four-byte pixels: (32, 16) starts at byte (16 * 64 + 32) * 4 = 4224.
      const std::uint8_t* t = &rgba[(static_cast<std::size_t>(y) * kSize + x) * 4];
      EXPECT_EQ(t[3], 255);
      return t[0] + t[1] + t[2];
    };
    // Lit from above: the upper half of the sphere is brighter than the lower, and the face
    // towards the viewer brighter than the lower rim.
    EXPECT_GT(brightness(kSize / 2, kSize / 4), brightness(kSize / 2, 3 * kSize / 4));
    EXPECT_GT(brightness(kSize / 2, kSize / 2), brightness(kSize / 2, kSize - 2));
    // The set compares whole pictures, so insert reports false when two models paint identical
    // bytes.
    EXPECT_TRUE(seen.insert(rgba).second) << "the same picture as another matcap";
  }
  EXPECT_TRUE(runtime::MakeMatcap(runtime::ShadingModel::MatcapClay, 1).empty());
}

}  // namespace
