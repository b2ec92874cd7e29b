#include "media/filter_graph.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include <fluidsynth.h>

#include "forms/types.h"
#include "host/file_name.h"
#include "host/pcm_source.h"

namespace media {
namespace {

constexpr double kRate = host::Mixer::kSampleRate;
// Frames rendered by one call into the synthesizer at most.
constexpr std::int64_t kScratchFrames = 512;
// Messages sent to the synthesizer in one render call at most: one a frame of the call, and at
// least this many, so that no call does more than its block's worth of work.
constexpr int kMinMessagesPerCall = 256;
// What counts as rung out: nothing louder than -90 dBFS for a tenth of a second. (FluidSynth's
// count of active voices can stay too high for good after a burst of notes.)
constexpr float kQuiet = 3.1623e-5f;
constexpr std::int64_t kQuietFrames = host::Mixer::kSampleRate / 10;
// Hold pedals, let go when a tune has played through.
constexpr int kSustain = 64;
constexpr int kSostenuto = 66;

HRESULT resultOf(const smf::Error& error) {
  switch (error.kind) {
    case smf::ErrorKind::NotFound: return HRESULT_FILE_NOT_FOUND;
    case smf::ErrorKind::NotReadable: return E_ACCESSDENIED;
    case smf::ErrorKind::Unsupported: return VFW_E_UNSUPPORTED_STREAM;
    case smf::ErrorKind::Invalid: break;
  }
  return VFW_E_INVALID_FILE_FORMAT;
}

// What identifies a file's contents without reading it.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t mtimeSeconds;
  long mtimeNanoseconds;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> identify(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The last few files the reader refused, with the result: an unchanged file is refused again
// without being read (a tune that is restarted every few hundred milliseconds costs nothing).
class RefusedFiles {
 public:
  std::optional<HRESULT> find(const FileIdentity& file) {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.result != forms::S_OK && e.file == file) return e.result;
    }
    return std::nullopt;
  }
  void remember(const FileIdentity& file, HRESULT result) {
    std::lock_guard lock(mutex_);
    entries_[next_] = Entry{file, result};
    next_ = (next_ + 1) % entries_.size();
  }

 private:
  struct Entry {
    FileIdentity file{};
    HRESULT result = forms::S_OK;
  };
  std::mutex mutex_;
  std::array<Entry, 8> entries_{};
  std::size_t next_ = 0;
};

RefusedFiles& refusedFiles() {
  static RefusedFiles files;
  return files;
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
    stopPlayer();
    return forms::S_OK;
  }

