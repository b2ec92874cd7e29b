// Benchmarks of the filter graph.
//
//   build/bench/media/media_bench [--benchmark_filter=...]      (TV_BENCH_TUNE=file.mid to
//   use another tune than the show's second one; TV_BENCH_SOUNDFONT=file.sf2 to use another
//   SoundFont than the system's default)
//
// BM_BuildAndRunGraph: create, two queries, RenderFile and Run, as the show starts its second
// tune, once the SoundFont has loaded; the median is what counts (the first graph loads its
// presets' samples).
// BM_FirstSoundFromAColdStart: from creating the pool (which starts loading the SoundFont) and
// a graph of the show's first tune, Run, to the first sample that is not silent, mixing as fast
// as the graph lets (the SoundFont file in the page cache after the first run).
// BM_NoteBurstCallback: the longest and the first mixer call (a 4096-frame block, 92.9 ms)
// for a tune of 499,000 note-ons at one instant.
// BM_SynthesisAgainstFluidPlayer: CPU time to render the whole tune through the graph's
// player, and through FluidSynth's own MIDI file player rendering as fast as it can with the
// same SoundFont and settings, per second of audio, and their ratio.
// BM_MixWhileAnotherGraphLoads: the longest 4096-frame mix of a playing graph (a block every
// 20 ms) while other graphs, each with four presets not yet loaded, are built and dropped one
// after another on another thread, against the longest mix of as many blocks with nothing
// built (the samples come from the page cache after the first run).
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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

// The SoundFonts to use: TV_BENCH_SOUNDFONT, else the system's.
std::vector<std::string> soundFonts() {
  if (const char* p = std::getenv("TV_BENCH_SOUNDFONT")) return {p};
  return media::SynthPool::defaultSoundFonts();
}

std::shared_ptr<media::SynthPool> loadedPool() {
  auto pool = std::make_shared<media::SynthPool>(soundFonts());
  pool->waitUntilLoaded(30);
  return pool;
}

bool silent(const std::vector<float>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
}

