/*
 * Turns the text of an event script into checked events and replays them on a tool session. Each
 * line loses its comment and outer blanks, is split into words and is consumed left to right by a
 * parser that throws at the first problem, so a script with a bad line yields nothing to play.
 * Playback then walks the events in order and sends pointer actions through small helpers that
 * keep the pointer position, the stroke bracket, the session and the statistics in step. Any call
 * into the session may end the tool, so playback asks again whether it is running before going on.
 */
#include "event_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "utf8_paths.h"

namespace runtime {
namespace {

// Coordinates beyond this are typing mistakes, and keep stroke arithmetic far from overflow.
constexpr long kMaxCoordinate = 1000000;
// Stays well inside int, because ParseLine narrows the parsed long with a plain cast.
constexpr long kMaxSteps = 100000;
constexpr double kMaxAngle = 1e6;
// A long copy of the header's limit, to match the bounds that LineParser::Integer takes.
constexpr long kMaxViewSize = kMaxViewSide;

// Names must be stored in lower case: the script's word is lowered before it is looked up, so an
// entry with a capital would never match.
const std::map<std::string, MouseButton> kButtons = {
    {"left", MouseButton::Left}, {"middle", MouseButton::Middle}, {"right", MouseButton::Right}};
const std::map<std::string, unsigned> kKeys = {{"tab", 9},    {"enter", 13},  {"return", 13},
                                               {"space", 32}, {"escape", 27}, {"esc", 27}};

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes of
// UTF-8 text are where char is signed. The length never changes.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Text of nothing but white space gives an empty string. After that check a last non-blank is sure
// to exist, so the length below cannot wrap.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// The line without its comment: '#' at the start or after white space.
std::string StripComment(const std::string& line) {
  // The white space test lets a label hold a '#': "menu A#B" is kept whole, while "menu A #2" is
  // cut to "menu A " and trimmed by the caller.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
      return line.substr(0, i);
    }
  }
  return line;
}

std::vector<std::string> Split(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Parses one line; every problem throws ScriptError with the place and the reason.
class LineParser {
 public:
  // Needs at least one word, since Command() reads the first without a check; ParseEventScript
  // skips empty lines before it builds a parser. The source name is held by reference and must
  // outlive the parser.
  LineParser(const std::string& source, int line, std::vector<std::string> words)
      : m_source(source), m_line(line), m_words(std::move(words)) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw ScriptError(m_source + ":" + std::to_string(m_line) + ": " + what);
  }

  const std::string& Command() const { return m_words[0]; }
  bool HasMore() const { return m_next < m_words.size(); }

  // Takes the next word and moves on, so the order of the calls in ParseLine is the order of the
  // arguments in the script. The text passed in names the argument in the message.
  std::string Word(const char* what) {
    if (!HasMore()) Fail(Command() + ": missing " + what);
    return m_words[m_next++];
  }

  long Integer(const char* what, long low, long high) {
    const std::string word = Word(what);
    // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    // No digits at all, or something left after them: "abc", "12px" and "3.5" all fail here
    // instead of being read in part.
    if (end == word.c_str() || *end != '\0') {
      Fail(Command() + ": " + what + " must be an integer, got '" + word + "'");
    }
    if (errno == ERANGE || value < low || value > high) {
      Fail(Command() + ": " + what + " " + word + " is out of range [" + std::to_string(low) + ", " +
           std::to_string(high) + "]");
    }
    return value;
  }

  int Coordinate(const char* what) {
    return static_cast<int>(Integer(what, -kMaxCoordinate, kMaxCoordinate));
  }

  double Angle(const char* what) {
    const std::string word = Word(what);
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0') {
      Fail(Command() + ": " + what + " must be a number of degrees, got '" + word + "'");
    }
    // strtod accepts "inf" and "nan" and returns infinity on overflow. The finite test is needed
    // for NaN, which would pass the comparison with the limit.
    if (!std::isfinite(value) || std::fabs(value) > kMaxAngle) {
      Fail(Command() + ": " + what + " " + word + " is out of range");
    }
    return value;
  }

  // Any finite double, read exactly (no locale, shortest forms round-trip).
  double Number(const char* what) {
    const std::string word = Word(what);
    double value = 0.0;
    const char* first = word.data();
    const char* last = word.data() + word.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (first != last && *first == '+') ++first;
    const std::from_chars_result result = std::from_chars(first, last, value);
    // The syntax is judged before the range: "1e999" is consumed to its end and reported as out of
    // range, while "1e999x" stops early and is reported as not a number.
    if (result.ec == std::errc::invalid_argument || result.ptr != last) {
      Fail(Command() + ": " + what + " must be a number, got '" + word + "'");
    }
    // from_chars also reads "inf" and "nan" without an error, so the finite test is what turns
    // them away.
    if (result.ec == std::errc::result_out_of_range || !std::isfinite(value)) {
      Fail(Command() + ": " + what + " " + word + " is out of range");
    }
    return value;
  }

  // The rest of the line after the command, spaces inside kept.
  std::string Rest(const std::string& content, const char* what) {
    // Works on the raw line because the split words have lost their spacing. The line starts with
    // the command word once trimmed, so cutting off that many characters leaves the argument:
    // "menu  Soft  Brush" gives "Soft  Brush". The words themselves are not consumed, so End()
    // must not follow.
    const std::string trimmed = Trim(content);
    const std::string rest = Trim(trimmed.substr(Command().size()));
    if (rest.empty()) Fail(Command() + ": missing " + what);
    return rest;
  }

  // Reads words until none are left, in any order and any case, so a command that ends with
  // modifiers needs no End() after it. An unknown word or a repeated one fails.
  Modifiers TrailingModifiers() {
    Modifiers modifiers;
    while (HasMore()) {
      const std::string word = m_words[m_next++];
      const std::string key = Lower(word);
      bool* flag = nullptr;
      if (key == "shift") {
        flag = &modifiers.shift;
      } else if (key == "ctrl" || key == "control") {
        flag = &modifiers.control;
      } else {
        Fail(Command() + ": unexpected '" + word + "' (expected shift or ctrl)");
      }
      if (*flag) Fail(Command() + ": '" + word + "' given twice");
      *flag = true;
    }
    return modifiers;
  }

  // Commands with a fixed number of arguments call this last; without it, extra words would be
  // dropped without a message.
  void End() {
    if (HasMore()) Fail(Command() + ": unexpected '" + m_words[m_next] + "' after the last argument");
  }

 private:
  const std::string& m_source;
  int m_line;
  std::vector<std::string> m_words;
  // Index of the next unread argument; word 0 is the command itself.
  std::size_t m_next = 1;
};

