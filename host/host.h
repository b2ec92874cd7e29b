// The one narrow interface between the program and the machine.
//
// Everything above this folder (forms, media, sound, presentation) talks to the machine only
// through `Host`: a window and its pixels, input, clocks, the audio output, the program's folder
// and a message box. `host/sdl` is the real implementation; `host/sim` runs in virtual time for
// tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace host {

class Mixer;

/// A picture decoded to 32-bit ARGB (0xAARRGGBB), rows top to bottom, no padding.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  /// Every pixel has alpha 255 (the decoder says so; drawing can then copy whole rows).
  bool opaque = false;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct InputEvent {
  enum class Kind { MouseMove, MouseDown, MouseUp, MouseLeave, CloseRequest };
  enum class Button { None, Left, Middle, Right };
  Kind kind = Kind::MouseMove;
  Button button = Button::None;
  int x = 0;  ///< Client pixels of the main window.
  int y = 0;
};

/// How the main window is made. The window starts hidden; `showWindow` shows it.
struct WindowOptions {
  int width = 0;
  int height = 0;
  std::string title;                 ///< UTF-8; may be empty.
  const Bitmap* icon = nullptr;      ///< ARGB with alpha; may be null.
  bool borderless = true;
  bool centred = true;
  bool skipTaskbar = true;
};

class Host {
 public:
  virtual ~Host() = default;

  // --- window --------------------------------------------------------------------------------
  virtual void openWindow(const WindowOptions& options) = 0;
  virtual void showWindow() = 0;
  /// Shows a width x height ARGB buffer as the window's whole client area.
  virtual void present(const std::uint32_t* argb, int width, int height) = 0;
  virtual void closeWindow() = 0;
  /// Shows a small tooltip window with `text` near client point (x, y); replaces any other.
  virtual void showTooltip(std::string_view utf8Text, int x, int y) = 0;
  virtual void hideTooltip() = 0;

  // --- input ---------------------------------------------------------------------------------
  /// The next waiting input event, or nothing; never waits.
  virtual std::optional<InputEvent> pollEvent() = 0;

  // --- time ----------------------------------------------------------------------------------
  /// Seconds on a clock that only rises; the origin is arbitrary.
  virtual double monotonicSeconds() = 0;
  /// Local time of day in seconds since midnight, with a fraction: 0 <= t < 86400.
  virtual double secondsSinceMidnight() = 0;
  /// Gives up the processor until `monotonicDeadline` or until input arrives, whichever is
  /// first. Returns at once when the deadline has passed, and once termination is requested.
  virtual void waitUntil(double monotonicDeadline) = 0;
  /// The longest an idle message pump may nap before it looks again. Every wake-up costs the
  /// processor a little, so the real host naps a few milliseconds; input and due timers end a
  /// nap early either way.
  virtual double idleNap() const { return 0.016; }
  /// Blocks the calling thread for `seconds` without handling anything (a synchronous sound).
  virtual void sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }

  // --- the process -------------------------------------------------------------------------
  /// True once the system has asked the process to end (SIGTERM, SIGINT, SIGHUP on the real
  /// host). The
  /// run time then unloads its window at its next look, and a blocking sound stops early; the
  /// real host also ends the process itself shortly after, should that not be done in time.
  virtual bool terminationRequested() { return false; }

  // --- sound ---------------------------------------------------------------------------------
  /// The one audio output; every source plays through it.
  virtual Mixer& mixer() = 0;

  // --- system --------------------------------------------------------------------------------
  /// Full path of the folder that holds the program, without a final separator, under which
  /// the files of that folder open. It may be a name the host keeps bound to the folder (the
  /// real host's /proc/self/fd/N, when the folder lies too deep for its path to open files);
  /// never the working folder. When the folder cannot be known, a name under which nothing
  /// opens.
  virtual std::string programFolder() = 0;
  /// Shows a modal message box (the real host) and returns when it is dismissed.
  virtual void showMessage(std::string_view title, std::string_view text) = 0;
};

}  // namespace host
