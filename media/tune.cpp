/*
 * Turns a parsed MIDI file into a Tune: each channel or system-exclusive event becomes one message
 * timed in mixer frames, a copy of each system-exclusive body is indexed from its message, and
 * channels that sound a note before any program change are flagged.
 */
#include "media/tune.h"

#include <algorithm>
#include <cmath>

#include "host/mixer.h"

namespace media {

Tune Tune::fromFile(const smf::File& file) {
  constexpr double kRate = host::Mixer::kSampleRate;
  Tune tune;
  tune.duration = file.duration;
  tune.totalFrames = static_cast<std::int64_t>(std::ceil(file.duration * kRate));
  std::size_t count = 0;
  for (const smf::Event& e : file.merged) count += e.isChannel() || e.isSysEx();
  tune.messages.reserve(count);
  tune.sysEx.reserve(file.sysEx.size());
  std::uint16_t programmed = 0;  // channels that have had a program change
  for (const smf::Event& e : file.merged) {
    if (!e.isChannel() && !e.isSysEx()) continue;
    // Rounded to the nearest frame, and never past totalFrames, the ceiling of the same product.
    Message m{std::min(std::llround(e.seconds * kRate), static_cast<long long>(tune.totalFrames)),
              0, e.status, e.data1, e.data2};
    if (e.isSysEx()) {
      m.sysEx = static_cast<std::uint32_t>(tune.sysEx.size());
      tune.sysEx.push_back(file.sysEx[e.sysEx]);
    } else {
      const auto bit = static_cast<std::uint16_t>(1u << (m.status & 0x0F));
      // A note-on with velocity zero means note-off in MIDI, so players see one form.
      if ((m.status & 0xF0) == 0x90 && m.data2 == 0) m.status = 0x80 | (m.status & 0x0F);
      if ((m.status & 0xF0) == 0xC0) programmed |= bit;
      // Marking the channel as programmed here makes only its first such note set the bit.
      if ((m.status & 0xF0) == 0x90 && !(programmed & bit)) {
        tune.defaultProgramChannels |= bit;
        programmed |= bit;
      }
    }
    tune.messages.push_back(m);
  }
  return tune;
}

}  // namespace media