// Builds one event from a line that is already trimmed and free of comments. Command words match
// in any case, while messages quote the word as it was written.
ScriptEvent ParseLine(const std::string& source, int lineNumber, const std::string& content) {
  LineParser parser(source, lineNumber, Split(content));
  ScriptEvent event;
  event.line = lineNumber;
  const std::string command = Lower(parser.Command());

  if (command == "move" || command == "release") {
    event.command = command == "move" ? ScriptCommand::Move : ScriptCommand::Release;
    event.x = parser.Coordinate("X");
    event.y = parser.Coordinate("Y");
    parser.End();
  } else if (command == "press") {
    event.command = ScriptCommand::Press;
    const std::string button = parser.Word("button (left, middle or right)");
    const auto found = kButtons.find(Lower(button));
    if (found == kButtons.end()) {
      parser.Fail("press: unknown button '" + button + "' (expected left, middle or right)");
    }
    event.button = found->second;
    event.x = parser.Coordinate("X");
    event.y = parser.Coordinate("Y");
    event.modifiers = parser.TrailingModifiers();
  } else if (command == "drag") {
    event.command = ScriptCommand::Drag;
    event.x = parser.Coordinate("X");
    event.y = parser.Coordinate("Y");
    event.modifiers = parser.TrailingModifiers();
  } else if (command == "key") {
    event.command = ScriptCommand::Key;
    const std::string key = parser.Word("key (tab, enter, space, escape or a key code)");
    const auto named = kKeys.find(Lower(key));
    if (named != kKeys.end()) {
      // The digits test keeps out a sign, which strtoul would accept: "-1" would otherwise wrap to
      // a huge value. "13" gives the same event as "enter".
      event.key = named->second;
    } else if (std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c); })) {
      errno = 0;
      const unsigned long code = std::strtoul(key.c_str(), nullptr, 10);
      if (errno == ERANGE || code == 0 || code > 0xFFFFu) {
        parser.Fail("key: code " + key + " is out of range [1, 65535]");
      }
      event.key = static_cast<unsigned>(code);
    } else {
      parser.Fail("key: unknown key '" + key + "' (expected tab, enter, space, escape or a key code)");
    }
    parser.End();
  } else if (command == "menu" || command == "choose") {
    event.command = command == "menu" ? ScriptCommand::Menu : ScriptCommand::Choose;
    // The label is the rest of the line, spaces included.
    event.label = parser.Rest(content, "the entry's label");
  } else if (command == "undo" || command == "redo" || command == "enter" || command == "start" ||
             command == "end") {
    // Enter is the fallback of this chain, so a command added to the condition above but not here
    // would be parsed as Enter.
    event.command = command == "undo"    ? ScriptCommand::Undo
                    : command == "redo"  ? ScriptCommand::Redo
                    : command == "start" ? ScriptCommand::Start
                    : command == "end"   ? ScriptCommand::End
                                         : ScriptCommand::Enter;
    parser.End();
  } else if (command == "size") {
    event.command = ScriptCommand::Size;
    event.width = static_cast<int>(parser.Integer("W", 1, kMaxViewSize));
    event.height = static_cast<int>(parser.Integer("H", 1, kMaxViewSize));
    parser.End();
  } else if (command == "camera") {
    event.command = ScriptCommand::Camera;
    CameraPose& pose = event.pose;
    pose.target.x = parser.Number("TX");
    pose.target.y = parser.Number("TY");
    pose.target.z = parser.Number("TZ");
    pose.distance = parser.Number("DIST");
    pose.azimuthDegrees = parser.Number("AZ");
    pose.elevationDegrees = parser.Number("EL");
    pose.nearPlane = parser.Number("NEAR");
    pose.farPlane = parser.Number("FAR");
    pose.verticalFovDegrees = parser.Number("FOV");
    parser.End();
    try {
      // Tries the pose on a throwaway camera, so that a pose the camera refuses is reported with
      // its line now and does not throw in the middle of a playback.
      ViewCamera check;
      check.SetPose(pose);
    } catch (const std::invalid_argument& error) {
      parser.Fail(error.what());
    }
  } else if (command == "stroke") {
    event.command = ScriptCommand::Stroke;
    event.x = parser.Coordinate("X0");
    event.y = parser.Coordinate("Y0");
    event.endX = parser.Coordinate("X1");
    event.endY = parser.Coordinate("Y1");
    event.steps = static_cast<int>(parser.Integer("STEPS", 1, kMaxSteps));
    event.modifiers = parser.TrailingModifiers();
  } else if (command == "view") {
    event.command = ScriptCommand::View;
    event.azimuth = parser.Angle("AZIMUTH");
    event.elevation = parser.Angle("ELEVATION");
    parser.End();
  } else {
    parser.Fail("unknown command '" + parser.Command() +
                "' (expected move, press, drag, release, key, menu, choose, stroke, view, undo, redo, enter, "
                "start, size, camera or scale)");
  }
  return event;
}

