#include "media/synth_pool.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>

#include <fluidsynth.h>
#include <glib.h>

#include "host/library_messages.h"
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

// Set while this thread has a synthesizer select nothing on purpose (its stand-in answers no
// preset): FluidSynth's warnings then are no news.
thread_local bool selectingNothing = false;

class SelectingNothing {
 public:
  SelectingNothing() : outer_(selectingNothing) { selectingNothing = true; }
  ~SelectingNothing() { selectingNothing = outer_; }
  SelectingNothing(const SelectingNothing&) = delete;
  SelectingNothing& operator=(const SelectingNothing&) = delete;

 private:
  const bool outer_;
};

void passFluidSynthMessage(int level, const char* message, void* data) {
  if (!selectingNothing) fluid_default_log_function(level, message, data);
}

void dropGlibMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// FluidSynth's messages, and GLib's (the SoundFont loader for other formats is built on it and
// complains about a file that is no SoundFont), stay off standard error unless the libraries'
// messages are asked for; then FluidSynth's warnings and errors pass, as GLib's do.
void routeLibraryMessages() {
  static const bool once = [] {
    const bool wanted = host::libraryMessagesWanted();
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) {
      const bool passes = wanted && level <= FLUID_WARN;
      fluid_set_log_function(level, passes ? passFluidSynthMessage : nullptr, nullptr);
    }
    if (!wanted) g_log_set_default_handler(dropGlibMessage, nullptr);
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

// The SoundFont file through the C library's streams.
void* openStream(const char* path) { return std::fopen(path, "rb"); }
int readStream(void* buffer, fluid_long_long_t count, void* handle) {
  if (count == 0) return FLUID_OK;
  return std::fread(buffer, static_cast<std::size_t>(count), 1, static_cast<FILE*>(handle)) == 1
             ? FLUID_OK
             : FLUID_FAILED;
}
int seekStream(void* handle, fluid_long_long_t offset, int origin) {
  return ::fseeko(static_cast<FILE*>(handle), static_cast<off_t>(offset), origin) == 0
             ? FLUID_OK
             : FLUID_FAILED;
}
fluid_long_long_t tellStream(void* handle) { return ::ftello(static_cast<FILE*>(handle)); }
int closeStream(void* handle) {
  return std::fclose(static_cast<FILE*>(handle)) == 0 ? FLUID_OK : FLUID_FAILED;
}
constexpr SoundFontFile kStreams{openStream, readStream, seekStream, tellStream, closeStream};

}  // namespace

const SoundFontFile& SoundFontFile::streams() { return kStreams; }

// The SoundFont file as the synthesizer that holds the SoundFont reads it: through the pool's
// callbacks, letting go of the pool's lock around each access when the calling thread holds it
// (while a preset's samples are loaded). FluidSynth's callbacks carry no context, so the thread
// that calls into that synthesizer says which callbacks and which lock, for as long as it lives.
struct FileAccess {
  FileAccess(const SoundFontFile& file, std::unique_lock<std::mutex>* held)
      : file_(file), held_(held), outer_(current) {
    current = this;
  }
  ~FileAccess() { current = outer_; }
  FileAccess(const FileAccess&) = delete;
  FileAccess& operator=(const FileAccess&) = delete;

  static void install(fluid_sfloader_t* loader) {
    fluid_sfloader_set_callbacks(loader, open, read, seek, tell, close);
  }

 private:
  struct Handle {
    void* inner;
    const SoundFontFile* file;
  };
  // The lock held by this thread, let go of while it lives.
  class Unlocked {
   public:
    Unlocked() : held_(current && current->held_ && current->held_->owns_lock() ? current->held_
                                                                                : nullptr) {
      if (held_) held_->unlock();
    }
    ~Unlocked() {
      if (held_) held_->lock();
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

   private:
    std::unique_lock<std::mutex>* held_;
  };

