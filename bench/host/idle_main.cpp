// Measures how the SDL host waits, with its window open and shown (run it on an X display):
//  0. for comparison, what a bare loop of 1 ms nanosleeps costs on this machine;
//  1. a loop of waitUntil(now + 1 ms) for a while: the processor it uses, in % of one core;
//  2. a 100 ms periodic deadline driven by waitUntil: how late each tick returns (percentiles).
// Usage: host_idle_bench [seconds for each part, default 10]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/sdl/sdl_host.h"

namespace {

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  auto host = host::sdl::createHost();
  host::WindowSpec spec;
  spec.width = 277;
  spec.height = 220;
  spec.title = "host idle bench";
  host->openWindow(spec);
  std::vector<std::uint32_t> frame(277 * 220, 0xFF336699);
  host->present(frame.data(), 277, 220);
  host->showWindow();
  while (host->pollEvent()) {
  }

  // 0. the machine's floor: the same naps without the host
  {
    const double cpu0 = cpuSeconds(RUSAGE_THREAD), t0 = host->monotonicSeconds();
    long naps = 0;
    for (; host->monotonicSeconds() - t0 < seconds; ++naps) {
      const timespec ms{0, 1'000'000};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, nullptr);
    }
    const double wall = host->monotonicSeconds() - t0;
    std::printf("bare 1 ms nanosleeps: %.1f s, %ld naps (%.0f/s), CPU %.2f%% of one core\n", wall,
                naps, naps / wall, 100.0 * (cpuSeconds(RUSAGE_THREAD) - cpu0) / wall);
  }

  // 1. naps of 1 ms
  const double cpu0 = cpuSeconds(RUSAGE_SELF), thread0 = cpuSeconds(RUSAGE_THREAD);
  const double t0 = host->monotonicSeconds();
  long naps = 0;
  while (host->monotonicSeconds() - t0 < seconds) {
    host->waitUntil(host->monotonicSeconds() + 0.001);
    while (host->pollEvent()) {
    }
    ++naps;
  }
  const double wall = host->monotonicSeconds() - t0;
  const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0, thread = cpuSeconds(RUSAGE_THREAD) - thread0;
  std::printf("1 ms naps: %.1f s, %ld naps (%.0f/s), CPU %.2f%% of one core "
              "(waiting thread %.2f%%, the rest is the audio thread)\n",
              wall, naps, naps / wall, 100.0 * cpu / wall, 100.0 * thread / wall);

  // 2. a 100 ms timer
  std::vector<double> late;
  const double start = host->monotonicSeconds();
  for (int k = 1; k * 0.1 <= seconds; ++k) {
    const double due = start + 0.1 * k;
    while (host->monotonicSeconds() < due) {
      host->waitUntil(due);
      while (host->pollEvent()) {
      }
    }
    late.push_back((host->monotonicSeconds() - due) * 1000.0);
  }
  std::printf("100 ms timer: %zu ticks, lateness ms: median %.3f, p90 %.3f, p99 %.3f, max %.3f\n",
              late.size(), percentile(late, 50), percentile(late, 90), percentile(late, 99),
              percentile(late, 100));
  host->closeWindow();
  return 0;
}
