// A host that runs in virtual time, for tests.
//
// Time moves only when the program waits (`waitUntil`): a pump's nap of 1 ms, the message
// loop's wait for the next timer, a blocking sound. Input is scripted at virtual times. The
// null audio output consumes samples as virtual time passes, without producing any. The last
// presented frame is kept for tests to read. The program folder is a fresh temporary folder
// (or a folder of a given name inside one), removed with the host.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/mixer.h"
#include "host/termination.h"

namespace host::sim {

/// Thrown by the simulated host when a test's virtual time limit passes, or when the program
/// would wait forever (no deadline and no scripted input): the test fails instead of hanging.
class SimulationStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SimHost final : public Host {
 public:
  /// `startOfDay`: the seconds-since-midnight clock's reading at virtual time 0.
  /// `folderName`: when given, the program folder has this name (any bytes but '/' and NUL).
  explicit SimHost(double startOfDay = 12 * 3600.0, const std::string& folderName = {});
  ~SimHost() override;

  // --- Host ----------------------------------------------------------------------------------
  void openWindow(const WindowOptions& options) override;
  void showWindow() override;
  void present(const std::uint32_t* argb, int width, int height) override;
  void closeWindow() override;
  void showTooltip(std::string_view utf8Text, int x, int y) override;
  void hideTooltip() override;
  std::optional<InputEvent> pollEvent() override;
  double monotonicSeconds() override { return now_; }
  double secondsSinceMidnight() override;
  void waitUntil(double monotonicDeadline) override;
  void sleep(double seconds) override;
  /// Naps cost nothing in virtual time: 1 ms steps keep every wait's end exact to 1 ms.
  double idleNap() const override { return 0.001; }
  bool terminationRequested() override { return terminationAt_ && now_ >= *terminationAt_; }
  Mixer& mixer() override { return mixer_; }
  std::string programFolder() override { return folder_.string(); }
  void showMessage(std::string_view title, std::string_view text) override;

  // --- scripting -----------------------------------------------------------------------------
  /// Input at virtual time `at` (seconds). Events at equal times keep their order.
  void schedule(double at, InputEvent event);
  /// A left press and release at client point (x, y), at `at`.
  void scheduleClick(double at, int x, int y);
  void scheduleCloseRequest(double at);
  /// The system asks the process to end at `at` (as SIGTERM does the real host): from then on
  /// terminationRequested() is true, and a wait for input ends at that moment. A program that
  /// still waits kTerminationGrace later gets SimulationStopped (the real host's watchdog would
  /// end it then).
  void scheduleTermination(double at);
  static constexpr double kTerminationGrace = host::kTerminationGrace;
  /// Makes the next openWindow throw std::runtime_error with `why` (a window that cannot be
  /// made).
  void failWindowSetUp(std::string why) { windowFailure_ = std::move(why); }
  /// Runs `action` on the window's thread the first time the program waits at or after `at`
  /// (for instance to take a snapshot of what a test wants to see at that moment).
  void scheduleProbe(double at, std::function<void()> action);
  /// Sets the seconds-since-midnight clock to read `seconds` now; it runs on from there
  /// (wrapping at 86400).
  void setTimeOfDay(double seconds);
  /// Virtual time after which waiting throws SimulationStopped.
  void setTimeLimit(double seconds) { limit_ = seconds; }

  // --- observation ---------------------------------------------------------------------------
  bool windowOpen() const { return open_; }
  bool windowShown() const { return shown_; }
  const WindowOptions& windowOptions() const { return options_; }
  /// The last presented frame (empty before the first `present`).
  const Bitmap& frame() const { return frame_; }
  int presentCount() const { return presents_; }
  std::optional<std::string> tooltip() const { return tooltip_; }
  /// Messages shown with `showMessage`, as "title: text".
  const std::vector<std::string>& messages() const { return messages_; }
  std::filesystem::path folder() const { return folder_; }

 private:
  struct Scripted {
    double at;
    std::optional<InputEvent> event;
    std::function<void()> probe;
  };
  /// Puts `entry` into the script after every entry of the same or an earlier time.
  void insert(Scripted entry);
  void advanceTo(double t);
  /// Moves virtual time to `deadline`, or to the next scripted entry if that is sooner.
  void advanceTowards(double deadline);
  /// Moves scripted input whose time has come to the waiting queue and runs due probes.
  void runDueScript();

  double now_ = 0.0;
  double dayOffset_;  // seconds-since-midnight at virtual time 0
  double limit_ = 3600.0;
  double audioDebt_ = 0.0;  // fraction of a frame not yet consumed
  Mixer mixer_;
  WindowOptions options_;
  std::optional<Bitmap> icon_;
  bool open_ = false;
  bool shown_ = false;
  Bitmap frame_;
  int presents_ = 0;
  std::optional<std::string> tooltip_;
  std::vector<std::string> messages_;
  std::deque<InputEvent> ready_;
  std::vector<Scripted> script_;  // kept sorted by time, stable
  std::filesystem::path root_;    // the temporary folder, removed with the host
  std::filesystem::path folder_;  // the program folder: root_ or a folder inside it
  std::optional<double> terminationAt_;
  std::optional<std::string> windowFailure_;
};

}  // namespace host::sim
