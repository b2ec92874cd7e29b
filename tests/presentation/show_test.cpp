// The show on the simulated host, as one table: each row sets up the program folder, scripts
// clicks and close requests at virtual times, runs the whole program and checks its course.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "host/codec.h"
#include "presentation/pictures.h"
#include "show_harness.h"

namespace show_test {
namespace {

constexpr double kTick = 0.0015;  // timing tolerance: the pump naps in steps of 1 ms

struct Row {
  const char* name;
  Config config;
  std::function<void(ShowRun&)> script;
  std::function<void(ShowRun&)> check;
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

std::vector<GraphCall> renders(const ShowRun& run, const std::string& file) {
  std::vector<GraphCall> out;
  for (const auto& c : run.calls("render"))
    if (c.file == file) out.push_back(c);
  return out;
}
const std::string kFirst = "HI_Lili_Hi_Lo.Mid";
const std::string kSecond = "Krumpelvaxen_Hambo.mid";

/// Checks that the program ended normally at about `t`, with nothing run after the unload.
void endedAt(const ShowRun& run, double t, double tolerance = kTick) {
  EXPECT_FALSE(run.stoppedByLimit) << "still running at " << run.endTime;
  EXPECT_EQ(0, run.status);
  EXPECT_NEAR(t, run.endTime, tolerance);
  auto unloads = run.of("unload", false);
  ASSERT_EQ(1u, unloads.size());
  for (const auto& s : run.trace)
    EXPECT_LE(s.t, unloads[0].t) << s.event << " ran after the unload request";
  EXPECT_FALSE(run.host.windowOpen());
}

/// Every end-of-tune test reads the current graph twice, back to back: the timers' ticks the
/// duration first, the exit's wait (in the click) the position first. Returns the number of
/// tests that each handler made.
std::map<std::string, int> endOfTuneTests(const ShowRun& run) {
  std::vector<GraphCall> reads;
  for (const auto& c : run.graphCalls)
    if (c.call == "duration" || c.call == "position") reads.push_back(c);
  EXPECT_EQ(0u, reads.size() % 2);
  std::map<std::string, int> tests;
  for (std::size_t i = 0; i + 1 < reads.size(); i += 2) {
    const GraphCall& a = reads[i];
    const GraphCall& b = reads[i + 1];
    bool exitWait = a.handler == "click";
    EXPECT_EQ(exitWait ? "position" : "duration", a.call) << a.handler << " at " << a.t;
    EXPECT_EQ(exitWait ? "duration" : "position", b.call) << a.handler << " at " << a.t;
    EXPECT_EQ(a.handler, b.handler) << a.t;
    EXPECT_EQ(a.graph, b.graph) << a.t;
    ++tests[a.handler];
  }
  return tests;
}

/// A row whose run ends on the run time's error path when `call` of a graph fails inside
/// `handler`: the run time's message and status 1, at `t` when given.
Row failsIn(const char* name, Config config, std::function<void(ShowRun&)> script,
            std::string call, std::string handler, std::optional<double> t,
            std::function<void(ShowRun&)> more = {}) {
  return {name, config, script ? script : [](ShowRun&) {},
          [call, handler, t, more](ShowRun& run) {
            EXPECT_FALSE(run.stoppedByLimit);
            EXPECT_EQ(1, run.status);
            ASSERT_EQ(1u, run.host.messages().size());
            std::string number = "Run-time error '" + std::to_string(forms::E_FAIL) + "':";
            EXPECT_NE(std::string::npos, run.host.messages()[0].find(number)) << run.host.messages()[0];
            EXPECT_FALSE(run.host.windowOpen());
            // The first failing call other than a render (a missing tune fails that).
            auto failed = std::find_if(run.graphCalls.begin(), run.graphCalls.end(),
                                       [](const GraphCall& c) { return !c.ok && c.call != "render"; });
            ASSERT_NE(run.graphCalls.end(), failed);
            EXPECT_EQ(call, failed->call);
            EXPECT_EQ(handler, failed->handler);
            EXPECT_NEAR(failed->t, run.endTime, 1e-9);  // the program ended at the failure
            if (t) {
              EXPECT_NEAR(*t, run.endTime, kTick);
            }
            if (more) more(run);
          }};
}

/// A row where every graph reports `step` (a duration or position that is not a number): no
/// end-of-tune test finds the end. Tunes of 5 and 8 s that would otherwise end early on.
Row notANumber(const char* name, FailStep step) {
  return {name, {.firstTune = 5.0, .secondTune = 8.0, .fail = step},
          [](ShowRun& run) {
            run.clickButton(70.0);
            run.host.scheduleCloseRequest(100.0);
          },
          [](ShowRun& run) {
            auto tests = endOfTuneTests(run);
            EXPECT_GT(tests["playTimer"], 40);
            EXPECT_GT(tests["Art"], 20);
            EXPECT_GT(tests["click"], 1000);
            // playTimer never stops the first tune: only the end of the opening does.
            auto stops = run.calls("stop");
            ASSERT_EQ(1u, stops.size());
            EXPECT_EQ(1, stops[0].graph);
            EXPECT_NEAR(55.0, stops[0].t, kTick);
            // Art never restarts the second tune.
            EXPECT_EQ(1u, renders(run, kSecond).size());
            // The exit waits on after the doors have closed, until the close request.
            auto closing = run.of("Stäng");
            ASSERT_EQ(100u, closing.size());
            EXPECT_LT(closing.back().t, 90.0);
            endedAt(run, 100.0);
          }};
}

/// The main road up to the frames, common to several rows.
void opensOnTime(const ShowRun& run) {
  auto ticks = run.of("Öppna", false);
  ASSERT_GE(ticks.size(), 100u);
  EXPECT_NEAR(20.1, ticks[0].t, kTick);
  EXPECT_NEAR(30.0, ticks[99].t, kTick);
}

const Row kRows[] = {
    {"MainRoad", {},
     [](ShowRun& run) {
       run.at(0.0005, [&run] {
         EXPECT_TRUE(run.host.windowShown());
         EXPECT_TRUE(run.trace.empty());  // shown before any timer ran
         // Borderless, out of the task bar, no caption, with the program's icon.
         const host::WindowOptions& window = run.host.windowOptions();
         EXPECT_TRUE(window.borderless);
         EXPECT_TRUE(window.skipTaskbar);
         EXPECT_EQ("", window.title);
         ASSERT_NE(nullptr, window.icon);
         auto icon = host::decodePicture(presentation::embeddedPicture(1));
         ASSERT_TRUE(icon);
         EXPECT_EQ(32, window.icon->width);
         EXPECT_EQ(32, window.icon->height);
         EXPECT_EQ(icon->pixels, window.icon->pixels);
       });
       run.host.scheduleCloseRequest(130);
     },
     [](ShowRun& run) {
       auto first = renders(run, kFirst);
       ASSERT_EQ(1u, first.size());
       EXPECT_NEAR(0.0, first[0].t, kTick);
       EXPECT_TRUE(first[0].ok);

       opensOnTime(run);
       auto opened = run.of("Öppna");
       ASSERT_EQ(100u, opened.size());
       EXPECT_EQ(0.0f, opened[0].leftDoor);
       EXPECT_EQ(100.0f, opened[0].rightDoor);
       EXPECT_EQ(-1, opened[0].fallingX);
       EXPECT_EQ(101, opened[0].risingX);
       for (int k = 1; k <= 99; ++k) {
         EXPECT_EQ(static_cast<float>(1 - k), opened[k - 1].leftDoor);
         EXPECT_EQ(static_cast<float>(99 + k), opened[k - 1].rightDoor);
         EXPECT_EQ(100, opened[k - 1].fallingX + opened[k - 1].risingX);
       }
       const Snapshot& last = opened[99];
       EXPECT_EQ(-99.0f, last.leftDoor);
       EXPECT_EQ(199.0f, last.rightDoor);
       EXPECT_FALSE(last.leftVisible);
       EXPECT_FALSE(last.rightVisible);
       EXPECT_EQ(-100, last.fallingX);
       EXPECT_EQ(200, last.risingX);
       EXPECT_NEAR(55.0, last.t, kTick);  // the 25-s pause ran inside the last tick
       EXPECT_FALSE(last.öppnaOn);
       EXPECT_TRUE(last.artOn);

       // The first tune stopped, then the second started, at the end of the pause.
       auto stops = run.calls("stop");
       ASSERT_FALSE(stops.empty());
       EXPECT_EQ(1, stops[0].graph);
       EXPECT_NEAR(55.0, stops[0].t, kTick);
       auto second = renders(run, kSecond);
       ASSERT_GE(second.size(), 3u);
       EXPECT_NEAR(55.0, second[0].t, kTick);
       EXPECT_GT(second[0].graph, stops[0].graph);

       // Frames: Store(0) 400 ms after Art went on, Store(35) on the 36th tick, Store(0) on the 37th.
       auto art = run.of("Art");
       ASSERT_GE(art.size(), 180u);
       EXPECT_NEAR(55.4, art[0].t, kTick);
       for (std::size_t n = 0; n < art.size(); ++n) ASSERT_EQ(static_cast<int>(n % 36), art[n].frame) << n;
       EXPECT_NEAR(55.4 + 35 * 0.4, art[35].t, 0.01);

       // The second tune (30 s) restarts at each end, within one animation interval.
       for (std::size_t i = 1; i < second.size(); ++i) {
         double end = second[i - 1].t + 30.0;
         EXPECT_GE(second[i].t, end - kTick);
         EXPECT_LE(second[i].t, end + 0.4 + kTick);
       }
       // The close request ends the program at once; the graph goes without a stop.
       endedAt(run, 130.0);
       auto lastStop = run.calls("stop").back();
       EXPECT_LT(lastStop.t, 130.0 - 1);
       EXPECT_NEAR(130.0, run.calls("release").back().t, kTick);
     }},

    {"MissingFirstTune", {.firstTune = std::nullopt},
     [](ShowRun& run) {
       run.at(1.0, [&run] {
         EXPECT_EQ(0, run.video->Playing);
         EXPECT_FALSE(run.video->playTimer.Enabled.get());
         EXPECT_TRUE(run.video->MediaPosition);  // a graph that holds nothing
       });
       run.host.scheduleCloseRequest(60);
     },
     [](ShowRun& run) {
       auto first = renders(run, kFirst);
       ASSERT_EQ(1u, first.size());
       EXPECT_FALSE(first[0].ok);
       EXPECT_TRUE(run.calls("run").size() >= 1 && run.calls("run")[0].t > 50);  // silent until the second
       opensOnTime(run);
       endedAt(run, 60.0);
     }},

    {"ShortFirstTunePlaysOnceAndStops", {.firstTune = 5.0},
     [](ShowRun& run) { run.host.scheduleCloseRequest(56); },
     [](ShowRun& run) {
       EXPECT_EQ(1u, renders(run, kFirst).size());
       auto stops = run.calls("stop");
       ASSERT_FALSE(stops.empty());
       EXPECT_NEAR(6.0, stops[0].t, kTick);  // the first playTimer tick after its end
       auto ticks = run.of("playTimer");
       ASSERT_FALSE(ticks.empty());
       auto stopped = std::find_if(ticks.begin(), ticks.end(), [](auto& s) { return s.t > 5.9 && s.t < 6.1; });
       ASSERT_NE(ticks.end(), stopped);
       EXPECT_EQ(0, stopped->playing);
       EXPECT_FALSE(stopped->playTimerOn);
       opensOnTime(run);
       EXPECT_EQ(1u, renders(run, kSecond).size());
       endedAt(run, 56.0);
     }},

    {"MissingSecondTuneFramesStillRun", {.secondTune = std::nullopt},
     [](ShowRun& run) { run.host.scheduleCloseRequest(80); },
     [](ShowRun& run) {
       auto art = run.of("Art");
       ASSERT_GE(art.size(), 60u);
       for (std::size_t n = 0; n < art.size(); ++n) ASSERT_EQ(static_cast<int>(n % 36), art[n].frame);
       for (const auto& r : renders(run, kSecond)) EXPECT_FALSE(r.ok);
       endedAt(run, 80.0);
     }},

    {"NoFilterGraphAtAll", {.fail = FailStep::Create},
     [](ShowRun& run) { run.clickButton(70.0); },
     [](ShowRun& run) {
       EXPECT_TRUE(run.graphCalls.empty());
       EXPECT_TRUE(run.of("playTimer").empty());
       // The show runs its course in silence; without a tune to restart the frames go on.
       opensOnTime(run);
       auto art = run.of("Art");
       ASSERT_GE(art.size(), 60u);
       EXPECT_NEAR(55.4, art[0].t, kTick);
       for (std::size_t n = 0; n < art.size(); ++n) ASSERT_EQ(static_cast<int>(n % 36), art[n].frame) << n;
       // With no tune there is no end to wait for: the program ends once the doors are closed.
       auto closing = run.of("Stäng");
       ASSERT_EQ(100u, closing.size());
       EXPECT_GT(art.back().t, closing[0].t);
       endedAt(run, closing.back().t);
     }},

    {"WaitAcrossMidnight", {.timeOfDay = 86400.0 - 10.0},
     [](ShowRun& run) { run.host.scheduleCloseRequest(31); },
     [](ShowRun& run) {
       opensOnTime(run);
       endedAt(run, 31.0);
     }},

    {"ClockSetBackIsTakenForMidnight", {},
     [](ShowRun& run) {
       // Set back by an hour 5 s into the start-up wait: the wait ends at that pass.
       run.at(5.0, [&run] { run.host.setTimeOfDay(12 * 3600.0 + 5.0 - 3600.0); });
       run.host.scheduleCloseRequest(20);
     },
     [](ShowRun& run) {
       auto ticks = run.of("Öppna", false);
       ASSERT_FALSE(ticks.empty());
       EXPECT_NEAR(5.1, ticks[0].t, kTick);
       endedAt(run, 20.0);
     }},

    // --- exit -----------------------------------------------------------------------------
    {"ClickWhileTheSecondTunePlays", {},
     [](ShowRun& run) {
       run.clickButton(70.0);
       run.at(70.05, [&run] {  // while the click sound plays the thread is in the sound call,
         // so the first check after it sees the button pressed
         EXPECT_EQ(173.0f, static_cast<float>(run.video->Button.Left));
         EXPECT_EQ(188.0f, static_cast<float>(run.video->Button.Top));
       });
     },
     [](ShowRun& run) {
       auto blips = run.of("blip", false);
       ASSERT_EQ(1u, blips.size());
       EXPECT_NEAR(70.0, blips[0].t, kTick);
       EXPECT_EQ(173.0f, blips[0].buttonLeft);
       EXPECT_EQ(188.0f, blips[0].buttonTop);
       EXPECT_EQ("blip.wav", blips[0].tune);
       // The thread waits in the sound call (70 ms): nothing else runs until it returns. The
       // doors start to close 0.2 s and one Stäng interval after it.
       auto blip = std::find_if(run.trace.begin(), run.trace.end(),
                                [](const Snapshot& s) { return s.event == "blip"; });
       ASSERT_NE(run.trace.end(), blip + 1);
       EXPECT_GE(blip[1].t, 70.07);
       auto closing = run.of("Stäng");
       ASSERT_EQ(100u, closing.size());
       EXPECT_NEAR(70.37, closing[0].t, 0.003);
       // Sound (70 ms) and the 0.2-s pause, then the button is back.
       EXPECT_EQ(174.0f, closing[0].buttonLeft);
       EXPECT_EQ(189.0f, closing[0].buttonTop);
       EXPECT_EQ(-100.0f, closing[0].leftDoor);
       EXPECT_EQ(200.0f, closing[0].rightDoor);
       for (int k = 2; k <= 99; ++k) {
         EXPECT_EQ(static_cast<float>(-101 + k), closing[k - 1].leftDoor);
         EXPECT_EQ(static_cast<float>(201 - k), closing[k - 1].rightDoor);
         EXPECT_EQ(0, closing[k - 1].closingDone);
       }
       EXPECT_EQ(0.0f, closing[99].leftDoor);
       EXPECT_EQ(100.0f, closing[99].rightDoor);
       EXPECT_EQ(-1, closing[99].closingDone);
       EXPECT_FALSE(closing[99].stängOn);
       // Frames changed behind the closing doors.
       auto art = run.of("Art");
       int during = 0;
       for (const auto& a : art) during += a.t > closing[0].t && a.t < closing[99].t;
       EXPECT_GE(during, 20);
       // The program ends when the tune ends (55 + 30 = 85), not before.
       auto last = renders(run, kSecond).back();
       EXPECT_NEAR(55.0, last.t, kTick);
       endedAt(run, 85.0, 0.003);
       EXPECT_NEAR(85.0, run.calls("stop").back().t, 0.003);
       auto tests = endOfTuneTests(run);
       EXPECT_GT(tests["playTimer"], 70);
       EXPECT_GT(tests["Art"], 70);
       EXPECT_GT(tests["click"], 1000);
     }},

    {"ExitWaitFindsTheEndOnItsFirstPass", {.firstTune = 22.0},
     [](ShowRun& run) { run.clickButton(35.0); },  // in the 25-s pause; the first tune is over
     [](ShowRun& run) {
       auto closing = run.of("Stäng");
       ASSERT_EQ(100u, closing.size());
       endedAt(run, closing.back().t, kTick);
       EXPECT_TRUE(renders(run, kSecond).empty());
       EXPECT_TRUE(run.of("Art").empty());
     }},

    {"ArtRestartsTheTuneBeforeTheExitWaitSeesItsEnd", {.secondTune = 8.0},
     [](ShowRun& run) { run.clickButton(57.0); },  // the tune ends at 63, in the closing
     [](ShowRun& run) {
       auto second = renders(run, kSecond);
       ASSERT_EQ(2u, second.size());
       EXPECT_GE(second[1].t, 63.0 - kTick);
       EXPECT_LE(second[1].t, 63.4 + kTick);
       // The exit waits for the whole new playback.
       endedAt(run, second[1].t + 8.0, 0.003);
     }},

    {"ClickDuringTheStartUpWait", {.firstTune = 15.0},
     [](ShowRun& run) {
       run.clickButton(5.0);
       run.at(5.3, [&run] {  // after the press (sound and pause) the doors jumped out
         EXPECT_EQ(-200.0f, static_cast<float>(run.video->Vänster.Left));
         EXPECT_EQ(201.0f, static_cast<float>(run.video->Höger.Left));
       });
     },
     [](ShowRun& run) {
       auto closing = run.of("Stäng");
       ASSERT_EQ(100u, closing.size());
       EXPECT_EQ(0.0f, closing.back().leftDoor);
       EXPECT_TRUE(run.of("Öppna", false).empty());
       EXPECT_TRUE(renders(run, kSecond).empty());
       EXPECT_TRUE(run.of("Art").empty());
       endedAt(run, closing.back().t);  // the first tune ended at 15, before the doors closed
     }},

    {"ClickWhileTheDoorsOpen", {.firstTune = 57.0},
     [](ShowRun& run) { run.clickButton(25.0); },
     [](ShowRun& run) {
       auto closing = run.of("Stäng");
       ASSERT_FALSE(closing.empty());
       // From the exit's closing positions on, both timers tick side by side. Each tick draws the
       // doors where the shared positions stand as it begins (Öppna the left door at FallingX and
       // the right at RisingX, Stäng the other way round) and then steps both by one. The closing
       // ends at the first Stäng tick that begins with RisingX at -1 or more; Öppna then goes on
       // alone to its end branch.
       const auto& trace = run.trace;
       auto from = std::find_if(trace.begin(), trace.end(), [](const Snapshot& s) {
         return !s.after && (s.event == "Öppna" || s.event == "Stäng") && s.risingX == -100;
       });
       ASSERT_NE(trace.end(), from);
       presentation::Long fallingX = 200, risingX = -100;
       int stängTicks = 0, öppnaTicksAfterClosing = 0;
       bool closed = false, opened = false;
       for (auto e = from; e != trace.end(); ++e) {
         if (e->after || (e->event != "Öppna" && e->event != "Stäng")) continue;
         SCOPED_TRACE(e->event + " at " + std::to_string(e->t));
         auto a = std::find_if(e + 1, trace.end(),
                               [&](const Snapshot& s) { return s.after && s.event == e->event; });
         ASSERT_NE(trace.end(), a);
         EXPECT_EQ(fallingX, e->fallingX);
         EXPECT_EQ(risingX, e->risingX);
         bool öppna = e->event == "Öppna";
         float left = static_cast<float>(öppna ? fallingX : risingX);
         float right = static_cast<float>(öppna ? risingX : fallingX);
         --fallingX;
         ++risingX;
         if (öppna) {
           EXPECT_FALSE(opened);
           öppnaTicksAfterClosing += closed;
           opened = fallingX <= -100;
           EXPECT_EQ(!opened, a->öppnaOn);
           EXPECT_EQ(!opened, a->leftVisible);
         } else {
           EXPECT_FALSE(closed);
           ++stängTicks;
           closed = risingX >= 0;
           EXPECT_EQ(!closed, a->stängOn);
           EXPECT_EQ(closed ? -1 : 0, a->closingDone);
           if (closed) left = 0, right = 100;
         }
         EXPECT_EQ(left, a->leftDoor);
         EXPECT_EQ(right, a->rightDoor);
       }
       EXPECT_TRUE(closed);
       EXPECT_TRUE(opened);
       // Stäng was enabled 1 ms after an Öppna tick, so the two alternate with Öppna first: the
       // 50th Stäng tick begins with RisingX at -1, after 99 steps, and is the last. Öppna then
       // draws the left door from 100 down to -99: 200 more ticks.
       EXPECT_EQ(50, stängTicks);
       EXPECT_EQ(static_cast<std::size_t>(stängTicks), closing.size());
       EXPECT_EQ(200, öppnaTicksAfterClosing);
       EXPECT_EQ(0.0f, closing.back().leftDoor);
       EXPECT_EQ(100.0f, closing.back().rightDoor);
       EXPECT_EQ(-1, closing.back().closingDone);
       for (const auto& s : run.trace) EXPECT_EQ(100, s.fallingX + s.risingX) << s.event << s.t;
       // Öppna goes on alone to its own end branch, inside the exit wait.
       auto opening = run.of("Öppna");
       ASSERT_FALSE(opening.empty());
       const Snapshot& last = opening.back();
       EXPECT_EQ(-99.0f, last.leftDoor);
       EXPECT_EQ(199.0f, last.rightDoor);
       EXPECT_FALSE(last.leftVisible);
       EXPECT_TRUE(last.artOn);
       auto second = renders(run, kSecond);
       ASSERT_EQ(1u, second.size());
       EXPECT_NEAR(last.t, second[0].t, kTick);
       // The exit then waits for the end of the second tune.
       endedAt(run, second[0].t + 30.0, 0.003);
     }},

    {"ClickDuringThePause", {.firstTune = 57.0},
     [](ShowRun& run) {
       run.at(20.05, [&run] {  // before the opening: doors off the arena's top, by different amounts
         run.video->Vänster.Top = 7;
         run.video->Höger.Top = -3;
       });
       run.clickButton(40.0);
     },
     [](ShowRun& run) {
       auto closing = run.of("Stäng");
       ASSERT_EQ(100u, closing.size());
       EXPECT_TRUE(closing[0].leftVisible);  // the hidden doors are shown again
       EXPECT_TRUE(closing[0].rightVisible);
       // Every door tick keeps each door's own top; the closing's final placement puts both at 0.
       auto opening = run.of("Öppna");
       ASSERT_EQ(99u, opening.size());  // the 100th tick never returns: the program ends in its pause
       for (const auto& s : opening) {
         EXPECT_EQ(7.0f, s.leftTop) << s.t;
         EXPECT_EQ(-3.0f, s.rightTop) << s.t;
       }
       for (int k = 0; k < 99; ++k) {
         EXPECT_EQ(7.0f, closing[k].leftTop) << k;
         EXPECT_EQ(-3.0f, closing[k].rightTop) << k;
       }
       EXPECT_EQ(0.0f, closing[99].leftTop);
       EXPECT_EQ(0.0f, closing[99].rightTop);
       EXPECT_TRUE(renders(run, kSecond).empty());
       EXPECT_TRUE(run.of("Art").empty());
       endedAt(run, 57.0, 0.003);  // the end of the first tune
     }},

    {"ClickJustBeforeTheLastOpeningTick", {.firstTune = 57.0},
     [](ShowRun& run) { run.clickButton(29.95); },
     [](ShowRun& run) {
       // The last tick (due at 30.0) waits for the sound, then runs in the press pause,
       // with its own 25-s pause: the button stays pressed all that time.
       auto opening = run.of("Öppna", false);
       ASSERT_EQ(100u, opening.size());
       EXPECT_GT(opening.back().t, 30.0);
       EXPECT_EQ(173.0f, opening.back().buttonLeft);
       auto closing = run.of("Stäng");
       ASSERT_EQ(100u, closing.size());
       EXPECT_GT(closing[0].t, 55.0);
       EXPECT_FALSE(closing[0].öppnaOn);
       EXPECT_TRUE(closing[0].artOn);
       auto second = renders(run, kSecond);
       ASSERT_EQ(1u, second.size());
       endedAt(run, second[0].t + 30.0, 0.003);
     }},

    {"SecondClickInThePressPause", {.firstTune = 15.0},
     [](ShowRun& run) {
       run.clickButton(5.0);
       run.clickButton(5.15);
     },
     [](ShowRun& run) {
       auto blips = run.of("blip", false);
       ASSERT_EQ(2u, blips.size());
       EXPECT_EQ(172.0f, blips[1].buttonLeft);  // pressed from the pressed place
       EXPECT_EQ(187.0f, blips[1].buttonTop);
       auto closing = run.of("Stäng");
       ASSERT_FALSE(closing.empty());
       // The inner run ends the program; the first press never moves the button back.
       EXPECT_EQ(173.0f, closing.back().buttonLeft);
       EXPECT_EQ(188.0f, closing.back().buttonTop);
       endedAt(run, closing.back().t, 0.003);
     }},

    {"SecondClickInTheClosingWait", {.firstTune = 15.0},
     [](ShowRun& run) {
       run.clickButton(5.0);
       run.clickButton(8.0);  // the closing starts over
     },
     [](ShowRun& run) {
       auto closing = run.of("Stäng");
       ASSERT_GT(closing.size(), 100u);
       EXPECT_EQ(-100.0f, closing[closing.size() - 100].leftDoor);
       endedAt(run, closing.back().t, 0.003);
     }},

    {"SecondClickInTheTuneWaitLeavesItsFirstWaitAtOnce", {.firstTune = 25.0},
     [](ShowRun& run) {
       run.clickButton(5.0);    // the doors are closed by about 15.3
       run.clickButton(20.0);   // ClosingDone stays true: its first wait ends after one pump
     },
     [](ShowRun& run) {
       auto closing = run.of("Stäng");
       ASSERT_GT(closing.size(), 100u);
       for (std::size_t i = 100; i < closing.size(); ++i) EXPECT_EQ(-1, closing[i].closingDone);
       // The first tune (25 s) ends while the doors slide in again; the program ends then.
       endedAt(run, 25.0, 0.003);
       EXPECT_LT(closing.back().leftDoor, 0.0f);
     }},

    {"CloseRequestDuringTheStartUpWait", {},
     [](ShowRun& run) { run.host.scheduleCloseRequest(3.0); },
     [](ShowRun& run) {
       endedAt(run, 3.0);
       EXPECT_TRUE(run.calls("stop").empty());
       EXPECT_NEAR(3.0, run.calls("release").back().t, kTick);
     }},

    {"CloseRequestDuringTheExitWait", {.firstTune = 40.0},
     [](ShowRun& run) {
       run.clickButton(5.0);
       run.host.scheduleCloseRequest(20.0);
     },
     [](ShowRun& run) {
       endedAt(run, 20.0);
       EXPECT_TRUE(run.calls("stop").empty());
     }},

    // --- failing and not-a-number graph calls ------------------------------------------------
    failsIn("FailingStopInPlayTimer", {.firstTune = 5.0, .fail = FailStep::Stop, .failUntil = 1},
            {}, "stop", "playTimer", 6.0,
            [](ShowRun& run) {  // the watch went off before the stop; Playing stays as it was
              EXPECT_FALSE(run.video->playTimer.Enabled.get());
              EXPECT_EQ(-1, run.video->Playing);
            }),
    failsIn("FailingDurationInPlayTimer", {.fail = FailStep::Duration, .failUntil = 1},
            {}, "duration", "playTimer", 1.0),
    failsIn("FailingPositionInPlayTimer", {.fail = FailStep::Position, .failUntil = 1},
            {}, "position", "playTimer", 1.0),
    failsIn("FailingDurationInArt", {.fail = FailStep::Duration, .failFrom = 50},
            {}, "duration", "Art", 55.4),
    failsIn("FailingPositionInTheExitWait",
            {.firstTune = std::nullopt, .fail = FailStep::Position, .failUntil = 1},
            [](ShowRun& run) { run.clickButton(5.0); }, "position", "click", std::nullopt,
            [](ShowRun& run) {  // in the second wait: after the doors have closed
              auto closing = run.of("Stäng");
              ASSERT_EQ(100u, closing.size());
              EXPECT_NEAR(closing.back().t, run.endTime, kTick);
            }),
    failsIn("FailingStopInTheExit", {.firstTune = std::nullopt, .fail = FailStep::Stop, .failUntil = 1},
            [](ShowRun& run) { run.clickButton(5.0); }, "stop", "click", std::nullopt),
    notANumber("NotANumberPositionNeverEnds", FailStep::NanPosition),
    notANumber("NotANumberDurationNeverEnds", FailStep::NanDuration),

    {"ClicksOffTheButtonDoNothing", {},
     [](ShowRun& run) {
       for (auto [x, y] : {std::pair{10, 10}, {150, 100}, {173, 195}, {217, 195}, {195, 188}, {276, 219}})
         run.host.scheduleClick(2.0, x, y);
       run.host.scheduleCloseRequest(4.0);
     },
     [](ShowRun& run) {
       EXPECT_TRUE(run.of("click", false).empty());
       EXPECT_TRUE(run.of("blip", false).empty());
       endedAt(run, 4.0);
     }},
};

class Show : public ::testing::TestWithParam<Row> {};

TEST_P(Show, RunsItsCourse) {
  const Row& row = GetParam();
  ShowRun run(row.config);
  row.script(run);
  run.run();
  row.check(run);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Show, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace show_test
