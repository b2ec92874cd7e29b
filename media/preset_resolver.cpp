#include "media/preset_resolver.h"

#include <algorithm>

#include <fluidsynth.h>

namespace media {
namespace {

fluid_preset_t* presetOf(fluid_preset_t* standIn) {
  return static_cast<fluid_preset_t*>(fluid_preset_get_data(standIn));
}

}  // namespace

PresetResolver::PresetResolver(fluid_settings_t* settings, fluid_sfont_t* sfont)
    : settings_(settings), sfont_(sfont) {}

PresetResolver::~PresetResolver() { deleteSynth(); }

// The synthesizer goes with its SoundFont of stand-ins, then the stand-ins.
void PresetResolver::deleteSynth() {
  if (synth_) delete_fluid_synth(synth_);
  synth_ = nullptr;
  for (const auto& [preset, standIn] : standIns_) delete_fluid_preset(standIn);
  standIns_.clear();
}

// The stand-in of a preset in the SoundFont `parent`: its bank and number, and notes that
// start no voice. Needs mutex_.
fluid_preset_t* PresetResolver::standInFor(fluid_sfont_t* parent, fluid_preset_t* preset) {
  auto it = standIns_.find(preset);
  if (it != standIns_.end()) return it->second;
  fluid_preset_t* standIn = new_fluid_preset(
      parent,
      [](fluid_preset_t* self) { return fluid_preset_get_name(presetOf(self)); },
      [](fluid_preset_t* self) { return fluid_preset_get_banknum(presetOf(self)); },
      [](fluid_preset_t* self) { return fluid_preset_get_num(presetOf(self)); },
      [](fluid_preset_t*, fluid_synth_t*, int, int, int) { return FLUID_OK; },
      [](fluid_preset_t*) {});  // the resolver deletes its stand-ins itself
  if (!standIn) return nullptr;
  fluid_preset_set_data(standIn, preset);
  standIns_.emplace(preset, standIn);
  return standIn;
}

// A synthesizer as a new one is, with the stand-in SoundFont. Needs mutex_.
bool PresetResolver::ready() {
  if (synth_ && !tookSysEx_) {
    // Programs and controllers back to their start; nothing else has changed.
    fluid_synth_system_reset(synth_);
    return true;
  }
  deleteSynth();
  tookSysEx_ = false;
  synth_ = new_fluid_synth(settings_);
  if (!synth_) return false;
  fluid_sfont_t* standIn = new_fluid_sfont(
      [](fluid_sfont_t*) -> const char* { return "preset stand-ins"; },
      [](fluid_sfont_t* self, int bank, int program) -> fluid_preset_t* {
        auto* resolver = static_cast<PresetResolver*>(fluid_sfont_get_data(self));
        fluid_preset_t* preset = fluid_sfont_get_preset(resolver->sfont_, bank, program);
        return preset ? resolver->standInFor(self, preset) : nullptr;
      },
      [](fluid_sfont_t*) {}, [](fluid_sfont_t*) -> fluid_preset_t* { return nullptr; },
      [](fluid_sfont_t* self) { return delete_fluid_sfont(self); });
  if (standIn) fluid_sfont_set_data(standIn, this);
  if (!standIn || fluid_synth_add_sfont(synth_, standIn) == FLUID_FAILED) {
    if (standIn) delete_fluid_sfont(standIn);
    deleteSynth();
    return false;
  }
  return true;
}

std::vector<fluid_preset_t*> PresetResolver::resolve(const Tune& tune) {
  std::vector<fluid_preset_t*> played;
  std::lock_guard lock(mutex_);
  if (!ready()) return played;
  // Channels whose preset may have changed since it was last read.
  std::uint16_t changed = 0xFFFF;
  for (const Tune::Message& m : tune.messages) {
    const int channel = m.status & 0x0F;
    const auto bit = static_cast<std::uint16_t>(1u << channel);
    switch (m.status & 0xF0) {
      case 0xB0: fluid_synth_cc(synth_, channel, m.data1, m.data2); break;
      case 0xC0:
        fluid_synth_program_change(synth_, channel, m.data1);
        changed |= bit;
        break;
      case 0x90:
        if (changed & bit) {
          changed &= static_cast<std::uint16_t>(~bit);
          if (fluid_preset_t* standIn = fluid_synth_get_channel_preset(synth_, channel)) {
            fluid_preset_t* preset = presetOf(standIn);
            if (std::find(played.begin(), played.end(), preset) == played.end())
              played.push_back(preset);
          }
        }
        break;
      case 0xF0: {
        const auto bytes = tune.sysExOf(m);
        fluid_synth_sysex(synth_, reinterpret_cast<const char*>(bytes.data()),
                          static_cast<int>(bytes.size()), nullptr, nullptr, nullptr, 0);
        tookSysEx_ = true;
        changed = 0xFFFF;
        break;
      }
      default: break;
    }
  }
  return played;
}

}  // namespace media
