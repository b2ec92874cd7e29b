// The whole show of the real program in real time on a private X server: the doors, the title
// card, the frame animation, the exit button's close sequence and a close request.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "tests/e2e/program_folder.h"
#include "tests/e2e/xvfb_session.h"
#include "tests/media/midi_builder.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The arena on the window, and the exit button at rest.
constexpr int kArenaX = 36, kArenaY = 21, kArenaWidth = 201, kArenaHeight = 148;
constexpr int kButtonX = 174, kButtonY = 189;

struct Pictures {
  host::Bitmap title = decodedPicture(3), left = decodedPicture(4), right = decodedPicture(5),
               button = decodedPicture(6);

  /// The arena with the title card and the doors' left edges at arena x `l` and `r`.
  host::Bitmap arena(int l, int r) const {
    host::Bitmap a = title;
    for (int y = 0; y < kArenaHeight; ++y)
      for (int x = 0; x < kArenaWidth; ++x) {
        std::uint32_t& p = a.pixels[static_cast<std::size_t>(y) * kArenaWidth + x];
        if (x >= r && x < r + right.width) p = right.at(x - r, y);
        else if (x >= l && x < l + left.width) p = left.at(x - l, y);
      }
    return a;
  }
};

host::Bitmap arenaOf(const host::Bitmap& window) {
  return region(window, kArenaX, kArenaY, kArenaWidth, kArenaHeight);
}

/// The k (1 to 100) for which `arena` shows the left door's edge at arena x `l0 + k * dl` and
/// the right door's at `r0 + k * dr`, or nothing.
std::optional<int> doorStep(const Pictures& p, const host::Bitmap& arena, int l0, int dl, int r0, int dr) {
  for (int k = 1; k <= 100; ++k)
    if (firstDifference(arena, p.arena(l0 + k * dl, r0 + k * dr)).empty()) return k;
  return std::nullopt;
}

bool buttonAt(const Pictures& p, const host::Bitmap& window, int x, int y) {
  return firstDifference(region(window, x, y, p.button.width, p.button.height), p.button).empty();
}

class ShowOnScreen : public ProgramTest {
 protected:
  host::Bitmap screenshotAt(double seconds) {
    sleepUntil(shown_, seconds);
    return session().screenshot(window_);
  }

  Pictures pictures_;
};

TEST_F(ShowOnScreen, DoorsOpenOnTheTitleCardThenTheFramesRun) {
  folder_.addAllSounds();
  ASSERT_NO_FATAL_FAILURE(start());

  EXPECT_EQ(firstDifference(arenaOf(screenshotAt(2.0)), pictures_.arena(0, 100)), "")
      << "the doors are not closed";

  // Opening tick k draws the doors at 1 - k and 99 + k; the 50th comes at about 25 s.
  const auto opening = doorStep(pictures_, arenaOf(screenshotAt(25.0)), 1, -1, 99, 1);
  ASSERT_TRUE(opening) << "the arena does not show the doors part of the way open";
  EXPECT_GE(*opening, 30);
  EXPECT_LE(*opening, 70);

  EXPECT_EQ(firstDifference(arenaOf(screenshotAt(42.0)), pictures_.title), "")
      << "the title card is not whole";

  // Frame 0 comes at about 55.4 s, then one every 400 ms.
  std::vector<int> shown;
  for (double t : {57.6, 59.2}) {
    const host::Bitmap arena = arenaOf(screenshotAt(t));
    int found = -1;
    for (int i = 0; i < 36 && found < 0; ++i)
      if (firstDifference(region(arena, 0, 0, 200, kArenaHeight), decodedPicture(7 + i)).empty())
        found = i;
    EXPECT_GE(found, 0) << "no frame at " << t << " s";
    for (int y = 0; y < kArenaHeight; ++y) ASSERT_EQ(arena.at(200, y), 0xFF000000u) << "column 200, row " << y;
    shown.push_back(found);
  }
  EXPECT_LE(shown[0], 10);
  EXPECT_GT(shown[1], shown[0]) << "the frames do not move on";

  session().requestClose(window_);
  EXPECT_EQ(program_->wait(5), 0);
}

TEST_F(ShowOnScreen, ExitButtonPressesClosesTheDoorsAndEndsAfterTheTune) {
  folder_.write("HI_Lili_Hi_Lo.Mid", midi_builder::tuneOfLength(16));
  folder_.addSound("Krumpelvaxen_Hambo.mid");
  folder_.addSound("blip.wav");
  ASSERT_NO_FATAL_FAILURE(start());

  const host::Bitmap rest = screenshotAt(3.0);
  ASSERT_TRUE(buttonAt(pictures_, rest, kButtonX, kButtonY));
  ASSERT_FALSE(buttonAt(pictures_, rest, kButtonX - 1, kButtonY - 1)) << "a shift would not show";

  // The button sits one pixel up and left for a moment (the click sound, then 0.2 s), then
  // goes back. The window is read from before the click on, so the whole press is seen.
  const auto clicked = Clock::now();
  std::thread clicker([this] { session().click(window_, 195, 195); });
  double firstPressed = -1, lastPressed = -1;
  int other = 0;
  bool restsAgain = false;
  while (secondsSince(clicked) < 1.0) {
    const host::Bitmap w = session().grab(window_);
    const double t = secondsSince(clicked);
    if (buttonAt(pictures_, w, kButtonX - 1, kButtonY - 1)) {
      if (firstPressed < 0) firstPressed = t;
      lastPressed = t;
      restsAgain = false;
    } else if (buttonAt(pictures_, w, kButtonX, kButtonY)) {
      restsAgain = firstPressed >= 0;
    } else {
      ++other;
    }
  }
  clicker.join();
  ASSERT_GE(firstPressed, 0) << "the button was never seen pressed";
  EXPECT_EQ(other, 0) << "the button was seen neither pressed nor at rest";
  EXPECT_GT(lastPressed - firstPressed, 0.12) << "pressed only for a moment";
  EXPECT_LT(lastPressed - firstPressed, 0.4) << "pressed too long";
  EXPECT_TRUE(restsAgain) << "the button is not back";

  // Closing tick j draws the doors at -101 + j and 201 - j, one tick every 100 ms from 0.27 s.
  std::vector<int> steps;
  for (double t : {1.5, 5.0}) {
    sleepUntil(clicked, t);
    const auto j = doorStep(pictures_, arenaOf(session().screenshot(window_)), -101, 1, 201, -1);
    ASSERT_TRUE(j) << "the arena does not show the doors sliding in at +" << t << " s";
    steps.push_back(*j);
  }
  EXPECT_GE(steps[0], 5);
  EXPECT_LE(steps[0], 22);
  EXPECT_GE(steps[1], 38);
  EXPECT_LE(steps[1], 57);

  // The doors are closed at about +10.3 s (13.3 s into the show); the program then waits for
  // the 16-s tune to end, and ends.
  EXPECT_EQ(program_->wait(20), 0);
  const double end = secondsSince(shown_), afterClick = secondsSince(clicked);
  EXPECT_GE(end, 15.8);
  EXPECT_LE(end, 18.0);
  EXPECT_GE(afterClick, 12.0);
}

TEST_F(ShowOnScreen, CloseRequestEndsTheShowAtOnce) {
  folder_.addAllSounds();
  ASSERT_NO_FATAL_FAILURE(start());
  sleepUntil(shown_, 5.0);
  closeAndExpectExit(1.5);
}

}  // namespace
}  // namespace e2e
