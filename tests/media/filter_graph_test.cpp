#include "media/filter_graph.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include "media/quartz.h"
#include "tests/media/midi_builder.h"

namespace {

using namespace midi_builder;
using forms::ComPtr;
using media::IBasicAudio;
using media::IMediaControl;
using media::IMediaPosition;

constexpr int kRate = host::Mixer::kSampleRate;
constexpr int kFade = media::TunePlayer::kFadeFrames;
// How much later the mixer's output is than its sum.
constexpr int kDelay = host::Mixer::kDelayFrames;

// One pool with the system's SoundFont for the whole program, loaded once.
std::shared_ptr<media::SynthPool> soundPool() {
  static auto pool = [] {
    auto p = std::make_shared<media::SynthPool>(media::SynthPool::defaultSoundFonts());
    p->waitUntilLoaded(30);
    return p;
  }();
  return pool;
}

// Four seconds of a note every quarter second, with a program change first.
Bytes fourSecondTune() {
  Track t;
  t.raw(0, {0xC0, 0x00});
  for (int i = 0; i < 16; ++i) t.note(0, 48, 60 + (i % 5));
  return smf(0, 96, {t.end()});
}

// One organ note of 30 s at the very start (channel 1, program 20), 48 bytes.
Bytes organNote() {
  const char* hex = "4d546864000000060000000101e04d54726b0000001100c01300903c7f81e100803c0000ff2f00";
  Bytes b;
  for (const char* p = hex; p[0] && p[1]; p += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  return b;
}

double energy(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += double{s} * s;
  return sum;
}

// The SoundFont read through counting callbacks, with a gate that can hold back its load.
struct SoundFontFiles {
  static inline std::mutex mutex;
  static inline std::condition_variable gateOpened;
  static inline bool gateClosed = false;
  static inline std::atomic<int> reads{0};
  static inline std::atomic<int> readsOnWatchedThread{0};
  static inline std::atomic<std::thread::id> watchedThread{};

  static media::SoundFontFile file() {
    const media::SoundFontFile& streams = media::SoundFontFile::streams();
    return {open, read, streams.seek, streams.tell, streams.close};
  }
  static void setGate(bool closed) {
    {
      std::lock_guard lock(mutex);
      gateClosed = closed;
    }
    gateOpened.notify_all();
  }

 private:
  static void* open(const char* path) {
    std::unique_lock lock(mutex);
    gateOpened.wait(lock, [] { return !gateClosed; });
    return media::SoundFontFile::streams().open(path);
  }
  static int read(void* buf, fluid_long_long_t count, void* file) {
    ++reads;
    if (std::this_thread::get_id() == watchedThread.load()) ++readsOnWatchedThread;
    return media::SoundFontFile::streams().read(buf, count, file);
  }
};

// Holds the SoundFont's load back while it lives.
struct HeldBackLoad {
  HeldBackLoad() { SoundFontFiles::setGate(true); }
  ~HeldBackLoad() { SoundFontFiles::setGate(false); }
};

media::SynthPool::Options countingOptions() {
  media::SynthPool::Options options;
  options.file = SoundFontFiles::file();
  options.keepUnusedSeconds = 0;
  return options;
}

// A file as a plain FluidSynth synthesizer plays it, event by event at its frame: the presets,
// as (bank, program), that it selects for the notes, and its first `frames` frames of sound.
struct FluidSynthPlays {
  std::vector<std::pair<int, int>> presets;
  std::vector<float> sound;
};
FluidSynthPlays fluidSynthPlays(const std::string& soundFont, const Bytes& bytes, int frames) {
  auto midi = media::smf::parse(bytes);
  EXPECT_TRUE(midi);
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setnum(settings, "synth.gain", 1.0);
  fluid_synth_t* synth = new_fluid_synth(settings);
  EXPECT_NE(fluid_synth_sfload(synth, soundFont.c_str(), 1), FLUID_FAILED);
  std::set<std::pair<int, int>> played;
  FluidSynthPlays plays{{}, std::vector<float>(2 * static_cast<std::size_t>(frames))};
  int done = 0;
  auto playUntil = [&](int frame) {
    const int n = std::min(frame, frames) - done;
    if (n <= 0) return;
    float* out = plays.sound.data() + 2 * done;
    fluid_synth_write_float(synth, n, out, 0, 2, out, 1, 2);
    done += n;
  };
  for (const media::smf::Event& e : midi ? midi->merged : std::vector<media::smf::Event>{}) {
    playUntil(static_cast<int>(std::llround(e.seconds * kRate)));
    const int channel = e.status & 0x0F;
    if (e.isSysEx()) {
      const auto& data = midi->sysEx[e.sysEx];
      fluid_synth_sysex(synth, reinterpret_cast<const char*>(data.data()),
                        static_cast<int>(data.size()), nullptr, nullptr, nullptr, 0);
      continue;
    }
    switch (e.status & 0xF0) {
      case 0x80: fluid_synth_noteoff(synth, channel, e.data1); break;
      case 0xB0: fluid_synth_cc(synth, channel, e.data1, e.data2); break;
      case 0xC0: fluid_synth_program_change(synth, channel, e.data1); break;
      case 0x90:
        if (e.data2 == 0) {
          fluid_synth_noteoff(synth, channel, e.data1);
          break;
        }
        if (fluid_preset_t* p = fluid_synth_get_channel_preset(synth, channel))
          played.emplace(fluid_preset_get_banknum(p), fluid_preset_get_num(p));
        fluid_synth_noteon(synth, channel, e.data1, e.data2);
        break;
      default: break;
    }
  }
  playUntil(frames);
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
  plays.presets.assign(played.begin(), played.end());
  return plays;
}

float peak(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  return peak;
}

// How far `sound` is from `reference`: the energy of their difference over the reference's.
double distance(const std::vector<float>& sound, const std::vector<float>& reference) {
  double difference = 0;
  for (std::size_t i = 0; i < std::min(sound.size(), reference.size()); ++i)
    difference += std::pow(double{sound[i]} - reference[i], 2);
  return difference / std::max(energy(reference), 1e-30);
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

class Graph : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("graph_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    writeFile(dir_ / "one.mid", oneSecondTune());
    writeFile(dir_ / "four.mid", fourSecondTune());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  forms::String path(const std::string& name) const {
    return forms::fromUtf8((dir_ / name).string());
  }

  struct Parts {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaPosition> position;
  };
  Parts make(std::shared_ptr<media::SynthPool> pool = soundPool()) {
    Parts p{media::createFilterGraph(mixer_, std::move(pool)), {}};
    p.position = forms::QueryInterface<IMediaPosition>(p.control);
    return p;
  }
  static double position(const Parts& p) {
    double s = -1;
    EXPECT_EQ(p.position->get_CurrentPosition(&s), forms::S_OK);
    return s;
  }
  static double duration(const Parts& p) {
    double s = -1;
    EXPECT_EQ(p.position->get_Duration(&s), forms::S_OK);
    return s;
  }
  // Mixes `frames` frames into a buffer and gives them back.
  std::vector<float> mix(int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    mixer_.mix(out.data(), frames);
    return out;
  }

  host::Mixer mixer_;
  std::filesystem::path dir_;
};

TEST_F(Graph, AnswersItsThreeInterfacesAsOneObject) {
  media::registerFilterGraph(mixer_);
  {
    auto control = forms::CreateObject<IMediaControl>(media::CLSID_FilgraphManager);
    auto position = forms::QueryInterface<IMediaPosition>(control);
    auto audio = forms::QueryInterface<IBasicAudio>(control);
    ComPtr<forms::IUnknown> a, b, c;
    ASSERT_EQ(control->QueryInterface(forms::IUnknown::iid, a.put()), forms::S_OK);
    ASSERT_EQ(position->QueryInterface(forms::IUnknown::iid, b.put()), forms::S_OK);
    ASSERT_EQ(audio->QueryInterface(forms::IUnknown::iid, c.put()), forms::S_OK);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b.get(), c.get());
    // One count: a reference taken through one interface is given back through another.
    const std::uint32_t count = position->AddRef();
    EXPECT_EQ(audio->Release(), count - 1);

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(control->QueryInterface(forms::Guid::parse("56A868B4-0AD4-11CE-B03A-0020AF0BA770"),
                                      &none),
              forms::E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(control->QueryInterface(IMediaPosition::iid, nullptr), forms::E_POINTER);
    EXPECT_EQ(position->get_Duration(nullptr), forms::E_POINTER);
  }
  media::unregisterFilterGraph();
  ComPtr<IMediaControl> gone;
  EXPECT_EQ(forms::ClassRegistry::instance().create(media::CLSID_FilgraphManager,
                                                   IMediaControl::iid, gone.put()),
            forms::REGDB_E_CLASSNOTREG);
}

TEST_F(Graph, PositionStaysBelowTheDurationUntilTheEndThenStaysThere) {
  for (int block : {441, 1000, 4096}) {
    SCOPED_TRACE(block);
    Parts g = make();
    ASSERT_EQ(g.control->RenderFile(path("one.mid")), forms::S_OK);
    EXPECT_EQ(duration(g), 1.0);
    EXPECT_EQ(position(g), 0.0);
    ASSERT_EQ(g.control->Run(), forms::S_OK);
    std::int64_t consumed = 0;
    while (consumed + block < kRate) {
      mixer_.mix(nullptr, block);
      consumed += block;
      EXPECT_EQ(position(g), static_cast<double>(consumed) / kRate);
    }
    mixer_.mix(nullptr, block);  // crosses the end
    EXPECT_EQ(position(g), 1.0);
    mixer_.mix(nullptr, block);
    EXPECT_EQ(position(g), 1.0);
    EXPECT_EQ(g.control->Stop(), forms::S_OK);
    EXPECT_EQ(position(g), 1.0);
    EXPECT_EQ(g.control->Run(), forms::S_OK);  // at the end: stays there
    mixer_.mix(nullptr, block);
    EXPECT_EQ(position(g), 1.0);
  }
}

TEST_F(Graph, PositionIsJustBelowTheDurationOneFrameBeforeTheEnd) {
  Parts g = make();
  ASSERT_EQ(g.control->RenderFile(path("one.mid")), forms::S_OK);
  g.control->Run();
  mixer_.mix(nullptr, kRate - 1);
  EXPECT_LT(position(g), 1.0);
  mixer_.mix(nullptr, 1);
  EXPECT_EQ(position(g), 1.0);
}

TEST_F(Graph, StopKeepsThePositionAndRunGoesOnFromIt) {
  Parts g = make();
  ASSERT_EQ(g.control->RenderFile(path("four.mid")), forms::S_OK);
  g.control->Run();
  mix(10000);
  EXPECT_EQ(g.control->Stop(), forms::S_OK);
  EXPECT_EQ(position(g), 10000.0 / kRate);
  mix(kFade + kDelay);
  EXPECT_EQ(energy(mix(4096)), 0.0);  // stopped: silent after its fade, and not moving
  EXPECT_EQ(position(g), 10000.0 / kRate);
  EXPECT_EQ(g.control->Run(), forms::S_OK);
  EXPECT_EQ(g.control->Run(), forms::S_OK);  // a second Run changes nothing
  mix(5000);
  EXPECT_EQ(position(g), 15000.0 / kRate);
}

TEST_F(Graph, PlaysThroughTheSynthesizerAndGoesSilentWhenReleased) {
  auto pool = soundPool();
  ASSERT_FALSE(pool->soundFont().empty()) << "no General MIDI SoundFont installed";
  Parts g = make(pool);
  ASSERT_EQ(g.control->RenderFile(path("four.mid")), forms::S_OK);
  ASSERT_EQ(g.control->Run(), forms::S_OK);
  const auto heard = mix(kRate / 2);
  EXPECT_GT(energy(heard), 1.0);
  for (float s : heard) ASSERT_LE(std::abs(s), 1.0f);

  // Released while playing: it leaves the mixer after a short fade, and its synthesizer goes
  // (a new one is made ready in its place).
  g = {};
  mix(kFade + kDelay);
  EXPECT_EQ(energy(mix(kRate / 10)), 0.0);
  EXPECT_TRUE(waitFor([&] { return pool->synthCount() == pool->readyCount(); }));
}

// The largest change between consecutive samples of either channel.
float largestStep(const std::vector<float>& samples) {
  float step = 0;
  for (std::size_t i = 2; i < samples.size(); ++i)
    step = std::max(step, std::abs(samples[i] - samples[i - 2]));
  return step;
}

TEST_F(Graph, TheLastNotesRingOutAsIfTheTuneWentOn) {
  ASSERT_FALSE(soundPool()->soundFont().empty()) << "no General MIDI SoundFont installed";
  // Each tune ends (at 0.25 s) on its note-offs; played on half a second more, it sounds
  // the same, but for the hold pedals, which are let go at the end.
  auto chord = [](Track t, int channel, std::initializer_list<int> keys) {
    for (int key : keys)
      t.raw(0, {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key), 100});
    bool first = true;
    for (int key : keys) {
      t.raw(first ? 48 : 0, {static_cast<std::uint8_t>(0x80 | channel),
                             static_cast<std::uint8_t>(key), 0});
      first = false;
    }
    return t;
  };
  struct Case {
    const char* what;
    Track ending;     // ends at its last note-off
    Track goingOn;    // the same, going on half a second more
  } cases[] = {
      {"a piano chord", chord(Track{}, 0, {60, 64, 67}), chord(Track{}, 0, {60, 64, 67}).end(96)},
      {"drums", chord(Track{}, 9, {36, 38, 42}), chord(Track{}, 9, {36, 38, 42}).end(96)},
      {"a hold pedal down at the end", chord(Track{}.control(0, 0, 64, 127), 0, {48, 55}),
       chord(Track{}.control(0, 0, 64, 127), 0, {48, 55}).control(0, 0, 64, 0).end(96)},
  };
  constexpr int kBlock = 1024;
  const int end = kRate / 4;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir_ / "ending.mid", smf(0, 96, {c.ending.end()}));
    writeFile(dir_ / "going-on.mid", smf(0, 96, {c.goingOn}));
    std::vector<float> rungOut, wentOn;
    {
      Parts g = make();
      ASSERT_EQ(g.control->RenderFile(path("ending.mid")), forms::S_OK);
      ASSERT_EQ(duration(g), 0.25);
      g.control->Run();
      // Rings out until it is quiet, a little after the last block that sounded.
      while (rungOut.size() < 2u * (end + media::TunePlayer::kMaxRingSeconds * kRate + kRate)) {
        const std::vector<float> block = mix(kBlock);
        rungOut.insert(rungOut.end(), block.begin(), block.end());
        if (rungOut.size() <= 2u * end) continue;
        ASSERT_EQ(position(g), 0.25);
        if (energy(block) == 0) break;
      }
    }
    {
      Parts g = make();
      ASSERT_EQ(g.control->RenderFile(path("going-on.mid")), forms::S_OK);
      g.control->Run();
      while (wentOn.size() < 2u * (end + 0.3 * kRate)) {
        const std::vector<float> block = mix(kBlock);
        wentOn.insert(wentOn.end(), block.begin(), block.end());
      }
    }
    mix(kFade + kDelay);
    // The 0.3 s after the end, as the tune that went on played them.
    const auto window = [end](const std::vector<float>& s) {
      return std::vector<float>(s.begin() + 2 * end, s.begin() + 2 * (end + 3 * kRate / 10));
    };
    EXPECT_GT(energy(window(wentOn)), 1e-3);
    EXPECT_LT(distance(window(rungOut), window(wentOn)), 1e-6);
    // It went quiet before the time limit, with nothing more to hear than a step below -90 dBFS.
    EXPECT_LT(rungOut.size(), 2u * (end + media::TunePlayer::kMaxRingSeconds * kRate));
    std::size_t last = rungOut.size();
    while (last > 0 && rungOut[last - 1] == 0.0f) --last;
    ASSERT_GT(last, 0u);
    EXPECT_LT(std::abs(rungOut[last - 1]), 3.2e-5f);
  }
}

