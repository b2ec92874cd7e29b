// End-to-end test support: a private X server, programs run on it, and the X tools that look at
// and drive their windows.
//
// Every XvfbSession starts its own Xvfb on a free display (1024 x 768 x 24, no window manager),
// so tests may run in parallel. Programs started with `launch` see that display, SDL's dummy
// audio driver and a working folder of the test's choice; their standard output is read line
// by line. Windows are found, inspected and driven with xdotool, xprop, xwininfo and xwd.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace e2e {

using WindowId = unsigned long;

/// A program started by XvfbSession::launch. Destroying it kills the program if it still runs.
class Program {
 public:
  Program(pid_t pid, int stdoutFd);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  /// The next line of standard output without its '\n'; nothing when no whole line came within
  /// `timeoutSeconds` or the output ended.
  std::optional<std::string> readLine(double timeoutSeconds);
  /// Everything the program writes until it closes its output (including what readLine has
  /// not taken yet); nothing if the output is still open after `timeoutSeconds`.
  std::optional<std::string> readToEnd(double timeoutSeconds);
  /// Waits for the program to end: its exit code, or 128 + the signal that ended it; nothing if
  /// it still runs after `timeoutSeconds`. Output that arrives meanwhile stays readable.
  std::optional<int> wait(double timeoutSeconds);
  /// Ends the program with SIGKILL (if it still runs) and collects it.
  void kill();

 private:
  bool readSome(int timeoutMs);  // false once the output has ended

  pid_t pid_;
  int fd_;
  std::string buffer_;
  std::optional<int> status_;
};

struct LaunchOptions {
  std::string program{};              ///< Path of the executable.
  std::vector<std::string> args{};
  std::filesystem::path workingFolder{};  ///< Empty: the test's own.
  std::string audioDriver = "dummy";  ///< SDL_AUDIODRIVER; empty leaves it as the test has it.
  std::vector<std::pair<std::string, std::string>> environment{};  ///< Added or replaced.
  bool stderrToStdout = false;  ///< Standard error is read with standard output.
};

/// A window's outer rectangle in root (screen) coordinates.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XvfbSession {
 public:
  static constexpr int kScreenWidth = 1024;
  static constexpr int kScreenHeight = 768;

  /// The X tools that are missing (Xvfb, xdotool, xprop, xwininfo, xwd, convert), or empty.
  static std::vector<std::string> missingTools();

  /// Starts Xvfb; throws std::runtime_error when it does not come up.
  XvfbSession();
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  /// ":N"
  const std::string& display() const { return display_; }

  std::unique_ptr<Program> launch(const LaunchOptions& options);

  /// Runs a command on this display and returns its standard output, or nothing when it fails
  /// or takes longer than `timeoutSeconds`.
  std::optional<std::string> run(const std::vector<std::string>& argv, double timeoutSeconds = 10);

  /// The first mapped window of the process (by _NET_WM_PID) or with exactly this title,
  /// waiting up to `timeoutSeconds` for it to appear.
  std::optional<WindowId> findWindow(pid_t pid, double timeoutSeconds = 10);
  std::optional<WindowId> findWindow(const std::string& title, double timeoutSeconds = 10);

  /// Every mapped window of the process now, in the X server's stacking order.
  std::vector<WindowId> windows(pid_t pid);

  std::optional<WindowGeometry> geometry(WindowId window);
  /// The atoms in the window's _NET_WM_STATE (empty when it has none).
  std::vector<std::string> netWmState(WindowId window);
  bool hasProperty(WindowId window, const std::string& property);

  /// Moves the pointer to client point (x, y) of the window.
  void moveMouse(WindowId window, int x, int y);
  /// Moves the pointer to client point (x, y) and presses and releases `button` (1 left,
  /// 2 middle, 3 right).
  void click(WindowId window, int x, int y, int button = 1);
  /// Asks the window to close as a window manager does: a WM_DELETE_WINDOW client message.
  void requestClose(WindowId window);

  /// The whole screen, as opaque ARGB.
  host::Bitmap screenshot();
  /// The window's outer rectangle cut from the screen (empty when the window is not found).
  host::Bitmap screenshot(WindowId window);
  /// The window's contents read straight from the server in this process: a few milliseconds
  /// where a screenshot takes tens, for states that last only a moment (empty on failure).
  host::Bitmap grab(WindowId window);

 private:
  std::optional<WindowId> search(const std::vector<std::string>& criteria, double timeoutSeconds);

  pid_t server_ = -1;
  std::string display_;
};

/// A test fixture with its own X server; skips the test when Xvfb or the X tools are missing.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  XvfbSession& session() { return *session_; }

 private:
  std::unique_ptr<XvfbSession> session_;
};

/// Parses a binary PPM (P6, maximum 255) into opaque ARGB; nothing when it is not one.
std::optional<host::Bitmap> parsePpm(const std::string& bytes);

/// "(x, y): 0xAARRGGBB, expected 0x..." for the first pixel that differs, or empty when equal.
std::string firstDifference(const host::Bitmap& actual, const host::Bitmap& expected);

}  // namespace e2e
