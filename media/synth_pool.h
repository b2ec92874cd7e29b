// Synthesizers playing the General MIDI SoundFont, and the SoundFont's presets that graphs play.
//
// A background thread loads the SoundFont once, into a small synthesizer of its own that only
// holds it: with dynamic sample loading only the presets' descriptions are read then, no
// samples. Synthesizers that play (kept ready for graphs to take) reach the SoundFont through a
// stand-in that answers only the presets some graph holds, so selecting a preset while a tune
// plays never reads the disk.
//
// A graph holds the presets its tune plays (`hold`) when it is built: their samples are loaded
// then, on the building thread (or on the pool's thread once the SoundFont has loaded), and stay
// loaded while any graph holds them, and a little longer, so that a tune that starts again finds
// them still there.
//
// Synthesizers share the SoundFont and its bookkeeping (which presets and samples are in use),
// so every call into any of them is made holding `lock()`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fluidsynth/types.h>

#include "media/preset_resolver.h"
#include "media/tune.h"

namespace media {

struct SynthPoolOptions {
  /// Synthesizers kept ready for graphs to take.
  int ready = 1;
  /// How long the samples of presets that no graph holds any more stay loaded.
  double keepUnusedSeconds = 2.0;
  /// Called with a SoundFont loader that is tried first (tests give it file callbacks).
  void (*prepareLoader)(fluid_sfloader_t* loader) = nullptr;
};

class SynthPool {
 public:
  using Options = SynthPoolOptions;

  enum class State {
    Loading,  ///< The SoundFont is still loading.
    Ready,    ///< Loaded: presets can be held and synthesizers taken.
    Failed,   ///< No SoundFont loaded (or no synthesizer could be made): graphs play silently.
  };

  /// The presets one graph plays, held while it lives.
  class Presets {
   public:
    Presets(const Presets&) = delete;
    Presets& operator=(const Presets&) = delete;
    ~Presets();
    /// True once every preset is loaded, or has failed to, or there is no SoundFont. Any thread.
    bool ready() const { return ready_.load(std::memory_order_acquire); }

   private:
    friend class SynthPool;
    Presets(SynthPool& pool, std::shared_ptr<const Tune> tune)
        : pool_(pool), tune_(std::move(tune)) {}
    SynthPool& pool_;
    const std::shared_ptr<const Tune> tune_;
    std::vector<fluid_preset_t*> held_;
    std::atomic<bool> ready_{false};
  };

  /// The system's General MIDI SoundFonts, in order of preference.
  static std::vector<std::string> defaultSoundFonts();

  /// Starts loading the first of `soundFonts` that loads.
  explicit SynthPool(std::vector<std::string> soundFonts, Options options = {});
  ~SynthPool();
  SynthPool(const SynthPool&) = delete;
  SynthPool& operator=(const SynthPool&) = delete;

  State state() const { return state_.load(std::memory_order_acquire); }

  /// Holds the presets that the notes of `tune` play, as FluidSynth selects them (see
  /// PresetResolver). Once the SoundFont has loaded, their samples are loaded before this
  /// returns; before, the pool's thread loads them as soon as it can. The pool must outlive
  /// what this returns.
  std::shared_ptr<Presets> hold(std::shared_ptr<const Tune> tune);

  /// A new synthesizer with no preset selected, or null. Takes a ready one, or makes one
  /// when none is ready and the SoundFont has loaded. Not for the audio thread.
  fluid_synth_t* take();
  /// A ready synthesizer, or null when none is ready. Never waits: for the audio thread.
  fluid_synth_t* tryTake();
  /// Gives back a synthesizer from `take` or `tryTake`: it is deleted on the pool's thread
  /// (what it played may still sound in it), and the pool makes a new one ready.
  void give(fluid_synth_t* synth);

  /// Held around every call into a synthesizer of this pool.
  std::mutex& lock() { return synthMutex_; }

  /// Waits until the first load has ended (or `timeoutSeconds` passed). True when a
  /// SoundFont is loaded.
  bool waitUntilLoaded(double timeoutSeconds);
  /// The SoundFont in use; empty before it is loaded or when none loaded.
  std::string soundFont() const;
  /// Synthesizers ready now.
  std::size_t readyCount() const;
  /// Synthesizers that play in existence (ready, taken or waiting to be deleted).
  std::size_t synthCount() const;
  /// Bank and program of each preset whose samples are loaded now, in order.
  std::vector<std::pair<int, int>> loadedPresets();

 private:
  friend struct StandIn;
  struct Hold {
    int graphs = 0;
    std::chrono::steady_clock::time_point unusedSince;
  };

  void run();
  void load();
  void holdAll(Presets& presets);
  void release(Presets& presets);
  void unloadUnused();
  fluid_preset_t* answer(int bank, int program) const;
  /// A ready synthesizer, or null; needs `mutex_`.
  fluid_synth_t* popReady();
  fluid_synth_t* makeSynth();
  void deleteSynth(fluid_synth_t* synth);

  const std::vector<std::string> candidates_;
  const Options options_;
  fluid_settings_t* settings_ = nullptr;       // synthesizers that play
  fluid_settings_t* ownerSettings_ = nullptr;  // the one that holds the SoundFont
  // The synthesizer that loaded the SoundFont, and the SoundFont; only the pool's thread
  // writes them, before the state leaves Loading.
  fluid_synth_t* owner_ = nullptr;
  fluid_sfont_t* sfont_ = nullptr;
  int sfontId_ = -1;
  std::unique_ptr<PresetResolver> resolver_;
  std::atomic<State> state_{State::Loading};

  // Under synthMutex_:
  std::mutex synthMutex_;
  std::unordered_map<fluid_preset_t*, Hold> held_;  // presets whose samples are loaded
  bool answerNone_ = false;  // the stand-ins answer no preset (a synthesizer is being set up)

  mutable std::mutex mutex_;        // the fields below
  std::condition_variable wake_;    // the thread: work to do or stop
  std::condition_variable loaded_;  // waiters: the first load ended
  std::vector<std::weak_ptr<Presets>> pending_;  // held before the SoundFont loaded
  std::vector<fluid_synth_t*> ready_;
  std::vector<fluid_synth_t*> surplus_;  // given back beyond what is kept; to delete
  std::optional<std::chrono::steady_clock::time_point> unloadAt_;  // next look for unused presets
  std::size_t count_ = 0;
  bool stop_ = false;
  std::string soundFont_;
  std::thread thread_;
};

}  // namespace media