  static void* open(const char* path) {
    const SoundFontFile* file = current ? &current->file_ : &kStreams;
    void* inner = nullptr;
    {
      Unlocked unlocked;
      inner = file->open(path);
    }
    if (!inner) return nullptr;
    auto* handle = new (std::nothrow) Handle{inner, file};
    if (!handle) file->close(inner);
    return handle;
  }
  static int read(void* buffer, fluid_long_long_t count, void* handle) {
    const auto* h = static_cast<Handle*>(handle);
    Unlocked unlocked;
    return h->file->read(buffer, count, h->inner);
  }
  static int seek(void* handle, fluid_long_long_t offset, int origin) {
    const auto* h = static_cast<Handle*>(handle);
    Unlocked unlocked;
    return h->file->seek(h->inner, offset, origin);
  }
  static fluid_long_long_t tell(void* handle) {
    const auto* h = static_cast<Handle*>(handle);
    return h->file->tell(h->inner);
  }
  static int close(void* handle) {
    const auto* h = static_cast<Handle*>(handle);
    int result = FLUID_OK;
    {
      Unlocked unlocked;
      result = h->file->close(h->inner);
    }
    delete h;
    return result;
  }

  static thread_local FileAccess* current;
  const SoundFontFile& file_;
  std::unique_lock<std::mutex>* const held_;
  FileAccess* const outer_;
};

thread_local FileAccess* FileAccess::current = nullptr;

// A stand-in for the loaded SoundFont in a synthesizer that plays: it answers the presets the
// pool holds (whose samples are loaded), notes those it has answered, so that they stay loaded
// until the synthesizer is deleted, and frees only itself. It answers none while its
// synthesizer is made, so that nothing is selected then.
struct StandIn {
  // Presets one synthesizer selects at most in its life: beyond, it plays no other (a General
  // MIDI tune uses a few dozen).
  static constexpr std::size_t kMaxSelected = 256;

  SynthPool* pool;
  bool answersNone = true;
  std::array<fluid_preset_t*, kMaxSelected> selected{};
  std::size_t selectedCount = 0;

  static fluid_sfont_t* make(SynthPool* pool) {
    auto* standIn = new (std::nothrow) StandIn{pool};
    if (!standIn) return nullptr;
    fluid_sfont_t* sfont = new_fluid_sfont(
        [](fluid_sfont_t*) -> const char* { return "held presets"; },
        [](fluid_sfont_t* self, int bank, int program) -> fluid_preset_t* {
          auto* s = static_cast<StandIn*>(fluid_sfont_get_data(self));
          return s->answersNone ? nullptr : s->pool->answer(*s, bank, program);
        },
        [](fluid_sfont_t*) {},
        [](fluid_sfont_t*) -> fluid_preset_t* { return nullptr; },
        [](fluid_sfont_t* self) { return destroy(self); });
    if (!sfont) {
      delete standIn;
      return nullptr;
    }
    fluid_sfont_set_data(sfont, standIn);
    return sfont;
  }
  // Frees the stand-in, when its synthesizer is deleted (with the lock held) or could not be
  // made (nothing selected).
  static int destroy(fluid_sfont_t* sfont) {
    auto* standIn = static_cast<StandIn*>(fluid_sfont_get_data(sfont));
    standIn->pool->forget(*standIn);
    delete standIn;
    return delete_fluid_sfont(sfont);
  }
  static StandIn& of(fluid_synth_t* synth) {
    return *static_cast<StandIn*>(fluid_sfont_get_data(fluid_synth_get_sfont(synth, 0)));
  }
};

SynthPool::Presets::~Presets() { pool_.release(*this); }

std::vector<std::string> SynthPool::defaultSoundFonts() {
  const std::string folder = "/usr/share/sounds/sf2/";
  return {folder + "default-GM.sf2", folder + "TimGM6mb.sf2", folder + "FluidR3_GM.sf2"};
}

SynthPool::SynthPool(std::vector<std::string> soundFonts, Options options)
    : candidates_(std::move(soundFonts)), options_(options) {
  routeLibraryMessages();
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
  if (owner_) delete_fluid_synth(owner_);
  resolver_.reset();  // after the synthesizer it resolves with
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

// What a stand-in answers: a held preset, which stays loaded until the stand-in forgets it.
// Runs inside calls into a synthesizer, so the lock is held.
fluid_preset_t* SynthPool::answer(StandIn& standIn, int bank, int program) {
  fluid_preset_t* preset = sfont_ ? fluid_sfont_get_preset(sfont_, bank, program) : nullptr;
  auto it = preset ? held_.find(preset) : held_.end();
  if (it == held_.end()) return nullptr;
  const auto selected = standIn.selected.begin();
  const auto end = selected + static_cast<std::ptrdiff_t>(standIn.selectedCount);
  if (std::find(selected, end, preset) == end) {
    if (standIn.selectedCount == standIn.selected.size()) return nullptr;
    standIn.selected[standIn.selectedCount++] = preset;
    ++it->second.synths;
  }
  return preset;
}

// The stand-in's synthesizer sounds nothing any more: what it selected may be unloaded once no
// graph holds it. Needs the lock.
void SynthPool::forget(StandIn& standIn) {
  const auto now = Clock::now();
  bool unused = false;
  for (std::size_t i = 0; i < standIn.selectedCount; ++i) {
    auto it = held_.find(standIn.selected[i]);
    if (it != held_.end() && --it->second.synths == 0 && it->second.graphs == 0) {
      it->second.unusedSince = now;
      unused = true;
    }
  }
  standIn.selectedCount = 0;
  if (unused) unusedFrom(now);
}

// Presets went unused at `now`: the pool's thread looks for them after the time they are kept.
void SynthPool::unusedFrom(Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    const auto at = now + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(options_.keepUnusedSeconds));
    if (!unloadAt_ || at < *unloadAt_) unloadAt_ = at;
  }
  wake_.notify_one();
}

