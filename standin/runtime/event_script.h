// Event scripts: plain-text lists of pointer, key, menu and view events, checked whole before
// any of them is played on a tool session.
//
//   # comment                          blank lines are ignored; '#' starts a comment
//   move X Y
//   press left|middle|right X Y [shift] [ctrl]
//   drag X Y [shift] [ctrl]
//   release X Y
//   key tab|enter|space|escape|CODE    a key press and release
//   menu LABEL                         right press and release at the pointer, then choose LABEL
//   stroke X0 Y0 X1 Y1 STEPS [shift] [ctrl]
//   view AZIMUTH ELEVATION             degrees, orbiting the framed target
//   undo | redo                        a step of the host's stroke history
//   choose LABEL                       choose LABEL from the menu the last right press opened
//   enter                              the pointer comes back into the view (MouseEnter next)
//   start                              the tool, which had ended, is started again
//   end                                the tool ends (a recording begun while none ran)
//   size W H                           the view's size in pixels; the first one, before any
//                                      event, is the size the runner opens its view with
//   camera TX TY TZ DIST AZ EL NEAR FAR FOV   the exact camera (target, distance, orbit in
//                                      degrees, clipping planes, vertical field of view)
//   scale S                            the mesh was opened at S times its file's size (at most
//                                      once, before every other line)
//
// Coordinates are integer view pixels, y downwards. A front end whose window reports fractional
// pointer positions rounds them before they reach the tool (which reads integer pixels anyway),
// so a recorded script holds exactly what the tool was given. A UTF-8 byte-order mark at the start
// is skipped; lines may end in LF, CRLF or CR alone.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "stroke_bracket.h"
#include "stroke_history.h"
#include "tool_session.h"
#include "view_camera.h"

namespace runtime {

// The largest view side in pixels that a script's size line and the programs' --size take. The
// window keeps within it and its recorder refuses a session that did not, so every recording
// replays; it is beyond any display a window spans.
constexpr int kMaxViewSide = 32768;

// A script that cannot be read or has a bad line: "file:line: what is wrong".
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ScriptCommand {
  Move,
  Press,
  Drag,
  Release,
  Key,
  Menu,
  Stroke,
  View,
  Undo,
  Redo,
  Choose,
  Enter,
  Start,
  End,
  Size,
  Camera
};

// One line of a script. Fields a command does not use keep their defaults.
struct ScriptEvent {
  ScriptCommand command = ScriptCommand::Move;
  int line = 0;  // 1-based line in the source
  int x = 0;     // pointer position; a stroke's start
  int y = 0;
  int endX = 0;  // a stroke's end
  int endY = 0;
  int steps = 0;  // a stroke's drag steps
  MouseButton button = MouseButton::Left;
  Modifiers modifiers;
  unsigned key = 0;
  std::string label;  // menu entry
  double azimuth = 0.0;
  double elevation = 0.0;
  int width = 0;  // size
  int height = 0;
  CameraPose pose;  // camera
};

struct EventScript {
  std::string source;  // file name (or a description) for messages
  std::vector<ScriptEvent> events;
  // The size of a size line that comes before any event; 0 when there is none.
  int width = 0;
  int height = 0;
  // The scale line's S; 0 when there is none.
  double meshScale = 0.0;
};

// Parses a whole script; source names it in messages. Throws ScriptError at the first bad line.
EventScript ParseEventScript(const std::string& text, const std::string& source);
// Reads and parses the file at path; throws ScriptError naming the file when it cannot be read.
EventScript ReadEventScript(const std::string& path);

// What a playback did.
struct PlaybackStats {
  int scriptEvents = 0;  // script lines played
  int toolEvents = 0;    // pointer, key and menu events handed to the tool
  int dabs = 0;          // plain left presses and plain left drag steps the tool handled (succeeded)
  int undos = 0;         // undo and redo lines that changed something
  int redos = 0;
  int starts = 0;          // start lines that started the tool
  int unplayedEvents = 0;  // events for the tool met while it was not running: the replay is incomplete
  std::vector<double> moveSeconds;  // time inside the plug-in, per mouse move
  std::vector<double> dragSeconds;  // time inside the plug-in, per plain drag step
};

// Hooks a front end can hang on a playback; any may be empty.
struct PlaybackObserver {
  std::function<void()> afterMove;                     // after each mouse move the tool handled
  std::function<void()> afterViewChange;               // after each view event
  std::function<void(const ScriptEvent&)> afterEvent;  // after each script event
};

// Plays parsed scripts on a running session.
class ScriptPlayer {
 public:
  // Undo and redo lines use history when given, otherwise a history of the player's own; every left
  // press to its release is one step of it.
  explicit ScriptPlayer(ToolSession& session, PlaybackObserver observer = {},
                        StrokeHistory* history = nullptr);

  // Plays every event in order. A menu entry that is not there, an undo or redo with nothing to
  // do, or one while the left button is held, logs one warning and the script goes on. While the
  // tool is not running (it ended, until a start line starts it again) the history, view and start
  // lines still play; events for the tool cannot, and are counted (unplayedEvents) and reported in
  // one error at the end. A stroke still held when the script ends (or the tool ends) is stored as
  // one step then.
  void Play(const EventScript& script);
  const PlaybackStats& Stats() const { return m_stats; }
  // The strokes it plays, for a listener that follows them (the runner's tally).
  StrokeBracket& Bracket() { return m_bracket; }

 private:
  void PlayEvent(const EventScript& script, const ScriptEvent& event);
  void Move(int x, int y);
  void Press(MouseButton button, int x, int y, Modifiers modifiers);
  void Drag(int x, int y, Modifiers modifiers);
  void Release(int x, int y);

  void EndOpenStroke();
  void StartTool(const EventScript& script, const ScriptEvent& event);
  void Warn(const EventScript& script, const ScriptEvent& event, const std::string& what);

  ToolSession& m_session;
  PlaybackObserver m_observer;
  StrokeHistory m_ownHistory;
  StrokeHistory* m_history;
  StrokeBracket m_bracket;
  PlaybackStats m_stats;
  int m_pointerX = 0;
  int m_pointerY = 0;
};

// The median of the values; 0 for none.
double Median(std::vector<double> values);

}  // namespace runtime
