// The real program's window on a private X server: what it shows at rest, its tooltip, and a
// close request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "forms/application.h"
#include "host/sim/sim_host.h"
#include "presentation/video.h"
#include "tests/e2e/program_folder.h"
#include "tests/e2e/xvfb_session.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

/// A freshly made window `Video` composed on the simulated host: the window at rest.
host::Bitmap composedAtRest() {
  // The Application is made on the simulated host before the Video, and both live until compose
  // has drawn into `s`.
  host::sim::SimHost host;
  forms::Application application(host);
  presentation::Video video;
  forms::Surface s;
  video.compose(s);
  return {s.width, s.height, s.pixels};
}

class ProgramWindow : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // When the base SetUp skipped for missing X tools, there is no session, so no program is
    // started.
    if (IsSkipped()) return;
    folder_.addAllSounds();
    ASSERT_NO_FATAL_FAILURE(start());
  }
};

// The window must have the Video's fixed size and, 2 s after it is shown, match a fresh
// composition pixel for pixel.
TEST_F(ProgramWindow, ShowsTheWindowAtRestAsComposed) {
  const auto g = session().geometry(window_);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, presentation::Video::kWidth);
  EXPECT_EQ(g->height, presentation::Video::kHeight);

  sleepUntil(shown_, 2.0);
  const host::Bitmap screen = session().screenshot(window_);
  EXPECT_EQ(firstDifference(screen, composedAtRest()), "");
}

TEST_F(ProgramWindow, ShowsTheButtonsTooltipNearThePointerAndClosesOnRequest) {
  sleepUntil(shown_, 1.0);
  session().moveMouse(window_, 195, 195);
  const auto main = session().geometry(window_);
  ASSERT_TRUE(main);

  std::vector<WindowId> others;
  const auto pointed = Clock::now();
  // Polls every 100 ms, for up to 5 s, for any visible window of the program other than the main
  // one; `delay` then bounds when the tooltip came.
  while (others.empty() && secondsSince(pointed) < 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (WindowId w : session().windows(program_->pid()))
      if (w != window_) others.push_back(w);
  }
  const double delay = secondsSince(pointed);
  ASSERT_EQ(others.size(), 1u) << "no tooltip window";
  EXPECT_GT(delay, 0.3) << "the tooltip came before the pointer had rested";

  const auto g = session().geometry(others[0]);
  ASSERT_TRUE(g);
  // The pointer's screen position is the main window's outer origin plus the client point it was
  // moved to.
  const int pointerX = main->x + 195, pointerY = main->y + 195;
  EXPECT_NEAR(g->x, pointerX, 30);
  EXPECT_GE(g->y, pointerY);
  EXPECT_LE(g->y, pointerY + 40);
  EXPECT_GT(g->width, 40) << "too narrow for \"Exit button\"";
  EXPECT_LT(g->height, 40);

  // Dark letters on a light ground, inside a one-pixel border.
  const host::Bitmap tip = session().screenshot(others[0]);
  ASSERT_EQ(tip.width, g->width);
  int light = 0, dark = 0, inside = 0;
  // Skips the outermost row and column on each side, where the one-pixel border lies.
  for (int y = 1; y + 1 < tip.height; ++y)
    for (int x = 1; x + 1 < tip.width; ++x) {
      const std::uint32_t p = tip.at(x, y);
      // Weights red, green and blue 3 : 6 : 1 over 10: white gives (765 + 1530 + 255) / 10 = 255,
      // pure red gives 76 and counts as dark.
      const int luma = (((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF)) / 10;
      ++inside;
      light += luma > 200;
      dark += luma < 80;
    }
  EXPECT_GT(light, inside / 2);
  EXPECT_GT(dark, 30) << "no letters";

  closeAndExpectExit(2.0);
}

}  // namespace
}  // namespace e2e
