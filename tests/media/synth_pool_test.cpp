// The synthesizer pool: what the libraries under it print, synthesizers that cannot be made,
// synthesizers given back, and graphs that play while another one loads its presets.
//
// The program runs itself as a child (see main) to see a fresh process's standard error.
#include "media/synth_pool.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include "host/mixer.h"
#include "media/filter_graph.h"
#include "tests/media/midi_builder.h"

extern char** environ;

namespace {

using namespace midi_builder;

// A tune whose notes play these presets, as (bank, program); bank 128 is the drum channel's.
std::shared_ptr<const media::Tune> playing(std::initializer_list<std::pair<int, int>> presets) {
  auto tune = std::make_shared<media::Tune>();
  int channel = 0;
  for (const auto& [bank, program] : presets) {
    const auto c = static_cast<std::uint8_t>(bank == 128 ? 9 : channel++);
    const auto b = static_cast<std::uint8_t>(bank == 128 ? 0 : bank);
    const auto p = static_cast<std::uint8_t>(program);
    tune->messages.push_back({0, 0, static_cast<std::uint8_t>(0xB0 | c), 0, b});
    tune->messages.push_back({0, 0, static_cast<std::uint8_t>(0xC0 | c), p, 0});
    tune->messages.push_back({0, 0, static_cast<std::uint8_t>(0x90 | c), 60, 100});
  }
  return tune;
}

constexpr int kRate = host::Mixer::kSampleRate;
constexpr std::string_view kChildFlag = "--speak-through-the-libraries";

std::string installedSoundFont() {
  for (const std::string& path : media::SynthPool::defaultSoundFonts()) {
    if (std::filesystem::is_regular_file(path)) return path;
  }
  return {};
}

std::shared_ptr<const media::Tune> tuneOf(const Bytes& bytes) {
  auto midi = media::smf::parse(bytes);
  EXPECT_TRUE(midi);
  return std::make_shared<const media::Tune>(media::Tune::fromFile(*midi));
}

double energy(const float* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double{samples[i]} * samples[i];
  return sum;
}

// Renders `frames` frames of `synth` (with the pool's lock held) and gives their peak.
float renderPeak(media::SynthPool& pool, fluid_synth_t* synth, int frames) {
  std::vector<float> out(2 * static_cast<std::size_t>(frames));
  std::lock_guard lock(pool.lock());
  fluid_synth_write_float(synth, frames, out.data(), 0, 2, out.data(), 1, 2);
  float peak = 0;
  for (float s : out) peak = std::max(peak, std::abs(s));
  return peak;
}

template <typename Done>
bool waitFor(Done done, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The SoundFont file read through a gate: opens, or reads, can be held back until let go.
struct GatedFile {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool holdOpens = false;
  static inline bool holdReads = false;
  static inline int readsHeld = 0;  // reads waiting at the gate now

  static media::SoundFontFile file() {
    const media::SoundFontFile& streams = media::SoundFontFile::streams();
    return {open, read, streams.seek, streams.tell, streams.close};
  }
  static void set(bool opens, bool reads) {
    {
      std::lock_guard lock(mutex);
      holdOpens = opens;
      holdReads = reads;
    }
    changed.notify_all();
  }
  static bool waitForHeldRead() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [] { return readsHeld > 0; });
  }

 private:
  static void* open(const char* path) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [] { return !holdOpens; });
    return media::SoundFontFile::streams().open(path);
  }
  static int read(void* buffer, fluid_long_long_t count, void* file) {
    {
      std::unique_lock lock(mutex);
      ++readsHeld;
      changed.notify_all();
      changed.wait(lock, [] { return !holdReads; });
      --readsHeld;
    }
    return media::SoundFontFile::streams().read(buffer, count, file);
  }
};

class SynthPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    soundFont_ = installedSoundFont();
    if (soundFont_.empty()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    dir_ = std::filesystem::temp_directory_path() /
           ("synth_pool_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    GatedFile::set(false, false);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string soundFont_;
  std::filesystem::path dir_;
};

// Child: loads a SoundFont after an empty file and a truncated copy, and asks a synthesizer
// for a preset that no graph holds.
int speakThroughTheLibraries(const std::filesystem::path& dir) {
  media::SynthPool pool({(dir / "empty.sf2").string(), (dir / "truncated.sf2").string(),
                         installedSoundFont()});
  if (!pool.waitUntilLoaded(30)) return 2;
  fluid_synth_t* synth = pool.take();
  if (!synth) return 3;
  {
    std::lock_guard lock(pool.lock());
    fluid_synth_program_change(synth, 0, 5);
  }
  pool.give(synth);
  return 0;
}

// What a child writes to standard error, with TIRVALUNE_DEBUG set to `debug` (unset when null).
std::string childStderr(const std::filesystem::path& dir, const char* debug, int* status) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).substr(0, 16) != "TIRVALUNE_DEBUG=") env.emplace_back(*e);
  }
  if (debug) env.push_back(std::string("TIRVALUNE_DEBUG=") + debug);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", flag(kChildFlag), folder = dir.string();
  char* argv[] = {self.data(), flag.data(), folder.data(), nullptr};

  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (spawned != 0) return "not spawned";
  ::waitpid(pid, status, 0);
  return text;
}

TEST_F(SynthPoolTest, LibraryMessagesReachStandardErrorOnlyWithTheSwitch) {
  std::ofstream(dir_ / "empty.sf2").close();
  {
    std::ifstream in(soundFont_, std::ios::binary);
    std::vector<char> head(64 * 1024);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(dir_ / "truncated.sf2", std::ios::binary)
        .write(head.data(), static_cast<std::streamsize>(in.gcount()));
  }
  struct Case {
    const char* debug;
    bool speaks;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debug ? c.debug : "unset");
    int status = -1;
    const std::string text = childStderr(dir_, c.debug, &status);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    ASSERT_EQ(WEXITSTATUS(status), 0) << text;
    if (!c.speaks) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_NE(text.find("fluidsynth: error:"), std::string::npos) << text;  // files refused
    EXPECT_NE(text.find("CRITICAL"), std::string::npos) << text;  // GLib, under the loaders
    // The one warning asked for; none for the channels the pool leaves without a preset.
    std::size_t warnings = 0;
    for (auto at = text.find("fluidsynth: warning:"); at != std::string::npos;
         at = text.find("fluidsynth: warning:", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, 1u) << text;
  }
}

std::atomic<bool> synthsAllowed{true};
bool allowSynths() { return synthsAllowed; }

