// The real sculpting window under an X server, driven by xdotool as a person drives it: hover,
// stroke, choose Smooth from the tool's menu, stroke again, undo, save, quit; then the saved mesh
// and the recorded session replayed by the runner. Run under xvfb-run.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mesh_generators.h"
#include "obj_io.h"
#include "recovery_file.h"
#include "view_camera.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
// Polling the program's output: often enough to add little to the run, and a bound that only
// stops a hung window from hanging the suite (no figure of speed is judged here).
constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr auto kGiveUpAfter = std::chrono::seconds(120);

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The window program as a child process with its output in files.
class WindowProcess {
 public:
  WindowProcess(const std::vector<std::string>& args, const fs::path& dir) : m_out(dir / "view_out.txt") {
    const fs::path err = dir / "view_err.txt";
    // Autosaves go to the test's folder, never the user's state folder.
    setenv("XDG_STATE_HOME", fs::absolute(dir).c_str(), 1);
    m_pid = fork();
    if (m_pid == 0) {
      const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || error < 0 || chdir(dir.c_str()) != 0) _exit(127);
      dup2(out, 1);
      dup2(error, 2);
      std::vector<char*> argv;
      std::string program = DABWRIGHT_VIEW_PATH;
      argv.push_back(program.data());
      std::vector<std::string> copies = args;
      for (std::string& arg : copies) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    m_err = err;
  }
  ~WindowProcess() {
    if (m_pid > 0 && !m_exited) {
      kill(m_pid, SIGKILL);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  bool Started() const { return m_pid > 0; }
  void Signal(int signal) const { kill(m_pid, signal); }
  // Ends the program at once, as a crash or `kill -9` would; the signal's number.
  int Kill() {
    if (m_pid <= 0 || Exited()) return -1;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_exited = true;
    m_status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    return m_status;
  }

  std::string Output() const { return ReadFile(m_out); }
  std::string Errors() const { return ReadFile(m_err); }

  // Polls the output until a line matches; the match, or nothing when the program ended first
  // (or never printed it).
  std::optional<std::smatch> WaitForLine(const std::string& pattern) {
    const std::regex expression(pattern);
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (std::chrono::steady_clock::now() < giveUp) {
      m_text = Output();
      std::smatch match;
      if (std::regex_search(m_text, match, expression)) return match;
      if (Exited()) return std::nullopt;
      std::this_thread::sleep_for(kPollInterval);
    }
    return std::nullopt;
  }

  // Polls until the program exits; its exit status, or -1 when it did not end.
  int WaitForExit() {
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (std::chrono::steady_clock::now() < giveUp) {
      if (Exited()) return m_status;
      std::this_thread::sleep_for(kPollInterval);
    }
    return -1;
  }

 private:
  bool Exited() {
    if (m_exited) return true;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_exited = true;
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return m_exited;
  }

  fs::path m_out;
  fs::path m_err;
  pid_t m_pid = -1;
  bool m_exited = false;
  int m_status = -1;
  std::string m_text;
};

int RunCommand(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class ViewWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display: run this test under xvfb-run";
    std::string pattern = (fs::path(testing::TempDir()) / "dabwright_view_window_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  // One xdotool run of the given commands, addressed to the window.
  void Xdotool(const std::string& commands) {
    ASSERT_EQ(RunCommand(Quote(XDOTOOL_PATH) + " " + commands), 0) << commands;
  }
  std::string Drag(int x0, int y0, int x1, int y1, int steps) const {
    std::string commands = MoveTo(x0, y0) + " mousedown 1";
    for (int i = 1; i <= steps; ++i)
      commands += " " + MoveTo(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    return commands + " mouseup 1";
  }
  std::string MoveTo(int x, int y) const {
    return "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y);
  }

  // Where the window's picture shows the brush overlay (its pure red and blue rings and points):
  // the centre of those pixels, once there are some; polled, since the frame is drawn just after
  // the events it shows, up to a bound that only a broken window reaches.
  std::optional<std::pair<double, double>> OverlayCentre() {
    const fs::path shot = dir / "shot.ppm";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
      if (RunCommand("xwd -silent -id " + window + " | convert xwd:- ppm:" + Quote(shot.string())) != 0)
        break;
      const std::string ppm = ReadFile(shot);
      // P6, width, height, maximum; comment lines (the window's title) may come between.
      std::vector<long> fields;
      std::size_t at = 2;
      while (ppm.compare(0, 2, "P6") == 0 && fields.size() < 3 && at < ppm.size()) {
        if (ppm[at] == '#') {
          at = ppm.find('\n', at);
        } else if (std::isdigit(static_cast<unsigned char>(ppm[at]))) {
          std::size_t used = 0;
          fields.push_back(std::stol(ppm.substr(at, 12), &used));
          at += used;
          continue;
        }
        if (at != std::string::npos) ++at;
      }
      const long width = fields.size() == 3 ? fields[0] : 0;
      const long height = fields.size() == 3 ? fields[1] : 0;
      // One white-space byte ends the header.
      if (fields.size() == 3 && fields[2] == 255 &&
          ppm.size() >= at + 1 + static_cast<std::size_t>(width * height * 3)) {
        const auto* pixels = reinterpret_cast<const unsigned char*>(ppm.data()) + at + 1;
        double sumX = 0.0;
        double sumY = 0.0;
        int count = 0;
        for (long y = 0; y < height; ++y) {
          for (long x = 0; x < width; ++x) {
            const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
            const bool red = p[0] > 200 && p[1] < 60 && p[2] < 60;
            const bool blue = p[2] > 200 && p[0] < 60 && p[1] < 60;
            if (!red && !blue) continue;
            sumX += x;
            sumY += y;
            ++count;
          }
        }
        if (count > 50) return std::make_pair(sumX / count, sumY / count);
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return std::nullopt;
  }

  fs::path dir;
  std::string window;
};

TEST_F(ViewWindowTest, SculptsUndoesSavesAndRecordsUnderARealMouse) {
  const fs::path mesh = dir / "ball.obj";
  scene::WriteObj(*scene::MakeIcosphere(10.0, 5), mesh.string());
  const std::vector<scene::Vec3> original = scene::ReadObj(mesh.string())->Positions();

  WindowProcess view({"--mesh", mesh.string(), "--plugin", DABWRIGHT_PLUGIN_PATH, "--size",
                      std::to_string(kWidth) + "x" + std::to_string(kHeight), "--out", "saved.obj",
                      "--record", "session.txt", "--verbose"},
                     dir);
  ASSERT_TRUE(view.Started());
  const auto ready = view.WaitForLine("dabwright-view: ready, window (0x[0-9a-f]+) (\\d+)x(\\d+)");
  ASSERT_TRUE(ready) << view.Output() << view.Errors();
  window = (*ready)[1];
  ASSERT_EQ((*ready)[2], std::to_string(kWidth));
  ASSERT_EQ((*ready)[3], std::to_string(kHeight));

  // Hover, then a Push stroke across the left of the ball.
  Xdotool(MoveTo(180, 300));
  Xdotool(Drag(170, 300, 290, 300, 16));
  ASSERT_TRUE(view.WaitForLine("stroke 1 kept for undo")) << view.Output() << view.Errors();

  // The tool's menu at the pointer; choose Smooth where the window drew it.
  Xdotool(MoveTo(520, 260) + " click 3");
  const auto menu = view.WaitForLine("context menu: Push at \\d+,\\d+; Smooth at (\\d+),(\\d+)");
  ASSERT_TRUE(menu) << view.Output() << view.Errors();
  Xdotool(MoveTo(std::stoi((*menu)[1]), std::stoi((*menu)[2])) + " click 1");
  ASSERT_TRUE(view.WaitForLine("context menu: chose Smooth")) << view.Output();

  // A Smooth stroke across the right of the ball, then undo it.
  Xdotool(Drag(510, 320, 590, 280, 16));
  ASSERT_TRUE(view.WaitForLine("stroke 2 kept for undo")) << view.Output() << view.Errors();
  Xdotool("key ctrl+z");
  ASSERT_TRUE(view.WaitForLine("undo \\(1 left, 1 to redo\\)")) << view.Output();

  // An orbit that leaves the pointer still over the ball: the brush is drawn where it rests.
  Xdotool(MoveTo(330, 330) + " keydown alt mousedown 1 " + MoveTo(360, 320) + " " + MoveTo(400, 310) +
          " mouseup 1 keyup alt");
  Xdotool("key Tab");  // the tool logs it, after the orbit's events
  ASSERT_TRUE(view.WaitForLine("Tab shortcut key pressed")) << view.Output();
  const auto overlay = OverlayCentre();
  ASSERT_TRUE(overlay) << "no brush overlay drawn after the orbit";
  // Part of the rings is hidden behind the curved surface: their centre shows within some pixels.
  EXPECT_NEAR(overlay->first, 400, 30);
  EXPECT_NEAR(overlay->second, 310, 30);

  Xdotool("key ctrl+s");
  ASSERT_TRUE(view.WaitForLine("saved saved.obj")) << view.Output() << view.Errors();
  Xdotool("key ctrl+q");
  ASSERT_EQ(view.WaitForExit(), 0) << view.Output() << view.Errors();
  EXPECT_THAT(view.Output(), testing::HasSubstr("wrote the session script session.txt"));

  // The saved mesh holds the first stroke (left half of the view) and nothing of the second.
  const std::vector<scene::Vec3> saved = scene::ReadObj((dir / "saved.obj").string())->Positions();
  ASSERT_EQ(saved.size(), original.size());
  runtime::ViewCamera camera(runtime::ViewCameraOptions{kWidth, kHeight, 40.0});
  camera.Frame({0, 0, 0}, 10.0);
  std::size_t moved = 0;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i] == original[i]) continue;
    ++moved;
    double x = 0.0;
    double y = 0.0;
    ASSERT_TRUE(camera.Project(original[i], x, y));
    EXPECT_LT(x, kWidth / 2.0) << "point " << i << " moved on the right, where only the undone stroke went";
  }
  EXPECT_GT(moved, 20u);

  // The runner replaying the recorded session writes the same positions, bit for bit.
  ASSERT_EQ(RunCommand("cd " + Quote(dir.string()) + " && " + Quote(DABWRIGHT_APP_PATH) +
                       " --mesh ball.obj --plugin " + Quote(DABWRIGHT_PLUGIN_PATH) +
                       " --script session.txt --out replayed.obj >runner_out.txt 2>&1"),
            0)
      << ReadFile(dir / "runner_out.txt");
  const std::vector<scene::Vec3> replayed = scene::ReadObj((dir / "replayed.obj").string())->Positions();
  ASSERT_EQ(replayed.size(), saved.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < saved.size(); ++i) differing += replayed[i] == saved[i] ? 0 : 1;
  EXPECT_EQ(differing, 0u) << ReadFile(dir / "session.txt").substr(0, 2000);
}

// Blocks until bytes are written to a file in dir whose name starts with prefix; false when none
// is within the give-up time.
bool WaitForWriteTo(const fs::path& dir, const std::string& prefix) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_MODIFY) < 0) return false;
  const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
  bool seen = false;
  alignas(inotify_event) char buffer[4096];
  while (!seen && std::chrono::steady_clock::now() < giveUp) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 1000) != 1) continue;
    const ssize_t n = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) seen = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  return seen;
}

