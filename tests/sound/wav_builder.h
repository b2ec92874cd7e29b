// Builds small WAV files byte by byte, for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace wav_builder {

using Bytes = std::vector<std::uint8_t>;

// The fields of a fmt chunk plus the sample bytes. Tag 1 is PCM and 3 is float, as pcm and floats
// set. Clearing withData leaves out the data chunk entirely.
struct Wav {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  Bytes data;
  bool withData = true;

  static Wav make(std::uint16_t tag, int channels, std::uint32_t rate, int bits) {
    Wav w;
    w.tag = tag;
    w.channels = static_cast<std::uint16_t>(channels);
    w.rate = rate;
    w.bits = static_cast<std::uint16_t>(bits);
    return w;
  }
  static Wav pcm(int channels, std::uint32_t rate, int bits) { return make(1, channels, rate, bits); }
  static Wav floats(int channels, std::uint32_t rate) { return make(3, channels, rate, 32); }

  // Bytes per frame: stereo 16-bit gives 4, and 24-bit stereo gives 6.
  std::uint16_t blockAlign() const { return static_cast<std::uint16_t>(channels * bits / 8); }
  Wav& silence(std::size_t frames) {
    // 8-bit samples are unsigned: their silence is 128.
    data.insert(data.end(), frames * blockAlign(), bits == 8 ? 128 : 0);
    return *this;
  }
  // Appends one sample little-endian with no check against bits or channels, so callers push one
  // per channel for each frame.
  Wav& sample16(std::int16_t v) {
    data.push_back(static_cast<std::uint8_t>(v));
    data.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    return *this;
  }

  Bytes bytes() const {
    Bytes b;
    auto put = [&b](std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto tag4 = [&b](const char* t) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
    };
    // RIFF pads a chunk to an even length. The RIFF size counts "WAVE" (4), the 24-byte fmt chunk
    // and the data chunk; for example, 100 mono 16-bit frames give 200 data bytes, a 208-byte
    // chunk and a RIFF size of 236.
    const std::size_t dataChunk = withData ? 8 + data.size() + (data.size() & 1) : 0;
    tag4("RIFF");
    put(static_cast<std::uint32_t>(4 + 24 + dataChunk), 4);
    tag4("WAVE");
    tag4("fmt ");
    put(16, 4);
    put(tag, 2);
    put(channels, 2);
    put(rate, 4);
    // Byte rate is the rate times the frame size: 44100 x 4 = 176400 for 16-bit stereo.
    put(rate * blockAlign(), 4);
    put(blockAlign(), 2);
    put(bits, 2);
    if (withData) {
      tag4("data");
      put(static_cast<std::uint32_t>(data.size()), 4);
      for (std::uint8_t v : data) b.push_back(v);
      if (data.size() & 1) b.push_back(0);
    }
    return b;
  }
};

}  // namespace wav_builder
