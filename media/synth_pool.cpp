#include "media/synth_pool.h"

#include <sys/stat.h>

#include <algorithm>

#include <fluidsynth.h>

#include "host/mixer.h"

namespace media {
namespace {

using Clock = std::chrono::steady_clock;

// Voices a synthesizer plays at once at most: FluidSynth's own default, so that the notes of
// a full arrangement, with their releases, are never cut short.
constexpr int kPolyphony = 256;

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void quietLibraryLog() {
  static const bool once = [] {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    return true;
  }();
  (void)once;
}

void commonSettings(fluid_settings_t* settings) {
  fluid_settings_setnum(settings, "synth.sample-rate", host::Mixer::kSampleRate);
  // Samples are read when a preset is first held, not all at once with the SoundFont.
  fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
  // Bank selects as General MIDI files expect them: CC 0 picks the bank, CC 32 is ignored.
  fluid_settings_setstr(settings, "synth.midi-bank-select", "gs");
  // Calls are serialised by lock(); the library's own locking would only add cost.
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_settings_setint(settings, "synth.lock-memory", 0);
}

}  // namespace

// A stand-in for the loaded SoundFont in a synthesizer that plays: it answers the presets the
// pool holds (whose samples are loaded), and frees only itself.
struct StandIn {
  static fluid_sfont_t* make(SynthPool* pool) {
    fluid_sfont_t* sfont = new_fluid_sfont(
        [](fluid_sfont_t*) -> const char* { return "held presets"; },
        [](fluid_sfont_t* self, int bank, int program) {
          return static_cast<const SynthPool*>(fluid_sfont_get_data(self))->answer(bank, program);
        },
        [](fluid_sfont_t*) {},
        [](fluid_sfont_t*) -> fluid_preset_t* { return nullptr; },
        [](fluid_sfont_t* self) { return delete_fluid_sfont(self); });
    if (sfont) fluid_sfont_set_data(sfont, pool);
    return sfont;
  }
};

SynthPool::Presets::~Presets() { pool_.release(*this); }

std::vector<std::string> SynthPool::defaultSoundFonts() {
  const std::string folder = "/usr/share/sounds/sf2/";
  return {folder + "default-GM.sf2", folder + "TimGM6mb.sf2", folder + "FluidR3_GM.sf2"};
}

SynthPool::SynthPool(std::vector<std::string> soundFonts, Options options)
    : candidates_(std::move(soundFonts)), options_(options) {
  quietLibraryLog();
  settings_ = new_fluid_settings();
  ownerSettings_ = new_fluid_settings();
  if (settings_) {
    commonSettings(settings_);
    fluid_settings_setint(settings_, "synth.polyphony", kPolyphony);
    // The library's default gain of 0.2 leaves General MIDI tunes at about -40 dBFS; at 1.0
    // they peak around -6 dBFS and leave room for the click sound on top.
    fluid_settings_setnum(settings_, "synth.gain", 1.0);
  }
  if (ownerSettings_) {
    // Only holds the SoundFont: one voice, no effects, so it costs little beyond it.
    commonSettings(ownerSettings_);
    fluid_settings_setint(ownerSettings_, "synth.polyphony", 1);
    fluid_settings_setint(ownerSettings_, "synth.reverb.active", 0);
    fluid_settings_setint(ownerSettings_, "synth.chorus.active", 0);
  }
  thread_ = std::thread([this] { run(); });
}

SynthPool::~SynthPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Every synthesizer is back (graphs hold the pool); the one that holds the SoundFont goes
  // last, with it.
  for (fluid_synth_t* s : surplus_) ready_.push_back(s);
  for (fluid_synth_t* s : ready_) deleteSynth(s);
  resolver_.reset();
  if (owner_) delete_fluid_synth(owner_);
  if (settings_) delete_fluid_settings(settings_);
  if (ownerSettings_) delete_fluid_settings(ownerSettings_);
}

std::shared_ptr<SynthPool::Presets> SynthPool::hold(std::shared_ptr<const Tune> tune) {
  std::shared_ptr<Presets> presets(new Presets(*this, std::move(tune)));
  {
    std::lock_guard lock(mutex_);
    if (state() == State::Loading) {
      pending_.push_back(presets);
      return presets;
    }
  }
  holdAll(*presets);
  return presets;
}

