#include "host/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace host {
namespace {

constexpr int kRate = Mixer::kSampleRate;
constexpr int kDelay = Mixer::kDelayFrames;
constexpr float kThreshold = Mixer::kThreshold;

// Adds a constant to every sample for `blocks` calls, then reports that it has ended.
class Constant : public AudioSource {
 public:
  explicit Constant(float value, int blocks = 1000) : value_(value), blocks_(blocks) {}
  bool render(float* out, int frames) override {
    ++calls;
    if (out)
      for (int i = 0; i < frames * Mixer::kChannels; ++i) out[i] += value_;
    return --blocks_ > 0;
  }
  int calls = 0;

 private:
  float value_;
  int blocks_;
};

// Adds `sample(frame, channel)`, counting frames from the source's first call; advances
// without an output too.
class Signal : public AudioSource {
 public:
  using Function = std::function<float(std::int64_t frame, int channel)>;
  explicit Signal(Function sample) : sample_(std::move(sample)) {}
  bool render(float* out, int frames) override {
    if (out)
      for (int i = 0; i < frames; ++i)
        for (int c = 0; c < Mixer::kChannels; ++c)
          out[i * Mixer::kChannels + c] += sample_(frame_ + i, c);
    frame_ += frames;
    return true;
  }

 private:
  Function sample_;
  std::int64_t frame_ = 0;
};

std::vector<float> mixBlock(Mixer& mixer, std::vector<float> buffer) {
  mixer.mix(buffer.data(), static_cast<int>(buffer.size()) / Mixer::kChannels);
  return buffer;
}

// The output of `frames` frames, mixed into stale buffers in blocks of odd and changing sizes,
// as device callbacks and the output without a device ask for them.
std::vector<float> play(Mixer& mixer, std::int64_t frames) {
  static constexpr int kBlocks[] = {1, 7, 255, 256, 257, 1000, 4096, 33, 2048, 441};
  std::vector<float> out;
  for (std::size_t i = 0; static_cast<std::int64_t>(out.size()) < frames * 2; ++i) {
    const auto n = std::min<std::int64_t>(kBlocks[i % std::size(kBlocks)],
                                          frames - static_cast<std::int64_t>(out.size()) / 2);
    const auto block = mixBlock(mixer, std::vector<float>(static_cast<std::size_t>(2 * n), 0.7f));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// A pseudo-random value in [-1, 1] for each frame and channel.
float noise(std::int64_t frame, int channel) {
  auto x = static_cast<std::uint64_t>(frame * 2 + channel) * 0x9E3779B97F4A7C15u;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 32;
  return static_cast<float>(static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1.0);
}

TEST(Mixer, SumsSourcesIntoAFreshBlockAndSilencesWhatIsNotANumber) {
  struct Case {
    float a, b, expected;
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (const Case c : {Case{0.25f, 0.5f, 0.75f}, Case{-0.25f, -0.5f, -0.75f},
                       Case{0.5f, -0.75f, -0.25f}, Case{kNaN, 0.5f, 0.0f}, Case{kInf, 0.25f, 0.0f},
                       Case{-kInf, -0.25f, 0.0f}, Case{kInf, -kInf, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    Mixer mixer;
    mixer.add(std::make_shared<Constant>(c.a, 2));
    mixer.add(std::make_shared<Constant>(c.b));
    // Each block starts with stale samples: the mixer must clear it before the sources add.
    // Blocks as long as the delay: each call gives the sum of the call before.
    const std::vector<float> stale(2 * kDelay, 0.6f);
    for (float s : mixBlock(mixer, stale)) ASSERT_EQ(s, 0.0f);
    for (int round = 0; round < 2; ++round)
      for (float s : mixBlock(mixer, stale)) ASSERT_EQ(s, c.expected);
    // What was not a number left the limiter as it was: the rest is exact.
    for (float s : mixBlock(mixer, stale)) ASSERT_EQ(s, std::isfinite(c.b) ? c.b : 0.0f);
  }
}

TEST(Mixer, PassesASumUnderTheThresholdBitForBitAfterTheDelay) {
  // A tone and noise as two sources, peaking just under the threshold, and every 997th frame
  // exactly at it from a third.
  auto spike = [](std::int64_t n) { return n % 997 == 0; };
  auto tone = [&](std::int64_t n, int c) {
    return spike(n) ? 0.0f
                    : static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * (440.0 + 110 * c) *
                                                        static_cast<double>(n) / kRate));
  };
  auto edge = [&](std::int64_t n, int c) { return spike(n) ? (c ? -kThreshold : kThreshold) : 0.0f; };
  auto hiss = [&](std::int64_t n, int c) { return spike(n) ? 0.0f : 0.39f * noise(n, c); };
  Mixer mixer;
  mixer.add(std::make_shared<Signal>(tone));
  mixer.add(std::make_shared<Signal>(edge));
  mixer.add(std::make_shared<Signal>(hiss));
  const std::int64_t frames = 3 * kRate;
  const auto out = play(mixer, frames);
  for (std::int64_t n = 0; n < frames; ++n)
    for (int c = 0; c < 2; ++c) {
      const std::int64_t m = n - kDelay;
      const float expected = m < 0 ? 0.0f : tone(m, c) + edge(m, c) + hiss(m, c);
      ASSERT_EQ(out[static_cast<std::size_t>(2 * n + c)], expected) << "frame " << n;
    }
}

// A sum that goes 12 dB over the threshold for half a second at `loudFrom`, from a quiet one.
TEST(Mixer, LimitsALoudSumSmoothlyThenComesBackToTheExactSum) {
  constexpr double kLoud = 4 * kThreshold;  // +12 dB
  constexpr std::int64_t kLoudFrom = kRate / 2, kLoudTo = kRate;
  auto sine = [](double amplitude, double hz, std::int64_t n) {
    return static_cast<float>(amplitude *
                              std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / kRate));
  };
  auto loud = [](std::int64_t n) { return n >= kLoudFrom && n < kLoudTo; };
  struct Case {
    const char* what;
    Signal::Function sample;
  } cases[] = {
      {"a sine", [&](std::int64_t n, int) { return sine(loud(n) ? kLoud : 0.3, 997, n); }},
      {"a step onto a loud block, then a quiet one",
       [&](std::int64_t n, int c) { return loud(n) ? (c ? -3.5f : 3.5f) : 0.5f; }},
      {"one loud channel: the other follows its gain",
       [&](std::int64_t n, int c) {
         return c == 0 ? sine(loud(n) ? kLoud : 0.4, 1500, n) : sine(0.4, 220, n);
       }},
      {"loud noise",
       [&](std::int64_t n, int c) { return loud(n) ? 3.5f * noise(n, c) : 0.8f * noise(n, c); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Mixer mixer;
    mixer.add(std::make_shared<Signal>(k.sample));
    const std::int64_t frames = 3 * kRate;
    const auto out = play(mixer, frames);

    float loudest = 0;
    double lastGain = 1, largestChange = 0;
    for (std::int64_t n = kDelay; n < frames; ++n) {
      const std::int64_t m = n - kDelay;
      double gain = -1;  // the same for both channels
      for (int c = 0; c < 2; ++c) {
        const float in = k.sample(m, c), s = out[static_cast<std::size_t>(2 * n + c)];
        ASSERT_LE(std::abs(s), kThreshold) << "frame " << n;
        if (loud(m)) loudest = std::max(loudest, std::abs(s));
        // Before the look-ahead reaches the loud part, and once the release is over, the
        // output is exact.
        if (m < kLoudFrom - kDelay || m >= kLoudTo + 3 * kRate / 2) {
          ASSERT_EQ(s, in) << "frame " << n;
        }
        if (std::abs(in) < 0.01f) continue;
        const double g = double{s} / in;
        ASSERT_LE(g, 1.0) << "frame " << n;
        if (gain >= 0) {
          ASSERT_NEAR(g, gain, 1e-6) << "frame " << n;
        }
        gain = g;
      }
      if (gain < 0) continue;
      largestChange = std::max(largestChange, std::abs(gain - lastGain));
      lastGain = gain;
    }
    // A hard clip or a jump of the gain moves it by far more in one frame: the gain here
    // takes at least 75 frames (1.7 ms) to fall by 12 dB.
    EXPECT_LT(largestChange, 0.01);
    EXPECT_GT(loudest, 0.95f * kThreshold);  // limited, not muted
  }
}

TEST(Mixer, ForgetsWhatItHeldWhileThereIsNoOutputBuffer) {
  Mixer mixer;
  auto sample = [](std::int64_t n, int c) { return n < kRate / 2 ? 2.0f : 0.1f * noise(n, c); };
  mixer.add(std::make_shared<Signal>(sample));
  play(mixer, kRate / 2 - 100);
  mixer.mix(nullptr, 1000);
  // No buffer took the delay line's loud frames: a buffer now starts with silence, and then
  // the sum comes exactly, with no reduction left.
  const auto out = play(mixer, kRate);
  for (std::int64_t n = 0; n < kRate; ++n)
    for (int c = 0; c < 2; ++c) {
      const std::int64_t m = kRate / 2 + 900 + n - kDelay;
      ASSERT_EQ(out[static_cast<std::size_t>(2 * n + c)], n < kDelay ? 0.0f : sample(m, c))
          << "frame " << n;
    }
}

TEST(Mixer, DropsASourceThatHasEndedAndKeepsTheOthers) {
  Mixer mixer;
  auto ending = std::make_shared<Constant>(0.5f, 2);
  auto lasting = std::make_shared<Constant>(0.25f);
  mixer.add(ending);
  mixer.add(lasting);

  // Blocks as long as the delay: each call gives the sum of the call before.
  const std::vector<float> block(2 * kDelay);
  mixBlock(mixer, block);
  EXPECT_TRUE(mixer.contains(ending.get()));
  mixBlock(mixer, block);
  EXPECT_FALSE(mixer.contains(ending.get()));
  EXPECT_TRUE(mixer.contains(lasting.get()));
  EXPECT_EQ(mixBlock(mixer, block)[0], 0.75f);  // its last block is still heard
  EXPECT_EQ(mixBlock(mixer, block)[0], 0.25f);
  EXPECT_EQ(ending->calls, 2);
}

TEST(Mixer, AdvancesSourcesWithoutAnOutput) {
  Mixer mixer;
  auto source = std::make_shared<Constant>(0.5f, 3);
  mixer.add(source);
  for (int i = 0; i < 3; ++i) mixer.mix(nullptr, 512);
  EXPECT_EQ(source->calls, 3);
  EXPECT_FALSE(mixer.contains(source.get()));
}

// Blocks inside render until released, so that a remove() can arrive while it runs.
class Gate : public AudioSource {
 public:
  bool render(float*, int) override {
    ++calls;
    entered = true;
    while (!released) std::this_thread::yield();
    return true;
  }
  std::atomic<int> calls{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
};

TEST(Mixer, RemoveWaitsForARunningRenderAndStopsFurtherCalls) {
  Mixer mixer;
  auto gate = std::make_shared<Gate>();
  mixer.add(gate);

  std::thread output([&] { mixBlock(mixer, std::vector<float>(16)); });
  while (!gate->entered) std::this_thread::yield();

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    mixer.remove(gate.get());
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed) << "remove() returned while render was still running";

  gate->released = true;
  output.join();
  remover.join();
  EXPECT_TRUE(removed);
  EXPECT_FALSE(mixer.contains(gate.get()));

  mixBlock(mixer, std::vector<float>(16));
  EXPECT_EQ(gate->calls, 1);
}

}  // namespace
}  // namespace host
