#include "host/clocked_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "host/mixer.h"

namespace host {
namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ClockedOutput::ClockedOutput(Mixer& mixer) : ClockedOutput(mixer, Clock{steadySeconds, {}}) {}

ClockedOutput::ClockedOutput(Mixer& mixer, Clock clock)
    : mixer_(mixer),
      clock_(std::move(clock)),
      steady_(!clock_.sleepUntil),
      buffer_(static_cast<std::size_t>(kBlockFrames) * Mixer::kChannels) {
  thread_ = std::thread([this] { run(); });
}

ClockedOutput::~ClockedOutput() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ClockedOutput::run() {
  const double start = clock_.now();
  constexpr std::int64_t kHalf = kBlockFrames / 2;
  std::int64_t done = 0;
  for (;;) {
    // A block is mixed when the clock reaches its middle, so what has been consumed stays
    // within half a block of the clock either way. Everything that has come due since the
    // start is mixed here, so a thread that woke late or mixed slowly catches up and lateness
    // never adds up. (A hundredth of a frame more, so that a wake exactly on time, in floating
    // point, finds the block due.)
    const auto clockFrames = static_cast<std::int64_t>(
        std::floor((clock_.now() - start) * Mixer::kSampleRate + 0.01));
    while (done + kHalf <= clockFrames) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      mixer_.mix(buffer_.data(), kBlockFrames);
      done += kBlockFrames;
      played_.store(done, std::memory_order_release);
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    sleepUntil(start + static_cast<double>(done + kHalf) / Mixer::kSampleRate);
  }
}

void ClockedOutput::sleepUntil(double t) {
  if (!steady_) {
    clock_.sleepUntil(t);
    return;
  }
  using namespace std::chrono;
  const steady_clock::time_point at(ceil<steady_clock::duration>(duration<double>(t)));
  std::unique_lock lock(mutex_);
  wake_.wait_until(lock, at, [this] { return stopping_; });
}

}  // namespace host