void SynthPool::holdAll(Presets& presets) {
  if (state() == State::Ready) {
    std::lock_guard load(loadMutex_);
    const std::vector<fluid_preset_t*> played =
        resolver_ ? resolver_->resolve(*presets.tune_) : std::vector<fluid_preset_t*>{};
    for (fluid_preset_t* preset : played) {
      // One preset at a time, and the lock let go of around each access to the file: a graph
      // playing meanwhile waits for the bookkeeping of one preset at most.
      std::unique_lock play(playMutex_);
      auto it = held_.find(preset);
      if (it == held_.end()) {
        FileAccess access(options_.file.open ? options_.file : kStreams, &play);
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
  std::lock_guard lock(playMutex_);
  const auto now = Clock::now();
  bool unused = false;
  for (fluid_preset_t* preset : presets.held_) {
    auto it = held_.find(preset);
    if (it != held_.end() && --it->second.graphs == 0 && it->second.synths == 0) {
      it->second.unusedSince = now;
      unused = true;
    }
  }
  if (unused) unusedFrom(now);
}

// Runs on the pool's thread: unloads the presets that have gone unused long enough. No voice
// sounds them: no graph holds them, and every synthesizer that selected them has been deleted.
void SynthPool::unloadUnused() {
  std::lock_guard load(loadMutex_);
  std::lock_guard play(playMutex_);
  const auto keep = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options_.keepUnusedSeconds));
  const auto now = Clock::now();
  std::optional<Clock::time_point> next;
  for (auto it = held_.begin(); it != held_.end();) {
    const Hold& hold = it->second;
    if (hold.graphs > 0 || hold.synths > 0) {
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
  std::lock_guard lock(mutex_);
  unloadAt_ = next;
}

fluid_synth_t* SynthPool::popReady() {
  fluid_synth_t* synth = nullptr;
  if (!ready_.empty()) {
    synth = ready_.back();
    ready_.pop_back();
  }
  if (synth || !wanted_) {
    wanted_ = true;
    wake_.notify_one();  // the pool's thread makes another
  }
  return synth;
}

fluid_synth_t* SynthPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (fluid_synth_t* synth = popReady()) return synth;
  }
  if (state() != State::Ready) return nullptr;
  fluid_synth_t* synth = makeSynth();
  if (synth) {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  return synth;
}

fluid_synth_t* SynthPool::tryTake() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  return lock.owns_lock() ? popReady() : nullptr;
}

// A synthesizer that has played is not played again. What it played stays in it: FluidSynth's
// reset lets voices ring on (and undoes an all-sounds-off not yet rendered), its reverb and
// chorus keep their tails, the bank-select style that a GM System On set survives it, and
// voices it has lost track of after a burst of notes stay counted for good. A graph on it would
// start with the end of an earlier tune, or in another mode. So it is deleted on the pool's
// thread (which lets go of what it selected) and a new one is made ready in its place.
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
  std::lock_guard lock(playMutex_);
  for (const auto& [preset, hold] : held_)
    presets.emplace_back(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset));
  std::sort(presets.begin(), presets.end());
  return presets;
}

