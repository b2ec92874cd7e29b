// Benchmarks of the mixer.
//
//   build/bench/host/mixer_bench [--benchmark_filter=...]    (TV_BENCH_TUNE=file.mid to use
//   another tune than the show's second one)
//
// The sum is a tune rendered once through a filter graph (20 s, looped), added by one source,
// as is (the show's tunes peak at about 0.42) or 3 times as loud (over the limiter's threshold
// nearly all the time). Each benchmark gives the cost of one call per frame (ns_per_frame)
// for blocks of a device's 4096 frames and of the output without a device's 2048.
// BM_Mix: the mixer: sources, then the look-ahead limiter.
// BM_MixClipped: the same sources with a plain clip in place of the limiter (sum, a sample
// that is not a finite number to 0, clamp to [-1, 1]), as a baseline.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/mixer.h"
#include "media/filter_graph.h"
#include "media/quartz.h"

namespace {

constexpr int kRate = host::Mixer::kSampleRate;

std::string tunePath() {
  if (const char* p = std::getenv("TV_BENCH_TUNE")) return p;
  return TV_DEFAULT_TUNE;
}

// 20 s of the tune through a graph, or nothing when it cannot be played.
const std::vector<float>& renderedTune() {
  static const std::vector<float> samples = [] {
    auto pool = std::make_shared<media::SynthPool>(media::SynthPool::defaultSoundFonts());
    if (!pool->waitUntilLoaded(30)) return std::vector<float>{};
    host::Mixer mixer;
    auto control = media::createFilterGraph(mixer, pool);
    if (forms::Failed(control->RenderFile(forms::fromUtf8(tunePath()))) ||
        forms::Failed(control->Run()))
      return std::vector<float>{};
    std::vector<float> out(static_cast<std::size_t>(20 * kRate) * 2);
    for (std::size_t done = 0; done < out.size(); done += 2048)
      mixer.mix(out.data() + done, static_cast<int>(std::min<std::size_t>(out.size() - done, 2048) / 2));
    return out;
  }();
  return samples;
}

// Adds the rendered tune, times a gain, from where it stopped, round and round.
class Looped final : public host::AudioSource {
 public:
  Looped(const std::vector<float>& samples, float gain) : samples_(samples), gain_(gain) {}
  bool render(float* out, int frames) override {
    std::size_t left = static_cast<std::size_t>(frames) * 2;
    while (out && left > 0) {
      const std::size_t n = std::min(left, samples_.size() - pos_);
      for (std::size_t i = 0; i < n; ++i) out[i] += gain_ * samples_[pos_ + i];
      out += n;
      left -= n;
      pos_ = (pos_ + n) % samples_.size();
    }
    return true;
  }

 private:
  const std::vector<float>& samples_;
  float gain_;
  std::size_t pos_ = 0;
};

// The mixer's call with a clip in place of the limiter.
class ClippingMixer {
 public:
  void add(std::shared_ptr<host::AudioSource> source) { sources_.push_back(std::move(source)); }
  void mix(float* out, int frames) {
    std::fill(out, out + static_cast<std::size_t>(frames) * 2, 0.0f);
    std::vector<std::shared_ptr<host::AudioSource>> finished;
    {
      std::lock_guard lock(mutex_);
      for (auto it = sources_.begin(); it != sources_.end();) {
        if ((*it)->render(out, frames)) {
          ++it;
        } else {
          finished.push_back(std::move(*it));
          it = sources_.erase(it);
        }
      }
    }
    for (std::size_t i = 0, n = static_cast<std::size_t>(frames) * 2; i < n; ++i)
      out[i] = std::isfinite(out[i]) ? std::clamp(out[i], -1.0f, 1.0f) : 0.0f;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<host::AudioSource>> sources_;
};

template <class M>
void mixLoop(benchmark::State& state) {
  const auto& tune = renderedTune();
  if (tune.empty()) return state.SkipWithError("the tune could not be rendered");
  const int frames = static_cast<int>(state.range(0));
  const float gain = static_cast<float>(state.range(1));
  M mixer;
  mixer.add(std::make_shared<Looped>(tune, gain));
  std::vector<float> out(static_cast<std::size_t>(frames) * 2);
  float peak = 0;
  for (float s : tune) peak = std::max(peak, gain * std::abs(s));
  for (auto _ : state) {
    mixer.mix(out.data(), frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel("peak of the sum " + std::to_string(peak));
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(frames),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Mix(benchmark::State& state) { mixLoop<host::Mixer>(state); }
void BM_MixClipped(benchmark::State& state) { mixLoop<ClippingMixer>(state); }

// {block frames, gain}
BENCHMARK(BM_Mix)->ArgsProduct({{4096, 2048}, {1, 3}})->Repetitions(5);
BENCHMARK(BM_MixClipped)->ArgsProduct({{4096, 2048}, {1, 3}})->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
