// Builds small Standard MIDI Files byte by byte, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace midi_builder {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void putLe32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void putVarLen(Bytes& b, std::uint32_t v) {
  std::uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = v & 0x7F;
    v >>= 7;
  } while (v);
  while (n--) b.push_back(static_cast<std::uint8_t>(groups[n] | (n ? 0x80 : 0)));
}
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/// One track's events; `chunk()` gives the "MTrk" chunk.
struct Track {
  Bytes body;

  /// A delta time followed by raw bytes (status and data, or data only for running status).
  Track& raw(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
    putVarLen(body, delta);
    body.insert(body.end(), bytes);
    return *this;
  }
  Track& note(std::uint32_t delta, std::uint32_t length, int key = 60, int channel = 0) {
    raw(delta, {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key), 100});
    return raw(length, {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(key), 0});
  }
  Track& program(std::uint32_t delta, int channel, int program) {
    return raw(delta, {static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(program)});
  }
  Track& control(std::uint32_t delta, int channel, int controller, int value) {
    return raw(delta, {static_cast<std::uint8_t>(0xB0 | channel),
                       static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value)});
  }
  Track& tempo(std::uint32_t delta, std::uint32_t microsPerQuarter) {
    return raw(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microsPerQuarter >> 16),
                       static_cast<std::uint8_t>(microsPerQuarter >> 8),
                       static_cast<std::uint8_t>(microsPerQuarter)});
  }
  Track& end(std::uint32_t delta = 0) { return raw(delta, {0xFF, 0x2F, 0x00}); }

  Bytes chunk() const {
    Bytes b{'M', 'T', 'r', 'k'};
    put32(b, static_cast<std::uint32_t>(body.size()));
    return b + body;
  }
};

inline Bytes header(int format, int tracks, std::uint16_t division) {
  Bytes b{'M', 'T', 'h', 'd'};
  put32(b, 6);
  put16(b, static_cast<std::uint16_t>(format));
  put16(b, static_cast<std::uint16_t>(tracks));
  put16(b, division);
  return b;
}

inline Bytes smf(int format, std::uint16_t division, const std::vector<Track>& tracks) {
  Bytes b = header(format, static_cast<int>(tracks.size()), division);
  for (const Track& t : tracks) b = b + t.chunk();
  return b;
}

/// `midi` in a RIFF "RMID" wrapper.
inline Bytes rmid(const Bytes& midi) {
  Bytes b{'R', 'I', 'F', 'F'};
  putLe32(b, static_cast<std::uint32_t>(12 + midi.size() + (midi.size() & 1)));
  b = b + Bytes{'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
  putLe32(b, static_cast<std::uint32_t>(midi.size()));
  b = b + midi;
  if (midi.size() & 1) b.push_back(0);
  return b;
}

/// A one-second tune at 96 ticks a quarter: two notes, then a second's end at the default
/// tempo (120 a minute).
inline Bytes oneSecondTune() {
  return smf(0, 96, {Track{}.raw(0, {0xC0, 0x00}).note(0, 96, 60).note(0, 96, 64).end()});
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// A one-track file that plays one note for exactly `seconds` (a multiple of 1/960 s).
inline Bytes tuneOfLength(double seconds) {
  Track t;
  t.tempo(0, 500000);  // 120 beats a minute at 480 ticks a beat: 960 ticks a second
  t.raw(0, {0xC0, 40});
  t.note(0, static_cast<std::uint32_t>(seconds * 960 + 0.5), 64);
  t.end();
  return smf(0, 480, {t});
}

}  // namespace midi_builder
