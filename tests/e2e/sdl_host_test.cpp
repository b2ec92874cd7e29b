// The SDL host in this process, on a private X server: waiting, the tooltip window, the clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "host/codec.h"
#include "host/mixer.h"
#include "host/sdl/sdl_host.h"
#include "tests/e2e/host_window_pattern.h"
#include "tests/e2e/xvfb_session.h"

namespace e2e {
namespace {

using host::InputEvent;

// Each test gets an SDL host made in this process, with a window of the probe size showing the
// probe pattern on the private X server, so it can be found, clicked and photographed there.
class SdlHostOnX : public XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped()) return;
    // Set before the host is made, so that SDL connects to the private server and uses the dummy
    // audio driver rather than a real device.
    setenv("DISPLAY", session().display().c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    host_ = host::sdl::createHost();
    host::WindowOptions look;
    look.width = kProbeWidth;
    look.height = kProbeHeight;
    look.title = "sdl host test";
    host_->openWindow(look);
    const host::Bitmap frame = probePattern();
    host_->present(frame.pixels.data(), frame.width, frame.height);
    host_->showWindow();
    // The window belongs to this process, because the host runs here rather than in a child
    // program.
    const auto w = session().findWindow(getpid());
    ASSERT_TRUE(w);
    window_ = *w;
  }
  void TearDown() override { host_.reset(); }

  // Waits (through the host) for input until `done` holds for one event, for at most 10 s.
  template <class Done>
  bool waitForEvent(Done done) {
    // The limit is on the host's own clock; each round drains every pending event before waiting
    // again, so input that arrived during a wait is looked at.
    const double until = host_->monotonicSeconds() + 10;
    while (host_->monotonicSeconds() < until) {
      while (const auto e = host_->pollEvent())
        if (done(*e)) return true;
      host_->waitUntil(until);
    }
    return false;
  }

  // The process's visible windows other than the main one, once there are `count` of them.
  std::vector<WindowId> otherWindows(std::size_t count) {
    // Asks up to 100 times, 0.05 s apart (about 5 s); the last list is returned even when it never
    // reached `count`, so callers check its size.
    std::vector<WindowId> others;
    for (int i = 0; i < 100; ++i) {
      others.clear();
      for (WindowId w : session().windows(getpid()))
        if (w != window_) others.push_back(w);
      if (others.size() == count) break;
      host_->waitUntil(host_->monotonicSeconds() + 0.05);
    }
    return others;
  }

  std::unique_ptr<host::Host> host_;
  WindowId window_ = 0;
};

TEST_F(SdlHostOnX, WaitUntilNeverReturnsEarlyAndWakesForInput) {
  // Before its deadline a wait may only end for input, which is then waiting to be taken.
  for (double wait : {0.0005, 0.003, 0.02, 0.0005, 0.003, 0.02}) {
    // Drains the queue first, so that an early wake can only come from input that arrives during
    // this wait.
    while (host_->pollEvent()) {
    }
    const double deadline = host_->monotonicSeconds() + wait;
    host_->waitUntil(deadline);
    if (host_->monotonicSeconds() < deadline) {
      EXPECT_TRUE(host_->pollEvent()) << "woke early without input, waiting " << wait;
    }
  }
  host_->waitUntil(host_->monotonicSeconds() - 1);  // a deadline in the past returns at once
  while (host_->pollEvent()) {
  }

  // The click comes 200 ms into a 60-s wait; an end before 30 s shows the input woke it.
  std::thread clicker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session().click(window_, 30, 40);
  });
  const double start = host_->monotonicSeconds();
  host_->waitUntil(start + 60);
  const double slept = host_->monotonicSeconds() - start;
  EXPECT_LT(slept, 30) << "the wait did not end when input arrived";

  bool down = false;
  // The press is only noted on the way; the search ends at the left release at (30, 40), and
  // `down` stays true once a matching press was seen.
  const bool up = waitForEvent([&](const InputEvent& e) {
    if (e.button != InputEvent::Button::Left || e.x != 30 || e.y != 40) return false;
    down = down || e.kind == InputEvent::Kind::MouseDown;
    return e.kind == InputEvent::Kind::MouseUp;
  });
  // Joined before the fixture goes away, since the thread uses the session.
  clicker.join();
  EXPECT_TRUE(down);
  EXPECT_TRUE(up);
}

