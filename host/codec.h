// Decoding of pictures, sounds and text into the plain buffers that the layers above use.
// Shared by both hosts; the libraries behind it stay out of every header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host {

/// Decodes BMP, GIF, JPEG (baseline or progressive) or ICO bytes to ARGB. On failure returns
/// nothing and, when `error` is given, a reason.
std::optional<Bitmap> decodePicture(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

/// Sound converted to the mixer's format: interleaved stereo floats at Mixer::kSampleRate.
struct Pcm {
  std::vector<float> samples;
  std::size_t frames() const { return samples.size() / 2; }
  double seconds() const;
};

/// Decodes a WAV file's bytes (PCM, ADPCM or float) and converts it to the mixer's format.
/// Returns nothing for anything that is not a playable WAV, with a reason in `error`.
std::optional<Pcm> decodeWav(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

/// Text in the desktop's default sans-serif font at the size the forms run time uses.
class DefaultFont {
 public:
  /// Width and height in pixels of one line of `utf8Text`.
  static std::pair<int, int> measure(std::string_view utf8Text);
  /// The text as a coverage mask (alpha 0..255 in the top byte, colour bits 0), measure() big.
  static Bitmap render(std::string_view utf8Text);
};

}  // namespace host