TEST_F(SynthPoolTest, ASynthesizerThatCannotBeMadeSilencesOneGraphAndTheNextTriesAgain) {
  const auto tune = tuneOf(smf(0, 96, {Track{}.program(0, 0, 0).note(0, 192, 60).end()}));
  struct Case {
    const char* what;
    bool whileLoading;  // the graph waits for its synthesizer from the audio thread
  } cases[] = {{"asked for when it starts", false},
               {"waited for while the SoundFont loads", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    media::SynthPool::Options options;
    options.file = GatedFile::file();
    options.synthAllowed = &allowSynths;
    synthsAllowed = false;
    GatedFile::set(c.whileLoading, false);
    auto pool = std::make_shared<media::SynthPool>(std::vector<std::string>{soundFont_}, options);
    if (!c.whileLoading) {
      ASSERT_TRUE(pool->waitUntilLoaded(30));
    }

    host::Mixer mixer;
    auto failing = std::make_shared<media::TunePlayer>(tune, pool);
    failing->prepare();
    mixer.add(failing);
    GatedFile::set(false, false);
    ASSERT_TRUE(pool->waitUntilLoaded(30));
    // It plays silently, in time, to its end.
    std::vector<float> out(2 * 1024);
    double heard = 0;
    ASSERT_TRUE(waitFor([&] {
      mixer.mix(out.data(), 1024);
      heard += energy(out.data(), out.size());
      return !mixer.contains(failing.get());
    }));
    EXPECT_EQ(heard, 0.0);
    EXPECT_EQ(failing->framesPlayed(), failing->tune().totalFrames);
    EXPECT_EQ(pool->state(), media::SynthPool::State::Ready);

    synthsAllowed = true;
    auto next = std::make_shared<media::TunePlayer>(tune, pool);
    next->prepare();
    mixer.add(next);
    mixer.mix(out.data(), 1024);
    EXPECT_TRUE(next->hasSynth());
    EXPECT_GT(energy(out.data(), out.size()), 1e-3);
    mixer.remove(next.get());
  }
}

TEST_F(SynthPoolTest, NoMixWaitsWhileAnotherGraphReadsItsSamples) {
  media::SynthPool::Options options;
  options.file = GatedFile::file();
  auto pool = std::make_shared<media::SynthPool>(std::vector<std::string>{soundFont_}, options);
  ASSERT_TRUE(pool->waitUntilLoaded(30));
  host::Mixer mixer;
  Track playing;
  for (int i = 0; i < 40; ++i) playing.note(0, 48, 60 + i % 12);
  auto player =
      std::make_shared<media::TunePlayer>(tuneOf(smf(0, 96, {playing.end()})), pool);
  player->prepare();
  ASSERT_TRUE(player->hasSynth());
  mixer.add(player);

  // Another graph, with another instrument, is built while every read of the file is held.
  GatedFile::set(false, true);
  std::thread builder([&] {
    media::TunePlayer other(tuneOf(smf(0, 96, {Track{}.program(0, 0, 40).note(0, 96).end()})),
                            pool);
  });
  const bool held = GatedFile::waitForHeldRead();
  EXPECT_TRUE(held);
  auto mixes = std::async(std::launch::async, [&] {
    std::vector<float> out(2 * 4096);
    double heard = 0;
    for (int i = 0; i < 4; ++i) {
      mixer.mix(out.data(), 4096);
      heard += energy(out.data(), out.size());
    }
    return heard;
  });
  const bool mixed = mixes.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(mixed) << "a mix waited for a read of the SoundFont";
  GatedFile::set(false, false);
  builder.join();
  EXPECT_GT(mixes.get(), 1.0);
}

TEST_F(SynthPoolTest, APresetStaysLoadedWhileASynthesizerThatSelectedItIsOut) {
  media::SynthPool::Options options;
  options.keepUnusedSeconds = 0;
  auto pool = std::make_shared<media::SynthPool>(std::vector<std::string>{soundFont_}, options);
  ASSERT_TRUE(pool->waitUntilLoaded(30));
  auto presets = pool->hold(playing({{0, 19}}));
  fluid_synth_t* synth = pool->take();
  ASSERT_NE(synth, nullptr);
  {
    std::lock_guard lock(pool->lock());
    fluid_synth_program_change(synth, 0, 19);
    fluid_synth_noteon(synth, 0, 60, 100);
  }
  presets.reset();  // the graph that held it is gone; its synthesizer still sounds it
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool->loadedPresets(), (std::vector<std::pair<int, int>>{{0, 19}}));
  EXPECT_GT(renderPeak(*pool, synth, 1024), 1e-2f);
  pool->give(synth);
  EXPECT_TRUE(waitFor([&] { return pool->loadedPresets().empty(); }));
}

// Sends 2000 short notes, 256 before each block of 1024 frames, as a tune with thousands of
// notes within a few milliseconds does, then renders a second without a call in between.
// FluidSynth then has more voices ending at once than it can note ("Exceeded finished voices
// array"), and loses track of some.
void burst(media::SynthPool& pool, fluid_synth_t* synth) {
  std::vector<float> out(2 * 512);
  std::lock_guard lock(pool.lock());
  for (int c = 0; c < 16; ++c) fluid_synth_program_change(synth, c, 0);
  for (int sent = 0; sent < 2000;) {
    for (int i = 0; i < 256; ++i, ++sent) {
      const int channel = sent % 16, key = 20 + (sent / 16) % 100;
      fluid_synth_noteon(synth, channel, key, 100);
      fluid_synth_noteoff(synth, channel, key);
    }
    for (int frames = 0; frames < 1024; frames += 512)
      fluid_synth_write_float(synth, 512, out.data(), 0, 2, out.data(), 1, 2);
  }
  for (int frames = 0; frames < kRate; frames += 512)
    fluid_synth_write_float(synth, 512, out.data(), 0, 2, out.data(), 1, 2);
}

