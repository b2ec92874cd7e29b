// The message pump, timers, unloading, clicks, tooltips and the error path, on the simulated
// host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "forms/application.h"
#include "forms/controls.h"
#include "host/sim/sim_host.h"

namespace {

using forms::False;
using forms::True;

/// A small window: a picture box with an image in it, and three timers.
class TestForm : public forms::Form {
 public:
  TestForm()
      : forms::Form("TestForm", 40, 30),
        box(*this, "box"),
        image(box, "image"),
        a(*this, "a", 100),
        b(*this, "b", 100),
        c(*this, "c", 250) {
    box.Move(0, 0, 20, 20);
    image.Move(5, 5, 10, 10);
  }
  forms::PictureBox box;
  forms::Image image;
  forms::Timer a, b, c;
};

struct Fixture : ::testing::Test {
  host::sim::SimHost host;
  forms::Application app{host};
  TestForm form;
  std::vector<std::string> log;

  void note(const std::string& s) { log.push_back(s + "@" + std::to_string(ms())); }
  long ms() { return std::lround(host.monotonicSeconds() * 1000); }
  /// Pumps until virtual time `seconds`.
  void pumpUntil(double seconds) {
    while (host.monotonicSeconds() < seconds) forms::PumpMessages();
  }
  /// Runs `body` as the Load handler, then ends the program.
  int runLoad(std::function<void()> body) {
    form.Load = [this, body] {
      form.Show();
      body();
      forms::End();
    };
    return app.run(form);
  }
};

TEST_F(Fixture, TimerTicksOneIntervalAfterEnablingAndKeepsItsRhythmWithoutBursts) {
  form.a.onTimer = [&] {
    note("a");
    // A handler that takes 350 ms makes the next tick late; it comes once, not three times.
    if (log.size() == 2) host.sleep(0.35);
  };
  EXPECT_EQ(0, runLoad([&] {
    pumpUntil(0.05);
    form.a.Enabled = True;  // at 50 ms
    pumpUntil(0.9);
  }));
  // The tick at 250 ms returns at 600 ms: the tick due at 350 comes once, at 600, and the
  // next one 100 ms after it.
  std::vector<std::string> expected = {"a@150", "a@250", "a@600", "a@700", "a@800"};
  log.resize(std::min(log.size(), expected.size()));
  EXPECT_EQ(expected, log);
}

TEST_F(Fixture, DisabledTimerNeverTicksNotEvenWhenAlreadyDue) {
  form.a.onTimer = [&] {
    note("a");
    form.b.Enabled = False;  // b is due in the same pump, after a
  };
  form.b.onTimer = [&] { note("b"); };
  EXPECT_EQ(0, runLoad([&] {
    form.a.Enabled = True;
    form.b.Enabled = True;
    host.sleep(0.15);  // both overdue now
    pumpUntil(0.5);
  }));
  for (const auto& entry : log) EXPECT_EQ('a', entry[0]) << entry;
  EXPECT_FALSE(log.empty());
}

TEST_F(Fixture, DueTimersTickOnceEachInCreationOrderAndNestedTicksAreNotRedelivered) {
  int depth = 0;
  form.c.onTimer = [&] {
    note("c");
    // A pump nested in the last handler of the walk finds nothing more due.
    ++depth;
    if (depth == 1) pumpUntil(host.monotonicSeconds() + 0.01);
    --depth;
  };
  form.a.onTimer = [&] { note("a"); };
  form.b.onTimer = [&] { note("b"); };
  EXPECT_EQ(0, runLoad([&] {
    form.c.Enabled = True;
    form.a.Enabled = True;
    form.b.Enabled = True;
    host.sleep(0.3);  // a, b and c are all due
    forms::PumpMessages();
  }));
  // One pump: a, then b, then c in creation order; each once.
  EXPECT_EQ((std::vector<std::string>{"a@300", "b@300", "c@300"}), log);
}

TEST_F(Fixture, OuterPumpDoesNotRedeliverATickThatANestedPumpDelivered) {
  form.a.onTimer = [&] {
    note("a");
    if (log.size() == 1) pumpUntil(host.monotonicSeconds() + 0.12);  // b ticks in here
  };
  form.b.onTimer = [&] { note("b"); };
  EXPECT_EQ(0, runLoad([&] {
    form.a.Enabled = True;
    form.b.Enabled = True;
    pumpUntil(0.101);
  }));
  // a ticks at 100 and pumps to 220: b's tick at 100 comes inside, and the outer walk, which
  // reaches b after a returns, finds b not due.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ("a@100", log[0]);
  EXPECT_EQ("b@100", log[1]);
  EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [](auto& s) { return s == "b@100"; }));
}

