/*
 * Runs a host in virtual time for tests. The clock now_ moves only inside waitUntil and sleep, and
 * each move drains the mixer by the matching number of audio frames, carrying fractions of a frame
 * across moves. Scripted entries are kept sorted by time; once virtual time reaches one, it
 * becomes a ready input event or runs its probe, and pollEvent hands ready events out one at a
 * time. A scheduled termination cuts waits short at its time and stops the simulation if the
 * program still waits after the grace period. Window state, tooltip, the last frame and messages
 * are recorded for tests to read.
 */
#include "host/sim/sim_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace host::sim {

SimHost::SimHost(double startOfDay, const std::string& folderName) : dayOffset_(startOfDay) {
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the created
  // folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "tirvalune-sim-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  root_ = folder_ = pattern;
  if (!folderName.empty()) {
    folder_ = root_ / folderName;
    std::error_code ec;
    // create_directory also returns false when the folder already exists; the temporary root is
    // removed before throwing so nothing is left behind.
    if (!std::filesystem::create_directory(folder_, ec)) {
      std::filesystem::remove_all(root_, ec);
      throw std::runtime_error("cannot create the program folder");
    }
  }
}

SimHost::~SimHost() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void SimHost::openWindow(const WindowOptions& options) {
  // The failure is cleared as it is thrown, so only the next openWindow fails and later ones
  // succeed.
  if (windowFailure_) throw std::runtime_error(*std::exchange(windowFailure_, std::nullopt));
  options_ = options;
  if (options.icon) {
    // The icon is copied and options_ points at the copy, so windowOptions() stays valid after the
    // caller's bitmap is gone.
    icon_ = *options.icon;
    options_.icon = &*icon_;
  }
  open_ = true;
  shown_ = false;
}

void SimHost::showWindow() { shown_ = open_; }

void SimHost::present(const std::uint32_t* argb, int width, int height) {
  frame_.width = width;
  frame_.height = height;
  frame_.pixels.assign(argb, argb + static_cast<std::size_t>(width) * height);
  ++presents_;
}

void SimHost::closeWindow() {
  open_ = false;
  shown_ = false;
  tooltip_.reset();
}

void SimHost::showTooltip(std::string_view utf8Text, int, int) { tooltip_ = std::string(utf8Text); }
void SimHost::hideTooltip() { tooltip_.reset(); }

std::optional<InputEvent> SimHost::pollEvent() {
  runDueScript();
  if (ready_.empty()) return std::nullopt;
  InputEvent e = ready_.front();
  ready_.pop_front();
  return e;
}

double SimHost::secondsSinceMidnight() {
  // fmod keeps the sign of its first argument, so a negative sum such as -10 is wrapped to 86390.
  double t = std::fmod(dayOffset_ + now_, 86400.0);
  return t < 0 ? t + 86400.0 : t;
}

// For example, setTimeOfDay(0) at now_ = 5 stores -5, so the clock reads 0 now and counts up from
// there.
void SimHost::setTimeOfDay(double seconds) { dayOffset_ = seconds - now_; }

void SimHost::waitUntil(double deadline) {
  runDueScript();
  if (terminationAt_) {
    // Before the termination time a wait ends there; afterwards, until the grace ends,
    // advanceTowards caps the wait at the end of the grace.
    if (now_ < *terminationAt_) deadline = std::min(deadline, *terminationAt_);
    // The real host's watchdog ends a process that is still running by then.
    else if (now_ >= *terminationAt_ + kTerminationGrace)
      throw SimulationStopped("the program still runs " + std::to_string(kTerminationGrace) +
                              " s after the request to end");
  }
  advanceTowards(deadline);
  runDueScript();
}

void SimHost::sleep(double seconds) {
  // Scripted input that comes due meanwhile waits in the queue until the program polls.
  const double deadline = now_ + seconds;
  // advanceTowards stops early at each scripted entry: sleep(1) at 0 with a click at 0.3 moves to
  // 0.3, then to 1.
  while (now_ < deadline) {
    runDueScript();
    advanceTowards(deadline);
  }
  runDueScript();
}

void SimHost::advanceTowards(double deadline) {
  double target = deadline;
  if (!script_.empty()) target = std::min(target, script_.front().at);
  if (terminationAt_ && now_ < *terminationAt_ + kTerminationGrace)
    target = std::min(target, *terminationAt_ + kTerminationGrace);
  // An infinite deadline with nothing scheduled throws rather than hangs.
  if (!std::isfinite(target)) throw SimulationStopped("the program would wait forever");
  if (target > limit_)
    throw SimulationStopped("virtual time limit of " + std::to_string(limit_) + " s passed");
  if (target > now_) advanceTo(target);
}

void SimHost::advanceTo(double t) {
  // For example, 1.5 frames' worth consumes 1 frame and carries 0.5, which the next move adds
  // back.
  double frames = (t - now_) * Mixer::kSampleRate + audioDebt_;
  auto whole = static_cast<long long>(std::floor(frames));
  audioDebt_ = frames - static_cast<double>(whole);
  now_ = t;
  // The null output: sources advance as if heard, in device-sized blocks.
  constexpr long long kBlock = 1024;
  while (whole > 0) {
    int n = static_cast<int>(std::min(whole, kBlock));
    mixer_.mix(nullptr, n);
    whole -= n;
  }
}

void SimHost::insert(Scripted entry) {
  // upper_bound puts the entry after any entry at an equal time, so scheduleClick's move, press
  // and release come out in that order.
  auto it = std::upper_bound(script_.begin(), script_.end(), entry.at,
                             [](double t, const Scripted& e) { return t < e.at; });
  script_.insert(it, std::move(entry));
}

void SimHost::schedule(double at, InputEvent event) { insert({at, event, {}}); }

void SimHost::scheduleClick(double at, int x, int y) {
  using K = InputEvent::Kind;
  schedule(at, {K::MouseMove, InputEvent::Button::None, x, y});
  schedule(at, {K::MouseDown, InputEvent::Button::Left, x, y});
  schedule(at, {K::MouseUp, InputEvent::Button::Left, x, y});
}

void SimHost::scheduleCloseRequest(double at) { schedule(at, {InputEvent::Kind::CloseRequest}); }

void SimHost::scheduleTermination(double at) {
  // When several terminations are scheduled, the earliest one wins.
  terminationAt_ = std::min(at, terminationAt_.value_or(at));
}

void SimHost::scheduleProbe(double at, std::function<void()> action) {
  insert({at, std::nullopt, std::move(action)});
}

void SimHost::runDueScript() {
  // The front is re-read on each pass, so an entry that a probe schedules at or before now_ also
  // runs in this same call.
  while (!script_.empty() && script_.front().at <= now_) {
    Scripted s = std::move(script_.front());
    script_.erase(script_.begin());
    if (s.event) ready_.push_back(*s.event);
    if (s.probe) s.probe();
  }
}

void SimHost::showMessage(std::string_view title, std::string_view text) {
  messages_.push_back(std::string(title) + ": " + std::string(text));
}

}  // namespace host::sim
