// The one audio output's mixer: every sound of the program is a source pulled by it.
#pragma once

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

  /// Starts pulling `source` from the next block on.
  void add(std::shared_ptr<AudioSource> source);
  /// Stops pulling `source`. When this returns, `render` is not running for it and is not
  /// called again, so the caller may destroy what the source uses.
  void remove(const AudioSource* source);
  bool contains(const AudioSource* source) const;

  /// Called by the output: fills `frames` frames of `out` (zeroed first) with the sum of every
  /// source, clipped to [-1, 1]; a sum that is not a finite number becomes 0. A null `out`
  /// advances every source without producing sound.
  void mix(float* out, int frames);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<AudioSource>> sources_;
};

}  // namespace host