TEST_F(Graph, FadesOutWhenStoppedReleasedReplacedOrRungTooLong) {
  ASSERT_FALSE(soundPool()->soundFont().empty()) << "no General MIDI SoundFont installed";
  // An organ note that holds, 2 s; the second tune ends while it still holds.
  writeFile(dir_ / "organ.mid",
            smf(0, 96, {Track{}.program(0, 0, 19).note(0, 384, 48).end()}));
  writeFile(dir_ / "held.mid", smf(0, 96, {Track{}.program(0, 0, 19).raw(0, {0x90, 48, 100})
                                                .end(96)}));
  enum class How { Stop, Release, RenderFile, RingTooLong };
  for (How how : {How::Stop, How::Release, How::RenderFile, How::RingTooLong}) {
    SCOPED_TRACE(static_cast<int>(how));
    Parts g = make();
    ASSERT_EQ(g.control->RenderFile(path(how == How::RingTooLong ? "held.mid" : "organ.mid")),
              forms::S_OK);
    g.control->Run();
    const std::vector<float> steady = mix(kRate / 4);
    ASSERT_GT(energy(steady), 1.0);
    std::vector<float> after;
    if (how == How::RingTooLong) {
      // From the end on, it rings until the time limit, then fades.
      mix(static_cast<int>(media::TunePlayer::kMaxRingSeconds * kRate));
      after = mix(kRate / 2);
    } else {
      if (how == How::Stop) g.control->Stop();
      if (how == How::Release) g = {};
      if (how == How::RenderFile) g.control->RenderFile(path("missing.mid"));
      after = mix(kRate / 4);
    }
    // No step larger than the note itself makes, and silence after the fade.
    std::vector<float> around(steady.end() - 2 * kFade, steady.end());
    if (how != How::RingTooLong) around.insert(around.end(), after.begin(), after.end());
    EXPECT_LE(largestStep(around), 1.5f * largestStep(steady));
    EXPECT_LE(largestStep(after), 1.5f * largestStep(steady));
    std::size_t last = after.size();
    while (last > 0 && after[last - 1] == 0.0f) --last;
    EXPECT_GT(last, 0u);
    EXPECT_LT(last, after.size());
    if (how != How::RingTooLong) {
      EXPECT_LE(last, 2u * (kFade + kDelay));
    }
    if (how == How::Stop) {
      EXPECT_EQ(position(g), 0.25);
    }
  }
}

