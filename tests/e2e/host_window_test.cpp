#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/e2e/host_window_pattern.h"
#include "tests/e2e/xvfb_session.h"

namespace e2e {
namespace {

class HostWindow : public XvfbTest {};

TEST_F(HostWindow, ShowsItsPixelsTakesClicksAndClosesOnRequest) {
  auto probe = session().launch({.program = TV_HOST_WINDOW_PROBE,
                                 .workingFolder = std::filesystem::temp_directory_path()});
  ASSERT_EQ(probe->readLine(20), "shown");
  const auto window = session().findWindow(probe->pid());
  ASSERT_TRUE(window) << "no visible window";

  const auto g = session().geometry(*window);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, kProbeWidth) << "a frame or border around the client area";
  EXPECT_EQ(g->height, kProbeHeight);
  EXPECT_NEAR(g->x, (XvfbSession::kScreenWidth - kProbeWidth) / 2, 1);
  EXPECT_NEAR(g->y, (XvfbSession::kScreenHeight - kProbeHeight) / 2, 1);

  const auto state = session().netWmState(*window);
  std::string states;
  for (const auto& s : state) states += s + " ";
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end())
      << "_NET_WM_STATE: " << states;
  EXPECT_TRUE(session().hasProperty(*window, "_NET_WM_ICON"));

  // The first frame may still be on its way to the server: look again for a moment.
  const host::Bitmap expected = probeWindow();
  std::string difference;
  for (int attempt = 0; attempt < 10; ++attempt) {
    difference = firstDifference(session().screenshot(*window), expected);
    if (difference.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(difference, "");

  // A click on the backdrop beside the image reaches no handler, so the first line to come is
  // the one of the click on the image, and the close request's comes next.
  session().click(*window, kProbeButtonLeft - 2, kProbeButtonTop + 10);
  session().click(*window, kProbeButtonLeft + 1, kProbeButtonTop + kProbeButtonHeight - 2);
  EXPECT_EQ(probe->readLine(10), "click");

  session().requestClose(*window);
  EXPECT_EQ(probe->readLine(10), "unload");
  EXPECT_EQ(probe->wait(10), 0);
}

}  // namespace
}  // namespace e2e