TEST_F(ViewWindowTest, ASignalWhileItSavesLeavesNoTemporaryFile) {
  // Large enough that the save is still going when the signal that follows its first bytes lands.
  const fs::path mesh = dir / "large.obj";
  scene::WriteObj(*scene::MakeQuadGrid(700, 700, 0.03), mesh.string());
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    bool landed = false;
    // On a very busy machine the save may finish before the signal arrives: then try again.
    for (int attempt = 0; attempt < 3 && !landed; ++attempt) {
      // The output of an earlier attempt is not taken for this one's.
      for (const char* name : {"saved.obj", "view_out.txt", "view_err.txt"}) fs::remove(dir / name);
      WindowProcess view({"--mesh", mesh.string(), "--plugin", DABWRIGHT_PLUGIN_PATH, "--size", "640x480",
                          "--out", "saved.obj", "--verbose"},
                         dir);
      ASSERT_TRUE(view.Started());
      const auto ready = view.WaitForLine("dabwright-view: ready, window (0x[0-9a-f]+) ");
      ASSERT_TRUE(ready) << view.Output() << view.Errors();
      window = (*ready)[1];
      // A stroke, so that there is something to save.
      Xdotool(MoveTo(320, 240));
      Xdotool(Drag(300, 240, 340, 240, 4));
      ASSERT_TRUE(view.WaitForLine("stroke 1 kept for undo")) << view.Output() << view.Errors();
      std::thread save([&] { Xdotool("key ctrl+s"); });
      const bool writing = WaitForWriteTo(dir, ".saved.obj.tmp");
      save.join();
      ASSERT_TRUE(writing) << view.Output() << view.Errors();
      view.Signal(signal);
      const int status = view.WaitForExit();
      if (status == 0 || fs::exists(dir / "saved.obj")) continue;  // the save finished first
      landed = true;
      EXPECT_EQ(status, 128 + signal) << "the window ends as the signal ends it";
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"large.obj", "view_err.txt", "view_out.txt"}));
    }
    EXPECT_TRUE(landed) << "every save finished before the signal";
  }
}

