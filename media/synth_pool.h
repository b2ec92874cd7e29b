// Synthesizers playing the General MIDI SoundFont, and the SoundFont's presets that graphs play.
//
// A background thread loads the SoundFont once, into a small synthesizer of its own that only
// holds it: with dynamic sample loading only the presets' descriptions are read then, no
// samples. Synthesizers that play (kept ready for graphs to take, one for each tune) reach the SoundFont through a
// stand-in that answers only the presets some graph holds, so selecting a preset while a tune
// plays never reads the disk.
//
// A graph holds the presets its tune plays (`hold`) when it is built: their samples are loaded
// then, on the building thread (or on the pool's thread once the SoundFont has loaded), and stay
// loaded while any graph holds them, and a little longer, so that a tune that starts again finds
// them still there.
//
// Synthesizers share the SoundFont and its bookkeeping (which presets and samples are in use),
// so every call into any of them is made holding `lock()`. Loading a preset's samples changes
// that bookkeeping too and holds the lock as well, but lets go of it around every access to the
// file: a synthesizer that plays waits for the bookkeeping at most, never for the disk, nor for
// the copy of the samples into memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

/// How the SoundFont file is read, in the shape of FluidSynth's loader callbacks: all five set,
/// or none (the C library's streams then). Called with none of the pool's locks held.
struct SoundFontFile {
  void* (*open)(const char* path) = nullptr;
  int (*read)(void* buffer, fluid_long_long_t count, void* handle) = nullptr;
  int (*seek)(void* handle, fluid_long_long_t offset, int origin) = nullptr;
  fluid_long_long_t (*tell)(void* handle) = nullptr;
  int (*close)(void* handle) = nullptr;

  /// The C library's streams: how the file is read when no callbacks are set.
  static const SoundFontFile& streams();
};

struct StandIn;

struct SynthPoolOptions {
  /// Synthesizers kept ready for graphs to take.
  int ready = 1;
  /// How long the samples of presets that no graph holds any more stay loaded.
  double keepUnusedSeconds = 2.0;
  /// How the SoundFont file is read (tests count its reads, hold them back or slow them down).
  SoundFontFile file;
  /// Asked before each synthesizer that plays is made; false makes that one fail (tests).
  bool (*synthAllowed)() = nullptr;
};

class SynthPool {
 public:
  using Options = SynthPoolOptions;

  enum class State {
    Loading,  ///< The SoundFont is still loading.
    Ready,    ///< Loaded: presets can be held and synthesizers taken.
    Failed,   ///< No SoundFont loaded: graphs play silently.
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
  /// when none is ready and the SoundFont has loaded; null when that fails too (the graph then
  /// plays silently; the next one tries again). Not for the audio thread.
  fluid_synth_t* take();
  /// A ready synthesizer, or null when none is ready; the pool's thread then makes one. Never
  /// waits: for the audio thread.
  fluid_synth_t* tryTake();
  /// How many synthesizers the pool's thread has failed to make: a graph that has been waiting
  /// in `tryTake` since before a failure gives up and plays silently. Any thread.
  std::uint64_t failedSynths() const { return failedSynths_.load(std::memory_order_acquire); }
  /// Gives back a synthesizer from `take` or `tryTake`: it is deleted on the pool's thread (a
  /// synthesizer plays one tune only), and a new one is made ready in its place.
  void give(fluid_synth_t* synth);

  /// Held around every call into a synthesizer of this pool.
  std::mutex& lock() { return playMutex_; }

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
  friend struct FileAccess;
  struct Hold {
    int graphs = 0;  // graphs that hold it
    int synths = 0;  // synthesizers that have selected it since they were taken
    std::chrono::steady_clock::time_point unusedSince;
  };

  void run();
  void load();
  void holdAll(Presets& presets);
  void release(Presets& presets);
  void unloadUnused();
  void unusedFrom(std::chrono::steady_clock::time_point now);
  fluid_preset_t* answer(StandIn& standIn, int bank, int program);
  void forget(StandIn& standIn);
  /// A ready synthesizer, or null; asks the pool's thread for another. Needs `mutex_`.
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
  std::atomic<std::uint64_t> failedSynths_{0};

  // Held around every load and unload of samples, and every deletion of a synthesizer that may
  // still sound samples, so that none of them waits for another's file access while holding
  // playMutex_. Taken before playMutex_.
  std::mutex loadMutex_;
  // Under playMutex_:
  std::mutex playMutex_;
  std::unordered_map<fluid_preset_t*, Hold> held_;  // presets whose samples are loaded

  mutable std::mutex mutex_;        // the fields below
  std::condition_variable wake_;    // the thread: work to do or stop
  std::condition_variable loaded_;  // waiters: the first load ended
  std::vector<std::weak_ptr<Presets>> pending_;  // held before the SoundFont loaded
  std::vector<fluid_synth_t*> ready_;
  std::vector<fluid_synth_t*> surplus_;  // given back; to delete
  std::optional<std::chrono::steady_clock::time_point> unloadAt_;  // next look for unused presets
  bool wanted_ = true;  // a synthesizer is wanted: make one if fewer than `ready` are ready
  std::size_t count_ = 0;
  bool stop_ = false;
  std::string soundFont_;
  std::thread thread_;
};

}  // namespace media
