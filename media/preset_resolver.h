// Which presets of a loaded SoundFont a tune's notes play, as FluidSynth selects them.
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include <fluidsynth/types.h>

#include "media/tune.h"

namespace media {

/// Plays a tune's controller, program and system-exclusive messages into a synthesizer of its
/// own and reads the preset of a channel at each of its notes: bank selects, their style,
/// drum channels, fallbacks for missing banks and programs and what system-exclusive messages
/// change (GM System On, mode changes, drum parts) all come out as FluidSynth does them. That
/// synthesizer makes no sound and loads no sample: it sees the SoundFont through stand-ins of
/// its presets.
class PresetResolver {
 public:
  /// For presets of `sfont`, selected as a synthesizer made with `settings` selects them (the
  /// same bank-select style, device id and channels); both must outlive the resolver.
  PresetResolver(fluid_settings_t* settings, fluid_sfont_t* sfont);
  ~PresetResolver();
  PresetResolver(const PresetResolver&) = delete;
  PresetResolver& operator=(const PresetResolver&) = delete;

  /// The presets of the SoundFont that the notes of `tune` play, each once, in the order of
  /// their first note. Empty when no synthesizer could be made. Any thread.
  std::vector<fluid_preset_t*> resolve(const Tune& tune);

 private:
  bool ready();
  void deleteSynth();
  fluid_preset_t* standInFor(fluid_sfont_t* parent, fluid_preset_t* preset);

  fluid_settings_t* const settings_;
  fluid_sfont_t* const sfont_;
  std::mutex mutex_;
  fluid_synth_t* synth_ = nullptr;
  bool tookSysEx_ = false;  // the synthesizer's state is more than a reset restores
  // Each preset's stand-in in the synthesizer's SoundFont; they go with the synthesizer.
  std::unordered_map<fluid_preset_t*, fluid_preset_t*> standIns_;
};

}  // namespace media