TEST_F(Graph, EverySynthesizerPlaysTheOneLoadedSoundFont) {
  // Graphs held at once each take their own synthesizer; all but one play the SoundFont
  // loaded by another.
  media::SynthPool::Options options;
  options.ready = 3;
  auto pool = std::make_shared<media::SynthPool>(media::SynthPool::defaultSoundFonts(), options);
  ASSERT_TRUE(pool->waitUntilLoaded(30));
  std::vector<Parts> graphs;
  for (int i = 0; i < 4; ++i) {
    graphs.push_back(make(pool));
    ASSERT_EQ(graphs.back().control->RenderFile(path("four.mid")), forms::S_OK);
  }
  for (Parts& g : graphs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool->readyCount() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g.control->Run();
    EXPECT_GT(energy(mix(kRate / 4)), 1.0);
    g.control->Stop();
  }
  EXPECT_GE(pool->synthCount(), 4u);
  graphs.clear();  // the synthesizers come back; the SoundFont goes with the pool
}

TEST_F(Graph, WithoutASoundFontPlaysSilentlyInTime) {
  auto pool = std::make_shared<media::SynthPool>(
      std::vector<std::string>{(dir_ / "missing.sf2").string(), dir_.string()});
  EXPECT_FALSE(pool->waitUntilLoaded(10));
  Parts g = make(pool);
  ASSERT_EQ(g.control->RenderFile(path("one.mid")), forms::S_OK);
  g.control->Run();
  EXPECT_EQ(energy(mix(kRate / 2)), 0.0);
  EXPECT_EQ(position(g), 0.5);
  mix(kRate / 2);
  EXPECT_EQ(position(g), 1.0);
}