// What the stand-ins answer. Runs inside calls into a synthesizer, so the lock is held.
fluid_preset_t* SynthPool::answer(int bank, int program) const {
  if (answerNone_ || !sfont_) return nullptr;
  fluid_preset_t* preset = fluid_sfont_get_preset(sfont_, bank, program);
  return preset && held_.count(preset) ? preset : nullptr;
}

void SynthPool::holdAll(Presets& presets) {
  if (state() == State::Ready) {
    for (fluid_preset_t* preset : resolver_->resolve(*presets.tune_)) {
      // One preset at a time, so that a graph playing meanwhile waits for one load at most.
      std::lock_guard lock(synthMutex_);
      auto it = held_.find(preset);
      if (it == held_.end()) {
        if (fluid_synth_pin_preset(owner_, sfontId_, fluid_preset_get_banknum(preset),
                                   fluid_preset_get_num(preset)) != FLUID_OK)
          continue;  // its notes stay silent
        it = held_.emplace(preset, Hold{}).first;
      }
      ++it->second.graphs;
      presets.held_.push_back(preset);
    }
  }
  presets.ready_.store(true, std::memory_order_release);
}

void SynthPool::release(Presets& presets) {
  if (presets.held_.empty()) return;
  std::lock_guard lock(synthMutex_);
  const auto now = Clock::now();
  bool unused = false;
  for (fluid_preset_t* preset : presets.held_) {
    Hold& hold = held_[preset];
    if (--hold.graphs == 0) {
      hold.unusedSince = now;
      unused = true;
    }
  }
  if (!unused) return;
  {
    std::lock_guard lock2(mutex_);
    const auto at = now + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(options_.keepUnusedSeconds));
    if (!unloadAt_ || at < *unloadAt_) unloadAt_ = at;
  }
  wake_.notify_one();
}

// Runs on the pool's thread: unloads the presets that have gone unused long enough.
void SynthPool::unloadUnused() {
  std::lock_guard lock(synthMutex_);
  const auto keep = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options_.keepUnusedSeconds));
  const auto now = Clock::now();
  std::optional<Clock::time_point> next;
  for (auto it = held_.begin(); it != held_.end();) {
    const Hold& hold = it->second;
    if (hold.graphs > 0) {
      ++it;
    } else if (now - hold.unusedSince >= keep) {
      fluid_synth_unpin_preset(owner_, sfontId_, fluid_preset_get_banknum(it->first),
                               fluid_preset_get_num(it->first));
      it = held_.erase(it);
    } else {
      if (!next || hold.unusedSince + keep < *next) next = hold.unusedSince + keep;
      ++it;
    }
  }
  std::lock_guard lock2(mutex_);
  unloadAt_ = next;
}

fluid_synth_t* SynthPool::popReady() {
  if (ready_.empty()) return nullptr;
  fluid_synth_t* synth = ready_.back();
  ready_.pop_back();
  wake_.notify_one();  // the pool's thread makes another
  return synth;
}

fluid_synth_t* SynthPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (fluid_synth_t* synth = popReady()) return synth;
  }
  if (state() != State::Ready) return nullptr;
  fluid_synth_t* synth = makeSynth();
  std::lock_guard lock(mutex_);
  if (synth)
    ++count_;
  else
    state_.store(State::Failed, std::memory_order_release);
  return synth;
}

fluid_synth_t* SynthPool::tryTake() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  return lock.owns_lock() ? popReady() : nullptr;
}

// A synthesizer that has played is not played again. FluidSynth's reset lets what still sounds
// go on sounding (it even undoes an all-sounds-off not yet rendered), its reverb and chorus keep
// their tails, and the bank-select style that a system-exclusive message set stays: a graph on
// it would start with the end of an earlier tune, or in the wrong mode. New ones are made on the
// pool's thread, ahead of need.
void SynthPool::give(fluid_synth_t* synth) {
  if (!synth) return;
  {
    std::lock_guard lock(mutex_);
    surplus_.push_back(synth);
  }
  wake_.notify_one();
}

bool SynthPool::waitUntilLoaded(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  loaded_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                   [this] { return state() != State::Loading; });
  return !soundFont_.empty();
}

std::string SynthPool::soundFont() const {
  std::lock_guard lock(mutex_);
  return soundFont_;
}

std::size_t SynthPool::readyCount() const {
  std::lock_guard lock(mutex_);
  return ready_.size();
}

