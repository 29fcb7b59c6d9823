// The headless OpenGL context (sizes, read-back order, several contexts at once) and the PNG
// writer that turns its pixels into files.
#include "gl_context.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Checks off-screen OpenGL contexts by clearing them to known colours and reading the pixels back,
// and checks the PNG writer by decoding its file with stb_image. A newly built context is the
// current one, so the GL calls that follow it need no further set-up. Where no context can be
// created, the rendering tests skip instead of failing. The PNG tests need no context and work in
// a new folder that they remove at the end.
struct Size {
  int width, height;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Size.
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

class GlContextSizeTest : public testing::TestWithParam<Size> {};

TEST_P(GlContextSizeTest, ReadsBackTheClearColourInEveryPixelAtTheRequestedSize) {
  const Size size = GetParam();
  // Declared outside the try block so that the context outlives it.
  std::unique_ptr<runtime::GlContext> gl;
  try {
    gl = std::make_unique<runtime::GlContext>(size.width, size.height);
  } catch (const runtime::GlError& e) {
    GTEST_SKIP() << "no headless OpenGL here: " << e.what();
  }
  EXPECT_EQ(gl->Width(), size.width);
  EXPECT_EQ(gl->Height(), size.height);
  // Colours that are whole multiples of 1/255 come back from an 8-bit buffer as the same whole
  // numbers, so the checks below can be exact.
  glClearColor(51 / 255.0f, 102 / 255.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  const std::vector<std::uint8_t> pixels = gl->ReadPixels();
  // Four bytes a pixel with no gaps between rows, so 7x3 gives 84. The cast comes first to make
  // the product a size_t.
  ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size.width) * size.height * 4);
  // ASSERT stops at the first wrong pixel. At 640x480 an EXPECT could report 307,200 of them.
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i], 51) << "pixel " << i / 4;
    ASSERT_EQ(pixels[i + 1], 102) << "pixel " << i / 4;
    ASSERT_EQ(pixels[i + 2], 255) << "pixel " << i / 4;
    ASSERT_EQ(pixels[i + 3], 255) << "pixel " << i / 4;
  }
}