void LogWarning(const std::string& text) {
  XSI::Application().LogMessage(XSI::CString::FromUtf8(text), XSI::siWarningMsg);
}

}  // namespace

EventScript ParseEventScript(const std::string& text, const std::string& source) {
  EventScript script;
  script.source = source;
  // A byte-order mark is an encoding signature, not part of the first command.
  static const std::string kByteOrderMark = "\xEF\xBB\xBF";
  // The comparison also holds for text shorter than the mark: it simply does not match, and
  // reading starts at 0.
  std::size_t begin = text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? kByteOrderMark.size() : 0;
  int lineNumber = 0;
  bool eventSeen = false;  // a line that reaches the tool or the history
  while (begin < text.size()) {
    // LF, CRLF and CR alone each end one line.
    std::size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end;
    if (begin < text.size()) begin += text.compare(begin, 2, "\r\n") == 0 ? 2 : 1;
    ++lineNumber;
    const std::string content = Trim(StripComment(line));
    if (content.empty()) continue;
    if (Lower(Split(content).front()) == "scale") {
      // The mesh's scale is the start-up's, not an event: one line, before any event.
      LineParser parser(source, lineNumber, Split(content));
      const double scale = parser.Number("S");
      parser.End();
      // Written as a negated comparison, with 0 refused, because a meshScale of 0 stands for "no
      // scale line" and is what the duplicate test below relies on. The word at index 1 exists,
      // since Number has already read it.
      if (!(scale > 0.0)) parser.Fail("scale: S must be above 0, got " + Split(content)[1]);
      if (script.meshScale != 0.0) parser.Fail("scale: the mesh's scale is given twice");
      // Size, camera and view lines are stored as events too, so a scale line after any of them
      // also fails.
      if (!script.events.empty()) parser.Fail("scale: must come before every other line");
      script.meshScale = scale;
      continue;
    }
    ScriptEvent event = ParseLine(source, lineNumber, content);
    // Takes the opening size from the first size line, provided only camera or view lines precede
    // it. After "view 30 20", "size 800 600", "move 1 1", "size 640 480" the script's size is 800
    // by 600, and the last line is just an event. A width of 0 can mean "not set" because parsed
    // sizes start at 1.
    if (event.command == ScriptCommand::Size && !eventSeen && script.width == 0) {
      script.width = event.width;
      script.height = event.height;
    }
    if (event.command != ScriptCommand::Size && event.command != ScriptCommand::Camera &&
        event.command != ScriptCommand::View) {
      eventSeen = true;
    }
    script.events.push_back(std::move(event));
  }
  return script;
}

