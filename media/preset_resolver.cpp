#include "media/preset_resolver.h"

#include <algorithm>

#include <fluidsynth.h>

namespace media {
namespace {

// GS Reset, to every device: a system reset that also brings back the bank-select style of the
// settings ("gs") and the drum channels, which GM System On, XG System On and GS drum-part
// messages change and a plain system reset keeps.
constexpr char kGsReset[] = {0x41, 0x7F, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};

fluid_preset_t* presetOf(fluid_preset_t* standIn) {
  return static_cast<fluid_preset_t*>(fluid_preset_get_data(standIn));
}

}  // namespace

PresetResolver::PresetResolver(fluid_synth_t* synth, fluid_sfont_t* sfont)
    : synth_(synth), sfont_(sfont) {
  fluid_sfont_t* standIns = new_fluid_sfont(
      [](fluid_sfont_t*) -> const char* { return "preset stand-ins"; },
      [](fluid_sfont_t* self, int bank, int program) -> fluid_preset_t* {
        auto* resolver = static_cast<PresetResolver*>(fluid_sfont_get_data(self));
        fluid_preset_t* preset = fluid_sfont_get_preset(resolver->sfont_, bank, program);
        return preset ? resolver->standInFor(self, preset) : nullptr;
      },
      [](fluid_sfont_t*) {}, [](fluid_sfont_t*) -> fluid_preset_t* { return nullptr; },
      [](fluid_sfont_t* self) { return delete_fluid_sfont(self); });
  if (!standIns) return;
  fluid_sfont_set_data(standIns, this);
  // Added last, it is asked first: the real SoundFont is asked only for what it lacks too.
  if (fluid_synth_add_sfont(synth_, standIns) == FLUID_FAILED) {
    delete_fluid_sfont(standIns);
    return;
  }
  ready_ = true;
}

// The synthesizer has gone, and its SoundFont of stand-ins with it.
PresetResolver::~PresetResolver() {
  for (const auto& [preset, standIn] : standInOf_) delete_fluid_preset(standIn);
}

// The stand-in of a preset in the SoundFont `parent`: its bank and number, and notes that
// start no voice.
fluid_preset_t* PresetResolver::standInFor(fluid_sfont_t* parent, fluid_preset_t* preset) {
  auto it = standInOf_.find(preset);
  if (it != standInOf_.end()) return it->second;
  fluid_preset_t* standIn = new_fluid_preset(
      parent, [](fluid_preset_t* self) { return fluid_preset_get_name(presetOf(self)); },
      [](fluid_preset_t* self) { return fluid_preset_get_banknum(presetOf(self)); },
      [](fluid_preset_t* self) { return fluid_preset_get_num(presetOf(self)); },
      [](fluid_preset_t*, fluid_synth_t*, int, int, int) { return FLUID_OK; },
      [](fluid_preset_t*) {});  // the resolver deletes its stand-ins itself
  if (!standIn) return nullptr;
  fluid_preset_set_data(standIn, preset);
  try {
    standInOf_.emplace(preset, standIn);
  } catch (const std::bad_alloc&) {
    delete_fluid_preset(standIn);
    return nullptr;
  }
  return standIn;
}

std::vector<fluid_preset_t*> PresetResolver::resolve(const Tune& tune) {
  std::vector<fluid_preset_t*> played;
  std::lock_guard lock(mutex_);
  if (!ready_) return played;
  // As a new synthesizer: programs, controllers, drum channels and the bank-select style.
  fluid_synth_sysex(synth_, kGsReset, static_cast<int>(sizeof kGsReset), nullptr, nullptr,
                    nullptr, 0);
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
        changed = 0xFFFF;
        break;
      }
      default: break;
    }
  }
  return played;
}

}  // namespace media
