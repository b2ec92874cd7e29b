#include "host/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace host {
namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
int wakePipe[2] = {-1, -1};

// Async-signal-safe: a lock-free store and a write(2) to a non-blocking pipe. The byte stays
// in the pipe, so the read end is readable for good; further signals may find it full.
void onTerminationSignal(int) {
  const int saved = errno;
  requested.store(true, std::memory_order_relaxed);
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
  errno = saved;
}

[[noreturn]] void watch(double graceSeconds) {
  pollfd wake{wakePipe[0], POLLIN, 0};
  while (::poll(&wake, 1, -1) <= 0) {
  }
  timespec grace{};
  grace.tv_sec = static_cast<time_t>(graceSeconds);
  grace.tv_nsec = static_cast<long>((graceSeconds - std::floor(graceSeconds)) * 1e9);
  while (::nanosleep(&grace, &grace) != 0 && errno == EINTR) {
  }
  // The orderly end has not come in time: something blocks it. Nothing more may wait here.
  std::_Exit(0);
}

}  // namespace

void installTerminationHandlers(double graceSeconds) {
  static std::once_flag once;
  std::call_once(once, [graceSeconds] {
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // A signal that the process was started ignoring stays ignored: a shell starts its
      // background jobs ignoring SIGINT, so that Ctrl+C reaches only the job in front, and
      // nohup a program ignoring SIGHUP, so that it outlives its terminal.
      struct sigaction inherited {};
      if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
      ::sigaction(signal, &action, nullptr);
    }
    // A signal that comes before the watchdog runs waits for it in the pipe. Without a thread
    // to spare (a capped address space, say), the program ends in order without one.
    try {
      std::thread(watch, graceSeconds).detach();
    } catch (const std::system_error&) {
    }
  });
}

bool terminationRequested() { return requested.load(std::memory_order_relaxed); }

int terminationFd() { return wakePipe[0]; }

}  // namespace host
