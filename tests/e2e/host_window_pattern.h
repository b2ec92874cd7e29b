// What host_window_probe shows, and the icon it carries: the test compares the screen with it.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace e2e {

constexpr int kProbeWidth = 277;
constexpr int kProbeHeight = 220;

/// Where the probe's clickable image lies on its window (window pixels, right/bottom exclusive).
constexpr int kProbeButtonLeft = 180;
constexpr int kProbeButtonTop = 150;
constexpr int kProbeButtonWidth = 60;
constexpr int kProbeButtonHeight = 40;

/// Every pixel differs from its neighbours, so a shift, a flip or a swapped channel shows.
inline host::Bitmap probePattern(int width = kProbeWidth, int height = kProbeHeight) {
  host::Bitmap b{width, height, {}};
  b.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.pixels[static_cast<std::size_t>(y) * width + x] =
          0xFF000000u | std::uint32_t(x * 255 / (width - 1)) << 16 |
          std::uint32_t(y * 255 / (height - 1)) << 8 | std::uint32_t((x ^ (y * 3)) & 0xFF);
  return b;
}

/// The clickable image's picture: the pattern at its size with every colour inverted, so it
/// stands out from the backdrop wherever it lands.
inline host::Bitmap probeButtonPattern() {
  host::Bitmap b = probePattern(kProbeButtonWidth, kProbeButtonHeight);
  for (auto& p : b.pixels) p ^= 0x00FFFFFFu;
  return b;
}

/// The whole window as the probe composes it: the backdrop with the image over it.
inline host::Bitmap probeWindow() {
  host::Bitmap window = probePattern();
  const host::Bitmap button = probeButtonPattern();
  for (int y = 0; y < button.height; ++y)
    for (int x = 0; x < button.width; ++x)
      window.pixels[static_cast<std::size_t>(kProbeButtonTop + y) * window.width + kProbeButtonLeft + x] =
          button.at(x, y);
  return window;
}

}  // namespace e2e
