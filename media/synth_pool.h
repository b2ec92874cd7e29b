// Ready-made synthesizers playing the General MIDI SoundFont, so that a graph never waits for
// a SoundFont to load.
//
// A background thread loads the SoundFont once, into the first synthesizer; every further
// synthesizer plays the same loaded SoundFont (its presets and samples) through a stand-in
// that refers to it, and costs little. The thread keeps a few synthesizers ready; a graph
// takes one when it starts playing and gives it back, reset, when it goes.
//
// Synthesizers that share the SoundFont also share its bookkeeping (which presets and samples
// are in use), so every call into any of them is made holding `lock()`.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fluidsynth/types.h>

namespace media {

class SynthPool {
 public:
  /// The system's General MIDI SoundFonts, in order of preference.
  static std::vector<std::string> defaultSoundFonts();

  /// Starts loading the first of `soundFonts` that loads; keeps `ready` synthesizers ready.
  explicit SynthPool(std::vector<std::string> soundFonts, int ready = 2);
  ~SynthPool();
  SynthPool(const SynthPool&) = delete;
  SynthPool& operator=(const SynthPool&) = delete;

  /// A reset synthesizer playing the SoundFont, or null when none is ready (or there is no
  /// SoundFont). Never waits, so the audio thread may call it.
  fluid_synth_t* tryTake();
  /// Gives back a synthesizer from `tryTake`: it is reset and ready again (or, beyond the
  /// synthesizers kept, deleted on the pool's thread).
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
  /// Synthesizers in existence (ready, taken or waiting to be deleted).
  std::size_t synthCount() const;

 private:
  void run();
  fluid_synth_t* makeSynth();
  void deleteSynth(fluid_synth_t* synth);

  const std::vector<std::string> candidates_;
  const std::size_t target_;
  fluid_settings_t* settings_ = nullptr;
  // The synthesizer that loaded the SoundFont, and the SoundFont; only the pool's thread
  // writes them, before the first synthesizer is handed out.
  fluid_synth_t* owner_ = nullptr;
  fluid_sfont_t* sfont_ = nullptr;

  std::mutex synthMutex_;
  mutable std::mutex mutex_;        // the fields below
  std::condition_variable wake_;    // the thread: work to do or stop
  std::condition_variable loaded_;  // waiters: the first load ended
  std::vector<fluid_synth_t*> ready_;
  std::vector<fluid_synth_t*> surplus_;  // given back beyond what is kept; to delete
  std::size_t count_ = 0;
  bool stop_ = false;
  bool firstLoadDone_ = false;
  bool noSoundFont_ = false;
  std::string soundFont_;
  std::thread thread_;
};

}  // namespace media
