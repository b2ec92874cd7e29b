/*
 * Tests the Standard MIDI File reader in media::smf against files built in memory with
 * midi_builder. The valid cases check each file's duration, its count of channel events, and that
 * the merged event list never goes back in tick or in seconds. The broken cases check that parsing
 * fails with the expected ErrorKind and with a given fragment somewhere in the reason. Further
 * tests cover system-exclusive extraction, a tempo map split over tracks, the event limit, and
 * loading from disk through a fixture that gives each test its own temporary directory.
 */
#include "media/smf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/media/midi_builder.h"

namespace {

using namespace midi_builder;
using media::smf::ErrorKind;

// One file that must parse: the duration it must report in seconds and how many channel events its
// merged list must hold.
struct ValidCase {
  const char* name;
  Bytes bytes;
  double duration;
  std::size_t channelEvents;
};

// Worked example for the second case: at 96 ticks a quarter, a 96-tick note at 1,000,000 µs takes
// 1.0 s, and a 192-tick note at 250,000 µs takes 0.5 s, so 1.5 s. Each note is an on and an off,
// so two notes give 4 channel events.
std::vector<ValidCase> validCases() {
  // Format 1, 480 ticks a quarter: 0.6 s a quarter for the first quarter, then 0.3 s.
  const Track tempoMap = Track{}.tempo(0, 600'000).tempo(480, 300'000).end(0);
  const Track music = Track{}.note(0, 480).note(0, 480).end(0);
  return {
      {"format 0 at the default tempo", oneSecondTune(), 1.0, 5},
      {"format 0 with a tempo change",
       smf(0, 96, {Track{}.tempo(0, 1'000'000).note(0, 96).tempo(0, 250'000).note(0, 192).end()}),
       1.5, 4},
      {"format 1 with the tempo map in its own track", smf(1, 480, {tempoMap, music}), 0.9, 4},
      {"tempo changes in a later track apply to every track",
       smf(1, 480, {music, Track{}.tempo(0, 600'000).tempo(480, 300'000).end(0)}), 0.9, 4},
      {"the longest track sets the end", smf(1, 96, {Track{}.end(96), Track{}.end(384)}), 2.0, 0},
      {"RIFF MIDI wrapper", rmid(oneSecondTune()), 1.0, 5},
      {"SMPTE time, 25 frames of 40 ticks", smf(0, 0xE728, {Track{}.note(0, 1000).end(1500)}), 2.5, 2},
      {"SMPTE drop-frame time", smf(0, 0xE350, {Track{}.end(2 * 30 * 80)}), 2 * 1.001, 0},
      {"running status, system exclusive and text in between",
       smf(0, 96,
           {Track{}
                .raw(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
                .raw(0, {0x90, 60, 100})
                .raw(0, {0xFF, 0x01, 0x03, 'a', 'b', 'c'})
                .raw(48, {64, 100})
                .raw(48, {60, 0})
                .raw(0, {0xF7, 0x01, 0x00})
                .raw(0, {64, 0})
                .end(96)}),
       1.0, 4},
      {"a track without an end of track ends at its last event",
       smf(0, 96, {Track{}.note(0, 192)}), 1.0, 2},
      {"events after the end of track are ignored",
       smf(0, 96, {Track{}.end(192).raw(960, {0x90, 60, 100})}), 1.0, 0},
      {"a chunk of an unknown kind is skipped",
       header(1, 2, 96) + Track{}.end(96).chunk() + Bytes{'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2} +
           Track{}.end(192).chunk(),
       1.0, 0},
      {"only an end of track", smf(0, 96, {Track{}.end()}), 0.0, 0},
  };
}

// Each case runs under SCOPED_TRACE, so a failure names the file that caused it. Durations must
// match to within 1e-9 s.
TEST(SmfReader, ReadsValidFilesWithExactDurations) {
  for (const ValidCase& c : validCases()) {
    SCOPED_TRACE(c.name);
    media::smf::Error error;
    auto file = media::smf::parse(c.bytes, &error);
    ASSERT_TRUE(file) << error.reason;
    EXPECT_NEAR(file->duration, c.duration, 1e-9);
    std::size_t channel = 0;
    // isChannel() is added as 0 or 1 to count the channel events.
    for (const auto& e : file->merged) channel += e.isChannel();
    EXPECT_EQ(channel, c.channelEvents);
    // The merged list must be ordered by tick and by time, including across tracks.
    for (std::size_t i = 1; i < file->merged.size(); ++i) {
      EXPECT_LE(file->merged[i - 1].tick, file->merged[i].tick);
      EXPECT_LE(file->merged[i - 1].seconds, file->merged[i].seconds);
    }
  }
}

// Running status 0x90 must carry on after the sysex with no 0xF7, so the final (60, 0) reads as a
// note off.
TEST(SmfReader, KeepsSystemExclusiveMessagesAsASynthesizerTakesThem) {
  auto file = media::smf::parse(smf(0, 96,
                                    {Track{}
                                         .raw(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
                                         .raw(0, {0xF0, 0x01, 0xF7})          // nothing in it
                                         .raw(0, {0xF7, 0x02, 0x43, 0x12})    // an escape
                                         .raw(0, {0x90, 60, 100})
                                         .raw(48, {0xF0, 0x03, 0x41, 0x10, 0x42})  // no 0xF7
                                         .raw(0, {60, 0})  // running status goes on
                                         .end()}));
  ASSERT_TRUE(file);
  using Bytes = std::vector<std::uint8_t>;
  // The leading 0xF0 and the closing 0xF7 are not in the kept messages. The empty message and the
  // 0xF7 escape give no entry, and a message without a closing 0xF7 is kept whole.
  EXPECT_EQ(file->sysEx, (std::vector<Bytes>{{0x7E, 0x7F, 0x09, 0x01}, {0x41, 0x10, 0x42}}));
  // For a sysex event the second value is its index into file->sysEx. Other events get 0.
  std::vector<std::pair<int, std::uint32_t>> kept;  // (status, message) in order
  for (const auto& e : file->merged) {
    if (!e.isEndOfTrack()) kept.emplace_back(e.status, e.isSysEx() ? e.sysEx : 0);
  }
  EXPECT_EQ(kept, (std::vector<std::pair<int, std::uint32_t>>{
                      {0xF0, 0}, {0x90, 0}, {0xF0, 1}, {0x90, 0}}));
}

// Tempo is 0.6 s a quarter up to tick 480, 0.3 s up to 1200 and 0.15 s after. The note at 1440 is
// at 0.6 + 0.45 + 0.075 = 1.125 s, and the end at 1920 is at 1.275 s.
TEST(SmfReader, TimesEventsThroughTheTempoMapOfAllTracks) {
  // Track 1's notes start at ticks 0, 480, 960 and 1440; the tempo halves at 480 and halves
  // again at 1200 (in another track).
  const Track tempo1 = Track{}.tempo(0, 600'000).tempo(480, 300'000).end();
  const Track tempo2 = Track{}.tempo(1200, 150'000).end();
  Track music;
  // Four note-ons with no note-offs, 480 ticks apart, give exactly four channel events.
  for (int i = 0; i < 4; ++i) music.raw(i == 0 ? 0 : 480, {0x90, 60, 100});
  music.end(480);
  auto file = media::smf::parse(smf(1, 480, {tempo1, music, tempo2}));
  ASSERT_TRUE(file);
  std::vector<double> noteTimes;
  for (const auto& e : file->merged)
    if (e.isChannel()) noteTimes.push_back(e.seconds);
  ASSERT_EQ(noteTimes.size(), 4u);
  EXPECT_DOUBLE_EQ(noteTimes[0], 0.0);
  EXPECT_DOUBLE_EQ(noteTimes[1], 0.6);
  EXPECT_DOUBLE_EQ(noteTimes[2], 0.9);
  EXPECT_DOUBLE_EQ(noteTimes[3], 0.6 + 0.3 * 720 / 480 + 0.15 * 240 / 480);
  EXPECT_DOUBLE_EQ(file->duration, noteTimes[3] + 0.15);
  // The tracks keep their own events, with the same times.
  ASSERT_EQ(file->tracks.size(), 3u);
  // Track 1's third event is the note at tick 960. Per-track events must carry the same seconds as
  // their copy in the merged list.
  EXPECT_DOUBLE_EQ(file->tracks[1].events[2].seconds, noteTimes[2]);
  EXPECT_EQ(file->tracks[1].events[2].tick, 960u);
}

// The test only requires that reason contains this text, not that it matches it whole.
struct BrokenCase {
  const char* name;
  Bytes bytes;
  ErrorKind kind;
  const char* reason;  // part of the reason
};

// A RIFF file whose form type is WAVE, not RMID, so it must be refused as not RIFF MIDI.
Bytes wavFile() {
  Bytes b{'R', 'I', 'F', 'F'};
  putLe32(b, 36);
  return b + Bytes{'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                   0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
}

// Gives n channel events: one note-on with its status byte, then n − 1 running-status pairs whose
// velocity alternates 0 and 100, followed by the end of track.
Bytes manyEvents(std::size_t n) {
  Track t;
  t.raw(0, {0x90, 60, 100});
  for (std::size_t i = 1; i < n; ++i) t.raw(0, {60, static_cast<std::uint8_t>(i & 1 ? 0 : 100)});
  return smf(0, 96, {t.end()});
}

// cutTrack loses its last 3 bytes, the end-of-track meta event, so its MTrk length points past the
// end of the file. hugeDeltas adds 17 deltas of 0x0FFFFFFF, which comes to more than 2^32 − 1
// ticks.
std::vector<BrokenCase> brokenCases() {
  const Bytes good = oneSecondTune();
  Bytes cutTrack = good;
  cutTrack.resize(cutTrack.size() - 3);
  Bytes hugeDeltas;
  {
    Track t;
    for (int i = 0; i < 17; ++i) t.raw(0x0FFFFFFF, {0x90, 60, 100});
    hugeDeltas = smf(0, 0x7FFF, {t.end()});
  }
  // Cutting 10 bytes leaves the RMID data chunk declaring more bytes than remain.
  Bytes rmidPastEnd = rmid(good);
  rmidPastEnd.resize(rmidPastEnd.size() - 10);
  return {
      {"an empty file", {}, ErrorKind::Invalid, "empty"},
      {"a header cut short", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0}, ErrorKind::Invalid,
       "cut short"},
      {"a header and no track", header(0, 1, 96) + Bytes{0}, ErrorKind::Invalid, "declares 1"},
      {"a track that runs past the end", cutTrack, ErrorKind::Invalid, "past the end of the file"},
      {"no tracks", header(1, 0, 96), ErrorKind::Invalid, "no tracks"},
      {"65,535 tracks declared, one present", header(1, 65535, 96) + Track{}.end().chunk(),
       ErrorKind::Invalid, "65535 tracks"},
      {"a thousand tracks declared, one present", header(1, 1000, 96) + Track{}.end().chunk(),
       ErrorKind::Invalid, "holds 1"},
      {"format 0 with two tracks", header(0, 2, 96) + Track{}.end().chunk() + Track{}.end().chunk(),
       ErrorKind::Invalid, "format 0"},
      {"format 2", smf(2, 96, {Track{}.end()}), ErrorKind::Unsupported, "format 2"},
      {"format 7", smf(7, 96, {Track{}.end()}), ErrorKind::Invalid, "format 7"},
      {"0 ticks a quarter note", smf(0, 0, {Track{}.end()}), ErrorKind::Invalid, "0 ticks"},
      {"SMPTE time at 23 frames", smf(0, 0xE928, {Track{}.end()}), ErrorKind::Invalid, "SMPTE"},
      {"SMPTE time with 0 ticks a frame", smf(0, 0xE700, {Track{}.end()}), ErrorKind::Invalid,
       "SMPTE"},
      {"a tempo of 0", smf(0, 96, {Track{}.tempo(0, 0).note(0, 96).end()}), ErrorKind::Invalid,
       "tempo of 0"},
      {"a tempo event of 2 bytes", smf(0, 96, {Track{}.raw(0, {0xFF, 0x51, 0x02, 1, 2}).end()}),
       ErrorKind::Invalid, "tempo"},
      {"a tune of 150 hours",
       smf(0, 1, {Track{}.tempo(0, 0xFFFFFF).raw(0x7FFF, {0x90, 60, 100}).end()}),
       ErrorKind::Invalid, "longer than 4 hours"},
      {"delta times past the largest tick", hugeDeltas, ErrorKind::Invalid, "largest tick"},
      {"running status before any status byte", smf(0, 96, {Track{}.raw(0, {60, 100}).end()}),
       ErrorKind::Invalid, "running status"},
      {"a system-exclusive length past the end",
       smf(0, 96, {Track{}.raw(0, {0xF0, 0x7F, 0x01})}), ErrorKind::Invalid, "system-exclusive"},
      {"a meta length past the end", smf(0, 96, {Track{}.raw(0, {0xFF, 0x01, 0x40, 'a'})}),
       ErrorKind::Invalid, "meta event"},
      {"a variable-length number of 5 bytes",
       smf(0, 96, {Track{}.raw(0, {0xFF, 0x01, 0x81, 0x81, 0x81, 0x81, 0x01})}), ErrorKind::Invalid,
       "longer than 4 bytes"},
      {"an event cut off", smf(0, 96, {Track{}.raw(0, {0x90, 60})}), ErrorKind::Invalid, "cut off"},
      {"a status byte in the data", smf(0, 96, {Track{}.raw(0, {0x90, 60, 0x90}).end()}),
       ErrorKind::Invalid, "data byte"},
      {"a real-time status byte", smf(0, 96, {Track{}.raw(0, {0xF8}).end()}), ErrorKind::Invalid,
       "0xF8"},
      {"a WAV file renamed", wavFile(), ErrorKind::Invalid, "not RIFF MIDI"},
      {"a RIFF MIDI data chunk past the end", rmidPastEnd, ErrorKind::Invalid, "past the end"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!'},
       ErrorKind::Invalid, "no MThd"},
      {"too many events", manyEvents(media::smf::kMaxEvents + 1), ErrorKind::Invalid,
       "more than 500000 events"},
  };
}

// Each broken file must make parse return false, set the expected kind and give a reason that
// contains the fragment.
TEST(SmfReader, RefusesBrokenFilesWithAReason) {
  for (const BrokenCase& c : brokenCases()) {
    SCOPED_TRACE(c.name);
    media::smf::Error error;
    EXPECT_FALSE(media::smf::parse(c.bytes, &error));
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
  }
}

// Exactly kMaxEvents channel events are accepted. One more is refused in brokenCases.
TEST(SmfReader, KeepsTheMostEventsAllowed) {
  auto file = media::smf::parse(manyEvents(media::smf::kMaxEvents));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->merged.size(), media::smf::kMaxEvents + 1);  // and the end of track
}

// The directory name joins the process id and the test name, so parallel runs and different tests
// never share files. TearDown removes it with everything inside.
class SmfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("smf_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A well-formed file on disk must load with the same 1.0 s duration that parse gives.
TEST_F(SmfFiles, LoadsAFileAndRefusesWhatIsNoFile) {
  writeFile(dir_ / "tune.mid", oneSecondTune());
  auto file = media::smf::load((dir_ / "tune.mid").string());
  ASSERT_TRUE(file);
  EXPECT_DOUBLE_EQ(file->duration, 1.0);

  std::filesystem::create_directory(dir_ / "folder.mid");
  // A named pipe stands for a path that exists but is not a regular file.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mid").c_str(), 0600), 0);
  // 300 MB without data: it must be refused by its size, not read.
  {
    const int fd = ::open((dir_ / "huge.mid").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate makes a 314,572,800-byte file without writing data. load must refuse it as Invalid
    // by its size.
    ASSERT_EQ(::ftruncate(fd, 300 << 20), 0);
    ::close(fd);
  }
  writeFile(dir_ / "empty.mid", {});
  // The expected kinds: missing paths, paths that pass through a regular file as if it were a
  // folder, and the empty path are NotFound; a folder and a pipe are NotReadable; the oversized
  // file and the empty file are Invalid.
  struct Case {
    std::string path;
    ErrorKind kind;
  } cases[] = {
      {(dir_ / "missing.mid").string(), ErrorKind::NotFound},
      {(dir_ / "no-folder" / "tune.mid").string(), ErrorKind::NotFound},
      {(dir_ / "tune.mid" / "x.mid").string(), ErrorKind::NotFound},
      {"", ErrorKind::NotFound},
      {(dir_ / "folder.mid").string(), ErrorKind::NotReadable},
      {(dir_ / "pipe.mid").string(), ErrorKind::NotReadable},
      {(dir_ / "huge.mid").string(), ErrorKind::Invalid},
      {(dir_ / "empty.mid").string(), ErrorKind::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    media::smf::Error error;
    EXPECT_FALSE(media::smf::load(c.path, &error));
    EXPECT_EQ(error.kind, c.kind) << error.reason;
    // Every refusal must come with a non-empty reason, whatever its kind.
    EXPECT_FALSE(error.reason.empty());
  }
}

}  // namespace
