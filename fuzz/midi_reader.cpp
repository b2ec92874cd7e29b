// Feeds arbitrary bytes to the MIDI file reader. Besides crashes, hangs and leaks, it stops on
// a file accepted with an impossible result.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "media/smf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = media::smf::parse(std::span(data, size));
  if (!file) return 0;
  if (!(file->duration >= 0 && file->duration <= media::smf::kMaxSeconds)) __builtin_trap();
  if (file->tracks.empty() || file->merged.size() > media::smf::kMaxEvents + file->tracks.size())
    __builtin_trap();
  double last = 0;
  for (const auto& e : file->merged) {
    if (!(e.seconds >= last && e.seconds <= file->duration)) __builtin_trap();
    last = e.seconds;
  }
  return 0;
}