TEST_F(ViewWindowTest, AKilledWindowLeavesItsSessionAndItsAutosaveToComeBackTo) {
  const fs::path mesh = dir / "ball.obj";
  scene::WriteObj(*scene::MakeIcosphere(10.0, 5), mesh.string());
  WindowProcess view({"--mesh", mesh.string(), "--plugin", DABWRIGHT_PLUGIN_PATH, "--size",
                      std::to_string(kWidth) + "x" + std::to_string(kHeight), "--out", "saved.obj",
                      "--record", "session.txt", "--verbose"},
                     dir);
  ASSERT_TRUE(view.Started());
  const auto ready = view.WaitForLine("dabwright-view: ready, window (0x[0-9a-f]+)");
  ASSERT_TRUE(ready) << view.Output() << view.Errors();
  window = (*ready)[1];

  // The File menu opened and closed with Escape leaves the next stroke to the tool.
  Xdotool(MoveTo(20, 10) + " click 1");
  Xdotool("key Escape");
  Xdotool(Drag(200, 300, 300, 300, 12));
  ASSERT_TRUE(view.WaitForLine("stroke 1 kept for undo")) << view.Output() << view.Errors();
  Xdotool("key ctrl+s");
  ASSERT_TRUE(view.WaitForLine("saved saved.obj")) << view.Output() << view.Errors();
  // Another stroke, left long enough for the autosave; then one held when the window dies.
  Xdotool(Drag(450, 250, 550, 330, 12));
  ASSERT_TRUE(view.WaitForLine("stroke 2 kept for undo")) << view.Output() << view.Errors();
  const auto autosaving = view.WaitForLine("autosaving the unsaved changes to (.*\\.recovery)");
  ASSERT_TRUE(autosaving) << view.Output();
  const std::string recovery = (*autosaving)[1];
  // Written on the window's writer thread: here once it is whole.
  for (auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
       !runtime::ReadRecoveryHeader(recovery) && std::chrono::steady_clock::now() < giveUp;) {
    std::this_thread::sleep_for(kPollInterval);
  }
  Xdotool(MoveTo(400, 400) + " mousedown 1 " + MoveTo(420, 400) + " " + MoveTo(440, 400));
  EXPECT_EQ(view.Kill(), SIGKILL);
  Xdotool("mouseup 1");

  // The recording replays to the shape after the last whole stroke, which the autosave holds.
  ASSERT_EQ(RunCommand("cd " + Quote(dir.string()) + " && " + Quote(DABWRIGHT_APP_PATH) +
                       " --mesh ball.obj --plugin " + Quote(DABWRIGHT_PLUGIN_PATH) +
                       " --script session.txt --out replayed.obj >runner_out.txt 2>&1"),
            0)
      << ReadFile(dir / "runner_out.txt");
  const std::vector<scene::Vec3> replayed = scene::ReadObj((dir / "replayed.obj").string())->Positions();
  ASSERT_TRUE(fs::exists(recovery)) << recovery;
  EXPECT_TRUE(runtime::ReadRecoveryPositions(recovery) == replayed);
  EXPECT_FALSE(scene::ReadObj((dir / "saved.obj").string())->Positions() == replayed);

  // The next start offers the autosave back.
  WindowProcess again({"--mesh", mesh.string(), "--plugin", DABWRIGHT_PLUGIN_PATH, "--size",
                       std::to_string(kWidth) + "x" + std::to_string(kHeight)},
                      dir);
  ASSERT_TRUE(again.WaitForLine("unsaved work on ball from .* was kept in"))
      << again.Output() << again.Errors();
  ASSERT_TRUE(again.WaitForLine("dabwright-view: ready")) << again.Output() << again.Errors();
  Xdotool("key ctrl+q");
  EXPECT_EQ(again.WaitForExit(), 0) << again.Output() << again.Errors();
}

}  // namespace
