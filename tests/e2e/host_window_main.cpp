// A window on the real host, for the end-to-end tests: shows a known pattern, reports each
// left click on standard output as "click X Y" and ends with status 0 on a close request.
#include <iostream>

#include "host/sdl/sdl_host.h"
#include "tests/e2e/host_window_pattern.h"

int main() {
  auto host = host::sdl::createHost();

  const host::Bitmap icon = e2e::probePattern(16, 16);
  host::WindowSpec look;
  look.width = e2e::kProbeWidth;
  look.height = e2e::kProbeHeight;
  look.title = "host window probe";
  look.icon = &icon;
  host->openWindow(look);

  const host::Bitmap frame = e2e::probePattern();
  host->present(frame.pixels.data(), frame.width, frame.height);
  host->showWindow();
  std::cout << "shown" << std::endl;

  bool pressed = false;
  for (;;) {
    while (const auto e = host->pollEvent()) {
      using Kind = host::InputEvent::Kind;
      const bool left = e->button == host::InputEvent::Button::Left;
      if (e->kind == Kind::MouseDown && left) {
        pressed = true;
      } else if (e->kind == Kind::MouseUp && left && pressed) {
        pressed = false;
        std::cout << "click " << e->x << " " << e->y << std::endl;
      } else if (e->kind == Kind::CloseRequest) {
        host->closeWindow();
        return 0;
      }
    }
    host->waitUntil(host->monotonicSeconds() + 1.0);
  }
}