// A synthesizer that plays, with the stand-in and no preset selected. It shares nothing with
// the others until its stand-in answers: no lock is needed.
fluid_synth_t* SynthPool::makeSynth() {
  if (!settings_ || (options_.synthAllowed && !options_.synthAllowed())) return nullptr;
  fluid_synth_t* synth = new_fluid_synth(settings_);
  if (!synth) return nullptr;
  fluid_sfont_t* standIn = StandIn::make(this);
  // Adding a SoundFont selects a preset on every channel: none, the stand-in answers none yet.
  SelectingNothing selectingNothing;
  if (!standIn || fluid_synth_add_sfont(synth, standIn) == FLUID_FAILED) {
    if (standIn) StandIn::destroy(standIn);
    delete_fluid_synth(synth);
    return nullptr;
  }
  StandIn::of(synth).answersNone = false;
  return synth;
}

void SynthPool::deleteSynth(fluid_synth_t* synth) {
  {
    // One that lost track of voices still holds samples: letting go of them changes the
    // bookkeeping, and may unload them, which must not wait for a load.
    std::lock_guard load(loadMutex_);
    std::lock_guard play(playMutex_);
    delete_fluid_synth(synth);
  }
  std::lock_guard lock(mutex_);
  --count_;
}

// Runs on the pool's thread.
void SynthPool::load() {
  std::string loadedFrom;
  if (ownerSettings_) {
    FileAccess access(options_.file.open ? options_.file : kStreams, nullptr);
    for (const std::string& path : candidates_) {
      if (!isRegularFile(path)) continue;
      if (!owner_) {
        owner_ = new_fluid_synth(ownerSettings_);
        if (!owner_) break;
        // Tried first: the SoundFont is read through the pool, which lets go of its lock.
        if (fluid_sfloader_t* loader = new_fluid_defsfloader(ownerSettings_)) {
          FileAccess::install(loader);
          fluid_synth_add_sfloader(owner_, loader);
        }
      }
      // No preset is selected: only the SoundFont's descriptions are read.
      const int id = fluid_synth_sfload(owner_, path.c_str(), 0);
      if (id != FLUID_FAILED) {
        sfontId_ = id;
        sfont_ = fluid_synth_get_sfont_by_id(owner_, id);
        // It also works out which presets tunes play: it has the settings of the synthesizers
        // that play, but for voices and effects.
        resolver_.reset(new (std::nothrow) PresetResolver(owner_, sfont_));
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
  auto wantsMore = [&] { return state() == State::Ready && wanted_ && ready_.size() < target; };
  for (;;) {
    if (!stop_ && surplus_.empty() && !due() && !wantsMore()) {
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
    if (!wantsMore()) continue;
    lock.unlock();
    fluid_synth_t* synth = makeSynth();
    lock.lock();
    if (synth) {
      ready_.push_back(synth);
      ++count_;
    } else {
      // The graphs waiting now play silently; the next one to ask has another tried.
      wanted_ = false;
      failedSynths_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
}

}  // namespace media
