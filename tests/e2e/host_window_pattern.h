// What host_window_probe shows, and the icon it carries: the test compares the screen with it.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace e2e {

constexpr int kProbeWidth = 277;
constexpr int kProbeHeight = 220;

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

}  // namespace e2e
