// The filter graph's parts below the interfaces: a tune in sample frames and the mixer
// source that plays it. Tests and benchmarks build graphs on their own mixer and pool here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/mixer.h"
#include "media/quartz.h"
#include "media/synth_pool.h"
#include "media/tune.h"

namespace media {

/// Plays a tune through a synthesizer from a pool, holding the tune's presets from the start.
///
/// With an output to fill, it plays only once its presets are loaded and it has a
/// synthesizer: until then it waits (nothing played, the position stays), so that a tune that
/// starts while the SoundFont still loads starts a little late but whole. Without a SoundFont,
/// or when no synthesizer could be made for it, it plays silently in time. With no output
/// (`render(nullptr, ...)`) it moves on as if heard.
///
/// Played through, the position stays at the tune's end while what still sounds (releases,
/// reverb, chorus) rings out, as FluidSynth's own player lets it: hold pedals are let go, and
/// the player leaves the mixer once its sound has stayed below -90 dBFS for a moment, or after
/// a few seconds, fading out.
class TunePlayer final : public host::AudioSource {
 public:
  /// Frames of a fade-out: 10 ms.
  static constexpr int kFadeFrames = host::Mixer::kSampleRate / 100;
  /// The longest a tune rings out after its end.
  static constexpr double kMaxRingSeconds = 4.0;

  TunePlayer(std::shared_ptr<const Tune> tune, std::shared_ptr<SynthPool> pool);
  ~TunePlayer() override;  // gives the synthesizer back

  /// Sends at most max(frames, 256) messages a call: a burst at one instant is spread over
  /// the following calls.
  bool render(float* out, int frames) override;

  /// Frames played so far, at most the tune's; any thread.
  std::int64_t framesPlayed() const { return played_.load(std::memory_order_acquire); }
  const Tune& tune() const { return *tune_; }
  bool hasSynth() const { return synth_ != nullptr; }

  // Only while the player is in no mixer:
  /// Takes a synthesizer (once the SoundFont has loaded) and brings it up to the position.
  void prepare();
  /// Silences every sounding note. What sounded goes on for kFadeFrames, fading out: that is
  /// returned as a source to play from where the player left off (null when nothing sounds).
  std::shared_ptr<host::AudioSource> fadeOut();

 private:
  enum class Sound { Waiting, Synth, Silent };
  Sound sound();
  bool catchUp(long& budget);
  void send(const Tune::Message& m);
  /// Adds `frames` frames of the synthesizer's output into `out`, scaled by a gain that starts
  /// at `gain` and falls by `fall` a frame; gives the largest magnitude it added.
  float synthesize(float* out, std::int64_t frames, float gain = 1.0f, float fall = 0.0f);
  bool ringOut(float* out, std::int64_t frames);

  std::shared_ptr<const Tune> tune_;
  std::shared_ptr<SynthPool> pool_;
  std::shared_ptr<SynthPool::Presets> presets_;
  fluid_synth_t* synth_ = nullptr;
  std::uint64_t failedSynthsBefore_ = 0;  // the pool's failures when the player was made
  bool synthFailed_ = false;  // none could be made for it: it plays silently
  bool fresh_ = false;     // the synth has not yet been set to the tune's start
  bool caughtUp_ = true;   // false while the synth replays what it missed
  bool sounded_ = false;   // the synth may sound: it has played since it was last silenced
  bool ringing_ = false;   // played through; what still sounds rings out
  bool finished_ = false;  // rung out: silent for good
  std::int64_t rung_ = 0;  // frames rung out
  std::int64_t quiet_ = 0;  // frames rung out in a row without a sound above -90 dBFS
  int fadeLeft_ = 0;       // frames left of the fade that ends a ring-out
  std::size_t next_ = 0;   // first message not yet due
  std::size_t sent_ = 0;   // first message the synth has not been given
  std::atomic<std::int64_t> played_{0};
  std::vector<float> scratch_;
};

/// A new, empty graph playing through `mixer` with synthesizers from `pool`.
forms::ComPtr<IMediaControl> createFilterGraph(host::Mixer& mixer, std::shared_ptr<SynthPool> pool);

/// Registers the FilgraphManager class with graphs that play through `mixer` with synthesizers
/// from `pool` instead of the process's own (for tests and benchmarks).
void registerFilterGraph(host::Mixer& mixer, std::shared_ptr<SynthPool> pool);

}  // namespace media
