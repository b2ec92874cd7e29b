#include "host/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace host {
namespace {

// A reduction of the gain in fixed point: 1 is 2^40, so the window's sum is exact.
constexpr double kFixedOne = 1099511627776.0;
// Once no frame needs it, the reduction falls to 1/e of itself every 100 ms ...
const double kRelease = std::exp(-1.0 / (0.1 * Mixer::kSampleRate));
// ... and is dropped once the gain it leaves is within 1e-6 of 1 (-120 dB), about 1.4 s after
// a reduction of 12 dB.
constexpr double kNegligible = 1e-6;

// Turns the samples that are not finite numbers into 0, and gives whether any sample is then
// over the threshold. `Count` samples at once: the compiler makes vector instructions of it.
template <std::size_t Count>
bool silenceNonFinite(float* samples) {
  bool over = false;
  for (std::size_t i = 0; i < Count; ++i) {
    const float a = std::fabs(samples[i]);
    const bool finite = a <= std::numeric_limits<float>::max();  // false for NaN too
    samples[i] = finite ? samples[i] : 0.0f;
    over |= finite & (a > Mixer::kThreshold);
  }
  return over;
}

bool silenceNonFinite(float* samples, std::size_t count) {
  bool over = false;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) over |= silenceNonFinite<8>(samples + i);
  for (; i < count; ++i) over |= silenceNonFinite<1>(samples + i);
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
  if (!over && idle()) {
    delay(samples, frames);
    frame_ += frames;
  } else {
    limit(samples, frames);
  }
}

void Mixer::Limiter::reset() {
  delay_.fill(0.0f);
  needCount_ = 0;
  reduction_ = 0;
  window_.fill(0);
  windowSum_ = 0;
}

void Mixer::Limiter::delay(float* samples, int frames) {
  const auto n = static_cast<std::ptrdiff_t>(frames) * kChannels;
  constexpr std::ptrdiff_t kHeld = kDelayFrames * kChannels;
  if (n >= kHeld) {
    // The block's last frames are what the line holds next; the others move up behind what
    // it held.
    std::copy(samples + n - kHeld, samples + n, spare_.begin());
    std::copy_backward(samples, samples + n - kHeld, samples + n);
    std::copy(delay_.begin(), delay_.end(), samples);
    delay_ = spare_;
  } else {
    std::copy(samples, samples + n, spare_.begin());
    std::copy(delay_.begin(), delay_.begin() + n, samples);
    std::copy(delay_.begin() + n, delay_.end(), delay_.begin());
    std::copy(spare_.begin(), spare_.begin() + n, delay_.end() - n);
  }
}

void Mixer::Limiter::limit(float* samples, int frames) {
  // In pieces no longer than the delay: each frame's gain is found from the frame entering,
  // and applies to the frame leaving in its place.
  std::array<double, kDelayFrames> gains;
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, kDelayFrames);
    float* piece = samples + static_cast<std::ptrdiff_t>(done) * kChannels;
    for (int i = 0; i < n; ++i) gains[static_cast<std::size_t>(i)] = nextGain(piece + i * kChannels);
    delay(piece, n);
    for (int i = 0; i < n * kChannels; ++i) {
      // The clamp is a guard only: the gain keeps every sample at or under the threshold.
      const double gain = gains[static_cast<std::size_t>(i / kChannels)];
      piece[i] = std::clamp(static_cast<float>(piece[i] * gain), -1.0f, 1.0f);
    }
    done += n;
  }
}

double Mixer::Limiter::nextGain(const float* frame) {
  // The frame that entered kWindow frames ago no longer holds the reduction.
  if (needCount_ > 0 && needs_[static_cast<std::size_t>(needFirst_)].frame + kWindow <= frame_) {
    needFirst_ = (needFirst_ + 1) % kWindow;
    --needCount_;
  }
  const float peak = std::max(std::fabs(frame[0]), std::fabs(frame[1]));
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
  ++frame_;
  const double held = needCount_ > 0 ? needs_[static_cast<std::size_t>(needFirst_)].reduction : 0.0;
  const double released = reduction_ * kRelease;
  reduction_ = std::max(held, released < kNegligible ? 0.0 : released);

  // Averaged over the window, the reduction that a frame needs is all there when the frame
  // leaves the delay line: every frame of the window holds at least that much.
  const auto fixed = static_cast<std::int64_t>(std::ceil(reduction_ * kFixedOne));
  auto& slot = window_[static_cast<std::size_t>(windowPos_)];
  windowSum_ += fixed - slot;
  slot = fixed;
  windowPos_ = (windowPos_ + 1) % kWindow;
  return 1.0 - static_cast<double>(windowSum_) / (kFixedOne * kWindow);
}

}  // namespace host
