#include "media/filter_graph.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <fluidsynth.h>

#include "forms/types.h"
#include "host/file_name.h"

namespace media {
namespace {

constexpr double kRate = host::Mixer::kSampleRate;
// Frames rendered by one call into the synthesizer at most.
constexpr int kScratchFrames = 512;

HRESULT resultOf(const smf::Error& error) {
  switch (error.kind) {
    case smf::ErrorKind::NotFound: return HRESULT_FILE_NOT_FOUND;
    case smf::ErrorKind::NotReadable: return E_ACCESSDENIED;
    case smf::ErrorKind::Unsupported: return VFW_E_UNSUPPORTED_STREAM;
    case smf::ErrorKind::Invalid: break;
  }
  return VFW_E_INVALID_FILE_FORMAT;
}

class FilterGraph final : public IMediaControl, public IMediaPosition, public IBasicAudio {
 public:
  FilterGraph(host::Mixer& mixer, std::shared_ptr<SynthPool> pool)
      : mixer_(mixer), pool_(std::move(pool)) {}
  ~FilterGraph() { clear(); }

  HRESULT QueryInterface(const forms::Guid& iid, void** out) override {
    if (!out) return forms::E_POINTER;
    if (iid == forms::IUnknown::iid || iid == IMediaControl::iid)
      *out = static_cast<IMediaControl*>(this);
    else if (iid == IMediaPosition::iid)
      *out = static_cast<IMediaPosition*>(this);
    else if (iid == IBasicAudio::iid)
      *out = static_cast<IBasicAudio*>(this);
    else {
      *out = nullptr;
      return forms::E_NOINTERFACE;
    }
    refs_.addRef();
    return forms::S_OK;
  }
  std::uint32_t AddRef() override { return refs_.addRef(); }
  std::uint32_t Release() override {
    const std::uint32_t left = refs_.release();
    if (left == 0) delete this;
    return left;
  }

  HRESULT Run() override {
    if (!player_) return forms::S_OK;  // nothing to play
    if (mixer_.contains(player_.get())) return forms::S_OK;
    if (player_->framesPlayed() >= player_->tune().totalFrames) return forms::S_OK;
    try {
      player_->prepare();
      mixer_.add(player_);
    } catch (const std::bad_alloc&) {
      return forms::E_OUTOFMEMORY;
    }
    return forms::S_OK;
  }

  HRESULT Stop() override {
    if (!player_) return forms::S_OK;
    mixer_.remove(player_.get());
    player_->silence();
    return forms::S_OK;
  }

  HRESULT RenderFile(const forms::String& path) override {
    clear();
    try {
      const std::string file = host::resolveFileName(forms::toFileName(path));
      smf::Error error;
      auto midi = smf::load(file, &error);
      if (!midi) return resultOf(error);
      auto tune = std::make_shared<const Tune>(Tune::fromFile(*midi));
      midi.reset();
      player_ = std::make_shared<TunePlayer>(std::move(tune), pool_);
    } catch (const std::bad_alloc&) {
      clear();
      return forms::E_OUTOFMEMORY;
    }
    return forms::S_OK;
  }

  HRESULT get_Duration(double* seconds) override {
    if (!seconds) return forms::E_POINTER;
    *seconds = player_ ? player_->tune().duration : 0.0;
    return forms::S_OK;
  }

  HRESULT get_CurrentPosition(double* seconds) override {
    if (!seconds) return forms::E_POINTER;
    *seconds = 0.0;
    if (!player_) return forms::S_OK;
    const Tune& tune = player_->tune();
    const std::int64_t played = player_->framesPlayed();
    if (played >= tune.totalFrames)
      *seconds = tune.duration;
    else  // below the duration until the last frame has been played
      *seconds = std::min(played / kRate, std::nextafter(tune.duration, 0.0));
    return forms::S_OK;
  }

 private:
  // Leaves the mixer before the player (and its synthesizer) can go.
  void clear() {
    if (!player_) return;
    mixer_.remove(player_.get());
    player_.reset();
  }

