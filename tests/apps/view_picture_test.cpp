// Frames of the sculpting window drawn with its panels into the headless GL context: the tool's
// context menu and the brush overlay appear where they belong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gl_context.h"
#include "imgui.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "view_frame.h"
#include "view_logic.h"
#include "view_panels.h"

namespace {

namespace fs = std::filesystem;
using dabwright_view::InputEvent;
using dabwright_view::PanelRect;
using dabwright_view::PointerButton;
using dabwright_view::ViewFrame;
using dabwright_view::ViewLogic;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kCx = kWidth / 2;
constexpr int kCy = kHeight / 2;

struct Rgba {
  int r, g, b;
};

class Picture {
 public:
  Picture(std::vector<std::uint8_t> pixels, int width, int height)
      : m_pixels(std::move(pixels)), m_width(width), m_height(height) {}
  Rgba At(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * m_width + x) * 4;
    return {m_pixels[i], m_pixels[i + 1], m_pixels[i + 2]};
  }
  // Pixels in [x0, x1) x [y0, y1) (clipped to the picture) for which the test holds.
  template <typename Test>
  int Count(int x0, int y0, int x1, int y1, Test test) const {
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(m_height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(m_width, x1); ++x) count += test(At(x, y)) ? 1 : 0;
    }
    return count;
  }
  int Count(const PanelRect& r, bool (*test)(Rgba)) const {
    return Count(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.x + r.width),
                 static_cast<int>(r.y + r.height), test);
  }

 private:
  std::vector<std::uint8_t> m_pixels;
  int m_width;
  int m_height;
};

// The overlay's inner ring is pure red and its outer ring pure blue; nothing else in the frame is.
bool OverlayRed(Rgba c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool OverlayBlue(Rgba c) { return c.b > 200 && c.r < 60 && c.g < 60; }
// Menu text is light; the menu's background is dark; the clay surface is mid grey.
bool Light(Rgba c) { return c.r > 170 && c.g > 170 && c.b > 170; }
bool Dark(Rgba c) { return c.r < 70 && c.g < 70 && c.b < 70; }

class ViewPictureTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "dabwright_view_picture_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    meshPath = (dir / "ball.obj").string();
    scene::WriteObj(*scene::MakeIcosphere(10.0, 4), meshPath);
    try {
      gl = std::make_unique<runtime::GlContext>(kWidth, kHeight);
    } catch (const runtime::GlError& e) {
      GTEST_SKIP() << "no headless OpenGL here: " << e.what();
    }
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    frame = std::make_unique<ViewFrame>();

    dabwright_view::ViewOptions options;
    options.meshPath = meshPath;
    options.pluginPath = DABWRIGHT_PLUGIN_PATH;
    options.width = kWidth;
    options.height = kHeight;
    logic = std::make_unique<ViewLogic>(options);
    logic->Start();
  }
  void TearDown() override {
    logic.reset();
    if (gl) {
      gl->MakeCurrent();
      frame.reset();
      ImGui::DestroyContext();
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Draws frames as the window does (ImGui measures a new popup in one frame and shows it in the
  // next) and returns the last one.
  Picture Draw(int frames = 2) {
    for (int i = 0; i < frames; ++i) {
      ImGuiIO& io = ImGui::GetIO();
      io.DisplaySize = ImVec2(kWidth, kHeight);
      io.DeltaTime = 1.0f / 60.0f;
      io.MousePos = ImVec2(static_cast<float>(pointerX), static_cast<float>(pointerY));
      frame->BeginFrame(interfaceScale);
      frame->BuildPanels(*logic);
      frame->Render(*logic);
    }
    return Picture(gl->ReadPixels(), kWidth, kHeight);
  }

  void Send(const InputEvent& event) {
    pointerX = event.x;
    pointerY = event.y;
    logic->Handle(event);
  }
  InputEvent Pointer(InputEvent::Kind kind, int x, int y, PointerButton button = PointerButton::Left) {
    InputEvent event;
    event.kind = kind;
    event.x = x;
    event.y = y;
    event.button = button;
    return event;
  }

  fs::path dir;
  std::string meshPath;
  std::unique_ptr<runtime::GlContext> gl;
  std::unique_ptr<ViewFrame> frame;
  std::unique_ptr<ViewLogic> logic;
  double pointerX = 0.0;
  double pointerY = 0.0;
  float interfaceScale = 1.0f;
};

InputEvent Key(unsigned key, bool control = false) {
  InputEvent event;
  event.kind = InputEvent::Kind::KeyDown;
  event.key = key;
  event.modifiers.control = control;
  return event;
}

// Pixels that differ between two pictures within the rectangle.
int Differing(const Picture& a, const Picture& b, const PanelRect& r) {
  int count = 0;
  for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y) {
    for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x) {
      const Rgba p = a.At(x, y);
      const Rgba q = b.At(x, y);
      count += (p.r != q.r || p.g != q.g || p.b != q.b) ? 1 : 0;
    }
  }
  return count;
}

