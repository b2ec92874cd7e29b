// Benchmarks of the filter graph.
//
//   build/bench/media/media_bench [--benchmark_filter=...]      (TV_BENCH_TUNE=file.mid to
//   use another tune than the show's second one)
//
// BM_BuildAndRunGraph: create, two queries, RenderFile and Run, as the show starts its second
// tune; the median is what counts (the first graph may still wait for the SoundFont).
// BM_Synthesis/ours and BM_Synthesis/fluid_player: CPU time to render the whole tune through
// the graph's player, and through FluidSynth's own MIDI file player rendering as fast as it
// can with the same SoundFont and settings.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include "host/mixer.h"
#include "media/filter_graph.h"
#include "media/quartz.h"
#include "tests/media/midi_builder.h"

namespace {

constexpr int kBlock = 1024;

// The tune to use: TV_BENCH_TUNE, else the show's second tune, else a generated one.
std::string tunePath() {
  if (const char* p = std::getenv("TV_BENCH_TUNE")) return p;
  if (std::filesystem::exists(TV_DEFAULT_TUNE)) return TV_DEFAULT_TUNE;
  static const std::string generated = [] {
    using namespace midi_builder;
    Track t;
    t.raw(0, {0xC0, 0x00}).raw(0, {0xC9, 0x00});
    for (int bar = 0; bar < 64; ++bar) {
      for (int beat = 0; beat < 3; ++beat) {
        t.raw(0, {0x90, static_cast<std::uint8_t>(60 + (bar + beat) % 12), 90});
        t.raw(0, {0x99, 36, 100});
        t.raw(96, {0x80, static_cast<std::uint8_t>(60 + (bar + beat) % 12), 0});
        t.raw(0, {0x89, 36, 0});
      }
    }
    auto path = std::filesystem::temp_directory_path() / "media_bench_tune.mid";
    writeFile(path, smf(0, 96, {t.end()}));
    return path.string();
  }();
  return generated;
}

std::shared_ptr<media::SynthPool> loadedPool() {
  auto pool = std::make_shared<media::SynthPool>(media::SynthPool::defaultSoundFonts());
  pool->waitUntilLoaded(30);
  return pool;
}

void BM_BuildAndRunGraph(benchmark::State& state) {
  static host::Mixer mixer;
  media::registerFilterGraph(mixer);
  const forms::String path = forms::fromUtf8(tunePath());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto control = forms::CreateObject<media::IMediaControl>(media::CLSID_FilgraphManager);
    auto position = forms::QueryInterface<media::IMediaPosition>(control);
    auto audio = forms::QueryInterface<media::IBasicAudio>(control);
    if (forms::Failed(control->RenderFile(path)) || forms::Failed(control->Run()))
      state.SkipWithError("the tune did not load");
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    mixer.mix(nullptr, kBlock);  // the output takes a block, as it would meanwhile
  }
}
BENCHMARK(BM_BuildAndRunGraph)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(101)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_Synthesis_ours(benchmark::State& state) {
  auto pool = loadedPool();
  auto midi = media::smf::load(tunePath());
  if (!midi) return state.SkipWithError("the tune did not load");
  auto tune = std::make_shared<const media::Tune>(media::Tune::fromFile(*midi));
  std::vector<float> out(2 * kBlock);
  for (auto _ : state) {
    host::Mixer mixer;
    auto player = std::make_shared<media::TunePlayer>(tune, pool);
    player->prepare();
    if (!player->hasSynth()) return state.SkipWithError("no synthesizer");
    mixer.add(player);
    while (mixer.contains(player.get())) mixer.mix(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_s"] = tune->duration;
}
BENCHMARK(BM_Synthesis_ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Synthesis_fluid_player(benchmark::State& state) {
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", host::Mixer::kSampleRate);
  fluid_settings_setint(settings, "synth.polyphony", 64);
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_settings_setint(settings, "synth.lock-memory", 0);
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_synth_t* synth = new_fluid_synth(settings);
  const auto fonts = media::SynthPool::defaultSoundFonts();
  bool loaded = false;
  for (const auto& f : fonts)
    if (!loaded && std::filesystem::exists(f)) loaded = fluid_synth_sfload(synth, f.c_str(), 1) >= 0;
  if (!loaded) return state.SkipWithError("no SoundFont");
  const std::string path = tunePath();
  std::vector<float> out(2 * kBlock);
  double seconds = 0;
  for (auto _ : state) {
    seconds = 0;
    fluid_synth_system_reset(synth);
    fluid_player_t* player = new_fluid_player(synth);
    fluid_player_add(player, path.c_str());
    fluid_player_play(player);
    while (fluid_player_get_status(player) == FLUID_PLAYER_PLAYING) {
      fluid_synth_write_float(synth, kBlock, out.data(), 0, 2, out.data(), 1, 2);
      benchmark::DoNotOptimize(out.data());
      seconds += static_cast<double>(kBlock) / host::Mixer::kSampleRate;
    }
    delete_fluid_player(player);
  }
  state.counters["audio_s"] = seconds;
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
}
BENCHMARK(BM_Synthesis_fluid_player)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
