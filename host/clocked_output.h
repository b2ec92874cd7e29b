// An audio output without a device: it consumes the mixer's sound against a clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class Mixer;

/// Pulls a mixer as a sound card would, with nothing to hear: a thread of its own mixes every
/// block into a real buffer (sources synthesize exactly as they do for a device) and drops it.
/// The frames consumed follow the clock, not the thread's naps: a block is pulled when the clock
/// reaches its middle, so at any moment the frames pulled are within half a block of
/// (t - start) x the sample rate (plus however late the thread woke), and lateness never adds
/// up. So a sound's position keeps to the wall clock. Blocks as large as a device's keep the
/// cost of synthesis down: each wake-up brings the synthesizer's state back into the caches.
class ClockedOutput {
 public:
  /// The clock the output keeps to. `sleepUntil` may return early (it is asked again) or late
  /// (the output catches up).
  struct Clock {
    std::function<double()> now;  ///< Seconds on a clock that only rises.
    std::function<void(double)> sleepUntil;
  };

  static constexpr int kBlockFrames = 2048;

  /// Starts pulling `mixer` on the steady clock; `mixer` must outlive the output.
  explicit ClockedOutput(Mixer& mixer);
  /// The same on `clock` (tests run it in virtual time).
  ClockedOutput(Mixer& mixer, Clock clock);
  /// Stops the thread; no block is mixed after this returns.
  ~ClockedOutput();
  ClockedOutput(const ClockedOutput&) = delete;
  ClockedOutput& operator=(const ClockedOutput&) = delete;

  /// Frames mixed since the start.
  std::int64_t framesPlayed() const { return played_.load(std::memory_order_acquire); }

 private:
  void run();
  void sleepUntil(double t);

  Mixer& mixer_;
  Clock clock_;
  bool steady_;  // sleeps on the condition variable, so that stopping wakes it
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<std::int64_t> played_{0};
  std::vector<float> buffer_;
  std::thread thread_;
};

}  // namespace host
