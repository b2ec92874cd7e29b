// Which presets of a loaded SoundFont a tune's notes play, as FluidSynth selects them.
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include <fluidsynth/types.h>

#include "media/tune.h"

namespace media {

/// Plays a tune's controller, program and system-exclusive messages into a synthesizer and
/// reads the preset of a channel at each of its notes: bank selects, their style, drum
/// channels, fallbacks for missing banks and programs and what system-exclusive messages change
/// (GM System On, mode changes, drum parts) all come out as FluidSynth does them. The
/// synthesizer is one that plays nothing (the one that holds the SoundFont does): it is given
/// a SoundFont of stand-ins for the presets, asked before the real one, so that it selects no
/// real preset and loads no sample.
class PresetResolver {
 public:
  /// For presets of `sfont`, selected by `synth`, which must be made with the settings of the
  /// synthesizers that play (the same bank-select style, device id and channels). `synth`
  /// takes the SoundFont of stand-ins; the resolver is destroyed after it (and `sfont`). Calls
  /// into `synth` must not overlap with `resolve`.
  PresetResolver(fluid_synth_t* synth, fluid_sfont_t* sfont);
  ~PresetResolver();
  PresetResolver(const PresetResolver&) = delete;
  PresetResolver& operator=(const PresetResolver&) = delete;

  /// The presets of the SoundFont that the notes of `tune` play, each once, in the order of
  /// their first note. Empty when the stand-ins could not be set up.
  std::vector<fluid_preset_t*> resolve(const Tune& tune);

 private:
  fluid_preset_t* standInFor(fluid_sfont_t* parent, fluid_preset_t* preset);

  fluid_synth_t* const synth_;
  fluid_sfont_t* const sfont_;
  std::mutex mutex_;
  bool ready_ = false;  // synth_ has the SoundFont of stand-ins
  std::unordered_map<fluid_preset_t*, fluid_preset_t*> standInOf_;  // preset -> its stand-in
};

}  // namespace media
