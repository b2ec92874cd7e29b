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
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(signalAProcessThatNeverEnds(signal), testing::ExitedWithCode(0), "");
  }
}

// Run in a child process that starts out ignoring `signal` (as under nohup, or a shell's
// background job): the signal changes nothing. Exit code 2: it was taken as a request.
[[noreturn]] void signalAProcessThatIgnoresIt(int signal) {
  ::signal(signal, SIG_IGN);
  installTerminationHandlers(0.3);
  ::kill(::getpid(), signal);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the watchdog's grace
  std::_Exit(terminationRequested() ? 2 : 7);
}

TEST(TerminationSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(signalAProcessThatIgnoresIt(signal), testing::ExitedWithCode(7), "");
  }
}

// Run in a child process: a write to a pipe that nobody reads fails with EPIPE instead of
// ending the process. Exit code 2: the write did not fail so.
[[noreturn]] void writeToAClosedPipe() {
  installTerminationHandlers(0.3);
  int ends[2];
  if (::pipe(ends) != 0) std::_Exit(3);
  ::close(ends[0]);
  const char byte = 1;
  const bool epipe = ::write(ends[1], &byte, 1) < 0 && errno == EPIPE;
  std::_Exit(epipe ? 7 : 2);
}

TEST(TerminationSignals, AWriteToAClosedPipeIsAFailedWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(writeToAClosedPipe(), testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace host
