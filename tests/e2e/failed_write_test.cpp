// A write that fails (to a pipe that nobody reads, to a full disk) is an error that the real
// program and the helper tool report with status 1; it never ends either of them by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace e2e {
namespace {

struct Ended {
  int status = -1;     ///< The exit code, or 128 + the signal that ended the process.
  std::string stderrText;
};

// Runs `argv` with the `extraEnvironment` (NAME=value each) added, standard output on `out`, and
// standard error on `err`, or read back when `err` is -1.
Ended run(const std::vector<std::string>& argv, std::vector<std::string> extraEnvironment, int out,
          int err) {
  std::vector<std::string> env = std::move(extraEnvironment);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int errPipe[2] = {-1, -1};
  if (err < 0) {
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    err = errPipe[1];
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Ended ended;
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  if (failed == 0) {
    char chunk[512];
    for (ssize_t n; errPipe[0] >= 0 && (n = ::read(errPipe[0], chunk, sizeof chunk)) > 0;)
      ended.stderrText.append(chunk, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (errPipe[0] >= 0) ::close(errPipe[0]);
  EXPECT_EQ(failed, 0) << argv[0];
  return ended;
}

TEST(FailedWrite, TheProgramsErrorMessageToAPipeThatNobodyReadsEndsItWithStatusOne) {
  // No display to open: the program says so on standard error, a pipe whose reader is gone.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  const Ended ended = run({TV_PROGRAM}, {"SDL_VIDEODRIVER=none"}, ends[1], ends[1]);
  ::close(ends[1]);
  EXPECT_EQ(ended.status, 1);
}

TEST(FailedWrite, MidiDurationToAFullDiskSaysSoAndEndsWithStatusOne) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const std::string tune = std::string(TV_SOURCE_DIR) + "/assets/sounds/HI_Lili_Hi_Lo.Mid";
  const Ended ended = run({TV_MIDI_DURATION, tune}, {}, full, -1);
  ::close(full);
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.stderrText.find("cannot write the output"), std::string::npos)
      << ended.stderrText;
}

}  // namespace
}  // namespace e2e