TEST_F(ViewPictureTest, TheLogHidesAndShowsByItsKeyAndTheViewShowsWhereItWas) {
  const Picture shown = Draw();
  const PanelRect log = dabwright_view::LayoutPanels(kWidth, kHeight, ImGui::GetFrameHeight()).log;
  logic->Handle(Key('L'));
  EXPECT_FALSE(logic->Display().LogVisible());
  const Picture hidden = Draw();
  EXPECT_GT(Differing(shown, hidden, log), static_cast<int>(log.width * log.height / 2));
  // Its checkboxes and lines are gone: nothing light is left where it was, but the clay.
  logic->Handle(Key('L'));
  const Picture again = Draw();
  EXPECT_EQ(Differing(shown, again, log), 0);
}

TEST_F(ViewPictureTest, TheInterfaceIsDrawnAtItsScaleWithAFontOfThatSize) {
  const Picture plain = Draw();
  EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 13.0f);
  const float plainBar = ImGui::GetFrameHeight();
  interfaceScale = 2.0f;
  const Picture large = Draw();
  // The font itself is made at twice the size (not magnified), and the paddings follow.
  EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 26.0f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 26.0f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
  EXPECT_NEAR(ImGui::GetFrameHeight(), 2.0f * plainBar, 2.0f);
  // The menu bar's words take about four times the pixels.
  const float largeBar = ImGui::GetFrameHeight();
  EXPECT_GT(large.Count(PanelRect{0, 0, kWidth, largeBar}, Light),
            3 * plain.Count(PanelRect{0, 0, kWidth, plainBar}, Light));
  interfaceScale = 1.0f;
  Draw();
  EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 13.0f);
}

TEST_F(ViewPictureTest, TheViewIsShadedAsTheDisplaySaysStartingWithTheStudioLight) {
  const Picture studio = Draw();
  EXPECT_EQ(frame->Renderer().GetShading(), runtime::Shading{runtime::ShadingModel::Studio});
  logic->Handle(Key('W'));
  const Picture wired = Draw();
  EXPECT_TRUE(frame->Renderer().GetShading().wireframe);
  const PanelRect middle{kCx - 60.0f, kCy - 60.0f, 120.0f, 120.0f};
  EXPECT_GT(Differing(studio, wired, middle), 500);
  logic->Handle(Key('W'));
  logic->Handle(Key('M'));
  Draw();
  EXPECT_EQ(frame->Renderer().GetShading().model, runtime::ShadingModels()[1].model);
}

TEST_F(ViewPictureTest, OpenMenuSitsAtThePointerOverTheSceneBesideTheOverlay) {
  Send(Pointer(InputEvent::Kind::Move, kCx, kCy));
  Send(Pointer(InputEvent::Kind::Press, kCx, kCy, PointerButton::Right));
  Send(Pointer(InputEvent::Kind::Release, kCx, kCy, PointerButton::Right));
  ASSERT_TRUE(logic->Router().Menu().open);
  const Picture picture = Draw();

  // The entries in the tool's order, the popup's corner at the pointer.
  const auto& entries = frame->Panels().DrawnMenuEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "Push");
  EXPECT_EQ(entries[1].label, "Smooth");
  EXPECT_EQ(entries[2].label, "Exit Tool");
  EXPECT_GE(entries[0].rect.x, kCx);
  EXPECT_LE(entries[0].rect.x, kCx + 16);
  EXPECT_GE(entries[0].rect.y, kCy);
  EXPECT_LE(entries[0].rect.y, kCy + 16);
  EXPECT_LT(entries[0].rect.y, entries[1].rect.y);
  // The separator leaves a gap between Smooth and Exit Tool.
  EXPECT_GT(entries[2].rect.y - (entries[1].rect.y + entries[1].rect.height),
            entries[1].rect.y - (entries[0].rect.y + entries[0].rect.height));

  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.label);
    const int area = static_cast<int>(entry.rect.width * entry.rect.height);
    // A dark menu row with its label in light text, covering the scene and the overlay.
    EXPECT_GT(picture.Count(entry.rect, Dark), area / 2);
    EXPECT_GT(picture.Count(entry.rect, Light), 8);
    EXPECT_EQ(picture.Count(entry.rect, OverlayRed), 0);
    EXPECT_EQ(picture.Count(entry.rect, OverlayBlue), 0);
  }
  // Push is the checked mode: its mark sits at the row's right end; Smooth's end is empty.
  const auto rightEnd = [](const PanelRect& r) {
    return PanelRect{r.x + r.width - 18.0f, r.y, 18.0f, r.height};
  };
  EXPECT_GT(picture.Count(rightEnd(entries[0].rect), Light), 4);
  EXPECT_EQ(picture.Count(rightEnd(entries[1].rect), Light), 0);

  // The overlay's rings around the pointer show up and left of the menu.
  EXPECT_GT(picture.Count(kCx - 80, kCy - 80, kCx, kCy, OverlayRed), 10);
  EXPECT_GT(picture.Count(kCx - 80, kCy - 80, kCx, kCy, OverlayBlue), 10);
  // The clay surface around them, the rest of the view untouched by panels.
  const Rgba surface = picture.At(kCx - 100, kCy - 100);
  EXPECT_GT(surface.r, 100);
  EXPECT_FALSE(Dark(surface));
}

