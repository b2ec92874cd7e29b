#include "host/mixer.h"

#include <algorithm>
#include <cmath>

namespace host {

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
  }
  if (out) {
    // std::clamp would let a NaN through; a sample that is not a number or infinite is silence.
    for (std::size_t i = 0, n = static_cast<std::size_t>(frames) * kChannels; i < n; ++i)
      out[i] = std::isfinite(out[i]) ? std::clamp(out[i], -1.0f, 1.0f) : 0.0f;
  }
}

}  // namespace host
