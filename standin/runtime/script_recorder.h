// ScriptRecorder: writes what a session's tool is sent, and every camera change, as an event
// script that the runner replays to the same positions bit for bit.
//
// The script opens with the view's size and its exact camera; then comes one line per event the
// tool received, in order:
//   move / press / drag / release   each pointer event as it was sent (integer view pixels)
//   key CODE                        a key press; releases are not written (the player sends both)
//   choose LABEL                    the entry chosen from the menu the last right press opened
//   enter                           the tool was sent MouseEnter (the pointer came back into the view)
//   undo / redo                     a step of the host's history (with or without the tool running)
//   start                           the tool, which had ended, was started again
//   end                             no tool ran when the recording began (after Exit Tool, say)
//   size W H / camera ...           whenever the view's size or camera changed before the next line
// (after a scale line first when the mesh was opened at a scale other than 1)
// Camera numbers are written as the shortest text that reads back to the same double, so the
// replayed rays are the recorded ones.
#pragma once

#include <cstddef>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "event_script.h"
#include "tool_session.h"
#include "view_camera.h"

namespace runtime {

class ScriptRecorder {
 public:
  ScriptRecorder() = default;
  // Stops listening to the session it is attached to.
  ~ScriptRecorder();
  ScriptRecorder(const ScriptRecorder&) = delete;
  ScriptRecorder& operator=(const ScriptRecorder&) = delete;

  // Starts recording the events delivered to session's tool (replacing the session's input
  // listener) and writes its view's size and camera. A recorder attached elsewhere is detached
  // first; what was recorded so far is kept. The session must outlive the attachment.
  void Attach(ToolSession& session);
  // The scale the session's mesh was opened at, written at the top (a scale line) when it is not
  // 1, so a replay opens the mesh at it; takes effect at the first Attach.
  void SetMeshScale(double scale) { m_meshScale = scale; }
  // Stops recording; the text is kept.
  void Detach();
  bool IsAttached() const { return m_session != nullptr; }

  // Writes size and camera lines when the session's view differs from what was last written.
  // Every recorded event checks this first, so calling it after each camera change only keeps the
  // script in step with what the person saw.
  void NoteCamera();
  // Write one line for a step of the host's history (call after it was applied).
  void NoteUndo();
  void NoteRedo();
  // Write one line for the tool started again after it ended (call after it started).
  void NoteToolStart();

  // Writes the script to path as it is recorded: what was recorded so far at once, then each line
  // as it comes, handed to the system before the call that recorded it returns, so a program that
  // is killed leaves the script up to its last event. The lines of a left stroke go together at
  // its release, so the file holds whole strokes only. Throws ScriptError, a line starting with
  // the path, when the file cannot be created (an existing one is emptied first). A later write
  // that fails stops the streaming; StreamError() then says why.
  void StreamTo(const std::string& path);
  bool Streaming() const { return m_stream != nullptr; }
  const std::string& StreamError() const { return m_streamError; }

  // The script recorded so far.
  const std::string& Text() const { return m_text; }
  // Writes the script to path, replacing a regular file atomically (a link's target is replaced);
  // throws ScriptError, a line starting with the path, when it cannot be written (a folder, a
  // device, a read-only file, a missing folder) or when the view was ever larger than a script
  // may say (kMaxViewSide), and then the old file is unchanged.
  void Save(const std::string& path) const;

 private:
  void OnInput(const ToolInput& input);
  void AddLine(const std::string& line);
  // Hands what the stream has not had yet to the system, unless a stroke is held.
  void Flush();

  ToolSession* m_session = nullptr;
  std::string m_text;
  double m_meshScale = 1.0;
  bool m_sizeWritten = false;
  int m_width = 0;
  int m_height = 0;
  std::string m_oversize;  // the first view size a replay could not open, as "WxH"
  std::optional<CameraPose> m_pose;
  std::unique_ptr<std::ofstream> m_stream;
  std::string m_streamPath;
  std::string m_streamError;
  std::size_t m_streamed = 0;  // bytes of m_text the stream has had
  bool m_strokeHeld = false;   // between a left press and the next release
};

// The camera line for a pose: "camera" and the pose's fields, each the shortest text that reads
// back to the same double.
std::string CameraLine(const CameraPose& pose);
// The shortest decimal text of a finite double that reads back to exactly that value.
std::string ShortestText(double value);

}  // namespace runtime
