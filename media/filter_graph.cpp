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

namespace media {
namespace {

constexpr double kRate = host::Mixer::kSampleRate;
// Frames rendered by one call into the synthesizer at most.
constexpr int kScratchFrames = 512;
// Messages sent to the synthesizer in one render call at most: one a frame of the call, and at
// least this many, so that no call does more than its block's worth of work.
constexpr int kMinMessagesPerCall = 256;
// The General MIDI drum channel.
constexpr int kDrumChannel = 9;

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
    mixer_.remove(player_.get());
    player_->silence();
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

  // The presets the notes play, as the synthesizer selects them: after a reset every channel
  // plays program 0 (the drum channel from the drum bank); CC 0 sets the bank that the next
  // program change takes (ignored on the drum channel); CC 32 is ignored.
  struct Channel {
    int bank = 0;
    bool selected = false;  // a program has been selected (by a change, or the reset's)
    PresetUse use;
  };
  std::array<Channel, 16> channels;
  for (const Message& m : tune.messages) {
    const int c = m.status & 0x0F;
    Channel& channel = channels[static_cast<std::size_t>(c)];
    const bool drum = c == kDrumChannel;
    switch (m.status & 0xF0) {
      case 0xB0:
        if (m.data1 == 0 && !drum) channel.bank = m.data2;
        break;
      case 0xC0:
        channel.selected = true;
        channel.use = PresetUse{drum ? kDrumBank : channel.bank, m.data1, drum};
        break;
      case 0x90:
        if (!channel.selected) {
          channel.selected = true;
          channel.use = PresetUse{drum ? kDrumBank : 0, 0, drum};
          tune.defaultProgramChannels |= static_cast<std::uint16_t>(1u << c);
        }
        if (std::find(tune.presets.begin(), tune.presets.end(), channel.use) == tune.presets.end())
          tune.presets.push_back(channel.use);
        break;
      default:
        break;
    }
  }
  return tune;
}

TunePlayer::TunePlayer(std::shared_ptr<const Tune> tune, std::shared_ptr<SynthPool> pool)
    : tune_(std::move(tune)), pool_(std::move(pool)), scratch_(2 * kScratchFrames) {
  if (pool_) {
    presets_ = pool_->hold(tune_->presets);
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

void TunePlayer::silence() {
  if (!synth_) return;
  std::lock_guard lock(pool_->lock());
  fluid_synth_all_sounds_off(synth_, -1);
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
    default: break;
  }
}

// Adds `frames` frames of the synthesizer's output into `out`. Needs the lock.
void TunePlayer::synthesize(float* out, std::int64_t frames) {
  while (frames > 0) {
    const int len = static_cast<int>(std::min<std::int64_t>(frames, kScratchFrames));
    fluid_synth_write_float(synth_, len, scratch_.data(), 0, 2, scratch_.data(), 1, 2);
    for (int i = 0; i < 2 * len; ++i) out[i] += scratch_[i];
    out += 2 * len;
    frames -= len;
  }
}

bool TunePlayer::render(float* out, int frames) {
  const std::vector<Tune::Message>& messages = tune_->messages;
  const std::int64_t start = played_.load(std::memory_order_relaxed);
  const std::int64_t end = std::min<std::int64_t>(start + std::max(frames, 0), tune_->totalFrames);

  const Sound sound = out ? this->sound() : Sound::Silent;
  if (sound == Sound::Waiting) return true;  // nothing played: the position stays
  if (sound == Sound::Silent) {
    // No output (or no SoundFont): the tune only moves on, and a synthesizer falls behind.
    while (next_ < messages.size() && messages[next_].frame < end) ++next_;
  } else {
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
    sent_ = next_;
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