TEST_F(Graph, WaitsWhileTheSoundFontLoadsAndThenPlaysItsOpeningNoteWhole) {
  writeFile(dir_ / "organ.mid", organNote());
  std::shared_ptr<media::SynthPool> pool;
  host::Mixer silentMixer;  // an output without a device: moves on as if heard
  Parts g, unheard;
  {
    HeldBackLoad held;
    pool = std::make_shared<media::SynthPool>(media::SynthPool::defaultSoundFonts(),
                                              countingOptions());
    g = make(pool);
    unheard = {media::createFilterGraph(silentMixer, pool), {}};
    unheard.position = forms::QueryInterface<IMediaPosition>(unheard.control);
    for (Parts* p : {&g, &unheard}) {
      ASSERT_EQ(p->control->RenderFile(path("organ.mid")), forms::S_OK);
      ASSERT_EQ(p->control->Run(), forms::S_OK);
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(energy(mix(4096)), 0.0);
    EXPECT_EQ(position(g), 0.0);
    silentMixer.mix(nullptr, kRate / 2);
    EXPECT_EQ(position(unheard), 0.5);
    EXPECT_EQ(pool->state(), media::SynthPool::State::Loading);
  }
  ASSERT_TRUE(pool->waitUntilLoaded(30)) << "no General MIDI SoundFont installed";

  // It starts when it can, from its first frame: the note is heard at once.
  std::vector<float> heard;
  ASSERT_TRUE(waitFor([&] {
    heard = mix(2205);
    return position(g) > 0;
  }));
  EXPECT_EQ(position(g), 2205.0 / kRate);
  EXPECT_GT(energy(heard), 1e-3);
  EXPECT_GT(energy(mix(kRate)), 1.0);
  EXPECT_EQ(position(g), (2205.0 + kRate) / kRate);
}

TEST_F(Graph, HoldsAndPlaysThePresetsFluidSynthSelects) {
  auto pool = std::make_shared<media::SynthPool>(media::SynthPool::defaultSoundFonts(),
                                                 countingOptions());
  ASSERT_TRUE(pool->waitUntilLoaded(30)) << "no General MIDI SoundFont installed";
  // Bank 8 program 4 (which both SoundFonts have), a bank select with its low byte, one of
  // bank 127 (a drum kit's bank in XG mode) and a program change on the drum channel, each
  // with a soft note, after a system-exclusive message.
  auto afterSysEx = [](std::initializer_list<std::uint8_t> message) {
    Track t;
    if (message.size() > 0) {
      Bytes sysEx{0xF0, static_cast<std::uint8_t>(message.size() + 1)};
      sysEx.insert(sysEx.end(), message);
      sysEx.push_back(0xF7);
      t.raw(0, {}).body.insert(t.body.end(), sysEx.begin(), sysEx.end());
    }
    t.control(0, 0, 0, 8).program(0, 0, 4).raw(0, {0x90, 60, 64});
    t.control(0, 1, 0, 0).control(0, 1, 32, 8).program(0, 1, 4).raw(0, {0x91, 64, 64});
    t.control(0, 2, 0, 127).program(0, 2, 8).raw(0, {0x92, 38, 64});
    t.program(0, 9, 16).raw(0, {0x99, 38, 64});
    return t.raw(48, {0x80, 60, 0}).raw(0, {0x81, 64, 0}).raw(0, {0x82, 38, 0});
  };
  struct Case {
    const char* what;
    Track track;
  } cases[] = {
      {"a program change", Track{}.program(0, 0, 19).note(0, 48)},
      {"the reset's program on channels without a change",
       Track{}.note(0, 48, 60, 0).note(0, 48, 62, 3)},
      {"the drum kit on the drum channel", Track{}.note(0, 48, 36, 9)},
      {"drum kits, a missing one falling back to the first",
       Track{}.program(0, 9, 25).note(0, 48, 36, 9).program(0, 9, 100).note(0, 48, 38, 9)},
      {"banks, a missing one falling back to bank 0",
       Track{}.control(0, 1, 0, 8).program(0, 1, 4).note(0, 48, 60, 1)
           .control(0, 2, 0, 5).control(0, 2, 32, 1).program(0, 2, 127).note(0, 48, 60, 2)},
      {"a bank select alone keeps the reset's program",
       Track{}.control(0, 0, 0, 8).note(0, 48).program(0, 0, 5).note(0, 48)},
      {"a bank select on the drum channel is ignored",
       Track{}.control(0, 9, 0, 1).program(0, 9, 0).note(0, 48, 36, 9)},
      {"nothing for a program that plays no note",
       Track{}.program(0, 2, 50).program(0, 2, 51).note(0, 48, 60, 2).program(0, 2, 52)},
      {"nothing without notes", Track{}.program(0, 0, 19).raw(96, {0x80, 60, 0})},
      // System-exclusive messages. A synthesizer keeps the mode they set through a reset, so
      // the rows after them also show that no graph plays on one that took them.
      {"GM System On: bank selects are ignored", afterSysEx({0x7E, 0x7F, 0x09, 0x01})},
      {"no system-exclusive message", afterSysEx({})},
      {"GM2 System On", afterSysEx({0x7E, 0x7F, 0x09, 0x03})},
      {"GS Reset to device 16", afterSysEx({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41})},
      {"GS Reset to device 0", afterSysEx({0x41, 0x00, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41})},
      {"XG System On to device 0", afterSysEx({0x43, 0x00, 0x4C, 0x00, 0x00, 0x7E, 0x00})},
      {"XG System On to device 16", afterSysEx({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00})},
      {"GS: part 3 plays drums",
       afterSysEx({0x41, 0x00, 0x42, 0x12, 0x40, 0x13, 0x15, 0x01, 0x17})},
      {"GM System On after a program change resets it",
       Track{}.program(0, 0, 19).raw(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}).note(0, 48)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = smf(0, 96, {c.track.end()});
    writeFile(dir_ / "case.mid", bytes);
    const FluidSynthPlays expected = fluidSynthPlays(pool->soundFont(), bytes, kRate / 4);
    {
      Parts g = make(pool);
      ASSERT_EQ(g.control->RenderFile(path("case.mid")), forms::S_OK);
      EXPECT_EQ(pool->loadedPresets(), expected.presets);
      ASSERT_EQ(g.control->Run(), forms::S_OK);
      std::vector<float> sound = mix(kDelay + kRate / 4);
      sound.erase(sound.begin(), sound.begin() + 2 * kDelay);
      // The same sound, where the mixer passes it unchanged (below -1 dBFS).
      if (peak(expected.sound) < 0.85f) {
        EXPECT_LT(distance(sound, expected.sound), 1e-6);
      }
    }
    // The fade out, and time for the limiter to let go if the row was loud.
    mix(3 * kRate / 2);
    // Unloaded once no graph holds them.
    EXPECT_TRUE(waitFor([&] { return pool->loadedPresets().empty(); }));
  }
}

TEST_F(Graph, NoAudioCallbackReadsTheSoundFont) {
  auto pool = std::make_shared<media::SynthPool>(media::SynthPool::defaultSoundFonts(),
                                                 countingOptions());
  ASSERT_TRUE(pool->waitUntilLoaded(30)) << "no General MIDI SoundFont installed";
  // Two tunes in turn, each changing instruments as it plays; the second has drums.
  Track first, second;
  first.raw(0, {0xC0, 19}).note(0, 96, 60).raw(0, {0xC0, 40}).note(0, 96, 64).note(0, 96, 67, 3);
  second.raw(0, {0xC1, 73}).note(0, 96, 72, 1).note(0, 96, 36, 9).raw(0, {0xC1, 0});
  second.note(0, 96, 60, 1);
  writeFile(dir_ / "first.mid", smf(0, 96, {first.end()}));
  writeFile(dir_ / "second.mid", smf(0, 96, {second.end()}));

  double sound = 0;
  for (const char* file : {"first.mid", "second.mid"}) {
    SCOPED_TRACE(file);
    const int readsBefore = SoundFontFiles::reads;
    Parts g = make(pool);
    ASSERT_EQ(g.control->RenderFile(path(file)), forms::S_OK);
    EXPECT_GT(SoundFontFiles::reads, readsBefore);  // samples loaded while it was built
    ASSERT_EQ(g.control->Run(), forms::S_OK);
    std::thread output([&] {
      SoundFontFiles::watchedThread = std::this_thread::get_id();
      std::vector<float> out(2 * 1024);
      while (position(g) < duration(g)) {
        mixer_.mix(out.data(), 1024);
        for (float s : out) sound += double{s} * s;
      }
      SoundFontFiles::watchedThread = std::thread::id{};
    });
    output.join();
  }
  EXPECT_EQ(SoundFontFiles::readsOnWatchedThread, 0);
  EXPECT_GT(sound, 1.0);
}

TEST_F(Graph, ARefusedFileIsNotReadAgainUntilItChanges) {
  const Bytes valid = oneSecondTune();
  Bytes refused = valid;
  refused[3] = 'x';  // "MThx": same size, not a MIDI file
  struct Case {
    const char* change;
    forms::HRESULT next;
  } cases[] = {
      {"nothing that identifies it", media::VFW_E_INVALID_FILE_FORMAT},
      {"its modification time", forms::S_OK},
      {"its size", forms::S_OK},
      {"the file, replaced", forms::S_OK},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const std::string name = "refused" + std::to_string(n++) + ".mid";
    const auto file = dir_ / name;
    writeFile(file, refused);
    Parts g = make();
    EXPECT_EQ(g.control->RenderFile(path(name)), media::VFW_E_INVALID_FILE_FORMAT);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    // Every change makes the contents playable; only a change of identity gets them read.
    const std::string change = c.change;
    const auto replacement = dir_ / "replacement.mid";
    if (change == "its size") {
      writeFile(file, valid + Bytes{0});
    } else {
      writeFile(change == "the file, replaced" ? replacement : file, valid);
    }
    timespec times[2] = {before.st_atim, before.st_mtim};
    if (change == "its modification time") times[1].tv_sec += 1;
    if (change == "the file, replaced") {
      ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
      std::filesystem::rename(replacement, file);
    } else {
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    EXPECT_EQ(g.control->RenderFile(path(name)), c.next);
    EXPECT_EQ(g.control->RenderFile(path(name)), c.next);  // the same every time
  }
  // A missing file is looked for afresh each time.
  Parts g = make();
  EXPECT_EQ(g.control->RenderFile(path("later.mid")), media::HRESULT_FILE_NOT_FOUND);
  writeFile(dir_ / "later.mid", valid);
  EXPECT_EQ(g.control->RenderFile(path("later.mid")), forms::S_OK);
}

TEST_F(Graph, FailedRenderFileLeavesAGraphThatHoldsNothing) {
  std::filesystem::create_directory(dir_ / "folder.mid");
  writeFile(dir_ / "sound.mid", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
  writeFile(dir_ / "format2.mid", smf(2, 96, {Track{}.end()}));
  writeFile(dir_ / "empty.mid", {});
  struct Case {
    const char* file;
    forms::HRESULT expected;
  } cases[] = {
      {"missing.mid", media::HRESULT_FILE_NOT_FOUND},
      {"folder.mid", media::E_ACCESSDENIED},
      {"sound.mid", media::VFW_E_INVALID_FILE_FORMAT},
      {"empty.mid", media::VFW_E_INVALID_FILE_FORMAT},
      {"format2.mid", media::VFW_E_UNSUPPORTED_STREAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Parts g = make();
    // It held a tune, playing, before the failed call.
    ASSERT_EQ(g.control->RenderFile(path("one.mid")), forms::S_OK);
    g.control->Run();
    mix(1000);
    EXPECT_EQ(g.control->RenderFile(path(c.file)), c.expected);
    EXPECT_EQ(duration(g), 0.0);
    EXPECT_EQ(position(g), 0.0);
    EXPECT_EQ(g.control->Run(), forms::S_OK);
    mix(kFade + kDelay);  // what the old tune sounded fades out
    EXPECT_EQ(energy(mix(1000)), 0.0);
    EXPECT_EQ(position(g), 0.0);
    EXPECT_EQ(g.control->Stop(), forms::S_OK);
  }
  Parts fresh = make();
  EXPECT_EQ(duration(fresh), 0.0);
  EXPECT_EQ(position(fresh), 0.0);
  EXPECT_EQ(fresh.control->Run(), forms::S_OK);
}

TEST_F(Graph, BackslashesSeparateFolders) {
  std::filesystem::create_directory(dir_ / "sounds");
  writeFile(dir_ / "sounds" / "Tune.Mid", oneSecondTune());
  Parts g = make();
  EXPECT_EQ(g.control->RenderFile(forms::fromUtf8(dir_.string() + "\\sounds\\Tune.Mid")),
            forms::S_OK);
  EXPECT_EQ(duration(g), 1.0);
}

}  // namespace
