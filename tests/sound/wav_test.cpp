/*
 * Tests host::decodeWav on files built by wav_builder and on two ADPCM fixtures read from
 * TV_SOUND_FIXTURES. A decoded file must come out as interleaved stereo floats whose length in
 * seconds matches its source, with a 16-bit value of 16384 becoming 0.5 and mono copied to both
 * sides. The refusal test patches single fields of one good file and expects both a failure and an
 * error text containing a given phrase.
 */
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "host/codec.h"
#include "host/mixer.h"
#include "tests/sound/wav_builder.h"

namespace {

using wav_builder::Bytes;
using wav_builder::Wav;

// Reads the whole file; a missing fixture yields no bytes, which the decoder refuses as not a WAV.
std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream in(std::string(TV_SOUND_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DecodeWav, ConvertsToStereoFloatsAtTheMixerRate) {
  struct Case {
    const char* name;
    Bytes bytes;
    double seconds;
    double tolerance;
  } cases[] = {
      {"16-bit stereo at 44100", Wav::pcm(2, 44100, 16).silence(4410).bytes(), 0.1, 0},
      {"16-bit mono at 22050", Wav::pcm(1, 22050, 16).silence(5512).bytes(), 5512 / 22050.0, 2e-4},
      {"8-bit mono at 8000", Wav::pcm(1, 8000, 8).silence(800).bytes(), 0.1, 2e-4},
      {"24-bit stereo at 48000", Wav::pcm(2, 48000, 24).silence(4800).bytes(), 0.1, 2e-4},
      {"32-bit float mono at 44100", Wav::floats(1, 44100).silence(441).bytes(), 0.01, 0},
      {"four channels at 44100", Wav::pcm(4, 44100, 16).silence(441).bytes(), 0.01, 0},
      {"IMA ADPCM mono at 22050", fixture("ima_adpcm.wav"), 0.1, 0.02},
      {"MS ADPCM stereo at 8000", fixture("ms_adpcm.wav"), 0.1, 0.03},
      {"an empty data chunk", Wav::pcm(1, 44100, 16).bytes(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto pcm = host::decodeWav(c.bytes, &error);
    ASSERT_TRUE(pcm) << error;
    // An even sample count means whole left-right pairs.
    EXPECT_EQ(pcm->samples.size() % 2, 0u);
    EXPECT_NEAR(pcm->seconds(), c.seconds, c.tolerance);
  }
}

TEST(DecodeWav, KeepsSampleValuesAtTheSameRate) {
  // Left at half scale, right at minus a quarter.
  Wav w = Wav::pcm(2, 44100, 16);
  for (int i = 0; i < 100; ++i) w.sample16(16384).sample16(-8192);
  auto pcm = host::decodeWav(w.bytes());
  ASSERT_TRUE(pcm);
  ASSERT_EQ(pcm->frames(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_FLOAT_EQ(pcm->samples[2 * i], 0.5f);
    EXPECT_FLOAT_EQ(pcm->samples[2 * i + 1], -0.25f);
  }
  // A mono sample is heard on both sides.
  Wav mono = Wav::pcm(1, 44100, 16);
  mono.sample16(16384);
  auto m = host::decodeWav(mono.bytes());
  ASSERT_TRUE(m);
  ASSERT_EQ(m->frames(), 1u);
  EXPECT_GT(m->samples[0], 0.2f);
  // Both sides of the single mono frame must be equal and above 0.2, without tying the exact scale
  // down.
  EXPECT_EQ(m->samples[0], m->samples[1]);
}

TEST(DecodeWav, RefusesBrokenAndHostileFiles) {
  // 100 mono 16-bit frames make 244 bytes. Cutting 50 of them leaves fewer than the RIFF size
  // claims, so the decoder must report that.
  const Bytes good = Wav::pcm(1, 44100, 16).silence(100).bytes();
  auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // Offsets in `good`: RIFF size 4, fmt chunk at 12 (channels 22, rate 24, block align 32,
  // bits 34), data chunk at 36 (its size at 40).
  Bytes cut = good;
  cut.resize(good.size() - 50);
  // Patched values are little-endian. For example, {0, 0, 0, 0xF0} at 24 makes a rate of
  // 0xF0000000, about 4 GHz, and a minute at 8000 Hz is over the 30-second limit that the expected
  // text names.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"nothing", {}, "not a WAV"},
      {"a MIDI file", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "not a WAV"},
      {"0 channels", patched(22, {0, 0}), "0 channels"},
      {"200 channels", patched(22, {200, 0}), "200 channels"},
      {"0 block alignment", patched(32, {0, 0}), "block alignment of 0"},
      {"a block alignment that does not fit", patched(32, {3, 0}), "does not fit"},
      {"a sample rate of 0", patched(24, {0, 0, 0, 0}), "sample rate of 0"},
      {"a sample rate of 4 GHz", patched(24, {0, 0, 0, 0xF0}), "sample rate"},
      {"12-bit samples", patched(34, {12, 0}), "12-bit"},
      {"an unknown encoding", patched(20, {0x50, 0}), "unsupported encoding"},
      {"a RIFF size smaller than its header", patched(4, {1, 0, 0, 0}), "smaller than its header"},
      {"a RIFF size past the end", patched(4, {0xFF, 0xFF, 0xFF, 0x7F}), "larger than the file"},
      {"a data chunk larger than the file", patched(40, {0x00, 0x00, 0x00, 0x10}),
       "data chunk is larger"},
      {"a format chunk size past the end", patched(16, {0xF0, 0xFF, 0xFF, 0xFF}),
       "past the end"},
      {"a short format chunk", patched(16, {8, 0, 0, 0}), "too short"},
      {"a file cut short", cut, "larger than the file"},
      {"no data chunk", [] { Wav w = Wav::pcm(1, 44100, 16); w.withData = false; return w.bytes(); }(),
       "no data chunk"},
      {"a sample rate of 10 Hz", patched(24, {10, 0, 0, 0}), "sample rate of 10"},
      {"a minute at 8000 Hz", Wav::pcm(1, 8000, 8).silence(60 * 8000).bytes(),
       "longer than 30 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Only the failure and a phrase of the message are checked, not the full message text.
    EXPECT_FALSE(host::decodeWav(c.bytes, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
