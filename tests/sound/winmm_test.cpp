/*
 * Tests the sndPlaySoundA routine that sound::registerWinmm installs, reaching it through a
 * declared routine as a program would, on a simulated host. The host's clock shows how long a call
 * blocked, and energy pulls samples from its mixer and sums their squares, so 0 means nothing is
 * still sounding. The sounds are 440 Hz tones written as WAV files into the host folder.
 * Registration must come before a call and unregistration after: the fixture brackets each test,
 * and the stuck-output test does both by hand.
 */
#include "sound/winmm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <gtest/gtest.h>

#include "forms/declare.h"
#include "host/mixer.h"
#include "host/sim/sim_host.h"
#include "tests/sound/wav_builder.h"

namespace {

using wav_builder::Wav;

// Tone lengths are in mixer frames, so kRate / 4 frames last 0.25 s.
constexpr int kRate = host::Mixer::kSampleRate;

// A 440 Hz tone of `frames` frames, mono 16-bit at 44100.
wav_builder::Bytes tone(int frames) {
  Wav w = Wav::pcm(1, kRate, 16);
  // An amplitude of 8000 is about a quarter of 16-bit full scale, clearly above silence for the
  // energy checks.
  for (int i = 0; i < frames; ++i)
    w.sample16(static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / kRate)));
  return w.bytes();
}

void write(const std::filesystem::path& path, const wav_builder::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double energy(host::Mixer& mixer, int frames) {
  std::vector<float> out(2 * static_cast<std::size_t>(frames));
  mixer.mix(out.data(), frames);
  double e = 0;
  for (float s : out) e += double{s} * s;
  return e;
}

class SndPlaySound : public ::testing::Test {
 protected:
  void SetUp() override { sound::registerWinmm(host_); }
  void TearDown() override { sound::unregisterWinmm(); }

  // Calls the routine as a program declares it; gives its result and the time it took.
  std::pair<std::int32_t, double> play(const std::string& path, std::int32_t flags = 0) {
    // Looks the routine up by library and name, as a declaration does; the path is converted to a
    // forms string before the call.
    forms::DeclaredRoutine<std::int32_t(const char*, std::int32_t)> routine("winmm.dll",
                                                                          "sndPlaySoundA");
    const double start = host_.monotonicSeconds();
    const std::int32_t result = routine(forms::fromUtf8(path), flags);
    return {result, host_.monotonicSeconds() - start};
  }
  std::string folder() const { return host_.folder().string(); }

  host::sim::SimHost host_;
};

TEST_F(SndPlaySound, BlocksForTheSoundsLength) {
  write(host_.folder() / "blip.wav", tone(kRate / 4));
  auto [result, seconds] = play(folder() + "\\blip.wav");
  EXPECT_EQ(result, 1);
  EXPECT_NEAR(seconds, 0.25, 0.001);
  EXPECT_EQ(energy(host_.mixer(), 1024), 0.0);  // nothing left playing
}

TEST_F(SndPlaySound, StopsAndReturnsWhenTheProcessIsAskedToEnd) {
  write(host_.folder() / "long.wav", tone(5 * kRate));
  // The termination lands 1 s into a 5 s tone. The call must stop the sound, return 1 within 10 ms
  // of that moment, and leave the mixer silent.
  host_.scheduleTermination(1.0);
  auto [result, seconds] = play(folder() + "\\long.wav");
  EXPECT_EQ(result, 1);
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 1.01);
  EXPECT_EQ(energy(host_.mixer(), 1024), 0.0);  // nothing left playing
}