TEST_F(ViewPictureTest, NavigatingHidesTheOverlayAndClosedMenuLeavesNoTrace) {
  Send(Pointer(InputEvent::Kind::Move, kCx, kCy));
  const Picture hovered = Draw();
  EXPECT_GT(hovered.Count(kCx - 80, kCy - 80, kCx + 80, kCy + 80, OverlayBlue), 20);

  // An Alt+left orbit: the tool's Draw sees the view navigating and draws nothing.
  InputEvent press = Pointer(InputEvent::Kind::Press, kCx, kCy);
  press.modifiers.alt = true;
  Send(press);
  InputEvent drag = Pointer(InputEvent::Kind::Move, kCx + 1, kCy);
  drag.modifiers.alt = true;
  Send(drag);
  const Picture navigating = Draw();
  EXPECT_EQ(navigating.Count(0, 0, kWidth, kHeight, OverlayBlue), 0);
  EXPECT_EQ(navigating.Count(0, 0, kWidth, kHeight, OverlayRed), 0);
  Send(Pointer(InputEvent::Kind::Release, kCx + 1, kCy));

  // A menu opened and closed by Escape is gone from the next frame.
  Send(Pointer(InputEvent::Kind::Press, kCx, kCy, PointerButton::Right));
  Send(Pointer(InputEvent::Kind::Release, kCx, kCy, PointerButton::Right));
  Draw();
  ASSERT_EQ(frame->Panels().DrawnMenuEntries().size(), 3u);
  const PanelRect smooth = frame->Panels().DrawnMenuEntries()[1].rect;
  InputEvent escape;
  escape.kind = InputEvent::Kind::KeyDown;
  escape.key = dabwright_view::kKeyEscape;
  logic->Handle(escape);
  const Picture closed = Draw();
  EXPECT_TRUE(frame->Panels().DrawnMenuEntries().empty());
  EXPECT_EQ(closed.Count(smooth, Dark), 0);
}

TEST_F(ViewPictureTest, AfterAnOrbitTheHitPointAndItsRingsSitUnderThePointer) {
  const int x = kCx - 70;
  const int y = kCy + 40;
  Send(Pointer(InputEvent::Kind::Move, x, y));
  Draw();
  // Alt+left: orbit out and back to where the pointer rests; the ball turns under it.
  InputEvent press = Pointer(InputEvent::Kind::Press, x, y);
  press.modifiers.alt = true;
  Send(press);
  for (const int dx : {30, 60, 0}) {
    InputEvent drag = Pointer(InputEvent::Kind::Move, x + dx, y - dx / 3);
    drag.modifiers.alt = true;
    Send(drag);
  }
  Send(Pointer(InputEvent::Kind::Move, x + 60, y - 20));
  Send(Pointer(InputEvent::Kind::Release, x + 60, y - 20));
  // The pointer ends away from its start and stays still: only the host's move re-samples there.
  // The tool marks its hit point with a green dot: it sits under the pointer.
  const Picture picture = Draw();
  const auto green = [](Rgba c) { return c.g > 200 && c.r < 60 && c.b < 60; };
  EXPECT_GE(picture.Count(x + 60 - 2, y - 20 - 2, x + 60 + 3, y - 20 + 3, green), 4);
  EXPECT_EQ(picture.Count(0, 0, kWidth, kHeight, green),
            picture.Count(x + 60 - 3, y - 20 - 3, x + 60 + 4, y - 20 + 4, green))
      << "green elsewhere: the hit point is not where the pointer is";
  // And the rings around it.
  EXPECT_GT(picture.Count(x + 60 - 80, y - 20 - 80, x + 60 + 80, y - 20 + 80, OverlayBlue), 20);
}