EventScript ReadEventScript(const std::string& path) {
  // Binary mode keeps the bytes as they are, so the parser sees the same line endings on each
  // platform.
  std::ifstream file(scene::PathFromUtf8(path), std::ios::binary);
  if (!file) throw ScriptError(path + ": cannot read the script: " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw ScriptError(path + ": cannot read the script");
  const std::string content = text.str();
  // A zero byte is the sign of a binary file or of text in UTF-16, where plain letters carry one
  // each.
  if (content.find('\0') != std::string::npos) throw ScriptError(path + ": not a text file");
  return ParseEventScript(content, path);
}

// Takes a copy because nth_element reorders what it is given.
double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  if (values.size() % 2 == 1) return values[middle];
  const double upper = values[middle];
  // With an even count, the values before the middle are no larger than it but in no set order, so
  // the lower of the two middle ones is their maximum. For 4, 1, 3, 2 the upper is 3, the lower is
  // 2 and the result is 2.5.
  const double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2.0;
}

// The bracket is built from the chosen history, so strokes are stored where undo and redo lines
// look for them; m_history must stay declared before m_bracket for that. The pointer starts at the
// centre of the view, (320, 240) for 640 by 480, which is where a menu line presses if nothing has
// moved it.
ScriptPlayer::ScriptPlayer(ToolSession& session, PlaybackObserver observer, StrokeHistory* history)
    : m_session(session),
      m_observer(std::move(observer)),
      m_history(history ? history : &m_ownHistory),
      m_bracket(m_history),
      m_pointerX(session.Camera().Width() / 2),
      m_pointerY(session.Camera().Height() / 2) {}

namespace {

// Whether the event is delivered to the tool (and so cannot play while it is not running).
bool ForTheTool(ScriptCommand command) {
  // Names each command and has no default, so a compiler that checks enum switches can point out a
  // new one that is not sorted yet.
  switch (command) {
    case ScriptCommand::Move:
    case ScriptCommand::Press:
    case ScriptCommand::Drag:
    case ScriptCommand::Release:
    case ScriptCommand::Key:
    case ScriptCommand::Menu:
    case ScriptCommand::Stroke:
    case ScriptCommand::Choose:
      return true;
    case ScriptCommand::View:
    case ScriptCommand::Undo:
    case ScriptCommand::Redo:
    case ScriptCommand::Enter:
    case ScriptCommand::Start:
    case ScriptCommand::End:
    case ScriptCommand::Size:
    case ScriptCommand::Camera:
      break;
  }
  return false;
}

void LogError(const std::string& text) {
  XSI::Application().LogMessage(XSI::CString::FromUtf8(text), XSI::siErrorMsg);
}

}  // namespace

void ScriptPlayer::Play(const EventScript& script) {
  int firstUnplayedLine = 0;
  for (const ScriptEvent& event : script.events) {
    // A stroke the tool left by ending is over.
    if (!m_session.IsRunning()) EndOpenStroke();
    if (!m_session.IsRunning() && ForTheTool(event.command)) {
      if (m_stats.unplayedEvents++ == 0) firstUnplayedLine = event.line;
      continue;
    }
    PlayEvent(script, event);
    ++m_stats.scriptEvents;
    if (m_observer.afterEvent) m_observer.afterEvent(event);
  }
  EndOpenStroke();
  if (m_stats.unplayedEvents > 0) {
    LogError(script.source + ":" + std::to_string(firstUnplayedLine) + ": the tool was not running; " +
             std::to_string(m_stats.unplayedEvents) + " event(s) left unplayed");
  }
}

