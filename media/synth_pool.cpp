#include "media/synth_pool.h"

#include <sys/stat.h>

#include <chrono>

#include <fluidsynth.h>

#include "host/mixer.h"

namespace media {
namespace {

// Voices a synthesizer holds at most; enough for a small arrangement, and each costs memory.
constexpr int kPolyphony = 64;
// Synthesizers kept ready beyond the target (given back while the pool was full).
constexpr std::size_t kMaxIdleExtra = 1;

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

// A stand-in for the loaded SoundFont in another synthesizer: it answers with the loaded
// SoundFont's presets, and frees only itself.
fluid_sfont_t* sharedSoundFont(fluid_sfont_t* loaded) {
  fluid_sfont_t* sfont = new_fluid_sfont(
      [](fluid_sfont_t* self) {
        return fluid_sfont_get_name(static_cast<fluid_sfont_t*>(fluid_sfont_get_data(self)));
      },
      [](fluid_sfont_t* self, int bank, int program) {
        return fluid_sfont_get_preset(static_cast<fluid_sfont_t*>(fluid_sfont_get_data(self)),
                                      bank, program);
      },
      [](fluid_sfont_t* self) {
        fluid_sfont_iteration_start(static_cast<fluid_sfont_t*>(fluid_sfont_get_data(self)));
      },
      [](fluid_sfont_t* self) {
        return fluid_sfont_iteration_next(static_cast<fluid_sfont_t*>(fluid_sfont_get_data(self)));
      },
      [](fluid_sfont_t* self) { return delete_fluid_sfont(self); });
  if (sfont) fluid_sfont_set_data(sfont, loaded);
  return sfont;
}

}  // namespace

std::vector<std::string> SynthPool::defaultSoundFonts() {
  const std::string folder = "/usr/share/sounds/sf2/";
  return {folder + "default-GM.sf2", folder + "TimGM6mb.sf2", folder + "FluidR3_GM.sf2"};
}

SynthPool::SynthPool(std::vector<std::string> soundFonts, int ready)
    : candidates_(std::move(soundFonts)), target_(ready > 0 ? static_cast<std::size_t>(ready) : 1) {
  quietLibraryLog();
  settings_ = new_fluid_settings();
  if (settings_) {
    fluid_settings_setnum(settings_, "synth.sample-rate", host::Mixer::kSampleRate);
    fluid_settings_setint(settings_, "synth.polyphony", kPolyphony);
    // The library's default gain of 0.2 leaves General MIDI tunes at about -40 dBFS; at 1.0
    // they peak around -6 dBFS and leave room for the click sound on top.
    fluid_settings_setnum(settings_, "synth.gain", 1.0);
    // Calls are serialised by lock(); the library's own locking would only add cost.
    fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    fluid_settings_setint(settings_, "synth.lock-memory", 0);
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
  // Every synthesizer is back (graphs hold the pool); the one that loaded the SoundFont goes
  // last, with the SoundFont.
  for (fluid_synth_t* s : surplus_) ready_.push_back(s);
  for (fluid_synth_t* s : ready_) {
    if (s != owner_) deleteSynth(s);
  }
  if (owner_) deleteSynth(owner_);
  if (settings_) delete_fluid_settings(settings_);
}

fluid_synth_t* SynthPool::tryTake() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || ready_.empty()) return nullptr;
  fluid_synth_t* synth = ready_.back();
  ready_.pop_back();
  lock.unlock();
  wake_.notify_one();
  return synth;
}

void SynthPool::give(fluid_synth_t* synth) {
  if (!synth) return;
  {
    // A reset costs microseconds: done here, the synthesizer is ready again at once.
    std::lock_guard lock(synthMutex_);
    fluid_synth_system_reset(synth);
  }
  {
    std::lock_guard lock(mutex_);
    if (ready_.size() < target_ + kMaxIdleExtra || synth == owner_) {
      ready_.push_back(synth);
      return;
    }
    surplus_.push_back(synth);
  }
  wake_.notify_one();
}

bool SynthPool::waitUntilLoaded(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  loaded_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                   [this] { return firstLoadDone_; });
  return firstLoadDone_ && !noSoundFont_;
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

// Runs on the pool's thread.
fluid_synth_t* SynthPool::makeSynth() {
  if (!settings_) return nullptr;
  if (owner_) {
    fluid_synth_t* synth = new_fluid_synth(settings_);
    if (!synth) return nullptr;
    fluid_sfont_t* shared = sharedSoundFont(sfont_);
    std::lock_guard lock(synthMutex_);
    if (!shared || fluid_synth_add_sfont(synth, shared) == FLUID_FAILED) {
      if (shared) delete_fluid_sfont(shared);
      delete_fluid_synth(synth);
      return nullptr;
    }
    fluid_synth_program_reset(synth);
    return synth;
  }
  for (const std::string& path : candidates_) {
    if (!isRegularFile(path)) continue;
    fluid_synth_t* synth = new_fluid_synth(settings_);
    if (!synth) return nullptr;
    const int id = fluid_synth_sfload(synth, path.c_str(), 1);
    if (id != FLUID_FAILED) {
      owner_ = synth;
      sfont_ = fluid_synth_get_sfont_by_id(synth, id);
      std::lock_guard lock(mutex_);
      soundFont_ = path;
      return synth;
    }
    delete_fluid_synth(synth);
  }
  return nullptr;
}

void SynthPool::deleteSynth(fluid_synth_t* synth) {
  {
    std::lock_guard lock(synthMutex_);
    delete_fluid_synth(synth);
  }
  std::lock_guard lock(mutex_);
  --count_;
}

void SynthPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] {
      return stop_ || !surplus_.empty() || (!noSoundFont_ && ready_.size() < target_);
    });
    if (stop_) return;
    if (!surplus_.empty()) {
      std::vector<fluid_synth_t*> surplus;
      surplus.swap(surplus_);
      lock.unlock();
      for (fluid_synth_t* s : surplus) deleteSynth(s);
      lock.lock();
      continue;
    }
    lock.unlock();
    fluid_synth_t* synth = makeSynth();
    lock.lock();
    if (synth) {
      ready_.push_back(synth);
      ++count_;
    } else {
      noSoundFont_ = true;  // nothing loads: graphs play silently
    }
    if (!firstLoadDone_) {
      firstLoadDone_ = true;
      loaded_.notify_all();
    }
  }
}

}  // namespace media
