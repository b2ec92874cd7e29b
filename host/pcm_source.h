// A sound held in memory, as a source for the mixer.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>

#include "host/codec.h"
#include "host/mixer.h"

namespace host {

/// Plays a Pcm once, from its start, and ends with it.
class PcmSource final : public AudioSource {
 public:
  explicit PcmSource(std::shared_ptr<const Pcm> pcm) : pcm_(std::move(pcm)) {}

  bool render(float* out, int frames) override {
    const std::size_t total = pcm_->frames();
    std::size_t pos = pos_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(total - pos, static_cast<std::size_t>(std::max(frames, 0)));
    if (out) {
      const float* in = pcm_->samples.data() + 2 * pos;
      for (std::size_t i = 0; i < 2 * n; ++i) out[i] += in[i];
    }
    pos += n;
    pos_.store(pos, std::memory_order_release);
    return pos < total;
  }

  /// What is still to be played; any thread.
  double secondsLeft() const {
    return static_cast<double>(pcm_->frames() - pos_.load(std::memory_order_acquire)) /
           Mixer::kSampleRate;
  }

 private:
  std::shared_ptr<const Pcm> pcm_;
  std::atomic<std::size_t> pos_{0};
};

}  // namespace host
