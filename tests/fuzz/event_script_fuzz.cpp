// Property of the event-script parser on any bytes: either a ScriptError of the form
// "source:line: ..." with a line inside the text, or a script whose every event is valid.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "event_script.h"

namespace {

// Aborting makes the fuzzer keep the input as a crash, and unlike an exception it cannot be
// swallowed by the handlers below.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "event_script_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int lines = 1;
  // Carriage return and line feed each count, so "a\r\nb" gives 3: an upper bound for line
  // numbers, not an exact count.
  for (const char c : text) lines += (c == '\n' || c == '\r');
  try {
    const runtime::EventScript script = runtime::ParseEventScript(text, "fuzz.txt");
    // Both sides zero is accepted as no size given; 800 by 0 is not.
    if (script.width < 0 || script.height < 0 || (script.width == 0) != (script.height == 0)) {
      Fail("script view size half set or negative");
    }
    int previousLine = 0;
    for (const runtime::ScriptEvent& e : script.events) {
      // Starting from 0 with a strict comparison, this demands lines from 1 up and at most one
      // event per line.
      if (e.line <= previousLine || e.line > lines) Fail("event line numbers out of order or range");
      previousLine = e.line;
      switch (e.command) {
        case runtime::ScriptCommand::Stroke:
          if (e.steps < 1) Fail("stroke without steps");
          break;
        case runtime::ScriptCommand::Key:
          if (e.key == 0 || e.key > 0xFFFF) Fail("key code out of range");
          break;
        case runtime::ScriptCommand::Menu:
        case runtime::ScriptCommand::Choose:
          if (e.label.empty()) Fail("menu choice without a label");
          break;
        case runtime::ScriptCommand::Size:
          if (e.width < 1 || e.height < 1 || e.width > runtime::kMaxViewSide ||
              e.height > runtime::kMaxViewSide)
            Fail("view size out of range");
          break;
        case runtime::ScriptCommand::Camera:
          // The camera itself judges the pose, so the parser may not accept one that SetPose
          // throws on.
          try {
            runtime::ViewCamera camera;
            camera.SetPose(e.pose);
          } catch (const std::invalid_argument&) {
            Fail("a camera line that parsed is refused by the camera");
          }
          break;
        case runtime::ScriptCommand::View:
          if (!std::isfinite(e.azimuth) || !std::isfinite(e.elevation)) Fail("non-finite view angle");
          break;
        default:
          break;
      }
    }
  } catch (const runtime::ScriptError& error) {
    // Only ScriptError counts as a refusal; another exception type escapes and ends the run.
    const std::string message = error.what();
    if (message.rfind("fuzz.txt:", 0) != 0) Fail("error does not name the source");
    // atoi stops at the second colon, so "fuzz.txt:12: ..." gives 12; without digits it gives 0,
    // which the range check rejects.
    const int line = std::atoi(message.c_str() + std::strlen("fuzz.txt:"));
    if (line < 1 || line > lines) Fail("error names a line outside the text");
  }
  return 0;
}