TEST_F(Fixture, HandlersNestAtAnyDepthAndEndUnwindsThemAll) {
  std::vector<int> resumed;
  int depth = 0;
  form.a.onTimer = [&] {
    int mine = ++depth;
    if (mine == 5) forms::End();
    pumpUntil(host.monotonicSeconds() + 0.2);  // the next tick runs nested in here
    resumed.push_back(mine);                   // never reached: End unwinds through
  };
  bool afterLoad = false;
  form.Load = [&] {
    form.Show();
    form.a.Enabled = True;
    pumpUntil(10);
    afterLoad = true;
  };
  EXPECT_EQ(0, app.run(form));
  EXPECT_EQ(5, depth);
  EXPECT_TRUE(resumed.empty());
  EXPECT_FALSE(afterLoad);
  EXPECT_FALSE(host.windowOpen());
}

TEST_F(Fixture, UnloadRaisesItsEventOnceAndAnUnloadInsideTheHandlerReturns) {
  int unloads = 0;
  form.Unload = [&](forms::Integer&) {
    ++unloads;
    forms::Unload(form);  // already unloading: returns without a second event
  };
  form.Load = [&] {
    form.Show();
    forms::Unload(form);
  };
  EXPECT_EQ(0, app.run(form));  // the last window gone, the loop ends
  EXPECT_EQ(1, unloads);
  EXPECT_FALSE(form.loaded());
  EXPECT_FALSE(host.windowOpen());
}

TEST_F(Fixture, CloseRequestFromTheHostUnloadsTheWindow) {
  int unloads = 0;
  form.Unload = [&](forms::Integer&) { ++unloads; };
  host.scheduleCloseRequest(1.0);
  form.Load = [&] { form.Show(); };
  form.a.onTimer = [] {};
  EXPECT_EQ(0, app.run(form));
  EXPECT_EQ(1, unloads);
  EXPECT_NEAR(1.0, host.monotonicSeconds(), 1e-9);
}

TEST_F(Fixture, ClickOnlyForALeftPressAndReleaseOverTheSameControl) {
  using K = host::InputEvent::Kind;
  using B = host::InputEvent::Button;
  int imageClicks = 0, boxClicks = 0;
  form.image.Click = [&] { ++imageClicks; };
  form.box.Click = [&] { ++boxClicks; };
  host.scheduleClick(0.1, 8, 8);                             // on the image: a click
  host.schedule(0.2, {K::MouseDown, B::Right, 8, 8});        // right button: nothing
  host.schedule(0.2, {K::MouseUp, B::Right, 8, 8});
  host.schedule(0.3, {K::MouseDown, B::Left, 8, 8});         // pressed on the image,
  host.schedule(0.3, {K::MouseUp, B::Left, 2, 2});           // released on the box: nothing
  host.scheduleClick(0.4, 2, 2);                             // on the box: a box click
  host.scheduleClick(0.5, 30, 25);                           // on the bare form: nothing
  EXPECT_EQ(0, runLoad([&] { pumpUntil(1.0); }));
  EXPECT_EQ(1, imageClicks);
  EXPECT_EQ(1, boxClicks);
}

TEST_F(Fixture, HiddenControlsTakeNoClicks) {
  int clicks = 0;
  form.image.Click = [&] { ++clicks; };
  form.image.Visible = False;
  host.scheduleClick(0.1, 8, 8);
  EXPECT_EQ(0, runLoad([&] { pumpUntil(0.5); }));
  EXPECT_EQ(0, clicks);
}

