// The one audio output's mixer: every sound of the program is a source pulled by it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace host {

/// Something that produces sound for the mixer.
class AudioSource {
 public:
  virtual ~AudioSource() = default;

  /// Adds up to `frames` stereo frames (interleaved left/right floats at Mixer::kSampleRate)
  /// into `out`, which already holds what other sources wrote. `out` is null when the output
  /// has no device: the source then only advances, as if it had been heard.
  /// Runs on the output's thread with the mixer locked: it must not block and must not call
  /// back into the mixer. Returns false once the source has nothing more to play; the mixer
  /// then drops it.
  virtual bool render(float* out, int frames) = 0;
};

class Mixer {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr int kChannels = 2;
  /// How far the output lags the sum, in frames (5.8 ms): the limiter's look-ahead.
  static constexpr int kDelayFrames = 256;
  /// No output sample is louder than this: -1 dBFS.
  static constexpr float kThreshold = 0.891250938f;

  /// Starts pulling `source` from the next block on.
  void add(std::shared_ptr<AudioSource> source);
  /// Stops pulling `source`. When this returns, `render` is not running for it and is not
  /// called again, so the caller may destroy what the source uses. What it has rendered is
  /// still heard: the output lags the sum by kDelayFrames.
  void remove(const AudioSource* source);
  bool contains(const AudioSource* source) const;

  /// Called by the output: the sources add into `out` (zeroed first), a sample of the sum that
  /// is not a finite number becomes 0, and the sum passes a look-ahead peak limiter whose
  /// output fills `out`, kDelayFrames frames behind the sum (the first call's first frames are
  /// silence). While the sum stays at or under kThreshold the output is the sum exactly, bit
  /// for bit. A louder frame brings the gain of both channels down smoothly over the
  /// look-ahead, so that it leaves at kThreshold at most, and the gain comes back to exactly 1
  /// within 1.4 s once the sum is quiet again. The limiter's state carries from call to
  /// call, whatever the block sizes. A null `out` advances every source without producing
  /// sound; the limiter then forgets what it held, and a later call with a buffer starts with
  /// kDelayFrames frames of silence.
  /// @note Calls are serialized with one another and with add, remove and contains.
  void mix(float* out, int frames);

 private:
  // The look-ahead limiter of mix(). Each frame of the sum needs a gain reduction (0 at or
  // under the threshold); the reduction applied is the largest needed over the look-ahead
  // window, released exponentially, then averaged over the window, so that it ramps linearly
  // over the look-ahead before a loud frame reaches the output and is never less than that
  // frame needs.
  class Limiter {
   public:
    /// Limits `frames` frames in place; they come out kDelayFrames frames later.
    void process(float* samples, int frames);
    /// Back to silence in the delay line and a gain of 1.
    void reset();

   private:
    static constexpr int kWindow = kDelayFrames + 1;  // frames that see a loud frame coming
    struct Need {
      std::int64_t frame;
      double reduction;
    };

    bool idle() const { return needCount_ == 0 && reduction_ == 0 && windowSum_ == 0; }
    void delay(float* samples, int frames);
    void limit(float* samples, int frames);
    double nextGain(const float* frame);

    // The sum's last kDelayFrames frames, oldest first, and room for as many.
    std::array<float, kDelayFrames * kChannels> delay_{};
    std::array<float, kDelayFrames * kChannels> spare_{};
    // The frames of the window that need a reduction, the largest first: each one needs more
    // than every later one (a running maximum in O(1) per frame).
    std::array<Need, kWindow> needs_{};
    int needFirst_ = 0;
    int needCount_ = 0;
    std::int64_t frame_ = 0;  // frames seen
    double reduction_ = 0;    // held and released
    // The released reduction of the window's frames, in fixed point (rounded up), and their
    // exact sum: the gain is exactly 1 when the sum is 0.
    std::array<std::int64_t, kWindow> window_{};
    int windowPos_ = 0;
    std::int64_t windowSum_ = 0;
  };

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<AudioSource>> sources_;
  Limiter limiter_;
};

}  // namespace host
