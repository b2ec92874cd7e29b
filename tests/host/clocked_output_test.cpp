#include "host/clocked_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/mixer.h"

namespace host {
namespace {

// Virtual time for the output's thread. Every nap wakes late by a varying amount (up to 20 ms,
// as on a busy machine), and mixing costs time too (the source says how much). Once the clock
// has passed `end`, the output's next nap holds, before any time passes, until the test lets
// it go: the test then sees the output as it is right after mixing.
class VirtualClock {
 public:
  explicit VirtualClock(double end) : end_(end) {}

  ClockedOutput::Clock clock() {
    return {[this] { return now(); }, [this](double t) { sleepUntil(t); }};
  }
  double now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void spend(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
  }
  /// Waits until the output has run past the end and is held.
  void waitForEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return holding_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  void sleepUntil(double t) {
    std::unique_lock lock(mutex_);
    if (now_ >= end_ && !released_) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    seed_ = seed_ * 1103515245u + 12345u;
    const double late = 0.020 * static_cast<double>((seed_ >> 16) % 1000) / 999.0;
    now_ = std::max(now_, t) + late;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  double now_ = 0.0;
  double end_;
  bool holding_ = false;
  bool released_ = false;
  unsigned seed_ = 1;
};

// A source that takes `cost` virtual seconds for each block and measures how far the frames it
// has been asked for are from the clock: behind as a block begins, ahead once it is mixed.
class Follower : public AudioSource {
 public:
  Follower(VirtualClock& clock, double cost) : clock_(clock), cost_(cost) {}
  bool render(float* out, int frames) override {
    if (!out) ++withoutBuffer;
    else std::fill(out, out + 2 * frames, 0.25f);  // the buffer is real and writable
    worstBehind = std::max(worstBehind, lag());
    clock_.spend(cost_);
    this->frames += frames;
    worstAhead = std::max(worstAhead, -lag());
    return true;
  }
  double lag() { return clock_.now() - static_cast<double>(frames) / Mixer::kSampleRate; }

  std::int64_t frames = 0;
  int withoutBuffer = 0;
  double worstBehind = 0.0;
  double worstAhead = 0.0;

 private:
  VirtualClock& clock_;
  double cost_;
};

TEST(ClockedOutput, KeepsToTheClockOverAMinuteHoweverLateItWakesAndHoweverLongItMixes) {
  // Mixing that costs nothing, and mixing that costs a fifth of the sound's own time (a big
  // SoundFont): an output that slept a whole block after each mix would be 14 s behind at the
  // end of the minute.
  for (double cost : {0.0, 0.2 * ClockedOutput::kBlockFrames / Mixer::kSampleRate}) {
    SCOPED_TRACE(testing::Message() << "mixing costs " << cost * 1e3 << " ms a block");
    VirtualClock clock(60.0);
    Mixer mixer;
    auto follower = std::make_shared<Follower>(clock, cost);
    mixer.add(follower);
    {
      ClockedOutput output(mixer, clock.clock());
      clock.waitForEnd();
      // The output is held now; what it has played is final for this moment.
      const double elapsed = clock.now();
      const double played = static_cast<double>(output.framesPlayed()) / Mixer::kSampleRate;
      EXPECT_GE(elapsed, 60.0);
      EXPECT_NEAR(played, elapsed, 0.050);
      EXPECT_EQ(output.framesPlayed(), follower->frames);
      clock.release();
    }
    EXPECT_LT(follower->worstBehind, 0.050);
    EXPECT_LE(follower->worstAhead, 0.5 * ClockedOutput::kBlockFrames / Mixer::kSampleRate + 1e-9)
        << "sound consumed more than half a block before its time";
    EXPECT_EQ(follower->withoutBuffer, 0) << "mixed without a buffer";
  }
}

TEST(ClockedOutput, StopsPromptlyOnTheSteadyClock) {
  Mixer mixer;
  VirtualClock unused(0);
  auto follower = std::make_shared<Follower>(unused, 0.0);
  mixer.add(follower);
  {
    ClockedOutput output(mixer);
    while (output.framesPlayed() < 2 * ClockedOutput::kBlockFrames) std::this_thread::yield();
  }
  const std::int64_t after = follower->frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(follower->frames, after) << "mixed after the output was destroyed";
  EXPECT_EQ(follower->withoutBuffer, 0);
}

}  // namespace
}  // namespace host