TEST_F(SndPlaySound, PlaysTheDefaultSoundForWhatCannotBePlayed) {
  // Four files that cannot be played: one missing, a directory, five bytes of text, and a sparse
  // 100 MB file. Each must play the default sound, blocking for its length and returning 1. With
  // SND_NODEFAULT each must return 0 at once.
  std::filesystem::create_directory(host_.folder() / "folder.wav");
  write(host_.folder() / "text.wav", {'h', 'e', 'l', 'l', 'o'});
  {
    const int fd = ::open((host_.folder() / "huge.wav").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);  // 100 MB, refused by size without reading
    ::close(fd);
  }
  const double ding = sound::defaultSound().seconds();
  for (const char* name : {"missing.wav", "folder.wav", "text.wav", "huge.wav"}) {
    SCOPED_TRACE(name);
    const std::string path = folder() + "/" + name;
    auto [result, seconds] = play(path);
    EXPECT_EQ(result, 1);
    EXPECT_NEAR(seconds, ding, 0.001);
    auto [quiet, none] = play(path, sound::SND_NODEFAULT);
    EXPECT_EQ(quiet, 0);
    EXPECT_EQ(none, 0.0);
  }
}

TEST_F(SndPlaySound, TheDefaultSoundIsAShortChimeWithoutClicks) {
  const host::Pcm& ding = sound::defaultSound();
  EXPECT_GE(ding.seconds(), 0.3);
  EXPECT_LE(ding.seconds(), 0.5);
  float peak = 0;
  for (float s : ding.samples) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.1f);
  EXPECT_LE(peak, 0.5f);
  // Start and end samples near 0 mean the chime has no clicks at its edges.
  EXPECT_LT(std::abs(ding.samples.front()), 0.01f);
  EXPECT_LT(std::abs(ding.samples.back()), 0.01f);
}

TEST_F(SndPlaySound, AsyncReturnsAtOnceAndTheNextSoundStopsIt) {
  write(host_.folder() / "long.wav", tone(kRate));
  write(host_.folder() / "short.wav", tone(kRate / 10));
  // An async call takes no simulated time and leaves the tone in the mixer. The following
  // synchronous call lasts only its own 0.1 s and leaves nothing playing.
  auto [result, seconds] = play(folder() + "/long.wav", sound::SND_ASYNC);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(seconds, 0.0);
  EXPECT_GT(energy(host_.mixer(), 1024), 1.0);
  auto [next, nextSeconds] = play(folder() + "/short.wav");
  EXPECT_EQ(next, 1);
  EXPECT_NEAR(nextSeconds, 0.1, 0.001);
  EXPECT_EQ(energy(host_.mixer(), 1024), 0.0);  // the long one went with it
}

// An output that never takes samples: time passes, the mixer is never pulled.
class StuckHost final : public host::Host {
 public:
  // A host whose clock moves only through waitUntil and sleep and whose mixer nobody pulls, so a
  // wait cannot end because playback finished.
  void openWindow(const host::WindowOptions&) override {}
  void showWindow() override {}
  void present(const std::uint32_t*, int, int) override {}
  void closeWindow() override {}
  void showTooltip(std::string_view, int, int) override {}
  void hideTooltip() override {}
  std::optional<host::InputEvent> pollEvent() override { return std::nullopt; }
  double monotonicSeconds() override { return now_; }
  double secondsSinceMidnight() override { return now_; }
  // Never moves the clock backward when the deadline has already passed.
  void waitUntil(double deadline) override { now_ = std::max(now_, deadline); }
  void sleep(double seconds) override { now_ += seconds; }
  host::Mixer& mixer() override { return mixer_; }
  std::string programFolder() override { return "/"; }
  void showMessage(std::string_view, std::string_view) override {}

 private:
  double now_ = 0;
  host::Mixer mixer_;
};

// Calls sndPlaySoundA directly; the missing file plays the default sound, and the wait ends at its
// length plus 2 s.
TEST(SndPlaySoundStuck, AStuckOutputEndsTheWaitTwoSecondsAfterTheSoundsLength) {
  StuckHost host;
  sound::registerWinmm(host);
  EXPECT_EQ(sound::sndPlaySoundA("/missing.wav", 0), 1);
  EXPECT_NEAR(host.monotonicSeconds(), sound::defaultSound().seconds() + 2.0, 0.001);
  EXPECT_EQ(energy(host.mixer(), 64), 0.0);  // the sound left the mixer when the wait ended
  sound::unregisterWinmm();
}

}  // namespace