TEST_F(ViewPictureTest, FramesWhileTheCameraMovesAreDrawnMovingAndAFullFrameFollowsOnceItRests) {
  Send(Pointer(InputEvent::Kind::Move, kCx, kCy));
  Draw();
  EXPECT_FALSE(frame->Renderer().CameraMoving());
  EXPECT_LT(frame->SecondsUntilRest(), 0.0);  // no frame owed

  InputEvent press = Pointer(InputEvent::Kind::Press, kCx, kCy);
  press.modifiers.alt = true;
  Send(press);
  InputEvent drag = Pointer(InputEvent::Kind::Move, kCx + 20, kCy);
  drag.modifiers.alt = true;
  Send(drag);
  Draw(1);
  EXPECT_TRUE(frame->Renderer().CameraMoving());
  // The panels' second frame, the camera unchanged a moment later, is still drawn moving.
  Draw(1);
  EXPECT_TRUE(frame->Renderer().CameraMoving());
  EXPECT_GE(frame->SecondsUntilRest(), 0.0);
  EXPECT_LE(frame->SecondsUntilRest(), 0.25);
  Send(Pointer(InputEvent::Kind::Release, kCx + 20, kCy));

  // The window wakes for the owed frame once the camera has rested; it is drawn still.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(frame->RestFrameDue());
  EXPECT_EQ(frame->SecondsUntilRest(), 0.0);
  Draw(1);
  EXPECT_FALSE(frame->Renderer().CameraMoving());
  EXPECT_FALSE(frame->RestFrameDue());
  EXPECT_LT(frame->SecondsUntilRest(), 0.0);
}

// The window's loop for one frame: ImGui sees the pointer as the last event left it, decides what
// it holds, the queued events are routed with that, then the panels are drawn.
class ViewPanelRoutingTest : public ViewPictureTest {
 protected:
  void Frame(const std::vector<InputEvent>& events) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60.0f;
    for (const InputEvent& event : events) {
      if (event.kind == InputEvent::Kind::Move || event.kind == InputEvent::Kind::Press ||
          event.kind == InputEvent::Kind::Release) {
        io.MousePos = ImVec2(static_cast<float>(event.x), static_cast<float>(event.y));
      }
      if (event.kind == InputEvent::Kind::Press) io.MouseDown[0] = true;
      if (event.kind == InputEvent::Kind::Release) io.MouseDown[0] = false;
    }
    frame->BeginFrame();
    const dabwright_view::UiCapture capture = dabwright_view::CaptureThisFrame();
    for (const InputEvent& event : events) logic->Handle(event, capture);
    frame->BuildPanels(*logic);
    frame->Render(*logic);
  }
};

TEST_F(ViewPanelRoutingTest, StrokeAfterAMenuClosedWithEscapeReachesTheTool) {
  for (const char* menuX : {"File", "Edit"}) {
    SCOPED_TRACE(menuX);
    // The menu bar's first entries sit at its left end.
    const int x = std::string(menuX) == "File" ? 16 : 50;
    Frame({Pointer(InputEvent::Kind::Move, x, 8)});
    Frame({Pointer(InputEvent::Kind::Press, x, 8)});
    Frame({Pointer(InputEvent::Kind::Release, x, 8)});
    Frame({});
    ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    InputEvent escape;
    escape.kind = InputEvent::Kind::KeyDown;
    escape.key = dabwright_view::kKeyEscape;
    Frame({escape});
    escape.kind = InputEvent::Kind::KeyUp;
    Frame({escape});
    EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));

    const std::vector<scene::Vec3> before = logic->Document().Target()->mesh->Positions();
    Frame({Pointer(InputEvent::Kind::Move, kCx - 30, kCy)});
    Frame({Pointer(InputEvent::Kind::Press, kCx - 30, kCy)});
    for (int step = 1; step <= 6; ++step) Frame({Pointer(InputEvent::Kind::Move, kCx - 30 + 10 * step, kCy)});
    Frame({Pointer(InputEvent::Kind::Release, kCx + 30, kCy)});
    EXPECT_TRUE(logic->Document().Target()->mesh->Positions() != before) << "the stroke moved nothing";
    EXPECT_EQ(logic->Document().History().UndoCount(), std::string(menuX) == "File" ? 1u : 2u);
  }
  // Escape that closed a menu never reached the tool, pressed or released.
  EXPECT_EQ(logic->Document().Recorder().Text().find("key 27"), std::string::npos);
}

}  // namespace
