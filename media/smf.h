// Standard MIDI File reader: formats 0 and 1, bare or in a RIFF "RMID" wrapper.
//
// Keeps what playback needs: channel messages, system-exclusive messages, tempo changes and
// each track's end. Other meta events (and 0xF7 escapes) are skipped. Every malformed or hostile input is
// refused with a reason; sizes, event counts and the tune's length are capped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace media::smf {

/// Files larger than this are refused without being read.
inline constexpr std::size_t kMaxFileBytes = 16u << 20;
/// Channel messages, system-exclusive messages and tempo changes kept over all tracks.
inline constexpr std::size_t kMaxEvents = 500'000;
/// Declared tracks accepted in the header.
inline constexpr int kMaxTracks = 1024;
/// Tunes longer than this (in seconds) are refused.
inline constexpr double kMaxSeconds = 4 * 3600.0;

inline constexpr std::uint8_t kSysEx = 0xF0;
inline constexpr std::uint8_t kMeta = 0xFF;
inline constexpr std::uint8_t kMetaTempo = 0x51;
inline constexpr std::uint8_t kMetaEndOfTrack = 0x2F;

struct Event {
  double seconds = 0.0;     ///< From the start of the tune (tempo map applied).
  std::uint32_t tick = 0;   ///< Absolute, from the start of the track.
  std::uint32_t tempo = 0;  ///< Microseconds per quarter note, for tempo events.
  std::uint32_t sysEx = 0;  ///< System-exclusive messages: their index in File::sysEx.
  std::uint8_t status = 0;  ///< 0x80..0xEF channel messages; kSysEx; kMeta for meta events.
  std::uint8_t data1 = 0;   ///< Meta events: their type.
  std::uint8_t data2 = 0;
  std::uint16_t track = 0;

  bool isChannel() const { return status >= 0x80 && status < 0xF0; }
  bool isSysEx() const { return status == kSysEx; }
  bool isTempo() const { return status == kMeta && data1 == kMetaTempo; }
  bool isEndOfTrack() const { return status == kMeta && data1 == kMetaEndOfTrack; }
};

struct Track {
  std::vector<Event> events;  ///< In file order; ticks never fall.
  std::uint32_t endTick = 0;  ///< The end of track's tick (the last event's when it is missing).
};

struct File {
  int format = 0;
  /// Ticks per quarter note (metrical time), or 0 with SMPTE time.
  int ticksPerQuarter = 0;
  /// SMPTE time: frames per second (29.97 for drop-frame) and ticks per frame; else 0.
  double smpteFramesPerSecond = 0.0;
  int ticksPerFrame = 0;
  std::vector<Track> tracks;
  /// The bytes of each system-exclusive message between its 0xF0 and its final 0xF7 (neither
  /// kept), as a synthesizer takes them; a message with no bytes is not kept.
  std::vector<std::vector<std::uint8_t>> sysEx;
  /// Every track's events merged in time order (ties keep track order), with seconds.
  std::vector<Event> merged;
  /// Seconds at the latest end of track.
  double duration = 0.0;
};

enum class ErrorKind {
  NotFound,     ///< No such file (or a folder in the path is missing).
  NotReadable,  ///< A folder or another non-file, or the read failed.
  Invalid,      ///< Not a valid MIDI file, or over a cap.
  Unsupported,  ///< A valid file of a kind this reader does not play (format 2).
};

struct Error {
  ErrorKind kind = ErrorKind::Invalid;
  std::string reason;
};

/// Parses a whole file's bytes.
std::optional<File> parse(std::span<const std::uint8_t> bytes, Error* error = nullptr);

/// Reads and parses the file at `path` (checking its size before reading).
std::optional<File> load(const std::string& path, Error* error = nullptr);

/// Reads a regular file of at most `maxBytes` whole. Refuses missing files, folders, devices
/// and larger files without reading them.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::size_t maxBytes,
                                                  Error* error = nullptr);

}  // namespace media::smf
