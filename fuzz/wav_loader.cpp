// Feeds arbitrary bytes to the WAV decoder. Besides crashes, hangs and leaks, it stops on a
// result that is not whole stereo frames or is longer than the decoder allows.
#include <cstddef>
#include <cstdint>

#include "host/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pcm = host::decodeWav(std::span(data, size));
  if (!pcm) return 0;
  if (pcm->samples.size() % 2 != 0 || pcm->seconds() > 30.5) __builtin_trap();
  return 0;
}