TEST_F(Fixture, TooltipAppearsAfterTheRestAndGoesWhenThePointerLeaves) {
  using K = host::InputEvent::Kind;
  form.image.ToolTipText = u"Exit button";
  host.schedule(1.0, {K::MouseMove, {}, 8, 8});
  std::vector<std::pair<double, bool>> seen;
  for (double t : {1.3, 1.6, 2.1, 2.3}) host.scheduleProbe(t, [&, t] { seen.push_back({t, host.tooltip().has_value()}); });
  host.schedule(2.2, {K::MouseMove, {}, 30, 25});  // off the image
  EXPECT_EQ(0, runLoad([&] { pumpUntil(2.5); }));
  EXPECT_EQ((std::vector<std::pair<double, bool>>{{1.3, false}, {1.6, true}, {2.1, true}, {2.3, false}}), seen);
}

TEST_F(Fixture, UncaughtRuntimeErrorTakesTheErrorPath) {
  form.Load = [&] {
    form.Show();
    forms::raise(forms::err::Overflow);
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, app.run(form));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Run-time error '6':"));
  ASSERT_EQ(1u, host.messages().size());
  EXPECT_NE(std::string::npos, host.messages()[0].find("Run-time error '6':"));
  EXPECT_NE(std::string::npos, host.messages()[0].find("Overflow"));
  EXPECT_FALSE(host.windowOpen());
}

TEST_F(Fixture, ARunTimeErrorWhileTheStartupFormIsMadeTakesTheErrorPath) {
  // A form whose making fails, as when a picture of it does not load.
  struct Failing : forms::Form {
    Failing() : forms::Form("Failing", 40, 30) { forms::raise(forms::err::InvalidPicture); }
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, app.run([] { return std::make_unique<Failing>(); }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Run-time error '481':"));
  ASSERT_EQ(1u, host.messages().size());
  EXPECT_NE(std::string::npos, host.messages()[0].find("Invalid picture"));
  EXPECT_FALSE(host.windowOpen());
}

// The system's request to end (SIGTERM on the real host) unloads the window at the next pump,
// wherever that pump runs, and the window's Unload handler ends the program.
TEST(Termination, UnloadsTheWindowFromWhicheverPumpRuns) {
  enum class Where { MessageLoop, NestedInATimerHandler, InsideLoad };
  for (const Where where : {Where::MessageLoop, Where::NestedInATimerHandler, Where::InsideLoad}) {
    SCOPED_TRACE(static_cast<int>(where));
    host::sim::SimHost host;
    forms::Application app(host);
    TestForm form;
    int unloads = 0;
    bool resumed = false;
    const auto pumpFor = [&](double seconds) {
      const double until = host.monotonicSeconds() + seconds;
      while (host.monotonicSeconds() < until) forms::PumpMessages();
      resumed = true;  // never reached: the Unload handler ends the program
    };
    form.Unload = [&](forms::Integer&) {
      ++unloads;
      forms::End();
    };
    form.a.onTimer = [&] {
      if (where != Where::NestedInATimerHandler) return;
      form.a.Enabled = False;
      pumpFor(10);
    };
    form.Load = [&] {
      form.Show();
      form.a.Enabled = True;
      if (where == Where::InsideLoad) pumpFor(10);
    };
    host.scheduleTermination(2.0);
    EXPECT_EQ(0, app.run(form));
    EXPECT_EQ(1, unloads);
    EXPECT_FALSE(resumed);
    EXPECT_GE(host.monotonicSeconds(), 2.0);
    EXPECT_LE(host.monotonicSeconds(), 2.0015);
    EXPECT_FALSE(host.windowOpen());
  }
}

TEST_F(Fixture, MessageLoopWaitsForTheNextTimerInsteadOfSpinning) {
  form.c.onTimer = [&] {
    note("c");
    if (log.size() == 3) forms::End();
  };
  form.Load = [&] {
    form.Show();
    form.c.Enabled = True;
  };
  EXPECT_EQ(0, app.run(form));
  EXPECT_EQ((std::vector<std::string>{"c@250", "c@500", "c@750"}), log);
  // Between ticks the loop repaints only what changed: the window was shown once.
  EXPECT_EQ(1, host.presentCount());
}

}  // namespace