  forms::RefCount refs_;
  host::Mixer& mixer_;
  std::shared_ptr<SynthPool> pool_;
  std::shared_ptr<TunePlayer> player_;
};

std::mutex g_mutex;
std::shared_ptr<SynthPool> g_pool;

}  // namespace

Tune Tune::fromFile(const smf::File& file) {
  Tune tune;
  tune.duration = file.duration;
  tune.totalFrames = static_cast<std::int64_t>(std::ceil(file.duration * kRate));
  std::size_t channelMessages = 0;
  for (const smf::Event& e : file.merged) channelMessages += e.isChannel();
  tune.messages.reserve(channelMessages);
  for (const smf::Event& e : file.merged) {
    if (!e.isChannel()) continue;
    Message m{std::min(std::llround(e.seconds * kRate), static_cast<long long>(tune.totalFrames)),
              e.status, e.data1, e.data2};
    if ((m.status & 0xF0) == 0x90 && m.data2 == 0) m.status = 0x80 | (m.status & 0x0F);
    tune.messages.push_back(m);
  }
  return tune;
}

TunePlayer::TunePlayer(std::shared_ptr<const Tune> tune, std::shared_ptr<SynthPool> pool)
    : tune_(std::move(tune)), pool_(std::move(pool)), scratch_(2 * kScratchFrames) {}

TunePlayer::~TunePlayer() {
  if (synth_) pool_->give(synth_);
}

void TunePlayer::prepare() {
  if (!synth_) takeSynth();
  if (synth_ && stale_) {
    std::lock_guard lock(pool_->lock());
    replayControllers();
  }
}

void TunePlayer::silence() {
  if (!synth_) return;
  std::lock_guard lock(pool_->lock());
  fluid_synth_all_sounds_off(synth_, -1);
}

void TunePlayer::takeSynth() {
  if (!pool_) return;
  synth_ = pool_->tryTake();
  if (synth_ && next_ > 0) stale_ = true;  // it missed what came before
}

// Brings a synthesizer that missed messages to the state they left: every message but the
// notes, in order (so that parameter selections and data entries pair up). Needs the lock.
void TunePlayer::replayControllers() {
  fluid_synth_all_sounds_off(synth_, -1);
  for (std::size_t i = 0; i < next_; ++i) {
    const Tune::Message& m = tune_->messages[i];
    const int kind = m.status & 0xF0;
    if (kind != 0x80 && kind != 0x90 && kind != 0xA0) send(m);
  }
  stale_ = false;
}

void TunePlayer::send(const Tune::Message& m) {
  const int channel = m.status & 0x0F;
  switch (m.status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth_, channel, m.data1); break;
    case 0x90: fluid_synth_noteon(synth_, channel, m.data1, m.data2); break;
    case 0xA0: fluid_synth_key_pressure(synth_, channel, m.data1, m.data2); break;
    case 0xB0: fluid_synth_cc(synth_, channel, m.data1, m.data2); break;
    case 0xC0: fluid_synth_program_change(synth_, channel, m.data1); break;
    case 0xD0: fluid_synth_channel_pressure(synth_, channel, m.data1); break;
    case 0xE0: fluid_synth_pitch_bend(synth_, channel, m.data1 | (m.data2 << 7)); break;
    default: break;
  }
}

bool TunePlayer::render(float* out, int frames) {
  const std::vector<Tune::Message>& messages = tune_->messages;
  std::int64_t pos = played_.load(std::memory_order_relaxed);
  const std::int64_t end = std::min<std::int64_t>(pos + std::max(frames, 0), tune_->totalFrames);

  if (!out) {
    // No output: the tune only moves on, and a synthesizer falls behind.
    while (next_ < messages.size() && messages[next_].frame < end) ++next_;
    if (synth_) stale_ = true;
  } else {
    if (!synth_) takeSynth();
    std::unique_lock<std::mutex> lock;
    if (synth_) {
      lock = std::unique_lock(pool_->lock());
      if (stale_) replayControllers();
    }
    float* dst = out;
    while (pos < end) {
      for (; next_ < messages.size() && messages[next_].frame <= pos; ++next_) {
        if (synth_) send(messages[next_]);
      }
      std::int64_t until = end;
      if (next_ < messages.size()) until = std::min(until, messages[next_].frame);
      if (!synth_) {
        dst += 2 * (until - pos);
        pos = until;
        continue;
      }
      while (pos < until) {
        const int len = static_cast<int>(std::min<std::int64_t>(until - pos, kScratchFrames));
        fluid_synth_write_float(synth_, len, scratch_.data(), 0, 2, scratch_.data(), 1, 2);
        for (int i = 0; i < 2 * len; ++i) dst[i] += scratch_[i];
        dst += 2 * len;
        pos += len;
      }
    }
  }
  played_.store(end, std::memory_order_release);
  return end < tune_->totalFrames;
}

forms::ComPtr<IMediaControl> createFilterGraph(host::Mixer& mixer,
                                               std::shared_ptr<SynthPool> pool) {
  return forms::ComPtr<IMediaControl>::adopt(new FilterGraph(mixer, std::move(pool)));
}

void registerFilterGraph(host::Mixer& mixer) {
  std::shared_ptr<SynthPool> pool;
  {
    std::lock_guard lock(g_mutex);
    if (!g_pool) g_pool = std::make_shared<SynthPool>(SynthPool::defaultSoundFonts());
    pool = g_pool;
  }
  forms::ClassRegistry::instance().registerClass(
      CLSID_FilgraphManager, [&mixer, pool](const forms::Guid& iid, void** out) -> HRESULT {
        if (!out) return forms::E_POINTER;
        *out = nullptr;
        auto* graph = new (std::nothrow) FilterGraph(mixer, pool);
        if (!graph) return forms::E_OUTOFMEMORY;
        const HRESULT hr = graph->QueryInterface(iid, out);
        graph->Release();
        return hr;
      });
}

void unregisterFilterGraph() {
  forms::ClassRegistry::instance().unregisterClass(CLSID_FilgraphManager);
  std::lock_guard lock(g_mutex);
  g_pool.reset();
}

}  // namespace media
