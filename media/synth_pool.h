// Ready-made synthesizers with the General MIDI SoundFont loaded, so that a graph never
// waits for a SoundFont to load.
//
// A background thread loads the SoundFont into a few synthesizers and keeps that many ready.
// A graph takes one when it starts playing and gives it back, reset, when it goes. The SoundFont's samples are read once per process: FluidSynth shares
// them between synthesizers that load the same file.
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

  /// A reset synthesizer with the SoundFont loaded, or null when none is ready (or there is
  /// no SoundFont). Never waits, so the audio thread may call it.
  fluid_synth_t* tryTake();
  /// Gives back a synthesizer from `tryTake`: it is reset and ready again (or, beyond the
  /// synthesizers kept, deleted on the pool's thread).
  void give(fluid_synth_t* synth);

  /// Waits until the first load has ended (or `timeoutSeconds` passed). True when a
  /// SoundFont is loaded.
  bool waitUntilLoaded(double timeoutSeconds);
  /// The SoundFont in use; empty before it is loaded or when none loaded.
  std::string soundFont() const;
  /// Synthesizers ready now (for tests).
  std::size_t readyCount() const;

 private:
  void run();
  fluid_synth_t* makeSynth();

  const std::vector<std::string> candidates_;
  const std::size_t target_;
  fluid_settings_t* settings_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable wake_;    // the thread: work to do or stop
  std::condition_variable loaded_;  // waiters: the first load ended
  std::vector<fluid_synth_t*> ready_;
  std::vector<fluid_synth_t*> surplus_;  // given back beyond what is kept; to delete
  bool stop_ = false;
  bool firstLoadDone_ = false;
  bool noSoundFont_ = false;
  std::string soundFont_;
  std::thread thread_;
};

}  // namespace media
