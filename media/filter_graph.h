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

  static Tune fromFile(const smf::File& file);
};

/// Plays a tune through a synthesizer from a pool. Without a synthesizer (none ready yet, or
/// no SoundFont) it plays silently and takes one as soon as one is ready.
class TunePlayer final : public host::AudioSource {
 public:
  TunePlayer(std::shared_ptr<const Tune> tune, std::shared_ptr<SynthPool> pool);
  ~TunePlayer() override;  // gives the synthesizer back

  bool render(float* out, int frames) override;

  /// Frames played so far; any thread.
  std::int64_t framesPlayed() const { return played_.load(std::memory_order_acquire); }
  const Tune& tune() const { return *tune_; }
  bool hasSynth() const { return synth_ != nullptr; }

  // Only while the player is in no mixer:
  /// Takes a synthesizer if one is ready and brings it up to the current position.
  void prepare();
  /// Silences every sounding note.
  void silence();

 private:
  void takeSynth();
  void replayControllers();
  void send(const Tune::Message& m);

  std::shared_ptr<const Tune> tune_;
  std::shared_ptr<SynthPool> pool_;
  fluid_synth_t* synth_ = nullptr;
  bool stale_ = false;    // the synth missed messages since `next_` moved without it
  std::size_t next_ = 0;  // first message not yet due
  std::atomic<std::int64_t> played_{0};
  std::vector<float> scratch_;
};

/// A new, empty graph playing through `mixer` with synthesizers from `pool`.
forms::ComPtr<IMediaControl> createFilterGraph(host::Mixer& mixer, std::shared_ptr<SynthPool> pool);

}  // namespace media
