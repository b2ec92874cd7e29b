#include "host/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {
namespace {

// A reduction of the gain in fixed point: 1 is 2^40, so the window's sum is exact.
constexpr double kFixedOne = 1099511627776.0;
// The reduction falls by e every 100 ms once no frame needs it ...
const double kRelease = std::exp(-1.0 / (0.1 * Mixer::kSampleRate));
// ... and is dropped once the gain it leaves is within 1e-6 of 1 (-120 dB), about 1.4 s after
// a reduction of 12 dB.
constexpr double kNegligible = 1e-6;

// Turns every sample that is not a finite number into 0, and gives whether any sample is then
// over the threshold.
bool silenceNonFinite(float* samples, std::size_t count) {
  bool over = false;
  for (std::size_t i = 0; i < count; ++i) {
    const float a = std::fabs(samples[i]);
    const bool finite = a <= std::numeric_limits<float>::max();  // false for NaN too
    samples[i] = finite ? samples[i] : 0.0f;
    over |= finite & (a > Mixer::kThreshold);
  }
  return over;
}

}  // namespace

void Mixer::add(std::shared_ptr<AudioSource> source) {
  std::lock_guard lock(mutex_);
  sources_.push_back(std::move(source));
}

void Mixer::remove(const AudioSource* source) {
  // Taken out under the lock, destroyed outside it: a source's destructor may be heavy.
  std::vector<std::shared_ptr<AudioSource>> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = std::stable_partition(sources_.begin(), sources_.end(),
                                    [source](const auto& s) { return s.get() != source; });
    removed.assign(std::make_move_iterator(it), std::make_move_iterator(sources_.end()));
    sources_.erase(it, sources_.end());
  }
}

bool Mixer::contains(const AudioSource* source) const {
  std::lock_guard lock(mutex_);
  return std::any_of(sources_.begin(), sources_.end(),
                     [source](const auto& s) { return s.get() == source; });
}

void Mixer::mix(float* out, int frames) {
  if (out) std::fill(out, out + static_cast<std::size_t>(frames) * kChannels, 0.0f);
  std::vector<std::shared_ptr<AudioSource>> finished;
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
    if (out)
      limiter_.process(out, frames);
    else
      limiter_.reset();
  }
}

void Mixer::Limiter::process(float* samples, int frames) {
  const bool over = silenceNonFinite(samples, static_cast<std::size_t>(frames) * kChannels);
  // The common case: nothing in the window needs a reduction and the gain is 1.
  if (!over && idle())
    delay(samples, frames);
  else
    limit(samples, frames);
}

void Mixer::Limiter::reset() {
  delay_.fill(0.0f);
  delayPos_ = 0;
  needCount_ = 0;
  reduction_ = 0;
  window_.fill(0);
  windowSum_ = 0;
}

void Mixer::Limiter::delay(float* samples, int frames) {
  std::size_t left = static_cast<std::size_t>(frames) * kChannels;
  while (left > 0) {
    // The delay line from delayPos_ to its end, or less, trades places with the samples.
    const std::size_t pos = static_cast<std::size_t>(delayPos_) * kChannels;
    const std::size_t n = std::min(left, delay_.size() - pos);
    std::swap_ranges(samples, samples + n, delay_.begin() + static_cast<std::ptrdiff_t>(pos));
    samples += n;
    left -= n;
    delayPos_ = static_cast<int>((pos + n) % delay_.size()) / kChannels;
  }
  frame_ += frames;
}

void Mixer::Limiter::limit(float* samples, int frames) {
  for (float* f = samples; f != samples + static_cast<std::ptrdiff_t>(frames) * kChannels;
       f += kChannels, ++frame_) {
    // The frame that entered kWindow frames ago no longer holds the reduction.
    if (needCount_ > 0 && needs_[static_cast<std::size_t>(needFirst_)].frame + kWindow <= frame_) {
      needFirst_ = (needFirst_ + 1) % kWindow;
      --needCount_;
    }
    const float peak = std::max(std::fabs(f[0]), std::fabs(f[1]));
    if (peak > kThreshold) {
      const double need = 1.0 - static_cast<double>(kThreshold) / peak;
      // A frame that needs no more than this one, and leaves the window first, never counts.
      while (needCount_ > 0 &&
             needs_[static_cast<std::size_t>((needFirst_ + needCount_ - 1) % kWindow)].reduction <=
                 need)
        --needCount_;
      needs_[static_cast<std::size_t>((needFirst_ + needCount_) % kWindow)] = {frame_, need};
      ++needCount_;
    }
    const double held = needCount_ > 0 ? needs_[static_cast<std::size_t>(needFirst_)].reduction : 0.0;
    const double released = reduction_ * kRelease;
    reduction_ = std::max(held, released < kNegligible ? 0.0 : released);

    // Averaged over the window, the reduction that a frame needs is fully there when the frame
    // leaves the delay line: every frame of the window holds at least that much.
    const auto fixed = static_cast<std::int64_t>(std::ceil(reduction_ * kFixedOne));
    auto& slot = window_[static_cast<std::size_t>(windowPos_)];
    windowSum_ += fixed - slot;
    slot = fixed;
    windowPos_ = (windowPos_ + 1) % kWindow;
    const double gain = 1.0 - static_cast<double>(windowSum_) / (kFixedOne * kWindow);

    float* d = delay_.data() + static_cast<std::ptrdiff_t>(delayPos_) * kChannels;
    for (int c = 0; c < kChannels; ++c) {
      const float delayed = d[c];
      d[c] = f[c];
      // The clamp is a guard only: the gain keeps every sample at or under the threshold.
      f[c] = std::clamp(static_cast<float>(delayed * gain), -1.0f, 1.0f);
    }
    delayPos_ = (delayPos_ + 1) % kDelayFrames;
  }
}

}  // namespace host