  HRESULT RenderFile(const forms::String& path) override {
    clear();
    try {
      const std::string file = host::resolveFileName(forms::toFileName(path));
      const std::optional<FileIdentity> identity = identify(file);
      if (identity) {
        if (std::optional<HRESULT> refused = refusedFiles().find(*identity)) return *refused;
      }
      smf::Error error;
      auto midi = smf::load(file, &error);
      if (!midi) {
        const HRESULT result = resultOf(error);
        // Remembered only when the file did not change while it was read.
        const bool refused =
            error.kind == smf::ErrorKind::Invalid || error.kind == smf::ErrorKind::Unsupported;
        if (refused && identity && identify(file) == identity)
          refusedFiles().remember(*identity, result);
        return result;
      }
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
  // Out of the mixer, then silent after a short fade, which plays on without the player.
  void stopPlayer() {
    mixer_.remove(player_.get());
    if (auto tail = player_->fadeOut()) mixer_.add(std::move(tail));
  }

  // Stops before the player (and its synthesizer) can go.
  void clear() {
    if (!player_) return;
    stopPlayer();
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

TunePlayer::TunePlayer(std::shared_ptr<const Tune> tune, std::shared_ptr<SynthPool> pool)
    : tune_(std::move(tune)), pool_(std::move(pool)), scratch_(2 * kScratchFrames) {
  if (pool_) {
    presets_ = pool_->hold(tune_);
    failedSynthsBefore_ = pool_->failedSynths();
  }
}

TunePlayer::~TunePlayer() {
  if (synth_) pool_->give(synth_);
}

void TunePlayer::prepare() {
  if (!synth_ && !synthFailed_ && pool_ && pool_->state() == SynthPool::State::Ready) {
    synth_ = pool_->take();
    fresh_ = synth_ != nullptr;
    synthFailed_ = synth_ == nullptr;
  }
  if (synth_ && presets_->ready()) {
    std::lock_guard lock(pool_->lock());
    long unlimited = std::numeric_limits<long>::max();
    catchUp(unlimited);
  }
}

std::shared_ptr<host::AudioSource> TunePlayer::fadeOut() {
  if (!synth_ || !sounded_) return nullptr;
  std::shared_ptr<host::AudioSource> tail;
  std::lock_guard lock(pool_->lock());
  try {
    // Played after the player has left the mixer.
    auto samples = std::make_shared<host::Pcm>();
    samples->samples.assign(2 * static_cast<std::size_t>(kFadeFrames), 0.0f);
    synthesize(samples->samples.data(), kFadeFrames, 1.0f, 1.0f / kFadeFrames);
    tail = std::make_shared<host::PcmSource>(std::move(samples));
  } catch (const std::bad_alloc&) {
    // No fade then: silent at once.
  }
  fluid_synth_all_sounds_off(synth_, -1);
  sounded_ = false;
  return tail;
}

// Whether the player can sound now, taking a synthesizer when it can.
TunePlayer::Sound TunePlayer::sound() {
  if (!pool_) return Sound::Silent;
  if (!synth_ && (synthFailed_ || pool_->state() == SynthPool::State::Failed)) return Sound::Silent;
  if (!presets_->ready()) return Sound::Waiting;
  if (!synth_) {
    synth_ = pool_->tryTake();
    if (!synth_) {
      // Making one failed since the player was made: it gives up and plays silently.
      synthFailed_ = pool_->failedSynths() != failedSynthsBefore_;
      return synthFailed_ || pool_->state() == SynthPool::State::Failed ? Sound::Silent
                                                                        : Sound::Waiting;
    }
    fresh_ = true;
  }
  return Sound::Synth;
}

// Sets a new synthesizer to the tune's start and gives it what it missed while the tune moved
// on unheard (every message but the notes, in order, so that parameter selections and data
// entries pair up), within `budget` messages. True once it is up to date. Needs the lock.
bool TunePlayer::catchUp(long& budget) {
  if (fresh_) {
    for (int c = 0; c < 16; ++c) {
      if (tune_->defaultProgramChannels & (1u << c)) fluid_synth_program_change(synth_, c, 0);
    }
    fresh_ = false;
  }
  if (sent_ == next_) return true;
  if (caughtUp_) {
    fluid_synth_all_sounds_off(synth_, -1);
    caughtUp_ = false;
  }
  const std::vector<Tune::Message>& messages = tune_->messages;
  for (; sent_ < next_ && budget > 0; ++sent_) {
    const int kind = messages[sent_].status & 0xF0;
    if (kind == 0x80 || kind == 0x90 || kind == 0xA0) continue;
    send(messages[sent_]);
    --budget;
  }
  caughtUp_ = sent_ == next_;
  return caughtUp_;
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
    case 0xF0: {
      const auto bytes = tune_->sysExOf(m);
      fluid_synth_sysex(synth_, reinterpret_cast<const char*>(bytes.data()),
                        static_cast<int>(bytes.size()), nullptr, nullptr, nullptr, 0);
      break;
    }
    default: break;
  }
}

// Needs the lock.
float TunePlayer::synthesize(float* out, std::int64_t frames, float gain, float fall) {
  float peak = 0.0f;
  while (frames > 0) {
    const int len = static_cast<int>(std::min<std::int64_t>(frames, kScratchFrames));
    fluid_synth_write_float(synth_, len, scratch_.data(), 0, 2, scratch_.data(), 1, 2);
    if (fall == 0.0f && gain == 1.0f) {
      for (int i = 0; i < 2 * len; ++i) {
        out[i] += scratch_[i];
        peak = std::max(peak, std::abs(scratch_[i]));
      }
    } else {
      for (int i = 0; i < len; ++i, gain = std::max(gain - fall, 0.0f)) {
        out[2 * i] += gain * scratch_[2 * i];
        out[2 * i + 1] += gain * scratch_[2 * i + 1];
        peak = std::max({peak, std::abs(scratch_[2 * i]), std::abs(scratch_[2 * i + 1])});
      }
    }
    out += 2 * len;
    frames -= len;
  }
  sounded_ = true;
  return peak;
}

// After the end: `frames` more of what still sounds. False once it has rung out. Needs the lock.
bool TunePlayer::ringOut(float* out, std::int64_t frames) {
  const auto limit = static_cast<std::int64_t>(kMaxRingSeconds * kRate);
  bool done = false;
  while (frames > 0 && !done) {
    std::int64_t n = 0;
    if (fadeLeft_ > 0) {
      // Rung long enough: fades out.
      n = std::min<std::int64_t>(frames, fadeLeft_);
      synthesize(out, n, static_cast<float>(fadeLeft_) / kFadeFrames, 1.0f / kFadeFrames);
      fadeLeft_ -= static_cast<int>(n);
      done = fadeLeft_ == 0;
    } else {
      n = std::min({frames, limit - rung_, kScratchFrames});
      quiet_ = synthesize(out, n) < kQuiet ? quiet_ + n : 0;
      rung_ += n;
      done = quiet_ >= kQuietFrames;
      if (rung_ >= limit) fadeLeft_ = kFadeFrames;
    }
    out += 2 * n;
    frames -= n;
  }
  if (!done) return true;
  fluid_synth_all_sounds_off(synth_, -1);
  sounded_ = false;
  finished_ = true;
  return false;
}

bool TunePlayer::render(float* out, int frames) {
  frames = std::max(frames, 0);
  const std::vector<Tune::Message>& messages = tune_->messages;
  const std::int64_t total = tune_->totalFrames;
  const std::int64_t start = played_.load(std::memory_order_relaxed);
  const std::int64_t end = std::min<std::int64_t>(start + frames, total);

  if (finished_) return false;
  const Sound sound = out ? this->sound() : Sound::Silent;
  if (sound == Sound::Waiting) return true;  // nothing played: the position stays
  if (sound == Sound::Silent) {
    // No output (or no SoundFont): the tune only moves on, and a synthesizer falls behind.
    while (next_ < messages.size() && messages[next_].frame < end) ++next_;
    played_.store(end, std::memory_order_release);
    return end < total;
  }

  std::lock_guard lock(pool_->lock());
  long budget = std::max(frames, kMinMessagesPerCall);
  if (!catchUp(budget)) return true;  // still replaying what it missed: waits
  for (std::int64_t pos = start; pos < end;) {
    for (; next_ < messages.size() && messages[next_].frame <= pos && budget > 0; ++next_) {
      send(messages[next_]);
      --budget;
    }
    // Messages left over when the budget is spent go out at the start of the next call.
    std::int64_t until = end;
    if (next_ < messages.size() && messages[next_].frame > pos)
      until = std::min(until, messages[next_].frame);
    synthesize(out + 2 * (pos - start), until - pos);
    pos = until;
  }
  played_.store(end, std::memory_order_release);
  if (end < total) {
    sent_ = next_;
    return true;
  }

  // Played through: the messages at the very end (note-offs, often) go out, and the rest of
  // the block and the blocks after it ring out.
  for (; next_ < messages.size() && budget > 0; ++next_, --budget) send(messages[next_]);
  sent_ = next_;
  float* rest = out + 2 * (end - start);
  const std::int64_t restFrames = start + frames - end;
  if (next_ < messages.size()) {
    synthesize(rest, restFrames);
    return true;
  }
  if (!ringing_) {
    for (int c = 0; c < 16; ++c) {
      fluid_synth_cc(synth_, c, kSustain, 0);
      fluid_synth_cc(synth_, c, kSostenuto, 0);
    }
    ringing_ = true;
  }
  return ringOut(rest, restFrames);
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
  registerFilterGraph(mixer, std::move(pool));
}

void registerFilterGraph(host::Mixer& mixer, std::shared_ptr<SynthPool> pool) {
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
