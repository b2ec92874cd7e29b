#include "media/filter_graph.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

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

double energy(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += double{s} * s;
  return sum;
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
  EXPECT_EQ(energy(mix(4096)), 0.0);  // stopped: silent, and not moving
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

  // Released while playing: it leaves the mixer, and its synthesizer goes back to the pool.
  const std::size_t readyBefore = pool->readyCount();
  g = {};
  EXPECT_EQ(energy(mix(kRate / 10)), 0.0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool->readyCount() <= readyBefore && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(pool->readyCount(), readyBefore);
}

TEST_F(Graph, EverySynthesizerPlaysTheOneLoadedSoundFont) {
  // Graphs held at once each take their own synthesizer; all but one play the SoundFont
  // loaded by another.
  auto pool = std::make_shared<media::SynthPool>(media::SynthPool::defaultSoundFonts(), 3);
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

TEST_F(Graph, StartsSilentWhenNoSynthesizerIsReadyAndTakesOneLater) {
  // A fresh pool has nothing ready for a while: the graph starts silent, in time.
  auto pool = std::make_shared<media::SynthPool>(media::SynthPool::defaultSoundFonts());
  Parts g = make(pool);
  ASSERT_EQ(g.control->RenderFile(path("four.mid")), forms::S_OK);
  g.control->Run();
  mix(kRate / 4);
  ASSERT_TRUE(pool->waitUntilLoaded(30));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool->readyCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(energy(mix(kRate)), 1.0);
  EXPECT_EQ(position(g), 1.25);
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
