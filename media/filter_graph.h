// The filter graph's parts below the interfaces: a tune in sample frames and the mixer
// source that plays it. Tests and benchmarks build graphs on their own mixer and pool here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/mixer.h"
#include "media/quartz.h"
#include "media/smf.h"
#include "media/synth_pool.h"

namespace media {

/// A MIDI tune's channel messages timed in frames of the mixer's rate.
struct Tune {
  struct Message {
    std::int64_t frame;
    std::uint8_t status, data1, data2;
  };
  std::vector<Message> messages;  ///< In time order.
  double duration = 0.0;          ///< Seconds.
  std::int64_t totalFrames = 0;   ///< ceil(duration * rate): played through at this count.
  /// The presets its notes play, each once.
  std::vector<PresetUse> presets;
  /// Channels (one bit each) that play a note before any program change: they start on
  /// program 0, as after a reset.
  std::uint16_t defaultProgramChannels = 0;

  static Tune fromFile(const smf::File& file);
};

/// Plays a tune through a synthesizer from a pool, holding the tune's presets from the start.
///
/// With an output to fill, it plays only once its presets are loaded and it has a
/// synthesizer: until then it waits (nothing played, the position stays), so that a tune that
/// starts while the SoundFont still loads starts a little late but whole. Without a SoundFont,
/// or when no synthesizer could be made for it, it plays silently in time. With no output
/// (`render(nullptr, ...)`) it moves on as if heard.
class TunePlayer final : public host::AudioSource {
 public:
  TunePlayer(std::shared_ptr<const Tune> tune, std::shared_ptr<SynthPool> pool);
  ~TunePlayer() override;  // gives the synthesizer back

  /// Sends at most max(frames, 256) messages a call: a burst at one instant is spread over
  /// the following calls.
  bool render(float* out, int frames) override;

  /// Frames played so far; any thread.
  std::int64_t framesPlayed() const { return played_.load(std::memory_order_acquire); }
  const Tune& tune() const { return *tune_; }
  bool hasSynth() const { return synth_ != nullptr; }

  // Only while the player is in no mixer:
  /// Takes a synthesizer (once the SoundFont has loaded) and brings it up to the position.
  void prepare();
  /// Silences every sounding note.
  void silence();

 private:
  enum class Sound { Waiting, Synth, Silent };
  Sound sound();
  bool catchUp(long& budget);
  void send(const Tune::Message& m);
  void synthesize(float* out, std::int64_t frames);

  std::shared_ptr<const Tune> tune_;
  std::shared_ptr<SynthPool> pool_;
  std::shared_ptr<SynthPool::Presets> presets_;
  fluid_synth_t* synth_ = nullptr;
  std::uint64_t failedSynthsBefore_ = 0;  // the pool's failures when the player was made
  bool synthFailed_ = false;  // none could be made for it: it plays silently
  bool fresh_ = false;     // the synth has not yet been set to the tune's start
  bool caughtUp_ = true;   // false while the synth replays what it missed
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
