#include "host/mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace host {
namespace {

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

std::vector<float> mixBlock(Mixer& mixer, std::vector<float> buffer) {
  mixer.mix(buffer.data(), static_cast<int>(buffer.size()) / Mixer::kChannels);
  return buffer;
}

TEST(Mixer, SumsSourcesIntoAFreshBlockClipsAndSilencesWhatIsNotANumber) {
  struct Case {
    float a, b, expected;
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (const Case c : {Case{0.25f, 0.5f, 0.75f}, Case{0.8f, 0.7f, 1.0f}, Case{-0.8f, -0.7f, -1.0f},
                       Case{0.5f, -0.75f, -0.25f}, Case{kNaN, 0.5f, 0.0f}, Case{kInf, 0.25f, 0.0f},
                       Case{-kInf, -0.25f, 0.0f}, Case{kInf, -kInf, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    Mixer mixer;
    mixer.add(std::make_shared<Constant>(c.a));
    mixer.add(std::make_shared<Constant>(c.b));
    // The block starts with stale samples: the mixer must clear it before the sources add.
    std::vector<float> block(64, 0.6f);
    for (int round = 0; round < 2; ++round) {
      block = mixBlock(mixer, block);
      for (float s : block) ASSERT_FLOAT_EQ(s, c.expected);
    }
  }
}

TEST(Mixer, DropsASourceThatHasEndedAndKeepsTheOthers) {
  Mixer mixer;
  auto ending = std::make_shared<Constant>(0.5f, 2);
  auto lasting = std::make_shared<Constant>(0.25f);
  mixer.add(ending);
  mixer.add(lasting);

  mixBlock(mixer, std::vector<float>(8));
  EXPECT_TRUE(mixer.contains(ending.get()));
  const auto last = mixBlock(mixer, std::vector<float>(8));
  EXPECT_FLOAT_EQ(last[0], 0.75f);  // its last block is still heard
  EXPECT_FALSE(mixer.contains(ending.get()));
  EXPECT_TRUE(mixer.contains(lasting.get()));

  const auto after = mixBlock(mixer, std::vector<float>(8));
  EXPECT_FLOAT_EQ(after[0], 0.25f);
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