// How many voices sound a chord of 16 notes on each of 16 channels.
int voicesOfABigChord(media::SynthPool& pool, fluid_synth_t* synth) {
  std::vector<float> out(2 * 1024);
  std::lock_guard lock(pool.lock());
  std::set<std::pair<int, int>> chord;
  for (int c = 0; c < 16; ++c) {
    fluid_synth_program_change(synth, c, 0);
    for (int k = 40; k < 56; ++k) {
      fluid_synth_noteon(synth, c, k, 100);
      chord.emplace(c, k);
    }
  }
  fluid_synth_write_float(synth, 1024, out.data(), 0, 2, out.data(), 1, 2);
  std::vector<fluid_voice_t*> voices(1024, nullptr);
  fluid_synth_get_voicelist(synth, voices.data(), static_cast<int>(voices.size()), -1);
  int sounding = 0;
  for (fluid_voice_t* v : voices) {
    if (v && chord.count({fluid_voice_get_channel(v), fluid_voice_get_key(v)})) ++sounding;
  }
  return sounding;
}

int activeVoices(media::SynthPool& pool, fluid_synth_t* synth) {
  std::lock_guard lock(pool.lock());
  return fluid_synth_get_active_voice_count(synth);
}

TEST_F(SynthPoolTest, ASynthesizerThatLostTrackOfVoicesIsNotTakenAgain) {
  media::SynthPool::Options options;
  options.ready = 0;  // what is given back is what is taken next, when it is fit
  auto pool = std::make_shared<media::SynthPool>(std::vector<std::string>{soundFont_}, options);
  ASSERT_TRUE(pool->waitUntilLoaded(30));
  auto presets = pool->hold(playing({{0, 0}, {128, 0}}));

  fluid_synth_t* spoilt = pool->take();
  ASSERT_NE(spoilt, nullptr);
  burst(*pool, spoilt);
  {
    std::lock_guard lock(pool->lock());
    fluid_synth_all_sounds_off(spoilt, -1);
  }
  renderPeak(*pool, spoilt, 64);
  // The fault: every voice has been stopped and has ended, yet some are still counted.
  ASSERT_GT(activeVoices(*pool, spoilt), 0) << "the burst spoilt nothing";
  pool->give(spoilt);

  fluid_synth_t* next = pool->take();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(activeVoices(*pool, next), 0);
  EXPECT_EQ(voicesOfABigChord(*pool, next), 256);  // every voice
  pool->give(next);
}

TEST_F(SynthPoolTest, TheSynthesizerTakenAfterOneGivenBackIsSilentAndInTheSettingsStyle) {
  media::SynthPool::Options options;
  options.ready = 0;  // nothing is made ahead: a synthesizer given back could be taken next
  auto pool = std::make_shared<media::SynthPool>(std::vector<std::string>{soundFont_}, options);
  ASSERT_TRUE(pool->waitUntilLoaded(30));
  auto presets = pool->hold(playing({{0, 4}, {8, 4}}));
  if (pool->loadedPresets() != std::vector<std::pair<int, int>>{{0, 4}, {8, 4}})
    GTEST_SKIP() << "the SoundFont has no bank 8, program 4";

  struct Case {
    const char* what;
    std::vector<char> sysex;  // sent before it is given back, after a note
  } cases[] = {
      {"a note sounding", {}},
      {"after GM System On", {0x7E, 0x7F, 0x09, 0x01}},
      {"after GM2 System On", {0x7E, 0x7F, 0x09, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fluid_synth_t* synth = pool->take();
    ASSERT_NE(synth, nullptr);
    {
      std::lock_guard lock(pool->lock());
      if (!c.sysex.empty())
        fluid_synth_sysex(synth, c.sysex.data(), static_cast<int>(c.sysex.size()), nullptr,
                          nullptr, nullptr, 0);
      fluid_synth_program_change(synth, 0, 4);
      fluid_synth_noteon(synth, 0, 60, 127);
    }
    EXPECT_GT(renderPeak(*pool, synth, 1024), 1e-2);
    pool->give(synth);

    fluid_synth_t* again = pool->take();
    ASSERT_NE(again, nullptr);
    // Nothing rings on: what is left is the reverb's offset against denormal numbers.
    EXPECT_LT(renderPeak(*pool, again, 1024), 1e-6f);
    int bank = -1;
    {
      std::lock_guard lock(pool->lock());
      fluid_synth_cc(again, 0, 0, 8);
      fluid_synth_program_change(again, 0, 4);
      if (fluid_preset_t* preset = fluid_synth_get_channel_preset(again, 0))
        bank = fluid_preset_get_banknum(preset);
    }
    EXPECT_EQ(bank, 8);
    pool->give(again);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && argv[1] == kChildFlag) return speakThroughTheLibraries(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