TEST_F(SdlHostOnX, TooltipShowsBelowThePointAndGoesAway) {
  const auto main = session().geometry(window_);
  ASSERT_TRUE(main);
  const auto [textWidth, textHeight] = host::DefaultFont::measure("Exit");

  for (const auto& [x, y] : {std::pair{10, 20}, std::pair{120, 60}}) {
    SCOPED_TRACE(testing::Message() << "tooltip at client " << x << ", " << y);
    host_->showTooltip("Exit", x, y);
    const auto tips = otherWindows(1);
    ASSERT_EQ(tips.size(), 1u);
    const auto g = session().geometry(tips[0]);
    ASSERT_TRUE(g);
    // The tip's corner is the window's plus the point, 20 pixels lower: at client (10, 20) it sits
    // at main x + 10, main y + 40.
    EXPECT_EQ(g->x, main->x + x);
    EXPECT_EQ(g->y, main->y + y + 20);
    EXPECT_GT(g->width, textWidth + 2);
    EXPECT_GT(g->height, textHeight + 2);

    const host::Bitmap shot = session().screenshot(tips[0]);
    ASSERT_EQ(shot.width, g->width);
    ASSERT_EQ(shot.height, g->height);
    EXPECT_EQ(shot.at(0, 0), 0xFF000000u) << "border";
    EXPECT_EQ(shot.at(shot.width - 1, shot.height - 1), 0xFF000000u) << "border";
    EXPECT_EQ(shot.at(1, 1), 0xFFFFFFE1u) << "background";
    int dark = 0;
    // Counts pixels whose low byte is under 0x60; the border alone gives 2(w + h) - 4, about 116
    // for a 40 x 20 tip, so more than 130 means dark text inside it.
    for (std::uint32_t p : shot.pixels) dark += (p & 0xFF) < 0x60;
    EXPECT_GT(dark, 2 * (shot.width + shot.height) + 10) << "no text beside the border";

    host_->hideTooltip();
    // Once the tip is hidden, the wait ends at the first look with no other window.
    EXPECT_TRUE(otherWindows(0).empty());
  }
}

// Without a usable audio device (or with SDL's dummy driver asked for) the host's own output
// still pulls the sources in real time, into a real buffer: sounds are synthesized, advance
// and end as if they had been heard.
TEST_F(SdlHostOnX, SoundAdvancesWithoutAnAudioDevice) {
  // The counters are atomic because the mixer may call render while the test reads them.
  struct Counter : host::AudioSource {
    bool render(float* out, int count) override {
      if (!out) ++withoutBuffer;
      frames += count;
      return true;
    }
    std::atomic<long> frames{0};
    std::atomic<int> withoutBuffer{0};
  };
  // Both a driver asked for by name and one SDL does not have must leave the host pulling sound.
  for (const char* driver : {"dummy", "no-such-driver"}) {
    SCOPED_TRACE(driver);
    // The old host goes first, so that the new one is made after the driver is changed.
    host_.reset();
    setenv("SDL_AUDIODRIVER", driver, 1);
    host_ = host::sdl::createHost();
    auto counter = std::make_shared<Counter>();
    host_->mixer().add(counter);
    const double until = host_->monotonicSeconds() + 10;
    // A quarter second of frames at the mixer's rate, within 10 s.
    while (counter->frames < host::Mixer::kSampleRate / 4 && host_->monotonicSeconds() < until)
      host_->waitUntil(host_->monotonicSeconds() + 0.05);
    EXPECT_GE(counter->frames, host::Mixer::kSampleRate / 4);
    EXPECT_EQ(counter->withoutBuffer, 0);
    host_->mixer().remove(counter.get());
  }
  // Left as SetUp sets it for the tests that follow.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST_F(SdlHostOnX, SecondsSinceMidnightIsLocalTime) {
  const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  // In a POSIX TZ the sign is reversed: "-05:30" is 5 h 30 east; tzset makes it take effect.
  setenv("TZ", "XYZ-05:30", 1);  // 5 h 30 east of UTC
  tzset();
  timespec utc{};
  clock_gettime(CLOCK_REALTIME, &utc);
  const double got = host_->secondsSinceMidnight();
  // UTC seconds into the day plus 19800, wrapped: UTC 20:00 (72000) gives 91800, wrapped to 5400,
  // that is 01:30.
  const double expected = std::fmod(utc.tv_sec % 86400 + utc.tv_nsec / 1e9 + 5.5 * 3600, 86400.0);
  if (saved.empty()) unsetenv("TZ");
  else setenv("TZ", saved.c_str(), 1);
  tzset();

  EXPECT_GE(got, 0.0);
  EXPECT_LT(got, 86400.0);
  double apart = std::fabs(got - expected);
  // A reading of 86399.99 against 0.01 is 0.02 apart, not 86399.98.
  apart = std::min(apart, 86400.0 - apart);  // across midnight
  EXPECT_LT(apart, 0.05) << "got " << got << ", expected " << expected;
}

TEST(SdlHost, RefusesToStartWithoutADisplay) {
  std::vector<std::pair<std::string, std::string>> saved;
  // With none of these set, SDL has no display to open; variables that were set are restored
  // afterwards, and the others stay unset.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    unsetenv(name);
  }
  EXPECT_THROW(host::sdl::createHost(), std::runtime_error);
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace
}  // namespace e2e
