/*
 * Records what a show run does. A class factory hands out graphs that wrap real ones, log each
 * call with the simulated time and the handler that is running, and can fail one chosen step
 * during a time window. The sound routine is swapped for one that logs each blip, and the timer,
 * click and unload handlers are wrapped to take snapshots of the window. The constructor writes
 * the configured files into the host's folder and installs these replacements; the destructor puts
 * the real factory and routine back.
 */
#include "show_harness.h"

#include <filesystem>
#include <fstream>
#include <limits>

#include "forms/declare.h"
#include "media/quartz.h"
#include "presentation/show.h"
#include "tests/media/midi_builder.h"

namespace show_test {
namespace {

// Set by the constructor and cleared by the destructor; recordingBlip is reached through a plain
// function pointer with no context, so it finds its run here.
ShowRun* current = nullptr;

// Gives what follows the last slash or backslash, e.g. "C:\show\HI.Mid" gives "HI.Mid", and the
// whole path when there is neither.
std::string fileName(const forms::String& path) {
  std::string p = forms::toUtf8(path);
  auto slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

/// A graph that forwards every call to a real one and records it; it can also fail a step.
class RecordingGraph final : public media::IMediaControl,
                             public media::IMediaPosition,
                             public media::IBasicAudio {
 public:
  // The graph logs "create" as soon as it exists, under the id the factory gave it.
  RecordingGraph(ShowRun& run, int id, forms::ComPtr<media::IMediaControl> control, FailStep fail)
      : run_(run), id_(id), control_(std::move(control)), fail_(fail) {
    position_ = forms::QueryInterface<media::IMediaPosition>(control_);
    log("create");
  }
  ~RecordingGraph() { log("release"); }

  forms::HRESULT QueryInterface(const forms::Guid& iid, void** out) override {
    *out = nullptr;
    // IUnknown maps to the IMediaControl base so every query for it gives the same pointer; a
    // PositionQuery or AudioQuery fail step makes that interface look absent.
    if (iid == media::IMediaControl::iid || iid == forms::IUnknown::iid)
      *out = static_cast<media::IMediaControl*>(this);
    else if (iid == media::IMediaPosition::iid && fail_ != FailStep::PositionQuery)
      *out = static_cast<media::IMediaPosition*>(this);
    else if (iid == media::IBasicAudio::iid && fail_ != FailStep::AudioQuery)
      *out = static_cast<media::IBasicAudio*>(this);
    if (!*out) return forms::E_NOINTERFACE;
    // A successful query hands the caller its own reference, as COM requires.
    AddRef();
    return forms::S_OK;
  }
  std::uint32_t AddRef() override { return refs_.addRef(); }
  std::uint32_t Release() override {
    auto n = refs_.release();
    // The count returned after the delete is a local copy, so nothing of the freed graph is read.
    if (n == 0) delete this;
    return n;
  }
  forms::HRESULT RenderFile(const forms::String& path) override {
    // A fail step for this call gives E_FAIL without touching the real graph; the call is logged
    // with its outcome either way.
    forms::HRESULT hr = fail_ == FailStep::Render ? forms::E_FAIL : control_->RenderFile(path);
    log("render", fileName(path), forms::Succeeded(hr));
    return hr;
  }
  forms::HRESULT Run() override {
    forms::HRESULT hr = fail_ == FailStep::Run ? forms::E_FAIL : control_->Run();
    log("run", "", forms::Succeeded(hr));
    return hr;
  }
  forms::HRESULT Stop() override {
    forms::HRESULT hr = fail_ == FailStep::Stop ? forms::E_FAIL : control_->Stop();
    log("stop", "", forms::Succeeded(hr));
    return hr;
  }
  forms::HRESULT get_Duration(double* s) override {
    return read("duration", FailStep::Duration, FailStep::NanDuration, s,
                [this](double* out) { return position_->get_Duration(out); });
  }
  forms::HRESULT get_CurrentPosition(double* s) override {
    return read("position", FailStep::Position, FailStep::NanPosition, s,
                [this](double* out) { return position_->get_CurrentPosition(out); });
  }

 private:
  template <typename Read>
  forms::HRESULT read(const std::string& call, FailStep fails, FailStep nan, double* s, Read real) {
    // A loop that reads without ever waiting would never end: stop the run instead.
    constexpr std::size_t kReadsWithoutWaiting = 100000;
    const auto& calls = run_.graphCalls;
    // The log holds every graph call, so if the call 100000 entries back happened at the current
    // simulated time, no time passed across them. The throw ends the run, and run() reports it as
    // stoppedByLimit.
    if (calls.size() >= kReadsWithoutWaiting &&
        calls[calls.size() - kReadsWithoutWaiting].t == run_.host.monotonicSeconds())
      throw host::sim::SimulationStopped("graph read over and over without time passing");
    forms::HRESULT hr = fail_ == fails ? forms::E_FAIL : real(s);
    // The real read still runs and may succeed; its value is then overwritten, so the caller sees
    // success with a NaN.
    if (fail_ == nan) *s = std::numeric_limits<double>::quiet_NaN();
    log(call, "", forms::Succeeded(hr));
    return hr;
  }
  void log(const std::string& call, const std::string& file = "", bool ok = true) {
    run_.graphCalls.push_back({run_.host.monotonicSeconds(), id_, call, file, ok, run_.runningHandler()});
  }
  ShowRun& run_;
  int id_;
  forms::ComPtr<media::IMediaControl> control_;
  forms::ComPtr<media::IMediaPosition> position_;
  FailStep fail_;
  forms::RefCount refs_;
};

presentation::Long recordingBlip(const char* path, presentation::Long flags) {
  ShowRun& run = *current;
  Snapshot s = run.snap("blip", false);
  std::string p = path;
  // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  s.tune = p.substr(p.find_last_of("/\\") + 1);  // the sound's file name
  run.trace.push_back(s);
  auto real = reinterpret_cast<presentation::Long (*)(const char*, presentation::Long)>(
      forms::LibraryRegistry::instance().lookup("winmm.dll", "sndPlaySoundA-real"));
  const presentation::Long result = real(path, flags);
  // The simulated time the real call took is recorded as the sound's length, which the tests
  // compare with the file's duration.
  run.blipCalls.push_back({s.t, p, run.host.monotonicSeconds() - s.t});
  return result;
}

}  // namespace

ShowRun::ShowRun(Config c) : host(12 * 3600.0, c.folderName), config(c) {
  current = this;
  auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(host.folder() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // Each file is written only when its part of the config is set, so a run can lack a tune or the
  // blip.
  if (config.firstTune) write("HI_Lili_Hi_Lo.Mid", midi_builder::tuneOfLength(*config.firstTune));
  if (config.secondTune) write("Krumpelvaxen_Hambo.mid", midi_builder::tuneOfLength(*config.secondTune));
  if (config.blip)
    std::filesystem::copy_file(std::filesystem::path(TV_SOURCE_DIR) / "assets/sounds/blip.wav",
                               host.folder() / "blip.wav");
  host.setTimeOfDay(config.timeOfDay);
  host.setTimeLimit(config.limit);

  presentation::registerServices(host);
  auto& registry = forms::ClassRegistry::instance();
  // The factory registered before is kept; the replacement calls it to build each real graph, and
  // the destructor registers it again.
  realFactory_ = registry.registerClass(
      media::CLSID_FilgraphManager, [this](const forms::Guid& iid, void** out) -> forms::HRESULT {
        double t = host.monotonicSeconds();
        // Only graphs created at a time in [failFrom, failUntil) get the configured fail step;
        // others run normally.
        FailStep fail = t >= config.failFrom && t < config.failUntil ? config.fail : FailStep::None;
        if (fail == FailStep::Create) return forms::E_OUTOFMEMORY;
        forms::ComPtr<media::IMediaControl> real;
        forms::HRESULT hr = realFactory_(media::IMediaControl::iid, real.put());
        if (forms::Failed(hr)) return hr;
        // Ids count from 1 in order of creation, matching the "create" entries already logged.
        int id = 1 + static_cast<int>(calls("create").size());
        auto* graph = new RecordingGraph(*this, id, real, fail);
        hr = graph->QueryInterface(iid, out);
        // Drops the factory's own reference, leaving the caller's from QueryInterface; if the
        // query failed, this frees the graph.
        graph->Release();
        return hr;
      });
  auto& libraries = forms::LibraryRegistry::instance();
  realBlip_ = libraries.lookup("winmm.dll", "sndPlaySoundA");
  // The real routine is stored under a second name before it is replaced, so recordingBlip can
  // look it up and call it.
  libraries.registerRoutine("winmm.dll", "sndPlaySoundA-real", realBlip_);
  libraries.registerRoutine("winmm.dll", "sndPlaySoundA", reinterpret_cast<void*>(&recordingBlip));

  video = std::make_unique<presentation::Video>();
  wrap(video->playTimer.onTimer, "playTimer");
  wrap(video->Öppna.onTimer, "Öppna");
  wrap(video->Art.onTimer, "Art");
  wrap(video->Stäng.onTimer, "Stäng");
  wrap(video->Button.Click, "click");
  auto unload = video->Unload;
  // The unload snapshot is taken before the window's own Unload runs.
  video->Unload = [this, unload](forms::Integer& cancel) {
    trace.push_back(snap("unload", false));
    unload(cancel);
  };
}

ShowRun::~ShowRun() {
  // The window goes first, while the recording factory and routine are still installed.
  video.reset();
  forms::ClassRegistry::instance().registerClass(media::CLSID_FilgraphManager, realFactory_);
  forms::LibraryRegistry::instance().registerRoutine("winmm.dll", "sndPlaySoundA", realBlip_);
  current = nullptr;
}

void ShowRun::wrap(std::function<void()>& handler, const std::string& name) {
  auto inner = handler;
  // Each wrapped handler takes a snapshot before and after running and is on the running stack
  // while it runs.
  handler = [this, inner, name] {
    trace.push_back(snap(name, false));
    struct Running {
      std::vector<std::string>& stack;
      ~Running() { stack.pop_back(); }
    } running{running_};
    running_.push_back(name);
    inner();
    trace.push_back(snap(name, true));
  };
}

int ShowRun::run() {
  try {
    status = app.run(*video);
  } catch (const host::sim::SimulationStopped&) {
    // status keeps the value it had before, since app.run never returned.
    stoppedByLimit = true;
  }
  endTime = host.monotonicSeconds();
  return status;
}

Snapshot ShowRun::snap(const std::string& event, bool after) const {
  const presentation::Video& v = *video;
  Snapshot s;
  // monotonicSeconds is not const, so the cast lets a const snapshot read the clock.
  s.t = const_cast<host::sim::SimHost&>(host).monotonicSeconds();
  s.event = event;
  s.after = after;
  s.leftDoor = v.Vänster.Left;
  s.rightDoor = v.Höger.Left;
  s.leftTop = v.Vänster.Top;
  s.rightTop = v.Höger.Top;
  s.leftVisible = v.Vänster.Visible.get() != 0;
  s.rightVisible = v.Höger.Visible.get() != 0;
  s.fallingX = v.FallingX;
  s.risingX = v.RisingX;
  forms::Picture shown = v.Arena.Picture;
  // Stays -1 when the arena shows none of the 36 stored pictures; if several match, the highest
  // index wins.
  s.frame = -1;
  for (int i = 0; i < 36; ++i)
    if (shown == v.Store(static_cast<forms::Integer>(i)).Picture.get()) s.frame = i;
  s.buttonLeft = v.Button.Left;
  s.buttonTop = v.Button.Top;
  s.closingDone = v.ClosingDone;
  s.playing = v.Playing;
  s.playTimerOn = v.playTimer.Enabled.get() != 0;
  s.öppnaOn = v.Öppna.Enabled.get() != 0;
  s.artOn = v.Art.Enabled.get() != 0;
  s.stängOn = v.Stäng.Enabled.get() != 0;
  s.tune = fileName(v.CurrentTune);
  return s;
}

// Returns the snapshots of one event, either all taken before its handler ran or all taken after.
std::vector<Snapshot> ShowRun::of(const std::string& event, bool after) const {
  std::vector<Snapshot> out;
  for (const auto& s : trace)
    if (s.event == event && s.after == after) out.push_back(s);
  return out;
}

std::vector<GraphCall> ShowRun::calls(const std::string& call) const {
  std::vector<GraphCall> out;
  for (const auto& c : graphCalls)
    if (c.call == call) out.push_back(c);
  return out;
}

}  // namespace show_test
