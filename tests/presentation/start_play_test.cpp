// Tune playback and waiting, called directly: what a failing StartPlay leaves behind, StopPlay,
// the end-of-tune watch, and Sleep.
#include <gtest/gtest.h>

#include "show_harness.h"

namespace show_test {
namespace {

// Raw addresses of the three graph interfaces, so a test can tell whether StartPlay replaced any
// of them by comparing the pointers from before and after a call.
struct Refs {
  void* control;
  void* position;
  void* audio;
};
Refs refsOf(const presentation::Video& v) {
  return {v.MediaControl.get(), v.MediaPosition.get(), v.AudioControl.get()};
}

/// Runs `body` with the window loaded (in place of its own start), then ends the program.
void whileLoaded(ShowRun& run, std::function<void()> body) {
  // Replacing Load runs the body in the window's loaded state instead of the normal start.
  // forms::End afterwards lets run.run() return, and its 0 result is checked.
  run.video->Load = [body] {
    body();
    forms::End();
  };
  EXPECT_EQ(0, run.run());
}

TEST(StartPlay, AFailingStepKeepsWhatTheEarlierStepsDid) {
  struct Case {
    FailStep step;
    bool newControl, newPosition, newAudio;
  };
  // A failing step comes after the earlier steps have already made their objects. For example, an
  // AudioQuery failure leaves a new control and position interface but the old audio one, and
  // Render or Run failures leave all three new.
  const Case cases[] = {
      {FailStep::Create, false, false, false},
      {FailStep::PositionQuery, true, false, false},
      {FailStep::AudioQuery, true, true, false},
      {FailStep::Render, true, true, true},
      {FailStep::Run, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // Graphs made from 1 s on fail at the step.
    ShowRun run({.fail = c.step, .failFrom = 1.0});
    auto& v = *run.video;
    whileLoaded(run, [&] {
    v.CurrentTune = forms::fromUtf8((run.host.folder() / "HI_Lili_Hi_Lo.Mid").string());
    // At 0 s the graph is built before failFrom, so this start succeeds: Playing becomes -1 (true)
    // and the end-of-tune watch runs.
    v.StartPlay();
    EXPECT_EQ(-1, v.Playing);
    EXPECT_TRUE(v.playTimer.Enabled.get());
    v.StopPlay();  // Playing stays true, the watch goes off
    EXPECT_EQ(-1, v.Playing);
    EXPECT_FALSE(v.playTimer.Enabled.get());
    Refs before = refsOf(v);
    // Moving the simulated clock to 1 s reaches failFrom, so the next StartPlay builds a graph
    // that fails at the case's step.
    run.host.sleep(1.0);
    v.StartPlay();  // returns normally
    Refs after = refsOf(v);
    EXPECT_EQ(c.newControl, after.control != before.control);
    EXPECT_EQ(c.newPosition, after.position != before.position);
    EXPECT_EQ(c.newAudio, after.audio != before.audio);
    EXPECT_EQ(-1, v.Playing);                 // unchanged
    EXPECT_FALSE(v.playTimer.Enabled.get());  // unchanged
    // With Playing false, the same failing start must not set it, so the call leaves Playing as it
    // found it either way.
    v.Playing = forms::False;
    v.StartPlay();
    EXPECT_EQ(0, v.Playing);  // unchanged from false too
    // After a failed Render the position interface is still there and reports a duration and
    // position of 0.
    if (c.step == FailStep::Render) {
      double d = -1, p = -1;
      v.MediaPosition->get_Duration(&d);
      v.MediaPosition->get_CurrentPosition(&p);
      EXPECT_EQ(0.0, d);
      EXPECT_EQ(0.0, p);
    }
    });
  }
}

// The second StartPlay builds a fresh graph over the one already playing. The harness must record
// no "stop" call and exactly one release, of the graph it numbers 1.
TEST(StartPlay, ANewGraphReplacesThePlayingOneWithoutStoppingIt) {
  ShowRun run({});
  auto& v = *run.video;
  whileLoaded(run, [&] {
  v.CurrentTune = forms::fromUtf8((run.host.folder() / "HI_Lili_Hi_Lo.Mid").string());
  v.StartPlay();
  v.StartPlay();
  EXPECT_TRUE(run.calls("stop").empty());
  auto releases = run.calls("release");
  ASSERT_EQ(1u, releases.size());
  EXPECT_EQ(1, releases[0].graph);
  });
}

// With no graph built, StopPlay leaves an enabled watch running and makes no graph call at all.
TEST(StopPlay, WithoutAGraphChangesNothing) {
  ShowRun run({});
  auto& v = *run.video;
  whileLoaded(run, [&] {
  v.playTimer.Enabled = forms::True;
  v.StopPlay();
  EXPECT_TRUE(v.playTimer.Enabled.get());
  EXPECT_TRUE(run.graphCalls.empty());
  });
}

// With a 1 ms interval and the clock at 0.01 s, Art is overdue. Sleep(0) and Sleep(-5) must return
// without running it and without moving the clock. Then, with Art off, Sleep(0.2) must end between
// 0.21 and 0.2125.
TEST(Sleep, ReturnsAtOnceForNothingAndPumpsForAShortWait) {
  ShowRun run({});
  auto& v = *run.video;
  whileLoaded(run, [&] {
  int ticks = 0;
  v.Art.onTimer = [&] { ++ticks; };
  v.Art.Interval = 1;
  v.Art.Enabled = forms::True;
  run.host.sleep(0.01);  // Art is due
  for (double s : {0.0, -5.0}) {
    v.Sleep(s);
    EXPECT_EQ(0, ticks);
    EXPECT_NEAR(0.01, run.host.monotonicSeconds(), 1e-9);
  }
  v.Art.Enabled = forms::False;
  v.Sleep(0.2);
  EXPECT_GE(run.host.monotonicSeconds(), 0.21);
  EXPECT_LT(run.host.monotonicSeconds(), 0.2125);
  });
}

// Art fires 0.5 s into the outer one-second wait, and its handler waits 0.2 s, ending at 0.7. The
// outer wait still ends at 1.0, counted from its own start at 0 and not from the inner end, which
// would give 1.7.
TEST(Sleep, NestedWaitsKeepTheirOwnStartTimes) {
  ShowRun run({});
  auto& v = *run.video;
  whileLoaded(run, [&] {
  double innerEnd = -1;
  v.Art.Interval = 500;
  v.Art.onTimer = [&] {
    v.Art.Enabled = forms::False;
    v.Sleep(0.2);
    innerEnd = run.host.monotonicSeconds();
  };
  v.Art.Enabled = forms::True;
  v.Sleep(1.0);
  EXPECT_NEAR(0.7, innerEnd, 0.0015);
  EXPECT_NEAR(1.0, run.host.monotonicSeconds(), 0.0015);
  });
}

}  // namespace
}  // namespace show_test
