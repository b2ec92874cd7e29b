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
  std::int64_t done = 0;
  for (;;) {
    // Everything that has come due since the start, in blocks; a thread that woke late or
    // mixed slowly catches up here, so lateness never adds up.
    // (A hundredth of a frame more, so that a wake exactly at a block's end, in floating point,
    // finds the whole block due.)
    const auto due = static_cast<std::int64_t>(
        std::floor((clock_.now() - start) * Mixer::kSampleRate + 0.01));
    while (done < due) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      const int n = static_cast<int>(std::min<std::int64_t>(kBlockFrames, due - done));
      mixer_.mix(buffer_.data(), n);
      done += n;
      played_.store(done, std::memory_order_release);
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    sleepUntil(start + static_cast<double>(done + kBlockFrames) / Mixer::kSampleRate);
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
