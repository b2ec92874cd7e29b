/*
 * Turns Standard MIDI File bytes into a File. `parse` checks the size, strips an optional RIFF
 * "RMID" wrapper with `unwrapRmid`, validates the MThd header and time division, then walks the
 * chunks and hands each MTrk body to a `TrackReader`. All readers share one event count and the
 * file's system-exclusive store. `applyTempoMap` then merges the tracks by tick and gives every
 * event and the tune's end a time in seconds. `readFile` reads a regular file under a byte cap,
 * `load` chains it into `parse`, and every refusal goes through `fail`.
 */
#include "media/smf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace media::smf {
namespace {

// Fills `*error` only when a caller passed one, and always returns false, so a check inside a bool
// function can end in `return fail(...)`; the optional-returning callers ignore the result and
// return nullopt.
bool fail(Error* error, ErrorKind kind, std::string reason) {
  if (error) *error = Error{kind, std::move(reason)};
  return false;
}

// Big-endian, as MThd and MTrk sizes and fields are stored; for example, bytes 00 00 01 E0 give
// 480. `le32` below is for RIFF chunk sizes, which are little-endian.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
// Compares exactly four bytes, so each caller first makes sure four bytes are there.
bool tagIs(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Reads one track chunk's body into `track`, adding to the file's running event count.
class TrackReader {
 public:
  // `count_` and `sysEx_` are references shared by the readers of one file, so kMaxEvents caps the
  // whole file and Event::sysEx indexes the file-wide list.
  TrackReader(std::span<const std::uint8_t> body, int index, std::size_t& eventCount,
              std::vector<std::vector<std::uint8_t>>& sysEx)
      : p_(body.data()),
        end_(body.data() + body.size()),
        index_(index),
        count_(eventCount),
        sysEx_(sysEx) {}

  // The tick is summed in 64 bits so that the sum of the deltas can be checked against UINT32_MAX
  // before it is narrowed into Event::tick.
  bool read(Track& track, Error* error) {
    error_ = error;
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (p_ < end_) {
      std::uint32_t delta = 0;
      if (!readVarLen(delta)) return false;
      tick += delta;
      if (tick > UINT32_MAX) return bad("delta times add up past the largest tick");
      if (p_ >= end_) return bad("an event is cut off at the end of the track");

      // A byte without its top bit is running status: it reuses the last channel status and is
      // then read as data. Only channel messages set `running`; system-exclusive and meta events
      // neither set nor clear it.
      std::uint8_t status = *p_;
      if (status & 0x80) {
        ++p_;
      } else {
        // Running status needs an earlier channel status to reuse.
        if (running == 0) return bad("running status before any status byte");
        status = running;
      }

      Event e;
      e.tick = static_cast<std::uint32_t>(tick);
      e.track = static_cast<std::uint16_t>(index_);
      if (status < 0xF0) {
        running = status;
        e.status = status;
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the rest carry
        // two. For example, 93 3C 64 gives status 0x93, data1 60 and data2 100.
        const int dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        // The data bytes are counted before any is read, so a message cut off at the chunk's end
        // is refused.
        if (end_ - p_ < dataBytes) return bad("an event is cut off at the end of the track");
        for (int i = 0; i < dataBytes; ++i) {
          if (p_[i] & 0x80) return bad("a status byte where a data byte belongs");
        }
        e.data1 = p_[0];
        e.data2 = dataBytes == 2 ? p_[1] : 0;
        p_ += dataBytes;
        if (!keep(track, e)) return false;
      } else if (status == 0xF0 || status == 0xF7) {
        std::uint32_t length = 0;
        if (!readVarLen(length)) return false;
        // Compared in 64 bits so that a length near 2^28 cannot wrap against the bytes left.
        if (length > static_cast<std::uint64_t>(end_ - p_))
          return bad("a system-exclusive message runs past the end of the track");
        const std::uint8_t* data = p_;
        p_ += length;
        // 0xF7 escapes (packets and real-time messages) are not played.
        if (status == 0xF7) continue;
        // Only a final 0xF7 is dropped. A message holding only F7 becomes empty and is not kept,
        // so File::sysEx never holds an empty message.
        if (length > 0 && data[length - 1] == 0xF7) --length;
        if (length == 0) continue;
        e.status = kSysEx;
        // The index is taken before the bytes are appended, and they are appended only once `keep`
        // succeeds, so each kept event indexes its own message.
        e.sysEx = static_cast<std::uint32_t>(sysEx_.size());
        if (!keep(track, e)) return false;
        sysEx_.emplace_back(data, data + length);
      } else if (status == kMeta) {
        if (p_ >= end_) return bad("a meta event is cut off at the end of the track");
        const std::uint8_t type = *p_++;
        std::uint32_t length = 0;
        if (!readVarLen(length)) return false;
        if (length > static_cast<std::uint64_t>(end_ - p_))
          return bad("a meta event runs past the end of the track");
        const std::uint8_t* data = p_;
        p_ += length;
        e.status = kMeta;
        e.data1 = type;
        // End of Track is stored without `keep`, so it does not count toward kMaxEvents.
        if (type == kMetaEndOfTrack) {
          track.endTick = e.tick;
          track.events.push_back(e);
          return true;  // whatever follows in the chunk is ignored
        }
        // The tempo is three big-endian bytes of microseconds per quarter note; for example, 07 A1
        // 20 is 500000, which is 120 beats a minute. Meta events of other types are read past and
        // not stored.
        if (type == kMetaTempo) {
          if (length != 3) return bad("a tempo event that is not 3 bytes long");
          e.tempo = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
          if (e.tempo == 0) return bad("a tempo of 0 microseconds per quarter note");
          if (!keep(track, e)) return false;
        }
      } else {
        // Reached for 0xF1 to 0xF6 and 0xF8 to 0xFE, which have no place in a file.
        char text[64];
        std::snprintf(text, sizeof text, "status byte 0x%02X is not allowed in a file", status);
        return bad(text);
      }
    }
    // No end of track: the track ends with its last event.
    track.endTick = track.events.empty() ? static_cast<std::uint32_t>(tick)
                                         : std::max(track.events.back().tick,
                                                    static_cast<std::uint32_t>(tick));
    return true;
  }

 private:
  bool bad(const std::string& what) {
    return fail(error_, ErrorKind::Invalid, "track " + std::to_string(index_ + 1) + ": " + what);
  }

  bool keep(Track& track, const Event& e) {
    // The count rises before the check, so the 500,001st kept event over all tracks is refused.
    if (++count_ > kMaxEvents)
      return bad("more than " + std::to_string(kMaxEvents) + " events in the file");
    track.events.push_back(e);
    return true;
  }

  // Seven bits per byte, where a set top bit means more bytes follow, up to four bytes (28 bits).
  // For example, 81 00 gives 128 and FF FF FF 7F gives 0x0FFFFFFF.
  bool readVarLen(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ >= end_) return bad("a number is cut off at the end of the track");
      const std::uint8_t b = *p_++;
      value = (value << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return bad("a variable-length number longer than 4 bytes");
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  int index_;
  std::size_t& count_;
  std::vector<std::vector<std::uint8_t>>& sysEx_;
  Error* error_ = nullptr;
};

// Finds the MIDI data inside a RIFF "RMID" wrapper.
std::optional<std::span<const std::uint8_t>> unwrapRmid(std::span<const std::uint8_t> bytes,
                                                        Error* error) {
  // The RIFF size at bytes 4 to 7 is not read; each subchunk is checked against the real buffer
  // instead.
  if (bytes.size() < 12 || !tagIs(bytes.data() + 8, "RMID")) {
    fail(error, ErrorKind::Invalid, "a RIFF file that is not RIFF MIDI");
    return std::nullopt;
  }
  std::size_t pos = 12;
  while (bytes.size() - pos >= 8) {
    const std::uint32_t size = le32(bytes.data() + pos + 4);
    if (size > bytes.size() - pos - 8) {
      fail(error, ErrorKind::Invalid, "a RIFF chunk runs past the end of the file");
      return std::nullopt;
    }
    if (tagIs(bytes.data() + pos, "data")) return bytes.subspan(pos + 8, size);
    // RIFF chunks are padded to an even size; for example, a 5-byte chunk moves `pos` on by 8 + 5
    // + 1 = 14.
    pos += 8 + static_cast<std::size_t>(size) + (size & 1);
    // Stops before `bytes.size() - pos` in the loop test could wrap when padding pushes `pos` past
    // the end.
    if (pos > bytes.size()) break;
  }
  fail(error, ErrorKind::Invalid, "a RIFF MIDI file without a data chunk");
  return std::nullopt;
}

// Merges the tracks in time order and gives every event its time in seconds.
bool applyTempoMap(File& file, Error* error) {
  std::size_t total = 0;
  for (const Track& t : file.tracks) total += t.events.size();
  file.merged.clear();
  file.merged.reserve(total);
  for (const Track& t : file.tracks)
    file.merged.insert(file.merged.end(), t.events.begin(), t.events.end());
  // The sort is stable, so events on the same tick keep track order, and file order within a
  // track.
  std::stable_sort(file.merged.begin(), file.merged.end(),
                   [](const Event& a, const Event& b) { return a.tick < b.tick; });

  // The tempo map: from each change on, seconds grow by a fixed amount a tick. Metrical time
  // follows the tempo changes of every track (format 1 keeps them in the first, but any
  // track's count); SMPTE time has fixed-length ticks.
  struct Segment {
    std::uint32_t tick;
    double seconds;
    double secondsPerTick;
  };
  std::vector<Segment> map;
  if (file.ticksPerQuarter > 0) {
    // With 480 ticks a quarter note, this gives 0.5 / 480, about 0.00104 seconds a tick, until a
    // tempo event says otherwise.
    map.push_back({0, 0.0, 0.5 / file.ticksPerQuarter});  // 120 beats a minute until told
    for (const Event& e : file.merged) {
      if (!e.isTempo()) continue;
      const Segment& last = map.back();
      const double seconds = last.seconds + (e.tick - last.tick) * last.secondsPerTick;
      const double perTick = e.tempo / (1e6 * file.ticksPerQuarter);
      // A second tempo on the same tick replaces the first, so segment ticks stay strictly
      // increasing for the `upper_bound` lookup.
      if (last.tick == e.tick)
        map.back().secondsPerTick = perTick;
      else
        map.push_back({e.tick, seconds, perTick});
    }
  } else {
    // For example, 25 frames a second at 40 ticks a frame gives 1/1000 of a second a tick.
    map.push_back({0, 0.0, 1.0 / (file.smpteFramesPerSecond * file.ticksPerFrame)});
  }
  auto secondsAt = [&map](std::uint32_t tick) {
    // Finds the first segment starting after `tick`; the one before it is in force.
    auto it = std::upper_bound(map.begin(), map.end(), tick,
                               [](std::uint32_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = *std::prev(it);  // map[0].tick == 0 <= tick
    return s.seconds + (tick - s.tick) * s.secondsPerTick;
  };

  std::uint32_t endTick = 0;
  for (const Track& t : file.tracks) endTick = std::max(endTick, t.endTick);
  file.duration = secondsAt(endTick);
  // Written negated so that a NaN duration would also be refused.
  if (!(file.duration <= kMaxSeconds)) {
    return fail(error, ErrorKind::Invalid,
                "the tune lasts longer than " +
                    std::to_string(static_cast<int>(kMaxSeconds / 3600)) + " hours");
  }
  for (Event& e : file.merged) e.seconds = secondsAt(e.tick);
  for (Track& t : file.tracks) {
    for (Event& e : t.events) e.seconds = secondsAt(e.tick);
  }
  return true;
}

}  // namespace

std::optional<File> parse(std::span<const std::uint8_t> bytes, Error* error) {
  if (bytes.empty()) {
    fail(error, ErrorKind::Invalid, "the file is empty");
    return std::nullopt;
  }
  if (bytes.size() > kMaxFileBytes) {
    fail(error, ErrorKind::Invalid, "the file is larger than 16 MB");
    return std::nullopt;
  }
  // After unwrapping, `bytes` views only the data chunk inside the caller's buffer.
  if (bytes.size() >= 4 && tagIs(bytes.data(), "RIFF")) {
    auto inner = unwrapRmid(bytes, error);
    if (!inner) return std::nullopt;
    bytes = *inner;
  }
  // 14 bytes hold the tag, the header length and three 16-bit fields: format, track count and
  // division.
  if (bytes.size() < 14 || !tagIs(bytes.data(), "MThd")) {
    fail(error, ErrorKind::Invalid,
         bytes.size() >= 4 && tagIs(bytes.data(), "MThd") ? "the header is cut short"
                                                           : "not a MIDI file (no MThd header)");
    return std::nullopt;
  }
  const std::uint32_t headerSize = be32(bytes.data() + 4);
  // A header longer than 6 bytes is accepted; its extra bytes are skipped because track chunks
  // start at 8 + headerSize.
  if (headerSize < 6 || headerSize > bytes.size() - 8) {
    fail(error, ErrorKind::Invalid, "the header has a bad length");
    return std::nullopt;
  }
  File file;
  file.format = be16(bytes.data() + 8);
  const int declaredTracks = be16(bytes.data() + 10);
  const std::uint16_t division = be16(bytes.data() + 12);
  if (file.format == 2) {
    fail(error, ErrorKind::Unsupported, "format 2 (independent sequences) is not played");
    return std::nullopt;
  }
  if (file.format > 2) {
    fail(error, ErrorKind::Invalid, "unknown format " + std::to_string(file.format));
    return std::nullopt;
  }
  if (declaredTracks == 0) {
    fail(error, ErrorKind::Invalid, "the file declares no tracks");
    return std::nullopt;
  }
  if (file.format == 0 && declaredTracks != 1) {
    fail(error, ErrorKind::Invalid,
         "format 0 with " + std::to_string(declaredTracks) + " tracks declared");
    return std::nullopt;
  }
  if (declaredTracks > kMaxTracks) {
    fail(error, ErrorKind::Invalid,
         "the file declares " + std::to_string(declaredTracks) + " tracks (at most " +
             std::to_string(kMaxTracks) + ")");
    return std::nullopt;
  }
  // With the top bit set, the high byte is the negated frame rate; for example, E7 28 gives 25
  // frames a second and 40 ticks a frame. 29 stands for 29.97 drop-frame.
  if (division & 0x8000) {
    const int fps = -static_cast<std::int8_t>(division >> 8);
    file.ticksPerFrame = division & 0xFF;
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      fail(error, ErrorKind::Invalid, "SMPTE time at " + std::to_string(fps) + " frames a second");
      return std::nullopt;
    }
    if (file.ticksPerFrame == 0) {
      fail(error, ErrorKind::Invalid, "SMPTE time with 0 ticks a frame");
      return std::nullopt;
    }
    file.smpteFramesPerSecond = fps == 29 ? 30000.0 / 1001.0 : fps;
  } else {
    file.ticksPerQuarter = division;
    if (division == 0) {
      fail(error, ErrorKind::Invalid, "0 ticks a quarter note");
      return std::nullopt;
    }
  }

  std::size_t eventCount = 0;
  std::size_t pos = 8 + static_cast<std::size_t>(headerSize);
  // Chunks after the declared number of tracks are never read. The size check below keeps `pos` at
  // or below the buffer's size, so the subtraction cannot wrap.
  while (static_cast<int>(file.tracks.size()) < declaredTracks && bytes.size() - pos >= 8) {
    const std::uint8_t* chunk = bytes.data() + pos;
    const std::uint32_t size = be32(chunk + 4);
    const bool isTrack = tagIs(chunk, "MTrk");
    // Checked before `pos` moves on, so an unknown chunk that claims too much is refused as well.
    if (size > bytes.size() - pos - 8) {
      fail(error, ErrorKind::Invalid,
           isTrack ? "track " + std::to_string(file.tracks.size() + 1) +
                         " runs past the end of the file"
                   : std::string("a chunk runs past the end of the file"));
      return std::nullopt;
    }
    pos += 8 + static_cast<std::size_t>(size);
    if (!isTrack) continue;  // unknown chunks are skipped
    const int index = static_cast<int>(file.tracks.size());
    Track& track = file.tracks.emplace_back();
    TrackReader reader(std::span(chunk + 8, size), index, eventCount, file.sysEx);
    if (!reader.read(track, error)) return std::nullopt;
  }
  // Fewer MTrk chunks than the header declares are refused.
  if (static_cast<int>(file.tracks.size()) < declaredTracks) {
    fail(error, ErrorKind::Invalid,
         "the file declares " + std::to_string(declaredTracks) + " tracks but holds " +
             std::to_string(file.tracks.size()));
    return std::nullopt;
  }
  if (!applyTempoMap(file, error)) return std::nullopt;
  return file;
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::size_t maxBytes,
                                                  Error* error) {
  // A missing path, or one whose folders are missing or too long, maps to NotFound; every other
  // error maps to NotReadable with the system's message.
  auto sysFail = [&](int err) {
    if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG)
      fail(error, ErrorKind::NotFound, "no such file");
    else
      fail(error, ErrorKind::NotReadable, std::strerror(err));
    return std::nullopt;
  };
  if (path.empty()) return sysFail(ENOENT);
  // Non-blocking, so that a pipe in the file's place cannot stall the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return sysFail(errno);
  // Closes the descriptor on every return after a successful open.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sysFail(errno);
  if (S_ISDIR(st.st_mode)) {
    fail(error, ErrorKind::NotReadable, "a folder, not a file");
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    fail(error, ErrorKind::NotReadable, "not a regular file");
    return std::nullopt;
  }
  // Refused from the fstat size alone, before any byte is read.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    fail(error, ErrorKind::Invalid,
         "the file is larger than " + std::to_string(maxBytes >> 20) + " MB");
    return std::nullopt;
  }
  // The file may change under us: read no more than the cap, and whatever it holds now.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    // The buffer starts at the fstat size and grows by 4096 bytes, but never past maxBytes + 1, so
    // a file that grew past the cap since fstat shows it by one extra byte and is refused below.
    if (got == bytes.size()) {
      if (bytes.size() >= maxBytes + 1) break;
      bytes.resize(std::min(maxBytes + 1, bytes.size() + 4096));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return sysFail(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > maxBytes) {
    fail(error, ErrorKind::Invalid,
         "the file is larger than " + std::to_string(maxBytes >> 20) + " MB");
    return std::nullopt;
  }
  bytes.resize(got);
  return bytes;
}

std::optional<File> load(const std::string& path, Error* error) {
  // The cap is checked by `readFile` before `parse`, which checks it again for bytes passed in
  // directly.
  auto bytes = readFile(path, kMaxFileBytes, error);
  if (!bytes) return std::nullopt;
  return parse(*bytes, error);
}

}  // namespace media::smf
