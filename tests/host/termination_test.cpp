#include "host/termination.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace host {
namespace {

// Run in a child process: the signal, sent from another thread, wakes a wait on the descriptor
// and sets the flag; the process then never ends by itself, and the watchdog ends it with
// status 0. Exit codes 2 and 3 say which check failed.
[[noreturn]] void signalAProcessThatNeverEnds(int signal) {
  installTerminationHandlers(0.3);
  if (terminationRequested()) std::_Exit(2);
  std::thread([signal] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), signal);
  }).detach();
  pollfd wake{terminationFd(), POLLIN, 0};
  int ready = 0;
  do ready = ::poll(&wake, 1, 10'000);
  while (ready < 0 && errno == EINTR);
  if (ready != 1 || !terminationRequested()) std::_Exit(3);
  for (;;) ::pause();
}

TEST(TerminationSignals, WakeAWaitAndEndAProcessThatDoesNotEndWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(signalAProcessThatNeverEnds(signal), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace host
