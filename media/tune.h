// A MIDI tune as the filter graph plays it: its messages timed in frames of the mixer's rate.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/smf.h"

namespace media {

struct Tune {
  struct Message {
    std::int64_t frame;
    std::uint32_t sysEx;  ///< System-exclusive messages (status 0xF0): their index in `sysEx`.
    std::uint8_t status, data1, data2;
  };
  std::vector<Message> messages;  ///< Channel and system-exclusive messages, in time order.
  /// The bytes of each system-exclusive message, without its 0xF0 and 0xF7.
  std::vector<std::vector<std::uint8_t>> sysEx;
  double duration = 0.0;         ///< Seconds.
  std::int64_t totalFrames = 0;  ///< ceil(duration * rate): played through at this count.
  /// Channels (one bit each) that play a note before any program change: they start on
  /// program 0, as after a reset.
  std::uint16_t defaultProgramChannels = 0;

  static Tune fromFile(const smf::File& file);

  std::span<const std::uint8_t> sysExOf(const Message& m) const { return sysEx[m.sysEx]; }
};

}  // namespace media