// A failed start is logged and not thrown: the script goes on, and later events for the tool are
// counted as unplayed until another start line succeeds.
void ScriptPlayer::StartTool(const EventScript& script, const ScriptEvent& event) {
  if (m_session.IsRunning()) {
    Warn(script, event, "start: the tool is already running");
    return;
  }
  std::string failedCallback;
  const XSI::CStatus status = m_session.Start(&failedCallback);
  if (status.Succeeded()) {
    ++m_stats.starts;
    return;
  }
  LogError(script.source + ":" + std::to_string(event.line) + ": start: the tool did not start (" +
           (failedCallback.empty() ? std::string("it is not available") : failedCallback + " failed") + ")");
}

// Called without asking whether a stroke is held, before each event while the tool is stopped and
// once when the script ends, so releasing the bracket must be harmless when nothing is open.
void ScriptPlayer::EndOpenStroke() {
  // A stroke the tool left by ending, or that the script leaves held, is still one step. Ending
  // it here also lets go of the arrays its snapshot shares with the tool, whose storage must not
  // outlive the plug-in.
  m_bracket.Release();
}

void ScriptPlayer::Warn(const EventScript& script, const ScriptEvent& event, const std::string& what) {
  LogWarning(script.source + ":" + std::to_string(event.line) + ": " + what);
}

namespace {

// Joins the labels with commas for the warnings and leaves separators out. The callers read an
// empty result as no menu being open.
std::string MenuLabels(const ToolSession& session) {
  std::string entries;
  for (const XSI::host::MenuEntry& entry : session.OpenMenu()) {
    if (entry.separator) continue;
    entries += (entries.empty() ? "" : ", ") + entry.label;
  }
  return entries;
}

}  // namespace

void ScriptPlayer::PlayEvent(const EventScript& script, const ScriptEvent& event) {
  switch (event.command) {
    case ScriptCommand::Move:
      Move(event.x, event.y);
      break;
    case ScriptCommand::Press:
      Press(event.button, event.x, event.y, event.modifiers);
      break;
    case ScriptCommand::Drag:
      Drag(event.x, event.y, event.modifiers);
      break;
    case ScriptCommand::Release:
      Release(event.x, event.y);
      break;
    case ScriptCommand::Key:
      ++m_stats.toolEvents;
      m_session.KeyDown(event.key);
      // The key press may end the tool, for example when the tool takes it as a request to quit;
      // the key release is then neither sent nor counted.
      if (m_session.IsRunning()) {
        ++m_stats.toolEvents;
        m_session.KeyUp(event.key);
      }
      break;
    case ScriptCommand::Menu: {
      // Copied first because Press and Release below write the pointer members.
      const int x = m_pointerX;
      const int y = m_pointerY;
      Press(MouseButton::Right, x, y, {});
      if (m_session.IsRunning()) Release(x, y);
      if (!m_session.IsRunning()) break;
      // Read before the choice is made, so the warning lists the menu as it stood when the label
      // was looked up.
      const std::string entries = MenuLabels(m_session);
      ++m_stats.toolEvents;
      if (!m_session.ChooseMenuEntry(event.label)) {
        Warn(script, event,
             "the context menu has no entry \"" + event.label + "\"" +
                 (entries.empty() ? " (no menu opened)" : " (it has: " + entries + ")"));
      }
      break;
    }
    case ScriptCommand::Choose: {
      const std::string entries = MenuLabels(m_session);
      if (m_session.ChooseMenuEntry(event.label)) {
        ++m_stats.toolEvents;
      } else {
        Warn(script, event,
             "no open menu has an entry \"" + event.label + "\"" +
                 (entries.empty() ? " (no menu is open)" : " (it has: " + entries + ")"));
      }
      break;
    }
    case ScriptCommand::Undo:
    case ScriptCommand::Redo: {
      const bool undo = event.command == ScriptCommand::Undo;
      const char* name = undo ? "undo" : "redo";
      // An open stroke becomes a step of the history at its release, so an undo now would reach
      // past it to an earlier step.
      if (m_bracket.Held()) {
        Warn(script, event, std::string(name) + " while the left button is held is ignored");
        break;
      }
      if (undo ? m_history->Undo(&m_session) : m_history->Redo(&m_session)) {
        ++(undo ? m_stats.undos : m_stats.redos);
      } else {
        Warn(script, event, std::string("nothing to ") + name);
      }
      break;
    }
    case ScriptCommand::Enter:
      // Plays while the tool is stopped as well, since it hands the tool no event at this point.
      m_session.RequireMouseEnter();
      break;
    case ScriptCommand::Start:
      StartTool(script, event);
      break;
    case ScriptCommand::End:
      if (!m_session.IsRunning()) {
        Warn(script, event, "end: the tool is not running");
        break;
      }
      // Closes the stroke while the tool is still running, so the bracket has let go of its
      // snapshot before the session ends.
      EndOpenStroke();
      m_session.End();
      break;
    case ScriptCommand::Size:
      // The size line that set the script's opening size is played here too. The remembered
      // pointer position is not adjusted to the new size.
      m_session.Camera().Resize(event.width, event.height);
      if (m_observer.afterViewChange) m_observer.afterViewChange();
      break;
    case ScriptCommand::Camera:
      m_session.Camera().SetPose(event.pose);
      if (m_observer.afterViewChange) m_observer.afterViewChange();
      break;
    case ScriptCommand::Stroke: {
      Move(event.x, event.y);
      if (!m_session.IsRunning()) break;
      Press(MouseButton::Left, event.x, event.y, event.modifiers);
      const double dx = event.endX - event.x;
      const double dy = event.endY - event.y;
      // Steps count from 1 because the press already covers the start, and the last one has t
      // equal to 1 and lands exactly on the end point. From x 10 to 20 in 4 steps the drags go to
      // 13, 15, 18 and 20, as lround rounds halves away from zero. The whole stroke is 7 tool
      // events: move, press, four drags and release.
      for (int step = 1; step <= event.steps && m_session.IsRunning(); ++step) {
        const double t = static_cast<double>(step) / event.steps;
        Drag(event.x + static_cast<int>(std::lround(dx * t)), event.y + static_cast<int>(std::lround(dy * t)),
             event.modifiers);
      }
      if (m_session.IsRunning()) Release(event.endX, event.endY);
      break;
    }
    case ScriptCommand::View:
      m_session.Camera().SetOrbit(event.azimuth, event.elevation);
      if (m_observer.afterViewChange) m_observer.afterViewChange();
      break;
  }
}

