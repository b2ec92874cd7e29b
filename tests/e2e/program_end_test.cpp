// How the program ends other than by its exit button: a failure before the message loop
// (simulated host), termination signals and a stuck audio output (the real program on a
// private X server), and what it leaves on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "forms/errors.h"
#include "host/sim/sim_host.h"
#include "media/quartz.h"
#include "presentation/show.h"
#include "sound/winmm.h"
#include "tests/e2e/program_folder.h"
#include "tests/e2e/xvfb_session.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// --- failures before the message loop ------------------------------------------------------

TEST(StartupFailure, EndsWithAMessageAndStatusOneNeverAnAbort) {
  struct Case {
    const char* what;
    bool windowSetUpFails;           // the host cannot make the window
    bool windowConstructionFails;    // a run-time error while the window is being built
    const char* onStderr;
    const char* inMessageBox;        // nullptr: no message box
  };
  for (const Case& c : {
           Case{"window set-up", true, false, "tirvalune-video: cannot open a window: no screen\n",
                nullptr},
           Case{"window construction", false, true, "Run-time error '481':\nInvalid picture\n",
                "Run-time error '481':"},
       }) {
    SCOPED_TRACE(c.what);
    host::sim::SimHost host;
    if (c.windowSetUpFails) host.failWindowSetUp("cannot open a window: no screen");
    const presentation::WindowFactory failing = []() -> std::unique_ptr<forms::Form> {
      forms::raise(forms::err::InvalidPicture);
    };
    testing::internal::CaptureStderr();
    const int status = c.windowConstructionFails ? presentation::runShow(host, failing)
                                                 : presentation::runShow(host);
    const std::string err = testing::internal::GetCapturedStderr();
    sound::unregisterWinmm();
    media::unregisterFilterGraph();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, c.onStderr);
    if (c.inMessageBox) {
      ASSERT_EQ(host.messages().size(), 1u);
      EXPECT_NE(host.messages()[0].find(c.inMessageBox), std::string::npos) << host.messages()[0];
    } else {
      EXPECT_TRUE(host.messages().empty());
    }
    EXPECT_FALSE(host.windowOpen());
  }
}

// --- the real program ----------------------------------------------------------------------

class ProgramEnd : public ProgramTest {
 protected:
  /// Sends `signal` and expects the program to end with status 0 within `limitSeconds`.
  void signalAndExpectExit(int signal, double limitSeconds) {
    const auto sent = Clock::now();
    ASSERT_EQ(::kill(program_->pid(), signal), 0);
    EXPECT_EQ(program_->wait(10), 0);
    EXPECT_LT(secondsSince(sent), limitSeconds);
  }
};

TEST_F(ProgramEnd, SigtermEndsTheProgramInsideALongClickSound) {
  folder_.addSound("HI_Lili_Hi_Lo.Mid");
  folder_.addSound("Krumpelvaxen_Hambo.mid");
  folder_.write("blip.wav", longClick(20));
  ASSERT_NO_FATAL_FAILURE(start());
  sleepUntil(shown_, 1.0);
  session().click(window_, 195, 195);
  // The program is in the sound: a close request waits for its end (it is handled by the
  // message pump), so the program still runs after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  session().requestClose(window_);
  EXPECT_FALSE(program_->wait(1.0)) << "the close request did not wait for the click sound";
  signalAndExpectExit(SIGTERM, 1.0);
}

TEST_F(ProgramEnd, SigintAndSighupEndTheProgramAtRest) {
  folder_.addAllSounds();
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ASSERT_NO_FATAL_FAILURE(start());
    sleepUntil(shown_, 2.0);
    signalAndExpectExit(signal, 1.0);
  }
}

// Whether the program (the process, once it runs the program's image) has a handler for
// `signal` (SigCgt in /proc/PID/status), looked at until `timeoutSeconds` have passed: the first
// moment at which it can take the signal at all.
bool handlerInPlace(pid_t pid, int signal, double timeoutSeconds) {
  const auto start = Clock::now();
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  while (secondsSince(start) < timeoutSeconds) {
    std::ifstream in(status);
    bool program = false;
    for (std::string line; std::getline(in, line);) {
      if (line == "Name:\ttirvalune-video") program = true;
      if (program && line.rfind("SigCgt:", 0) == 0 &&
          ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// A signal that comes while the program is still starting (its window not made yet, the
// SoundFont loading) ends it in order too. Sent the moment the program can take it, a few
// times over.
TEST_F(ProgramEnd, ASignalAtOnceAfterStartEndsTheProgramWithStatusZero) {
  folder_.addAllSounds();
  for (const int signal : {SIGTERM, SIGTERM, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    program_ = session().launch(
        {.program = folder_.program(), .workingFolder = std::filesystem::temp_directory_path()});
    ASSERT_TRUE(handlerInPlace(program_->pid(), signal, 10)) << "no handler for the signal";
    signalAndExpectExit(signal, 1.0);
  }
}

// SDL's "disk" audio driver writing into a pipe that nobody reads: once the pipe is full, the
// driver's write never returns, as with a device that stops taking sound.
class StuckAudioOutput : public ProgramEnd {
 protected:
  void SetUp() override {
    ProgramEnd::SetUp();
    if (IsSkipped()) return;
    folder_.addAllSounds();
    const std::string pipe = (folder_.path() / "audio-pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opened for reading (so that the driver's open does not wait for a reader), never read.
    reader_ = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
    ASSERT_NO_FATAL_FAILURE(start({.audioDriver = "disk",
                                   .environment = {{"SDL_DISKAUDIOFILE", pipe}}}));
    const int capacity = ::fcntl(reader_, F_GETPIPE_SZ);
    int queued = 0;
    for (int i = 0; i < 100 && queued < capacity; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(::ioctl(reader_, FIONREAD, &queued), 0);
    }
    ASSERT_EQ(queued, capacity) << "the audio output never filled the pipe";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // and is stuck in its write
  }
  void TearDown() override {
    if (reader_ >= 0) ::close(reader_);
  }

  int reader_ = -1;
};

TEST_F(StuckAudioOutput, ACloseRequestStillEndsTheProgram) { closeAndExpectExit(2.0); }

TEST_F(StuckAudioOutput, SigtermStillEndsTheProgram) { signalAndExpectExit(SIGTERM, 2.0); }

// With no audio driver chosen on a machine without a sound card, the libraries under SDL
// complain on standard error; the program keeps them quiet, so a run with nothing to report
// writes nothing.
TEST_F(ProgramEnd, WritesNothingOnStandardErrorWhenNothingFails) {
  folder_.addAllSounds();
  ASSERT_NO_FATAL_FAILURE(start({.audioDriver = "",
                                 .environment = {{"SDL_AUDIODRIVER", ""}},
                                 .stderrToStdout = true}));
  sleepUntil(shown_, 2.0);
  session().requestClose(window_);
  EXPECT_EQ(program_->wait(10), 0);
  EXPECT_EQ(program_->readToEnd(5).value_or("(still open)"), "");
}

}  // namespace
}  // namespace e2e