// Odd widths make rows that are not a multiple of four bytes long.
INSTANTIATE_TEST_SUITE_P(Sizes, GlContextSizeTest,
                         testing::Values(Size{1, 1}, Size{7, 3}, Size{3, 7}, Size{640, 480}),
                         [](const testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

class GlContextTest : public testing::Test {
 protected:
  void SetUp() override {
    try {
      // The probe is destroyed at once. Its failure skips the test, so a GlError thrown later in a
      // test body is a real failure.
      runtime::GlContext probe(1, 1);
    } catch (const runtime::GlError& e) {
      GTEST_SKIP() << "no headless OpenGL here: " << e.what();
    }
  }
};

void ClearTo(float r, float g, float b) {
  glClearColor(r, g, b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

TEST_F(GlContextTest, ReadPixelsGivesTheTopRowFirst) {
  runtime::GlContext gl(4, 6);
  ClearTo(0, 0, 0);
  // GL counts rows from the bottom: rows 3..5 are the top half of the image.
  glEnable(GL_SCISSOR_TEST);
  // glClear respects the scissor box, so just these three rows turn red.
  glScissor(0, 3, 4, 3);
  ClearTo(1, 0, 0);
  glDisable(GL_SCISSOR_TEST);
  const std::vector<std::uint8_t> pixels = gl.ReadPixels();
  for (int row = 0; row < 6; ++row) {
    // A row is 4 pixels of 4 bytes, so row 3 starts at byte 48. The byte read is the red one of
    // the row's first pixel.
    EXPECT_EQ(pixels[static_cast<std::size_t>(row) * 4 * 4], row < 3 ? 255 : 0) << "row " << row;
  }
}

TEST_F(GlContextTest, SeveralContextsKeepTheirOwnFramebuffersAndComeAndGo) {
  // Held by pointer so that it can be destroyed while the other context lives on.
  auto red = std::make_unique<runtime::GlContext>(8, 8);
  ClearTo(1, 0, 0);
  runtime::GlContext blue(4, 2);
  ClearTo(0, 0, 1);
  // The blue context is current at this point, so ReadPixels must read its own object's
  // framebuffer and not the current one.
  EXPECT_EQ(red->ReadPixels()[0], 255);
  EXPECT_EQ(blue.ReadPixels()[2], 255);
  EXPECT_EQ(blue.ReadPixels()[0], 0);
  red.reset();
  // The survivor still works, and a new context after the last one has gone does too.
  blue.MakeCurrent();
  ClearTo(0, 1, 0);
  EXPECT_EQ(blue.ReadPixels()[1], 255);
  for (int i = 0; i < 3; ++i) {
    runtime::GlContext again(2, 2);
    ClearTo(1, 1, 1);
    EXPECT_EQ(again.ReadPixels()[0], 255);
  }
}

TEST_F(GlContextTest, SizesItCannotRenderAreRefusedNamingTheSize) {
  // Zero and negative sides, and a width of 1,048,576. The message must hold the size as written
  // here, such as "1048576x8".
  for (const Size size : {Size{0, 10}, Size{10, 0}, Size{-3, 5}, Size{1 << 20, 8}}) {
    const std::string text = std::to_string(size.width) + "x" + std::to_string(size.height);
    try {
      runtime::GlContext gl(size.width, size.height);
      ADD_FAILURE() << text << " was accepted";
    } catch (const runtime::GlError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
}

// A new empty directory of this process's own under the test temp directory.
std::filesystem::path FreshDirectory(const std::string& name) {
  std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = testing::TempDir() + name + "-" + std::to_string(random());
    std::error_code error;
    // create_directory returns false for a folder that already exists, so a true result means that
    // this call made it. The error code keeps a failure from throwing, and another random name is
    // tried.
    if (std::filesystem::create_directory(candidate, error)) return candidate;
  }
  ADD_FAILURE() << "cannot create a folder " << name << " under " << testing::TempDir();
  return {};
}

TEST(WritePng, WritesPixelsThatReadBackTheSameAndLeavesNoTemporaryFile) {
  const std::filesystem::path dir = FreshDirectory("png");
  const std::filesystem::path file = dir / "frame.png";
  const int width = 3;
  const int height = 2;
  std::vector<std::uint8_t> pixels;
  // The 24 bytes run from 0 to 23 * 11 = 253. They are all different and fit a byte, so swapped
  // channels, pixels or rows would show.
  for (int i = 0; i < width * height * 4; ++i) pixels.push_back(static_cast<std::uint8_t>(i * 11));
  runtime::WritePng(file.string(), width, height, pixels);

  int w = 0;
  int h = 0;
  int channels = 0;
  // The final 4 asks for RGBA whatever the file holds, which makes the sizes comparable.
  stbi_uc* read = stbi_load(file.string().c_str(), &w, &h, &channels, 4);
  ASSERT_NE(read, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + pixels.size()), pixels);
  stbi_image_free(read);
  // One entry in the folder means that just the finished picture is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()),
            1);
  std::filesystem::remove_all(dir);
}

TEST(WritePng, FailuresNameTheFile) {
  const std::filesystem::path dir = FreshDirectory("png-fail");
  const std::string missingDir = (dir / "no-such-dir" / "frame.png").string();
  const std::string wrongSize = (dir / "short.png").string();
  struct Case {
    std::string path;
    std::size_t bytes;
  };
  // A 2x2 picture needs 16 bytes. The first case has them but no folder to write to, and the
  // second is one byte short.
  for (const Case& c : {Case{missingDir, 2 * 2 * 4}, Case{wrongSize, 2 * 2 * 4 - 1}}) {
    try {
      runtime::WritePng(c.path, 2, 2, std::vector<std::uint8_t>(c.bytes, 0));
      ADD_FAILURE() << c.path << " was written";
    } catch (const runtime::GlError& e) {
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
  // A buffer of the wrong size must be refused without leaving a file under that name.
  EXPECT_FALSE(std::filesystem::exists(wrongSize));
  std::filesystem::remove_all(dir);
}

}  // namespace