void ScriptPlayer::Move(int x, int y) {
  m_pointerX = x;
  m_pointerY = y;
  ++m_stats.toolEvents;
  // Failed calls leave no timing, so they do not distort the figures.
  if (m_session.MouseMove(x, y).Succeeded()) m_stats.moveSeconds.push_back(m_session.LastCallSeconds());
  if (m_observer.afterMove && m_session.IsRunning()) m_observer.afterMove();
}

void ScriptPlayer::Press(MouseButton button, int x, int y, Modifiers modifiers) {
  m_pointerX = x;
  m_pointerY = y;
  ++m_stats.toolEvents;
  // The bracket hears of the press before the tool does, so the stroke is opened before the tool
  // can change anything.
  m_bracket.Press(button, modifiers);
  // A dab the tool failed to apply is no dab.
  const bool dabs = StrokeBracket::Dabs(button, modifiers) && m_session.IsRunning();
  if (m_session.MouseDown(button, x, y, modifiers).Succeeded() && dabs) ++m_stats.dabs;
}

void ScriptPlayer::Drag(int x, int y, Modifiers modifiers) {
  m_pointerX = x;
  m_pointerY = y;
  ++m_stats.toolEvents;
  // Decided before the call, because the drag itself may end the tool. Drags that are not plain
  // dabs still reach the tool but add neither a dab nor a timing.
  const bool plainDab = m_bracket.DragDabs(modifiers) && m_session.IsRunning();
  const XSI::CStatus status = m_session.MouseDrag(x, y, modifiers);
  if (plainDab && status.Succeeded()) {
    ++m_stats.dabs;
    m_stats.dragSeconds.push_back(m_session.LastCallSeconds());
  }
}

void ScriptPlayer::Release(int x, int y) {
  m_pointerX = x;
  m_pointerY = y;
  ++m_stats.toolEvents;
  // The reverse of the order in Press: the tool handles the release first, so whatever it does
  // there still falls inside the stroke that the bracket then closes.
  m_session.MouseUp(x, y);
  m_bracket.Release();
}

}  // namespace runtime