std::size_t SynthPool::synthCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::vector<std::pair<int, int>> SynthPool::loadedPresets() {
  std::vector<std::pair<int, int>> presets;
  std::lock_guard lock(synthMutex_);
  for (const auto& [preset, hold] : held_)
    presets.emplace_back(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset));
  std::sort(presets.begin(), presets.end());
  return presets;
}

// A synthesizer that plays, with the stand-in and no preset selected.
fluid_synth_t* SynthPool::makeSynth() {
  if (!settings_) return nullptr;
  fluid_synth_t* synth = new_fluid_synth(settings_);
  if (!synth) return nullptr;
  fluid_sfont_t* standIn = StandIn::make(this);
  std::lock_guard lock(synthMutex_);
  answerNone_ = true;  // adding a SoundFont selects a preset on every channel
  const bool added = standIn && fluid_synth_add_sfont(synth, standIn) != FLUID_FAILED;
  answerNone_ = false;
  if (!added) {
    if (standIn) delete_fluid_sfont(standIn);
    delete_fluid_synth(synth);
    return nullptr;
  }
  return synth;
}

void SynthPool::deleteSynth(fluid_synth_t* synth) {
  {
    std::lock_guard lock(synthMutex_);
    delete_fluid_synth(synth);
  }
  std::lock_guard lock(mutex_);
  --count_;
}

// Runs on the pool's thread.
void SynthPool::load() {
  std::string loadedFrom;
  if (ownerSettings_) {
    for (const std::string& path : candidates_) {
      if (!isRegularFile(path)) continue;
      if (!owner_) {
        owner_ = new_fluid_synth(ownerSettings_);
        if (!owner_) break;
        if (options_.prepareLoader) {
          if (fluid_sfloader_t* loader = new_fluid_defsfloader(ownerSettings_)) {
            options_.prepareLoader(loader);
            fluid_synth_add_sfloader(owner_, loader);
          }
        }
      }
      // No preset is selected: only the SoundFont's descriptions are read.
      const int id = fluid_synth_sfload(owner_, path.c_str(), 0);
      if (id != FLUID_FAILED) {
        sfontId_ = id;
        sfont_ = fluid_synth_get_sfont_by_id(owner_, id);
        // It selects presets as the synthesizers that play do: same settings but effects.
        resolver_ = std::make_unique<PresetResolver>(ownerSettings_, sfont_);
        loadedFrom = path;
        break;
      }
    }
  }
  std::vector<std::weak_ptr<Presets>> pending;
  {
    std::lock_guard lock(mutex_);
    soundFont_ = loadedFrom;
    state_.store(sfont_ ? State::Ready : State::Failed, std::memory_order_release);
    pending.swap(pending_);
  }
  loaded_.notify_all();
  // The graphs built meanwhile wait for their presets, then play.
  for (const std::weak_ptr<Presets>& weak : pending) {
    if (std::shared_ptr<Presets> presets = weak.lock()) holdAll(*presets);
  }
}

void SynthPool::run() {
  load();
  std::unique_lock lock(mutex_);
  const std::size_t target = static_cast<std::size_t>(std::max(options_.ready, 0));
  auto due = [this] { return unloadAt_ && Clock::now() >= *unloadAt_; };
  for (;;) {
    if (!stop_ && surplus_.empty() && !due() &&
        (state() != State::Ready || ready_.size() >= target)) {
      // Woken by a notification, at the next unload, or spuriously: look again.
      if (unloadAt_)
        wake_.wait_until(lock, *unloadAt_);
      else
        wake_.wait(lock);
      continue;
    }
    if (stop_) return;
    if (!surplus_.empty()) {
      std::vector<fluid_synth_t*> surplus;
      surplus.swap(surplus_);
      lock.unlock();
      for (fluid_synth_t* s : surplus) deleteSynth(s);
      lock.lock();
      continue;
    }
    if (due()) {
      lock.unlock();
      unloadUnused();
      lock.lock();
      continue;
    }
    if (state() != State::Ready || ready_.size() >= target) continue;
    lock.unlock();
    fluid_synth_t* synth = makeSynth();
    lock.lock();
    if (synth) {
      ready_.push_back(synth);
      ++count_;
    } else {
      state_.store(State::Failed, std::memory_order_release);  // graphs play silently
    }
  }
}

}  // namespace media
