// Measures how the SDL host waits, with its window open and shown (run it on an X display):
//  1. a loop of waitUntil(now + 1 ms): the processor it uses, in % of one core;
//  2. a 100 ms periodic deadline driven by waitUntil: how late each tick returns.
// Each is measured first without the host, with plain nanosleeps, to show what this machine's
// timers cost and how late they are on their own.
// Usage: host_idle_bench [seconds for each of the four parts, default 10]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "host/sdl/sdl_host.h"

namespace {

double threadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void napLoop(const char* what, double seconds, const std::function<void()>& nap) {
  const double cpu0 = threadCpuSeconds(), t0 = now();
  long naps = 0;
  for (; now() - t0 < seconds; ++naps) nap();
  const double wall = now() - t0;
  std::printf("1 ms naps, %-22s %6.0f naps/s, CPU %5.2f%% of one core (%.1f us a nap)\n", what,
              naps / wall, 100.0 * (threadCpuSeconds() - cpu0) / wall,
              1e6 * (threadCpuSeconds() - cpu0) / naps);
}

void timerLoop(const char* what, double seconds, const std::function<void(double)>& waitUntil) {
  std::vector<double> late;
  const double start = now();
  for (int k = 1; k * 0.1 <= seconds; ++k) {
    const double due = start + 0.1 * k;
    while (now() < due) waitUntil(due);
    late.push_back((now() - due) * 1000.0);
  }
  std::sort(late.begin(), late.end());
  const auto at = [&](double p) {
    return late[std::min(late.size() - 1, static_cast<std::size_t>(p / 100.0 * (late.size() - 1) + 0.5))];
  };
  std::printf("100 ms timer, %-19s %zu ticks, late by ms: median %.3f, p90 %.3f, p99 %.3f, max %.3f\n",
              what, late.size(), at(50), at(90), at(99), at(100));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  auto host = host::sdl::createHost();
  host::WindowSpec look;
  look.width = 277;
  look.height = 220;
  look.title = "host idle bench";
  host->openWindow(look);
  std::vector<std::uint32_t> frame(277 * 220, 0xFF336699);
  host->present(frame.data(), 277, 220);
  host->showWindow();
  const auto drain = [&] {
    while (host->pollEvent()) {
    }
  };
  drain();

  napLoop("bare nanosleep:", seconds, [] {
    const timespec ms{0, 1'000'000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ms, nullptr);
  });
  napLoop("host waitUntil:", seconds, [&] {
    host->waitUntil(host->monotonicSeconds() + 0.001);
    drain();
  });
  timerLoop("bare nanosleep:", seconds, [](double due) {
    const timespec t{static_cast<time_t>(due), static_cast<long>((due - static_cast<time_t>(due)) * 1e9)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
  });
  // The host's clock is steady_clock, which is CLOCK_MONOTONIC: the same deadlines.
  timerLoop("host waitUntil:", seconds, [&](double due) {
    host->waitUntil(due);
    drain();
  });
  host->closeWindow();
  return 0;
}
