/*
 * Turns the input events a session delivers into lines of a replayable text script. Each event
 * passes through OnInput, which first brings the size and camera lines up to date and then appends
 * its own line. AddLine is the single way into m_text, and after each line Flush hands the unsent
 * tail to the stream, if one is open, unless a left stroke is held. Save writes the whole text on
 * its own, whether or not a stream is open.
 */
#include "script_recorder.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "file_output.h"
#include "utf8_paths.h"

namespace runtime {

// The longest such form of a finite double has 24 characters, as in -2.2250738585072014e-308, so
// 64 suffice and the error code is not looked at. 0.1 gives 0.1 and 1.0 gives 1.
std::string ShortestText(double value) {
  char buffer[64];
  // to_chars without a precision gives the shortest form that reads back exactly.
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string CameraLine(const CameraPose& pose) {
  // The order of the nine numbers is the line's format: nothing in the text names them, so
  // changing it changes what existing scripts mean.
  std::string line = "camera";
  for (const double value : {pose.target.x, pose.target.y, pose.target.z, pose.distance, pose.azimuthDegrees,
                             pose.elevationDegrees, pose.nearPlane, pose.farPlane, pose.verticalFovDegrees}) {
    line += ' ';
    line += ShortestText(value);
  }
  return line;
}

namespace {

// Each word brings its own leading space, so no modifiers add nothing and both give "press left 10
// 20 shift ctrl".
std::string ModifierWords(const Modifiers& modifiers) {
  std::string words;
  if (modifiers.shift) words += " shift";
  if (modifiers.control) words += " ctrl";
  return words;
}

const char* ButtonWord(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Middle:
      return "middle";
    case MouseButton::Right:
      return "right";
  }
  return "left";
}

std::string Point(int x, int y) { return " " + std::to_string(x) + " " + std::to_string(y); }

}  // namespace

ScriptRecorder::~ScriptRecorder() { Detach(); }

void ScriptRecorder::Attach(ToolSession& session) {
  Detach();
  // Taken before the first AddLine, which makes the text non-empty: a later Attach continues the
  // script without a second heading, scale line or end line.
  const bool fresh = m_text.empty();
  if (fresh) {
    AddLine("# a recorded session: replay it with --script on the same mesh");
    if (m_meshScale != 1.0) AddLine("scale " + ShortestText(m_meshScale));
  }
  m_session = &session;
  session.SetInputListener([this](const ToolInput& input) { OnInput(input); });
  NoteCamera();
  // The runner starts the tool before the first line: it ends it, as it had ended here.
  if (fresh && !session.IsRunning()) AddLine("end");
}

void ScriptRecorder::Detach() {
  // Nothing more can come for a stroke left held: the stream gets all there is.
  m_strokeHeld = false;
  Flush();
  if (!m_session) return;
  m_session->SetInputListener({});
  m_session = nullptr;
}

void ScriptRecorder::NoteCamera() {
  if (!m_session) return;
  const ViewCamera& camera = m_session->Camera();
  // m_sizeWritten makes the first call write a size even for a 0 by 0 view, which would otherwise
  // equal the initial m_width and m_height.
  if (!m_sizeWritten || camera.Width() != m_width || camera.Height() != m_height) {
    m_width = camera.Width();
    m_height = camera.Height();
    m_sizeWritten = true;
    AddLine("size" + Point(m_width, m_height));
    if ((m_width > kMaxViewSide || m_height > kMaxViewSide) && m_oversize.empty()) {
      m_oversize = std::to_string(m_width) + "x" + std::to_string(m_height);
    }
  }
  const CameraPose pose = camera.Pose();
  if (!m_pose || *m_pose != pose) {
    m_pose = pose;
    AddLine(CameraLine(pose));
  }
}

void ScriptRecorder::NoteUndo() {
  m_strokeHeld = false;  // none can be held: the host refuses an undo then
  NoteCamera();
  AddLine("undo");
}

void ScriptRecorder::NoteRedo() {
  m_strokeHeld = false;
  NoteCamera();
  AddLine("redo");
}

void ScriptRecorder::NoteToolStart() {
  m_strokeHeld = false;  // a stroke the ended tool held is over
  NoteCamera();
  AddLine("start");
}

void ScriptRecorder::OnInput(const ToolInput& input) {
  NoteCamera();
  switch (input.kind) {
    case ToolInput::Kind::Enter:
      AddLine("enter");
      break;
    case ToolInput::Kind::Move:
      AddLine("move" + Point(input.x, input.y));
      break;
    case ToolInput::Kind::Press:
      // Set before AddLine so the press line itself waits. "press left 10 20", "drag 11 20" and
      // "release 11 20" are 17, 11 and 14 bytes with their line ends, and the release sends all 42
      // in one write.
      if (input.button == MouseButton::Left) m_strokeHeld = true;
      AddLine(std::string("press ") + ButtonWord(input.button) + Point(input.x, input.y) +
              ModifierWords(input.modifiers));
      break;
    case ToolInput::Kind::Drag:
      AddLine("drag" + Point(input.x, input.y) + ModifierWords(input.modifiers));
      break;
    case ToolInput::Kind::Release:
      m_strokeHeld = false;
      AddLine("release" + Point(input.x, input.y));
      break;
    case ToolInput::Kind::KeyDown:
      // A key line is a press and its release; codes a script cannot carry are noted, not played.
      if (input.key >= 1 && input.key <= 0xFFFFu) {
        AddLine("key " + std::to_string(input.key));
      } else {
        AddLine("# key code " + std::to_string(input.key) + " cannot be replayed");
      }
      break;
    case ToolInput::Kind::KeyUp:
      break;
    case ToolInput::Kind::MenuChoice:
      AddLine("choose " + input.label);
      break;
  }
}

void ScriptRecorder::AddLine(const std::string& line) {
  m_text += line;
  m_text += '\n';
  Flush();
}

void ScriptRecorder::StreamTo(const std::string& path) {
  // Closed before the new file is opened, so the same path can be given again; if the opening
  // fails, the recorder streams nowhere.
  m_stream.reset();
  auto stream =
      std::make_unique<std::ofstream>(scene::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  if (!*stream) throw ScriptError(path + ": cannot write the session script: " + std::strerror(errno));
  m_stream = std::move(stream);
  m_streamPath = path;
  m_streamError.clear();
  // Counting from 0 makes the Flush below send the whole text so far or, with a stroke held,
  // leaves it for the release.
  m_streamed = 0;
  Flush();
}

void ScriptRecorder::Flush() {
  if (!m_stream || m_strokeHeld || m_streamed == m_text.size()) return;
  m_stream->write(m_text.data() + m_streamed, static_cast<std::streamsize>(m_text.size() - m_streamed));
  m_stream->flush();
  // m_streamed moves on only after a successful flush. On failure the stream is dropped and later
  // lines gather in m_text alone, from which Save can still write them.
  if (!*m_stream) {
    m_streamError = m_streamPath + ": cannot write the session script: " + std::strerror(errno);
    m_stream.reset();
    return;
  }
  m_streamed = m_text.size();
}

void ScriptRecorder::Save(const std::string& path) const {
  // Written, it would be refused by the runner: a recording that cannot replay is no recording.
  if (!m_oversize.empty()) {
    throw ScriptError(path + ": not written: the view was " + m_oversize +
                      " pixels, larger than a script can replay (" + std::to_string(kMaxViewSide) +
                      " a side at most)");
  }
  try {
    scene::WriteFileAtomically(path, m_text);
  } catch (const scene::FileOutputError& error) {
    throw ScriptError(error.what());
  }
}

}  // namespace runtime