void BM_BuildAndRunGraph(benchmark::State& state) {
  // One pool for every repetition, as the program has one.
  static host::Mixer mixer;
  static const auto pool = loadedPool();
  state.SetLabel(pool->soundFont());
  media::registerFilterGraph(mixer, pool);
  const forms::String path = forms::fromUtf8(tunePath());
  for (auto _ : state) {
    // A synthesizer plays one tune: the pool makes the next one ready meanwhile, as it has
    // time to between the show's tunes.
    while (pool->readyCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

void BM_FirstSoundFromAColdStart(benchmark::State& state) {
  const forms::String path = forms::fromUtf8(TV_FIRST_TUNE);
  std::vector<float> out(2 * 512);
  for (auto _ : state) {
    host::Mixer mixer;
    const auto start = std::chrono::steady_clock::now();
    auto pool = std::make_shared<media::SynthPool>(soundFonts());
    auto control = media::createFilterGraph(mixer, pool);
    if (forms::Failed(control->RenderFile(path)) || forms::Failed(control->Run()))
      return state.SkipWithError("the tune did not load");
    do {
      mixer.mix(out.data(), 512);
    } while (silent(out) && std::chrono::steady_clock::now() - start < std::chrono::seconds(30));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.SetLabel(pool->soundFont());
    control = nullptr;
  }
}
BENCHMARK(BM_FirstSoundFromAColdStart)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_NoteBurstCallback(benchmark::State& state) {
  using namespace midi_builder;
  auto pool = loadedPool();
  Track t;
  for (int i = 0; i < 499'000; ++i)
    t.raw(0, {static_cast<std::uint8_t>(0x90 | (i % 9)), static_cast<std::uint8_t>(36 + i % 60), 100});
  t.end(192);
  const Bytes bytes = smf(0, 96, {t});
  auto midi = media::smf::parse(bytes);
  if (!midi) return state.SkipWithError("the burst did not load");
  auto tune = std::make_shared<const media::Tune>(media::Tune::fromFile(*midi));
  std::vector<float> out(2 * 4096);
  double longest = 0, first = 0;
  for (auto _ : state) {
    host::Mixer mixer;
    auto player = std::make_shared<media::TunePlayer>(tune, pool);
    player->prepare();
    mixer.add(player);
    bool firstCall = true;
    while (mixer.contains(player.get())) {
      const auto start = std::chrono::steady_clock::now();
      mixer.mix(out.data(), 4096);
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      longest = std::max(longest, ms);
      if (firstCall) first = std::max(first, ms);
      firstCall = false;
    }
  }
  state.counters["longest_call_ms"] = longest;
  state.counters["first_call_ms"] = first;
  state.counters["block_ms"] = 4096 * 1e3 / host::Mixer::kSampleRate;
}
BENCHMARK(BM_NoteBurstCallback)->Iterations(3)->Unit(benchmark::kMillisecond);

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Renders the whole tune through the graph's player; gives the seconds of audio.
double renderOurs(const std::shared_ptr<const media::Tune>& tune,
                  const std::shared_ptr<media::SynthPool>& pool, std::vector<float>& out) {
  host::Mixer mixer;
  auto player = std::make_shared<media::TunePlayer>(tune, pool);
  player->prepare();
  if (!player->hasSynth()) return 0;
  mixer.add(player);
  while (mixer.contains(player.get())) mixer.mix(out.data(), kBlock);
  return tune->duration;
}

// Renders the whole tune through FluidSynth's MIDI file player, as fast as it goes; gives the
// seconds of audio.
double renderTheirs(fluid_synth_t* synth, const std::string& path, std::vector<float>& out) {
  fluid_synth_system_reset(synth);
  fluid_player_t* player = new_fluid_player(synth);
  fluid_player_add(player, path.c_str());
  fluid_player_play(player);
  double seconds = 0;
  while (fluid_player_get_status(player) == FLUID_PLAYER_PLAYING) {
    fluid_synth_write_float(synth, kBlock, out.data(), 0, 2, out.data(), 1, 2);
    seconds += static_cast<double>(kBlock) / host::Mixer::kSampleRate;
  }
  delete_fluid_player(player);
  return seconds;
}

// Both renders in turn, so that both see the same machine; the fastest of each counts
// (CPU milliseconds per second of audio), and their ratio.
void BM_SynthesisAgainstFluidPlayer(benchmark::State& state) {
  auto pool = loadedPool();
  auto midi = media::smf::load(tunePath());
  if (!midi) return state.SkipWithError("the tune did not load");
  auto tune = std::make_shared<const media::Tune>(media::Tune::fromFile(*midi));

  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", host::Mixer::kSampleRate);
  fluid_settings_setint(settings, "synth.polyphony", 256);
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_settings_setint(settings, "synth.lock-memory", 0);
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (pool->soundFont().empty() || fluid_synth_sfload(synth, pool->soundFont().c_str(), 1) < 0)
    return state.SkipWithError("no SoundFont");

  const std::string path = tunePath();
  std::vector<float> out(2 * kBlock);
  double ours = 1e9, theirs = 1e9;
  for (auto _ : state) {
    double t0 = threadCpuSeconds();
    const double oursAudio = renderOurs(tune, pool, out);
    double t1 = threadCpuSeconds();
    const double theirsAudio = renderTheirs(synth, path, out);
    double t2 = threadCpuSeconds();
    benchmark::DoNotOptimize(out.data());
    if (oursAudio <= 0 || theirsAudio <= 0) return state.SkipWithError("nothing rendered");
    ours = std::min(ours, (t1 - t0) * 1e3 / oursAudio);
    theirs = std::min(theirs, (t2 - t1) * 1e3 / theirsAudio);
  }
  state.counters["ours_ms_per_s"] = ours;
  state.counters["fluid_player_ms_per_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
}
BENCHMARK(BM_SynthesisAgainstFluidPlayer)->Iterations(15)->Unit(benchmark::kMillisecond);

// A tune of `seconds` with a note every 100 ms on three instruments and the drums.
std::shared_ptr<const media::Tune> busyTune(int seconds) {
  using namespace midi_builder;
  Track t;
  t.program(0, 0, 0).program(0, 1, 48).program(0, 2, 33);
  for (int i = 0; i < seconds * 10; ++i) {
    for (int c : {0, 1, 2, 9}) {
      const auto key = static_cast<std::uint8_t>(c == 9 ? 36 + i % 10 : 48 + (i * 7 + c * 5) % 24);
      t.raw(0, {static_cast<std::uint8_t>(0x90 | c), key, 90});
    }
    for (int c : {0, 1, 2, 9}) {
      const auto key = static_cast<std::uint8_t>(c == 9 ? 36 + i % 10 : 48 + (i * 7 + c * 5) % 24);
      t.raw(c == 0 ? 96 : 0, {static_cast<std::uint8_t>(0x80 | c), key, 0});
    }
  }
  auto midi = media::smf::parse(smf(0, 480, {t.end()}));  // 96 ticks: 100 ms
  return midi ? std::make_shared<const media::Tune>(media::Tune::fromFile(*midi)) : nullptr;
}

// A short tune on programs `first` to `first + 3`, one note each.
std::shared_ptr<const media::Tune> tuneOfPrograms(int first) {
  using namespace midi_builder;
  Track t;
  for (int c = 0; c < 4; ++c) t.program(0, c, (first + c) % 128).note(0, 96, 60, c);
  auto midi = media::smf::parse(smf(0, 96, {t.end()}));
  return midi ? std::make_shared<const media::Tune>(media::Tune::fromFile(*midi)) : nullptr;
}

void BM_MixWhileAnotherGraphLoads(benchmark::State& state) {
  // The mixing thread runs ahead of other processes where it may, as an audio thread would, so
  // that what is measured is what the pool makes it wait for.
  sched_param realtime{};
  realtime.sched_priority = 10;
  const bool raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;

  media::SynthPool::Options options;
  options.keepUnusedSeconds = 0;  // every build loads its presets afresh
  auto pool = std::make_shared<media::SynthPool>(soundFonts(), options);
  if (!pool->waitUntilLoaded(30)) return state.SkipWithError("no SoundFont");
  const auto playing = busyTune(600);
  std::vector<std::shared_ptr<const media::Tune>> others;
  for (int p = 4; p < 128; p += 4) others.push_back(tuneOfPrograms(p));
  if (!playing || others.empty() || !others.front()) return state.SkipWithError("no tune");

  host::Mixer mixer;
  auto player = std::make_shared<media::TunePlayer>(playing, pool);
  player->prepare();
  if (!player->hasSynth()) return state.SkipWithError("no synthesizer");
  mixer.add(player);
  std::vector<float> out(2 * 4096);
  // One mix, then a pause until 5 ms after its start; gives how long the mix took.
  auto mixOnce = [&] {
    const auto start = std::chrono::steady_clock::now();
    mixer.mix(out.data(), 4096);
    const auto end = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(5));
    return std::chrono::duration<double, std::milli>(end - start).count();
  };
  for (int i = 0; i < 20; ++i) mixOnce();  // the playing graph's own presets are in use

  std::vector<double> building, idle;
  int built = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread builder([&] {
      for (const auto& tune : others) {
        auto other = std::make_shared<media::TunePlayer>(tune, pool);  // holds its presets
        ++built;
      }
      done = true;
    });
    std::size_t blocks = 0;
    for (; !done; ++blocks) building.push_back(mixOnce());
    builder.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last unloads end
    for (std::size_t i = 0; i < std::max<std::size_t>(blocks, 20); ++i) idle.push_back(mixOnce());
  }
  auto at = [](std::vector<double>& v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
  };
  state.counters["longest_ms_building"] = at(building, 1);
  state.counters["longest_ms_idle"] = at(idle, 1);
  state.counters["p99_ms_building"] = at(building, 0.99);
  state.counters["p99_ms_idle"] = at(idle, 0.99);
  state.counters["p90_ms_building"] = at(building, 0.9);
  state.counters["p90_ms_idle"] = at(idle, 0.9);
  state.counters["mixes_building"] = static_cast<double>(building.size());
  state.counters["graphs_built"] = built;
  state.counters["realtime"] = raised;
  sched_param normal{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
}
BENCHMARK(BM_MixWhileAnotherGraphLoads)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
