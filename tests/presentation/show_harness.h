// Runs the show on the simulated host and records its course: every timer tick and click
// with the state around it, every call made to a filter graph, every click sound.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "forms/application.h"
#include "host/sim/sim_host.h"
#include "presentation/video.h"

namespace show_test {

/// What a person could see and hear at one moment, with the window state.
struct Snapshot {
  double t = 0;
  std::string event;  ///< "Öppna", "Stäng", "Art", "playTimer", "click", "blip", "unload", ...
  bool after = false; ///< Taken when the handler returned (else when it was entered).
  float leftDoor = 0, rightDoor = 0;
  float leftTop = 0, rightTop = 0;
  bool leftVisible = true, rightVisible = true;
  presentation::Long fallingX = 0, risingX = 0;
  int frame = -1;  ///< Index of the Store picture that Arena shows; -1 the title card.
  float buttonLeft = 0, buttonTop = 0;
  presentation::Boolean closingDone = 0, playing = 0;
  bool playTimerOn = false, öppnaOn = false, artOn = false, stängOn = false;
  std::string tune;  ///< File name of CurrentTune.
};

/// One call made to a filter graph.
struct GraphCall {
  double t = 0;
  int graph = 0;      ///< 1 for the first graph created, 2 for the next, ...
  std::string call;   ///< "create", "render", "run", "stop", "duration", "position", "release"
  std::string file;   ///< For "render": the file name.
  bool ok = true;
  std::string handler;  ///< The innermost traced handler running at the call ("" outside any).
};

/// One call of the click sound.
struct BlipCall {
  double t = 0;
  std::string path;     ///< The text the routine received (bytes).
  double seconds = 0;   ///< Virtual time the call took: the sound's length.
};

/// What goes wrong with the graphs made while `failFrom` <= t < `failUntil`: a step of their
/// building fails, or every call of theirs named here fails, or every such read gives NaN.
enum class FailStep {
  None, Create, PositionQuery, AudioQuery, Render, Run,
  Stop, Duration, Position, NanDuration, NanPosition
};

struct Config {
  std::optional<double> firstTune = 57.0;   ///< Length in seconds; nothing: file missing.
  std::optional<double> secondTune = 30.0;
  bool blip = true;                          ///< blip.wav present.
  double timeOfDay = 12 * 3600.0;            ///< Clock reading at the start.
  double limit = 400;                        ///< Virtual seconds before the run is stopped.
  FailStep fail = FailStep::None;
  double failFrom = 0, failUntil = 1e9;
  std::string folderName = {};               ///< The program folder's name; empty: any.
};

class ShowRun {
 public:
  explicit ShowRun(Config config);
  ~ShowRun();

  host::sim::SimHost host;
  forms::Application app{host};
  std::unique_ptr<presentation::Video> video;

  /// Runs the show to its end (or the time limit). Returns the exit status.
  int run();

  std::vector<Snapshot> trace;
  std::vector<GraphCall> graphCalls;
  std::vector<BlipCall> blipCalls;
  int status = -1;
  double endTime = -1;
  bool stoppedByLimit = false;

  Snapshot snap(const std::string& event, bool after) const;
  /// Snapshots of `event` taken after its handler returned (entered, if `after` is false).
  std::vector<Snapshot> of(const std::string& event, bool after = true) const;
  std::vector<GraphCall> calls(const std::string& call) const;
  /// Clicks the exit button (its middle) at `t`.
  void clickButton(double t) { host.scheduleClick(t, 195, 195); }
  /// The innermost traced handler running now ("" outside any).
  std::string runningHandler() const { return running_.empty() ? "" : running_.back(); }
  /// Runs `check` on the window's thread at `t`.
  void at(double t, std::function<void()> check) { host.scheduleProbe(t, std::move(check)); }

  Config config;

 private:
  void wrap(std::function<void()>& handler, const std::string& name);
  forms::ClassRegistry::Factory realFactory_;
  void* realBlip_ = nullptr;
  std::vector<std::string> running_;
};

}  // namespace show_test
