#include "sound/winmm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "forms/declare.h"
#include "host/file_name.h"
#include "host/host.h"
#include "host/mixer.h"
#include "host/pcm_source.h"

namespace sound {
namespace {

constexpr std::size_t kMaxFileBytes = 8u << 20;
// A synchronous sound waits at most this much longer than its length (a stuck output).
constexpr double kGraceSeconds = 2.0;
constexpr double kPollSeconds = 0.005;

host::Host* g_host = nullptr;

using host::PcmSource;

std::shared_ptr<PcmSource> g_async;  // the sound playing asynchronously, if any

// The file's bytes, or nothing for a missing file, a non-file or one over the size limit.
std::optional<std::vector<std::uint8_t>> readSmallFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::shared_ptr<const host::Pcm> load(const char* path) {
  const std::string file = host::resolveFileName(path);
  auto bytes = readSmallFile(file);
  if (!bytes) return nullptr;
  auto pcm = host::decodeWav(*bytes);
  if (!pcm || pcm->frames() == 0) return nullptr;
  return std::make_shared<const host::Pcm>(std::move(*pcm));
}

std::shared_ptr<const host::Pcm> makeDefaultSound() {
  // Two soft sine partials a fifth apart, struck and dying away, with a short fade at each end
  // so that neither end clicks.
  constexpr double kSeconds = 0.4;
  constexpr double kRate = host::Mixer::kSampleRate;
  const auto frames = static_cast<std::size_t>(kSeconds * kRate);
  auto pcm = std::make_shared<host::Pcm>();
  pcm->samples.resize(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double attack = std::min(1.0, t / 0.004);
    const double release = std::min(1.0, (kSeconds - t) / 0.03);
    const double w = 2 * std::numbers::pi * t;
    const double tone = 0.6 * std::sin(w * 880.0) * std::exp(-t / 0.12) +
                        0.4 * std::sin(w * 1318.5) * std::exp(-t / 0.08) +
                        0.08 * std::sin(w * 2637.0) * std::exp(-t / 0.03);
    const auto s = static_cast<float>(0.35 * attack * release * tone);
    pcm->samples[2 * i] = s;
    pcm->samples[2 * i + 1] = s;
  }
  return pcm;
}

std::shared_ptr<const host::Pcm> defaultPcm() {
  static const std::shared_ptr<const host::Pcm> pcm = makeDefaultSound();
  return pcm;
}

void stopAsync(host::Mixer& mixer) {
  if (!g_async) return;
  mixer.remove(g_async.get());
  g_async.reset();
}

}  // namespace

const host::Pcm& defaultSound() { return *defaultPcm(); }

std::int32_t sndPlaySoundA(const char* path, std::int32_t flags) {
  if (!g_host) return 0;
  host::Host& h = *g_host;
  host::Mixer& mixer = h.mixer();
  stopAsync(mixer);  // one sound at a time
  if (!path) return 1;

  std::shared_ptr<const host::Pcm> pcm;
  try {
    pcm = load(path);
    if (!pcm) {
      if (flags & SND_NODEFAULT) return 0;
      pcm = defaultPcm();
    }
    auto source = std::make_shared<PcmSource>(pcm);
    mixer.add(source);
    if (flags & SND_ASYNC) {
      g_async = std::move(source);
      return 1;
    }
    // However the wait ends (the host may throw), the sound leaves the mixer.
    struct Leave {
      host::Mixer& mixer;
      const host::AudioSource* source;
      ~Leave() { mixer.remove(source); }
    } leave{mixer, source.get()};
    // A termination request stops the sound at once: the program is to end.
    const double limit = h.monotonicSeconds() + pcm->seconds() + kGraceSeconds;
    while (mixer.contains(source.get()) && !h.terminationRequested()) {
      const double now = h.monotonicSeconds();
      if (now >= limit) break;
      // Wake when the sound should end (a little after: the output works in whole frames),
      // but look in often enough to follow an output that runs slow.
      const double nap = std::clamp(source->secondsLeft() + 0.0002, 0.0005, kPollSeconds);
      h.sleep(std::min(nap, limit - now));
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void registerWinmm(host::Host& host) {
  g_host = &host;
  forms::LibraryRegistry::instance().registerRoutine(
      "winmm.dll", "sndPlaySoundA", reinterpret_cast<void*>(&sndPlaySoundA));
}

void unregisterWinmm() {
  if (g_host) stopAsync(g_host->mixer());
  forms::LibraryRegistry::instance().unregisterRoutine("winmm.dll", "sndPlaySoundA");
  g_host = nullptr;
}

}  // namespace sound
