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
//
// Coordinates are integer view pixels, y downwards.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool_session.h"

namespace runtime {

// A script that cannot be read or has a bad line: "file:line: what is wrong".
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ScriptCommand { Move, Press, Drag, Release, Key, Menu, Stroke, View };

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
};

struct EventScript {
  std::string source;  // file name (or a description) for messages
  std::vector<ScriptEvent> events;
};

// Parses a whole script; source names it in messages. Throws ScriptError at the first bad line.
EventScript ParseEventScript(const std::string& text, const std::string& source);
// Reads and parses the file at path; throws ScriptError naming the file when it cannot be read.
EventScript ReadEventScript(const std::string& path);

// What a playback did.
struct PlaybackStats {
  int scriptEvents = 0;             // script lines played
  int toolEvents = 0;               // pointer, key and menu events handed to the tool
  int dabs = 0;                     // plain left presses and plain left drag steps delivered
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
  explicit ScriptPlayer(ToolSession& session, PlaybackObserver observer = {});

  // Plays every event in order. A menu entry that is not there logs one warning and the script
  // goes on; if the tool ends, the events left are skipped with one warning.
  void Play(const EventScript& script);
  const PlaybackStats& Stats() const { return m_stats; }

 private:
  void PlayEvent(const EventScript& script, const ScriptEvent& event);
  void Move(int x, int y);
  void Press(MouseButton button, int x, int y, Modifiers modifiers);
  void Drag(int x, int y, Modifiers modifiers);
  void Release(int x, int y);

  ToolSession& m_session;
  PlaybackObserver m_observer;
  PlaybackStats m_stats;
  int m_pointerX = 0;
  int m_pointerY = 0;
  bool m_leftDown = false;
};

// The median of the values; 0 for none.
double Median(std::vector<double> values);

}  // namespace runtime
