// On the real host: a loop that does nothing but call PumpMessages, with a 100 ms timer in the
// same loop and no sound playing. Prints the processor time of the loop's thread (percent of
// one core; and the whole process's, which includes the audio output's own thread) and how
// late the timer's ticks came (median, 99th percentile, worst). Then how late a polling wait
// of 0.2 s ends, as the window's `Sleep` waits: PumpMessages until the clock says the time has
// passed.
//
// To show what the machine itself allows, the same is measured first without the run time: a
// loop of plain nanosleeps as long as the pump's idle nap, and a 100 ms period kept with
// clock_nanosleep.
//
// Usage: pump_idle [seconds for each part, default 10]   (needs a display; see bench/pump-idle)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "forms/application.h"
#include "forms/controls.h"
#include "host/sdl/sdl_host.h"

namespace {

double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

timespec toTimespec(double s) {
  return {static_cast<time_t>(s), static_cast<long>((s - static_cast<time_t>(s)) * 1e9)};
}

void reportLateness(const char* what, std::vector<double> late) {
  std::sort(late.begin(), late.end());
  auto at = [&](double p) {
    return late.empty() ? 0.0 : late[std::min(late.size() - 1, static_cast<std::size_t>(p * late.size()))];
  };
  std::printf("%s: %zu ticks, late by median %.3f ms, p99 %.3f ms, worst %.3f ms\n", what,
              late.size(), 1e3 * at(0.5), 1e3 * at(0.99), 1e3 * (late.empty() ? 0 : late.back()));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  auto host = host::sdl::createHost();
  double nap = host->idleNap();

  // The machine alone.
  double start = now(), cpuStart = cpuSeconds(RUSAGE_THREAD);
  const timespec napTime = toTimespec(nap);
  while (now() - start < seconds) nanosleep(&napTime, nullptr);
  std::printf("bare nanosleep(%.0f ms) loop: %.2f%% of one core\n", nap * 1e3,
              100.0 * (cpuSeconds(RUSAGE_THREAD) - cpuStart) / (now() - start));
  std::vector<double> bare;
  double due = now() + 0.1;
  while (due - start < 2 * seconds) {
    timespec at = toTimespec(due);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    double t = now();
    bare.push_back(t - due);
    due = t + 0.1;
  }
  reportLateness("bare 100 ms period", bare);

  // The run time: PumpMessages in a loop, and a Timer of 100 ms.
  forms::Application app(*host);
  forms::Form form("Bench", 277, 220);
  form.BorderStyle = 0;
  forms::Timer timer(form, "timer", 100);
  std::vector<double> lateness;
  double expected = 0;
  timer.onTimer = [&] {
    double t = host->monotonicSeconds();
    lateness.push_back(t - expected);
    expected = t + 0.1;  // the next tick is due one interval after this one
  };
  double cpu = 0, process = 0, wall = 0;
  std::vector<double> sleepLate;
  form.Load = [&] {
    form.Show();
    forms::PumpMessages();
    double begin = host->monotonicSeconds();
    double threadStart = cpuSeconds(RUSAGE_THREAD), processStart = cpuSeconds(RUSAGE_SELF);
    timer.Enabled = forms::True;
    expected = host->monotonicSeconds() + 0.1;
    while (host->monotonicSeconds() - begin < seconds) forms::PumpMessages();
    wall = host->monotonicSeconds() - begin;
    cpu = cpuSeconds(RUSAGE_THREAD) - threadStart;
    process = cpuSeconds(RUSAGE_SELF) - processStart;

    // Sleep(0.2) as the window does it, on the run time's clock, repeated.
    timer.Enabled = forms::False;
    const double sleepsBegin = host->monotonicSeconds();
    while (host->monotonicSeconds() - sleepsBegin < seconds) {
      const double start = forms::Clock();
      double now = start;
      while (now - start < 0.2) {
        forms::PumpMessages();
        now = forms::Clock();
      }
      sleepLate.push_back(now - start - 0.2);
    }
    forms::End();
  };
  app.run(form);
  std::printf("PumpMessages loop: %.2f%% of one core (the whole process, with the audio output's "
              "thread, %.2f%%)\n", 100.0 * cpu / wall, 100.0 * process / wall);
  reportLateness("100 ms Timer in that loop", lateness);

  std::sort(sleepLate.begin(), sleepLate.end());
  std::printf("Sleep(0.2) ends late by median %.3f ms, p99 %.3f ms, worst %.3f ms (%zu sleeps)\n",
              1e3 * sleepLate[sleepLate.size() / 2],
              1e3 * sleepLate[std::min(sleepLate.size() - 1, sleepLate.size() * 99 / 100)],
              1e3 * sleepLate.back(), sleepLate.size());
  return 0;
}
